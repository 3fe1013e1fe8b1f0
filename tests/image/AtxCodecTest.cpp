// ATX files into the timed model and back: every field a preserved copy-protected
// disk carries, the round trips through ATP and ATX, and the refusal of damaged
// files with a message and an empty image.
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtpImageText.h"
#include "image/AtxCodec.h"
#include "image/AtxTestFiles.h"
#include "image/ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

RCPtr<AtpImage> Load(const std::string& path, bool quiet = true)
{
    RCPtr<AtpImage> image(new AtpImage(40));
    if (!image->ReadImageFromFile(path.c_str(), quiet)) {
        return RCPtr<AtpImage>();
    }
    return image;
}

RCPtr<AtpSector> SectorAt(const AtpImage& image, unsigned track, unsigned index)
{
    return image.GetTrack(track)->GetSector(index);
}

TEST(AtxCodec, AngularUnitsAndMicrosecondsAreExactInverses)
{
    for (unsigned u = 0; u < AtxCodec::cUnitsPerRotation; u++) {
        ASSERT_EQ(AtxCodec::MicrosecondsToUnits(AtxCodec::UnitsToMicroseconds(u)), u) << u;
    }
    EXPECT_EQ(AtxCodec::UnitsToMicroseconds(1384), 11072u); // 8 us a unit, a little less over a turn
    EXPECT_EQ(AtxCodec::MicrosecondsToUnits(208332), 26041u);
}

TEST(AtxCodec, ProtectedTrackLoadsEveryFeature)
{
    TempDir dir;
    WriteFile(dir / "p.atx", BuildAtx(ProtectedTrack()));
    RCPtr<AtpImage> image = Load(dir / "p.atx");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetNumberOfTracks(), 40u);
    EXPECT_EQ(image->GetNumberOfSectors(), 720u);
    EXPECT_FALSE(image->IsChanged());
    const AtpTrack* track = image->GetTrack(0);
    ASSERT_EQ(track->GetNumberOfSectors(), 7u);
    EXPECT_TRUE(image->GetTrack(1)->IsEmpty());
    const struct {
        unsigned id, status, position, weak, physical, time;
        unsigned char fill;
    } expected[] = {
        {1, 0xFF, AtxCodec::UnitsToMicroseconds(100), AtpSector::cNoWeakData, 0, 9920, 0x11},
        {2, 0xF7, AtxCodec::UnitsToMicroseconds(3000), AtpSector::cNoWeakData, 0, 9920, 0x22},
        {4, 0xDF, AtxCodec::UnitsToMicroseconds(6000), AtpSector::cNoWeakData, 0, 9920, 0x44},
        {5, 0xEF, AtxCodec::UnitsToMicroseconds(9000), AtpSector::cNoWeakData, 0, 9920, 0x00},
        {6, 0xFB, AtxCodec::UnitsToMicroseconds(12000), AtpSector::cNoWeakData, 256, 9920 + 128 * 64, 0x66},
        {7, 0xFF, AtxCodec::UnitsToMicroseconds(15000), 100, 0, 9920, 0x77},
        {1, 0xFF, AtxCodec::UnitsToMicroseconds(18000), AtpSector::cNoWeakData, 0, 9920, 0x12},
    };
    for (unsigned i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        RCPtr<AtpSector> s = SectorAt(*image, 0, i);
        EXPECT_EQ(s->GetID(), expected[i].id);
        EXPECT_EQ(s->GetStatus(), expected[i].status);
        EXPECT_EQ(s->GetPosition(), expected[i].position);
        EXPECT_EQ(s->GetWeakOffset(), expected[i].weak);
        EXPECT_EQ(s->GetPhysicalLength(), expected[i].physical);
        EXPECT_EQ(s->GetTimeLength(), expected[i].time);
        std::vector<unsigned char> data(128);
        ASSERT_TRUE(s->GetData(data.data(), 128));
        EXPECT_EQ(data, std::vector<unsigned char>(128, expected[i].fill));
    }
    // The sector interface sees the first sector 1 and nothing of the faulty ones.
    unsigned char buffer[128];
    ASSERT_TRUE(image->ReadSector(1, buffer, 128));
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_FALSE(image->ReadSector(2, buffer, 128));
    EXPECT_FALSE(image->ReadSector(3, buffer, 128));

    // tracklist shows the extras in the sector line.
    std::ostringstream dump;
    track->Dump(dump, 0);
    EXPECT_NE(dump.str().find("id: 6 datalen: 128 pos: 95999 timelen: 18112 status: 0xfb physlen: 256\n"),
              std::string::npos)
        << dump.str();
    EXPECT_NE(dump.str().find("status: 0xff weak: 100-127\n"), std::string::npos) << dump.str();
}

TEST(AtxCodec, RoundTripsThroughAtpAndAtxKeepEverything)
{
    TempDir dir;
    std::vector<AtxTestTrack> tracks = ProtectedTrack();
    AtxTestTrack ed{1, true, {{26, 0x00, 26041, 0x26}, {3, 0x08, 0, 0x03, 0}}};
    tracks.push_back(ed);
    WriteFile(dir / "in.atx", BuildAtx(tracks));
    RCPtr<AtpImage> first = Load(dir / "in.atx");
    ASSERT_TRUE(first);
    const std::string expected = DescribeAtpImage(*first);
    EXPECT_EQ(first->GetTrackDensity(1), eMFM);

    ASSERT_TRUE(first->WriteImageToFile((dir / "mid.atp").c_str()));
    RCPtr<AtpImage> viaAtp = Load(dir / "mid.atp");
    ASSERT_TRUE(viaAtp);
    EXPECT_EQ(DescribeAtpImage(*viaAtp), expected);

    for (const char* name : {"out.atx", "out.ATX.gz"}) {
        ASSERT_TRUE(viaAtp->WriteImageToFile((dir / name).c_str())) << name;
        RCPtr<AtpImage> back = Load(dir / name);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(DescribeAtpImage(*back), expected) << name;
    }
    EXPECT_EQ(Gunzip(dir / "out.ATX.gz"), ReadFileBytes(dir / "out.atx"));

    // The file written says who wrote it, and its end is its length.
    const std::vector<unsigned char> out = ReadFileBytes(dir / "out.atx");
    ASSERT_GE(out.size(), 48u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "AT8X");
    EXPECT_EQ(out[8] | (out[9] << 8), int(AtxCodec::cCreator));
    EXPECT_EQ(out[28] | (out[29] << 8), 48);
    EXPECT_EQ(unsigned(out[32] | (out[33] << 8) | (out[34] << 16)), unsigned(out.size()));
    // Writing what was read gives the same bytes again.
    RCPtr<AtpImage> again = Load(dir / "out.atx");
    ASSERT_TRUE(again->WriteImageToFile((dir / "again.atx").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / "again.atx"), out);
}

TEST(AtxCodec, ConvertedSectorImagesKeepTheirSectors)
{
    // ATX counts positions in 8 us steps: a sector moves by at most half a step.
    TempDir dir;
    for (EDiskFormat format : {e90kDisk, e130kDisk}) {
        SCOPED_TRACE(format);
        RCPtr<AtrMemoryImage> source = FilledImage(format);
        RCPtr<AtpImage> timed = CreateAtpImageFromAtrImage(source);
        ASSERT_TRUE(timed);
        ASSERT_TRUE(timed->WriteImageToFile((dir / "c.atx").c_str()));
        RCPtr<AtpImage> back = Load(dir / "c.atx");
        ASSERT_TRUE(back);
        ASSERT_EQ(back->GetNumberOfSectors(), source->GetNumberOfSectors());
        for (unsigned s = 1; s <= source->GetNumberOfSectors(); s++) {
            unsigned char a[128], b[128];
            ASSERT_TRUE(source->ReadSector(s, a, 128));
            ASSERT_TRUE(back->ReadSector(s, b, 128)) << s;
            ASSERT_EQ(std::vector<unsigned char>(a, a + 128), std::vector<unsigned char>(b, b + 128)) << s;
        }
        for (unsigned t = 0; t < 40; t++) {
            const AtpTrack* want = timed->GetTrack(t);
            const AtpTrack* got = back->GetTrack(t);
            ASSERT_EQ(got->GetNumberOfSectors(), want->GetNumberOfSectors());
            EXPECT_EQ(got->GetDensity(), want->GetDensity());
            for (unsigned i = 0; i < want->GetNumberOfSectors(); i++) {
                EXPECT_EQ(got->GetSector(i)->GetID(), want->GetSector(i)->GetID());
                EXPECT_LE(std::abs(int(got->GetSector(i)->GetPosition()) - int(want->GetSector(i)->GetPosition())), 4);
                EXPECT_EQ(got->GetSector(i)->GetTimeLength(), want->GetSector(i)->GetTimeLength());
            }
        }
        const std::vector<unsigned char> file = ReadFileBytes(dir / "c.atx");
        EXPECT_EQ(file[18], format == e130kDisk ? 1 : 0);
        // 40 track records of 18 or 26 sectors of 128 bytes.
        const unsigned spt = format == e130kDisk ? 26 : 18;
        EXPECT_EQ(file.size(), 48u + 40u * (32 + 8 + 8 * spt + 8 + 128 * spt + 8));
    }
}

TEST(AtxCodec, SectorsTheDriveCannotAddressAreLeftOutWithAWarning)
{
    TempDir dir;
    AtxTestTrack t{0, false, {{0, 0, 10, 1}, {1, 0, 20, 2}, {30, 0, 30, 3}, {2, 0, 26042 + 5, 4}}};
    WriteFile(dir / "w.atx", BuildAtx({t}));
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    RCPtr<AtpImage> image = Load(dir / "w.atx", false);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetTrack(0)->GetNumberOfSectors(), 2u);
    EXPECT_EQ(SectorAt(*image, 0, 0)->GetID(), 2u); // wrapped to unit 5
    EXPECT_EQ(SectorAt(*image, 0, 0)->GetPosition(), AtxCodec::UnitsToMicroseconds(5));
    EXPECT_EQ(trace->Lines(),
              (std::vector<std::string>{
                  "Warning: ATX image: 2 sectors with IDs outside 1-26 left out (no drive can address them)",
                  "Warning: ATX image: 1 sector positions past one rotation taken modulo the rotation"}));
}

TEST(AtxCodec, WhatAtxCannotCarryIsRefusedOrNamed)
{
    TempDir dir;
    RCPtr<AtpImage> image(new AtpImage(40));
    ASSERT_TRUE(image->FormatSingleDensity());
    RCPtr<AtpSector> s;
    ASSERT_TRUE(image->FindSector(0, 1, s, 0));
    s->SetStatus(0xBF); // bit 6 is the file's own marker
    {
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(image->WriteImageToFile((dir / "x.atx").c_str()));
        EXPECT_EQ(trace->Lines(), (std::vector<std::string>{
                                      "Error: sector 1 of track 0 has status 0xbf, which ATX cannot store"}));
        EXPECT_TRUE(dir.Entries().empty());
    }
    s->SetStatus(0xFF);
    s->SetTiming(s->GetPosition(), 5000);
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    EXPECT_TRUE(image->WriteImageToFile((dir / "x.atx").c_str()));
    EXPECT_EQ(trace->Lines(),
              (std::vector<std::string>{
                  "Warning: ATX keeps no sector durations: 1 sectors will read back with their standard duration"}));
    RCPtr<AtpImage> tooMany(new AtpImage(41));
    EXPECT_FALSE(tooMany->WriteImageToFile((dir / "y.atx").c_str()));
}

// Bytes of a valid one-track file, for the damage below.
std::vector<uint8_t> Plain()
{
    return BuildAtx({{0, false, {{1, 0, 100, 0x11}, {2, 0, 2000, 0x22}}}});
}

TEST(AtxCodec, DamagedFilesAreRefusedWithAMessageAndLeaveNoImage)
{
    // Track record at 48: header 32, list at 80 (8 + 16), data chunk at 104.
    const struct {
        const char* what;
        std::vector<std::pair<size_t, std::vector<uint8_t>>> patches; // offset, bytes
        size_t cut;                                                  // 0: keep length
        const char* message;
    } cases[] = {
        {"cut after the signature", {}, 10, "Error: ATX file too short for its header (10 bytes)"},
        {"cut in the header", {}, 47, "Error: ATX file too short for its header (47 bytes)"},
        {"cut in a record header", {}, 52, "Error: truncated ATX record at offset 48"},
        {"cut in the sector data", {}, 200, "Error: ATX record at offset 48 runs past the end of the file"},
        {"double density", {{18, {2}}}, 0, "Error: double-density ATX images are not supported"},
        {"unknown density", {{18, {7}}}, 0, "Error: unknown ATX density 7"},
        {"track data offset into the header", {{28, {20, 0, 0, 0}}}, 0,
         "Error: ATX track data offset 20 points into the header"},
        {"track data offset past the end", {{28, {0, 0, 1, 0}}}, 0,
         "Error: ATX track data offset 65536 lies past the end of the file (376 bytes)"},
        {"record length below its header", {{48, {4, 0, 0, 0}}}, 0,
         "Error: ATX record at offset 48 has an illegal length of 4 bytes"},
        {"record shorter than a track header", {{48, {16, 0, 0, 0}}}, 0,
         "Error: ATX track record at offset 48 is too short (16 bytes)"},
        {"track number out of range", {{56, {40}}}, 0, "Error: ATX track number 40 out of range (0-39)"},
        {"too many sectors", {{58, {0, 1}}}, 0, "Error: ATX track 0 lists 256 sectors, more than a track can hold"},
        {"sector count above the list", {{58, {3}}}, 0, "Error: ATX track 0: sector list too short for 3 sectors"},
        {"chunk offset into the track header", {{68, {8, 0, 0, 0}}}, 0,
         "Error: ATX track 0: chunk offset 8 points into the track header"},
        {"chunk offset outside the record", {{68, {0, 2, 0, 0}}}, 0,
         "Error: ATX track 0: chunk offset 512 lies outside the track record"},
        {"chunk that stands still", {{80, {4, 0, 0, 0}}}, 0,
         "Error: ATX track 0: chunk at offset 32 has an illegal length of 4 bytes"},
        {"chunk past the record", {{80, {0, 2, 0, 0}}}, 0,
         "Error: ATX track 0: chunk at offset 32 runs past the end of the track record"},
        {"sector data offset into the track header", {{80 + 8 + 4, {4, 0, 0, 0}}}, 0,
         "Error: ATX track 0 sector 1: data offset 4 lies outside the sector data"},
        {"sector data offset past the data", {{80 + 8 + 4, {0, 1, 0, 0}}}, 0,
         "Error: ATX track 0 sector 1: data offset 256 lies outside the sector data"},
        {"two sectors at one position", {{80 + 16 + 2, {100, 0}}}, 0,
         "Error: ATX track 0: two sectors at angular position 100"},
        {"not an ATX file", {{0, {'A', 'T', '8', 'Y'}}}, 0, "Error: cannot find FORM chunk in file"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = Plain();
        ASSERT_EQ(file.size(), 376u);
        for (const auto& p : c.patches) {
            std::copy(p.second.begin(), p.second.end(), file.begin() + long(p.first));
        }
        if (c.cut != 0) {
            file.resize(c.cut);
        }
        WriteFile(dir / "bad.atx", file);
        RCPtr<AtpImage> image(new AtpImage(40));
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(image->ReadImageFromFile((dir / "bad.atx").c_str()));
        EXPECT_EQ(trace->Lines(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(image->GetNumberOfTracks(), 0u);
        EXPECT_FALSE(image->IsChanged());
    }
}

TEST(AtxCodec, ChunkFaultsOfExtrasAndListsAreRefused)
{
    TempDir dir;
    const struct {
        const char* what;
        std::vector<AtxTestTrack> tracks;
        const char* message;
    } cases[] = {
        {"track twice", {{3, false, {}}, {3, false, {}}}, "Error: ATX track 3 appears twice"},
        {"bad size code", {{0, false, {{1, 0x44, 10, 1, -1, 5}}}},
         "Error: ATX track 0 sector 1: illegal extended sector size code 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "bad.atx", BuildAtx(c.tracks));
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(Load(dir / "bad.atx", false));
        EXPECT_EQ(trace->Lines(), (std::vector<std::string>{c.message}));
    }
    // A weak-data chunk for a sector the list does not have.
    std::vector<uint8_t> file = BuildAtx({{0, false, {{1, 0, 10, 1, 5}}}});
    file[48 + 32 + 16 + 136 + 5] = 9;
    WriteFile(dir / "bad.atx", file);
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    EXPECT_FALSE(Load(dir / "bad.atx", false));
    EXPECT_EQ(trace->Lines(),
              (std::vector<std::string>{"Error: ATX track 0: weak data chunk at offset 184 for sector 9 of 1"}));
}

TEST(AtxCodec, HugeInputIsRefusedUnreadBeyondTheLargestImage)
{
    TempDir dir;
    std::vector<uint8_t> file = Plain();
    file.resize(AtxCodec::cMaxFileLength + 1, 0);
    WriteGzFile(dir / "huge.atx.gz", file);
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    EXPECT_FALSE(Load(dir / "huge.atx.gz", false));
    EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Error: ATX file too large (more than 4194304 bytes)"}));
}

} // namespace
