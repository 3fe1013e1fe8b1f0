// Creating and reloading virtual drives through the drive table.
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "dos/Dos2xUtils.h"
#include "dos/DosTestSupport.h"
#include "dos/VestrixDos.h"
#include "dos/VirtualImageObserver.h"
#include "image/AtrImage.h"
#include "sio/AtrSIOHandler.h"
#include "support/AtariPeer.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

class VirtualDrive : public ::testing::Test {
protected:
    VirtualDrive() : fRecorder(SIOTracer::eTraceMessages)
    {
        fManager = new DeviceManager(fPeer.DeviceName().c_str());
    }

    // Atari names of the listed entries of a drive's main directory.
    std::vector<std::string> Names(int drive)
    {
        std::vector<std::string> names;
        RCPtr<DiskImage> image = fManager->GetDiskImage(drive);
        if (image.IsNull()) {
            ADD_FAILURE() << "no image";
            return names;
        }
        Dos2xUtils utils(image);
        RCPtr<Dos2xUtils::Dos2Dir> dir = utils.GetDirectory(true);
        for (unsigned i = 0; dir.IsNotNull() && i < dir->GetNumberOfFiles(); i++) {
            names.push_back(dir->GetAtariName(i));
        }
        return names;
    }

    bool Logged(const std::string& text) const { return fRecorder->fText.find(text) != std::string::npos; }

    TempTree fTree;
    AtariPeer fPeer;
    ScopedRecordingTracer fRecorder;
    RCPtr<DeviceManager> fManager;
};

TEST_F(VirtualDrive, FormatsGiveTheirGeometryAndDos)
{
    struct Case {
        EDiskFormat fFormat;
        unsigned fLength, fSectors;
        Dos2xUtils::EDosFormat fDos;
    };
    const Case cases[] = {{e90kDisk, 128, 720, Dos2xUtils::eDos2x},
                          {e130kDisk, 128, 1040, Dos2xUtils::eDos2x},
                          {e180kDisk, 256, 720, Dos2xUtils::eDos2x},
                          {e360kDisk, 256, 1440, Dos2xUtils::eMyDos}};
    fTree.File("a.txt", "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fFormat);
        ASSERT_TRUE(fManager->CreateVirtualDrive(2, fTree.fPath.c_str(), c.fFormat));
        RCPtr<AtrImage> image = fManager->GetAtrImage(2);
        ASSERT_TRUE(image.IsNotNull());
        EXPECT_EQ(image->GetDefaultSectorLength(), c.fLength);
        EXPECT_EQ(image->GetNumberOfSectors(), c.fSectors);
        EXPECT_TRUE(fManager->DriveIsVirtualImage(2));
        EXPECT_FALSE(fManager->DriveIsChanged(2));
        EXPECT_EQ(std::string(image->GetFileName()), fTree.fPath + "/");
        RCPtr<AbstractSIOHandler> h = fManager->GetSIOManager()->GetHandler(0x32);
        ASSERT_TRUE(h.IsNotNull() && h->IsAtrSIOHandler());
        RCPtr<VirtualImageObserver> observer = static_cast<AtrSIOHandler*>(h.GetRawPointer())->GetVirtualImageObserver();
        ASSERT_TRUE(observer.IsNotNull());
        EXPECT_EQ(observer->GetDos2xUtils()->GetDosFormat(), c.fDos);
        EXPECT_EQ(Names(2), (std::vector<std::string>{"A       TXT", "VESTNAMETXT"}));
        ASSERT_TRUE(fManager->UnloadDiskImage(2));
    }
}

TEST_F(VirtualDrive, RefusedCreationsLeaveTheDriveAlone)
{
    fTree.File("file", "x");
    const std::string missing = fTree.Path("missing");
    struct Case {
        std::string fDirectory;
        unsigned fLength, fSectors;
        std::string fMessage;
    };
    const Case cases[] = {
        {missing, 128, 720, "cannot locate directory \"" + missing + "\""},
        {fTree.Path("file"), 128, 720, "\"" + fTree.Path("file") + "\" is not a directory"},
        {fTree.fPath, 128, 500, "illegal size for a virtual drive"},
        {fTree.fPath, 512, 720, "illegal size for a virtual drive"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(fManager->CreateVirtualDrive(1, c.fDirectory.c_str(), c.fLength, c.fSectors, true));
        EXPECT_TRUE(Logged(c.fMessage)) << c.fMessage;
        EXPECT_FALSE(fManager->DeviceInUse(1));
    }
    EXPECT_FALSE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), eUserDefDisk));
    EXPECT_TRUE(Logged("illegal format in CreateVirtualDrive"));
    // An occupied drive stays as it was.
    ASSERT_TRUE(fManager->CreateImage(1, e90kDisk));
    EXPECT_FALSE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), e90kDisk));
    EXPECT_FALSE(fManager->DriveIsVirtualImage(1));
}

TEST_F(VirtualDrive, ReloadPicksUpHostChangesAndKeepsOrGrowsTheSize)
{
    fTree.File("one", "1");
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), e90kDisk));
    ASSERT_TRUE(fManager->CreateVirtualDrive(2, fTree.fPath.c_str(), e360kDisk));
    fTree.File("two", "2");
    // Enough data that the MyDOS drive must grow past 1440 sectors.
    for (int i = 0; i < 5; i++) {
        fTree.File("zbig" + std::to_string(i), 90000, i);
    }
    // By hand: 5 x 356 sectors of 253 data bytes for 90000 bytes each, 1 each for
    // "one" and "two", 1 of long names, 8 of directory, 3 boot sectors, 1 VTOC:
    // 1780 + 2 + 1 + 8 + 3 + 1 = 1795.
    const unsigned needed = 1795;
    ASSERT_TRUE(fManager->ReloadVirtualDrive(0));
    EXPECT_TRUE(Logged("Reloading virtual drive D1:"));
    EXPECT_TRUE(Logged("Reloading virtual drive D2:"));
    EXPECT_EQ(fManager->GetAtrImage(1)->GetNumberOfSectors(), 720u);
    EXPECT_EQ(fManager->GetAtrImage(2)->GetNumberOfSectors(), needed);
    const std::vector<std::string> names = Names(2);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("TWO        "), 1u);
    EXPECT_TRUE(fManager->DriveIsVirtualImage(2));
    const std::vector<std::string> small = Names(1);
    EXPECT_EQ(std::set<std::string>(small.begin(), small.end()).count("TWO        "), 1u);

    // A grown drive never shrinks again.
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(unlink(fTree.Path("zbig" + std::to_string(i)).c_str()), 0);
    }
    ASSERT_TRUE(fManager->ReloadVirtualDrive(2));
    EXPECT_EQ(fManager->GetAtrImage(2)->GetNumberOfSectors(), needed);
}

TEST_F(VirtualDrive, VestrixDosComesFirstAndStaysOverAReload)
{
    fTree.File("dos.sys", "not the DOS");
    for (EDiskFormat format : {e90kDisk, e130kDisk, e180kDisk}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), format, true));
        RCPtr<DiskImage> image = fManager->GetDiskImage(1);
        EXPECT_TRUE(VestrixDos::IsOnDisk(*image));
        std::vector<std::string> names = Names(1);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names[0], "DOS     SYS") << "the DOS's own file, the host's under another name";
        EXPECT_EQ(std::count(names.begin(), names.end(), "DOS     SYS"), 1);
        fTree.File("new", "n");
        ASSERT_TRUE(fManager->ReloadVirtualDrive(1));
        EXPECT_TRUE(VestrixDos::IsOnDisk(*fManager->GetDiskImage(1)));
        names = Names(1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "NEW        "), 1);
        ASSERT_EQ(unlink(fTree.Path("new").c_str()), 0);
        ASSERT_TRUE(fManager->UnloadDiskImage(1));
        // Without the choice the loader boots, as before.
        ASSERT_TRUE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), format));
        EXPECT_FALSE(VestrixDos::IsOnDisk(*fManager->GetDiskImage(1)));
        ASSERT_TRUE(fManager->UnloadDiskImage(1));
    }
    // MyDOS drives carry it too, the 16 MB one with 16-bit links, and keep it
    // over a reload; a sub-folder stays a sub-directory beside it.
    fTree.Dir("sub");
    fTree.File("sub/in.txt", "in");
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), e360kDisk, true));
    ASSERT_TRUE(fManager->CreateVirtualDrive(2, fTree.fPath.c_str(), 256, 65535, true, true));
    auto check = [&](int drive) {
        SCOPED_TRACE(drive);
        RCPtr<AtrImage> image = fManager->GetAtrImage(drive);
        ASSERT_TRUE(image.IsNotNull());
        EXPECT_TRUE(VestrixDos::IsOnDisk(*image));
        Dos2xUtils reader(image.GetRawPointer());
        ASSERT_TRUE(reader.OpenFileSystem(Dos2xUtils::eMyDos));
        RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true);
        ASSERT_TRUE(dir.IsNotNull());
        ASSERT_GE(dir->GetNumberOfFiles(), 2u);
        EXPECT_STREQ(dir->GetAtariName(0), "DOS     SYS");
        std::vector<uint8_t> dos;
        std::vector<Dos2xUtils::ChainLink> links;
        unsigned bad = 0;
        EXPECT_EQ(Dos2xUtils::eChainComplete,
                  reader.ReadChain(dir->GetStartSector(0), reader.HasNoFileNumbers(), links, &dos, bad));
        EXPECT_EQ(dos, std::vector<uint8_t>(VestrixDos::GetDosFile(),
                                            VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength()));
        bool sub = false;
        for (unsigned i = 0; i < dir->GetNumberOfFiles(); i++) {
            sub = sub || (std::string(dir->GetAtariName(i)) == "SUB        " && dir->GetFlag(i) == 0x10);
        }
        EXPECT_TRUE(sub);
    };
    check(1);
    check(2);
    ASSERT_TRUE(fManager->ReloadVirtualDrive(1));
    ASSERT_TRUE(fManager->ReloadVirtualDrive(2));
    check(1);
    check(2);
    EXPECT_EQ(65535u, fManager->GetAtrImage(2)->GetNumberOfSectors());
}

TEST_F(VirtualDrive, ReloadRefusesOtherDrivesAndLeavesThemLoaded)
{
    ASSERT_TRUE(fManager->CreateImage(1, e90kDisk));
    const std::string atp = fTree.Path("disk.atp");
    ASSERT_TRUE(fManager->CreateImage(2, e90kDisk));
    ASSERT_TRUE(fManager->WriteDiskImage(2, atp.c_str()));
    ASSERT_TRUE(fManager->GetDiskImage(2)->IsAtpImage());
    fRecorder->fText.clear();
    EXPECT_FALSE(fManager->ReloadVirtualDrive(1));
    EXPECT_FALSE(fManager->ReloadVirtualDrive(2));
    EXPECT_FALSE(fManager->ReloadVirtualDrive(3));
    EXPECT_TRUE(fManager->DeviceInUse(1));
    EXPECT_TRUE(fManager->DeviceInUse(2));
    // No virtual drives: nothing to do, nothing said.
    EXPECT_TRUE(fManager->ReloadVirtualDrive(0));
    EXPECT_EQ(fRecorder->fText, "");
}

TEST_F(VirtualDrive, FailedReloadLeavesTheDriveEmpty)
{
    TempTree gone;
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, gone.fPath.c_str(), e90kDisk));
    ASSERT_EQ(rmdir(gone.fPath.c_str()), 0);
    EXPECT_FALSE(fManager->ReloadVirtualDrive(0));
    EXPECT_TRUE(Logged("ERROR reloading virtual drive D1:"));
    EXPECT_FALSE(fManager->DeviceInUse(1));
}

TEST_F(VirtualDrive, HundredFilesOnA90kDriveKeepTheFirst64)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 100; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "f%03d", i);
        fTree.File(name, 10, i);
        if (i < 64) {
            char atari[12];
            std::snprintf(atari, sizeof(atari), "F%03d       ", i);
            expected.push_back(atari);
        }
    }
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), e90kDisk));
    EXPECT_EQ(Names(1), expected);
    EXPECT_TRUE(Logged("Warning: more than 64 entries in \"" + fTree.fPath + "\", skipping files"));
}

// Host names that map to one Atari name get a counter DOS can type: no blank inside.
TEST_F(VirtualDrive, ClashingHostNamesGetTypableNames)
{
    fTree.File("UPPER.TXT", 10, 1);
    fTree.File("upper.txt", 10, 2);
    fTree.File("a.b", 10, 3);
    fTree.File("A.B", 10, 4);
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, fTree.fPath.c_str(), e90kDisk));
    const std::vector<std::string> expected = {"A       B  ", "UPPER   TXT", "A00     B  ", "UPPER00 TXT", "VESTNAMETXT"};
    EXPECT_EQ(Names(1), expected);
}

TEST_F(VirtualDrive, RootDirectoryKeepsItsName)
{
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, "/", e90kDisk));
    EXPECT_STREQ(fManager->GetImageFilename(1), "/");
    RCPtr<DiskImage> image = fManager->GetDiskImage(1);
    Dos2xUtils utils(image);
    RCPtr<Dos2xUtils::Dos2Dir> dir = utils.GetDirectory(true);
    ASSERT_TRUE(dir.IsNotNull());
    uint8_t number = 0, flag = 0;
    unsigned start = 0;
    ASSERT_TRUE(dir->FindFile("VESTNAMETXT", number, flag, start));
    std::vector<uint8_t> first(128);
    ASSERT_TRUE(image->ReadSector(start, first.data(), 128));
    EXPECT_EQ(first[0], '/');
    EXPECT_EQ(first[1], 0x9B);
}

} // namespace
