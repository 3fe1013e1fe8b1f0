// diskfile as a user runs it: command lines, exit statuses, host files, image
// formats, on images built from the documented layouts.
#include "ToolRun.h"
#include "dos/FileSystemFixtures.h"

#include "image/AtpConversion.h"
#include "image/AtpImage.h"

#include <sys/stat.h>

namespace {

ToolRun DiskFile(const std::string& args)
{
    return RunTool("diskfile", args);
}

std::string Bytes(const std::vector<uint8_t>& d)
{
    return std::string(d.begin(), d.end());
}

// A MyDOS disk: DOS.SYS (locked), TEXT.TXT with ATASCII line ends, and
// GAMES/PACMAN.COM.
struct MyDosDisk {
    explicit MyDosDisk(const TempTree& t, const std::string& file = "disk.atr") : fPath(t.Path(file))
    {
        Dos2Fixture f(Dos2Fixture::eMyDos, 128, 720);
        fDos = Pattern(1000, 1);
        f.AddFile(361, 0, "DOS.SYS", fDos, "", 0x20);
        fText = {'L', 'I', 'N', 'E', 0x9B, 'T', 'W', 'O', 0x9B, 0x0A, 0x9B};
        f.AddFile(361, 1, "TEXT.TXT", fText);
        const unsigned games = f.AddDirectory(361, 2, "GAMES");
        fGame = Pattern(2000, 2);
        f.AddFile(games, 0, "PACMAN.COM", fGame);
        EXPECT_TRUE(f.fImage->WriteImageToFile(fPath.c_str()));
        fFree = f.fFree;
    }
    std::string fPath;
    std::vector<uint8_t> fDos, fText, fGame;
    unsigned fFree;
};

TEST(DiskFile, UsageErrorsExitTwo)
{
    TempTree t;
    MyDosDisk disk(t);
    const char* cases[] = {"", "ls", "frobnicate x.atr", "-F fat ls x.atr", "-x ls x.atr", "mv " , "rmdir x.atr"};
    for (const char* c : cases) {
        std::string args = c;
        if (args.rfind("mv", 0) == 0) {
            args += Quote(disk.fPath) + " ONLY";
        }
        const ToolRun r = DiskFile(args);
        EXPECT_EQ(r.status, 2) << c;
        EXPECT_NE(r.err.find("diskfile: "), std::string::npos) << c << ": " << r.err;
        EXPECT_EQ(r.out, "") << c;
    }
    const ToolRun help = DiskFile("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("diskfile 0.30-pre3\nusage: diskfile COMMAND IMAGE [ARGS] [options]\n", 0), 0u);
}

TEST(DiskFile, LongListingRecursive)
{
    TempTree t;
    MyDosDisk disk(t);
    const ToolRun r = DiskFile("ls -r " + Quote(disk.fPath));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "image '" + disk.fPath + "': MyDOS, 720 sectors of 128 bytes\n"
                     "directory /\n"
                     "*  DOS.SYS            8      1000      4\n"
                     "   TEXT.TXT           1        11     12\n"
                     "   GAMES/             8         0     13\n"
                     "\n"
                     "directory /GAMES\n"
                     "   PACMAN.COM        16      2000     21\n" +
                         std::to_string(disk.fFree) + " free sectors\n");
    const ToolRun sub = DiskFile("ls " + Quote(disk.fPath) + " D1:GAMES");
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("directory /GAMES\n   PACMAN.COM"), std::string::npos) << sub.out;
    const ToolRun missing = DiskFile("ls " + Quote(disk.fPath) + " NOPE");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(disk.fPath + "': NOPE: no such directory"), std::string::npos) << missing.err;
}

TEST(DiskFile, GetExtractsTreesWildcardsAndText)
{
    TempTree t;
    MyDosDisk disk(t);
    t.Dir("all");
    ToolRun r = DiskFile("get " + Quote(disk.fPath) + " -C " + Quote(t.Path("all")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(t.Path("all/DOS.SYS")), Bytes(disk.fDos));
    EXPECT_EQ(ReadFile(t.Path("all/TEXT.TXT")), Bytes(disk.fText));
    EXPECT_EQ(ReadFile(t.Path("all/GAMES/PACMAN.COM")), Bytes(disk.fGame));

    t.Dir("some");
    r = DiskFile("get -t " + Quote(disk.fPath) + " 'GAMES>*.COM' T?XT.* -C " + Quote(t.Path("some")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string game = Bytes(disk.fGame);
    for (char& c : game) {
        c = c == '\x9b' ? '\n' : c;
    }
    EXPECT_EQ(ReadFile(t.Path("some/PACMAN.COM")), game);
    // Only 0x9B turns into LF; the LF already there stays.
    EXPECT_EQ(ReadFile(t.Path("some/TEXT.TXT")), std::string("LINE\nTWO\n\n\n"));
    struct stat st;
    EXPECT_NE(stat(t.Path("some/DOS.SYS").c_str(), &st), 0);

    r = DiskFile("get " + Quote(disk.fPath) + " NOSUCH.* -C " + Quote(t.Path("some")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NOSUCH.*: no such file"), std::string::npos) << r.err;
}

TEST(DiskFile, PutReplacesRefusesLockedAndTooBigAndConvertsText)
{
    TempTree t;
    MyDosDisk disk(t);
    t.File("new file.txt", "one\ntwo\n");
    t.File("text.txt", std::string(300, 'x'));
    ToolRun r = DiskFile("put -t " + Quote(disk.fPath) + " " + Quote(t.Path("new file.txt")) + " -d GAMES");
    ASSERT_EQ(r.status, 0) << r.err;
    r = DiskFile("put " + Quote(disk.fPath) + " " + Quote(t.Path("text.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    t.Dir("out");
    ASSERT_EQ(DiskFile("get " + Quote(disk.fPath) + " GAMES/NEWFILE.TXT TEXT.TXT -C " + Quote(t.Path("out"))).status,
              0);
    EXPECT_EQ(ReadFile(t.Path("out/NEWFILE.TXT")), std::string("one\x9btwo\x9b"));
    EXPECT_EQ(ReadFile(t.Path("out/TEXT.TXT")), std::string(300, 'x'));

    // A locked file is not replaced; a file that does not fit changes nothing.
    t.File("dos.sys", "x");
    t.File("big.bin", 200000, 3);
    const std::string before = ReadFile(disk.fPath);
    r = DiskFile("put " + Quote(disk.fPath) + " " + Quote(t.Path("dos.sys")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(disk.fPath + "': DOS.SYS: locked - not replaced"), std::string::npos) << r.err;
    r = DiskFile("put " + Quote(disk.fPath) + " " + Quote(t.Path("big.bin")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("BIG.BIN: does not fit"), std::string::npos) << r.err;
    // Host paths that are no regular files are named with the image.
    r = DiskFile("put " + Quote(disk.fPath) + " " + Quote(t.Path("missing")) + " " + Quote(t.Path("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'" + disk.fPath + "': \"" + t.Path("missing") + "\": No such file"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'" + disk.fPath + "': \"" + t.Path("out") + "\": not a regular file"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(disk.fPath), before);
    EXPECT_EQ(DiskFile("check " + Quote(disk.fPath)).status, 0);
}

TEST(DiskFile, RemoveRenameLockDirectories)
{
    TempTree t;
    MyDosDisk disk(t);
    const std::string img = Quote(disk.fPath);
    ToolRun r = DiskFile("rm " + img + " DOS.SYS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DOS.SYS: locked - not removed"), std::string::npos) << r.err;
    ASSERT_EQ(DiskFile("unlock " + img + " DOS.SYS").status, 0);
    ASSERT_EQ(DiskFile("rm " + img + " DOS.SYS").status, 0);
    r = DiskFile("ls " + img);
    EXPECT_NE(r.out.find(" D DOS.SYS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::to_string(disk.fFree + 8) + " free sectors"), std::string::npos) << r.out;

    EXPECT_EQ(DiskFile("rmdir " + img + " GAMES").status, 1);
    EXPECT_EQ(DiskFile("mv " + img + " GAMES/PACMAN.COM PAC.EXE").status, 0);
    EXPECT_EQ(DiskFile("mv " + img + " TEXT.TXT GAMES").status, 1); // exists
    EXPECT_EQ(DiskFile("lock " + img + " GAMES/PAC.EXE").status, 0);
    EXPECT_EQ(DiskFile("rm " + img + " GAMES/PAC.EXE").status, 1);
    EXPECT_EQ(DiskFile("unlock " + img + " GAMES/PAC.*").status, 0);
    EXPECT_EQ(DiskFile("rm " + img + " GAMES/PAC.EXE").status, 0);
    ASSERT_EQ(DiskFile("rmdir " + img + " GAMES").status, 0);
    ASSERT_EQ(DiskFile("mkdir " + img + " NEW").status, 0);
    ASSERT_EQ(DiskFile("mkdir " + img + " NEW/DEEPER").status, 0);
    // mv with a path moves; a leading '/' names the main directory.
    ASSERT_EQ(DiskFile("mv " + img + " TEXT.TXT NEW/DEEPER/T.TXT").status, 0);
    ASSERT_EQ(DiskFile("mv " + img + " NEW/DEEPER/T.TXT /BACK.TXT").status, 0);
    EXPECT_NE(DiskFile("ls " + img).out.find("   BACK.TXT"), std::string::npos);
    r = DiskFile("mv " + img + " NEW NEW/DEEPER/NEW");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NEW: a directory cannot move into itself"), std::string::npos) << r.err;
    r = DiskFile("ls -r " + img);
    EXPECT_NE(r.out.find("directory /NEW/DEEPER\n"), std::string::npos) << r.out;
    EXPECT_EQ(DiskFile("check " + img).status, 0);
    // DOS 2.0 has no sub-directories.
    Dos2Fixture dos2(Dos2Fixture::eDos20, 128, 720);
    ASSERT_TRUE(dos2.fImage->WriteImageToFile(t.Path("d2.atr").c_str()));
    r = DiskFile("mkdir " + Quote(t.Path("d2.atr")) + " NEW");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DOS 2.0 has no sub-directories"), std::string::npos) << r.err;
}

TEST(DiskFile, HostNamesFollowTheMappingAndStayInTheTarget)
{
    TempTree t;
    Dos2Fixture f(Dos2Fixture::eDos20, 128, 720);
    struct Case {
        std::string fAtari; // 11 bytes
        const char* fHost;  // null: not extracted
    };
    const Case cases[] = {
        {"PLAIN   TXT", "PLAIN.TXT"},  {"NOEXT      ", "NOEXT"},       {"A B     C  ", "A B.C"},
        {".HIDDEN    ", "\\x2eHIDDEN"}, {"BIN\x01\x9b   X  ", "BIN\\x01\\x9b.X"},
        {"..         ", nullptr},      {"A/B     TXT", nullptr},       {"           ", nullptr},
    };
    unsigned slot = 0;
    for (const Case& c : cases) {
        const FixtureFile file = f.AddFile(361, slot, "X", Pattern(10, slot));
        f.PutEntry(361, slot, 0x42, 1, file.fStart, c.fAtari);
        slot++;
    }
    ASSERT_TRUE(f.fImage->WriteImageToFile(t.Path("names.atr").c_str()));
    t.Dir("out");
    const ToolRun r = DiskFile("get " + Quote(t.Path("names.atr")) + " -C " + Quote(t.Path("out")));
    EXPECT_EQ(r.status, 1); // three names cannot be host names
    slot = 0;
    unsigned extracted = 0;
    for (const Case& c : cases) {
        if (c.fHost) {
            EXPECT_EQ(ReadFile(t.Path("out/") + c.fHost), Bytes(Pattern(10, slot))) << c.fHost;
            extracted++;
        }
        slot++;
    }
    EXPECT_EQ(std::system(("test $(ls -A " + Quote(t.Path("out")) + " | wc -l) -eq " + std::to_string(extracted))
                              .c_str()),
              0);
    EXPECT_NE(r.err.find("the name cannot be a host file name - skipped"), std::string::npos) << r.err;
    // A link in the target is never written through.
    t.Dir("linked");
    ASSERT_EQ(symlink(t.Path("elsewhere").c_str(), t.Path("linked/PLAIN.TXT").c_str()), 0);
    EXPECT_EQ(DiskFile("get " + Quote(t.Path("names.atr")) + " PLAIN.TXT -C " + Quote(t.Path("linked"))).status, 1);
    struct stat st;
    EXPECT_NE(lstat(t.Path("elsewhere").c_str(), &st), 0);
}

TEST(DiskFile, CheckNamesFaultsAndWritesRefuseFailingImages)
{
    TempTree t;
    MyDosDisk disk(t);
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    ASSERT_TRUE(image->ReadImageFromFile(disk.fPath.c_str(), true));
    // A lost sector and a wrong length.
    std::vector<uint8_t> vtoc = ReadSectorBytes(image, 360);
    vtoc[600 / 8 + 10] &= static_cast<uint8_t>(~(0x80 >> (600 % 8)));
    vtoc[3] -= 1;
    WriteSectorBytes(image, 360, vtoc);
    std::vector<uint8_t> dir = ReadSectorBytes(image, 361);
    dir[16 + 1] = 2; // TEXT.TXT says 2 sectors
    WriteSectorBytes(image, 361, dir);
    ASSERT_TRUE(image->WriteImageToFile(disk.fPath.c_str()));

    const std::string img = Quote(disk.fPath);
    ToolRun r = DiskFile("check " + img);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "'" + disk.fPath + "': TEXT.TXT: the directory says 2 sectors, the chain has 1\n'" + disk.fPath +
                         "': sector 600 marked in use but not used by any file\n'" + disk.fPath +
                         "': 2 problems found\n");
    const std::string before = ReadFile(disk.fPath);
    t.File("a.txt", "a");
    r = DiskFile("put " + img + " " + Quote(t.Path("a.txt")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the image fails the check - not changed (--force changes it anyway)"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(disk.fPath), before);
    // Reading is still allowed, and --force writes.
    EXPECT_EQ(DiskFile("ls " + img).status, 0);
    EXPECT_EQ(DiskFile("put --force " + img + " " + Quote(t.Path("a.txt"))).status, 0);
    EXPECT_NE(ReadFile(disk.fPath), before);
}

TEST(DiskFile, ImagesAreWrittenBackInTheirOwnFormatAndTimedOnesOnlyRead)
{
    TempTree t;
    Dos2Fixture f(Dos2Fixture::eDos20, 128, 720);
    f.AddFile(361, 0, "HELLO.TXT", Pattern(300, 1));
    t.File("add.bin", 500, 4);
    for (const char* name : {"d.atr.gz", "d.xfd", "d.dcm", "d.di"}) {
        const std::string path = t.Path(name);
        ASSERT_TRUE(f.fImage->WriteImageToFile(path.c_str())) << name;
        ASSERT_EQ(DiskFile("put " + Quote(path) + " " + Quote(t.Path("add.bin"))).status, 0) << name;
        const std::string written = ReadFile(path);
        if (std::string(name) == "d.atr.gz") {
            EXPECT_EQ(written.substr(0, 2), "\x1f\x8b");
        } else if (std::string(name) == "d.xfd") {
            EXPECT_EQ(written.size(), 720u * 128);
        } else if (std::string(name) == "d.dcm") {
            EXPECT_EQ(static_cast<uint8_t>(written[0]), 0xFA);
        }
        t.Dir(std::string("out-") + name);
        ASSERT_EQ(DiskFile("get " + Quote(path) + " ADD.BIN -C " + Quote(t.Path(std::string("out-") + name))).status,
                  0);
        EXPECT_EQ(ReadFile(t.Path(std::string("out-") + name + "/ADD.BIN")), ReadFile(t.Path("add.bin")));
    }
    RCPtr<AtpImage> timed = CreateAtpImageFromAtrImage(f.fImage);
    ASSERT_TRUE(timed.IsNotNull());
    for (const char* name : {"d.atp", "d.atx"}) {
        const std::string path = t.Path(name);
        ASSERT_TRUE(timed->WriteImageToFile(path.c_str())) << name;
        EXPECT_EQ(DiskFile("check " + Quote(path)).status, 0) << name;
        EXPECT_NE(DiskFile("ls " + Quote(path)).out.find("HELLO.TXT"), std::string::npos) << name;
        t.Dir(std::string("out-") + name);
        ASSERT_EQ(DiskFile("get " + Quote(path) + " -C " + Quote(t.Path(std::string("out-") + name))).status, 0);
        EXPECT_EQ(ReadFile(t.Path(std::string("out-") + name + "/HELLO.TXT")), Bytes(Pattern(300, 1))) << name;
        const std::string before = ReadFile(path);
        const ToolRun r = DiskFile("rm " + Quote(path) + " HELLO.TXT");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ATP and ATX images are read here, not written"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(path), before);
    }
    const ToolRun unknown = DiskFile("ls " + Quote(t.Path("add.bin")));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Error: '" + t.Path("add.bin") +
                               "': unknown image type (.atr .xfd .dcm .di .atp .atx, each also .gz)\n");
}

TEST(DiskFile, SpartaDosRoundTripWithDates)
{
    TempTree t;
    SpartaFixture f(256, 1440);
    SpartaFixture::Dir root = f.Root(4);
    f.AddFile(root, "OLD.TXT", Pattern(600, 1));
    ASSERT_TRUE(f.fImage->WriteImageToFile(t.Path("s.atr").c_str()));
    t.File("new.dat", 3000, 5);
    ASSERT_EQ(std::system(("touch -d '2023-05-06 07:08:09' " + Quote(t.Path("new.dat"))).c_str()), 0);
    const std::string img = Quote(t.Path("s.atr"));
    ASSERT_EQ(DiskFile("mkdir " + img + " DIR").status, 0);
    ASSERT_EQ(DiskFile("put " + img + " " + Quote(t.Path("new.dat")) + " -d DIR").status, 0);
    const ToolRun r = DiskFile("ls -r " + img);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("image '" + t.Path("s.atr") + "': SpartaDOS, 1440 sectors of 256 bytes\n"), std::string::npos);
    EXPECT_NE(r.out.find("   OLD.TXT            4       600      7  1999-12-24 13:45:10\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   NEW.DAT           13      3000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2023-05-06 07:08:09"), std::string::npos) << r.out;
    t.Dir("out");
    ASSERT_EQ(DiskFile("get " + img + " -C " + Quote(t.Path("out"))).status, 0);
    EXPECT_EQ(ReadFile(t.Path("out/DIR/NEW.DAT")), ReadFile(t.Path("new.dat")));
    EXPECT_EQ(ReadFile(t.Path("out/OLD.TXT")), Bytes(Pattern(600, 1)));
    // The dates come back as the host files' modification times.
    struct tm when = {};
    when.tm_year = 99;
    when.tm_mon = 11;
    when.tm_mday = 24;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 10;
    when.tm_isdst = -1;
    struct stat st;
    ASSERT_EQ(stat(t.Path("out/OLD.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mktime(&when));
    struct stat host;
    ASSERT_EQ(stat(t.Path("new.dat").c_str(), &host), 0);
    ASSERT_EQ(stat(t.Path("out/DIR/NEW.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, host.st_mtime);
    EXPECT_EQ(DiskFile("check " + img).status, 0);
    // SpartaDOS cannot be forced onto a disk without its fields.
    Dos2Fixture dos2(Dos2Fixture::eDos20, 256, 720);
    ASSERT_TRUE(dos2.fImage->WriteImageToFile(t.Path("d2.atr").c_str()));
    const ToolRun forced = DiskFile("-F sparta ls " + Quote(t.Path("d2.atr")));
    EXPECT_EQ(forced.status, 1);
    EXPECT_NE(forced.err.find("no DOS 2.x, MyDOS or SpartaDOS file system found"), std::string::npos) << forced.err;
}

} // namespace
