#include "image/AtpImage.h"
#include "image/ChunkWriter.h"
#include "image/StdFileIO.h"
#include "image/AtpImageText.h"
#include "image/ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Pattern(unsigned seed, unsigned length = 128)
{
    std::vector<unsigned char> data(length);
    for (unsigned i = 0; i < length; i++) {
        data[i] = static_cast<unsigned char>(seed * 31 + i * 7);
    }
    return data;
}

RCPtr<AtpSector> Sector(unsigned id, unsigned position, unsigned char status = 0xFF, unsigned seed = 0,
                        unsigned timeLength = 9920)
{
    const std::vector<unsigned char> data = Pattern(seed);
    return RCPtr<AtpSector>(new AtpSector(id, 128, data.data(), position, timeLength, status));
}

std::vector<unsigned> Positions(const AtpTrack& track)
{
    std::vector<unsigned> positions;
    for (unsigned i = 0; i < track.GetNumberOfSectors(); i++) {
        positions.push_back(track.GetSector(i)->GetPosition());
    }
    return positions;
}

TEST(AtpLayout, StandardSectorPositions)
{
    const struct {
        bool enhanced;
        unsigned track, sector, position;
    } cases[] = {
        {false, 0, 1, 0},        {false, 0, 3, 11072},  {false, 0, 2, 99648},   {false, 1, 1, 13414},
        {false, 0, 18, 188224},  {false, 39, 18, 86371}, {false, 0, 19, 0},     {false, 40, 1, 0},
        {false, 5, 0, 0},        {true, 0, 26, 192000}, {true, 0, 2, 99840},   {true, 0, 25, 92160},
        {true, 2, 26, 10495},    {true, 0, 27, 0},      {true, 40, 1, 0},
    };
    for (const auto& c : cases) {
        const unsigned got = c.enhanced ? AtpImage::CalculateEDSectorPosition(c.track, c.sector)
                                        : AtpImage::CalculateSDSectorPosition(c.track, c.sector);
        EXPECT_EQ(got, c.position) << (c.enhanced ? "ED" : "SD") << " track " << c.track << " sector " << c.sector;
    }
}

TEST(AtpTrack, KeepsSectorsInPositionOrderAndEqualPositionsInArrivalOrder)
{
    AtpTrack track(3);
    EXPECT_TRUE(track.IsEmpty());
    track.AddSector(Sector(1, 5000));
    track.AddSector(Sector(2, 100));
    track.AddSector(Sector(3, 5000));
    track.AddSector(Sector(4, 200000));
    track.AddSector(Sector(5, 100));
    ASSERT_EQ(track.GetNumberOfSectors(), 5u);
    std::vector<unsigned> ids;
    for (unsigned i = 0; i < 5; i++) {
        ids.push_back(track.GetSector(i)->GetID());
    }
    EXPECT_EQ(ids, (std::vector<unsigned>{2, 5, 1, 3, 4}));
    EXPECT_TRUE(track.GetSector(5).IsNull());
}

TEST(AtpTrack, FindSectorTakesTheNextUnderTheHeadAndWraps)
{
    AtpTrack track;
    track.AddSector(Sector(5, 1000, 0xFF, 1));
    track.AddSector(Sector(5, 100000, 0xFF, 2));
    track.AddSector(Sector(7, 150000, 0xFF, 3));
    const struct {
        unsigned id, position;
        bool found;
        unsigned at;
    } cases[] = {
        {5, 50000, true, 100000}, {5, 150000, true, 1000}, {5, 0, true, 1000},   {5, 1000, true, 1000},
        {5, 1001, true, 100000},  {7, 160000, true, 150000}, {7, 0, true, 150000}, {9, 500, false, 0},
    };
    for (const auto& c : cases) {
        RCPtr<AtpSector> result = Sector(99, 1);
        EXPECT_EQ(track.FindSector(c.id, result, c.position), c.found) << c.id << " from " << c.position;
        if (c.found) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->GetID(), c.id);
            EXPECT_EQ(result->GetPosition(), c.at) << c.id << " from " << c.position;
        } else {
            EXPECT_TRUE(result.IsNull());
        }
    }
    AtpTrack empty;
    RCPtr<AtpSector> result = Sector(1, 1);
    EXPECT_FALSE(empty.FindSector(1, result, 0));
    EXPECT_TRUE(result.IsNull());
}

TEST(AtpSector, DataCopiesOnlyWithTheExactLength)
{
    RCPtr<AtpSector> sector = Sector(1, 0, 0xFF, 4);
    std::vector<unsigned char> out(129, 0xEE);
    EXPECT_FALSE(sector->GetData(out.data(), 127));
    EXPECT_FALSE(sector->GetData(out.data(), 129));
    EXPECT_EQ(out, std::vector<unsigned char>(129, 0xEE));
    const std::vector<unsigned char> in = Pattern(9);
    EXPECT_FALSE(sector->SetData(in.data(), 127));
    ASSERT_TRUE(sector->GetData(out.data(), 128));
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 128), Pattern(4));
    EXPECT_TRUE(sector->SetData(in.data(), 128));
    ASSERT_TRUE(sector->GetData(out.data(), 128));
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 128), in);

    AtpSector empty;
    EXPECT_EQ(empty.GetID(), 0u);
    EXPECT_EQ(empty.GetDataLength(), 0u);
    EXPECT_EQ(empty.GetStatus(), 0xFF);
}

TEST(AtpImage, SizesFollowTrackZero)
{
    AtpImage none(0);
    EXPECT_EQ(none.GetNumberOfSectors(), 0u);
    EXPECT_EQ(none.GetImageSize(), 92160u);
    EXPECT_EQ(none.GetTrackDensity(0), eFM);

    AtpImage image(40);
    EXPECT_EQ(image.GetNumberOfTracks(), 40u);
    EXPECT_EQ(image.GetNumberOfSectors(), 720u);
    EXPECT_EQ(image.GetImageSize(), 92160u);
    EXPECT_EQ(image.GetDefaultSectorLength(), 128u);
    image.SetDensity(eMFM);
    EXPECT_EQ(image.GetNumberOfSectors(), 1040u);
    EXPECT_EQ(image.GetImageSize(), 133120u);
    EXPECT_FALSE(image.IsChanged());
    EXPECT_TRUE(image.IsAtpImage());
    EXPECT_FALSE(image.IsAtrImage());

    image.SetNumberOfTracks(3);
    EXPECT_TRUE(image.IsChanged());
    EXPECT_EQ(image.GetNumberOfTracks(), 3u);
    EXPECT_EQ(image.GetTrackDensity(0), eFM);
    EXPECT_EQ(image.GetTrack(2)->GetTrackNumber(), 2u);
    EXPECT_EQ(image.GetTrack(3), nullptr);
    EXPECT_FALSE(image.AddSector(3, Sector(1, 0)));
    RCPtr<AtpSector> result = Sector(1, 0);
    EXPECT_FALSE(image.FindSector(3, 1, result, 0));
    EXPECT_TRUE(result.IsNull());
}

TEST(AtpImage, FormattedDisksMapSectorNumbersToTracksAndIds)
{
    const struct {
        bool enhanced;
        unsigned sector, track, id;
    } cases[] = {
        {false, 1, 0, 1}, {false, 18, 0, 18}, {false, 19, 1, 1}, {false, 720, 39, 18},
        {true, 1, 0, 1},  {true, 27, 1, 1},   {true, 1040, 39, 26},
    };
    for (const auto& c : cases) {
        AtpImage image(0);
        ASSERT_TRUE(c.enhanced ? image.FormatEnhancedDensity() : image.FormatSingleDensity());
        EXPECT_TRUE(image.IsChanged());
        const std::vector<unsigned char> data = Pattern(c.sector);
        ASSERT_TRUE(image.WriteSector(c.sector, data.data(), 128)) << c.sector;
        RCPtr<AtpSector> sector;
        ASSERT_TRUE(image.FindSector(c.track, c.id, sector, 0));
        std::vector<unsigned char> stored(128);
        ASSERT_TRUE(sector->GetData(stored.data(), 128));
        EXPECT_EQ(stored, data) << c.sector;
        std::vector<unsigned char> read(128);
        ASSERT_TRUE(image.ReadSector(c.sector, read.data(), 128));
        EXPECT_EQ(read, data);
        EXPECT_EQ(sector->GetTimeLength(), c.enhanced ? 5600u : 9920u);
    }
    AtpImage sd(0);
    sd.FormatSingleDensity();
    EXPECT_EQ(sd.GetTrack(0)->GetNumberOfSectors(), 18u);
    EXPECT_EQ(sd.GetTrackDensity(39), eFM);
    AtpImage ed(0);
    ed.FormatEnhancedDensity();
    EXPECT_EQ(ed.GetTrack(39)->GetNumberOfSectors(), 26u);
    EXPECT_EQ(ed.GetTrackDensity(39), eMFM);
}

TEST(AtpImage, SectorAccessRefusesWhatTheStandardDiskLacks)
{
    AtpImage image(0);
    image.FormatSingleDensity();
    std::vector<unsigned char> buffer(129, 0);
    EXPECT_FALSE(image.ReadSector(0, buffer.data(), 128));
    EXPECT_FALSE(image.ReadSector(721, buffer.data(), 128));
    EXPECT_FALSE(image.ReadSector(1, buffer.data(), 127));
    EXPECT_FALSE(image.ReadSector(1, buffer.data(), 129));
    EXPECT_FALSE(image.WriteSector(721, buffer.data(), 128));
    EXPECT_FALSE(image.WriteSector(0, buffer.data(), 128));

    // A damaged sector is neither read nor written.
    RCPtr<AtpSector> sector;
    ASSERT_TRUE(image.FindSector(2, 4, sector, 0));
    sector->SetStatus(0xEF);
    EXPECT_FALSE(image.ReadSector(2 * 18 + 4, buffer.data(), 128));
    EXPECT_FALSE(image.WriteSector(2 * 18 + 4, buffer.data(), 128));

    // A track without the sector.
    image.SetNumberOfTracks(40);
    EXPECT_FALSE(image.ReadSector(1, buffer.data(), 128));

    AtpImage shortDisk(2);
    shortDisk.AddSector(0, Sector(1, 0));
    EXPECT_TRUE(shortDisk.ReadSector(1, buffer.data(), 128));
    EXPECT_FALSE(shortDisk.ReadSector(3 * 18 + 1, buffer.data(), 128));
}

TEST(AtpImage, WriteSectorMarksChangedAndHonoursWriteProtection)
{
    AtpImage image(0);
    image.FormatSingleDensity();
    image.SetChanged(false);
    const std::vector<unsigned char> data = Pattern(3);
    image.SetWriteProtect(true);
    EXPECT_FALSE(image.WriteSector(5, data.data(), 128));
    EXPECT_FALSE(image.IsChanged());
    image.SetWriteProtect(false);
    EXPECT_TRUE(image.WriteSector(5, data.data(), 128));
    EXPECT_TRUE(image.IsChanged());
}

// An image with what copy-protected disks hold: duplicate IDs, damaged sectors,
// odd timing, an empty track and a track of the other density.
RCPtr<AtpImage> IrregularImage()
{
    RCPtr<AtpImage> image(new AtpImage(40));
    image->FormatSingleDensity();
    image->SetNumberOfTracks(4);
    image->AddSector(0, Sector(1, 0, 0xFF, 1));
    image->AddSector(0, Sector(3, 11072, 0xFF, 2));
    image->AddSector(0, Sector(3, 150000, 0xEF, 3, 12000));
    image->AddSector(0, Sector(26, 208332, 0x00, 4, 208332));
    image->AddSector(1, Sector(18, 7, 0xF7, 5, 1));
    image->SetDensity(eMFM);
    image->AddSector(3, Sector(2, 99, 0xFF, 6, 5600));
    image->SetWriteProtect(true);
    return image;
}

TEST(AtpFile, SaveAndLoadKeepEverything)
{
    TempDir dir;
    RCPtr<AtpImage> original = IrregularImage();
    const std::string expected = DescribeAtpImage(*original);
    const struct {
        const char* name;
        bool gzip;
    } files[] = {{"disk.atp", false}, {"disk.atp.gz", true}, {"DISK.ATP.GZ", true}};
    for (const auto& f : files) {
        const char* name = f.name;
        original->SetChanged(true);
        ASSERT_TRUE(original->WriteImageToFile((dir / name).c_str())) << name;
        EXPECT_FALSE(original->IsChanged());
        const std::vector<unsigned char> bytes = ReadFileBytes(dir / name);
        ASSERT_GE(bytes.size(), 4u);
        if (f.gzip) {
            EXPECT_EQ(bytes[0], 0x1F) << name;
            EXPECT_EQ(bytes[1], 0x8B) << name;
        } else {
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "FORM");
        }

        RCPtr<AtpImage> loaded(new AtpImage(40));
        loaded->SetChanged(true);
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
        ASSERT_TRUE(loaded->ReadImageFromFile((dir / name).c_str())) << name;
        EXPECT_EQ(trace->fText, "");
        EXPECT_FALSE(loaded->IsChanged());
        EXPECT_TRUE(loaded->IsWriteProtected());
        EXPECT_EQ(DescribeAtpImage(*loaded), expected) << name;
    }
}

TEST(AtpFile, OneChangedByteInsideTheTrackDataIsAChecksumError)
{
    TempDir dir;
    ASSERT_TRUE(IrregularImage()->WriteImageToFile((dir / "good.atp").c_str()));
    std::vector<unsigned char> bytes = ReadFileBytes(dir / "good.atp");
    ASSERT_GT(bytes.size(), 24u);
    ASSERT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "ATP1");
    const unsigned atp1Length = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) | (unsigned(bytes[15]) << 24);
    // The flags in INFO, the middle of the first sector's data, and the last
    // byte of ATP1 (the end of the last sector's data).
    const std::string text(bytes.begin(), bytes.end());
    const size_t firstSect = text.find("SECT");
    ASSERT_NE(firstSect, std::string::npos);
    for (size_t offset : {size_t(16 + 8 + 4), firstSect + 8 + 9 + 64, size_t(16 + atp1Length - 1)}) {
        std::vector<unsigned char> damaged = bytes;
        damaged[offset] ^= 0x01;
        WriteFile(dir / "bad.atp", damaged);
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        AtpImage image(40);
        EXPECT_FALSE(image.ReadImageFromFile((dir / "bad.atp").c_str())) << offset;
        EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Error: checksum error"})) << offset;
        EXPECT_EQ(image.GetNumberOfTracks(), 0u);
    }
}

TEST(AtpImage, DumpFormat)
{
    AtpImage image(2);
    image.AddSector(0, Sector(1, 2000, 0x07, 0, 5600));
    image.AddSector(0, Sector(3, 100, 0xFF, 0, 5600));
    image.SetWriteProtect(true);
    std::ostringstream out;
    image.Dump(out, 1);
    EXPECT_EQ(out.str(), "    begin AtpImage {\n"
                         "        Tracks: 2\n"
                         "        write protected: yes\n"
                         "        begin track number 0 {\n"
                         "            density: FM\n"
                         "            begin sectors {\n"
                         "                id: 3 datalen: 128 pos: 100 timelen: 5600 status: 0xff\n"
                         "                id: 1 datalen: 128 pos: 2000 timelen: 5600 status: 0x7\n"
                         "            } // end sectors\n"
                         "        } // end track number 0\n"
                         "        begin track number 1 {\n"
                         "            density: FM\n"
                         "            empty track\n"
                         "        } // end track number 1\n"
                         "    } // end AtpImage\n");

    AtpImage mfm(1);
    mfm.SetDensity(eMFM);
    std::ostringstream line;
    mfm.GetTrack(0)->Dump(line, 0);
    EXPECT_EQ(line.str(), "begin track number 0 {\n    density: MFM\n    empty track\n} // end track number 0\n");
}

// A timed image file built chunk by chunk, so that each field can be made wrong.
struct FileSector {
    unsigned id;
    unsigned position;
    unsigned timeLength = 9920;
    unsigned length = 128;
    unsigned char status = 0xFF;
};

struct FileTrack {
    unsigned number = 0;
    std::vector<FileSector> sectors;
    unsigned density = 0;
    std::optional<unsigned> declaredSectors;
    bool truncatedHeader = false;
    std::optional<unsigned> timingNumber;
    std::optional<unsigned> timingSectors;
    bool omitTiming = false;
};

struct FileLayout {
    std::vector<FileTrack> tracks;
    std::optional<unsigned> infoTracks;
    bool truncatedInfo = false;
    bool strayChunks = false;
    bool omitCrc = false;
    bool badCrc = false;
    bool omitTiming = false;
    std::optional<unsigned> timingTracks;
};

FileLayout TwoTracks()
{
    FileLayout layout;
    for (unsigned t = 0; t < 2; t++) {
        FileTrack track;
        track.number = t;
        track.sectors = {{1, 500}, {2, 20000}, {3, 40000}};
        layout.tracks.push_back(track);
    }
    return layout;
}

std::vector<unsigned char> Build(const FileLayout& layout)
{
    RCPtr<ChunkWriter> form(new ChunkWriter("FORM"));
    RCPtr<ChunkWriter> atp1(new ChunkWriter("ATP1"));
    RCPtr<ChunkWriter> info(new ChunkWriter("INFO"));
    info->Write32(layout.infoTracks.value_or(static_cast<unsigned>(layout.tracks.size())));
    if (!layout.truncatedInfo) {
        info->Write32(0);
    }
    info->CloseChunk();
    atp1->AppendChunk(info);
    RCPtr<ChunkWriter> stray(new ChunkWriter("XTRA"));
    stray->Write32(0x12345678);
    stray->CloseChunk();
    for (const FileTrack& t : layout.tracks) {
        if (layout.strayChunks) {
            atp1->AppendChunk(stray);
        }
        RCPtr<ChunkWriter> trak(new ChunkWriter("TRAK"));
        trak->Write32(t.number);
        trak->Write32(t.declaredSectors.value_or(static_cast<unsigned>(t.sectors.size())));
        if (t.truncatedHeader) {
            trak->CloseChunk();
            atp1->AppendChunk(trak);
            continue;
        }
        trak->Write32(t.density);
        for (const FileSector& s : t.sectors) {
            if (layout.strayChunks) {
                trak->AppendChunk(stray);
            }
            RCPtr<ChunkWriter> sect(new ChunkWriter("SECT"));
            sect->Write32(s.id);
            sect->Write32(s.length);
            sect->Write8(s.status);
            const std::vector<unsigned char> data = Pattern(t.number * 100 + s.id, s.length);
            sect->WriteBlock(data.data(), s.length);
            sect->CloseChunk();
            trak->AppendChunk(sect);
        }
        trak->CloseChunk();
        atp1->AppendChunk(trak);
    }
    atp1->CloseChunk();
    form->AppendChunk(atp1);
    if (!layout.omitCrc) {
        RCPtr<ChunkWriter> crc(new ChunkWriter("CRC1"));
        crc->Write32(atp1->CalculateCRC32() ^ (layout.badCrc ? 1u : 0u));
        crc->CloseChunk();
        form->AppendChunk(crc);
    }
    if (!layout.omitTiming) {
        RCPtr<ChunkWriter> tim(new ChunkWriter("TIM1"));
        tim->Write32(layout.timingTracks.value_or(static_cast<unsigned>(layout.tracks.size())));
        for (const FileTrack& t : layout.tracks) {
            if (t.omitTiming) {
                continue;
            }
            if (layout.strayChunks) {
                tim->AppendChunk(stray);
            }
            RCPtr<ChunkWriter> tti(new ChunkWriter("TTI1"));
            tti->Write32(t.timingNumber.value_or(t.number));
            tti->Write32(t.timingSectors.value_or(static_cast<unsigned>(t.sectors.size())));
            for (const FileSector& s : t.sectors) {
                tti->Write32(s.position);
                tti->Write32(s.timeLength);
            }
            tti->CloseChunk();
            tim->AppendChunk(tti);
        }
        tim->CloseChunk();
        form->AppendChunk(tim);
    }
    form->CloseChunk();
    return std::vector<unsigned char>(form->GetBytes(), form->GetBytes() + form->GetLength());
}

TEST(AtpFile, AcceptsAConsistentFileWithUnknownChunksBetween)
{
    TempDir dir;
    FileLayout layout = TwoTracks();
    layout.strayChunks = true;
    layout.tracks[1].density = 1;
    layout.tracks[1].sectors[2].status = 0xEF;
    WriteFile(dir / "ok.atp", Build(layout));
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    AtpImage image(40);
    ASSERT_TRUE(image.ReadImageFromFile((dir / "ok.atp").c_str()));
    EXPECT_EQ(trace->fText, "");
    ASSERT_EQ(image.GetNumberOfTracks(), 2u);
    EXPECT_EQ(image.GetTrackDensity(0), eFM);
    EXPECT_EQ(image.GetTrackDensity(1), eMFM);
    EXPECT_FALSE(image.IsWriteProtected());
    for (unsigned t = 0; t < 2; t++) {
        EXPECT_EQ(Positions(*image.GetTrack(t)), (std::vector<unsigned>{500, 20000, 40000}));
        for (unsigned i = 0; i < 3; i++) {
            RCPtr<AtpSector> s = image.GetTrack(t)->GetSector(i);
            EXPECT_EQ(s->GetID(), i + 1);
            std::vector<unsigned char> data(128);
            ASSERT_TRUE(s->GetData(data.data(), 128));
            EXPECT_EQ(data, Pattern(t * 100 + i + 1));
        }
    }
    EXPECT_EQ(image.GetTrack(1)->GetSector(2)->GetStatus(), 0xEF);
}

TEST(AtpFile, UnknownDensityIsReportedAndReadAsSingleDensity)
{
    TempDir dir;
    FileLayout layout = TwoTracks();
    layout.tracks[0].density = 2;
    WriteFile(dir / "d.atp", Build(layout));
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    AtpImage image(40);
    EXPECT_TRUE(image.ReadImageFromFile((dir / "d.atp").c_str()));
    EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Error: unknown density 2"}));
    EXPECT_EQ(image.GetTrackDensity(0), eFM);
}

TEST(AtpFile, RefusesInconsistentFilesNamingTheFirstProblem)
{
    using Change = std::function<void(FileLayout&)>;
    const struct {
        const char* what;
        Change change;
        std::vector<std::string> errors;
    } cases[] = {
        {"sector id 27", [](FileLayout& l) { l.tracks[1].sectors[0].id = 27; },
         {"illegal sector ID 27", "initialization of sector 0 from SECT chunk failed",
          "initialization of track 1 from TRAK chunk failed"}},
        {"sector id 0", [](FileLayout& l) { l.tracks[0].sectors[2].id = 0; },
         {"illegal sector ID 0", "initialization of sector 2 from SECT chunk failed",
          "initialization of track 0 from TRAK chunk failed"}},
        {"data length 256", [](FileLayout& l) { l.tracks[0].sectors[1].length = 256; },
         {"illegal sector data length 256", "initialization of sector 1 from SECT chunk failed",
          "initialization of track 0 from TRAK chunk failed"}},
        {"data length 127", [](FileLayout& l) { l.tracks[0].sectors[0].length = 127; },
         {"illegal sector data length 127", "initialization of sector 0 from SECT chunk failed",
          "initialization of track 0 from TRAK chunk failed"}},
        {"equal positions", [](FileLayout& l) { l.tracks[0].sectors[1].position = 500; },
         {"illegal sector position 500", "setting timing information of track 0 from TTI1 chunk failed"}},
        {"falling positions", [](FileLayout& l) { l.tracks[1].sectors[2].position = 100; },
         {"illegal sector position 100", "setting timing information of track 1 from TTI1 chunk failed"}},
        {"position past the rotation", [](FileLayout& l) { l.tracks[0].sectors[2].position = 208333; },
         {"illegal sector position 208333", "setting timing information of track 0 from TTI1 chunk failed"}},
        {"time length past the rotation", [](FileLayout& l) { l.tracks[0].sectors[0].timeLength = 208333; },
         {"illegal sector time length 208333", "setting timing information of track 0 from TTI1 chunk failed"}},
        {"track number", [](FileLayout& l) { l.tracks[1].number = 5; },
         {"invalid track number: expected 1 got 5"}},
        {"huge track count", [](FileLayout& l) { l.infoTracks = 0xFFFFFFFFu; },
         {"initialization of AtpImage from INFO chunk failed"}},
        {"track count past the limit", [](FileLayout& l) { l.infoTracks = AtpImage::cMaxTracks + 1; },
         {"initialization of AtpImage from INFO chunk failed"}},
        {"short INFO", [](FileLayout& l) { l.truncatedInfo = true; },
         {"initialization of AtpImage from INFO chunk failed"}},
        {"missing track", [](FileLayout& l) { l.infoTracks = 3; }, {"cannot find TRAK (2) chunk in file"}},
        {"short TRAK header", [](FileLayout& l) { l.tracks[0].truncatedHeader = true; },
         {"initialization of track 0 from TRAK chunk failed"}},
        {"missing sector", [](FileLayout& l) { l.tracks[0].declaredSectors = 4; },
         {"cannot find SECT (3) chunk in file", "initialization of track 0 from TRAK chunk failed"}},
        {"256 sectors", [](FileLayout& l) { l.tracks[1].declaredSectors = 256; },
         {"cannot find SECT (3) chunk in file", "initialization of track 1 from TRAK chunk failed"}},
        {"huge sector count", [](FileLayout& l) { l.tracks[0].declaredSectors = 0xFFFFFFFFu; },
         {"cannot find SECT (3) chunk in file", "initialization of track 0 from TRAK chunk failed"}},
        {"checksum", [](FileLayout& l) { l.badCrc = true; }, {"checksum error"}},
        {"no CRC1", [](FileLayout& l) { l.omitCrc = true; }, {"cannot find CRC1 chunk in file"}},
        {"no TIM1", [](FileLayout& l) { l.omitTiming = true; }, {"cannot find TIM1 chunk in file"}},
        {"TIM1 track count", [](FileLayout& l) { l.timingTracks = 1; },
         {"number of tracks in ATP1 and TIM1 chunk don't match"}},
        {"missing TTI1", [](FileLayout& l) { l.tracks[1].omitTiming = true; },
         {"cannot find TTI1 (1) chunk in file"}},
        {"TTI1 track number", [](FileLayout& l) { l.tracks[1].timingNumber = 7; },
         {"invalid track number in timing information: expected 1 got 7",
          "setting timing information of track 1 from TTI1 chunk failed"}},
        {"TTI1 sector count", [](FileLayout& l) { l.tracks[0].timingSectors = 2; },
         {"invalid number of sectors in timing info of track 0",
          "setting timing information of track 0 from TTI1 chunk failed"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        FileLayout layout = TwoTracks();
        c.change(layout);
        WriteFile(dir / "bad.atp", Build(layout));
        std::vector<std::string> expected;
        for (const std::string& e : c.errors) {
            expected.push_back("Error: " + e);
        }
        {
            ScopedRecordingTracer trace(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
            AtpImage image(40);
            EXPECT_FALSE(image.ReadImageFromFile((dir / "bad.atp").c_str())) << c.what;
            EXPECT_EQ(trace->Lines(), expected) << c.what;
            EXPECT_EQ(image.GetNumberOfTracks(), 0u) << c.what;
        }
        ScopedRecordingTracer quiet(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
        AtpImage image(40);
        EXPECT_FALSE(image.ReadImageFromFile((dir / "bad.atp").c_str(), true)) << c.what;
        EXPECT_EQ(quiet->fText, "") << c.what;
    }
}

TEST(AtpFile, RefusesFilesThatAreNoChunkTree)
{
    TempDir dir;
    const std::vector<unsigned char> good = Build(TwoTracks());
    std::vector<unsigned char> cut(good.begin(), good.end() - 1);
    std::vector<unsigned char> lying = good;
    lying[7] = 0x01; // FORM claims 16 MB more than the file holds
    std::vector<unsigned char> noAtp1 = {'F', 'O', 'R', 'M', 4, 0, 0, 0, 1, 2, 3, 4};
    std::vector<unsigned char> noInfo = {'F', 'O', 'R', 'M', 8, 0, 0, 0, 'A', 'T', 'P', '1', 0, 0, 0, 0};
    // ATP1 claims one byte more than FORM holds.
    std::vector<unsigned char> atp1PastForm = {'F', 'O', 'R', 'M', 9, 0, 0, 0, 'A', 'T', 'P', '1', 2, 0, 0, 0, 0};
    const std::string text = "this is not a disk image\n";
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* error;
    } cases[] = {
        {"empty", {}, "cannot find FORM chunk in file"},
        {"text", std::vector<unsigned char>(text.begin(), text.end()), "cannot find FORM chunk in file"},
        {"cut short", cut, "cannot find FORM chunk in file"},
        {"FORM past the end", lying, "cannot find FORM chunk in file"},
        {"no ATP1", noAtp1, "cannot find ATP1 chunk in file"},
        {"ATP1 past FORM", atp1PastForm, "cannot find ATP1 chunk in file"},
        {"no INFO", noInfo, "cannot find INFO chunk in file"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "x.atp", c.bytes);
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        AtpImage image(40);
        EXPECT_FALSE(image.ReadImageFromFile((dir / "x.atp").c_str())) << c.what;
        EXPECT_EQ(trace->Lines(), (std::vector<std::string>{std::string("Error: ") + c.error})) << c.what;
    }

    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    AtpImage image(40);
    const std::string missing = (dir / "missing.atp");
    EXPECT_FALSE(image.ReadImageFromFile(missing.c_str()));
    EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Error: cannot open \"" + missing + "\" for reading"}));
}

TEST(AtpFile, SaveToAnUncreatableFileFails)
{
    TempDir dir;
    RCPtr<AtpImage> image = IrregularImage();
    image->SetChanged(true);
    const std::string name = (dir / "no/such/dir.atp");
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    EXPECT_FALSE(image->WriteImageToFile(name.c_str()));
    EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Error: cannot create " + name}));
    EXPECT_TRUE(image->IsChanged());
}

// A plain file that takes only part of a write, or whose close reports failure
// (as a full disk does when the buffered rest is flushed).
class FailingFileIO : public StdFileIO {
public:
    explicit FailingFileIO(bool failClose) : fFailClose(failClose) {}
    unsigned WriteBlock(const void* buffer, unsigned length) override
    {
        if (fFailClose) {
            return StdFileIO::WriteBlock(buffer, length);
        }
        return StdFileIO::WriteBlock(buffer, length / 2);
    }
    bool Close() override { return StdFileIO::Close() && !fFailClose; }

private:
    bool fFailClose;
};

class FailingAtpImage : public AtpImage {
public:
    explicit FailingAtpImage(bool failClose) : AtpImage(0), fFailClose(failClose) {}

protected:
    RCPtr<FileIO> CreateOutputFile(bool) const override { return RCPtr<FileIO>(new FailingFileIO(fFailClose)); }

private:
    bool fFailClose;
};

TEST(AtpFile, FailedWriteKeepsThePreviousFileAndTheChangedFlag)
{
    TempDir dir;
    const std::string name = (dir / "disk.atp");
    ASSERT_TRUE(IrregularImage()->WriteImageToFile(name.c_str()));
    const std::vector<unsigned char> before = ReadFileBytes(dir / "disk.atp");
    for (bool failClose : {false, true}) {
        FailingAtpImage image(failClose);
        image.FormatEnhancedDensity();
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(image.WriteImageToFile(name.c_str())) << failClose;
        EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Error: writing atp image failed!"}));
        EXPECT_TRUE(image.IsChanged());
        EXPECT_EQ(ReadFileBytes(dir / "disk.atp"), before);
    }
    const std::vector<std::string> names = dir.Entries();
    EXPECT_EQ(names, std::vector<std::string>{"disk.atp"});
}

} // namespace

namespace {

TEST(AtpFileBounds, HugeAndEndlessInputIsRefusedAfterTheLargestImage)
{
    // A 4 GiB sparse file and a gzip stream of zeros longer than any ATP file:
    // both are refused after reading one byte past the largest image.
    TempDir dir;
    const std::string sparse = dir / "sparse.atp";
    {
        FILE* f = std::fopen(sparse.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fclose(f);
        ASSERT_EQ(truncate(sparse.c_str(), off_t(4) << 30), 0);
    }
    const std::string zeros = dir / "zeros.atp.gz";
    {
        gzFile gz = gzopen(zeros.c_str(), "wb");
        ASSERT_TRUE(gz);
        std::vector<unsigned char> block(1 << 20, 0);
        for (unsigned written = 0; written <= AtpImage::cMaxFileLength; written += unsigned(block.size())) {
            ASSERT_EQ(gzwrite(gz, block.data(), unsigned(block.size())), int(block.size()));
        }
        ASSERT_EQ(gzclose(gz), Z_OK);
    }
    const std::string expected =
        "Error: ATP file too large (more than " + std::to_string(AtpImage::cMaxFileLength) + " bytes)";
    for (const std::string& name : {sparse, zeros}) {
        RCPtr<AtpImage> image(new AtpImage(40));
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(image->ReadImageFromFile(name.c_str()));
        EXPECT_EQ(trace->Lines(), std::vector<std::string>{expected});
        EXPECT_EQ(image->GetNumberOfTracks(), 0u);
    }
}

TEST(AtpFileBounds, AFileOfEmptyChunksIsWalkedWithoutAReaderPerChunk)
{
    // 8 MB of zero bytes are a million empty chunks in front of nothing: the
    // search for FORM passes them all and then reports it missing.
    TempDir dir;
    WriteFile(dir / "empty.atp", Bytes(8u << 20, 0));
    RCPtr<AtpImage> image(new AtpImage(40));
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    EXPECT_FALSE(image->ReadImageFromFile((dir / "empty.atp").c_str()));
    EXPECT_EQ(trace->Lines(), std::vector<std::string>{"Error: cannot find FORM chunk in file"});
}

} // namespace
