#include "ToolRun.h"
#include "dos/DosTestSupport.h"
#include "dos/FileSystemFixtures.h"

#include "dos/BootSectorImages.h"
#include "dos/VestrixCode.h"
#include "dos/VestrixDos.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const char* cLsDiskUsage = "lsdisk 0.30-pre3\nusage: lsdisk [-<columns>] [-r] [-t] filename...\n";
const char* cTreePackUsage =
    "treepack V0.01\n"
    "usage: treepack [-d] [-m] [-p] [-b <DOS>] [sectors] atrfile directory\n"
    "  -d        create double density image (default: single density)\n"
    "  -m        create MyDOS image (default: DOS 2.x)\n"
    "  -p        create VESTNAME.TXT (long filename description)\n"
    "  -b <DOS>  write boot sectors for specified DOS\n"
    "            Supported DOS are: Dos20, Dos25, MyDos453,\n"
    "            TurboDos21, TurboDos21HS, Vestrix403, Vestrix403HS\n"
    "            Vestrix404, Vestrix404N, Vestrix404R, Vestrix404RN,\n"
    "            VestrixDos (writes Vestrix DOS's own DOS.SYS and\n"
    "            MENU.SYS too)\n";

RCPtr<AtrMemoryImage> Load(const std::string& path)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    EXPECT_TRUE(image->ReadImageFromFile(path.c_str(), true)) << path;
    return image;
}

TEST(LsDisk, UsageAndIllegalColumns)
{
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"-3", false}, {"-0 x.atr", true}, {"-65 x.atr", true}, {"-x x.atr", true}, {"- x.atr", true},
        {"-4294967297 x.atr", true}, {"-4x x.atr", true}, {"--4 x.atr", true}, {"-+4 x.atr", true},
    };
    for (const auto& c : cases) {
        ToolRun r = RunTool("lsdisk", c.first);
        EXPECT_EQ(r.status, 1) << c.first;
        EXPECT_EQ(r.out, std::string(c.second ? "illegal number of columns\n" : "") + cLsDiskUsage) << c.first;
    }
}

TEST(LsDisk, ColumnsHeadingsAndFailures)
{
    TempTree t;
    t.Dir("five");
    for (const char* n : {"a1", "a2", "a3", "a4", "a5"}) {
        t.File(std::string("five/") + n, 10);
    }
    t.Dir("two");
    t.File("two/x.com", 200);
    t.File("two/y.com", 0);
    ASSERT_EQ(RunTool("treepack", "720 " + Quote(t.Path("a.atr")) + " " + Quote(t.Path("five"))).status, 0);
    ASSERT_EQ(RunTool("treepack", "720 " + Quote(t.Path("b.atr")) + " " + Quote(t.Path("two"))).status, 0);
    t.File("junk.atr", "this is not a disk image");
    // Valid ATR header, too few sectors for a directory.
    RCPtr<AtrMemoryImage> small = MakeImage(128, 367);
    ASSERT_TRUE(small->WriteImageToFile(t.Path("small.atr").c_str()));

    auto entry = [](const char* name) { return std::string("  ") + name + " 0001  "; };
    ToolRun r = RunTool("lsdisk", Quote(t.Path("a.atr")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\ndirectory of image '" + t.Path("a.atr") + "'\n\n" + entry("A1         ") + entry("A2         ") +
                         entry("A3         ") + entry("A4         ") + "\n" + entry("A5         ") + "\n" +
                         "702 free sectors\n");
    EXPECT_EQ(r.err, "");

    // Files that fail do not stop the others, but make the status 1.
    r = RunTool("lsdisk", "-2 " + Quote(t.Path("junk.atr")) + " " + Quote(t.Path("a.atr")) + " " +
                              Quote(t.Path("b.atr")) + " " + Quote(t.Path("small.atr")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "reading image '" + t.Path("junk.atr") + "' failed\n" + "\ndirectory of image '" + t.Path("a.atr") +
                         "'\n\n" + entry("A1         ") + entry("A2         ") + "\n" + entry("A3         ") +
                         entry("A4         ") + "\n" + entry("A5         ") + "\n" + "702 free sectors\n" +
                         "\ndirectory of image '" + t.Path("b.atr") + "'\n\n" + "  X       COM 0002  " +
                         entry("Y       COM") + "\n" + "704 free sectors\n" + "\ndirectory of image '" +
                         t.Path("small.atr") + "'\n\n" + "error reading directory\n");
    EXPECT_NE(r.err.find("Error: illegal ATR header"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: cannot read directory - image contains less than 368 sectors"), std::string::npos)
        << r.err;

    // The raw dump goes to standard error.
    r = RunTool("lsdisk", "-r " + Quote(t.Path("b.atr")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\ndirectory of image '" + t.Path("b.atr") + "'\n\n");
    EXPECT_EQ(r.err, "  0 42 X       COM 00004 00002\n  1 42 Y       COM 00006 00001\n704 free sectors\n");
}

TEST(TreePack, UsageAndArgumentErrors)
{
    struct Case {
        const char* args;
        const char* out;
    } cases[] = {
        {"x.atr", cTreePackUsage},
        {"", cTreePackUsage},
        {"1 2 3 4", cTreePackUsage},
        {"500 x.atr dir", "illegal sector number - must be 720..65535\n"},
        {"719 x.atr dir", "illegal sector number - must be 720..65535\n"},
        {"65536 x.atr dir", "illegal sector number - must be 720..65535\n"},
        {"-d -m abc x.atr dir", "using dd\nusing mydos format\nillegal sector number - must be 720..65535\n"},
        {"720abc x.atr dir", "illegal sector number - must be 720..65535\n"},
        {"4294967296720 x.atr dir", "illegal sector number - must be 720..65535\n"},
        {"18446744073709552336 x.atr dir", "illegal sector number - must be 720..65535\n"},
        {"' 720' x.atr dir", "illegal sector number - must be 720..65535\n"},
        {"-- -720 x.atr dir", "illegal sector number - must be 720..65535\n"},
    };
    for (const Case& c : cases) {
        ToolRun r = RunTool("treepack", c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

struct BuildCase {
    const char* options;
    const char* sectors;
    unsigned expectSectors;
    unsigned expectLength;
    uint8_t vtocByte0;
    unsigned usable;
    bool subDirectory; // the host sub-directory appears on the disk
};

TEST(TreePack, OptionsGiveTheirFileSystems)
{
    TempTree t;
    t.Dir("src");
    t.File("src/prog.com", 1000);
    t.Dir("src/sub");
    t.File("src/sub/inner.txt", 10);
    const BuildCase cases[] = {
        {"", "720", 720, 128, 2, 707, false},         {"", "1040", 1040, 128, 2, 1010, false},
        {"-d", "720", 720, 256, 2, 707, false},       {"-m", "720", 720, 128, 2, 708, true},
        {"-d", "2000", 2000, 256, 2, 707, false},     {"", "", 720, 128, 2, 708, true},
        {"-dm", "65535", 65535, 256, 35, 65491, true},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.sectors);
        ToolRun r = RunTool("treepack", std::string(c.options) + " " + c.sectors + " " + Quote(t.Path("o.atr")) + " " +
                                            Quote(t.Path("src")));
        EXPECT_EQ(r.status, 0);
        if (!*c.sectors) {
            EXPECT_EQ(r.out, "number of sectors not specified - using MyDOS format\ncalculated disk size is 720 sectors\n");
        }
        RCPtr<AtrMemoryImage> image = Load(t.Path("o.atr"));
        EXPECT_EQ(image->GetNumberOfSectors(), c.expectSectors);
        EXPECT_EQ(image->GetDefaultSectorLength(), c.expectLength);
        std::vector<uint8_t> vtoc = ReadSectorBytes(image, 360);
        EXPECT_EQ(vtoc[0], c.vtocByte0);
        EXPECT_EQ(Word(vtoc, 1), c.usable);
        RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
        RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
        ASSERT_TRUE(dir);
        ASSERT_EQ(dir->GetNumberOfFiles(), c.subDirectory ? 2u : 1u);
        EXPECT_STREQ(dir->GetAtariName(0), "PROG    COM");
        if (c.subDirectory) {
            EXPECT_EQ(dir->GetFlag(1), 0x10);
        }
        // Without MyDOS nothing lands on sector 720 or above.
        if (c.vtocByte0 == 2 && c.usable == 707) {
            std::vector<unsigned> chain;
            ReadFileChain(image, dir->GetStartSector(0), 0, dir->GetSectorCount(0), &chain);
            for (unsigned s : chain) {
                EXPECT_LT(s, 720u);
            }
        }
    }
}

TEST(TreePack, ImageTypeFollowsTheName)
{
    TempTree t;
    t.Dir("src");
    t.File("src/data.bin", 3000);
    t.File("src/zero", 0);
    std::string reference;
    const std::pair<const char*, std::string> cases[] = {
        {"o.atr", "\x96\x02"}, {"o.xfd", ""}, {"o.dcm", "\xfa"}, {"o.di", "DI"}, {"o.atr.gz", "\x1f\x8b"},
        {"o.xfd.gz", "\x1f\x8b"}, {"o.dcm.gz", "\x1f\x8b"}, {"o.di.gz", "\x1f\x8b"}, {"o.ATR", "\x96\x02"},
    };
    for (const auto& c : cases) {
        ToolRun r = RunTool("treepack", "720 " + Quote(t.Path(c.first)) + " " + Quote(t.Path("src")));
        EXPECT_EQ(r.status, 0) << c.first;
        const std::string bytes = ReadFile(t.Path(c.first));
        EXPECT_EQ(bytes.substr(0, c.second.size()), c.second) << c.first;
        if (std::string(c.first) == "o.xfd") {
            EXPECT_EQ(bytes.size(), 92160u);
        }
        ToolRun l = RunTool("lsdisk", Quote(t.Path(c.first)));
        EXPECT_EQ(l.status, 0);
        const std::string listing = l.out.substr(l.out.find("'\n\n") + 3);
        if (reference.empty()) {
            reference = listing;
            EXPECT_EQ(listing, "  DATA    BIN 0024    ZERO        0001  \n682 free sectors\n");
        }
        EXPECT_EQ(listing, reference) << c.first;
    }
}

TEST(TreePack, MyDosTreeListsAsTheHostTree)
{
    TempTree t;
    t.Dir("src");
    t.File("src/readme.txt", 100);
    t.Dir("src/games");
    t.File("src/games/pac.xex", 600);
    t.Dir("src/games/old");
    t.File("src/games/old/pong.com", 10);
    t.Dir("src/tools");
    t.File("src/zz.bas", 1);
    ToolRun r = RunTool("treepack", "-m -p " + Quote(t.Path("o.atr")) + " " + Quote(t.Path("src")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "using mydos format\ncreating VESTNAME.TXT\ncalculated disk size is 720 sectors\n");
    r = RunTool("lsdisk", "-t " + Quote(t.Path("o.atr")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\ndirectory of image '" + t.Path("o.atr") +
                         "'\n\n"
                         " :GAMES       0008  \n"
                         "     :OLD         0008  \n"
                         "          PONG    COM 0001  \n"
                         "          VESTNAMETXT 0001  \n"
                         "      PAC     XEX 0005  \n"
                         "      VESTNAMETXT 0001  \n"
                         "  README  TXT 0001  \n"
                         " :TOOLS       0008  \n"
                         "      VESTNAMETXT 0001  \n"
                         "  ZZ      BAS 0001  \n"
                         "  VESTNAMETXT 0001  \n"
                         "672 free sectors\n");
}

TEST(LsDisk, TreeOfADamagedImageStops)
{
    TempTree t;
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    ASSERT_TRUE(dos->SetDosFormat(Dos2xUtils::eMyDos));
    ASSERT_TRUE(dos->CreateVTOC());
    WriteSectorBytes(image, 361, Concat({Entry(0x10, 8, 376, "LOOP       "), Entry(0x10, 8, 361, "ROOT       "),
                                         Entry(0x10, 8, 716, "EDGE       ")}));
    WriteSectorBytes(image, 376, Concat({Entry(0x10, 8, 376, "SELF       "), Entry(0x10, 8, 361, "UP         ")}));
    ASSERT_TRUE(image->WriteImageToFile(t.Path("bad.atr").c_str()));
    ToolRun r = RunTool("lsdisk", "-t " + Quote(t.Path("bad.atr")));
    EXPECT_EQ(r.status, 1); // the EDGE directory could not be read
    EXPECT_EQ(r.out, "\ndirectory of image '" + t.Path("bad.atr") +
                         "'\n\n"
                         " :LOOP        0008  \n"
                         "     :SELF        0008  \n"
                         "        directory at sector 376 already listed - not descending\n"
                         "     :UP          0008  \n"
                         "        directory at sector 361 already listed - not descending\n"
                         " :ROOT        0008  \n"
                         "    directory at sector 361 already listed - not descending\n"
                         " :EDGE        0008  \n"
                         "error reading directory\n"
                         "708 free sectors\n");
    EXPECT_NE(r.err.find("Error: cannot read directory - image contains less than 368 sectors"), std::string::npos);
}

TEST(TreePack, BootSectorChoice)
{
    TempTree t;
    t.Dir("with");
    t.File("with/aaa", 500);
    t.File("with/dos.sys", 5000);
    t.Dir("without");
    t.File("without/aaa", 500);
    std::vector<uint8_t> loader(384);
    for (unsigned s = 1; s <= 3; s++) {
        VestrixCode::GetInstance()->GetBootSector(s, loader.data() + (s - 1) * 128, 128);
    }
    auto boot = [&](const std::string& file) {
        RCPtr<AtrMemoryImage> image = Load(file);
        std::vector<uint8_t> bytes;
        for (unsigned s = 1; s <= 3; s++) {
            std::vector<uint8_t> d = ReadSectorBytes(image, s);
            bytes.insert(bytes.end(), d.begin(), d.end());
        }
        return bytes;
    };

    ToolRun r = RunTool("treepack", "-b DOS25 720 " + Quote(t.Path("a.atr")) + " " + Quote(t.Path("with")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<uint8_t> bytes = boot(t.Path("a.atr"));
    EXPECT_EQ(bytes[15] | (bytes[16] << 8), 8) << "DOS.SYS starts after the 4 sectors of AAA";
    std::vector<uint8_t> expected(384);
    BootSectorImages::MakePatchedImage(Dos2xUtils::eBootDos25, 8, 128, false, expected.data());
    EXPECT_EQ(bytes, expected);

    r = RunTool("treepack", "-b dos25 720 " + Quote(t.Path("b.atr")) + " " + Quote(t.Path("without")));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Warning: cannot find DOS.SYS - using default boot sectors\n"), std::string::npos) << r.err;
    EXPECT_EQ(boot(t.Path("b.atr")), loader);

    // Vestrix DOS brings its own DOS.SYS: it comes first, a host file of the
    // same name gets another name, and the record loads the DOS's file.
    for (const char* density : {"", "-d "}) {
        SCOPED_TRACE(density);
        r = RunTool("treepack", std::string(density) + "-b vestrixdos 720 " + Quote(t.Path("v.atr")) + " " +
                                    Quote(t.Path("with")));
        EXPECT_EQ(r.status, 0) << r.err;
        RCPtr<AtrMemoryImage> image = Load(t.Path("v.atr"));
        const unsigned length = image->GetDefaultSectorLength();
        bytes = boot(t.Path("v.atr"));
        EXPECT_EQ(bytes[15] | (bytes[16] << 8), 4);
        BootSectorImages::MakePatchedImage(Dos2xUtils::eBootVestrixDos, 4, length, false, expected.data());
        EXPECT_EQ(bytes, expected);
        Dos2xUtils reader(image);
        ASSERT_TRUE(reader.SetDosFormat(Dos2xUtils::eDos2x));
        RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true);
        ASSERT_TRUE(dir.IsNotNull());
        ASSERT_EQ(dir->GetNumberOfFiles(), 4u);
        EXPECT_STREQ(dir->GetAtariName(0), "DOS     SYS");
        EXPECT_STREQ(dir->GetAtariName(1), "MENU    SYS") << "the DOS menu beside it";
        auto chain = [&](unsigned first) {
            std::vector<uint8_t> file;
            for (unsigned s = first; s; ) {
                std::vector<uint8_t> d = ReadSectorBytes(image, s);
                file.insert(file.end(), d.begin(), d.begin() + d[length - 1]);
                s = (d[length - 3] & 3) << 8 | d[length - 2];
            }
            return file;
        };
        EXPECT_EQ(chain(4), std::vector<uint8_t>(VestrixDos::GetDosFile(),
                                                 VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength()));
        EXPECT_EQ(chain(dir->GetStartSector(1)),
                  std::vector<uint8_t>(VestrixDos::GetMenuFile(),
                                       VestrixDos::GetMenuFile() + VestrixDos::GetMenuFileLength()));
    }
    // An empty folder gives a blank disk that boots the DOS.
    t.Dir("empty");
    r = RunTool("treepack", "-b vestrixdos 1040 " + Quote(t.Path("e.atr")) + " " + Quote(t.Path("empty")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(boot(t.Path("e.atr"))[14], 1);
    // MyDOS disks carry it too: sized to fit with it, or large with 16-bit links.
    struct MyDosCase {
        const char* options;
        unsigned length;
        bool big;
    } myDos[] = {{"-b vestrixdos", 128, false}, {"-d -m -b vestrixdos 2000", 256, true}};
    for (const MyDosCase& c : myDos) {
        SCOPED_TRACE(c.options);
        r = RunTool("treepack", std::string(c.options) + " " + Quote(t.Path("m.atr")) + " " + Quote(t.Path("with")));
        EXPECT_EQ(r.status, 0) << r.err;
        RCPtr<AtrMemoryImage> image = Load(t.Path("m.atr"));
        bytes = boot(t.Path("m.atr"));
        const unsigned first = bytes[15] | (bytes[16] << 8);
        BootSectorImages::MakePatchedImage(Dos2xUtils::eBootVestrixDos, first, c.length, c.big, expected.data());
        EXPECT_EQ(bytes, expected);
        std::vector<uint8_t> dos = ReadFileChain(image, first, c.big ? -1 : 0,
                                                 (VestrixDos::GetDosFileLength() + c.length - 4) / (c.length - 3));
        EXPECT_EQ(dos, std::vector<uint8_t>(VestrixDos::GetDosFile(),
                                            VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength()));
    }

    // An unknown choice is a usage error: nothing is built.
    for (const char* options : {"-b foo -b mydos453", "-b mydos453 -b foo"}) {
        r = RunTool("treepack", std::string(options) + " 720 " + Quote(t.Path("c.atr")) + " " + Quote(t.Path("with")));
        EXPECT_EQ(r.status, 1) << options;
        EXPECT_EQ(r.out, std::string("unknown boot sector type \"foo\"\n") + cTreePackUsage) << options;
        EXPECT_NE(access(t.Path("c.atr").c_str(), F_OK), 0) << options;
    }
}

// Host names that map to one Atari name get a counter right after the name.
TEST(TreePack, ClashingNamesStayTypable)
{
    TempTree t;
    t.Dir("src");
    t.File("src/UPPER.TXT", 10);
    t.File("src/upper.txt", 10);
    t.File("src/longname.doc", 10);
    t.File("src/LONGNAME.DOC", 10);
    ToolRun r = RunTool("treepack", Quote(t.Path("o.atr")) + " " + Quote(t.Path("src")));
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool("lsdisk", Quote(t.Path("o.atr")));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("LONGNAMEDOC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LONGNA00DOC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UPPER   TXT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UPPER00 TXT"), std::string::npos) << r.out;
}

TEST(TreePack, AwkwardInputsGiveAValidImageWithWhatFitted)
{
    TempTree t;
    t.Dir("src");
    t.File("src/___", 10);
    t.File("src/\xc3\xa4\xc3\xb6.txt", 10);
    t.File("src/good.com", 10);
    symlink("good.com", t.Path("src/link.com").c_str());
    symlink("/nonexistent", t.Path("src/dangling").c_str());
    mkfifo(t.Path("src/pipe").c_str(), 0644);
    t.File("src/secret", 10);
    chmod(t.Path("src/secret").c_str(), 0);
    const bool root = geteuid() == 0;
    // A chain of directories far deeper than a 720-sector disk can hold.
    // Its name sorts last, so everything else is on the disk before it fills up.
    std::string deep = "src/\xff" "deep";
    for (int i = 0; i < 100; i++) {
        t.Dir(deep);
        deep += "/d";
    }
    ToolRun r = RunTool("treepack", "-m 720 " + Quote(t.Path("o.atr")) + " " + Quote(t.Path("src")));
    // What fitted is written; the levels that did not are named and fail the run.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Warning: not enough space for directory \""), std::string::npos) << r.err;
    // The 0xff of the host name is shown escaped.
    EXPECT_NE(r.err.find("Error: did not fit: \"" + t.Path("src/\\xffdeep/d/d/d/")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: image \"" + t.Path("o.atr") + "\" written without 1 files or directories that did not fit\n"),
              std::string::npos)
        << r.err;
    if (!root) {
        EXPECT_NE(r.err.find("Error: cannot open file \"" + t.Path("src/secret") + "\""), std::string::npos);
    }
    EXPECT_EQ(r.err.find("pipe"), std::string::npos);
    EXPECT_EQ(r.err.find("link"), std::string::npos);

    RCPtr<AtrMemoryImage> image = Load(t.Path("o.atr"));
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
    ASSERT_TRUE(dir);
    std::vector<std::string> names;
    for (unsigned i = 0; i < dir->GetNumberOfFiles(); i++) {
        names.push_back(dir->GetAtariName(i));
    }
    // In host byte order; an unreadable file is left out.
    std::vector<std::string> expected = {"           ", "GOOD    COM", "SECRET     ", "        TXT", "DEEP       "};
    if (!root) {
        expected.erase(expected.begin() + 2);
    }
    EXPECT_EQ(names, expected);
    // The chain holds as many levels as there were free 8-sector groups.
    unsigned levels = 0;
    for (unsigned start = dir->GetStartSector(dir->GetNumberOfFiles() - 1); start;) {
        levels++;
        RCPtr<Dos2xUtils::Dos2Dir> sub = dos->GetDirectory(true, start);
        ASSERT_TRUE(sub);
        start = sub->GetNumberOfFiles() ? sub->GetStartSector(0) : 0;
    }
    EXPECT_EQ(levels, (720u - 376 + 1) / 8);
    ToolRun l = RunTool("lsdisk", "-t " + Quote(t.Path("o.atr")));
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.err, "");
}

// A directory that cannot be read is an error before anything is written; a
// failed write fails the run.
TEST(TreePack, MissingOrPlainFileDirectoryAndWriteFailure)
{
    TempTree t;
    t.File("plain", 10);
    t.Dir("locked");
    chmod(t.Path("locked").c_str(), 0);
    std::vector<std::string> cases = {t.Path("missing"), t.Path("plain")};
    if (geteuid() != 0) {
        cases.push_back(t.Path("locked")); // root reads it anyway
    }
    for (const std::string& c : cases) {
        for (const char* sectors : {"", "720 "}) {
            ToolRun r = RunTool("treepack", std::string("-p ") + sectors + Quote(t.Path("o.atr")) + " " + Quote(c));
            EXPECT_EQ(r.status, 1) << c;
            EXPECT_EQ(r.out, "creating VESTNAME.TXT\n") << c;
            EXPECT_EQ(r.err, "Error: cannot read directory \"" + c + "\"\n") << c;
            EXPECT_NE(access(t.Path("o.atr").c_str(), F_OK), 0) << c;
        }
    }
    chmod(t.Path("locked").c_str(), 0755);
    ToolRun r = RunTool("treepack", "720 " + Quote(t.Path("no/such/dir/o.atr")) + " " + Quote(t.fPath));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error writing image to \"" + t.Path("no/such/dir/o.atr") + "\"\n");
}

TEST(TreePack, OversizedTreeStopsWhenTheLargestDiskIsFull)
{
    TempTree t;
    t.Dir("src");
    t.File("src/a", 1000);
    FILE* f = std::fopen(t.Path("src/b").c_str(), "wb");
    std::fclose(f);
    ASSERT_EQ(truncate(t.Path("src/b").c_str(), 20LL * 1024 * 1024), 0);
    t.File("src/c", 1000);
    ToolRun r = RunTool("treepack", "-d " + Quote(t.Path("o.atr")) + " " + Quote(t.Path("src")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: did not fit: \"" + t.Path("src/b") + "\"\nError: did not fit: \"" + t.Path("src/c") +
                         "\"\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "using dd\nnumber of sectors not specified - using MyDOS format\n"
                     "calculated disk size is 65535 sectors\n");
    EXPECT_NE(r.err.find("Error: not enough space for file \"" + t.Path("src/b") + "\" (need: 82892 free: 65487)"),
              std::string::npos)
        << r.err;
    RCPtr<AtrMemoryImage> image = Load(t.Path("o.atr"));
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    EXPECT_EQ(dos->GetDirectory(true)->GetNumberOfFiles(), 1u);
}

// DOS 2.x leaves sub-directories out: one warning names them all.
TEST(TreePack, Dos2xNamesTheSubDirectoriesItLeavesOut)
{
    TempTree t;
    t.Dir("src");
    t.File("src/a.com", 10);
    t.Dir("src/games");
    t.Dir("src/tools");
    ToolRun r = RunTool("treepack", "720 " + Quote(t.Path("o.atr")) + " " + Quote(t.Path("src")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: DOS 2.x has no sub-directories - leaving out \"games\", \"tools\"\n"
                     "Added file \"" + t.Path("src/a.com") + "\"\n");
    r = RunTool("treepack", "-m 720 " + Quote(t.Path("m.atr")) + " " + Quote(t.Path("src")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("sub-directories"), std::string::npos);
}

// Names with control bytes reach the terminal escaped, from both tools.
TEST(LsDiskTreePack, ControlBytesInNamesAreEscaped)
{
    TempTree t;
    t.Dir("src");
    t.File("src/evil\x1b[2J\nname", 10);
    const std::string image = t.Path("img\x1b]0;x\x07.atr");
    ToolRun r = RunTool("treepack", "720 " + Quote(image) + " " + Quote(t.Path("src")));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Added file \"" + t.Path("src/evil\\x1b[2J\\x0aname") + "\"\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    r = RunTool("lsdisk", Quote(image) + " " + Quote(t.Path("no\x1b" "file.atr")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("directory of image '" + t.Path("img\\x1b]0;x\\x07.atr") + "'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reading image '" + t.Path("no\\x1bfile.atr") + "' failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

// Devices and FIFOs are refused at once, whatever their name says; a FIFO
// with an idle writer would otherwise block the lister for ever.
TEST(LsDiskTreePack, NonRegularFilesFailWithoutBlocking)
{
    TempTree t;
    const std::string fifo = t.Path("idle.atr");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(symlink("/dev/zero", t.Path("zero.xfd").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", t.Path("zero.xex").c_str()), 0);
    // The guard only ends a hang; a correct run takes milliseconds.
    ToolRun r = RunTool("lsdisk", Quote(fifo) + " " + Quote(t.Path("zero.xfd")) + " " + Quote(t.Path("zero.xex")) +
                                      " /dev/zero",
                        "timeout 120");
    EXPECT_EQ(r.status, 1);
    for (const std::string& name : {fifo, t.Path("zero.xfd"), t.Path("zero.xex"), std::string("/dev/zero")}) {
        EXPECT_NE(r.out.find("reading image '" + name + "' failed\n"), std::string::npos) << r.out;
    }
    r = RunTool("tracklist", Quote(fifo), "timeout 120");
    EXPECT_EQ(r.status, 1);
    r = RunTool("tracklist", "/dev/zero", "timeout 120");
    EXPECT_EQ(r.status, 1);
    close(writer);
    close(reader);
}

// A file-size limit fails the save (status 1, no temporary left, the old image
// intact) instead of killing the tool with SIGXFSZ.
TEST(LsDiskTreePack, FileSizeLimitFailsTheSave)
{
    TempTree t;
    t.Dir("src");
    t.File("src/a.com", 3000);
    t.File("old.atr", "old image");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 20000;
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_DFL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string tool = std::string(MORVANIX_BINARY_DIR) + "/treepack";
        execl(tool.c_str(), "treepack", "720", t.Path("old.atr").c_str(), t.Path("src").c_str(), (char*)nullptr);
        _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(ReadFile(t.Path("old.atr")), "old image");
    unsigned entries = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(t.fPath.c_str()), closedir);
    while (dirent* e = readdir(d.get())) {
        entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    }
    EXPECT_EQ(entries, 2u); // src and old.atr
}

// The automatic size holds the whole tree, also when sub-directories need
// more free groups of 8 than the plain sector count leaves.
TEST(TreePack, AutomaticSizeHoldsEveryDirectory)
{
    TempTree t;
    t.Dir("flat");
    for (int i = 0; i < 50; i++) {
        t.Dir("flat/d" + std::to_string(i));
    }
    t.Dir("mixed");
    t.File("mixed/big", 125 * 500);
    for (int i = 0; i < 30; i++) {
        t.Dir("mixed/d" + std::to_string(i));
        t.File("mixed/d" + std::to_string(i) + "/f", 125 * 3 + 1);
    }
    std::string deep = "deep";
    for (int i = 0; i < 200; i++) {
        t.Dir(deep);
        deep += "/d";
    }
    for (const char* tree : {"flat", "mixed", "deep"}) {
        for (const char* options : {"", "-p ", "-d ", "-d -p "}) {
            ToolRun r = RunTool("treepack", std::string(options) + Quote(t.Path("o.atr")) + " " + Quote(t.Path(tree)));
            EXPECT_EQ(r.status, 0) << tree << " " << options << r.err;
            EXPECT_EQ(r.err.find("not enough space"), std::string::npos) << tree << " " << options << r.err;
            EXPECT_EQ(r.err.find("did not fit"), std::string::npos) << tree << " " << options;
        }
    }
    ToolRun l = RunTool("lsdisk", "-t " + Quote(t.Path("o.atr")));
    EXPECT_EQ(l.status, 0);
}

} // namespace

TEST(LsDisk, SpartaDosInTheSameColumnsPlusVolumeLengthAndDate)
{
    TempTree t;
    SpartaFixture f(128, 720);
    SpartaFixture::Dir root = f.Root(4);
    f.AddFile(root, "ONE.TXT", Pattern(300, 1));
    SpartaFixture::Dir sub = f.AddDirectory(root, "SUB", 2);
    f.AddFile(sub, "TWO.COM", Pattern(1000, 2));
    f.FixLength(root, sub);
    f.AddFile(root, "GONE.DAT", Pattern(10, 3), "", 0x10); // deleted
    ASSERT_TRUE(f.fImage->WriteImageToFile(t.Path("s.atr").c_str()));
    const std::string head = "\ndirectory of image '" + t.Path("s.atr") + "'\n\nSpartaDOS volume FIXTURE\n";
    const std::string freeLine = std::to_string(f.fFree) + " free sectors\n";

    ToolRun r = RunTool("lsdisk", "-2 " + Quote(t.Path("s.atr")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, head + "  ONE     TXT 0004   :SUB         0002  \n" + freeLine);
    r = RunTool("lsdisk", "-t " + Quote(t.Path("s.atr")));
    EXPECT_EQ(r.out, head + "  ONE     TXT 0004  \n :SUB         0002  \n      TWO     COM 0009  \n" + freeLine);
    r = RunTool("lsdisk", "-r " + Quote(t.Path("s.atr")));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("  1 08 ONE     TXT 00007 00000300 24-12-99 13:45:10\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  3 10 GONE    DAT"), std::string::npos) << r.err;
}
