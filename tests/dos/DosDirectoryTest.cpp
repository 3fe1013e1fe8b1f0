#include "DosTestSupport.h"

#include "support/RecordingTracer.h"

namespace {

struct TextCase {
    uint8_t flag;
    unsigned count;
    const char* name;
    const char* text; // null: not listed
};

TEST(DosDirectory, EntryTextsAndWhichEntriesAreListed)
{
    const TextCase cases[] = {
        {0x62, 37, "DOS     SYS", "* DOS     SYS 0037  "},
        {0x42, 0, "EMPTY      ", "  EMPTY       0000  "},
        {0x46, 9999, "BIG     DAT", "  BIG     DAT 9999  "},
        {0x42, 10000, "HUGE    DAT", "  HUGE    DAT 9999+ "},
        {0x03, 300, "HIGH    COM", " <HIGH    COM>0300  "},
        {0x23, 1, "LOCKHI  COM", "*<LOCKHI  COM>0001  "},
        {0x10, 8, "GAMES      ", " :GAMES       0008  "},
        {0x30, 8, "LOCKED  DIR", "*:LOCKED  DIR 0008  "},
        {0x42, 1, "a\x01\x7f\xc1\xe2  X   ", "  a..Ab  X    0001  "},
        {0x80, 3, "DELETED    ", nullptr},
        {0x43, 1, "OPEN       ", nullptr},
        {0x14, 8, "NOTADIR    ", nullptr},
        {0x01, 8, "ODD        ", nullptr},
    };
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    WriteSectorBytes(image, 360, {2, 0xC3, 2, 0x34, 1});
    std::vector<uint8_t> dir;
    for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        std::vector<uint8_t> e = Entry(cases[i].flag, cases[i].count, 100 + i, cases[i].name);
        dir.insert(dir.end(), e.begin(), e.end());
    }
    for (unsigned s = 0; s * 128 < dir.size(); s++) {
        WriteSectorBytes(image, 361 + s,
                         std::vector<uint8_t>(dir.begin() + s * 128, dir.begin() + std::min<size_t>(dir.size(), s * 128 + 128)));
    }
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    RCPtr<Dos2xUtils::Dos2Dir> listing = dos->GetDirectory(false);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->GetFreeSectors(), 0x134u);
    unsigned listed = 0;
    for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const TextCase& c = cases[i];
        if (!c.text) {
            continue;
        }
        ASSERT_LT(listed, listing->GetNumberOfFiles());
        EXPECT_STREQ(listing->GetEntryString(listed), c.text);
        EXPECT_EQ(std::string(listing->GetAtariName(listed)), std::string(c.name, 11));
        EXPECT_EQ(listing->GetFlag(listed), c.flag);
        EXPECT_EQ(listing->GetStartSector(listed), 100 + i);
        EXPECT_EQ(listing->GetSectorCount(listed), c.count);
        EXPECT_EQ(listing->GetFileNumber(listed), i) << "entry index within the directory";
        listed++;
    }
    EXPECT_EQ(listing->GetNumberOfFiles(), listed);
    EXPECT_EQ(listing->GetEntryString(listed), nullptr);
    EXPECT_EQ(listing->GetStartSector(listed), 0u);

    uint8_t number = 0, flag = 0;
    unsigned start = 0;
    ASSERT_TRUE(listing->FindFile("GAMES      ", number, flag, start));
    EXPECT_EQ(number, 6);
    EXPECT_EQ(flag, 0x10);
    EXPECT_EQ(start, 106u);
    EXPECT_FALSE(listing->FindFile("DELETED    ", number, flag, start));

    // The raw dump shows every entry up to the first free one, whatever its flag.
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    dos->DumpDirectory(false);
    std::vector<std::string> lines = rec->Lines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "  0 62 DOS     SYS 00100 00037");
    EXPECT_EQ(lines[9], "  1 80 DELETED     00109 00003");
    EXPECT_EQ(lines[13], "308 free sectors");
}

TEST(DosDirectory, FreeEntryEndsTheListing)
{
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    WriteSectorBytes(image, 360, {2, 0xC3, 2, 0xC3, 2});
    WriteSectorBytes(image, 361, Concat({Entry(0x42, 1, 4, "A          "), std::vector<uint8_t>(16, 0),
                                         Entry(0x42, 1, 5, "B          ")}));
    WriteSectorBytes(image, 362, Entry(0x42, 1, 6, "C          "));
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    RCPtr<Dos2xUtils::Dos2Dir> listing = dos->GetDirectory(true);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->GetNumberOfFiles(), 1u);
    EXPECT_EQ(listing->GetFreeSectors(), 707u);

    WriteSectorBytes(image, 361, {});
    listing = dos->GetDirectory(true);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->GetNumberOfFiles(), 0u);
}

TEST(DosDirectory, DosTwoFiveFreeCountAddsSecondVtoc)
{
    RCPtr<AtrMemoryImage> image = MakeImage(128, 1040);
    WriteSectorBytes(image, 360, {2, 0xF2, 3, 100, 0});
    std::vector<uint8_t> second(128, 0);
    second[122] = 50;
    WriteSectorBytes(image, 1024, second);
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    RCPtr<Dos2xUtils::Dos2Dir> listing = dos->GetDirectory(true);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->GetFreeSectors(), 150u);
    // A MyDOS disk of the same size (byte 0 above 2) has no second VTOC.
    WriteSectorBytes(image, 360, {3, 0xF2, 3, 100, 0});
    EXPECT_EQ(dos->GetDirectory(true)->GetFreeSectors(), 100u);
}

TEST(DosDirectory, SixteenEntriesPerSectorOnMyDosDoubleDensity)
{
    RCPtr<AtrMemoryImage> image = MakeImage(256, 1440);
    WriteSectorBytes(image, 360, {3, 0x94, 5, 10, 0});
    std::vector<uint8_t> sector;
    for (int i = 0; i < 16; i++) {
        char name[12];
        std::snprintf(name, sizeof(name), "FILE%02d  DAT", i);
        std::vector<uint8_t> e = Entry(0x46, 1, 400 + i, name);
        sector.insert(sector.end(), e.begin(), e.end());
    }
    WriteSectorBytes(image, 361, sector);
    WriteSectorBytes(image, 362, Entry(0x46, 2, 500, "NEXT    DAT"));
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    RCPtr<Dos2xUtils::Dos2Dir> listing = dos->GetDirectory(true);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->GetNumberOfFiles(), 17u);
    EXPECT_STREQ(listing->GetAtariName(15), "FILE15  DAT");
    EXPECT_STREQ(listing->GetAtariName(16), "NEXT    DAT");
    for (unsigned i = 0; i < 17; i++) {
        EXPECT_EQ(listing->GetFileNumber(i), 0);
    }
    // With VTOC byte 0 = 2 the second half of each sector is ignored.
    WriteSectorBytes(image, 360, {2, 0x94, 5, 10, 0});
    listing = dos->GetDirectory(true);
    ASSERT_EQ(listing->GetNumberOfFiles(), 9u);
    EXPECT_EQ(listing->GetFileNumber(8), 8);
    EXPECT_STREQ(listing->GetAtariName(8), "NEXT    DAT");
}

TEST(DosDirectory, TooSmallOrUnreadableImages)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<AtrMemoryImage> small = MakeImage(128, 367);
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(small));
    EXPECT_FALSE(dos->GetDirectory(true));
    EXPECT_EQ(rec->fText, "");
    EXPECT_FALSE(dos->GetDirectory(false));
    EXPECT_EQ(rec->fText, "Error: cannot read directory - image contains less than 368 sectors\n");
    // A sub-directory running past the end of the image.
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos2(new Dos2xUtils(image));
    EXPECT_FALSE(dos2->GetDirectory(true, 714));
    RCPtr<Dos2xUtils::Dos2Dir> last = dos2->GetDirectory(true, 713);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetNumberOfFiles(), 0u);
    // An empty image (no format) is refused, not read.
    RCPtr<AtrMemoryImage> none(new AtrMemoryImage);
    RCPtr<Dos2xUtils> dos3(new Dos2xUtils(none));
    EXPECT_FALSE(dos3->GetDirectory(true));
}

} // namespace
