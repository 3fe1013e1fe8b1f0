// Damaged, truncated and foreign files: each reader says what is wrong and
// leaves the image empty.
#include "image/AtrMemoryImage.h"
#include "ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

Bytes DiHeader(unsigned tracks, unsigned perTrack, unsigned sidesMinusOne, unsigned sectorLength)
{
    return {'D', 'I', 0x20, 0x02, 'X', 'Y', 0, 1, static_cast<unsigned char>(tracks),
            static_cast<unsigned char>(perTrack >> 8), static_cast<unsigned char>(perTrack & 0xff),
            static_cast<unsigned char>(sidesMinusOne), 0, static_cast<unsigned char>(sectorLength >> 8),
            static_cast<unsigned char>(sectorLength & 0xff), 0};
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes AtrHeader(unsigned bytes, unsigned sectorLength)
{
    const unsigned p = bytes / 16;
    return {0x96, 0x02, static_cast<unsigned char>(p & 0xff), static_cast<unsigned char>((p >> 8) & 0xff),
            static_cast<unsigned char>(sectorLength & 0xff), static_cast<unsigned char>(sectorLength >> 8),
            static_cast<unsigned char>((p >> 16) & 0xff), static_cast<unsigned char>(p >> 24), 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST(BadInput, ReadersRejectWithMessageAndEmptyImage)
{
    // A one-track, 4-sector DI disk with sector 2 stored, for the checksum case.
    // Its checksum by hand: the running sum of 128 bytes of 2 reaches 256 at the
    // last byte, and 256 folds to 256 - 255 = 1.
    Bytes sector2(128, 0x02);
    Bytes diTable = {0, 0x01, 0, 0};
    Bytes goodDi = Concat(Concat(DiHeader(1, 4, 0, 128), diTable), sector2);
    Bytes badSum = goodDi;
    const Bytes fullHeader = DiHeader(40, 18, 0, 128);
    const Bytes cutHeader(fullHeader.begin(), fullHeader.end() - 3);
    badSum.back() ^= 0x10;

    const struct {
        const char* fName;
        Bytes fData;
        const char* fMessage;
    } cases[] = {
        {"empty.atr", {}, "Error: cannot read ATR-header"},
        {"short.atr", {0x96, 0x02, 0x80}, "Error: cannot read ATR-header"},
        {"magic.atr", Bytes(16, 0x55), "Error: illegal ATR header"},
        {"len512.atr", AtrHeader(92160, 512), "Error: illegal ATR header"},
        {"toobig.atr", AtrHeader(0xFFFFFFF0u, 128), "Error: illegal ATR header"},
        {"ragged.atr", AtrHeader(184000, 256), "Error: illegal ATR header"},
        {"empty.xfd", {}, "Error: illegal image size 0"},
        {"ragged.xfd", Bytes(1000, 1), "Error: illegal image size 1000"},
        {"empty.di", {}, "Error: error reading DI file: unexpected EOF"},
        {"magic.di", {'I', 'D', 0x20, 0x02}, "Error: not an DI file!"},
        {"version.di", {'D', 'I', 0x21, 0x02, 0}, "Error: illegal version in DI image: 0221"},
        {"creator.di", {'D', 'I', 0x20, 0x02, 'a', 'b'}, "Error: error reading DI file: unexpected EOF"},
        {"header.di", cutHeader, "Error: error reading DI file: unexpected EOF"},
        {"zero.di", DiHeader(0, 18, 0, 128), "Error: illegal number of sectors in DI image header: 0"},
        {"sides.di", DiHeader(40, 18, 255, 128), "Error: illegal number of sectors in DI image header: 0"},
        {"huge.di", DiHeader(255, 65535, 1, 128), "Error: illegal number of sectors in DI image header: 33422850"},
        {"len.di", DiHeader(40, 18, 0, 512), "Error: illegal sector length in DI image header: 512"},
        {"table.di", Concat(DiHeader(40, 18, 0, 128), Bytes(100, 0)),
         "Error: error reading DI file: unexpected EOF"},
        {"data.di", Bytes(goodDi.begin(), goodDi.end() - 1), "Error: error reading DI file: unexpected EOF"},
        {"sum.di", badSum, "Error: checksum error in DI image at sector 2"},
        {"empty.dcm", {}, "Error: unexpected EOF in DCM-file"},
        {"missing.atr.gz", {}, nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir / c.fName;
        if (c.fMessage) {
            WriteFile(path, c.fData);
        }
        for (bool gz : {false, true}) {
            if (gz && c.fMessage) {
                WriteGzFile(path, c.fData);
            }
            ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
            RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
            ASSERT_TRUE(img->CreateImage(e90kDisk));
            EXPECT_FALSE(img->ReadImageFromFile(path.c_str())) << c.fName;
            EXPECT_EQ(img->GetDiskFormat(), eNoDisk) << c.fName;
            EXPECT_EQ(img->GetNumberOfSectors(), 0u) << c.fName;
            EXPECT_FALSE(img->IsChanged()) << c.fName;
            char expected[600];
            std::snprintf(expected, sizeof(expected), c.fMessage ? c.fMessage : "Error: cannot open \"%s\" for reading",
                          path.c_str());
            const std::vector<std::string> lines = trace->Lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << c.fName << (gz ? " (gzip)" : "") << ": " << trace->fText;
        }
    }

    // The well-formed small DI file loads, so the failures above are about their defects.
    TempDir dir;
    WriteFile(dir / "good.di", goodDi);
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->ReadImageFromFile((dir / "good.di").c_str()));
    EXPECT_EQ(img->GetNumberOfSectors(), 4u);
    EXPECT_TRUE(ImageContents(*img) == Concat(Concat(Bytes(128, 0), sector2), Bytes(256, 0)));
}

TEST(BadInput, OversizedAtrIgnoresTrailingBytes)
{
    TempDir dir;
    Bytes data = Concat(AtrHeader(92160, 128), Bytes(92160, 0x5A));
    data.resize(data.size() + 5000, 0xA5);
    WriteFile(dir / "long.atr", data);
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->ReadImageFromFile((dir / "long.atr").c_str()));
    EXPECT_EQ(img->GetDiskFormat(), e90kDisk);
    EXPECT_TRUE(ImageContents(*img) == Bytes(92160, 0x5A));
}

TEST(DiFile, ZeroSectorsAreLeftOut)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->CreateImage(e90kDisk));
    FillImage(*img);
    const Bytes zero(128, 0);
    ASSERT_TRUE(img->WriteSector(5, zero.data(), 128));
    unsigned stored = 0;
    for (unsigned s = 1; s <= 720; s++) {
        const Bytes b = SectorPattern(s, 128);
        stored += (s != 5 && b != zero) ? 1 : 0;
    }
    ASSERT_TRUE(img->WriteImageToFile((dir / "z.di").c_str()));
    const Bytes file = ReadFileBytes(dir / "z.di");
    const unsigned headerLength = 4 + 9 + 9; // magic and version, creator, geometry
    ASSERT_EQ(file.size(), headerLength + 720 + stored * 128u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + headerLength),
              (Bytes{'D', 'I', 0x20, 0x02, 'M', 'o', 'r', 'v', 'a', 'n', 'i', 'x', 0, 1, 40, 0, 18, 0, 0, 0, 128, 0}));
    EXPECT_EQ(file[headerLength + 4], 0) << "table byte of sector 5";
    EXPECT_NE(file[headerLength], 0);
    RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
    ASSERT_TRUE(back->ReadImageFromFile((dir / "z.di").c_str()));
    EXPECT_TRUE(ImageContents(*back) == ImageContents(*img));
}

TEST(DiFile, ChecksumAndGeometryLimits)
{
    const struct {
        Bytes fData;
        unsigned fSum;
    } sums[] = {{{}, 0}, {Bytes(128, 0), 0}, {{255}, 255}, {{255, 1}, 1}, {{200, 100}, 45}, {Bytes(256, 0xff), 255}};
    for (const auto& c : sums) {
        EXPECT_EQ(AtrMemoryImage::CalculateDIChecksum(c.fData.data(), static_cast<unsigned>(c.fData.size())),
                  c.fSum);
    }
    TempDir dir;
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    // 300 tracks do not fit the one-byte field.
    ASSERT_TRUE(img->CreateImage(128, 1, 300, 1));
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    EXPECT_FALSE(img->WriteImageToFile((dir / "t.di").c_str()));
    EXPECT_EQ(trace->Lines(), std::vector<std::string>{"Error: image format incomatible with DI format!"});
    EXPECT_TRUE(dir.Entries().empty());
}

} // namespace
