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
    const ToolRun r = RunWithArgs("tracklist", {source});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot find FORM chunk in file\n");
    EXPECT_EQ(r.out, "reading input file \"" + source + "\" failed\n");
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
         "Error: trackify writes timed images only: \"" + (dir / "back.atr") + "\" is not an .atp or .atx name\n"},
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

} // namespace
