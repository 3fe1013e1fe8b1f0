// The drive table over the real driver wrapper (the NetSIO bus on loopback):
// choosing the device by the file name, the search path, the drive number checks,
// exchange, write-back and writing to new files, and the settings every drive gets.
#include "devices/DeviceManager.h"

#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "sio/AtpSIOHandler.h"
#include "sio/AtrSIOHandler.h"
#include "sio/SIOManager.h"
#include "support/DriveBus.h"
#include "support/RecordingTracer.h"
#include "image/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The search path is read once per process, at the first lookup: point it at a
// directory that the tests fill before they look anything up.
const std::string gSearchDir = "/tmp/mvx-atrpath-" + std::to_string(getpid());
[[maybe_unused]] const int gSearchPathSet = setenv("ATRPATH", gSearchDir.c_str(), 1);

void WriteAtr(const std::string& path, EDiskFormat format, unsigned char fill)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    ASSERT_TRUE(image->CreateImage(format));
    unsigned char sector[256];
    memset(sector, fill, sizeof sector);
    ASSERT_TRUE(image->WriteSector(1, sector, 128));
    ASSERT_TRUE(image->WriteImageToFile(path.c_str()));
}

void WriteAtp(const std::string& path)
{
    RCPtr<AtpImage> image(new AtpImage(40));
    ASSERT_TRUE(image->FormatSingleDensity());
    ASSERT_TRUE(image->WriteImageToFile(path.c_str()));
}

std::string Real(const std::string& path)
{
    char buffer[4096];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

class DeviceManagerTest : public ::testing::Test {
protected:
    DriveBus fBus;
    DeviceManager& fManager = fBus.Manager();
    TempDir fDir;

    RCPtr<AbstractSIOHandler> Handler(int drive) { return fManager.GetSIOManager()->GetHandler(0x30 + drive); }
    std::string Path(const char* name) { return fDir / name; }
};

TEST_F(DeviceManagerTest, FileNameChoosesTheTimedOrTheSectorDrive)
{
    struct Case {
        const char* name;
        bool atp;
    } cases[] = {{"game.ATP", true},    {"Game.Atp.GZ", true}, {"game.atr", false},
                 {"game.xfd.gz", false}, {"atp.atr", false},    {"game.ATX", true}};
    int drive = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.atp) {
            WriteAtp(Path(c.name));
        } else {
            WriteAtr(Path(c.name), e90kDisk, 0x11);
        }
        ASSERT_TRUE(fManager.LoadDiskImage(drive, Path(c.name).c_str(), true));
        EXPECT_EQ(Handler(drive)->IsAtpSIOHandler(), c.atp);
        EXPECT_EQ(Handler(drive)->IsAtrSIOHandler(), !c.atp);
        EXPECT_EQ(fManager.GetAtrImage(drive).IsNotNull(), !c.atp);
        EXPECT_EQ(std::string(fManager.GetImageFilename(drive)), Real(Path(c.name)));
        drive++;
    }
}

TEST_F(DeviceManagerTest, SearchPathOnlyForNamesWithoutSlash)
{
    mkdir(gSearchDir.c_str(), 0700);
    const std::string inPath = gSearchDir + "/only-in-path.atr";
    WriteAtr(inPath, e130kDisk, 0x22);
    const std::string found = Real(inPath);
    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);

    EXPECT_TRUE(fManager.LoadDiskImage(1, "only-in-path.atr"));
    EXPECT_EQ(std::string(fManager.GetImageFilename(1)), found);
    EXPECT_FALSE(fManager.LoadDiskImage(2, "./only-in-path.atr"));
    EXPECT_FALSE(fManager.DeviceInUse(2));

    unlink(inPath.c_str());
    rmdir(gSearchDir.c_str());
    const std::vector<std::string> lines = messages->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "loaded D1: from \"" + found + "\"");
    EXPECT_EQ(lines[1], "Error: cannot find \"./only-in-path.atr\"");
}

TEST_F(DeviceManagerTest, OccupiedDriveIsRefused)
{
    WriteAtr(Path("a.atr"), e90kDisk, 1);
    WriteAtr(Path("b.atr"), e90kDisk, 2);
    ASSERT_TRUE(fManager.LoadDiskImage(2, Path("a.atr").c_str(), true));
    RCPtr<DiskImage> first = fManager.GetDiskImage(2);
    {
        ScopedRecordingTracer messages(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
        EXPECT_FALSE(fManager.LoadDiskImage(2, Path("b.atr").c_str(), true));
        EXPECT_TRUE(messages->fText.empty());
    }
    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
    EXPECT_FALSE(fManager.LoadDiskImage(2, Path("b.atr").c_str()));
    EXPECT_EQ(messages->fText, "Error: already loaded image into D2: - unload first\n");
    EXPECT_TRUE(fManager.GetDiskImage(2) == first);
}

// One file in two drives: each keeps its own copy and the later save undoes
// the other's changes, so loading it a second time (under any name, also a
// hard link) and writing a drive over another's file are warned about.
TEST_F(DeviceManagerTest, SameImageInTwoDrivesIsWarnedAbout)
{
    WriteAtr(Path("a.atr"), e90kDisk, 1);
    WriteAtr(Path("b.atr"), e90kDisk, 2);
    ASSERT_EQ(link(Path("a.atr").c_str(), Path("hard.atr").c_str()), 0);
    ASSERT_TRUE(fManager.LoadDiskImage(1, Path("a.atr").c_str(), true));
    const std::string a = "Warning: \"" + Real(Path("a.atr")) + "\" is in ";
    const std::string hard = "Warning: \"" + Real(Path("hard.atr")) + "\" is in ";
    struct Case {
        int fDrive;
        std::string fName;
        std::vector<std::string> fWarnings;
    } cases[] = {
        {2, Path("b.atr"), {}},
        {3, Path("a.atr"), {a + "D1: as well"}},
        {4, Path("hard.atr"), {hard + "D1: as well", hard + "D3: as well"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fName);
        ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
        ASSERT_TRUE(fManager.LoadDiskImage(c.fDrive, c.fName.c_str()));
        std::vector<std::string> lines = messages->Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.fWarnings) << messages->fText;
    }
    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
    ASSERT_TRUE(fManager.WriteDiskImage(2, Path("a.atr").c_str()));
    EXPECT_NE(messages->fText.find("\"" + Real(Path("a.atr")) + "\" is in D1: as well"), std::string::npos)
        << messages->fText;
}

TEST_F(DeviceManagerTest, IllegalDriveNumbers)
{
    WriteAtr(Path("a.atr"), e90kDisk, 1);
    for (int drive : {-1, 0, 9, 12}) {
        SCOPED_TRACE(drive);
        ScopedRecordingTracer debug(SIOTracer::eTraceDebug);
        EXPECT_FALSE(fManager.LoadDiskImage(drive, Path("a.atr").c_str(), true));
        EXPECT_FALSE(fManager.CreateImage(drive, e90kDisk));
        EXPECT_TRUE(fManager.GetDiskImage(drive).IsNull());
        EXPECT_FALSE(fManager.WriteDiskImage(drive, Path("x.atr").c_str()));
        if (drive != 9) {
            EXPECT_TRUE(fManager.DeviceInUse(drive));
        }
        if (drive != 0) {
            EXPECT_FALSE(fManager.UnloadDiskImage(drive));
            EXPECT_FALSE(fManager.SetWriteProtect(drive, true));
        }
        EXPECT_NE(debug->fText.find("Debug: illegal drive number " + std::to_string(drive) + "\n"), std::string::npos);
    }
    EXPECT_FALSE(fManager.DeviceInUse(9)); // the printer slot, empty
}

TEST_F(DeviceManagerTest, ExchangeMovesDevicesIncludingEmptyOnes)
{
    ASSERT_TRUE(fManager.CreateImage(1, e130kDisk));
    RCPtr<AbstractSIOHandler> handler = Handler(1);
    EXPECT_TRUE(fManager.ExchangeDrives(1, 2));
    EXPECT_FALSE(fManager.DeviceInUse(1));
    EXPECT_TRUE(Handler(2) == handler);
    EXPECT_TRUE(fManager.ExchangeDrives(1, 2));
    EXPECT_TRUE(Handler(1) == handler);
    EXPECT_FALSE(fManager.DeviceInUse(2));

    ScopedRecordingTracer debug(SIOTracer::eTraceDebug);
    EXPECT_FALSE(fManager.ExchangeDrives(3, 3));
    EXPECT_EQ(debug->fText, "Debug: exchanging a drive with itself is not allowed!\n");
}

TEST_F(DeviceManagerTest, CreatedImageIsBlankUnchangedAndNameless)
{
    ASSERT_TRUE(fManager.CreateImage(4, 256, 1440));
    RCPtr<AtrImage> image = fManager.GetAtrImage(4);
    ASSERT_TRUE(image.IsNotNull());
    EXPECT_EQ(image->GetDiskFormat(), e360kDisk);
    EXPECT_FALSE(fManager.DriveIsChanged(4));
    EXPECT_EQ(fManager.GetImageFilename(4), nullptr);
    EXPECT_FALSE(fManager.CreateImage(4, e90kDisk));
    EXPECT_FALSE(fManager.WriteBackImage(4)); // no file to write to
}

TEST_F(DeviceManagerTest, WriteBackRewritesOnRequestAndChangedImagesOnly)
{
    WriteAtr(Path("one.atr"), e90kDisk, 0x01);
    WriteAtr(Path("two.atr"), e90kDisk, 0x02);
    ASSERT_TRUE(fManager.LoadDiskImage(1, Path("one.atr").c_str(), true));
    ASSERT_TRUE(fManager.LoadDiskImage(2, Path("two.atr").c_str(), true));
    const std::vector<unsigned char> original = ReadFileBytes(fDir / "one.atr");
    // Replace both files behind the drives' backs.
    WriteAtr(Path("one.atr"), e90kDisk, 0x55);
    WriteAtr(Path("two.atr"), e90kDisk, 0x55);
    const std::vector<unsigned char> foreign = ReadFileBytes(fDir / "two.atr");

    unsigned char data[128];
    memset(data, 0x77, sizeof data);
    ASSERT_TRUE(fManager.GetDiskImage(1)->WriteSector(2, data, sizeof data));
    EXPECT_TRUE(fManager.DriveIsChanged(1));
    EXPECT_FALSE(fManager.DriveIsChanged(2));
    EXPECT_TRUE(fManager.AnyDriveIsChanged());

    // The replaced file is kept: the changed drive goes to a new file beside it.
    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
    EXPECT_TRUE(fManager.WriteBackChangedImages());
    const std::string aside = Real(Path("one-D1-1.atr"));
    EXPECT_EQ(messages->fText, "wrote D1: to \"" + aside + "\"\nWarning: \"" + Real(Path("one.atr")) +
                                   "\" was changed by another program since D1: read it - kept it, saved D1: to \"" +
                                   aside + "\" instead\n");
    EXPECT_FALSE(fManager.AnyDriveIsChanged());
    EXPECT_EQ(ReadFileBytes(fDir / "two.atr"), foreign); // unchanged drive skipped
    EXPECT_EQ(ReadFileBytes(fDir / "one.atr")[16], 0x55);
    std::vector<unsigned char> written = ReadFileBytes(fDir / "one-D1-1.atr");
    ASSERT_EQ(written.size(), original.size());
    EXPECT_EQ(written[16 + 128], 0x77);
    messages->fText.clear();
    EXPECT_TRUE(fManager.WriteBackChangedImages()) << "nothing changed any more";
    EXPECT_EQ(messages->fText, "");

    EXPECT_TRUE(fManager.DriveFileReplaced(2));
    EXPECT_TRUE(fManager.WriteBackImage(2, true)); // unchanged, rewritten on request over the replaced file
    EXPECT_FALSE(fManager.DriveFileReplaced(2));
    written = ReadFileBytes(fDir / "two.atr");
    ASSERT_EQ(written.size(), foreign.size());
    EXPECT_EQ(written[16], 0x02);
}

TEST_F(DeviceManagerTest, WritingA90kDriveToAtpReloadsItAsTheTimedDrive)
{
    WriteAtr(Path("disk.atr"), e90kDisk, 0x5A);
    ASSERT_TRUE(fManager.LoadDiskImage(1, Path("disk.atr").c_str(), true));
    RCPtr<DiskImage> sectorImage = fManager.GetDiskImage(1);
    unsigned char data[128];
    memset(data, 0x33, sizeof data);
    ASSERT_TRUE(sectorImage->WriteSector(720, data, sizeof data));

    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
    ASSERT_TRUE(fManager.WriteDiskImage(1, Path("copy.atp").c_str()));
    EXPECT_FALSE(sectorImage->IsChanged());
    ASSERT_TRUE(Handler(1)->IsAtpSIOHandler());
    const std::string real = Real(Path("copy.atp"));
    EXPECT_EQ(std::string(fManager.GetImageFilename(1)), real);
    EXPECT_EQ(messages->fText, "changed image type to ATP - reloading drive D1:\n"
                               "loaded D1: from \"" + real + "\"\n"
                               "wrote D1: to \"" + real + "\"\n");
    unsigned char back[128];
    ASSERT_TRUE(fManager.GetDiskImage(1)->ReadSector(720, back, sizeof back));
    EXPECT_EQ(memcmp(back, data, sizeof back), 0);
    ASSERT_TRUE(fManager.GetDiskImage(1)->ReadSector(1, back, sizeof back));
    EXPECT_EQ(back[0], 0x5A);
}

TEST_F(DeviceManagerTest, FailedConversionsLeaveTheDriveAsItWas)
{
    WriteAtr(Path("dd.atr"), e180kDisk, 1);
    WriteAtp(Path("timed.atp"));
    ASSERT_TRUE(fManager.LoadDiskImage(1, Path("dd.atr").c_str(), true));
    ASSERT_TRUE(fManager.LoadDiskImage(2, Path("timed.atp").c_str(), true));
    RCPtr<AbstractSIOHandler> first = Handler(1);

    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
    EXPECT_FALSE(fManager.WriteDiskImage(1, Path("dd.atp").c_str()));
    EXPECT_FALSE(fManager.WriteDiskImage(2, Path("copy.atr").c_str()));
    EXPECT_EQ(messages->fText, "Error: can only convert 90k and 130k images into ATP format\n"
                               "Error: cannot convert ATP image into other image types!\n");
    EXPECT_TRUE(Handler(1) == first);
    EXPECT_EQ(std::string(fManager.GetImageFilename(1)), Real(Path("dd.atr")));
    EXPECT_TRUE(ReadFileBytes(fDir / "copy.atr").empty());
    EXPECT_TRUE(ReadFileBytes(fDir / "dd.atp").empty());
}

TEST_F(DeviceManagerTest, WritingUnderANameOfNoWrittenFormatIsRefused)
{
    // The screen's w and the remote control's write both come here.
    WriteAtr(Path("disk.atr"), e90kDisk, 0x5A);
    WriteAtp(Path("timed.atp"));
    ASSERT_TRUE(fManager.LoadDiskImage(1, Path("disk.atr").c_str(), true));
    ASSERT_TRUE(fManager.LoadDiskImage(2, Path("timed.atp").c_str(), true));
    for (int drive : {1, 2}) {
        for (const char* name : {"copy.pro", "copy.img", "copy", "copy.atr.zip"}) {
            SCOPED_TRACE(name);
            ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
            EXPECT_FALSE(fManager.WriteDiskImage(drive, Path(name).c_str()));
            EXPECT_EQ(messages->fText, "Error: cannot write \"" + Path(name) +
                                           "\": unknown image type (written are .atr .xfd .dcm .di .atp .atx, each "
                                           "also as .gz)\n");
            struct stat st;
            EXPECT_NE(stat(Path(name).c_str(), &st), 0);
        }
    }
    EXPECT_EQ(std::string(fManager.GetImageFilename(1)), Real(Path("disk.atr")));
    // A sector drive written to an ATX name becomes the timed drive of that file.
    ASSERT_TRUE(fManager.WriteDiskImage(1, Path("copy.atx").c_str()));
    EXPECT_TRUE(Handler(1)->IsAtpSIOHandler());
    EXPECT_EQ(std::string(fManager.GetImageFilename(1)), Real(Path("copy.atx")));
    EXPECT_EQ(ReadFileBytes(fDir / "copy.atx")[0], 'A');
}

TEST_F(DeviceManagerTest, SettingsReachEveryLoadedAndEveryNewDrive)
{
    WriteAtp(Path("timed.atp"));
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    ASSERT_TRUE(fManager.LoadDiskImage(3, Path("timed.atp").c_str(), true));
    auto atr = [&](int drive) { return static_cast<AtrSIOHandler*>(Handler(drive).GetRawPointer()); };
    EXPECT_TRUE(atr(1)->IsHighSpeedEnabled()); // a new server runs at high speed, XF551 off
    EXPECT_FALSE(atr(1)->IsXF551Enabled());

    EXPECT_TRUE(fManager.SetHighSpeedMode(DeviceManager::eHighSpeedOff));
    EXPECT_TRUE(fManager.SetXF551Mode(true));
    ASSERT_TRUE(fManager.CreateImage(2, e130kDisk));
    for (int drive : {1, 2}) {
        EXPECT_FALSE(atr(drive)->IsHighSpeedEnabled());
        EXPECT_TRUE(atr(drive)->IsXF551Enabled());
    }
    EXPECT_TRUE(fManager.SetHighSpeedMode(DeviceManager::eHighSpeedWithPause));
    EXPECT_EQ(fManager.GetHighSpeedMode(), DeviceManager::eHighSpeedWithPause);
    for (int drive : {1, 2}) {
        EXPECT_TRUE(atr(drive)->IsHighSpeedEnabled());
    }
    EXPECT_TRUE(Handler(3)->IsAtpSIOHandler());

    EXPECT_FALSE(fManager.SetCableType(static_cast<DeviceManager::ECableType>(3)));
    EXPECT_EQ(fManager.GetCableType(), DeviceManager::eCableRing);
    EXPECT_TRUE(fManager.SetCableType(DeviceManager::eCableCTS));
    EXPECT_EQ(fManager.GetCableType(), DeviceManager::eCableCTS);
}

} // namespace
