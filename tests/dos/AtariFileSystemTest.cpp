// The file systems behind diskfile, on images built from the documented
// layouts (FileSystemFixtures.h): one table of disks, every operation on each.
#include "dos/FileSystemFixtures.h"

#include "dos/AtariFileSystem.h"
#include "dos/AtariName.h"
#include "dos/SpartaFileSystem.h"

#include <functional>
#include <memory>

namespace {

// A fixture disk with two files in the main directory and, where the file
// system has them, a sub-directory SUB holding one more.
struct Disk {
    RCPtr<AtrMemoryImage> fImage;
    std::vector<FixtureFile> fFiles;
    AtariFileSystem::EKind fKind;
    std::string fDescription;
};

struct DiskCase {
    const char* fLabel;
    std::function<Disk()> fMake;
};

Disk MakeDos2(Dos2Fixture::EKind kind, unsigned length, unsigned sectors, const char* description)
{
    Dos2Fixture f(kind, length, sectors);
    Disk d{f.fImage, {}, kind == Dos2Fixture::eMyDos ? AtariFileSystem::eMyDos : AtariFileSystem::eDos2, description};
    d.fFiles.push_back(f.AddFile(361, 0, "HELLO.TXT", Pattern(300, 1)));
    if (kind == Dos2Fixture::eDos25) {
        // Past sector 719: the file reaches into the second VTOC's part.
        f.fNext = 700;
    }
    d.fFiles.push_back(f.AddFile(361, 1, "GAME.COM", Pattern(length == 128 ? 5000 : 9000, 2)));
    if (kind == Dos2Fixture::eMyDos) {
        const unsigned sub = f.AddDirectory(361, 2, "SUB");
        if (sectors > 2048) {
            f.fNext = 3000; // sectors above 1023 need the 16-bit links
        }
        d.fFiles.push_back(f.AddFile(sub, 0, "INNER.DAT", Pattern(700, 3), "SUB/"));
    }
    return d;
}

Disk MakeSparta(unsigned length, unsigned sectors)
{
    SpartaFixture f(length, sectors);
    SpartaFixture::Dir root = f.Root(8);
    Disk d{f.fImage, {}, AtariFileSystem::eSparta, "SpartaDOS"};
    d.fFiles.push_back(f.AddFile(root, "HELLO.TXT", Pattern(300, 1)));
    // More data sectors than one map lists.
    d.fFiles.push_back(f.AddFile(root, "GAME.COM", Pattern(length * ((length - 4) / 2 + 8) + 5, 2)));
    SpartaFixture::Dir sub = f.AddDirectory(root, "SUB", 4);
    d.fFiles.push_back(f.AddFile(sub, "INNER.DAT", Pattern(700, 3), "SUB/"));
    f.FixLength(root, sub);
    return d;
}

const DiskCase cDisks[] = {
    {"Dos20SingleDensity", [] { return MakeDos2(Dos2Fixture::eDos20, 128, 720, "DOS 2.0"); }},
    {"Dos25EnhancedDensity", [] { return MakeDos2(Dos2Fixture::eDos25, 128, 1040, "DOS 2.5"); }},
    {"Dos20DoubleDensity", [] { return MakeDos2(Dos2Fixture::eDos20, 256, 720, "DOS 2.0"); }},
    {"MyDosSingleDensity", [] { return MakeDos2(Dos2Fixture::eMyDos, 128, 720, "MyDOS"); }},
    {"MyDosLargeDisk", [] { return MakeDos2(Dos2Fixture::eMyDos, 256, 4096, "MyDOS"); }},
    {"SpartaSingleDensity", [] { return MakeSparta(128, 720); }},
    {"SpartaDoubleDensity", [] { return MakeSparta(256, 1440); }},
};

class FileSystemTable : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override
    {
        fDisk = GetParam().fMake();
        fFs = AtariFileSystem::Detect(fDisk.fImage.GetRawPointer());
        ASSERT_TRUE(fFs.IsNotNull());
    }

    // The directory key and entry of "DIR/NAME.EXT".
    bool Find(const std::string& path, unsigned& dir, AtariFileEntry& found) const
    {
        const std::vector<std::string> parts = SplitAtariPath(path);
        dir = fFs->GetRootDirectory();
        for (size_t i = 0; i < parts.size(); i++) {
            std::vector<AtariFileEntry> entries;
            if (!fFs->List(dir, entries)) {
                return false;
            }
            bool hit = false;
            for (const AtariFileEntry& e : entries) {
                if (!e.fDeleted && Name11(parts[i]) == std::string(e.fName, 11)) {
                    if (i + 1 == parts.size()) {
                        found = e;
                        return true;
                    }
                    dir = fFs->DirectoryOf(e);
                    hit = true;
                    break;
                }
            }
            if (!hit) {
                return false;
            }
        }
        return false;
    }

    void ExpectClean() const
    {
        std::vector<std::string> findings;
        EXPECT_TRUE(fFs->Check(findings));
        for (const std::string& f : findings) {
            ADD_FAILURE() << f;
        }
    }

    std::vector<uint8_t> Snapshot() const
    {
        const unsigned n = fDisk.fImage->GetNumberOfSectors();
        std::vector<uint8_t> all;
        for (unsigned s = 1; s <= n; s++) {
            const std::vector<uint8_t> d = ReadSectorBytes(fDisk.fImage, s);
            all.insert(all.end(), d.begin(), d.end());
        }
        return all;
    }

    Disk fDisk;
    RCPtr<AtariFileSystem> fFs;
};

TEST_P(FileSystemTable, DetectsListsAndExtractsByteIdentical)
{
    EXPECT_EQ(fFs->GetKind(), fDisk.fKind);
    EXPECT_EQ(fFs->GetDescription(), fDisk.fDescription);
    ExpectClean();
    for (const FixtureFile& f : fDisk.fFiles) {
        unsigned dir = 0;
        AtariFileEntry e;
        ASSERT_TRUE(Find(f.fPath, dir, e)) << f.fPath;
        EXPECT_EQ(e.fBytes, f.fData.size()) << f.fPath;
        EXPECT_EQ(e.fStart, f.fStart) << f.fPath;
        EXPECT_FALSE(e.fLocked || e.fDeleted || e.fDirectory) << f.fPath;
        if (fDisk.fKind != AtariFileSystem::eSparta) {
            EXPECT_EQ(e.fSectors, f.fSectors) << f.fPath;
        } else {
            EXPECT_TRUE(e.fHasDate);
            EXPECT_EQ(e.fDate.tm_year, 99);
            EXPECT_EQ(e.fDate.tm_mday, 24);
            EXPECT_EQ(e.fDate.tm_min, 45);
        }
        std::vector<uint8_t> data;
        ASSERT_TRUE(fFs->ReadFile(e, data)) << f.fPath;
        EXPECT_EQ(data, f.fData) << f.fPath;
    }
}

TEST_P(FileSystemTable, AddThenExtractThenDeleteGivesTheSectorsBack)
{
    const unsigned freeBefore = fFs->GetFreeSectors();
    const std::vector<uint8_t> data = Pattern(4321, 9);
    const unsigned root = fFs->GetRootDirectory();
    ASSERT_TRUE(fFs->WriteFile(root, Name11("NEW.BIN").c_str(), data, 946684800));
    ExpectClean();
    unsigned dir = 0;
    AtariFileEntry e;
    ASSERT_TRUE(Find("NEW.BIN", dir, e));
    std::vector<uint8_t> back;
    ASSERT_TRUE(fFs->ReadFile(e, back));
    EXPECT_EQ(back, data);
    EXPECT_LT(fFs->GetFreeSectors(), freeBefore);
    const unsigned length = fDisk.fImage->GetDefaultSectorLength();
    const unsigned expected = fDisk.fKind == AtariFileSystem::eSparta ? (4321 + length - 1) / length + 1
                                                                      : (4321 + length - 4) / (length - 3);
    EXPECT_EQ(e.fSectors, expected);

    ASSERT_TRUE(fFs->Remove(dir, e));
    ExpectClean();
    // Directory growth of SpartaDOS stays; the file's own sectors all come back.
    EXPECT_GE(fFs->GetFreeSectors() + 1, freeBefore);
    EXPECT_LE(fFs->GetFreeSectors(), freeBefore);
    std::vector<AtariFileEntry> entries;
    ASSERT_TRUE(fFs->List(root, entries));
    bool deletedSeen = false;
    for (const AtariFileEntry& x : entries) {
        if (std::string(x.fName, 11) == Name11("NEW.BIN")) {
            EXPECT_TRUE(x.fDeleted);
            // Kept for an undelete tool: the start and the name.
            EXPECT_EQ(x.fStart, e.fStart);
            deletedSeen = true;
        }
    }
    EXPECT_TRUE(deletedSeen);
    // The freed sectors hold the next file again.
    ASSERT_TRUE(fFs->WriteFile(root, Name11("AGAIN.BIN").c_str(), data, 0));
    ExpectClean();
}

TEST_P(FileSystemTable, EmptyFileAndRenameAndLock)
{
    const unsigned root = fFs->GetRootDirectory();
    ASSERT_TRUE(fFs->WriteFile(root, Name11("EMPTY").c_str(), {}, 0));
    unsigned dir = 0;
    AtariFileEntry e;
    ASSERT_TRUE(Find("EMPTY", dir, e));
    std::vector<uint8_t> back{1};
    ASSERT_TRUE(fFs->ReadFile(e, back));
    EXPECT_TRUE(back.empty());

    ASSERT_TRUE(Find("HELLO.TXT", dir, e));
    ASSERT_TRUE(fFs->SetLocked(dir, e, true));
    ASSERT_TRUE(Find("HELLO.TXT", dir, e));
    EXPECT_TRUE(e.fLocked);
    ASSERT_TRUE(fFs->Rename(dir, e, Name11("README.DOC").c_str()));
    EXPECT_FALSE(Find("HELLO.TXT", dir, e));
    ASSERT_TRUE(Find("README.DOC", dir, e));
    EXPECT_TRUE(e.fLocked);
    ASSERT_TRUE(fFs->SetLocked(dir, e, false));
    ASSERT_TRUE(Find("README.DOC", dir, e));
    EXPECT_FALSE(e.fLocked);
    std::vector<uint8_t> data;
    ASSERT_TRUE(fFs->ReadFile(e, data));
    EXPECT_EQ(data, fDisk.fFiles[0].fData);
    ExpectClean();
}

TEST_P(FileSystemTable, FullDiskIsRefusedBeforeAnythingChanges)
{
    const unsigned length = fDisk.fImage->GetDefaultSectorLength();
    const uint64_t tooBig = static_cast<uint64_t>(fFs->GetFreeSectors() + 1) * length;
    const unsigned root = fFs->GetRootDirectory();
    EXPECT_FALSE(fFs->Fits(root, tooBig, 0));
    const std::vector<uint8_t> before = Snapshot();
    EXPECT_FALSE(fFs->WriteFile(root, Name11("HUGE.BIN").c_str(), std::vector<uint8_t>(tooBig, 0x55), 0));
    EXPECT_EQ(Snapshot(), before);
    // What does fit is taken up to the last sector.
    uint64_t fits = 0, refused = tooBig;
    while (refused - fits > 1) {
        const uint64_t middle = (fits + refused) / 2;
        (fFs->Fits(root, middle, 0) ? fits : refused) = middle;
    }
    ASSERT_TRUE(fFs->WriteFile(root, Name11("FILL.BIN").c_str(), std::vector<uint8_t>(fits, 0xAA), 0));
    ExpectClean();
    EXPECT_FALSE(fFs->Fits(root, length, 0));
}

TEST_P(FileSystemTable, SubDirectories)
{
    const unsigned root = fFs->GetRootDirectory();
    if (!fFs->HasDirectories()) {
        EXPECT_FALSE(fFs->MakeDirectory(root, Name11("DIR").c_str()));
        return;
    }
    const unsigned freeBefore = fFs->GetFreeSectors();
    ASSERT_TRUE(fFs->MakeDirectory(root, Name11("DIR").c_str()));
    unsigned dir = 0;
    AtariFileEntry d;
    ASSERT_TRUE(Find("DIR", dir, d));
    EXPECT_TRUE(d.fDirectory);
    const unsigned inside = fFs->DirectoryOf(d);
    std::vector<AtariFileEntry> entries;
    ASSERT_TRUE(fFs->List(inside, entries));
    EXPECT_TRUE(entries.empty());
    // Enough files to need more than one directory sector.
    for (int i = 0; i < 12; i++) {
        const std::string name = "F" + std::to_string(i) + ".DAT";
        ASSERT_TRUE(fFs->WriteFile(inside, Name11(name).c_str(), Pattern(100 + i, i), 0)) << name;
    }
    ExpectClean();
    AtariFileEntry f;
    ASSERT_TRUE(Find("DIR/F11.DAT", dir, f));
    EXPECT_EQ(dir, inside);
    std::vector<uint8_t> data;
    ASSERT_TRUE(fFs->ReadFile(f, data));
    EXPECT_EQ(data, Pattern(111, 11));
    ASSERT_TRUE(fFs->List(inside, entries));
    for (const AtariFileEntry& e : entries) {
        ASSERT_TRUE(fFs->Remove(inside, e));
    }
    ASSERT_TRUE(Find("DIR", dir, d));
    ASSERT_TRUE(fFs->Remove(root, d));
    ExpectClean();
    EXPECT_GE(fFs->GetFreeSectors() + 1, freeBefore);
}

TEST_P(FileSystemTable, MovesFilesAndDirectoriesBetweenDirectories)
{
    if (!fFs->HasDirectories()) {
        return;
    }
    const unsigned root = fFs->GetRootDirectory();
    unsigned dir = 0;
    AtariFileEntry e;
    ASSERT_TRUE(Find("SUB", dir, e));
    const unsigned sub = fFs->DirectoryOf(e);
    ASSERT_TRUE(Find("GAME.COM", dir, e));
    ASSERT_TRUE(fFs->Move(root, e, sub, Name11("MOVED.COM").c_str()));
    ExpectClean();
    EXPECT_FALSE(Find("GAME.COM", dir, e));
    ASSERT_TRUE(Find("SUB/MOVED.COM", dir, e));
    std::vector<uint8_t> data;
    ASSERT_TRUE(fFs->ReadFile(e, data));
    EXPECT_EQ(data, fDisk.fFiles[1].fData);
    // A directory with its contents moves under another one.
    ASSERT_TRUE(fFs->MakeDirectory(root, Name11("TOP").c_str()));
    ASSERT_TRUE(Find("TOP", dir, e));
    const unsigned top = fFs->DirectoryOf(e);
    ASSERT_TRUE(Find("SUB", dir, e));
    ASSERT_TRUE(fFs->Move(root, e, top, Name11("INNER").c_str()));
    ExpectClean();
    ASSERT_TRUE(Find("TOP/INNER/MOVED.COM", dir, e));
    ASSERT_TRUE(fFs->ReadFile(e, data));
    EXPECT_EQ(data, fDisk.fFiles[1].fData);
    ASSERT_TRUE(Find("TOP/INNER/INNER.DAT", dir, e));
    ASSERT_TRUE(fFs->ReadFile(e, data));
    EXPECT_EQ(data, fDisk.fFiles[2].fData);
    // And back out to the main directory.
    ASSERT_TRUE(fFs->Move(dir, e, root, Name11("OUT.DAT").c_str()));
    ExpectClean();
    ASSERT_TRUE(Find("OUT.DAT", dir, e));
}

TEST_P(FileSystemTable, ChecksFindPlantedFaults)
{
    struct Fault {
        const char* fLabel;
        std::function<void(const RCPtr<AtrMemoryImage>&, const Disk&)> fPlant;
        std::string fFinding;
    };
    const bool sparta = fDisk.fKind == AtariFileSystem::eSparta;
    const unsigned length = fDisk.fImage->GetDefaultSectorLength();
    auto flipFree = [&](const RCPtr<AtrMemoryImage>& image, unsigned s) {
        if (sparta) {
            std::vector<uint8_t> b = ReadSectorBytes(image, 4 + s / (length * 8));
            b[(s % (length * 8)) / 8] ^= static_cast<uint8_t>(0x80 >> (s % 8));
            WriteSectorBytes(image, 4 + s / (length * 8), b);
        } else {
            const unsigned byte = s / 8 + 10;
            std::vector<uint8_t> b = ReadSectorBytes(image, 360 - byte / length);
            b[byte % length] ^= static_cast<uint8_t>(0x80 >> (s % 8));
            WriteSectorBytes(image, 360 - byte / length, b);
        }
    };
    const FixtureFile& hello = fDisk.fFiles[0];
    const FixtureFile& game = fDisk.fFiles[1];
    std::vector<Fault> faults = {
        {"lost sector",
         [&](const RCPtr<AtrMemoryImage>& image, const Disk&) { flipFree(image, 600); },
         "sector 600 marked in use but not used by any file"},
    };
    if (sparta) {
        faults.push_back({"cross-linked",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              // HELLO's map lists GAME's map as a data sector.
                              std::vector<uint8_t> m = ReadSectorBytes(image, hello.fStart);
                              m[4] = game.fStart & 0xFF;
                              m[5] = game.fStart >> 8;
                              WriteSectorBytes(image, hello.fStart, m);
                          },
                          "is used by both"});
        faults.push_back({"bad sector map",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              std::vector<uint8_t> m = ReadSectorBytes(image, game.fStart);
                              m[0] = 0xFF; // the next map lies beyond the disk
                              m[1] = 0xFF;
                              WriteSectorBytes(image, game.fStart, m);
                          },
                          "GAME.COM: sector map 65535 lies outside the disk"});
        faults.push_back({"sector map pointing back wrong",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              // GAME's second map, taken right after its first.
                              std::vector<uint8_t> m = ReadSectorBytes(image, game.fStart + 1);
                              m[2] = 0;
                              m[3] = 0;
                              WriteSectorBytes(image, game.fStart + 1, m);
                          },
                          "GAME.COM: sector map " + std::to_string(game.fStart + 1) + " points back to 0 instead of " +
                              std::to_string(game.fStart)});
        faults.push_back({"wrong length",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              // HELLO.TXT's entry is the first after entry 0 of the main directory.
                              std::vector<uint8_t> map = ReadSectorBytes(image, fFs->GetRootDirectory());
                              const unsigned data = map[4] | (map[5] << 8);
                              std::vector<uint8_t> d = ReadSectorBytes(image, data);
                              d[23 + 5] = 1; // 300 + 65536 bytes
                              WriteSectorBytes(image, data, d);
                          },
                          "HELLO.TXT: the length of 65836 bytes needs"});
    } else {
        faults.push_back({"cross-linked",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              // HELLO's last sector links on into GAME's chain.
                              std::vector<uint8_t> d = ReadSectorBytes(image, hello.fStart + hello.fSectors - 1);
                              const unsigned next = game.fStart;
                              d[length - 3] = static_cast<uint8_t>((d[length - 3] & 0xFC) | (next >> 8));
                              d[length - 2] = next & 0xFF;
                              WriteSectorBytes(image, hello.fStart + hello.fSectors - 1, d);
                          },
                          "is used by both HELLO.TXT and GAME.COM"});
        faults.push_back({"wrong length",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              std::vector<uint8_t> d = ReadSectorBytes(image, 361);
                              d[1] += 1;
                              WriteSectorBytes(image, 361, d);
                          },
                          "HELLO.TXT: the directory says"});
        faults.push_back({"broken chain",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              std::vector<uint8_t> d = ReadSectorBytes(image, game.fStart);
                              d[length - 2] = static_cast<uint8_t>(game.fStart & 0xFF);
                              d[length - 3] = static_cast<uint8_t>((d[length - 3] & 0xFC) | (game.fStart >> 8));
                              WriteSectorBytes(image, game.fStart, d);
                          },
                          "GAME.COM: the sector chain loops back to sector"});
        faults.push_back({"free count",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              std::vector<uint8_t> d = ReadSectorBytes(image, 360);
                              d[3] += 1;
                              WriteSectorBytes(image, 360, d);
                          },
                          "the VTOC counts"});
    }
    if (!sparta && !static_cast<bool>(fDisk.fKind == AtariFileSystem::eMyDos && length == 256)) {
        faults.push_back({"file number",
                          [&](const RCPtr<AtrMemoryImage>& image, const Disk&) {
                              std::vector<uint8_t> d = ReadSectorBytes(image, hello.fStart);
                              d[length - 3] = static_cast<uint8_t>(d[length - 3] | (5 << 2));
                              WriteSectorBytes(image, hello.fStart, d);
                          },
                          "HELLO.TXT: sector " + std::to_string(hello.fStart) + " carries file number 5 instead of 0"});
    }
    for (const Fault& fault : faults) {
        Disk copy = GetParam().fMake();
        fault.fPlant(copy.fImage, copy);
        RCPtr<AtariFileSystem> fs = AtariFileSystem::Open(copy.fImage.GetRawPointer(), copy.fKind);
        ASSERT_TRUE(fs.IsNotNull()) << fault.fLabel;
        std::vector<std::string> findings;
        EXPECT_FALSE(fs->Check(findings)) << fault.fLabel;
        bool named = false;
        std::string all;
        for (const std::string& f : findings) {
            named = named || f.find(fault.fFinding) != std::string::npos;
            all += f + "\n";
        }
        EXPECT_TRUE(named) << fault.fLabel << ": " << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FileSystemTable, ::testing::ValuesIn(cDisks),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return info.param.fLabel; });

TEST(Dos2FileSystem, DirectoryHoldsSixtyFourEntries)
{
    Dos2Fixture f(Dos2Fixture::eDos20, 128, 720);
    RCPtr<AtariFileSystem> fs = AtariFileSystem::Detect(f.fImage.GetRawPointer());
    ASSERT_TRUE(fs.IsNotNull());
    for (unsigned i = 0; i < 64; i++) {
        ASSERT_TRUE(fs->WriteFile(361, Name11("F" + std::to_string(i)).c_str(), Pattern(10, i), 0)) << i;
    }
    const unsigned freeCount = fs->GetFreeSectors();
    EXPECT_FALSE(fs->WriteFile(361, Name11("ONEMORE").c_str(), Pattern(10, 1), 0));
    EXPECT_EQ(fs->GetFreeSectors(), freeCount);
    // A deleted slot takes the next file; each file's sectors carry its slot number.
    std::vector<AtariFileEntry> entries;
    ASSERT_TRUE(fs->List(361, entries));
    ASSERT_EQ(entries.size(), 64u);
    ASSERT_TRUE(fs->Remove(361, entries[40]));
    ASSERT_TRUE(fs->WriteFile(361, Name11("ONEMORE").c_str(), Pattern(10, 1), 0));
    ASSERT_TRUE(fs->List(361, entries));
    EXPECT_EQ(std::string(entries[40].fName, 11), Name11("ONEMORE"));
    std::vector<std::string> findings;
    EXPECT_TRUE(fs->Check(findings)) << (findings.empty() ? "" : findings[0]);
}

TEST(Dos2FileSystem, DetectionByContentAndForcing)
{
    // MyDOS of one VTOC sector counts sector 720 as usable (708, not 707).
    Dos2Fixture myDos(Dos2Fixture::eMyDos, 128, 720);
    EXPECT_EQ(AtariFileSystem::Detect(myDos.fImage.GetRawPointer())->GetKind(), AtariFileSystem::eMyDos);
    Dos2Fixture dos25(Dos2Fixture::eDos25, 128, 1040);
    EXPECT_EQ(AtariFileSystem::Detect(dos25.fImage.GetRawPointer())->GetDescription(), "DOS 2.5");
    // A sub-directory or the MyDOS boot sector tell it too.
    Dos2Fixture plain(Dos2Fixture::eDos20, 128, 720);
    plain.AddFile(361, 0, "A", Pattern(5, 1));
    EXPECT_EQ(AtariFileSystem::Detect(plain.fImage.GetRawPointer())->GetKind(), AtariFileSystem::eDos2);
    std::vector<uint8_t> boot = ReadSectorBytes(plain.fImage, 1);
    boot[0] = 'M';
    WriteSectorBytes(plain.fImage, 1, boot);
    EXPECT_EQ(AtariFileSystem::Detect(plain.fImage.GetRawPointer())->GetKind(), AtariFileSystem::eMyDos);
    boot[0] = 0;
    WriteSectorBytes(plain.fImage, 1, boot);
    plain.PutEntry(361, 1, 0x10, 8, 400, Name11("D"));
    EXPECT_EQ(AtariFileSystem::Detect(plain.fImage.GetRawPointer())->GetKind(), AtariFileSystem::eMyDos);
    EXPECT_EQ(AtariFileSystem::Open(plain.fImage.GetRawPointer(), AtariFileSystem::eDos2)->GetKind(),
              AtariFileSystem::eDos2);
    // Blank disks and SpartaDOS forced onto a DOS 2 disk are not file systems.
    RCPtr<AtrMemoryImage> blank = MakeImage(128, 720);
    EXPECT_TRUE(AtariFileSystem::Detect(blank.GetRawPointer()).IsNull());
    EXPECT_TRUE(AtariFileSystem::Open(plain.fImage.GetRawPointer(), AtariFileSystem::eSparta).IsNull());
    SpartaFixture sparta(128, 720);
    EXPECT_EQ(AtariFileSystem::Detect(sparta.fImage.GetRawPointer())->GetKind(), AtariFileSystem::eSparta);
}

TEST(SpartaFileSystem, LargeDirectoryGrowsThroughMoreSectorsAndMaps)
{
    SpartaFixture f(128, 720);
    RCPtr<AtariFileSystem> fs = AtariFileSystem::Detect(f.fImage.GetRawPointer());
    ASSERT_TRUE(fs.IsNotNull());
    // 400 entries of 23 bytes: 72 data sectors, more than one map of 62 lists.
    for (unsigned i = 0; i < 400; i++) {
        ASSERT_TRUE(fs->WriteFile(fs->GetRootDirectory(), Name11("F" + std::to_string(i)).c_str(), {}, 0)) << i;
    }
    std::vector<AtariFileEntry> entries;
    ASSERT_TRUE(fs->List(fs->GetRootDirectory(), entries));
    EXPECT_EQ(entries.size(), 400u);
    EXPECT_EQ(std::string(entries[399].fName, 11), Name11("F399"));
    std::vector<std::string> findings;
    EXPECT_TRUE(fs->Check(findings)) << (findings.empty() ? "" : findings[0]);
}

TEST(SpartaFileSystem, DatesOfNewFilesComeFromTheHostTime)
{
    SpartaFixture f(256, 1440);
    RCPtr<AtariFileSystem> fs = AtariFileSystem::Detect(f.fImage.GetRawPointer());
    ASSERT_TRUE(fs.IsNotNull());
    struct tm when = {};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 1;
    when.tm_mday = 29;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    when.tm_isdst = -1;
    const time_t t = mktime(&when);
    ASSERT_TRUE(fs->WriteFile(fs->GetRootDirectory(), Name11("DATED.TXT").c_str(), Pattern(3, 1), t));
    std::vector<AtariFileEntry> entries;
    ASSERT_TRUE(fs->List(fs->GetRootDirectory(), entries));
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].fHasDate);
    EXPECT_EQ(entries[0].fDate.tm_year, 124);
    EXPECT_EQ(entries[0].fDate.tm_mon, 1);
    EXPECT_EQ(entries[0].fDate.tm_mday, 29);
    EXPECT_EQ(entries[0].fDate.tm_hour, 23);
    EXPECT_EQ(entries[0].fDate.tm_min, 59);
    EXPECT_EQ(entries[0].fDate.tm_sec, 58);
}

TEST(AtariName, ParsingSplittingAndMatching)
{
    struct Case {
        const char* fText;
        bool fWildcards;
        const char* fName; // null: refused
    };
    const Case cases[] = {
        {"pacman.com", false, "PACMAN  COM"}, {"A", false, "A          "},     {"ABCDEFGH.XYZ", false, "ABCDEFGHXYZ"},
        {"ABCDEFGHI", false, nullptr},        {"A.ABCD", false, nullptr},       {"A.B.C", false, nullptr},
        {"", false, nullptr},                 {".X", false, nullptr},          {"A-B", false, nullptr},
        {"*.COM", true, "????????COM"},       {"P?C*.*", true, "P?C????????"}, {"*", true, "????????   "},
        {"*.COM", false, nullptr},            {"A*B", true, nullptr},          {"MY_FILE", false, "MY_FILE    "},
    };
    for (const Case& c : cases) {
        char name[12];
        std::string reason;
        const bool ok = ParseAtariName(c.fText, c.fWildcards, name, reason);
        EXPECT_EQ(ok, c.fName != nullptr) << c.fText << " " << reason;
        if (ok && c.fName) {
            EXPECT_STREQ(name, c.fName) << c.fText;
        }
        if (!ok) {
            EXPECT_FALSE(reason.empty()) << c.fText;
        }
    }
    EXPECT_EQ(SplitAtariPath("GAMES/PACMAN.COM"), (std::vector<std::string>{"GAMES", "PACMAN.COM"}));
    EXPECT_EQ(SplitAtariPath("D1:>GAMES>PAC.COM"), (std::vector<std::string>{"GAMES", "PAC.COM"}));
    EXPECT_EQ(SplitAtariPath("D:GAMES:PAC.COM"), (std::vector<std::string>{"GAMES", "PAC.COM"}));
    EXPECT_EQ(SplitAtariPath("/"), std::vector<std::string>{});
    EXPECT_TRUE(MatchAtariName("????????COM", "PACMAN  COM"));
    EXPECT_FALSE(MatchAtariName("????????COM", "PACMAN  EXE"));
    EXPECT_TRUE(MatchAtariName("P?C?????   ", "PAC     "
                                              "   "));
    EXPECT_FALSE(MatchAtariName("????????   ", "PACMAN  COM"));
}

} // namespace

namespace {

TEST(Dos2FileSystem, SixteenEntryDirectoriesAreReadButNotWritten)
{
    // MyDOS double density may fill whole 256-byte directory sectors.
    Dos2Fixture f(Dos2Fixture::eMyDos, 256, 4096);
    const FixtureFile a = f.AddFile(361, 0, "A.TXT", Pattern(300, 1));
    const FixtureFile b = f.AddFile(361, 1, "B.TXT", Pattern(10, 2));
    std::vector<uint8_t> dir = ReadSectorBytes(f.fImage, 361);
    // B moves to the ninth entry, the first in the second half of the sector.
    std::copy(dir.begin() + 16, dir.begin() + 32, dir.begin() + 128);
    for (unsigned slot = 1; slot < 8; slot++) {
        dir[slot * 16] = 0x80; // deleted: the walk goes on past them
    }
    WriteSectorBytes(f.fImage, 361, dir);
    RCPtr<AtariFileSystem> fs = AtariFileSystem::Detect(f.fImage.GetRawPointer());
    ASSERT_TRUE(fs.IsNotNull());
    std::vector<AtariFileEntry> entries;
    ASSERT_TRUE(fs->List(361, entries));
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[8].fIndex, 8u);
    EXPECT_FALSE(entries[8].fDeleted);
    std::vector<uint8_t> data;
    ASSERT_TRUE(fs->ReadFile(entries[8], data));
    EXPECT_EQ(data, b.fData);
    const std::vector<uint8_t> before = ReadSectorBytes(f.fImage, 361);
    EXPECT_FALSE(fs->SetLocked(361, entries[8], true));
    EXPECT_FALSE(fs->Remove(361, entries[0]));
    EXPECT_FALSE(fs->WriteFile(361, Name11("C.TXT").c_str(), Pattern(5, 3), 0));
    EXPECT_EQ(ReadSectorBytes(f.fImage, 361), before);
    (void)a;
}

} // namespace
