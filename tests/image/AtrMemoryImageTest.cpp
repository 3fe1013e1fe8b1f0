#include "image/AtrMemoryImage.h"
#include "image/ImageFileName.h"
#include "image/StdFileIO.h"
#include "ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const unsigned cMessagesAndDebug = SIOTracer::eTraceMessages | SIOTracer::eTraceDebug;

RCPtr<AtrMemoryImage> MakeImage(unsigned sectorLength, unsigned sectors)
{
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    EXPECT_TRUE(img->CreateImage(sectorLength, sectors));
    FillImage(*img);
    return img;
}

bool HasLine(const ScopedRecordingTracer& t, const std::string& line)
{
    const std::vector<std::string> lines = t->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(AtrMemoryImage, ImageTypeFromName)
{
    const struct {
        const char* fName;
        EImageType fType;
    } cases[] = {
        {"game.atr", eAtrImage},   {"GAME.ATR.GZ", eAtrGzImage}, {"x.di", eDiImage},
        {".di", eDiImage},         {"a.Xfd", eXfdImage},         {"b.xfd.gz", eXfdGzImage},
        {"c.DCM", eDcmImage},      {".dcm.gz", eDcmGzImage},     {"d.di.GZ", eDiGzImage},
        {"e.atp", eUnrecognizedImage}, {"f.gz", eUnrecognizedImage}, {"atr", eUnrecognizedImage},
        {"dir.atr/prog.com", eUnrecognizedImage}, {"", eUnrecognizedImage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetImageTypeFromFilename(c.fName), c.fType) << c.fName;
    }
}

TEST(AtrMemoryImage, SectorAccess)
{
    ScopedRecordingTracer trace(cMessagesAndDebug);
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->CreateImage(e180kDisk));
    EXPECT_TRUE(img->IsChanged());
    EXPECT_EQ(img->GetImageSize(), 183936u);
    img->SetChanged(false);

    Bytes s1(128, 0x11), s4(256, 0x44);
    EXPECT_TRUE(img->WriteSector(1, s1.data(), 128));
    EXPECT_TRUE(img->IsChanged());
    EXPECT_TRUE(img->WriteSector(4, s4.data(), 256));
    EXPECT_FALSE(img->WriteSector(2, s4.data(), 256)) << "short sector needs 128 bytes";
    EXPECT_FALSE(img->WriteSector(0, s1.data(), 128));
    EXPECT_FALSE(img->WriteSector(721, s4.data(), 256));

    Bytes buf(256, 0xEE);
    EXPECT_FALSE(img->ReadSector(1, buf.data(), 256)) << "buffer too long";
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 128), s1);
    EXPECT_EQ(buf[128], 0xEE) << "only the sector is copied";
    EXPECT_TRUE(HasLine(trace, "Debug: buffer length > sector length [ 256 > 128 ]"));
    EXPECT_FALSE(img->ReadSector(4, buf.data(), 100)) << "buffer too short";
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), Bytes(100, 0x44));
    EXPECT_FALSE(img->ReadSector(4, buf.data(), 0));
    EXPECT_FALSE(img->ReadSector(0, buf.data(), 128));
    EXPECT_TRUE(img->ReadSector(4, buf.data(), 256));
    EXPECT_EQ(buf, s4);
    EXPECT_TRUE(img->ReadSector(3, buf.data(), 128));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 128), Bytes(128, 0));

    img->SetWriteProtect(true);
    img->SetChanged(false);
    Bytes other(256, 0x99);
    EXPECT_FALSE(img->WriteSector(4, other.data(), 256));
    EXPECT_FALSE(img->IsChanged());
    EXPECT_TRUE(img->ReadSector(4, buf.data(), 256));
    EXPECT_EQ(buf, s4);

    // A geometry changed behind the data's back gives no access beyond the data.
    ASSERT_TRUE(img->CreateImage(e90kDisk));
    ASSERT_TRUE(img->SetFormat(e360kDisk));
    EXPECT_FALSE(img->ReadSector(1440, buf.data(), 256));
    EXPECT_FALSE(img->WriteSector(1440, s4.data(), 256));
    EXPECT_TRUE(img->ReadSector(4, buf.data(), 256)) << "within the data";
    TempDir dir;
    EXPECT_FALSE(img->WriteImageToFile((dir / "mismatch.atr").c_str()));
    EXPECT_TRUE(dir.Entries().empty());

    EXPECT_FALSE(img->CreateImage(512, 720));
    EXPECT_EQ(img->GetDiskFormat(), eNoDisk);
    EXPECT_FALSE(img->ReadSector(1, buf.data(), 128));
}

// Each format written, read back, and written again gives the same image and
// the same file bytes.
TEST(AtrMemoryImage, RoundTripsAreExact)
{
    const struct {
        const char* fName;
        unsigned fSectorLength;
        unsigned fSectors;
    } cases[] = {
        {"sd.atr", 128, 720},     {"dd.atr", 256, 720},     {"big.atr.gz", 256, 3000}, {"ed.xfd", 128, 1040},
        {"dd.xfd", 256, 720},     {"qd.xfd.gz", 256, 1440}, {"sd.di", 128, 720},       {"dd.di", 256, 720},
        {"hd.di.gz", 128, 2880},  {"odd.di", 128, 1000},    {"four.atr", 256, 4},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RCPtr<AtrMemoryImage> img = MakeImage(c.fSectorLength, c.fSectors);
        const std::string first = dir / c.fName;
        ASSERT_TRUE(img->WriteImageToFile(first.c_str())) << c.fName;
        EXPECT_FALSE(img->IsChanged());

        RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
        ASSERT_TRUE(back->ReadImageFromFile(first.c_str())) << c.fName;
        EXPECT_FALSE(back->IsChanged());
        EXPECT_EQ(back->GetNumberOfSectors(), c.fSectors) << c.fName;
        EXPECT_EQ(back->GetDefaultSectorLength(), c.fSectorLength) << c.fName;
        EXPECT_EQ(back->GetDiskFormat(), img->GetDiskFormat()) << c.fName;
        EXPECT_TRUE(ImageContents(*back) == ImageContents(*img)) << c.fName;

        const std::string second = dir / (std::string("again-") + c.fName);
        ASSERT_TRUE(back->WriteImageToFile(second.c_str())) << c.fName;
        EXPECT_TRUE(ReadFileBytes(first) == ReadFileBytes(second)) << c.fName;
        EXPECT_EQ(dir.Entries().size(), 2u) << "no temporary files left";
    }
}

TEST(AtrMemoryImage, AtrFileLayout)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> img = MakeImage(256, 720);
    img->SetWriteProtect(true);
    ASSERT_TRUE(img->WriteImageToFile((dir / "a.atr").c_str()));
    const Bytes file = ReadFileBytes(dir / "a.atr");
    ASSERT_EQ(file.size(), 16u + 183936u);
    const Bytes header(file.begin(), file.begin() + 16);
    EXPECT_EQ(header, (Bytes{0x96, 0x02, 0xE8, 0x2C, 0x00, 0x01, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + 16 + 256, file.begin() + 16 + 384), SectorPattern(3, 128));
    EXPECT_EQ(Bytes(file.begin() + 16 + 384, file.begin() + 16 + 640), SectorPattern(4, 256));

    RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
    ASSERT_TRUE(back->ReadImageFromFile((dir / "a.atr").c_str()));
    EXPECT_TRUE(back->IsWriteProtected());
}

// Plain and compressed files load alike whatever the name claims.
TEST(AtrMemoryImage, GzipAndPlainReadAlike)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> img = MakeImage(128, 720);
    ASSERT_TRUE(img->WriteImageToFile((dir / "src.atr").c_str()));
    const Bytes atr = ReadFileBytes(dir / "src.atr");
    WriteFile(dir / "plain-named.atr.gz", atr);
    WriteGzFile(dir / "packed-named.atr", atr);
    WriteGzFile(dir / "packed.atr.gz", atr);
    for (const char* name : {"plain-named.atr.gz", "packed-named.atr", "packed.atr.gz"}) {
        RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
        ASSERT_TRUE(back->ReadImageFromFile((dir / name).c_str())) << name;
        EXPECT_TRUE(ImageContents(*back) == ImageContents(*img)) << name;
    }
    ASSERT_TRUE(img->WriteImageToFile((dir / "out.atr.gz").c_str()));
    const Bytes packed = ReadFileBytes(dir / "out.atr.gz");
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x1f);
    EXPECT_EQ(packed[1], 0x8b);
    EXPECT_LT(packed.size(), atr.size());
    EXPECT_TRUE(Gunzip(dir / "out.atr.gz") == atr);
}

TEST(AtrMemoryImage, TruncatedAtrLoadsWithWarning)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> img = MakeImage(128, 720);
    ASSERT_TRUE(img->WriteImageToFile((dir / "t.atr").c_str()));
    Bytes atr = ReadFileBytes(dir / "t.atr");
    atr.resize(atr.size() - 100);
    WriteFile(dir / "t.atr", atr);
    WriteGzFile(dir / "t.atr.gz", atr);
    for (const char* name : {"t.atr", "t.atr.gz"}) {
        ScopedRecordingTracer trace(cMessagesAndDebug);
        RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
        ASSERT_TRUE(back->ReadImageFromFile((dir / name).c_str())) << name;
        EXPECT_TRUE(HasLine(trace, "Warning: truncated ATR file: only got 92060 of 92160 bytes")) << trace->fText;
        Bytes expected = ImageContents(*img);
        std::fill(expected.end() - 100, expected.end(), 0);
        EXPECT_TRUE(ImageContents(*back) == expected) << name;
    }
    // Quiet loading says nothing.
    ScopedRecordingTracer trace(cMessagesAndDebug);
    RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
    EXPECT_TRUE(back->ReadImageFromFile((dir / "t.atr").c_str(), true));
    EXPECT_EQ(trace->fText, "");
}

TEST(AtrMemoryImage, XfdSizeRules)
{
    const struct {
        unsigned fLength;
        bool fOk;
        unsigned fSectorLength;
        unsigned fSectors;
        EDiskFormat fFormat;
    } cases[] = {
        {92160, true, 128, 720, e90kDisk},     {183936, true, 256, 720, e180kDisk},
        {184320, true, 128, 1440, eUserDefDisk}, {133120, true, 128, 1040, e130kDisk},
        {384, true, 256, 3, eUserDefDisk},     {512, true, 128, 4, eUserDefDisk},
        {92161, false, 0, 0, eNoDisk},         {256, false, 0, 0, eNoDisk},
        {0, false, 0, 0, eNoDisk},             {65536u * 128, false, 0, 0, eNoDisk},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Bytes data(c.fLength);
        for (unsigned i = 0; i < c.fLength; i++) {
            data[i] = static_cast<unsigned char>(i * 3 + (i >> 9));
        }
        WriteFile(dir / "x.xfd", data);
        ScopedRecordingTracer trace(cMessagesAndDebug);
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        EXPECT_EQ(img->ReadImageFromFile((dir / "x.xfd").c_str()), c.fOk) << c.fLength;
        EXPECT_EQ(img->GetDiskFormat(), c.fFormat) << c.fLength;
        if (c.fOk) {
            EXPECT_EQ(img->GetDefaultSectorLength(), c.fSectorLength) << c.fLength;
            EXPECT_EQ(img->GetNumberOfSectors(), c.fSectors) << c.fLength;
            EXPECT_TRUE(ImageContents(*img) == data) << c.fLength;
        } else {
            EXPECT_TRUE(HasLine(trace, "Error: illegal image size " + std::to_string(c.fLength))) << trace->fText;
        }
    }
}

} // namespace
