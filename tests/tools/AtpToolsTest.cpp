#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/ImageTestSupport.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

ToolRun RunWithArgs(const std::string& tool, const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args) {
        line += " " + Quote(a);
    }
    return RunTool(tool, line);
}

std::string SourceImage(const TempDir& dir, EDiskFormat format, const char* name)
{
    RCPtr<AtrMemoryImage> image = FilledImage(format);
    EXPECT_TRUE(image->WriteImageToFile((dir / name).c_str()));
    return dir / name;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(AtpTools, WrongArgumentCountPrintsUsage)
{
    TempDir dir;
    const struct {
        const char* tool;
        std::vector<std::string> args;
        const char* usage;
    } cases[] = {
        {"trackify", {}, "usage: trackify in-file out-file\n"},
        {"trackify", {"a.atr"}, "usage: trackify in-file out-file\n"},
        {"trackify", {"a.atr", "b.atp", "c"}, "usage: trackify in-file out-file\n"},
        {"tracklist", {}, "usage: tracklist atp-file\n"},
        {"tracklist", {"a.atp", "b.atp"}, "usage: tracklist atp-file\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunWithArgs(c.tool, c.args);
        EXPECT_EQ(r.status, 1) << c.tool << " " << c.args.size();
        EXPECT_EQ(r.out, c.usage);
        EXPECT_EQ(r.err, "");
    }
}

TEST(AtpTools, TrackifyConvertsSingleAndEnhancedDensityImages)
{
    TempDir dir;
    const struct {
        EDiskFormat format;
        const char* source;
        const char* target;
        bool gzip;
    } cases[] = {
        {e90kDisk, "sd.atr", "sd.atp", false},
        {e130kDisk, "ed.xfd.gz", "ed.atp", false},
        {e90kDisk, "sd2.dcm", "sd.atp.gz", true},
    };
    for (const auto& c : cases) {
        const std::string source = SourceImage(dir, c.format, c.source);
        const std::string target = dir / c.target;
        const ToolRun r = RunWithArgs("trackify", {source, target});
        EXPECT_EQ(r.status, 0) << c.source;
        EXPECT_EQ(r.out, "successfully wrote ATP image \"" + target + "\"\n");
        EXPECT_EQ(r.err, "");

        const Bytes file = ReadFileBytes(target);
        ASSERT_GE(file.size(), 4u);
        if (c.gzip) {
            EXPECT_TRUE(file[0] == 0x1F && file[1] == 0x8B) << c.target;
        } else {
            EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
        }

        RCPtr<AtrMemoryImage> original(new AtrMemoryImage());
        ASSERT_TRUE(original->ReadImageFromFile(source.c_str()));
        AtpImage atp(40);
        ASSERT_TRUE(atp.ReadImageFromFile(target.c_str())) << c.target;
        ASSERT_EQ(atp.GetNumberOfSectors(), original->GetNumberOfSectors());
        for (unsigned s = 1; s <= original->GetNumberOfSectors(); s++) {
            Bytes expected(128), got(128);
            ASSERT_TRUE(original->ReadSector(s, expected.data(), 128));
            ASSERT_TRUE(atp.ReadSector(s, got.data(), 128)) << s;
            ASSERT_EQ(got, expected) << c.target << " sector " << s;
        }
    }
}

TEST(AtpTools, TrackifyRefusesWhatItCannotConvertOrWrite)
{
    TempDir dir;
    const std::string dd = SourceImage(dir, e180kDisk, "dd.atr");
    const std::string sd = SourceImage(dir, e90kDisk, "sd.atr");
    const std::string missing = dir / "missing.atr";
    const std::string noDir = dir / "no/such.atp";
    const struct {
        std::string in, out;
        std::string stdOut;
        std::string stdErr;
    } cases[] = {
        {dd, dir / "dd.atp", "can not convert disk image into ATP format\n",
         "Error: can only convert 90k and 130k images into ATP format\n"},
        {missing, dir / "m.atp", "reading input file \"" + missing + "\" failed\n",
         "Error: cannot open \"" + missing + "\" for reading\n"},
        {sd, noDir, "error writing ATP image to \"" + noDir + "\"\n", "Error: cannot create " + noDir + "\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunWithArgs("trackify", {c.in, c.out});
        EXPECT_EQ(r.status, 1) << c.in;
        EXPECT_EQ(r.out, c.stdOut);
        EXPECT_EQ(r.err, c.stdErr);
    }
    const std::vector<std::string> names = dir.Entries();
    EXPECT_EQ(std::count(names.begin(), names.end(), "dd.atp"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "m.atp"), 0);
}

TEST(AtpTools, TracklistPrintsAConvertedDiskTrackByTrackInRotationalOrder)
{
    TempDir dir;
    const std::string source = SourceImage(dir, e90kDisk, "sd.atr");
    ASSERT_EQ(RunWithArgs("trackify", {source, dir / "sd.atp"}).status, 0);
    const ToolRun r = RunWithArgs("tracklist", {dir / "sd.atp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    std::vector<std::string> expected = {"begin AtpImage {", "    Tracks: 40", "    write protected: no"};
    for (unsigned t = 0; t < 40; t++) {
        expected.push_back("    begin track number " + std::to_string(t) + " {");
        expected.push_back("        density: FM");
        expected.push_back("        begin sectors {");
        std::vector<std::pair<unsigned, unsigned>> order; // position, id
        for (unsigned id = 1; id <= 18; id++) {
            order.emplace_back(AtpImage::CalculateSDSectorPosition(t, id), id);
        }
        std::sort(order.begin(), order.end());
        for (const auto& [position, id] : order) {
            expected.push_back("            id: " + std::to_string(id) + " datalen: 128 pos: " +
                               std::to_string(position) + " timelen: 9920 status: 0xff");
        }
        expected.push_back("        } // end sectors");
        expected.push_back("    } // end track number " + std::to_string(t));
    }
    expected.push_back("} // end AtpImage");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++) {
        ASSERT_EQ(lines[i], expected[i]) << "line " << i;
    }
    // Track 0 starts with the odd sectors.
    EXPECT_EQ(lines[6], "            id: 1 datalen: 128 pos: 0 timelen: 9920 status: 0xff");
    EXPECT_EQ(lines[7], "            id: 3 datalen: 128 pos: 11072 timelen: 9920 status: 0xff");
}

TEST(AtpTools, TracklistRefusesAFileThatIsNoTimedImage)
{
    TempDir dir;
    const std::string source = SourceImage(dir, e90kDisk, "sd.atr");
    // The same sector image under a timed name is a broken timed file.
    WriteFile(dir / "fake.atp", ReadFileBytes(source));
    const struct {
        std::string name, err;
    } cases[] = {
        {source, "Error: \"" + source +
                     "\" is a sector image, not a timed one: tracklist prints ATP and ATX images (trackify converts "
                     "a 90k or 130k sector image into one)\n"},
        {dir / "fake.atp", "Error: cannot find FORM chunk in file\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunWithArgs("tracklist", {c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "reading input file \"" + c.name + "\" failed\n");
    }
}

// --help explains what the usage line names; the usage line stays first.
TEST(AtpTools, HelpExplainsOptionsAndArguments)
{
    const struct {
        const char* tool;
        const char* usage;
        std::vector<std::string> explained;
    } cases[] = {
        {"trackify", "usage: trackify in-file out-file\n", {"\nin-file ", "\nout-file ", ".atr .xfd .dcm .di", "exit status: "}},
        {"tracklist", "usage: tracklist atp-file\n", {"\natp-file ", "exit status: "}},
        {"lsdisk", "lsdisk 0.30-pre3\nusage: lsdisk [-<columns>] [-r] [-t] filename...\n",
         {"\n-<columns> ", "\n-t ", "\n-r ", "\nfilename ", "exit status: "}},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunWithArgs(c.tool, {"--help"});
        EXPECT_EQ(r.status, 0) << c.tool;
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        for (const std::string& e : c.explained) {
            EXPECT_NE(r.out.find(e), std::string::npos) << c.tool << ": " << e;
        }
    }
}

// Names from the command line are printed with their control bytes escaped.
TEST(AtpTools, ControlBytesInNamesAreEscaped)
{
    TempDir dir;
    const std::string source = SourceImage(dir, e90kDisk, "sd\x01.atr");
    const struct {
        std::string tool;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"trackify", {source, dir / "t\x1b.atp"}, 0, "successfully wrote ATP image \"" + (dir / "t\\x1b.atp") + "\"\n"},
        {"trackify", {dir / "t\x1b.atp", dir / "b\x02.atr"}, 0,
         "successfully wrote ATR image \"" + (dir / "b\\x02.atr") + "\"\n"},
        {"trackify", {dir / "no\x7f.atr", dir / "x.atp"}, 1, "reading input file \"" + (dir / "no\\x7f.atr") + "\" failed\n"},
        {"trackify", {dir / "no\x7f.atp", dir / "x.atr"}, 1, "reading input file \"" + (dir / "no\\x7f.atp") + "\" failed\n"},
        {"tracklist", {dir / "no\x1b.atx"}, 1, "reading input file \"" + (dir / "no\\x1b.atx") + "\" failed\n"},
        {"trackify", {source, dir / "no/such\x03.atx"}, 1,
         "error writing ATX image to \"" + (dir / "no/such\\x03.atx") + "\"\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunWithArgs(c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << c.out << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(dir / "b\x02.atr"), ReadFile(source));
}

} // namespace

namespace {

TEST(AtxTools, TrackifyConvertsBetweenSectorImagesAtpAndAtx)
{
    TempDir dir;
    const std::string source = SourceImage(dir, e90kDisk, "sd.atr");
    const struct {
        std::string in, out, said;
    } steps[] = {
        {source, dir / "sd.atx", "successfully wrote ATX image \"" + (dir / "sd.atx") + "\"\n"},
        {dir / "sd.atx", dir / "sd.atp", "successfully wrote ATP image \"" + (dir / "sd.atp") + "\"\n"},
        {dir / "sd.atp", dir / "again.ATX.gz", "successfully wrote ATX image \"" + (dir / "again.ATX.gz") + "\"\n"},
    };
    for (const auto& s : steps) {
        const ToolRun r = RunWithArgs("trackify", {s.in, s.out});
        EXPECT_EQ(r.status, 0) << s.out << r.err;
        EXPECT_EQ(r.out, s.said);
    }
    EXPECT_EQ(ReadFileBytes(dir / "sd.atx"), Gunzip(dir / "again.ATX.gz"));
    RCPtr<AtrMemoryImage> original(new AtrMemoryImage());
    ASSERT_TRUE(original->ReadImageFromFile(source.c_str()));
    RCPtr<AtpImage> converted(new AtpImage(40));
    ASSERT_TRUE(converted->ReadImageFromFile((dir / "again.ATX.gz").c_str()));
    for (unsigned s = 1; s <= 720; s++) {
        unsigned char a[128], b[128];
        ASSERT_TRUE(original->ReadSector(s, a, 128));
        ASSERT_TRUE(converted->ReadSector(s, b, 128)) << s;
        ASSERT_TRUE(std::equal(a, a + 128, b)) << s;
    }

    // tracklist prints the ATX file in its usual layout.
    const ToolRun list = RunWithArgs("tracklist", {dir / "sd.atx"});
    EXPECT_EQ(list.status, 0);
    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "begin AtpImage {");
    EXPECT_EQ(lines[1], "    Tracks: 40");
    EXPECT_EQ(lines[6], "            id: 1 datalen: 128 pos: 0 timelen: 9920 status: 0xff");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("id: ") != std::string::npos; }),
              720);
}

TEST(AtxTools, TrackifyRefusesUnknownNamesAndItsOwnInput)
{
    TempDir dir;
    const std::string source = SourceImage(dir, e90kDisk, "sd.atr");
    ASSERT_EQ(RunWithArgs("trackify", {source, dir / "t.atx"}).status, 0);
    const std::vector<unsigned char> before = ReadFileBytes(dir / "t.atx");
    ASSERT_EQ(link((dir / "t.atx").c_str(), (dir / "hard.atx").c_str()), 0);
    const std::string unknown = "Error: cannot write \"%s\": unknown image type (written are .atr .xfd .dcm .di "
                                ".atp .atx, each also as .gz)\n";
    const struct {
        std::string in, out, err;
    } cases[] = {
        {dir / "t.atx", dir / "t.atx", "Error: input and output are the same file \"" + (dir / "t.atx") + "\"\n"},
        {dir / "hard.atx", dir / "t.atx", "Error: input and output are the same file \"" + (dir / "t.atx") + "\"\n"},
        {source, dir / "game.pro", ""},
        {source, dir / "game.img", ""},
        {source, dir / "back.atr",
         "Error: trackify converts to or from timed images: \"" + source + "\" and \"" + (dir / "back.atr") +
             "\" are both sector image names (one of them must end in .atp or .atx)\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = RunWithArgs("trackify", {c.in, c.out});
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.out, "") << c.out;
        std::string expected = c.err;
        if (expected.empty()) {
            char text[600];
            std::snprintf(text, sizeof(text), unknown.c_str(), c.out.c_str());
            expected = text;
        }
        EXPECT_EQ(r.err, expected) << c.out;
    }
    EXPECT_EQ(ReadFileBytes(dir / "t.atx"), before);
    std::vector<std::string> names = dir.Entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hard.atx", "sd.atr", "t.atx"}));
}

TEST(AtxTools, TreepackWritesTimedNamesAndRefusesUnknownOnes)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "files").c_str(), 0755), 0);
    WriteFile(dir / "files/HELLO.TXT", Bytes(300, 'h'));
    const ToolRun refused = RunWithArgs("treepack", {"720", dir / "disk.pro", dir / "files"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: cannot write \"" + (dir / "disk.pro") +
                               "\": unknown image type (written are .atr .xfd .dcm .di .atp .atx, each also as .gz)\n");
    struct stat st;
    EXPECT_NE(stat((dir / "disk.pro").c_str(), &st), 0);
    const ToolRun timed = RunWithArgs("treepack", {"720", dir / "disk.atx", dir / "files"});
    EXPECT_EQ(timed.status, 0) << timed.err;
    RCPtr<AtpImage> image(new AtpImage(40));
    ASSERT_TRUE(image->ReadImageFromFile((dir / "disk.atx").c_str()));
    EXPECT_EQ(image->GetNumberOfSectors(), 720u);
    unsigned char vtoc[128];
    ASSERT_TRUE(image->ReadSector(360, vtoc, 128));
    EXPECT_EQ(vtoc[0], 2); // a DOS 2 VTOC
}

// Timed images back to sector images: each sector from its first good copy;
// every sector that loses its copy protection is named and fails the run.
TEST(AtxTools, TrackifyConvertsTimedImagesBackToSectorImages)
{
    TempDir dir;
    // A clean round trip in both densities and several sector formats.
    const struct {
        EDiskFormat format;
        const char *source, *timed, *back, *said;
    } clean[] = {
        {e90kDisk, "sd.atr", "sd.atx", "back.xfd", "XFD"},
        {e130kDisk, "ed.atr", "ed.atp", "back.atr.gz", "ATR"},
        {e90kDisk, "sd2.atr", "sd2.atp.gz", "back.dcm", "DCM"},
    };
    for (const auto& c : clean) {
        const std::string source = SourceImage(dir, c.format, c.source);
        ASSERT_EQ(RunWithArgs("trackify", {source, dir / c.timed}).status, 0);
        const ToolRun r = RunWithArgs("trackify", {dir / c.timed, dir / c.back});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "successfully wrote " + std::string(c.said) + " image \"" + (dir / c.back) + "\"\n");
        EXPECT_EQ(r.err, "");
        RCPtr<AtrMemoryImage> original(new AtrMemoryImage()), back(new AtrMemoryImage());
        ASSERT_TRUE(original->ReadImageFromFile(source.c_str()));
        ASSERT_TRUE(back->ReadImageFromFile((dir / c.back).c_str()));
        EXPECT_EQ(back->GetDiskFormat(), c.format) << c.back;
        EXPECT_EQ(ImageContents(*back), ImageContents(*original)) << c.back;
    }

    // A protected single-density disk: on track 0 sector 1 has a bad copy before
    // its good one, sector 2 is missing, sector 3 has weak data, sector 4 only a
    // bad copy; track 1 carries a sector with an ID past the disk's 18.
    RCPtr<AtpImage> timed(new AtpImage(40));
    timed->SetNumberOfTracks(40);
    timed->SetDensity(eFM);
    const auto add = [&](unsigned track, unsigned id, unsigned char status, unsigned fill, unsigned position) {
        const Bytes data(128, static_cast<unsigned char>(fill));
        RCPtr<AtpSector> sector(new AtpSector(id, 128, data.data(), position, 9920, status));
        timed->AddSector(track, sector);
        return sector;
    };
    for (unsigned t = 0; t < 40; t++) {
        for (unsigned id = 1; id <= 18; id++) {
            if (t != 0 || id > 4) {
                add(t, id, 0xFF, t * 18 + id, AtpImage::CalculateSDSectorPosition(t, id));
            }
        }
    }
    add(0, 1, 0xF7, 0xAA, 1000);
    add(0, 1, 0xFF, 0x11, 50000);
    ASSERT_TRUE(add(0, 3, 0xFF, 0x33, 70000)->SetWeakOffset(100));
    add(0, 4, 0xF7, 0x44, 90000);
    add(1, 20, 0xFF, 0x55, 200000);
    ASSERT_TRUE(timed->WriteImageToFile((dir / "prot.atp").c_str()));

    const ToolRun r = RunWithArgs("trackify", {dir / "prot.atp", dir / "prot.atr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "wrote ATR image \"" + (dir / "prot.atr") + "\" without what the timed image held for 5 sectors\n");
    EXPECT_EQ(r.err, "Warning: sector 1 (track 0, ID 1): 2 copies of its ID - the first good copy kept\n"
                     "Warning: sector 2 (track 0, ID 2): missing, written as zeros\n"
                     "Warning: sector 3 (track 0, ID 3): weak data - one read of the weak copy kept\n"
                     "Warning: sector 4 (track 0, ID 4): no good copy, written as zeros\n"
                     "Warning: track 1: a sector with ID 20 lies outside the standard disk and is left out\n");
    RCPtr<AtrMemoryImage> back(new AtrMemoryImage());
    ASSERT_TRUE(back->ReadImageFromFile((dir / "prot.atr").c_str()));
    ASSERT_EQ(back->GetNumberOfSectors(), 720u);
    const unsigned char expectedFirst[] = {0x11, 0, 0x33, 0, 5, 6};
    for (unsigned s = 1; s <= 720; s++) {
        Bytes data(128);
        ASSERT_TRUE(back->ReadSector(s, data.data(), 128));
        const unsigned char want = s <= 6 ? expectedFirst[s - 1] : static_cast<unsigned char>(s);
        ASSERT_EQ(data, Bytes(128, want)) << "sector " << s;
    }
}

// A custom size cannot become a timed image: the refusal names the format asked for.
TEST(AtxTools, RefusalOfACustomSizeNamesTheTimedFormat)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> custom(new AtrMemoryImage());
    ASSERT_TRUE(custom->CreateImage(128, 1311));
    ASSERT_TRUE(custom->WriteImageToFile((dir / "big.atr").c_str()));
    for (const char* format : {"ATX", "ATP"}) {
        const std::string target = dir / (std::string("big.") + (format[2] == 'X' ? "atx" : "atp"));
        const ToolRun r = RunWithArgs("trackify", {dir / "big.atr", target});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: can only convert 90k and 130k images into " + std::string(format) + " format\n");
        EXPECT_EQ(r.out, "can not convert disk image into " + std::string(format) + " format\n");
    }
    ASSERT_EQ(mkdir((dir / "files").c_str(), 0755), 0);
    WriteFile(dir / "files/A.TXT", Bytes(100, 'a'));
    const ToolRun tree = RunWithArgs("treepack", {"1311", dir / "tree.atx", dir / "files"});
    EXPECT_EQ(tree.status, 1);
    EXPECT_NE(tree.err.find("Error: can only convert 90k and 130k images into ATX format\n"), std::string::npos)
        << tree.err;
}

} // namespace
