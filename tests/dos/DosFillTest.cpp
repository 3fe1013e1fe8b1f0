#include "DosTestSupport.h"

#include "dos/CalculateDiskSize.h"
#include "support/RecordingTracer.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

RCPtr<Dos2xUtils> Formatted(const RCPtr<AtrMemoryImage>& image, Dos2xUtils::EDosFormat format,
                            const char* directory = nullptr)
{
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image, directory));
    EXPECT_TRUE(dos->SetDosFormat(format));
    EXPECT_TRUE(dos->CreateVTOC());
    return dos;
}

std::string Bytes(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

TEST(DosNames, HostNamesMapToAtariNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"hello-world.tar.gz", "HELLOWORGZ "}, {".profile", "PROFILE    "},  {"read me.txt", "README  TXT"},
        {"data.bin", "DATA    BIN"},           {"data.bin.bak", "DATABIN BAK"}, {"___.c", "        C  "},
        {"abcdefghijk.text", "ABCDEFGHTEX"},   {"noext", "NOEXT      "},    {"trailing.", "TRAILING   "},
        {"\xc3\xbcn\xc3\xaf.txt", "N       TXT"}, {"a.b.c", "AB      C  "}, {"..x", "        X  "},
    };
    for (const auto& c : cases) {
        char name[12];
        std::memset(name, 'Q', sizeof(name));
        Dos2xUtils::MakeAtariName(c.first, name);
        EXPECT_EQ(std::string(name, 11), c.second) << c.first;
        EXPECT_EQ(name[11], 0);
    }
}

TEST(DosNames, ClashesGetTwoDigitCountersAndTheDirectoryHoldsSixtyFour)
{
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x);
    const std::pair<const char*, const char*> cases[] = {
        {"ABCDEFGHTXT", "ABCDEFGHTXT"}, {"ABCDEFGHTXT", "ABCDEF00TXT"}, {"ABCDEFGHTXT", "ABCDEF01TXT"},
        // The counter follows the name's characters: no blank inside a name.
        {"A       TXT", "A       TXT"}, {"A       TXT", "A00     TXT"}, {"ABCDEF02TXT", "ABCDEF02TXT"},
        // 00 and 01 are taken by earlier clashes, 02 by a real name.
        {"ABCDEFGHTXT", "ABCDEF03TXT"},
        {"UPPER   TXT", "UPPER   TXT"}, {"UPPER   TXT", "UPPER00 TXT"}, {"UPPER00 TXT", "UPPER000TXT"},
        {"SEVENCH TXT", "SEVENCH TXT"}, {"SEVENCH TXT", "SEVENC00TXT"}, {"        TXT", "        TXT"},
        {"        TXT", "00      TXT"},
    };
    unsigned expectedIndex = 0;
    for (const auto& c : cases) {
        unsigned index = 99;
        ASSERT_TRUE(dos->AddEntryName(c.first, index));
        EXPECT_EQ(index, expectedIndex++);
        EXPECT_STREQ(dos->GetEntryAtariName(index), c.second);
        EXPECT_TRUE(dos->EntryNameIsUnique(index));
    }
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    unsigned index = 0;
    while (dos->GetEntryCount() < 64) {
        ASSERT_TRUE(dos->AddEntryName("SAME    BIN", index));
    }
    EXPECT_STREQ(dos->GetEntryAtariName(63), "SAME48  BIN");
    EXPECT_EQ(rec->fText, "");
    EXPECT_FALSE(dos->AddEntryName("LAST    BIN", index));
    EXPECT_EQ(rec->fText, "Warning: directory full - skipping LAST    BIN\n");
}

TEST(DosFill, DosTwoFilesWithFileNumbersInNameOrder)
{
    TempTree t;
    t.File("abcdefgh1.txt", 10, 1);
    t.File("abcdefgh2.txt", 300, 2);
    t.File("data.bin", 250, 3);
    t.File("data.bin.bak", 251, 4);
    t.File("empty", "");
    t.Dir("sub");
    t.File("sub/inside", "x");
    symlink("data.bin", t.Path("link").c_str());
    mkfifo(t.Path("pipe").c_str(), 0644);

    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x, (t.fPath + "/").c_str());
    EXPECT_EQ(std::string(dos->GetHostDirectory()), t.fPath);
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
    dos->AddFiles(false);
    EXPECT_FALSE(dos->IsDiskFull());
    const std::vector<std::string> expectedMessages = {
        "Added file \"" + t.Path("abcdefgh1.txt") + "\"", "Added file \"" + t.Path("abcdefgh2.txt") + "\"",
        "Added file \"" + t.Path("data.bin") + "\"",      "Added file \"" + t.Path("data.bin.bak") + "\"",
        "Added file \"" + t.Path("empty") + "\"",
    };
    EXPECT_EQ(rec->Lines(), expectedMessages);

    struct Expected {
        const char* name;
        unsigned first;
        unsigned sectors;
        const char* host;
        size_t size;
    } expected[] = {
        {"ABCDEFGHTXT", 4, 1, "abcdefgh1.txt", 10},  {"ABCDEF00TXT", 5, 3, "abcdefgh2.txt", 300},
        {"DATA    BIN", 8, 2, "data.bin", 250},      {"DATABIN BAK", 10, 3, "data.bin.bak", 251},
        {"EMPTY      ", 13, 1, "empty", 0},
    };
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->GetNumberOfFiles(), 5u);
    EXPECT_EQ(dir->GetFreeSectors(), 707u - 10);
    for (unsigned i = 0; i < 5; i++) {
        const Expected& e = expected[i];
        EXPECT_STREQ(dir->GetAtariName(i), e.name);
        EXPECT_EQ(dir->GetFlag(i), 0x42);
        EXPECT_EQ(dir->GetStartSector(i), e.first);
        EXPECT_EQ(dir->GetSectorCount(i), e.sectors);
        EXPECT_STREQ(dos->GetOrigName(i), e.host);
        std::vector<unsigned> chain;
        std::vector<uint8_t> data = ReadFileChain(image, e.first, static_cast<int>(i), e.sectors, &chain);
        FILE* f = std::fopen(t.Path(e.host).c_str(), "rb");
        std::string host(e.size, '\0');
        ASSERT_EQ(std::fread(&host[0], 1, e.size, f), e.size);
        std::fclose(f);
        EXPECT_EQ(Bytes(data), host) << e.host;
        for (unsigned k = 0; k < chain.size(); k++) {
            EXPECT_EQ(chain[k], e.first + k) << "contiguous";
        }
    }
    // The empty file's one sector says 0 bytes.
    EXPECT_EQ(ReadSectorBytes(image, 13)[127], 0);
}

TEST(DosFill, MyDosSubDirectoriesWithoutFileNumbers)
{
    TempTree t;
    t.File("a.txt", 600, 1);
    t.Dir("games");
    t.File("games/pacman.xex", 2000, 2);
    t.Dir("games/deeper");
    t.File("games/deeper/z", "zz");

    RCPtr<AtrMemoryImage> image = MakeImage(256, 1440);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eMyDos, t.fPath.c_str());
    ASSERT_TRUE(dos->HasNoFileNumbers());
    dos->AddFiles(false);

    RCPtr<Dos2xUtils::Dos2Dir> root = dos->GetDirectory(true);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->GetNumberOfFiles(), 2u);
    EXPECT_STREQ(root->GetEntryString(0), "  A       TXT 0003  ");
    EXPECT_EQ(root->GetFlag(0), 0x46);
    EXPECT_EQ(std::string(root->GetEntryString(1)), " :" + std::string("GAMES      ") + " 0008  ");
    EXPECT_EQ(root->GetFlag(1), 0x10);
    EXPECT_EQ(root->GetStartSector(1), 376u);
    ASSERT_TRUE(dos->GetSubDirectory(1));
    EXPECT_FALSE(dos->GetSubDirectory(0));
    EXPECT_EQ(dos->GetSubDirectory(1)->GetDirectorySector(), 376u);

    RCPtr<Dos2xUtils::Dos2Dir> games = dos->GetDirectory(true, 376);
    ASSERT_TRUE(games);
    ASSERT_EQ(games->GetNumberOfFiles(), 2u);
    EXPECT_STREQ(games->GetAtariName(0), "DEEPER     ");
    EXPECT_EQ(games->GetStartSector(0), 384u);
    EXPECT_STREQ(games->GetAtariName(1), "PACMAN  XEX");
    EXPECT_EQ(games->GetFlag(1), 0x46);
    std::vector<uint8_t> data = ReadFileChain(image, games->GetStartSector(1), -1, 8);
    EXPECT_EQ(data.size(), 2000u);
    RCPtr<Dos2xUtils::Dos2Dir> deeper = dos->GetDirectory(true, 384);
    ASSERT_TRUE(deeper);
    ASSERT_EQ(deeper->GetNumberOfFiles(), 1u);
    EXPECT_STREQ(deeper->GetAtariName(0), "Z          ");
    EXPECT_EQ(Bytes(ReadFileChain(image, deeper->GetStartSector(0), -1, 1)), "zz");
    // 3 + 8 + 8 + 8 + 1 sectors used.
    EXPECT_EQ(dos->GetFreeSectors(), 1428u - 28);
}

TEST(DosFill, SixtyFourEntriesThenWarning)
{
    for (unsigned files : {63u, 64u, 65u}) {
        SCOPED_TRACE(files);
        TempTree t;
        for (unsigned i = 0; i < files; i++) {
            t.File("f" + std::to_string(100 + i), "x");
        }
        RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
        RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x, t.fPath.c_str());
        ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
        dos->AddFiles(true);
        RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->GetNumberOfFiles(), 64u);
        const std::string warning = "Warning: more than 64 entries in \"" + t.fPath + "\", skipping files";
        const bool warned = rec->fText.find(warning) != std::string::npos;
        EXPECT_EQ(warned, files == 65);
        // The long-name file only fits next to 63 files.
        EXPECT_EQ(std::string(dir->GetAtariName(63)), files == 63 ? "VESTNAMETXT" : "F163       ");
    }
}

TEST(DosFill, LongNameFileListsEveryEntry)
{
    TempTree t;
    t.Dir("proj");
    const std::string longName = "a-file-name-much-longer-than-thirty-eight-characters.text";
    t.File("proj/" + longName, "1");
    t.File("proj/vestname.txt", "user's own");
    t.Dir("proj/a directory with a very long name indeed");
    t.File("proj/a directory with a very long name indeed/x", "2");

    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eMyDos, t.Path("proj").c_str());
    dos->AddFiles(true);
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->GetNumberOfFiles(), 4u);
    EXPECT_STREQ(dir->GetAtariName(0), "ADIRECTO   ");
    EXPECT_STREQ(dir->GetAtariName(1), "AFILENAMTEX");
    EXPECT_STREQ(dir->GetAtariName(2), "VESTNAMETXT");
    // Never two entries of one name: the long-name file takes the counter name.
    EXPECT_STREQ(dir->GetAtariName(3), "VESTNA00TXT");
    EXPECT_EQ(Bytes(ReadFileChain(image, dir->GetStartSector(2), 2, 1)), "user's own");

    const std::string expected = std::string("proj\x9b") + "ADIRECTO    > " + std::string("a directory with a very long name indeed").substr(0, 36) +
                                 "\x9b" + "AFILENAMTEX " + longName.substr(0, 38) + "\x9b" + "VESTNAMETXT vestname.txt\x9b";
    EXPECT_EQ(Bytes(ReadFileChain(image, dir->GetStartSector(3), 3, 2)), expected);

    RCPtr<Dos2xUtils::Dos2Dir> sub = dos->GetDirectory(true, dir->GetStartSector(0));
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->GetNumberOfFiles(), 2u);
    EXPECT_EQ(Bytes(ReadFileChain(image, sub->GetStartSector(1), 1, 1)),
              std::string("a directory with a very long name indeed").substr(0, 38) + "\x9b" + "X" + std::string(11, ' ') + "x\x9b");

    // Without a host directory the title line is empty.
    RCPtr<AtrMemoryImage> image2 = MakeImage(128, 720);
    RCPtr<Dos2xUtils> bare = Formatted(image2, Dos2xUtils::eDos2x);
    ASSERT_TRUE(bare->WriteLongNameFile());
    EXPECT_EQ(Bytes(ReadFileChain(image2, 4, 0, 1)), "\x9b");
}

TEST(DosFill, FullDiskStopsWithWhatFitted)
{
    TempTree t;
    t.File("a", 125 * 400);
    t.File("b", 125 * 310);
    t.File("c", 125 * 10);
    t.File("d", 1);
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x, t.fPath.c_str());
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    dos->AddFiles(true);
    EXPECT_TRUE(dos->IsDiskFull());
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
    ASSERT_EQ(dir->GetNumberOfFiles(), 2u);
    EXPECT_STREQ(dir->GetAtariName(1), "VESTNAMETXT");
    EXPECT_EQ(dir->GetFreeSectors(), 306u);
    EXPECT_NE(rec->fText.find("Error: not enough space for file \"" + t.Path("b") + "\" (need: 310 free: 307)"),
              std::string::npos)
        << rec->fText;
    // b does not fit, c would, but the walk stops; the long-name file still goes on.
    EXPECT_EQ(rec->fText.find(t.Path("c")), std::string::npos);
}

TEST(DosFill, EnhancedDensityFileAboveSector719GetsFlag03)
{
    TempTree t;
    t.File("low", 125 * 700);
    t.File("mixed", 125 * 20);
    RCPtr<AtrMemoryImage> image = MakeImage(128, 1040);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x, t.fPath.c_str());
    dos->AddFiles(false);
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
    ASSERT_EQ(dir->GetNumberOfFiles(), 2u);
    EXPECT_EQ(dir->GetFlag(0), 0x42);
    EXPECT_EQ(dir->GetFlag(1), 0x03);
    EXPECT_EQ(std::string(dir->GetEntryString(1)), " <" + std::string("MIXED      ") + ">0020  ");
    std::vector<unsigned> chain;
    ReadFileChain(image, dir->GetStartSector(1), 1, 20, &chain);
    EXPECT_EQ(chain[6], 719u);
    EXPECT_EQ(chain[7], 721u);
    EXPECT_EQ(dos->GetFreeSectors(), 1010u - 720);
}

TEST(DosFill, MissingFileAndPathsAreReported)
{
    TempTree t;
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x, t.fPath.c_str());
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    EXPECT_FALSE(dos->AddFile("missing"));
    EXPECT_EQ(rec->fText, "Error: cannot open file \"" + t.Path("missing") + "\"\n");
    EXPECT_EQ(dos->GetEntryCount(), 0u);

    RCPtr<Dos2xUtils> wrap = Formatted(image, Dos2xUtils::eDos2x);
    rec->fText.clear();
    EXPECT_FALSE(wrap->AddFile("/nonexistent/mvx"));
    EXPECT_EQ(rec->fText, "Error: realpath(\"/nonexistent/mvx\") failed\n");
    // A directory given as a lone file is not a file.
    rec->fText.clear();
    EXPECT_FALSE(wrap->AddFile(t.fPath.c_str()));
    EXPECT_EQ(rec->fText, "Error: cannot open file \"" + t.fPath + "\"\n");

    RCPtr<Dos2xUtils> none(new Dos2xUtils(image));
    ScopedRecordingTracer debug(SIOTracer::eTraceDebug);
    none->AddFiles(false);
    EXPECT_EQ(debug->fText, "Debug: AddFiles: directory is NULL\n");
}

TEST(CalculateDiskSize, CountsTheTreeWithinLimits)
{
    TempTree t;
    t.Dir("empty");
    t.Dir("proj");
    t.File("proj/f", 125 * 800);
    t.Dir("wide");
    t.File("wide/f", 125 * 1500);
    t.Dir("dd");
    t.File("dd/f", 253 * 2000);
    t.Dir("dd/sub");
    t.File("dd/sub/g", 254);
    t.Dir("huge");
    FILE* f = std::fopen((t.Path("huge") + "/sparse").c_str(), "wb");
    std::fclose(f);
    ASSERT_EQ(truncate((t.Path("huge") + "/sparse").c_str(), 40LL * 1024 * 1024), 0);

    struct Case {
        const char* dir;
        unsigned length;
        bool longNames;
        unsigned expected;
    } cases[] = {
        {"empty", 128, false, 720},
        {"empty", 256, true, 720},
        {"missing", 128, true, 720},
        {"proj", 128, false, 812},  // 8 + 800 + 3 + 1 VTOC
        {"proj", 128, true, 813},   // plus one sector of "proj", "f"
        {"wide", 128, false, 1513}, // 8 + 1500 + 3 + 2 VTOC sectors
        {"dd", 256, false, 2023},   // 8 + 2000 + 8 + 2 + 3 + 2 VTOC sectors
        {"huge", 128, false, 65535},
        {"huge", 256, false, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CalculateDiskSize(t.Path(c.dir).c_str(), c.length, c.longNames), c.expected)
            << c.dir << " " << c.length;
    }
    EXPECT_EQ(CountVtocSectors(2000, 128), 4u);
    EXPECT_EQ(CountVtocSectors(65535, 256), 33u);
    EXPECT_EQ(CountVtocSectors(900, 128), 1u);
}

} // namespace
