/*
 * Checks how AtrMemoryImage works out a disk layout from a sector count, a named format, a track
 * layout or a 16-byte ATR header, and where each sector then lies. The tests set a format and then
 * read it back through the getters, so they depend on the state the last call left in the image.
 * Two rules recur: with 256-byte sectors the first three sectors hold only 128 bytes, and a
 * refused format leaves the image with no disk at all. The header tests also go the other way and
 * build a header from the current format.
 */
#include "image/AtrMemoryImage.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The first two fields are the input, the rest is what the getters must report; a refused format
// reports zeros.
struct FormatCase {
    unsigned fSectorLength;
    unsigned fSectors;
    bool fOk;
    EDiskFormat fFormat;
    unsigned fPerTrack, fTracks, fSides, fImageSize;
};

TEST(DiskGeometry, SetFormatBySectorCount)
{
    // Sizes with 256-byte sectors are 384 bytes below the plain product: 4 sectors give 3 * 128 +
    // 256 = 640. A count such as 1000 that gets no track layout becomes a single track on one
    // side. 65535 is the highest count accepted.
    const FormatCase cases[] = {
        {128, 720, true, e90kDisk, 18, 40, 1, 92160},
        {128, 1040, true, e130kDisk, 26, 40, 1, 133120},
        {256, 720, true, e180kDisk, 18, 40, 1, 183936},
        {256, 1440, true, e360kDisk, 18, 40, 2, 368256},
        {128, 1440, true, eUserDefDisk, 18, 40, 2, 184320},
        {128, 2880, true, eUserDefDisk, 18, 80, 2, 368640},
        {256, 5760, true, eUserDefDisk, 36, 80, 2, 5760 * 256 - 384},
        {128, 1000, true, eUserDefDisk, 1000, 1, 1, 128000},
        {256, 3, true, eUserDefDisk, 3, 1, 1, 384},
        {256, 4, true, eUserDefDisk, 4, 1, 1, 640},
        {256, 65535, true, eUserDefDisk, 65535, 1, 1, 65535u * 256 - 384},
        {128, 0, false, eNoDisk, 0, 0, 0, 0},
        {128, 65536, false, eNoDisk, 0, 0, 0, 0},
    };
    for (const FormatCase& c : cases) {
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        // Protection is set before the call so that the check below can tell whether SetFormat
        // kept or cleared it.
        img->SetWriteProtect(true);
        EXPECT_EQ(img->SetFormat(c.fSectorLength, c.fSectors), c.fOk) << c.fSectors;
        EXPECT_EQ(img->GetDiskFormat(), c.fFormat) << c.fSectors;
        EXPECT_EQ(img->GetSectorsPerTrack(), c.fPerTrack) << c.fSectors;
        EXPECT_EQ(img->GetTracks(), c.fTracks) << c.fSectors;
        EXPECT_EQ(img->GetSides(), c.fSides) << c.fSectors;
        EXPECT_EQ(img->GetImageSize(), c.fImageSize) << c.fSectors;
        EXPECT_EQ(img->GetNumberOfSectors(), c.fOk ? c.fSectors : 0u) << c.fSectors;
        // A failed SetFormat clears everything, the write protection too.
        EXPECT_EQ(img->IsWriteProtected(), c.fOk) << c.fSectors;
        if (!c.fOk) {
            EXPECT_EQ(img->GetDefaultSectorLength(), 128u);
        }
    }
}

TEST(DiskGeometry, EnumeratedAndLayoutForms)
{
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    EXPECT_TRUE(img->SetFormat(e130kDisk));
    EXPECT_EQ(img->GetNumberOfSectors(), 1040u);
    // The user-defined format names no layout, so it is refused, and the 130k format set before is
    // lost.
    EXPECT_FALSE(img->SetFormat(eUserDefDisk));
    EXPECT_EQ(img->GetDiskFormat(), eNoDisk);
    EXPECT_TRUE(img->SetFormat(e360kDisk));
    // Unlike eUserDefDisk, eNoDisk is a valid request: it succeeds and empties the image.
    EXPECT_TRUE(img->SetFormat(eNoDisk));
    EXPECT_EQ(img->GetNumberOfSectors(), 0u);

    // A layout is matched against the named formats: 18 * 40 * 2 = 1440 sectors of 256 bytes is
    // e360kDisk, while the 2880 sectors below match none.
    EXPECT_TRUE(img->SetFormat(256, 18, 40, 2));
    EXPECT_EQ(img->GetDiskFormat(), e360kDisk);
    EXPECT_TRUE(img->SetFormat(128, 26, 40, 1));
    EXPECT_EQ(img->GetDiskFormat(), e130kDisk);
    EXPECT_TRUE(img->SetFormat(128, 18, 80, 2));
    EXPECT_EQ(img->GetDiskFormat(), eUserDefDisk);
    EXPECT_EQ(img->GetNumberOfSectors(), 2880u);
    EXPECT_FALSE(img->SetFormat(128, 256, 256, 1)) << "65536 sectors";
    EXPECT_FALSE(img->SetFormat(128, 0, 40, 1));
    // Products that wrap around 32 bits must not pass as small disks.
    EXPECT_FALSE(img->SetFormat(128, 65536, 65536, 1));
}

TEST(DiskGeometry, SectorLengthsAndOffsets)
{
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->SetFormat(256, 720));
    // Sectors count from 1, and numbers outside the disk give length 0 and offset -1. From sector
    // 4 on the offset is 384 + (n - 4) * 256, so sector 720 starts at 384 + 716 * 256 = 183680.
    const struct {
        unsigned fSector;
        unsigned fLength;
        int fOffset;
    } dd[] = {{0, 0, -1}, {1, 128, 0}, {3, 128, 256}, {4, 256, 384}, {5, 256, 640}, {720, 256, 183680}, {721, 0, -1}};
    for (const auto& c : dd) {
        EXPECT_EQ(img->GetSectorLength(c.fSector), c.fLength) << c.fSector;
        EXPECT_EQ(img->GetSectorOffset(c.fSector), c.fOffset) << c.fSector;
    }
    ASSERT_TRUE(img->SetFormat(128, 720));
    EXPECT_EQ(img->GetSectorLength(4), 128u);
    EXPECT_EQ(img->GetSectorOffset(720), 719 * 128);
}

// fBytes is the data size announced in the header; fSectors is 0 where the header must be refused.
struct HeaderCase {
    unsigned fSectorLength;
    unsigned fBytes;
    bool fOk;
    unsigned fSectors;
};

TEST(AtrHeader, SizeRules)
{
    // 184000 bytes is refused because neither it nor 184000 + 384 is a multiple of 256. With
    // 128-byte sectors a trailing part is dropped, so 92160 + 64 still gives 720 sectors.
    const HeaderCase cases[] = {
        {256, 183936, true, 720}, // three short sectors stored short
        {256, 184320, true, 720}, // stored full length
        {256, 184000, false, 0},  {256, 384, false, 0},   {128, 100, false, 0},
        {128, 92160, true, 720},  {128, 92160 + 64, true, 720},
        {128, 65536u * 128, false, 0}, // one sector too many
        {256, 512, false, 0},          // two sectors: no file could be written back
        {256, 1024, true, 4},
    };
    for (const HeaderCase& c : cases) {
        unsigned char h[16] = {0x96, 0x02};
        // The size is stored in 16-byte paragraphs, with its bits 16 to 23 apart from the rest in
        // byte 6. For 183936 bytes that is 11496 = 0x2CE8, so h[2] is 0xE8, h[3] is 0x2C and h[6]
        // is 0.
        const unsigned paragraphs = c.fBytes / 16;
        h[2] = paragraphs & 0xff;
        h[3] = (paragraphs >> 8) & 0xff;
        h[6] = (paragraphs >> 16) & 0xff;
        h[4] = c.fSectorLength & 0xff;
        h[5] = c.fSectorLength >> 8;
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        EXPECT_EQ(img->SetFormatFromATRHeader(h), c.fOk) << c.fBytes;
        EXPECT_EQ(img->GetNumberOfSectors(), c.fSectors) << c.fBytes;
        EXPECT_EQ(img->GetDefaultSectorLength(), c.fOk ? c.fSectorLength : 128u) << c.fBytes;
    }
}

TEST(AtrHeader, MagicFlagsAndCreation)
{
    // 0x1680 paragraphs are 5760 * 16 = 92160 bytes, in sectors of 0x80 = 128. The 0x20 in byte 8
    // must come out as write protection.
    unsigned char h[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00, 0x00, 0x00, 0x20};
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->SetFormatFromATRHeader(h));
    EXPECT_EQ(img->GetDiskFormat(), e90kDisk);
    EXPECT_TRUE(img->IsWriteProtected());
    unsigned char out[16];
    ASSERT_TRUE(img->CreateATRHeaderFromFormat(out));
    const unsigned char expected[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00, 0x00, 0x00, 0x20};
    EXPECT_EQ(Bytes(out, out + 16), Bytes(expected, expected + 16));

    // A 65535-sector double-density disk needs the high paragraph byte.
    img->SetWriteProtect(false);
    ASSERT_TRUE(img->SetFormat(256, 65535));
    ASSERT_TRUE(img->CreateATRHeaderFromFormat(out));
    // 16776576 bytes are 0xFFFD8 paragraphs, which gives 0xD8, 0xFF and 0x0F in bytes 2, 3 and 6.
    const unsigned paragraphs = out[2] + 256u * out[3] + 65536u * out[6];
    EXPECT_EQ(paragraphs * 16, 65535u * 256 - 384);
    EXPECT_EQ(out[4], 0x00);
    EXPECT_EQ(out[5], 0x01);
    EXPECT_EQ(out[8], 0x00);
    ASSERT_TRUE(img->SetFormatFromATRHeader(out));
    EXPECT_EQ(img->GetNumberOfSectors(), 65535u);

    const unsigned char bad[][16] = {
        {0x96, 0x03, 0x80, 0x16, 0x80},
        {0x95, 0x02, 0x80, 0x16, 0x80},
        {0x96, 0x02, 0x80, 0x16, 0x00, 0x02}, // 512-byte sectors
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(img->SetFormatFromATRHeader(b));
        EXPECT_EQ(img->GetDiskFormat(), eNoDisk);
    }
    // This relies on the last bad header having left no format; the failed call must also clear
    // the 16 bytes of the earlier header.
    EXPECT_FALSE(img->CreateATRHeaderFromFormat(out));
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0));
    // Three short sectors are a valid format but get no header, just as the size rules refuse one
    // announcing 384 bytes. With 128-byte sectors the same count is fine.
    ASSERT_TRUE(img->SetFormat(256, 3));
    EXPECT_FALSE(img->CreateATRHeaderFromFormat(out));
    ASSERT_TRUE(img->SetFormat(128, 3));
    EXPECT_TRUE(img->CreateATRHeaderFromFormat(out));
}

} // namespace
