#include "DosTestSupport.h"

#include "support/RecordingTracer.h"
#include "dos/BootSectorImages.h"
#include "dos/VestrixCode.h"

#include <set>
#include <utility>
#include <vector>

namespace {

struct FormatCase {
    Dos2xUtils::EDosFormat format;
    unsigned sectorLength;
    unsigned sectors;
    uint8_t vtocByte0;
    unsigned usable;
    unsigned freeAtStart; // sector 360 only
    unsigned vtocSectors;
    bool noFileNumbers;
    bool enhanced;
    // The sectors whose bits the VTOC sectors hold: (VTOC bytes - 10) * 8 - 1,
    // at most the disk's sectors; DOS 2.5's second bitmap ends at 1023.
    unsigned described;
    // Free after the format, first to last; every other described sector is in use.
    std::vector<std::pair<unsigned, unsigned>> freeRanges;
};

// Boot sectors 1-3, the VTOC sectors below 361 and the directory 361-368 are in use;
// DOS 2.x never uses sector 720 (its numbering ends at 719), MyDOS does.
const FormatCase cFormats[] = {
    // 356 + 351 = 707; (128 - 10) * 8 - 1 = 943 > 720
    {Dos2xUtils::eDos2x, 128, 720, 2, 707, 707, 1, false, false, 720, {{4, 359}, {369, 719}}},
    // 356 + 351 + 303 = 1010
    {Dos2xUtils::eDos2x, 128, 1040, 2, 1010, 707, 1, false, true, 1023, {{4, 359}, {369, 719}, {721, 1023}}},
    // (256 - 10) * 8 - 1 = 1967
    {Dos2xUtils::eDos2x, 256, 720, 2, 707, 707, 1, false, false, 720, {{4, 359}, {369, 719}}},
    {Dos2xUtils::eDos2x, 256, 1440, 2, 707, 707, 1, false, false, 1440, {{4, 359}, {369, 719}}},
    // one 128-byte VTOC describes 943 sectors
    {Dos2xUtils::eDos2x, 128, 2000, 2, 707, 707, 1, false, false, 943, {{4, 359}, {369, 719}}},
    // 356 + 352 = 708
    {Dos2xUtils::eMyDos, 128, 720, 2, 708, 708, 1, false, false, 720, {{4, 359}, {369, 720}}},
    // VTOC 359-360: 355 + 672 = 1027; (256 - 10) * 8 - 1 = 1967
    {Dos2xUtils::eMyDos, 128, 1040, 3, 1027, 1027, 2, true, false, 1040, {{4, 358}, {369, 1040}}},
    // 356 + 1072 = 1428
    {Dos2xUtils::eMyDos, 256, 1440, 3, 1428, 1428, 1, true, false, 1440, {{4, 359}, {369, 1440}}},
    // VTOC 357-360: 353 + 1632 = 1985; (512 - 10) * 8 - 1 = 4015
    {Dos2xUtils::eMyDos, 128, 2000, 4, 1985, 1985, 4, true, false, 2000, {{4, 356}, {369, 2000}}},
    // VTOC 328-360: 324 + 65167 = 65491; (33 * 256 - 10) * 8 - 1 = 67503
    {Dos2xUtils::eMyDos, 256, 65535, 35, 65491, 65491, 33, true, false, 65535, {{4, 327}, {369, 65535}}},
};

bool ExpectedFree(const FormatCase& c, unsigned s)
{
    for (const auto& range : c.freeRanges) {
        if (s >= range.first && s <= range.second) {
            return true;
        }
    }
    return false;
}

TEST(DosFormat, VtocAndBitmapForEveryFormat)
{
    for (const FormatCase& c : cFormats) {
        SCOPED_TRACE(std::to_string(c.sectors) + "x" + std::to_string(c.sectorLength) + " format " +
                     std::to_string(c.format));
        RCPtr<AtrMemoryImage> image = MakeImage(c.sectorLength, c.sectors);
        // Stale bytes in the directory and VTOC area must not survive.
        WriteSectorBytes(image, 361, std::vector<uint8_t>(16, 0x42));
        WriteSectorBytes(image, 359, std::vector<uint8_t>(16, 0xAA));
        RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
        ASSERT_TRUE(dos->SetDosFormat(c.format));
        EXPECT_EQ(dos->IsDos25Enhanced(), c.enhanced);
        image->SetChanged(false);
        ASSERT_TRUE(dos->CreateVTOC());
        EXPECT_TRUE(image->IsChanged());

        std::vector<uint8_t> vtoc = ReadSectorBytes(image, 360);
        EXPECT_EQ(vtoc[0], c.vtocByte0);
        EXPECT_EQ(Word(vtoc, 1), c.usable);
        EXPECT_EQ(Word(vtoc, 3), c.freeAtStart);
        EXPECT_EQ(vtoc[5] | vtoc[6] | vtoc[7] | vtoc[8] | vtoc[9], 0);
        EXPECT_EQ(dos->GetVtocSectors(), c.vtocSectors);
        EXPECT_EQ(dos->HasNoFileNumbers(), c.noFileNumbers);
        EXPECT_EQ(dos->GetFreeSectors(), c.usable);

        unsigned freeBits = 0, wrongBits = 0;
        for (unsigned s = 1; s <= c.described; s++) {
            const bool isFree = c.enhanced && s >= 720 ? SecondBitmapFree(image, s) : BitmapFree(image, s);
            freeBits += isFree;
            if (isFree != ExpectedFree(c, s)) {
                wrongBits++;
                if (wrongBits < 5) {
                    ADD_FAILURE() << "sector " << s << " free bit " << isFree;
                }
            }
        }
        EXPECT_EQ(freeBits, c.usable);
        if (c.enhanced) {
            std::vector<uint8_t> second = ReadSectorBytes(image, 1024);
            EXPECT_EQ(Word(second, 122), 303u);
            // The second bitmap repeats the bits of sectors 48 to 719.
            for (unsigned s = 48; s < 720; s++) {
                ASSERT_EQ(SecondBitmapFree(image, s), BitmapFree(image, s)) << s;
            }
        }
        for (unsigned s = 361; s <= 368; s++) {
            std::vector<uint8_t> d = ReadSectorBytes(image, s);
            EXPECT_EQ(std::count(d.begin(), d.end(), 0), long(d.size())) << "directory sector " << s;
        }
        RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->GetNumberOfFiles(), 0u);
        EXPECT_EQ(dir->GetFreeSectors(), c.usable);
    }
}

TEST(DosFormat, RefusesSmallImagesAndUnsetFormat)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<AtrMemoryImage> small = MakeImage(128, 719);
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(small));
    EXPECT_FALSE(dos->SetDosFormat(Dos2xUtils::eDos2x));
    EXPECT_EQ(dos->GetDosFormat(), Dos2xUtils::eNoDos);
    EXPECT_FALSE(dos->CreateVTOC());
    EXPECT_EQ(rec->fText, "Error: image has less than 720 sectors, aborting VTOC creation\n");

    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> unset(new Dos2xUtils(image));
    EXPECT_FALSE(unset->CreateVTOC());
    EXPECT_EQ(unset->GetFreeSectors(), 0u);
}

RCPtr<Dos2xUtils> Formatted(const RCPtr<AtrMemoryImage>& image, Dos2xUtils::EDosFormat format)
{
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    EXPECT_TRUE(dos->SetDosFormat(format));
    EXPECT_TRUE(dos->CreateVTOC());
    return dos;
}

TEST(DosAllocation, LowestFirstAndCounted)
{
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x);
    unsigned list[400];
    ASSERT_TRUE(dos->AllocateSectors(5, list, false));
    EXPECT_EQ(std::vector<unsigned>(list, list + 5), (std::vector<unsigned>{4, 5, 6, 7, 8}));
    EXPECT_EQ(dos->GetFreeSectors(), 702u);
    EXPECT_FALSE(BitmapFree(image, 8));
    EXPECT_TRUE(BitmapFree(image, 9));
    // Crossing the VTOC and directory gap.
    ASSERT_TRUE(dos->AllocateSectors(352, list, false));
    EXPECT_EQ(list[350], 359u);
    EXPECT_EQ(list[351], 369u);
    EXPECT_FALSE(dos->AllocateSectors(8, list, true));
    EXPECT_FALSE(dos->AllocateSectors(dos->GetFreeSectors() + 1, list, false));
}

TEST(DosAllocation, EnhancedDensitySkipsSector720AndSplitsCounts)
{
    RCPtr<AtrMemoryImage> image = MakeImage(128, 1040);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eDos2x);
    std::vector<unsigned> list(1010);
    ASSERT_TRUE(dos->AllocateSectors(708, list.data(), false));
    EXPECT_EQ(list[706], 719u);
    EXPECT_EQ(list[707], 721u);
    EXPECT_EQ(Word(ReadSectorBytes(image, 360), 3), 0u);
    EXPECT_EQ(Word(ReadSectorBytes(image, 1024), 122), 302u);
    EXPECT_FALSE(SecondBitmapFree(image, 721));
    EXPECT_FALSE(SecondBitmapFree(image, 100));
    ASSERT_TRUE(dos->AllocateSectors(302, list.data(), false));
    EXPECT_EQ(list[301], 1023u);
    EXPECT_EQ(dos->GetFreeSectors(), 0u);
    EXPECT_FALSE(dos->AllocateSectors(1, list.data(), false));
}

TEST(DosAllocation, MyDosContiguousGroupsAndManyVtocSectors)
{
    RCPtr<AtrMemoryImage> image = MakeImage(256, 1440);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eMyDos);
    unsigned list[8];
    ASSERT_TRUE(dos->AllocateSectors(8, list, true));
    EXPECT_EQ(std::vector<unsigned>(list, list + 8), (std::vector<unsigned>{376, 377, 378, 379, 380, 381, 382, 383}));
    EXPECT_EQ(dos->GetFreeSectors(), 1420u);
    // A group broken by one used sector is passed over.
    unsigned one;
    ASSERT_TRUE(dos->AllocateSectors(1, &one, false));
    EXPECT_EQ(one, 4u);
    RCPtr<AtrMemoryImage> image2 = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos2 = Formatted(image2, Dos2xUtils::eMyDos);
    std::vector<unsigned> many(10);
    ASSERT_TRUE(dos2->AllocateSectors(10, many.data(), false));
    ASSERT_TRUE(dos2->AllocateSectors(8, list, true));
    EXPECT_EQ(list[0], 376u);

    // The full 65535-sector disk hands out every usable sector exactly once,
    // the last ones from the lowest VTOC sector.
    RCPtr<AtrMemoryImage> big = MakeImage(256, 65535);
    RCPtr<Dos2xUtils> dosBig = Formatted(big, Dos2xUtils::eMyDos);
    std::vector<unsigned> all(65491);
    ASSERT_TRUE(dosBig->AllocateSectors(65491, all.data(), false));
    EXPECT_EQ(std::set<unsigned>(all.begin(), all.end()).size(), 65491u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.front(), 4u);
    EXPECT_EQ(all.back(), 65535u);
    EXPECT_EQ(dosBig->GetFreeSectors(), 0u);
    EXPECT_FALSE(dosBig->AllocateSectors(1, all.data(), false));
}

TEST(DosAllocation, DamagedBitmapNeverHandsOutSectorsOutsideTheImage)
{
    RCPtr<AtrMemoryImage> image = MakeImage(128, 720);
    RCPtr<Dos2xUtils> dos = Formatted(image, Dos2xUtils::eMyDos);
    // Every bit set, free count large: sector 0 and sectors beyond 720 are bogus.
    std::vector<uint8_t> vtoc(128, 0xFF);
    vtoc[0] = 2;
    vtoc[3] = 0xFF;
    vtoc[4] = 0xFF;
    WriteSectorBytes(image, 360, vtoc);
    std::vector<unsigned> list(1000);
    EXPECT_FALSE(dos->AllocateSectors(1000, list.data(), false));
    unsigned got = 0;
    for (unsigned s : list) {
        if (s) {
            EXPECT_GE(s, 1u);
            EXPECT_LE(s, 720u);
            got++;
        }
    }
    EXPECT_EQ(got, 720u);
}

struct PatchCase {
    Dos2xUtils::EBootSectorType type;
    bool dd;
    bool noFileNumbers;
    std::vector<std::pair<unsigned, uint8_t>> bytes; // position, value for first sector 0x1234
};

TEST(DosBootSectors, StoredImagesCarryTheirHeadersAndPatchPositions)
{
    struct Header {
        Dos2xUtils::EBootSectorType type;
        uint8_t sectors;
        unsigned load, init;
    } headers[] = {
        {Dos2xUtils::eBootDos20, 3, 0x0700, 0x1540},        {Dos2xUtils::eBootDos25, 3, 0x0700, 0x1540},
        {Dos2xUtils::eBootMyDos453, 3, 0x0700, 0x07E0},     {Dos2xUtils::eBootTurboDos21, 3, 0x0700, 0x1540},
        {Dos2xUtils::eBootTurboDos21HS, 3, 0x0700, 0x1540}, {Dos2xUtils::eBootVestrix403, 3, 0x1000, 0x1095},
        {Dos2xUtils::eBootVestrix403HS, 3, 0x1000, 0x1095}, {Dos2xUtils::eBootVestrix404, 3, 0x1000, 0x1096},
        {Dos2xUtils::eBootVestrix404N, 3, 0x1000, 0x1096},  {Dos2xUtils::eBootVestrix404R, 3, 0x1000, 0x1096},
        {Dos2xUtils::eBootVestrix404RN, 3, 0x1000, 0x1096}, {Dos2xUtils::eBootVestrixDos, 3, 0x0700, 0x07CB},
    };
    for (const Header& h : headers) {
        const uint8_t* image = BootSectorImages::GetImage(h.type);
        ASSERT_NE(image, nullptr) << h.type;
        EXPECT_EQ(image[1], h.sectors) << h.type;
        EXPECT_EQ(image[2] | (image[3] << 8), h.load) << h.type;
        EXPECT_EQ(image[4] | (image[5] << 8), h.init) << h.type;
    }
    EXPECT_EQ(BootSectorImages::GetImage(Dos2xUtils::eBootVestrix404), BootSectorImages::GetImage(Dos2xUtils::eBootVestrix404N));
    EXPECT_EQ(BootSectorImages::GetImage(Dos2xUtils::eBootVestrix404R),
              BootSectorImages::GetImage(Dos2xUtils::eBootVestrix404RN));
    uint8_t loader[384];
    for (unsigned s = 1; s <= 3; s++) {
        ASSERT_TRUE(VestrixCode::GetInstance()->GetBootSector(s, loader + (s - 1) * 128, 128));
    }
    EXPECT_EQ(loader[1], 2);
    EXPECT_EQ(loader[2] | (loader[3] << 8), 0x4000u);
    EXPECT_EQ(loader[4] | (loader[5] << 8), 0x403Eu);

    const PatchCase cases[] = {
        {Dos2xUtils::eBootDos20, false, false, {{15, 0x34}, {16, 0x12}}},
        {Dos2xUtils::eBootDos25, true, true, {{15, 0x34}, {16, 0x12}}},
        {Dos2xUtils::eBootMyDos453, false, false,
         {{14, 1}, {15, 0x34}, {16, 0x12}, {17, 0x7D}, {52, 3}, {196, 1}, {368, 0x7D}}},
        {Dos2xUtils::eBootMyDos453, true, true,
         {{14, 2}, {15, 0x34}, {16, 0x12}, {17, 0xFD}, {52, 0xFF}, {196, 2}, {368, 0xFD}}},
        {Dos2xUtils::eBootTurboDos21, false, false, {{33, 0x12}, {35, 0x34}}},
        {Dos2xUtils::eBootTurboDos21HS, true, false, {{33, 0x12}, {35, 0x34}}},
        {Dos2xUtils::eBootVestrix403, false, false, {{9, 0x34}, {10, 0x12}, {11, 0x7D}, {12, 3}, {13, 0x80}, {14, 0}}},
        {Dos2xUtils::eBootVestrix403HS, true, true,
         {{9, 0x34}, {10, 0x12}, {11, 0xFD}, {12, 0xFF}, {13, 0x00}, {14, 1}}},
        {Dos2xUtils::eBootVestrix404, false, false,
         {{9, 0x34}, {10, 0x12}, {11, 0x7D}, {12, 3}, {13, 0x80}, {14, 0}, {15, 1}}},
        {Dos2xUtils::eBootVestrix404N, true, false,
         {{9, 0x34}, {10, 0x12}, {11, 0xFD}, {12, 3}, {13, 0x00}, {14, 1}, {15, 0}}},
        {Dos2xUtils::eBootVestrix404R, true, true,
         {{9, 0x34}, {10, 0x12}, {11, 0xFD}, {12, 0xFF}, {13, 0x00}, {14, 1}, {15, 1}}},
        {Dos2xUtils::eBootVestrixDos, true, false,
         {{14, 2}, {15, 0x34}, {16, 0x12}, {17, 0xFD}, {52, 3}, {196, 2}, {368, 0xFD}}},
        {Dos2xUtils::eBootVestrix404RN, false, true,
         {{9, 0x34}, {10, 0x12}, {11, 0x7D}, {12, 0xFF}, {13, 0x80}, {14, 0}, {15, 0}}},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.dd ? " dd" : " sd"));
        uint8_t bytes[384];
        ASSERT_TRUE(BootSectorImages::MakePatchedImage(c.type, 0x1234, c.dd ? 256 : 128, c.noFileNumbers, bytes));
        const uint8_t* stored = BootSectorImages::GetImage(c.type);
        std::set<unsigned> patched;
        for (const auto& p : c.bytes) {
            EXPECT_EQ(bytes[p.first], p.second) << "byte " << p.first;
            patched.insert(p.first);
        }
        for (unsigned i = 0; i < 384; i++) {
            if (!patched.count(i)) {
                ASSERT_EQ(bytes[i], stored[i]) << "unpatched byte " << i;
            }
        }
    }
}

// Builds a disk holding the named file and writes the boot sectors of type.
std::vector<uint8_t> BootBytesWith(Dos2xUtils::EBootSectorType type, const char* hostName, unsigned sectorLength,
                                   Dos2xUtils::EDosFormat format, unsigned& firstSector, std::string& messages)
{
    TempTree t;
    t.File("aaa", 300);
    if (hostName) {
        t.File(hostName, 1000);
    }
    RCPtr<AtrMemoryImage> image = MakeImage(sectorLength, 1440);
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image, t.fPath.c_str()));
    EXPECT_TRUE(dos->SetDosFormat(format));
    EXPECT_TRUE(dos->CreateVTOC());
    dos->AddFiles(false);
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    EXPECT_TRUE(dos->WriteBootSectors(type));
    messages = rec->fText;
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(true);
    firstSector = dir->GetNumberOfFiles() > 1 ? dir->GetStartSector(1) : 0;
    std::vector<uint8_t> bytes;
    for (unsigned s = 1; s <= 3; s++) {
        std::vector<uint8_t> d = ReadSectorBytes(image, s);
        bytes.insert(bytes.end(), d.begin(), d.end());
    }
    return bytes;
}

TEST(DosBootSectors, WrittenForTheDosFileOnTheDiskOrFallBackToTheLoader)
{
    std::vector<uint8_t> loader(384);
    for (unsigned s = 1; s <= 3; s++) {
        VestrixCode::GetInstance()->GetBootSector(s, loader.data() + (s - 1) * 128, 128);
    }
    struct Case {
        Dos2xUtils::EBootSectorType type;
        const char* hostFile;
        unsigned sectorLength;
        Dos2xUtils::EDosFormat format;
        const char* warning; // null: patched boot sectors expected
    } cases[] = {
        {Dos2xUtils::eBootDefault, "dos.sys", 128, Dos2xUtils::eDos2x, nullptr},
        {Dos2xUtils::eBootDos25, "dos.sys", 128, Dos2xUtils::eDos2x, nullptr},
        {Dos2xUtils::eBootMyDos453, "dos.sys", 256, Dos2xUtils::eMyDos, nullptr},
        {Dos2xUtils::eBootVestrix404R, "vestrix.sys", 256, Dos2xUtils::eMyDos, nullptr},
        {Dos2xUtils::eBootDos25, nullptr, 128, Dos2xUtils::eDos2x, "cannot find DOS.SYS - using default boot sectors"},
        {Dos2xUtils::eBootTurboDos21, "vestrix.sys", 128, Dos2xUtils::eDos2x,
         "cannot find DOS.SYS - using default boot sectors"},
        {Dos2xUtils::eBootVestrix403, "dos.sys", 256, Dos2xUtils::eDos2x,
         "cannot find VESTRIX.SYS - using default boot sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        unsigned first = 0;
        std::string messages;
        std::vector<uint8_t> bytes = BootBytesWith(c.type, c.hostFile, c.sectorLength, c.format, first, messages);
        if (c.type == Dos2xUtils::eBootDefault || c.warning) {
            EXPECT_EQ(bytes, loader);
            EXPECT_EQ(messages, c.warning ? "Warning: " + std::string(c.warning) + "\n" : "");
            continue;
        }
        EXPECT_EQ(messages, "");
        ASSERT_GT(first, 3u);
        std::vector<uint8_t> expected(384);
        BootSectorImages::MakePatchedImage(c.type, first, c.sectorLength, c.format == Dos2xUtils::eMyDos, expected.data());
        EXPECT_EQ(bytes, expected);
    }
}

TEST(DosBootSectors, LoaderOntoImage)
{
    RCPtr<AtrMemoryImage> image = MakeImage(256, 720);
    ASSERT_TRUE(VestrixCode::GetInstance()->WriteBootCodeToImage(image));
    uint8_t expected[128];
    for (unsigned s = 1; s <= 3; s++) {
        VestrixCode::GetInstance()->GetBootSector(s, expected, 128);
        EXPECT_EQ(ReadSectorBytes(image, s), std::vector<uint8_t>(expected, expected + 128));
    }
    RCPtr<AtrMemoryImage> locked = MakeImage(128, 720);
    locked->SetWriteProtect(true);
    EXPECT_FALSE(VestrixCode::GetInstance()->WriteBootCodeToImage(locked));
}

} // namespace
