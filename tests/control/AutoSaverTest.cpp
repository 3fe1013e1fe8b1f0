// The autosave policy with the Atari writing over the bus and a clock set by
// hand: when a changed image is saved, what it leaves alone, and failures.
#include "control/AutoSaver.h"

#include "core/SIOTracer.h"
#include "image/DiskImage.h"
#include "support/DriveBus.h"
#include "support/ManualTimeSource.h"
#include "support/RecordingTracer.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint64_t cSecond = 1000000;
constexpr uint64_t cStart = 1000 * cSecond;

// A 90k ATR file of zeros.
void WriteBlankImage(const std::string& path)
{
    std::vector<char> image(16 + 720 * 128, 0);
    const unsigned char header[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00};
    std::copy(header, header + 16, image.begin());
    std::ofstream(path, std::ios::binary).write(image.data(), std::streamsize(image.size()));
}

// Sector n of that file, as it stands on disk.
std::string SectorInFile(const std::string& path, unsigned sector)
{
    return ReadFile(path).substr(16 + (sector - 1) * 128, 128);
}

class AutoSaverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-autosave-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fImage = fDir + "/a.atr";
        WriteBlankImage(fImage);
        fSaver = new AutoSaver(&fBus.Manager(), nullptr);
        fSaver->SetTimeSource(&fClock);
        SIOTracer::GetInstance()->AddTracer(fSaver.GetRawPointer());
        SIOTracer::GetInstance()->SetTraceLevel(SIOTracer::eTraceIndications, true, fSaver.GetRawPointer());
    }

    void TearDown() override
    {
        SIOTracer::GetInstance()->RemoveTracer(fSaver.GetRawPointer());
        ASSERT_EQ(std::system(("rm -rf '" + fDir + "'").c_str()), 0);
    }

    // The Atari writes the sector full of the byte.
    void AtariWrites(int drive, unsigned sector, uint8_t byte)
    {
        DriveBus::Outcome o = fBus.Transact(DriveBus::Frame(0x57, sector, 0, std::vector<uint8_t>(128, byte),
                                                             static_cast<uint8_t>(0x30 + drive)));
        ASSERT_EQ(o.fAnswer.fStatus, 'C');
    }

    // A check at the given time after the start.
    bool CheckAt(uint64_t micros)
    {
        fClock.Set(cStart + micros);
        return fSaver->Check();
    }

    static unsigned Count(const RecordingTracer& rec, const std::string& text)
    {
        const std::vector<std::string> lines = rec.Lines();
        return static_cast<unsigned>(std::count(lines.begin(), lines.end(), text));
    }

    DriveBus fBus;
    ManualTimeSource fClock{cStart};
    std::string fDir;
    std::string fImage;
    RCPtr<AutoSaver> fSaver;
};

// The file is written once the drive has seen no write for the delay; a
// further write starts the wait again; each save is reported once.
TEST_F(AutoSaverTest, SavesOnceTheWritesHaveSettled)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    ASSERT_TRUE(fBus.Manager().LoadDiskImage(1, fImage.c_str(), true));
    fSaver->SetAutoSave(true);
    EXPECT_FALSE(CheckAt(0)) << "nothing changed, nothing pending";

    const std::string original = ReadFile(fImage);
    AtariWrites(1, 5, 0x55);
    EXPECT_TRUE(CheckAt(100000));
    EXPECT_TRUE(CheckAt(100000 + 2900000));
    EXPECT_EQ(ReadFile(fImage), original);

    AtariWrites(1, 6, 0x66);
    EXPECT_TRUE(CheckAt(3100000)) << "a second write is seen";
    EXPECT_TRUE(CheckAt(3100000 + 2999999));
    EXPECT_EQ(ReadFile(fImage), original) << "the delay counts from the last write";

    EXPECT_FALSE(CheckAt(3100000 + 3000000)) << "saved: nothing pending any more";
    EXPECT_EQ(SectorInFile(fImage, 5), std::string(128, '\x55'));
    EXPECT_EQ(SectorInFile(fImage, 6), std::string(128, '\x66'));
    EXPECT_FALSE(fBus.Manager().DriveIsChanged(1));
    EXPECT_EQ(Count(*rec, "autosaved D1: to \"" + fImage + "\""), 1u);
    EXPECT_FALSE(CheckAt(20 * cSecond));
    EXPECT_EQ(Count(*rec, "autosaved D1: to \"" + fImage + "\""), 1u);
}

// Virtual drives write through on their own, a nameless image has no file,
// and with the policy off nothing is saved; none of them keeps a check pending.
TEST_F(AutoSaverTest, LeavesVirtualNamelessAndDisabledDrivesAlone)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    const std::string vd = fDir + "/vd";
    ASSERT_EQ(mkdir(vd.c_str(), 0755), 0);
    ASSERT_TRUE(fBus.Manager().CreateVirtualDrive(2, vd.c_str(), e90kDisk));
    ASSERT_TRUE(fBus.Manager().CreateImage(3, e90kDisk));
    ASSERT_TRUE(fBus.Manager().LoadDiskImage(4, fImage.c_str(), true));
    const std::string original = ReadFile(fImage);

    AtariWrites(4, 7, 0x77); // policy still off
    fSaver->SetAutoSave(true);
    fSaver->SetAutoSave(false);
    EXPECT_FALSE(CheckAt(0));
    EXPECT_FALSE(CheckAt(60 * cSecond));
    EXPECT_EQ(ReadFile(fImage), original);
    EXPECT_TRUE(fSaver->SaveAll()) << "nothing to do while off";
    EXPECT_EQ(ReadFile(fImage), original);

    ASSERT_TRUE(fBus.Manager().UnloadDiskImage(4));
    fSaver->SetAutoSave(true);
    AtariWrites(2, 400, 0x11);
    AtariWrites(3, 400, 0x22);
    EXPECT_FALSE(CheckAt(61 * cSecond));
    EXPECT_FALSE(CheckAt(90 * cSecond));
    EXPECT_TRUE(fSaver->SaveAll());
    for (const std::string& line : rec->Lines()) {
        EXPECT_EQ(line.find("autosave"), std::string::npos) << line;
    }
}

// A save that fails is reported once and tried again with a growing pause
// (never more than a few seconds) until it succeeds, without a further write;
// a write meanwhile does not make the retries start over.
TEST_F(AutoSaverTest, FailedSaveIsRetriedUntilItSucceeds)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
    const std::string sub = fDir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string image = sub + "/b.atr";
    WriteBlankImage(image);
    ASSERT_TRUE(fBus.Manager().LoadDiskImage(1, image.c_str(), true));
    ASSERT_EQ(std::system(("rm -rf '" + sub + "'").c_str()), 0);
    fSaver->SetAutoSave(true);

    const std::string failed = "Error: autosave of D1: to \"" + image + "\" failed";
    const std::string again = "Debug: autosave of D1: to \"" + image + "\" failed again";
    AtariWrites(1, 1, 0x01);
    EXPECT_TRUE(CheckAt(0));
    EXPECT_TRUE(CheckAt(3 * cSecond));
    EXPECT_EQ(Count(*rec, failed), 1u);
    EXPECT_TRUE(CheckAt(4 * cSecond));
    EXPECT_EQ(Count(*rec, again), 0u) << "not before the first pause is over";
    EXPECT_TRUE(CheckAt(5 * cSecond));
    EXPECT_EQ(Count(*rec, again), 1u);
    // Pauses of 4 s, then 8 s at most: tries at 9, 17, 25, 33 s.
    AtariWrites(1, 2, 0x02);
    for (uint64_t t = 6; t < 40; t++) {
        EXPECT_TRUE(CheckAt(t * cSecond)) << "still unsaved, still watched";
    }
    EXPECT_EQ(Count(*rec, again), 5u);
    EXPECT_EQ(Count(*rec, failed), 1u) << "reported once";
    EXPECT_TRUE(fBus.Manager().DriveIsChanged(1));

    // The directory is back: the next try saves, without another write.
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    EXPECT_TRUE(CheckAt(40 * cSecond));
    EXPECT_FALSE(CheckAt(41 * cSecond));
    EXPECT_EQ(SectorInFile(image, 1), std::string(128, '\x01'));
    EXPECT_EQ(SectorInFile(image, 2), std::string(128, '\x02'));
    EXPECT_EQ(Count(*rec, "autosaved D1: to \"" + image + "\""), 1u);
}

// A file that another program replaced while it was loaded (copied over in
// place, or renamed over) is never overwritten: the drive is saved under a
// new name next to it, with a warning, and saves there from then on.
TEST_F(AutoSaverTest, ReplacedFileIsKeptAndTheDriveSavedUnderANewName)
{
    struct Case {
        const char* how;
        std::function<void(const std::string&, const std::string&)> replace;
    };
    const std::vector<Case> cases = {
        {"copied over, same size, older time", [](const std::string& from, const std::string& to) {
             std::ofstream(to, std::ios::binary | std::ios::trunc) << ReadFile(from);
             const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
         }},
        {"renamed over", [](const std::string& from, const std::string& to) {
             ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
         }},
    };
    int drive = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
        const std::string image = fDir + "/d" + std::to_string(drive) + ".atr.gz";
        const std::string aside = fDir + "/d" + std::to_string(drive) + "-D" + std::to_string(drive) + "-1.atr.gz";
        WriteBlankImage(fDir + "/plain.atr");
        ASSERT_EQ(std::system(("gzip -c '" + fDir + "/plain.atr' > '" + image + "'").c_str()), 0);
        ASSERT_TRUE(fBus.Manager().LoadDiskImage(drive, image.c_str(), true));
        fSaver->SetAutoSave(true);
        AtariWrites(drive, 4, 0x44);

        const std::string users = fDir + "/users.atr.gz";
        std::ofstream(users, std::ios::binary) << std::string(ReadFile(image).size(), 'U');
        c.replace(users, image);
        const std::string theirs = ReadFile(image);
        EXPECT_TRUE(fBus.Manager().DriveFileReplaced(drive));

        EXPECT_TRUE(CheckAt(drive * 100 * cSecond));
        EXPECT_FALSE(CheckAt(drive * 100 * cSecond + 3 * cSecond));
        EXPECT_EQ(ReadFile(image), theirs) << "the other program's file is untouched";
        ASSERT_STREQ(fBus.Manager().GetImageFilename(drive), aside.c_str());
        ASSERT_STREQ(fBus.Manager().GetReplacedFileName(drive), image.c_str());
        EXPECT_EQ(Count(*rec, "Warning: \"" + image + "\" was changed by another program since D" +
                                  std::to_string(drive) + ": read it - kept it, saved D" + std::to_string(drive) +
                                  ": to \"" + aside + "\" instead"),
                  1u)
            << rec->fText;
        ASSERT_EQ(std::system(("gzip -dc '" + aside + "' > '" + fDir + "/aside.atr'").c_str()), 0);
        EXPECT_EQ(SectorInFile(fDir + "/aside.atr", 4), std::string(128, '\x44'));

        // From now on the drive saves to its new file, quietly.
        AtariWrites(drive, 5, 0x55);
        EXPECT_TRUE(CheckAt(drive * 100 * cSecond + 4 * cSecond));
        EXPECT_FALSE(CheckAt(drive * 100 * cSecond + 7 * cSecond));
        EXPECT_EQ(Count(*rec, "autosaved D" + std::to_string(drive) + ": to \"" + aside + "\""), 2u);
        EXPECT_EQ(ReadFile(image), theirs);
        drive++;
    }
}

// At a clean exit every changed image is saved at once, whatever the delay.
TEST_F(AutoSaverTest, SaveAllWritesPendingImagesAtOnce)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    ASSERT_TRUE(fBus.Manager().LoadDiskImage(1, fImage.c_str(), true));
    fSaver->SetAutoSave(true);
    AtariWrites(1, 720, 0x72);
    EXPECT_TRUE(CheckAt(0));
    EXPECT_TRUE(fSaver->SaveAll());
    EXPECT_EQ(SectorInFile(fImage, 720), std::string(128, '\x72'));
    EXPECT_EQ(Count(*rec, "autosaved D1: to \"" + fImage + "\""), 1u);
    EXPECT_FALSE(CheckAt(1));
}

// A clock set back does not save early (nor never): the wait starts again.
TEST_F(AutoSaverTest, ClockSetBackRestartsTheWait)
{
    ASSERT_TRUE(fBus.Manager().LoadDiskImage(1, fImage.c_str(), true));
    fSaver->SetAutoSave(true);
    const std::string original = ReadFile(fImage);
    AtariWrites(1, 9, 0x99);
    EXPECT_TRUE(CheckAt(10 * cSecond));
    EXPECT_TRUE(CheckAt(1 * cSecond)) << "the clock went back";
    EXPECT_TRUE(CheckAt(3 * cSecond));
    EXPECT_EQ(ReadFile(fImage), original);
    EXPECT_FALSE(CheckAt(4 * cSecond));
    EXPECT_EQ(SectorInFile(fImage, 9), std::string(128, '\x99'));
}

} // namespace
