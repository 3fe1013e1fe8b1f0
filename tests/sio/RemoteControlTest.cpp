// The remote-control device and the printer as the Atari sees them: commands
// sent over the NetSIO bus by the Atari-side peer, served by the drive table's
// own server loop and run by the command table.
#include "sio/RemoteControlHandler.h"

#include "commands/CommandLines.h"
#include "commands/CommandTable.h"
#include "core/MiscUtils.h"
#include "core/ShortenPath.h"
#include "devices/DeviceManager.h"
#include "dos/CalculateDiskSize.h"
#include "dos/VestrixDos.h"
#include "image/DiskImage.h"
#include "sio/SIOManager.h"
#include "sio/StatusDisplay.h"
#include "support/AtariPeer.h"
#include "support/CairoStatics.h"
#include "support/RecordingTracer.h"
#include "support/FileContents.h"
#include "support/ServeLoops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// SetUp registers the handler at this bus id, and the frames built in this file go to the same id.
constexpr uint8_t cRemote = 0x61;

// Answers may wait for a host command, hence the longer limit.
AtariPeer::Command Frame(uint8_t device, uint8_t command, unsigned aux = 0, unsigned readLength = 0)
{
    AtariPeer::Command c = AtariPeer::MakeCommand(device, command, aux, readLength);
    // Ten seconds also covers the shell script that sleeps until the one-second watchdog set in
    // SetUp kills it.
    c.fTimeoutMs = 10000;
    return c;
}

// What the Atari got back for one execute frame.
struct Reply {
    // Result of the 'C' frame itself: whether it was acknowledged and the status byte that
    // followed. The result text is fetched later, with separate frames.
    AtariPeer::Result fExecute;
    // The four status bytes: byte 0 is 1 after success and 146 after an error, bytes 2 and 3 hold
    // the length of the result text, low byte first. Empty if the status frame brought no data.
    std::vector<uint8_t> fStatus;
    // Raw 'R' answers in block order, with the zero padding of the last one still in place.
    std::vector<std::vector<uint8_t>> fBlocks;
    // The result text split at the Atari ends of line.
    std::vector<std::string> fLines;

    // Not the opposite of Failed(): after a NAK or a missing answer both are false, so tests that
    // care about the difference check both.
    bool Completed() const { return fExecute.fAck == AtariPeer::eAck && fExecute.fStatus == 'C'; }
    bool Failed() const { return fExecute.fAck == AtariPeer::eAck && fExecute.fStatus == 'E'; }
};

// Records what the remote control told the screen, one word per call.
class RecordingDisplay : public StatusDisplay {
public:
    // Drive 0 appears here when a command concerns all drives, as with "un a", "rv a" and "wc".
    void ShowDriveChanged(int drive) override { fCalls.push_back("drive " + std::to_string(drive)); }
    void ShowPrinterChanged() override { fCalls.push_back("printer"); }
    void ShowSettingsChanged() override { fCalls.push_back("settings"); }
    void ShowDirectoryChanged() override { fCalls.push_back("directory"); }
    // Grows until a test clears it; the display test does so before each command.
    std::vector<std::string> fCalls;
};

// The result lines a sink collected, taken out of it for the next command.
std::vector<std::string> ResultLines(CommandLines& results)
{
    const std::vector<std::string> lines = results.GetLines();
    results.Clear();
    return lines;
}

class RemoteControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MiscUtils::drop_root_privileges(); }

    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-remote-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(pattern, resolved), nullptr);
        fDir = resolved;
        ASSERT_NE(getcwd(resolved, sizeof(resolved)), nullptr);
        fOldCwd = resolved;
        fManager = new DeviceManager(fPeer.DeviceName().c_str());
        fRemote = new CommandTable(fManager.GetRawPointer(), nullptr);
        fRemote->SetShellTimeout(1);
        fDevice = new RemoteControlHandler(fRemote.GetRawPointer());
        ASSERT_TRUE(fManager->GetSIOManager()->RegisterHandler(cRemote, fDevice));
    }

    void TearDown() override
    {
        ASSERT_EQ(chdir(fOldCwd.c_str()), 0);
        fDevice = nullptr;
        fManager = nullptr;
        fRemote = nullptr;
        const std::string command = "rm -rf '" + fDir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // Runs the script on the peer while this thread serves the bus.
    void Run(const std::function<void(AtariPeer&)>& script) { ServeTableDuring(*fManager, fPeer, script); }

    // Sends the commands (separated by zero bytes) in one execute frame, then
    // asks for the status and reads every result block.
    static Reply Exchange(AtariPeer& peer, const std::string& commands)
    {
        Reply reply;
        // The aux word of an execute frame carries the number of command bytes that follow: "cd /"
        // is sent with aux 4, an empty string with aux 0 and no data.
        AtariPeer::Command execute = Frame(cRemote, 'C', static_cast<unsigned>(commands.size()));
        execute.fWriteData.assign(commands.begin(), commands.end());
        reply.fExecute = peer.Transact(execute);
        // Asked for after a failed execute too, because error messages and usage texts are fetched
        // in the same way as normal output.
        AtariPeer::Result status = peer.Transact(Frame(cRemote, 'S', 0, 4));
        reply.fStatus = status.fData;
        // Without all four bytes there is no length to read, so the reply goes back with no blocks
        // and no lines.
        if (status.fData.size() != 4) {
            return reply;
        }
        // Low byte first: the bytes 200, 0 give 200, and 44, 1 would give 300.
        const unsigned length = status.fData[2] + 256u * status.fData[3];
        std::string text;
        // Rounds up to whole blocks. A length of 200 reads blocks 0 and 1, a length of 128 reads
        // just block 0, and 0 reads none.
        for (unsigned block = 0; block * 128 < length; block++) {
            AtariPeer::Result r = peer.Transact(Frame(cRemote, 'R', block, 128));
            reply.fBlocks.push_back(r.fData);
            text.append(r.fData.begin(), r.fData.end());
        }
        // Cuts off the padding: two blocks bring 256 bytes, of which 200 stay. The minimum keeps
        // resize from filling up a short read with zero bytes that never came over the bus.
        text.resize(std::min<size_t>(text.size(), length));
        std::string line;
        for (char c : text) {
            // Where char is signed, 0x9B is a negative value and would never equal the constant
            // without the cast.
            if (static_cast<uint8_t>(c) == 0x9B) {
                reply.fLines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        EXPECT_TRUE(line.empty()) << "result does not end with a line end";
        return reply;
    }

    Reply Command(const std::string& commands)
    {
        Reply reply;
        // One Run per command. The manager and handler live on between calls, so a later command
        // sees the drives an earlier one loaded.
        Run([&](AtariPeer& peer) { reply = Exchange(peer, commands); });
        return reply;
    }

    unsigned Sectors(int drive)
    {
        RCPtr<const DiskImage> image = fManager->GetConstDiskImage(drive);
        // Packs the geometry into one number: sectors times 1000 plus the sector length in units
        // of 128 bytes. 720 sectors of 128 bytes give 720001, 1440 of 256 bytes give 1440002, and
        // an empty drive gives 0.
        return image.IsNull() ? 0 : image->GetNumberOfSectors() * 1000 + image->GetDefaultSectorLength() / 128;
    }

    AtariPeer fPeer;
    std::string fDir;
    std::string fOldCwd;
    RCPtr<DeviceManager> fManager;
    // The remote control's commands, and the device through which the Atari reaches them.
    RCPtr<CommandTable> fRemote;
    RCPtr<RemoteControlHandler> fDevice;
};

// Each command of the language in turn, with what the Atari gets back and
// what it does to the server's state.
TEST_F(RemoteControlTest, EveryCommandOfTheLanguage)
{
    const std::string image = fDir + "/one.atr";
    const std::string print = fDir + "/print.txt";
    const std::string vd = fDir + "/vd";
    ASSERT_EQ(mkdir(vd.c_str(), 0755), 0);
    std::ofstream(vd + "/HELLO.TXT") << "hello from the host\n";
    struct Case {
        std::string command;
        bool ok;
        std::vector<std::string> lines;
        std::function<void()> check;
    };
    const std::vector<std::string> crUsage = {"usage: cr <driveno> <dens>", "<dens> = s|e|d|S|D|<num>s|<num>d",
                                              "num must be 1..65535"};
    const std::vector<std::string> lvUsage = {"usage: lv <driveno> <dens> <directory>",
                                              "<dens> = s|e|d|S|D|<num>s|<num>d", "num must be 720..65535",
                                              "sv|ev|dv|Sv|Dv|<num>sv|<num>dv:", "  the same with Vestrix DOS"};
    const std::vector<std::string> prUsage = {"usage: pr 0|1 (r|l|c|b) <filename>|f", "or pr 1 <model> <document>",
                                              "<model> = 820|822|825|1025|1027|1029|", "          1020|fx80|text"};
    const std::string pdf = fDir + "/print.pdf";
    auto with = [](std::vector<std::string> first, const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    const std::vector<Case> cases = {
        {"cr 1 s", true, {}, [&] { EXPECT_EQ(Sectors(1), 720001u); }},
        {"cr 2 E", true, {}, [&] { EXPECT_EQ(Sectors(2), 1040001u); }},
        {"cr 3 1440d", true, {}, [&] { EXPECT_EQ(Sectors(3), 1440002u); }},
        {"cr 4 0d", false, with({"illegal number of sectors"}, crUsage), [&] { EXPECT_EQ(Sectors(4), 0u); }},
        {"cr 4 720x", false, with({"density not specified"}, crUsage), nullptr},
        {"cr 9 s", false, with({"invalid drive number"}, crUsage), nullptr},
        {"wr 1 " + image, true, {}, [&] { EXPECT_EQ(ReadFile(image).size(), 16u + 720 * 128); }},
        {"wr 5", false, {"error writing image"}, nullptr},
        {"wr x", false, {"usage: wr <driveno> [-o] [<filename>]", "-o replaces an existing file"}, nullptr},
        // Another drive's file is replaced only when the command says so; the drive's own file is,
        // unless it was replaced since the drive wrote it (here by D2).
        {"wr 2 " + image, false, {"file exists - use wr <driveno> -o <filename> to overwrite"},
         [&] { EXPECT_EQ(ReadFile(image).size(), 16u + 720 * 128); }},
        {"wr 2 -o " + image, true, {}, [&] { EXPECT_EQ(ReadFile(image).size(), 16u + 1040 * 128); }},
        {"wr 2 " + fDir + "/./one.atr", true, {}, nullptr},
        {"wr 1 " + fDir + "/../" + fDir.substr(fDir.rfind('/') + 1) + "/one.atr", false,
         {"file exists - use wr <driveno> -o <filename> to overwrite"},
         [&] { EXPECT_EQ(ReadFile(image).size(), 16u + 1040 * 128); }},
        {"wr 1", false, {"file changed by another program since it was loaded - use wr <driveno> -o to overwrite"},
         [&] { EXPECT_EQ(ReadFile(image).size(), 16u + 1040 * 128); }},
        {"wr 1 -o " + fDir + "/../" + fDir.substr(fDir.rfind('/') + 1) + "/one.atr", true, {},
         [&] { EXPECT_EQ(ReadFile(image).size(), 16u + 720 * 128); }},
        {"wp 1 1", true, {}, [&] { EXPECT_TRUE(fManager->IsWriteProtected(1)); }},
        {"wp 5 1", false, {"drive is empty"}, nullptr},
        {"wp 1 x", false, {"wrong write protect status", "usage: wp <driveno> 0|1"}, nullptr},
        {"xc 1 5", true, {}, [&] {
             EXPECT_EQ(Sectors(1), 0u);
             EXPECT_EQ(Sectors(5), 720001u);
         }},
        {"xc 1", false, {"invalid second drive number", "xc <driveno1> <driveno2>"}, nullptr},
        {"xc", false, {"invalid first drive number", "xc <driveno1> <driveno2>"}, nullptr},
        {"un 5", true, {}, [&] { EXPECT_FALSE(fManager->DeviceInUse(5)); }},
        {"un x", false, {"invalid drive number", "usage: un a|<driveno>"}, nullptr},
        {"lo 2 " + image, true, {}, [&] {
             EXPECT_EQ(Sectors(2), 720001u);
             EXPECT_STREQ(fManager->GetImageFilename(2), image.c_str());
         }},
        {"lo 2 " + fDir + "/missing.atr", false,
         {"loading disk image failed", "file \"" + fDir + "/missing.atr\" does not exist"},
         [&] { EXPECT_FALSE(fManager->DeviceInUse(2)); }},
        {"lo", false, {"invalid drive number", "usage: lo <driveno> <filename>"}, nullptr},
        {"un A", true, {}, [&] {
             for (int d = 1; d <= 8; d++) {
                 EXPECT_FALSE(fManager->DeviceInUse(d));
             }
         }},
        {"wc", true, {}, nullptr},
        {"sp 0", true, {}, [&] { EXPECT_EQ(fManager->GetHighSpeedMode(), DeviceManager::eHighSpeedOff); }},
        {"sp 3", false, {"invalid speed mode", "usage: sp 0|1|2"}, nullptr},
        {"xf 1", true, {}, [&] { EXPECT_TRUE(fManager->GetXF551Mode()); }},
        {"xf x", false, {"invalid XF551 mode", "usage: xf 0|1"}, nullptr},
        {"lv 1 700d " + fDir, false, with({"invalid number of sectors"}, lvUsage), nullptr},
        {"lv 1 720q " + fDir, false, with({"density not specified"}, lvUsage), nullptr},
        {"lv x", false, with({"invalid drive number"}, lvUsage), nullptr},
        {"rv 9", false, {"invalid drive number", "usage: rv <driveno>"}, nullptr},
        {"lv 6 s " + vd, true, {}, [&] {
             EXPECT_EQ(Sectors(6), 720001u);
             EXPECT_TRUE(fManager->DriveIsVirtualImage(6));
             EXPECT_FALSE(VestrixDos::IsOnDisk(*fManager->GetDiskImage(6)));
         }},
        {"lv 5 ev " + vd, true, {}, [&] {
             EXPECT_EQ(Sectors(5), 1040001u);
             EXPECT_TRUE(VestrixDos::IsOnDisk(*fManager->GetDiskImage(5)));
         }},
        {"lv 7 1440d " + vd, true, {}, [&] {
             EXPECT_EQ(Sectors(7), 1440002u);
             EXPECT_TRUE(fManager->DriveIsVirtualImage(7));
         }},
        {"lv 8 S " + vd, true, {}, [&] {
             EXPECT_EQ(Sectors(8), CalculateDiskSize(vd.c_str(), 128, true) * 1000 + 1);
             EXPECT_TRUE(fManager->DriveIsVirtualImage(8));
         }},
        {"lv 3 1440dv " + vd, true, {}, [&] {
             EXPECT_EQ(Sectors(3), 1440002u);
             EXPECT_TRUE(VestrixDos::IsOnDisk(*fManager->GetDiskImage(3)));
         }},
        {"lv 4 Sv " + vd, true, {}, [&] {
             EXPECT_EQ(Sectors(4), VestrixDos::GetDiskSizeFor(vd.c_str(), 128, true) * 1000 + 1);
             EXPECT_TRUE(VestrixDos::IsOnDisk(*fManager->GetDiskImage(4)));
         }},
        {"rv 7", true, {}, [&] { EXPECT_TRUE(fManager->DriveIsVirtualImage(7)); }},
        {"rv a", true, {}, nullptr},
        {"rv 1", false, {"error reloading virtual drive(s)"}, nullptr},
        {"lv 1 720s " + fDir + "/missing", false, {"error creating virtual drive"}, nullptr},
        {"un a", true, {}, nullptr},
        {"cd " + fDir, true, {}, [&] {
             char cwd[PATH_MAX];
             EXPECT_STREQ(getcwd(cwd, sizeof(cwd)), fDir.c_str());
         }},
        {"cd " + fDir + "/missing", true, {"chdir failed"}, nullptr},
        {"cd", false, {"usage: cd <directory>"}, nullptr},
        {"ls", true, {"..", "one.atr", "vd"}, nullptr},
        {"ls " + fDir + "/missing", true, {"error getting directory listing"}, nullptr},
        {"pr 1 b " + print, true, {}, [&] {
             ASSERT_TRUE(fManager->DeviceInUse(DeviceManager::ePrinter));
             EXPECT_EQ(fManager->GetPrinterEOLConversion(), PrinterHandler::eEOLCRLF);
             EXPECT_STREQ(fManager->GetPrinterFilename(), print.c_str());
         }},
        {"pr 1 l " + print, false, {"installing printer handler failed"}, nullptr},
        {"pr f", true, {}, nullptr},
        {"pr 2", true, {}, nullptr},
        {"pr 0", true, {}, [&] { EXPECT_FALSE(fManager->DeviceInUse(DeviceManager::ePrinter)); }},
        {"pr 0", false, {"no printer handler installed"}, nullptr},
        {"pr F", false, {"no printer handler installed"}, nullptr},
        {"pr 1 x " + print, false, with({"illegal eol mode"}, prUsage), nullptr},
        {"pr 1 c", false, with({"missing printer file name or command"}, prUsage),
         [&] { EXPECT_FALSE(fManager->DeviceInUse(DeviceManager::ePrinter)); }},
        {"pr 1 c |", false, {"installing printer handler failed"}, nullptr},
        {"pr 7", false, with({"invalid printer mode"}, prUsage), nullptr},
        {"pr 1 1027 " + fDir + "/print.svg", false, {"installing printer handler failed"},
         [&] { EXPECT_FALSE(fManager->DeviceInUse(DeviceManager::ePrinter)); }},
        {"pr 1 fx80", false, with({"missing printer document name"}, prUsage), nullptr},
        {"pr 1 FX80 " + pdf, true, {}, [&] {
             ASSERT_TRUE(fManager->DeviceInUse(DeviceManager::ePrinter));
             EXPECT_STREQ(fManager->GetPrinterModelName(), "fx80");
             EXPECT_STREQ(fManager->GetPrinterFilename(), pdf.c_str());
         }},
        {"pr 0", true, {}, [&] { EXPECT_FALSE(fManager->DeviceInUse(DeviceManager::ePrinter)); }},
        {"ck 0", true, {}, [&] { EXPECT_FALSE(fManager->IsClockEnabled()); }},
        {"ck 1", true, {}, [&] { EXPECT_TRUE(fManager->IsClockEnabled()); }},
        {"ck x", false, {"invalid clock mode", "usage: ck 0|1"}, [&] { EXPECT_TRUE(fManager->IsClockEnabled()); }},
        {"sh echo one; echo two >&2", true, {"one", "two"}, nullptr},
        {"sh", false, {"usage: sh command..."}, nullptr},
        {"?", true,
         {"drivehost remote control help", "st print status    xc exchange drives",
          "lo load drive      un unload drive", "lv load virtual    rv reload virtual",
          "wr write drive     wc write changed", "cr create drive    wp write protect",
          "sp speed           xf XF551 mode", "cd change dir      ls list directory",
          "pr printer         sh shell command"},
         nullptr},
        {"?anything", true, {}, nullptr},
        {"q", false, {"unknown command - use ? for help"}, nullptr},
        {"qq 1", false, {"unknown command - use ? for help"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Reply reply = Command(c.command);
        EXPECT_EQ(reply.Completed(), c.ok);
        EXPECT_EQ(reply.Failed(), !c.ok);
        ASSERT_EQ(reply.fStatus.size(), 4u);
        EXPECT_EQ(reply.fStatus[0], c.ok ? 1 : 146);
        if (c.command != "?anything") {
            EXPECT_EQ(reply.fLines, c.lines);
        } else {
            EXPECT_EQ(reply.fLines.size(), 9u);
        }
        if (c.check) {
            c.check();
        }
    }
}

// With host access off the Atari can neither run host commands nor name host
// files; the drive and setting commands still work.
TEST_F(RemoteControlTest, HostAccessOffRefusesShellAndHostFileCommands)
{
    const std::string image = fDir + "/one.atr";
    // The refused shell command would create this file, so its absence shows that nothing ran.
    const std::string marker = fDir + "/ran";
    ASSERT_TRUE(fManager->CreateImage(1, e90kDisk));
    // Done through the manager while access is still on. It gives drive 1 a file name of its own,
    // which the permitted "wr 1" and "wr 1 -o" need later because they name no file.
    ASSERT_TRUE(fManager->WriteDiskImage(1, image.c_str()));
    ASSERT_EQ(chdir(fOldCwd.c_str()), 0);
    fRemote->SetHostAccess(false);
    struct Case {
        std::string command;
        bool ok;
    };
    // What separates the two halves is whether the command runs a shell or carries a host path.
    // The same "wr 1 -o" is refused with a file name and accepted without one.
    const std::vector<Case> cases = {
        {"sh touch " + marker, false},
        {"lo 2 " + image, false},
        {"lv 2 s " + fDir, false},
        {"wr 1 " + fDir + "/copy.atr", false},
        {"wr 1 -o " + image, false},
        {"cd " + fDir, false},
        {"ls " + fDir, false},
        {"pr 1 l " + fDir + "/print.txt", false},
        {"wr 1", true},
        {"wr 1 -o", true},
        {"cr 3 s", true},
        {"un 3", true},
        {"sp 0", true},
        {"st", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Reply reply = Command(c.command);
        EXPECT_EQ(reply.Completed(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(reply.fLines, std::vector<std::string>{"host access is switched off (drivehost -R)"});
        }
    }
    // The error text alone would not prove that nothing happened, so the side effects are checked
    // as well. Both "lo" and "lv" aimed at drive 2, so one look at that drive covers the two.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_FALSE(fManager->DeviceInUse(2));
    EXPECT_NE(access((fDir + "/copy.atr").c_str(), F_OK), 0);
    EXPECT_NE(access((fDir + "/print.txt").c_str(), F_OK), 0);
    EXPECT_FALSE(fManager->DeviceInUse(DeviceManager::ePrinter));
    char cwd[PATH_MAX];
    EXPECT_STREQ(getcwd(cwd, sizeof(cwd)), fOldCwd.c_str());
}

TEST_F(RemoteControlTest, StatusListing)
{
    ASSERT_EQ(chdir(fDir.c_str()), 0);
    ASSERT_TRUE(fManager->CreateImage(1, 256, 1440));
    ASSERT_TRUE(fManager->CreateImage(3, e90kDisk));
    ASSERT_TRUE(fManager->WriteDiskImage(3, (fDir + "/a-rather-long-image-file-name.atr").c_str()));
    ASSERT_TRUE(fManager->SetWriteProtect(3, true));
    ASSERT_EQ(mkdir((fDir + "/v").c_str(), 0755), 0);
    ASSERT_TRUE(fManager->CreateVirtualDrive(5, (fDir + "/v").c_str(), e90kDisk));
    fManager->GetDiskImage(1)->SetChanged(true);
    ASSERT_TRUE(fManager->InstallPrinterHandler("|cat >/dev/null", PrinterHandler::eEOLCRLF));
    ASSERT_TRUE(fManager->SetHighSpeedMode(DeviceManager::eHighSpeedWithPause));
    Reply reply = Command("st");
    ASSERT_TRUE(reply.Completed());
    const std::string d3 = "D3:   720S P  " + ShortenPath((fDir + "/a-rather-long-image-file-name.atr").c_str(), 25);
    ASSERT_NE(fManager->GetImageFilename(5), nullptr);
    const std::string d5 = "D5:   720S WV " + ShortenPath(fManager->GetImageFilename(5), 25);
    const std::vector<std::string> expected = {
        "drivehost 0.30-pre3",
        "",
        "cwd: " + fDir + "/",
        "",
        "D1:  1440D WC ",
        "D2: ------ -- <empty>",
        d3,
        "D4: ------ -- <empty>",
        d5,
        "D6: ------ -- <empty>",
        "D7: ------ -- <empty>",
        "D8: ------ -- <empty>",
        "P1:  CR+LF -  |cat >/dev/null",
        "",
        "speed: high/pause  XF551: off",
    };
    EXPECT_EQ(reply.fLines, expected);

    // A printer model shows its name where a conversion would be; a clock
    // switched off shows on the settings line.
    ASSERT_TRUE(fManager->RemovePrinterHandler());
    ASSERT_TRUE(fManager->InstallPrinterHandler(PrinterModels::e1029, "out.pdf"));
    fManager->SetClockEnabled(false);
    reply = Command("st");
    ASSERT_TRUE(reply.Completed());
    ASSERT_EQ(reply.fLines.size(), expected.size());
    EXPECT_EQ(reply.fLines[12], "P1:   1029 -  " + ShortenPath((fDir + "/out.pdf").c_str(), 25));
    EXPECT_EQ(reply.fLines[14], "speed: high/pause  XF551: off  clock: off");
}

// Host names reach the Atari's screen escaped: a raw 0x9b would end the line
// there, an ESC could drive a terminal on the host side of a console.
TEST_F(RemoteControlTest, StatusListingEscapesControlBytesInNames)
{
    const std::string dir = fDir + "/x\x1b" "y";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_TRUE(fManager->CreateImage(2, e90kDisk));
    ASSERT_TRUE(fManager->WriteDiskImage(2, (dir + "/a\x9b.atr").c_str()));
    const Reply reply = Command("st");
    ASSERT_TRUE(reply.Completed());
    ASSERT_GE(reply.fLines.size(), 6u);
    EXPECT_EQ(reply.fLines[2], "cwd: " + fDir + "/x\\x1by/");
    // Searches for the end of the name instead of comparing the whole line, because the path in
    // front of it may be shortened.
    EXPECT_NE(reply.fLines[5].find("a\\x9b.atr"), std::string::npos) << reply.fLines[5];
    for (const std::string& line : reply.fLines) {
        // Taken as unsigned so that bytes from 0x80 up compare as large values and fail the upper
        // limit.
        for (unsigned char c : line) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
        }
    }
    // The directory can be removed only when it is empty, so the file is deleted before it.
    // Whatever is left over goes with TearDown's rm -rf.
    ASSERT_EQ(chdir(fDir.c_str()), 0);
    ASSERT_TRUE(fManager->UnloadDiskImage(2));
    unlink((dir + "/a\x9b.atr").c_str());
    rmdir(dir.c_str());
}

TEST_F(RemoteControlTest, ResultBlocksCarryAtariLineEndsAndZeroPadding)
{
    Reply reply;
    AtariPeer::Result beyond;
    Run([&](AtariPeer& peer) {
        // One line of 199 characters: 200 bytes of result.
        reply = Exchange(peer, std::string("sh printf '%0199d\\n' 0"));
        // 200 bytes fill blocks 0 and 1, so block 2 is the first one past the end and must be
        // refused.
        beyond = peer.Transact(Frame(cRemote, 'R', 2, 128));
    });
    ASSERT_TRUE(reply.Completed());
    EXPECT_EQ(reply.fStatus, (std::vector<uint8_t>{1, 0, 200, 0}));
    ASSERT_EQ(reply.fBlocks.size(), 2u);
    EXPECT_EQ(reply.fBlocks[0], std::vector<uint8_t>(128, '0'));
    // Block 0 takes 128 of the 199 digits, which leaves 71, then the line end, then 56 zero bytes
    // up to the full block.
    std::vector<uint8_t> last(71, '0');
    last.push_back(0x9B);
    last.resize(128, 0);
    EXPECT_EQ(reply.fBlocks[1], last);
    EXPECT_EQ(beyond.fAck, AtariPeer::eNak);
}

TEST_F(RemoteControlTest, FramesWithSeveralCommands)
{
    // Starts outside the temporary directory, so "ls" can find "sub" only if the "cd" in the same
    // frame took effect first.
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(mkdir((fDir + "/sub").c_str(), 0755), 0);
    Reply both;
    Reply stopped;
    Reply empty;
    AtariPeer::Result emptyBlock;
    Run([&](AtariPeer& peer) {
        // The explicit length 4 keeps the zero bytes, where a plain literal would end at the
        // first. Two in a row form an empty command, which is skipped.
        both = Exchange(peer, std::string("cd ") + fDir + std::string("\0\0ls", 4));
        // Nine bytes: "xc 1", a zero, "cd /". The first command fails and ends the frame, so the
        // working directory checked below is still the temporary one.
        stopped = Exchange(peer, std::string("xc 1\0cd /", 9));
        empty = Exchange(peer, "");
        // Exchange reads no block when the length is 0, so the refusal of block 0 has to be
        // provoked separately.
        emptyBlock = peer.Transact(Frame(cRemote, 'R', 0, 128));
    });
    EXPECT_TRUE(both.Completed());
    EXPECT_EQ(both.fLines, (std::vector<std::string>{"..", "sub"}));

    EXPECT_TRUE(stopped.Failed());
    EXPECT_EQ(stopped.fStatus[0], 146);
    EXPECT_EQ(stopped.fLines, (std::vector<std::string>{"invalid second drive number", "xc <driveno1> <driveno2>"}));
    char cwd[PATH_MAX];
    EXPECT_STREQ(getcwd(cwd, sizeof(cwd)), fDir.c_str());

    EXPECT_TRUE(empty.Completed());
    EXPECT_EQ(empty.fStatus, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(emptyBlock.fAck, AtariPeer::eNak);
}

TEST_F(RemoteControlTest, ShellCommandExitCodesAndTheWatchdog)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    Reply failed;
    Reply killed;
    AtariPeer::Result unsupported;
    Run([&](AtariPeer& peer) {
        // A non-zero exit code does not fail the frame. The Atari gets the output as usual, and
        // the code appears just in the trace.
        failed = Exchange(peer, "sh echo output; exit 3");
        // The watchdog stops the script during the sleep. Output from before that is kept, "after"
        // never appears, and the notice is added as the last line.
        killed = Exchange(peer, "sh echo before; sleep 30; echo after");
        unsupported = peer.Transact(Frame(cRemote, 'X', 0, 0));
    });
    EXPECT_TRUE(failed.Completed());
    EXPECT_EQ(failed.fLines, std::vector<std::string>{"output"});
    EXPECT_TRUE(Contains(rec->Lines(), "Warning: remote command: command returned 3"));

    EXPECT_TRUE(killed.Completed());
    EXPECT_EQ(killed.fLines, (std::vector<std::string>{"before", "program killed!"}));
    EXPECT_TRUE(Contains(rec->Lines(), "Warning: remote command: program killed!"));
    EXPECT_EQ(unsupported.fAck, AtariPeer::eNak);
}

// Every command that changes what the screen shows names that part, and only
// that part; commands that change nothing visible name none. Command lines from
// the control socket take the same way.
TEST_F(RemoteControlTest, CommandsTellTheDisplayWhatChanged)
{
    RecordingDisplay display;
    RCPtr<CommandTable> remote(new CommandTable(fManager.GetRawPointer(), &display));
    const std::string image = fDir + "/d.atr";
    const std::string vd = fDir + "/vd";
    ASSERT_EQ(mkdir(vd.c_str(), 0755), 0);
    const struct {
        std::string command;
        bool ok;
        std::vector<std::string> calls;
    } cases[] = {
        {"cr 2 s", true, {"drive 2"}},
        {"wr 2 " + image, true, {"drive 2"}},
        {"wp 2 1", true, {"drive 2"}},
        {"xc 2 4", true, {"drive 2", "drive 4"}},
        {"lo 1 " + image, true, {"drive 1"}},
        {"lv 3 s " + vd, true, {"drive 3"}},
        {"rv a", true, {"drive 0"}},
        {"un a", true, {"drive 0"}},
        {"wc", true, {"drive 0"}},
        {"sp 0", true, {"settings"}},
        {"xf 1", true, {"settings"}},
        {"pr 1 r " + fDir + "/print.txt", true, {"printer"}},
        {"pr 0", true, {"printer"}},
        {"cd " + fDir, true, {"directory"}},
        {"st", true, {}},
        {"ls", true, {}},
        {"wp 9 1", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        display.fCalls.clear();
        CommandLines output;
        EXPECT_EQ(remote->RunCommandLine(c.command.c_str(), output), c.ok);
        EXPECT_EQ(display.fCalls, c.calls);
    }
}

// A command line from the control socket gets its own result; a result the
// Atari has not fetched yet stays as it was.
TEST_F(RemoteControlTest, CommandLinesKeepTheAtarisResult)
{
    AtariPeer::Result execute;
    Run([&](AtariPeer& peer) {
        const std::string command = "sh echo atari";
        AtariPeer::Command c = Frame(cRemote, 'C', static_cast<unsigned>(command.size()));
        c.fWriteData.assign(command.begin(), command.end());
        execute = peer.Transact(c);
    });
    ASSERT_EQ(execute.fStatus, 'C');

    // On the serving thread between two of the Atari's frames, as the control socket runs them.
    CommandLines output;
    EXPECT_FALSE(fRemote->RunCommandLine("wp 9 1", output));
    EXPECT_EQ(ResultLines(output), (std::vector<std::string>{"invalid drive number", "usage: wp <driveno> 0|1"}));
    EXPECT_FALSE(fRemote->RunCommandLine("", output));
    EXPECT_EQ(ResultLines(output), std::vector<std::string>{"unknown command - use ? for help"});

    AtariPeer::Result status;
    AtariPeer::Result block;
    Run([&](AtariPeer& peer) {
        status = peer.Transact(Frame(cRemote, 'S', 0, 4));
        block = peer.Transact(Frame(cRemote, 'R', 0, 128));
    });
    EXPECT_EQ(status.fData, (std::vector<uint8_t>{1, 0, 6, 0}));
    ASSERT_EQ(block.fData.size(), 128u);
    EXPECT_EQ(std::string(block.fData.begin(), block.fData.begin() + 6), "atari\x9b");
}

} // namespace
