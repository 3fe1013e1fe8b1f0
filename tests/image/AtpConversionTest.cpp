/*
 * Checks the conversion of an ATR memory image into a timed ATP image. The success case walks the
 * result twice, first by track to check layout and timing, then by sector number to compare the
 * data with the source. The refusal cases expect a null pointer together with exactly one trace
 * line, so the message text is part of what callers can rely on.
 */
#include "image/AtpConversion.h"
#include "image/ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AtpConversion, StandardDisksBecomeFormattedTimedDisksWithTheSameData)
{
    // position holds the layout function for the density, so one loop checks both formats against
    // the positions that AtpImage itself calculates.
    const struct {
        EDiskFormat format;
        unsigned sectorsPerTrack;
        EDensity density;
        unsigned timeLength;
        unsigned (*position)(unsigned, unsigned);
    } cases[] = {
        {e90kDisk, 18, eFM, 9920, &AtpImage::CalculateSDSectorPosition},
        {e130kDisk, 26, eMFM, 5600, &AtpImage::CalculateEDSectorPosition},
    };
    for (const auto& c : cases) {
        RCPtr<AtrMemoryImage> source = FilledImage(c.format);
        // Cleared so that the later check can show that converting does not mark the source as
        // changed.
        source->SetChanged(false);
        const Bytes before = ImageContents(*source);
        RCPtr<AtpImage> atp = CreateAtpImageFromAtrImage(source);
        ASSERT_TRUE(atp) << c.format;
        EXPECT_EQ(ImageContents(*source), before);
        EXPECT_FALSE(source->IsChanged());

        EXPECT_TRUE(atp->IsChanged());
        EXPECT_FALSE(atp->IsWriteProtected());
        EXPECT_EQ(atp->GetFileName(), nullptr);
        EXPECT_EQ(atp->GetNumberOfSectors(), source->GetNumberOfSectors());
        ASSERT_EQ(atp->GetNumberOfTracks(), 40u);
        for (unsigned t = 0; t < 40; t++) {
            const AtpTrack* track = atp->GetTrack(t);
            EXPECT_EQ(track->GetDensity(), c.density);
            ASSERT_EQ(track->GetNumberOfSectors(), c.sectorsPerTrack);
            // IDs count from 1, hence the extra slot. With the sector count already checked, IDs
            // in range and without repeats mean that each ID occurs exactly once.
            std::vector<bool> seen(c.sectorsPerTrack + 1, false);
            for (unsigned i = 0; i < track->GetNumberOfSectors(); i++) {
                RCPtr<AtpSector> s = track->GetSector(i);
                ASSERT_GE(s->GetID(), 1u);
                ASSERT_LE(s->GetID(), c.sectorsPerTrack);
                EXPECT_FALSE(seen[s->GetID()]);
                seen[s->GetID()] = true;
                EXPECT_EQ(s->GetPosition(), c.position(t, s->GetID()));
                if (i > 0) {
                    EXPECT_GT(s->GetPosition(), track->GetSector(i - 1)->GetPosition()) << t << "/" << i;
                }
                EXPECT_EQ(s->GetTimeLength(), c.timeLength);
                EXPECT_EQ(s->GetStatus(), 0xFF);
            }
        }
        for (unsigned sector = 1; sector <= source->GetNumberOfSectors(); sector++) {
            // The buffers start out different, so a read that reports success without filling got
            // does not pass by accident.
            Bytes expected(128), got(128, 0xEE);
            ASSERT_TRUE(source->ReadSector(sector, expected.data(), 128));
            ASSERT_TRUE(atp->ReadSector(sector, got.data(), 128)) << sector;
            ASSERT_EQ(got, expected) << sector;
        }
    }
}

TEST(AtpConversion, OnlySingleAndEnhancedDensityDisksConvert)
{
    RCPtr<AtrMemoryImage> empty(new AtrMemoryImage());
    RCPtr<AtrMemoryImage> custom(new AtrMemoryImage());
    // 1000 and 2880 sectors have the right 128-byte length but match neither 720 nor 1040, so the
    // sector length alone does not qualify an image.
    ASSERT_TRUE(custom->CreateImage(128, 1000));
    RCPtr<AtrMemoryImage> sd80(new AtrMemoryImage());
    ASSERT_TRUE(sd80->CreateImage(128, 2880));
    for (const RCPtr<AtrMemoryImage>& image :
         {FilledImage(e180kDisk), FilledImage(e360kDisk), custom, sd80, empty}) {
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
        EXPECT_TRUE(CreateAtpImageFromAtrImage(image).IsNull());
        EXPECT_EQ(trace->Lines(),
                  (std::vector<std::string>{"Error: can only convert 90k and 130k images into ATP format"}));
    }
}

// A 90k image that cannot deliver one of its sectors.
class UnreadableSectorImage : public AtrMemoryImage {
public:
    bool ReadSector(unsigned sector, unsigned char* buffer, unsigned length) const override
    {
        // Sector 400 is ID 4 on track 22 (399 / 18 = 22, remainder 3), well inside the disk, and
        // no partly filled image may come back.
        return sector != 400 && AtrMemoryImage::ReadSector(sector, buffer, length);
    }
};

TEST(AtpConversion, UnreadableSourceSectorGivesNoImage)
{
    RCPtr<UnreadableSectorImage> image(new UnreadableSectorImage());
    ASSERT_TRUE(image->CreateImage(e90kDisk));
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
    EXPECT_TRUE(CreateAtpImageFromAtrImage(image).IsNull());
    EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Debug: error accessing internal ATR image!"}));
}

} // namespace
