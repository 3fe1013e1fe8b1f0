#include "DosTestSupport.h"

#include "dos/HostFileImage.h"
#include "dos/VestrixCode.h"
#include "support/RecordingTracer.h"

#include <climits>

namespace {

TEST(WrapHostFile, AnyOtherFileBecomesABootableDosTwoFiveDisk)
{
    TempTree t;
    t.File("game.xex", 5000, 9);
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<AtrMemoryImage> image(new HostFileImage);
    // Quiet loading keeps only the note about the unknown type quiet.
    ASSERT_TRUE(image->ReadImageFromFile(t.Path("game.xex").c_str(), true));
    EXPECT_EQ(image->GetNumberOfSectors(), 1040u);
    EXPECT_EQ(image->GetDefaultSectorLength(), 128u);
    EXPECT_FALSE(image->IsChanged());
    char real[PATH_MAX];
    ASSERT_NE(realpath(t.Path("game.xex").c_str(), real), nullptr);
    EXPECT_STREQ(image->GetFileName(), (std::string(real) + ".atr").c_str());
    EXPECT_EQ(rec->fText, "Added file \"" + std::string(real) + "\"\n");

    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->GetNumberOfFiles(), 2u);
    EXPECT_STREQ(dir->GetEntryString(0), "  GAME    XEX 0040  ");
    EXPECT_STREQ(dir->GetAtariName(1), "VESTNAMETXT");
    EXPECT_EQ(dir->GetFreeSectors(), 1010u - 41);
    std::vector<uint8_t> data = ReadFileChain(image, dir->GetStartSector(0), 0, 40);
    std::vector<uint8_t> names = ReadFileChain(image, dir->GetStartSector(1), 1, 1);
    EXPECT_EQ(std::string(names.begin(), names.end()), "\x9bGAME    XEX game.xex\x9b");
    FILE* f = std::fopen(t.Path("game.xex").c_str(), "rb");
    std::vector<uint8_t> host(5000);
    ASSERT_EQ(std::fread(host.data(), 1, host.size(), f), host.size());
    std::fclose(f);
    EXPECT_EQ(data, host);
    for (unsigned s = 1; s <= 3; s++) {
        uint8_t boot[128];
        VestrixCode::GetInstance()->GetBootSector(s, boot, 128);
        EXPECT_EQ(ReadSectorBytes(image, s), std::vector<uint8_t>(boot, boot + 128)) << s;
    }
    // A write-back goes next to the file, never over it.
    ASSERT_TRUE(image->WriteBackImage());
    RCPtr<AtrMemoryImage> again(new AtrMemoryImage);
    ASSERT_TRUE(again->ReadImageFromFile((std::string(real) + ".atr").c_str()));
    EXPECT_EQ(ReadSectorBytes(again, 4), ReadSectorBytes(image, 4));
    f = std::fopen(t.Path("game.xex").c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 5000);
    std::fclose(f);
}

TEST(WrapHostFile, FailuresAreReportedEvenWhenQuiet)
{
    TempTree t;
    t.File("huge.bin", 1010 * 125 + 1);
    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {t.Path("missing.com"), "Error: realpath(\"" + t.Path("missing.com") + "\") failed\n"},
        {t.Path("huge.bin"), "Error: not enough space for file \"" + t.Path("huge.bin") + "\" (need: 1011 free: 1010)\n"},
        {t.Path(""), "Error: \"" + t.Path("") + "\" is a directory, not a disk image\n"},
    };
    for (const Case& c : cases) {
        ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
        RCPtr<AtrMemoryImage> image(new HostFileImage);
        EXPECT_FALSE(image->ReadImageFromFile(c.name.c_str(), true)) << c.name;
        EXPECT_EQ(rec->fText, c.message);
        EXPECT_EQ(image->GetNumberOfSectors(), 0u) << "no half-built disk";
    }
    // Not quiet: a missing file gives only its error; a wrapped one says what happened to it.
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<AtrMemoryImage> image(new HostFileImage);
    EXPECT_FALSE(image->ReadImageFromFile(t.Path("missing.com").c_str(), false));
    EXPECT_EQ(rec->Lines(), std::vector<std::string>{"Error: realpath(\"" + t.Path("missing.com") + "\") failed"});
    t.File("small.com", 100);
    ScopedRecordingTracer wrapped(SIOTracer::eTraceMessages);
    EXPECT_TRUE(image->ReadImageFromFile(t.Path("small.com").c_str(), false));
    ASSERT_FALSE(wrapped->Lines().empty());
    EXPECT_EQ(wrapped->Lines().back(),
              "\"" + t.Path("small.com") + "\" is not a disk image - wrapped it into a DOS 2.5 disk");
}

} // namespace
