// An ATX file served by the timed drive through the drive table, as the Atari
// sees it on the NetSIO bus: the sector of several with one ID that the rotation
// brings first, the FDC status after a failed read, weak bytes that differ
// between reads, and the level-2 lines naming these events. Frame times come
// from a manual clock, so nothing depends on the wall clock.
#include "devices/DeviceManager.h"
#include "image/AtpImage.h"
#include "image/AtxCodec.h"
#include "image/AtxTestFiles.h"
#include "image/ImageTestSupport.h"
#include "sio/AtpSIOHandler.h"
#include "support/DriveBus.h"
#include "support/ManualTimeSource.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t cRotation = 208333;
constexpr unsigned cSD = 9920;
constexpr unsigned cRetry = 3125000;

class AtxDriveTest : public ::testing::Test {
protected:
    void Load(const std::string& name)
    {
        const std::vector<uint8_t> file = BuildAtx(ProtectedTrack());
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0 &&
            name.compare(name.size() - 3, 3, ".GZ") != 0) {
            WriteGzFile(fDir / name, file);
        } else {
            WriteFile(fDir / name, file);
        }
        ASSERT_TRUE(fManager.LoadDiskImage(1, (fDir / name).c_str(), true)) << name;
        ASSERT_TRUE(fBus.Handler(1)->IsAtpSIOHandler()) << name;
        static_cast<AtpSIOHandler*>(fBus.Handler(1).GetRawPointer())->SetTimeSource(&fClock);
        fBus.Wrapper()->SetFrameClock(&fClock);
    }
    void TearDown() override { fBus.Wrapper()->SetFrameClock(nullptr); }

    struct Timed {
        DriveBus::Outcome fOutcome;
        long fDelay = -1;
        std::vector<std::string> fEvents; // level-2 lines other than delays and frames
    };

    Timed At(uint64_t time, const AtariPeer::Command& command)
    {
        ScopedRecordingTracer trace(SIOTracer::eTraceAtpDelays);
        fClock.Set(time);
        Timed t;
        t.fOutcome = fBus.Transact(command);
        for (const std::string& line : trace->Lines()) {
            if (line.rfind("ATP delay: ", 0) == 0) {
                t.fDelay = std::stol(line.substr(11));
            } else if (!line.empty()) {
                t.fEvents.push_back(line);
            }
        }
        if (t.fDelay >= 0) {
            fBusyUntil = time + static_cast<uint64_t>(t.fDelay);
        }
        return t;
    }

    // A read of the sector that starts when the head (motor running, on track 0)
    // is just before `position`.
    Timed ReadWithHeadAt(unsigned sector, unsigned position)
    {
        const uint64_t after = fBusyUntil + 1000;
        const uint64_t t = after + (position + cRotation - after % cRotation) % cRotation;
        return At(t, DriveBus::Frame(0x52, sector, 128));
    }

    Bytes Status() { return At(fBusyUntil + 1, DriveBus::Frame(0x53, 0, 4)).fOutcome.fAnswer.fData; }

    static unsigned Position(unsigned units) { return AtxCodec::UnitsToMicroseconds(units); }

    TempDir fDir;
    DriveBus fBus;
    DeviceManager& fManager = fBus.Manager();
    ManualTimeSource fClock;
    uint64_t fBusyUntil = 0;
};

TEST_F(AtxDriveTest, AtxNamesLoadAsTimedDrivesWhateverTheirCase)
{
    for (const char* name : {"disk.atx", "DISK.ATX", "Disk.Atx.gz", "disk.atx.gz"}) {
        SCOPED_TRACE(name);
        Load(name);
        EXPECT_EQ(fManager.GetDiskImage(1)->GetNumberOfSectors(), 720u);
        EXPECT_EQ(Status(), (Bytes{0x10, 0xFF, 0xE0, 0x00}));
        fManager.UnloadDiskImage(1);
    }
}

TEST_F(AtxDriveTest, TheSectorComingNextUnderTheHeadAnswers)
{
    Load("p.atx");
    At(10 * cRotation, DriveBus::Frame(0x52, 1, 128)); // spin up
    // Just before the first copy: it answers at once.
    Timed first = ReadWithHeadAt(1, Position(100));
    EXPECT_EQ(first.fDelay, long(cSD));
    EXPECT_EQ(first.fOutcome.fAnswer.fData, Bytes(128, 0x11));
    EXPECT_EQ(first.fEvents, (std::vector<std::string>{
                                 "D1: phantom sector: track 0 ID 1, copy 1 of 2 at 800 us (head at 800 us)"}));
    // Past the first copy: the second one comes first.
    Timed second = ReadWithHeadAt(1, Position(100) + 1);
    EXPECT_EQ(second.fDelay, long(Position(18000) - Position(100) - 1 + cSD));
    EXPECT_EQ(second.fOutcome.fAnswer.fStatus, 'C');
    EXPECT_EQ(second.fOutcome.fAnswer.fData, Bytes(128, 0x12));
    EXPECT_EQ(second.fEvents, (std::vector<std::string>{
                                  "D1: phantom sector: track 0 ID 1, copy 2 of 2 at 143998 us (head at 801 us)"}));
}

TEST_F(AtxDriveTest, FailedReadsGiveErrorAfterRetriesAndTheFdcStatus)
{
    Load("p.atx");
    At(10 * cRotation, DriveBus::Frame(0x52, 1, 128));
    const struct {
        const char* what;
        unsigned sector;
        unsigned position; // units
        unsigned char status;
        long delay;
        std::vector<std::string> events;
    } cases[] = {
        {"CRC error", 2, 3000, 0xF7, long(cSD + cRetry), {}},
        {"deleted data", 4, 6000, 0xDF, long(cSD + cRetry), {}},
        {"long sector", 6, 12000, 0xFB, long(cSD + 128 * 64 + cRetry), {}},
        {"no data field", 5, 9000, 0xEF, long(cSD + cRetry),
         {"D1: missing record: track 0 ID 5 has no data field (status 0xef)"}},
        {"no such sector", 3, 0, 0xEF, long(cRetry), {"D1: missing record: no sector with ID 3 on track 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Timed r = ReadWithHeadAt(c.sector, Position(c.position));
        EXPECT_EQ(r.fOutcome.fAnswer.fStatus, 'E');
        EXPECT_EQ(r.fOutcome.fResult, SIOTracer::eAtpSectorStatus);
        EXPECT_EQ(r.fOutcome.fAnswer.fData.size(), 128u);
        if (c.sector != 3) {
            EXPECT_EQ(r.fDelay, c.delay);
        } else {
            EXPECT_GE(r.fDelay, c.delay);
        }
        EXPECT_EQ(r.fEvents, c.events);
        EXPECT_EQ(Status(), (Bytes{0x10, c.status, 0xE0, 0x00}));
    }
}

TEST_F(AtxDriveTest, WeakBytesDifferBetweenReads)
{
    Load("p.atx");
    At(10 * cRotation, DriveBus::Frame(0x52, 1, 128));
    std::vector<Bytes> reads;
    for (int i = 0; i < 3; i++) {
        Timed r = ReadWithHeadAt(7, Position(15000));
        EXPECT_EQ(r.fOutcome.fAnswer.fStatus, 'C');
        EXPECT_EQ(r.fEvents, (std::vector<std::string>{"D1: weak sector: track 0 ID 7, bytes 100-127 read at random"}));
        ASSERT_EQ(r.fOutcome.fAnswer.fData.size(), 128u);
        reads.push_back(r.fOutcome.fAnswer.fData);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Bytes(reads[i].begin(), reads[i].begin() + 100), Bytes(100, 0x77));
        const Bytes weak(reads[i].begin() + 100, reads[i].end());
        const Bytes next(reads[(i + 1) % 3].begin() + 100, reads[(i + 1) % 3].end());
        EXPECT_NE(weak, next);
    }
    // The file keeps its bytes: the image is unchanged.
    EXPECT_FALSE(fManager.DriveIsChanged(1));
}

TEST_F(AtxDriveTest, WritingBackAnAtxDriveWritesAtx)
{
    Load("p.atx");
    At(10 * cRotation, DriveBus::Frame(0x52, 1, 128));
    ASSERT_TRUE(fManager.WriteDiskImage(1, (fDir / "copy.atx").c_str()));
    const std::vector<unsigned char> written = ReadFileBytes(fDir / "copy.atx");
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "AT8X");
    ASSERT_TRUE(fManager.WriteDiskImage(1, (fDir / "copy.atp").c_str()));
    EXPECT_EQ(ReadFileBytes(fDir / "copy.atp")[0], 'F');
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    EXPECT_FALSE(fManager.WriteDiskImage(1, (fDir / "copy.atr").c_str()));
    EXPECT_EQ(trace->Lines(), (std::vector<std::string>{"Error: cannot convert ATP image into other image types!"}));
}

} // namespace
