#include "image/AtrMemoryImage.h"
#include "image/DCMCodec.h"
#include "ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// 128 bytes without three equal bytes in a row, so only the raw block fits.
Bytes Unrepeating(unsigned char seed)
{
    Bytes b(128);
    for (unsigned i = 0; i < 128; i++) {
        b[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return b;
}

RCPtr<AtrMemoryImage> Image(EDiskFormat format, std::initializer_list<std::pair<unsigned, Bytes>> sectors)
{
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    EXPECT_TRUE(img->CreateImage(format));
    for (const auto& s : sectors) {
        EXPECT_TRUE(img->WriteSector(s.first, s.second.data(), static_cast<unsigned>(s.second.size())));
    }
    return img;
}

TEST(DCMCodec, SavedBytes)
{
    const Bytes a = Unrepeating(3);
    const struct {
        const char* fWhat;
        RCPtr<AtrMemoryImage> fImage;
        Bytes fFile;
    } cases[] = {
        {"all zero", Image(e90kDisk, {}), {0xFA, 0x81, 0x00, 0x00, 0x45}},
        {"all zero 180k", Image(e180kDisk, {}), {0xFA, 0xA1, 0x00, 0x00, 0x45}},
        {"all zero 130k", Image(e130kDisk, {}), {0xFA, 0xC1, 0x00, 0x00, 0x45}},
        {"repeat next", Image(e90kDisk, {{1, a}, {2, a}}), Cat({{0xFA, 0x81, 0x01, 0x00, 0xC7}, a, {0xC6, 0x45}})},
        {"repeat later", Image(e90kDisk, {{1, a}, {3, a}}),
         Cat({{0xFA, 0x81, 0x01, 0x00, 0x47}, a, {0x03, 0x00, 0xC6, 0x45}})},
        // Only byte 0 changes: the changed-beginning block is shortest.
        {"new start", Image(e90kDisk, {{700, a}, {701, Cat({{0x00}, Bytes(a.begin() + 1, a.end())})}}),
         Cat({{0xFA, 0x81, 0xBC, 0x02, 0xC7}, a, {0xC1, 0x00, 0x00, 0x45}})},
        // Only the last byte changes: the changed-end block.
        {"new end", Image(e90kDisk, {{9, a}, {10, Cat({Bytes(a.begin(), a.end() - 1), {0x01}})}}),
         Cat({{0xFA, 0x81, 0x09, 0x00, 0xC7}, a, {0xC4, 0x7F, 0x01, 0x45}})},
        // A run in the middle: literal, fill, literal.
        {"runs", Image(e90kDisk, {{1, Cat({{1, 2}, Bytes(124, 0x22), {3, 4}})}}),
         {0xFA, 0x81, 0x01, 0x00, 0xC3, 0x02, 0x01, 0x02, 0x7E, 0x22, 0x80, 0x03, 0x04, 0x45}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir / "x.dcm";
        ASSERT_TRUE(c.fImage->WriteImageToFile(path.c_str())) << c.fWhat;
        EXPECT_EQ(ReadFileBytes(path), c.fFile) << c.fWhat;
        RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
        ASSERT_TRUE(back->ReadImageFromFile(path.c_str())) << c.fWhat;
        EXPECT_EQ(back->GetDiskFormat(), c.fImage->GetDiskFormat()) << c.fWhat;
        EXPECT_TRUE(ImageContents(*back) == ImageContents(*c.fImage)) << c.fWhat;
    }
}

// A file with every block kind, written by hand, decodes to known sectors.
TEST(DCMCodec, DecodesEveryBlockKind)
{
    const Bytes file = Cat({
        {0xFA, 0x81, 0x01, 0x00},
        {0xC2, 1, 2, 3, 4, 5},                  // sector 1: fill from position 123, then 5 bytes
        {0xC1, 0x02, 9, 8, 7},                  // sector 2: positions 2, 1, 0
        {0xC4, 0x7E, 0xAA, 0xBB},               // sector 3: positions 126, 127
        {0x43, 0x02, 0x10, 0x11, 0x64, 0x22, 0x80}, Bytes(28, 0x33), // sector 4: runs
        {0x0A, 0x00},                           // next is sector 10
        {0xC7}, Bytes(128, 0x77),               // sector 10: raw
        {0xC6},                                 // sector 11: same again
        {0x45},
        {0x12, 0x34, 0x56},                     // trailing bytes are ignored
    });
    const Bytes s1 = Cat({Bytes(123, 1), {1, 2, 3, 4, 5}});
    Bytes s2 = s1;
    s2[0] = 7, s2[1] = 8, s2[2] = 9;
    Bytes s3 = s2;
    s3[126] = 0xAA, s3[127] = 0xBB;
    const Bytes s4 = Cat({{0x10, 0x11}, Bytes(98, 0x22), Bytes(28, 0x33)});
    TempDir dir;
    WriteFile(dir / "k.dcm", file);
    WriteGzFile(dir / "k.dcm.gz", file);
    // Padded with ignored bytes to the largest length a DCM file may have: 1 MiB.
    Bytes atLimit = file;
    atLimit.resize(1048576, 0);
    WriteFile(dir / "limit.dcm", atLimit);
    for (const char* name : {"k.dcm", "k.dcm.gz", "limit.dcm"}) {
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        ASSERT_TRUE(img->ReadImageFromFile((dir / name).c_str())) << name;
        ASSERT_EQ(img->GetDiskFormat(), e90kDisk);
        EXPECT_FALSE(img->IsChanged());
        const Bytes all = ImageContents(*img);
        auto sector = [&](unsigned s) { return Bytes(all.begin() + (s - 1) * 128, all.begin() + s * 128); };
        EXPECT_EQ(sector(1), s1);
        EXPECT_EQ(sector(2), s2);
        EXPECT_EQ(sector(3), s3);
        EXPECT_EQ(sector(4), s4);
        EXPECT_EQ(sector(5), Bytes(128, 0));
        EXPECT_EQ(sector(10), Bytes(128, 0x77));
        EXPECT_EQ(sector(11), Bytes(128, 0x77));
        EXPECT_EQ(sector(12), Bytes(128, 0));
    }
}

TEST(DCMCodec, RoundTripsKeepEveryByte)
{
    for (EDiskFormat format : {e90kDisk, e130kDisk, e180kDisk}) {
        for (const char* name : {"r.dcm", "r.dcm.gz"}) {
            TempDir dir;
            RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
            ASSERT_TRUE(img->CreateImage(format));
            FillImage(*img);
            const std::string first = dir / name;
            ASSERT_TRUE(img->WriteImageToFile(first.c_str()));
            RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
            ASSERT_TRUE(back->ReadImageFromFile(first.c_str())) << format << name;
            EXPECT_EQ(back->GetDiskFormat(), format);
            EXPECT_EQ(back->GetSectorLength(3), 128u);
            EXPECT_TRUE(ImageContents(*back) == ImageContents(*img)) << format << name;
            const std::string second = dir / (std::string("2") + name);
            ASSERT_TRUE(back->WriteImageToFile(second.c_str()));
            EXPECT_TRUE(ReadFileBytes(first) == ReadFileBytes(second)) << format << name;
            // Big images need several passes; each starts with the archive type.
            if (format == e180kDisk && std::string(name) == "r.dcm") {
                const Bytes file = ReadFileBytes(first);
                EXPECT_GT(file.size(), 25000u);
                EXPECT_EQ(file[0], 0xFA);
                EXPECT_EQ(file[1] & 0x80, 0) << "the first of several passes is not the last";
            }
        }
    }
}

TEST(DCMCodec, UnsupportedFormats)
{
    for (EDiskFormat format : {e360kDisk, eUserDefDisk}) {
        TempDir dir;
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        ASSERT_TRUE(format == e360kDisk ? img->CreateImage(format) : img->CreateImage(128, 1000));
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(img->WriteImageToFile((dir / "u.dcm").c_str()));
        EXPECT_EQ(trace->Lines(), std::vector<std::string>{"Error: DCM: unsupported disk format!"});
        EXPECT_TRUE(dir.Entries().empty());
    }
}

TEST(DCMCodec, DamagedFiles)
{
    const Bytes raw = Cat({{0x47}, Bytes(128, 0x11)});
    const struct {
        const char* fWhat;
        Bytes fFile;
        const char* fMessage;
    } cases[] = {
        {"multipart", {0xF9, 0x01, 0x00, 0x00, 0x45}, "Error: DCM multipart archives are unsupported"},
        {"no last pass", {0xFA, 0x01, 0x00, 0x00, 0x45}, "Error: unexpected EOF in DCM-file"},
        {"header type", {0xFB, 0x81, 0x00, 0x00, 0x45}, "Debug: DCM: unknown header block 0xfb."},
        {"density", {0xFA, 0xE1, 0x00, 0x00, 0x45}, "Error: DCM: unknown density type 0x03"},
        {"short header", {0xFA, 0x81, 0x01}, "Error: unexpected EOF in DCM-file (DecodeRecFA)"},
        {"block 0xC5", {0xFA, 0x81, 0x01, 0x00, 0xC5, 0x00, 0x45},
         "Debug: DCM: unknown block type 0xc5 - file may be corrupt."},
        {"new pass inside", {0xFA, 0x81, 0x01, 0x00, 0xFA, 0x81, 0x45},
         "Debug: DCM: Trying to start section but last section never had an end section block."},
        {"offset beyond", Cat({{0xFA, 0x81, 0x01, 0x00, 0xC4, 0x90}, Bytes(20, 1), {0x45}}),
         "Debug: DCM: Block C4 decode error!"},
        {"runs backwards", {0xFA, 0x81, 0x01, 0x00, 0xC3, 0x05, 1, 2, 3, 4, 5, 0x03, 0x00, 0x45},
         "Debug: DCM: Block C3 decode error!"},
        {"short raw", Cat({{0xFA, 0x81, 0x01, 0x00, 0xC7}, Bytes(100, 1)}),
         "Error: unexpected EOF in DCM-file (DecodeRec47)"},
        {"short change", {0xFA, 0x81, 0x01, 0x00, 0xC1, 0x10, 1, 2}, "Error: unexpected EOF in DCM-file (DecodeRec41)"},
        {"short offset", {0xFA, 0x81, 0x01, 0x00, 0xC3, 0x00}, "Error: unexpected EOF in DCM-file (ReadOffset)"},
        {"short fill", {0xFA, 0x81, 0x01, 0x00, 0xC3, 0x00, 0x7F}, "Error: unexpected EOF in DCM-file (DecodeRec43)"},
        {"type at end", {0xFA, 0x81, 0x01, 0x00, 0xC7}, "Error: unexpected EOF in DCM-file"},
        {"sector 0", Cat({{0xFA, 0x81, 0x00, 0x00}, raw, {0x45}}),
         "Debug: DCM: writing sector 0 to memory image failed!"},
        {"sector 721", Cat({{0xFA, 0x81, 0xD1, 0x02}, raw, {0x45}}),
         "Debug: DCM: writing sector 721 to memory image failed!"},
        {"no sector number", Cat({{0xFA, 0x81, 0x01, 0x00}, raw}), "Error: unexpected EOF in DCM-file"},
        {"oversized", Cat({{0xFA, 0x81, 0x01, 0x00}, raw, {0x45}, Bytes(DCMCodec::cMaxFileLength, 0)}),
         "Error: DCM file too large (more than 1048576 bytes)"},
        {"one byte over 1 MiB", Cat({{0xFA, 0x81, 0x01, 0x00}, raw, {0x45}, Bytes(1048577 - 4 - 129 - 1, 0)}),
         "Error: DCM file too large (more than 1048576 bytes)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "d.dcm", c.fFile);
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        EXPECT_FALSE(img->ReadImageFromFile((dir / "d.dcm").c_str())) << c.fWhat;
        EXPECT_EQ(img->GetDiskFormat(), eNoDisk) << c.fWhat;
        const std::vector<std::string> lines = trace->Lines();
        ASSERT_FALSE(lines.empty()) << c.fWhat;
        EXPECT_EQ(lines.front(), c.fMessage) << c.fWhat << ": " << trace->fText;

        ScopedRecordingTracer quiet(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
        EXPECT_FALSE(img->ReadImageFromFile((dir / "d.dcm").c_str(), true));
        EXPECT_EQ(quiet->fText, "") << c.fWhat;
    }
}

} // namespace
