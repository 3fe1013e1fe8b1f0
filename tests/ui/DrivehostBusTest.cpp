// drivehost in a real terminal while the Atari side reads and writes sectors
// over the NetSIO bus.
#include "support/PeerRunner.h"
#include "ui/DrivehostTerminal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test writes a fresh 720-sector image in a temporary directory, starts drivehost on the bus
// device of fPeer, and then drives it from two sides: keys go in through fSession, sector reads
// and writes through fPeer. Results are checked on the screen, in the peer's replies and in the
// files on disk. Screen rows count from 0: drives start at row 2, row 12 is the status line, the
// trace begins at row 13, and on a 24-line screen rows 22 and 23 hold the key hints and the
// prompt. The screen is updated asynchronously, so checks wait for a row before acting on it.
class DrivehostBus : public DrivehostTerminal {
protected:
    // The image must exist before Start, since drivehost is given its name on the command line.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MakeDirectory("/tmp/mvx-bus-XXXXXX"));
        // Sector n starts with the byte n & 0xff, so reads can be checked.
        std::vector<char> image(16 + 720 * 128, 0);
        const unsigned char header[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00};
        std::copy(header, header + 16, image.begin());
        for (unsigned s = 1; s <= 720; s++) {
            // Sectors count from 1 and follow the 16-byte header, so sector 5 begins at 16 + 4 *
            // 128 = 528. The byte wraps: sector 256 starts with 0 and sector 257 with 1 again.
            image[16 + (s - 1) * 128] = char(s & 0xff);
        }
        // The stream is a temporary, destroyed at the end of this statement, which flushes and
        // closes the file before the next line reads it back.
        std::ofstream(fDir + "/a.atr", std::ios::binary).write(image.data(), std::streamsize(image.size()));
        fOriginal = FileContents("a.atr");
    }
    // A file that can't be opened gives an empty string instead of an error, so a missing file
    // shows up as a failed comparison.
    std::string FileContents(const std::string& name) const
    {
        std::ifstream in(fDir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Returns only once the peer has seen the device, so a test may issue sector commands right
    // away. The height decides how many trace rows there are: 24 lines leave rows 13 to 21, 40
    // lines leave rows 13 to 37.
    void Start(const std::string& arguments, int width = 80, int height = 24)
    {
        ASSERT_NO_FATAL_FAILURE(StartOn(fPeer.DeviceName(), arguments, width, height));
        ASSERT_TRUE(fPeer.WaitForDevice());
    }

    // The key is handled some time after it is sent, so this waits until the trace rows are seen
    // empty. The last two rows are left out because hints and prompts may stand there.
    void ClearTrace()
    {
        fSession->Key("C-l");
        ASSERT_TRUE(fSession->WaitFor([](const std::vector<std::string>& rows) {
            for (size_t r = 13; r + 2 < rows.size(); r++) {
                if (!rows[r].empty()) {
                    return false;
                }
            }
            return true;
        }));
    }

    // Takes one snapshot without waiting. To prove that a text is absent, first make sure the
    // traffic that could have traced it has been handled.
    std::string TraceText() const
    {
        std::vector<std::string> rows = fSession->Capture();
        std::string text;
        for (size_t r = 13; r + 2 < rows.size(); r++) {
            text += rows[r] + "\n";
        }
        return text;
    }

    // The image as first written, the baseline for checks that the file on disk was or wasn't
    // touched.
    std::string fOriginal;
    PeerRunner fPeer;
};

TEST_F(DrivehostBus, TraceWindowAtEachLevel)
{
    Start("a.atr", 80, 40); // room for a whole data block dump
    struct Case {
        char level;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {'0', {}, {"read sector", "command frame"}},
        {'1', {"D1: read sector 1"}, {"command frame"}},
        {'2', {"command frame [ 31 52 01 00 ]", "OK"}, {"D1: read sector", "data block"}},
        {'3', {"command frame [ 31 52 01 00 ]", "data block length = 128 bytes", "01 00 00 00"}, {"D1: read sector"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("level ") + c.level);
        fSession->Type(std::string("t") + c.level);
        ASSERT_TRUE(fSession->WaitForRow(12, std::string("trace: ") + c.level));
        ClearTrace();
        AtariPeer::Result r = fPeer.Read(1, 1);
        ASSERT_EQ(r.fAck, AtariPeer::eAck);
        ASSERT_TRUE(r.fHaveData && r.fChecksumOk);
        EXPECT_EQ(r.fData[0], 1);
        // The status line names the bus, the computer side as there, and the
        // rate of the last frame.
        EXPECT_TRUE(fSession->WaitForRow(12, " " + fPeer.DeviceName().replace(0, 7, "NetSIO ") +
                                                 " connected  19200 baud  speed: high"))
            << fSession->Screen();
        for (const std::string& text : c.present) {
            EXPECT_TRUE(fSession->WaitForText(text)) << TraceText();
        }
        if (!c.present.empty()) {
            // The first entry after the redraw takes the first trace line, no blank line above it.
            EXPECT_EQ(fSession->Row(13).find(c.present[0]), 0u) << TraceText();
        }
        // Level 0: a second read proves the first was handled and traced nothing.
        ASSERT_EQ(fPeer.Read(1, 2).fAck, AtariPeer::eAck);
        std::string trace = TraceText();
        for (const std::string& text : c.absent) {
            EXPECT_EQ(trace.find(text), std::string::npos) << trace;
        }
    }
}

TEST_F(DrivehostBus, PromptIsServedWhileThePeerReads)
{
    Start("a.atr");
    fSession->Type("l2");
    fSession->Type(fDir.substr(0, 5));
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 2 file: " + fDir.substr(0, 5)));
    // The prompt stays open while the Atari reads; every read is answered.
    for (unsigned s = 1; s <= 40; s++) {
        AtariPeer::Result r = fPeer.Read(1, s);
        ASSERT_EQ(r.fAck, AtariPeer::eAck) << s;
        ASSERT_TRUE(r.fHaveData && r.fChecksumOk) << s;
        EXPECT_EQ(r.fData[0], s & 0xff);
    }
    // Reads streamed while the rest of the name is typed are answered too.
    auto readsReach = [this](unsigned count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fPeer.fGoodReads.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    fPeer.StartStreaming();
    fSession->Type(fDir.substr(5) + "/a.atr");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 2 file: " + fDir + "/a.atr"));
    ASSERT_TRUE(readsReach(50)) << fPeer.fGoodReads.load() << " good reads";
    EXPECT_EQ(fSession->Row(23), "load drive: 2 file: " + fDir + "/a.atr") << "the prompt is still open";
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(3, "D2:   720 S  W    " + fDir + "/a.atr")) << fSession->Screen();
    // And the bus goes on being served after the load.
    const unsigned afterLoad = fPeer.fGoodReads.load();
    EXPECT_TRUE(readsReach(afterLoad + 10)) << fPeer.fGoodReads.load() << " good reads";
    fPeer.StopStreaming();
    EXPECT_EQ(fPeer.fBadReads.load(), 0u);
}

TEST_F(DrivehostBus, ChangedImagesAskBeforeQuitAndUnload)
{
    Start("a.atr");
    std::vector<uint8_t> data(128, 0xa5);
    AtariPeer::Result w = fPeer.Write(1, 5, data);
    ASSERT_EQ(w.fAck, AtariPeer::eAck);
    ASSERT_EQ(w.fStatus, 'C');
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W C  " + fDir + "/a.atr")) << fSession->Screen();
    // The drive already serves the new data although the file still has the old contents, which
    // the last check of this test confirms.
    EXPECT_EQ(fPeer.Read(1, 5).fData, data);

    fSession->Type("q");
    ASSERT_TRUE(fSession->WaitForRow(23, "D1: changed - really quit?"));
    EXPECT_EQ(fSession->Row(22), "'y'=yes, 'n'=no, 'w'=write all and quit, '^G','q'=abort");
    fSession->Type("n");
    ASSERT_TRUE(fSession->WaitForRow(23, "D1: changed - really quit? no"));
    // The first "q" opens the question again and the second one answers it, leaving the prompt row
    // empty rather than showing an answer.
    fSession->Type("qq"); // "q" aborts the question
    ASSERT_TRUE(fSession->WaitFor([](const std::vector<std::string>& rows) { return rows[23].empty(); }));
    EXPECT_FALSE(fSession->HasExited());

    fSession->Type("u1");
    ASSERT_TRUE(fSession->WaitForRow(23, "drive 1 is changed - really unload it?"));
    fSession->Type("n");
    ASSERT_TRUE(fSession->WaitForRow(23, "drive 1 is changed - really unload it? no"));
    EXPECT_EQ(fSession->Row(2), "D1:   720 S  W C  " + fDir + "/a.atr");

    fSession->Type("qy");
    int status = -1;
    ASSERT_TRUE(fSession->WaitForExit(&status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FileContents("a.atr"), fOriginal); // quitting never writes back
}

TEST_F(DrivehostBus, QuitNamesTheChangedDrivesAndCanWriteThemAll)
{
    Start("a.atr");
    // This gives drive 2 a 720-sector image with no file behind it, the case that "write all"
    // can't complete.
    fSession->Type("c21");
    ASSERT_TRUE(fSession->WaitForRow(3, "D2:   720 S  W")) << fSession->Screen();
    std::vector<uint8_t> data(128, 0x3c);
    ASSERT_EQ(fPeer.Write(1, 9, data).fStatus, 'C');
    ASSERT_EQ(fPeer.Write(2, 9, data).fStatus, 'C');
    ASSERT_TRUE(fSession->WaitForRow(3, "D2:   720 S  W C")) << fSession->Screen();

    // D2: has no file to go to: D1: is written, the server stays and says why.
    fSession->Type("q");
    ASSERT_TRUE(fSession->WaitForRow(23, "D1: D2: changed - really quit?")) << fSession->Screen();
    fSession->Type("w");
    ASSERT_TRUE(fSession->WaitForRow(12, " not written: D2: - not quitting")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "D1: D2: changed - really quit? write all");
    EXPECT_EQ(fSession->Row(2), "D1:   720 S  W    " + fDir + "/a.atr");
    // Sector 9 begins at 16 + 8 * 128 = 1040. D1: reached the disk even though D2: kept the server
    // from quitting.
    EXPECT_EQ(uint8_t(FileContents("a.atr")[16 + 8 * 128]), 0x3c);
    EXPECT_FALSE(fSession->HasExited());

    // The "y" confirms unloading a changed drive. With D2: gone, every changed drive has a file,
    // so the next "w" can write and quit.
    fSession->Type("u2y");
    ASSERT_TRUE(fSession->WaitForRow(3, "D2: ----- -  - -  <empty>")) << fSession->Screen();
    std::vector<uint8_t> more(128, 0x4d);
    ASSERT_EQ(fPeer.Write(1, 10, more).fStatus, 'C');
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W C")) << fSession->Screen();
    fSession->Type("qw");
    int status = -1;
    ASSERT_TRUE(fSession->WaitForExit(&status)) << fSession->Screen();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(uint8_t(FileContents("a.atr")[16 + 9 * 128]), 0x4d);
}

TEST_F(DrivehostBus, WriteBackAndWriteToNewFile)
{
    Start("a.atr");
    std::vector<uint8_t> data(128, 0x5a);
    ASSERT_EQ(fPeer.Write(1, 7, data).fStatus, 'C');
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W C"));
    // "w" with a new name: the drive takes that name and is no longer changed.
    fSession->Type("w1");
    ASSERT_TRUE(fSession->WaitForRow(23, "write drive: 1 file: " + fDir + "/a.atr"));
    // The prompt comes up filled with the drive's current name. Typing a full path replaces that
    // name rather than adding to it, while Enter alone accepts it, as the end of this test does.
    fSession->Type(fDir + "/copy.atr");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W    " + fDir + "/copy.atr")) << fSession->Screen();
    std::string copy = FileContents("copy.atr");
    ASSERT_EQ(copy.size(), fOriginal.size());
    // Sector 7 begins at 16 + 6 * 128 = 784. The changed sector goes to the copy, and the original
    // file stays as it was.
    EXPECT_EQ(uint8_t(copy[16 + 6 * 128]), 0x5a);
    EXPECT_EQ(FileContents("a.atr"), fOriginal);
    // "w" "a" writes changed drives back to their own files.
    ASSERT_EQ(fPeer.Write(1, 8, data).fStatus, 'C');
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W C"));
    fSession->Type("wa");
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W    " + fDir + "/copy.atr")) << fSession->Screen();
    EXPECT_EQ(uint8_t(FileContents("copy.atr")[16 + 7 * 128]), 0x5a);

    // Another existing file is replaced only after a "yes".
    fSession->Type("w1" + fDir + "/a.atr");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(23, "file exists - overwrite?")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(22), "'y'=yes, 'n'=no, '^G','q'=abort");
    fSession->Type("n");
    ASSERT_TRUE(fSession->WaitForRow(23, "file exists - overwrite? no")) << fSession->Screen();
    EXPECT_EQ(FileContents("a.atr"), fOriginal);
    // Refusing the overwrite leaves the drive attached to its previous file as well as leaving the
    // other file alone.
    EXPECT_EQ(fSession->Row(2), "D1:   720 S  W    " + fDir + "/copy.atr");
    fSession->Type("w1" + fDir + "/a.atr");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(23, "file exists - overwrite?")) << fSession->Screen();
    fSession->Type("y");
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W    " + fDir + "/a.atr")) << fSession->Screen();
    EXPECT_EQ(FileContents("a.atr"), FileContents("copy.atr"));
    // The drive's own file is rewritten without a question.
    ASSERT_NO_FATAL_FAILURE(ClearTrace());
    fSession->Type("w1");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForText("wrote D1: to")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "write drive: 1 file: " + fDir + "/a.atr");
}

TEST_F(DrivehostBus, RemoteControlCommandsRedrawTheScreen)
{
    Start("a.atr");
    // Sends a command line as the data of a bus write. The text ends in a zero byte that is
    // counted in fAux1, so "sp 0" is sent as 5 bytes; one byte holds the length, which limits the
    // data to 255 bytes.
    auto remote = [&](const std::string& text) {
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        AtariPeer::Command c;
        c.fDevice = 0x61;
        c.fCommand = 0x43;
        c.fAux1 = uint8_t(data.size());
        c.fWriteData = data;
        return fPeer.Call<AtariPeer::Result>([c](AtariPeer& p) { return p.Transact(c); });
    };
    AtariPeer::Result r = remote("pr 1 c " + fDir + "/print.txt");
    ASSERT_EQ(r.fAck, AtariPeer::eAck);
    EXPECT_EQ(r.fStatus, 'C');
    EXPECT_TRUE(fSession->WaitForRow(10, "P1:    CR -  -    " + fDir + "/print.txt")) << fSession->Screen();
    EXPECT_EQ(remote("sp 0").fStatus, 'C');
    EXPECT_TRUE(fSession->WaitForRow(12, "  speed: low")) << fSession->Screen();
    EXPECT_EQ(remote("un 1").fStatus, 'C');
    EXPECT_TRUE(fSession->WaitForRow(2, "D1: ----- -  - -  <empty>")) << fSession->Screen();
    EXPECT_EQ(remote("pr 0").fStatus, 'C');
    EXPECT_TRUE(fSession->WaitForRow(10, "P1: ----- -  - -  <empty>")) << fSession->Screen();
}

TEST_F(DrivehostBus, ReloadAsksBeforeDroppingAtariDataNotOnTheHost)
{
    // The host directory has to exist before drivehost starts, and it stays empty, so whatever is
    // in the drive's sectors later came from the Atari.
    ASSERT_EQ(mkdir((fDir + "/v").c_str(), 0755), 0);
    Start("-V s " + fDir + "/v");
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W V")) << fSession->Screen();
    // Reloading what the host already has needs no question.
    fSession->Type("r1");
    ASSERT_TRUE(fSession->WaitForRow(23, "reload virtual drive: 1")) << fSession->Screen();
    // The redraw empties the trace rows, so a message from this first reload can't satisfy the
    // wait for "Reloading virtual drive D1:" further down.
    fSession->Key("C-l");
    // A sector the Atari writes outside any file exists only in the drive.
    std::vector<uint8_t> data(128, 0x6b);
    ASSERT_EQ(fPeer.Write(1, 500, data).fStatus, 'C');
    fSession->Type("r1");
    ASSERT_TRUE(fSession->WaitForRow(23, "D1: holds Atari data not on the host - really reload?")) << fSession->Screen();
    fSession->Type("n");
    ASSERT_TRUE(fSession->WaitForRow(23, "D1: holds Atari data not on the host - really reload? no"));
    EXPECT_EQ(fPeer.Read(1, 500).fData, data);
    fSession->Type("ra");
    ASSERT_TRUE(fSession->WaitForRow(23, "virtual drives hold Atari data not on the host - really reload?"))
        << fSession->Screen();
    fSession->Type("y");
    ASSERT_TRUE(fSession->WaitForText("Reloading virtual drive D1:")) << fSession->Screen();
    // The reload rebuilt the drive from the empty host directory, so the 0x6b bytes in sector 500
    // are gone and it reads as zeros.
    EXPECT_EQ(fPeer.Read(1, 500).fData, std::vector<uint8_t>(128, 0));
}

// A format the virtual drive refuses is explained in the trace and the status line.
TEST_F(DrivehostBus, RefusedFormatOfAVirtualDriveSaysWhy)
{
    ASSERT_EQ(mkdir((fDir + "/v").c_str(), 0755), 0);
    Start("-V s " + fDir + "/v");
    ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W V")) << fSession->Screen();
    AtariPeer::Command c;
    c.fCommand = 0x21;
    c.fReadLength = 128;
    const AtariPeer::Result r = fPeer.Call<AtariPeer::Result>([c](AtariPeer& p) { return p.Transact(c); });
    EXPECT_EQ(r.fStatus, 'E');
    const std::string reason = "D1: format refused - a virtual drive is built from its host directory";
    EXPECT_TRUE(fSession->WaitForRow(12, " " + reason)) << fSession->Screen();
    EXPECT_TRUE(fSession->WaitForText("Warning: " + reason)) << fSession->Screen();
}

TEST_F(DrivehostBus, NoRemoteShellOption)
{
    for (const char* option : {"", "-R "}) {
        SCOPED_TRACE(option);
        // Each pass has its own marker name, so the file made by the first pass can't be mistaken
        // for a result of the second.
        const std::string marker = fDir + "/ran" + (option[0] ? "-off" : "-on");
        Start(std::string(option) + "a.atr");
        const std::string text = "sh touch " + marker;
        AtariPeer::Command c;
        c.fDevice = 0x61;
        c.fCommand = 0x43;
        c.fAux1 = uint8_t(text.size() + 1);
        c.fWriteData.assign(text.begin(), text.end());
        c.fWriteData.push_back(0);
        // The reply is expected after the shell command has run, since the marker is looked for as
        // soon as the status arrives; the longer timeout leaves room for that.
        c.fTimeoutMs = 10000;
        AtariPeer::Result r = fPeer.Call<AtariPeer::Result>([c](AtariPeer& p) { return p.Transact(c); });
        ASSERT_EQ(r.fAck, AtariPeer::eAck);
        EXPECT_EQ(r.fStatus, option[0] ? 'E' : 'C');
        // The marker must exist exactly when no option was given: with "-R " the command has to be
        // refused with 'E' and also leave no trace on disk.
        EXPECT_EQ(access(marker.c_str(), F_OK) == 0, option[0] == 0);
    }
}

TEST_F(DrivehostBus, CtrlCEndsAtOnceWithoutWritingBack)
{
    // The second pass starts again from the same image, which works because the first pass must
    // leave the file unchanged.
    for (bool inPrompt : {false, true}) {
        SCOPED_TRACE(inPrompt ? "in a prompt" : "at the main loop");
        Start("a.atr");
        std::vector<uint8_t> data(128, 0x77);
        ASSERT_EQ(fPeer.Write(1, 3, data).fStatus, 'C');
        ASSERT_TRUE(fSession->WaitForRow(2, "D1:   720 S  W C"));
        if (inPrompt) {
            // The prompt is left open without Enter, so the key arrives while a file name is being
            // edited.
            fSession->Type("l2/tmp");
            ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 2 file: /tmp"));
        }
        fSession->Key("C-c");
        int status = -1;
        // The short limit shows that no question is asked about the changed drive, in contrast to
        // "q", which would wait for an answer.
        ASSERT_TRUE(fSession->WaitForExit(&status, 2000));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(FileContents("a.atr"), fOriginal);
    }
}

} // namespace
