// The timed drive on the NetSIO bus, through the drive table: the delays of its
// timing model, read from the "ATP delay" trace with frame times set by a manual
// clock (nothing waits on the wall clock), and the answers and status bytes the
// Atari sees.
#include "devices/DeviceManager.h"
#include "dos/VestrixCode.h"
#include "image/AtpImage.h"
#include "sio/AtpSIOHandler.h"
#include "support/DriveBus.h"
#include "support/ManualTimeSource.h"
#include "support/RecordingTracer.h"
#include "image/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t cRotation = 208333;
constexpr unsigned cSpinUp = 500000;
constexpr unsigned cRetry = 3125000;
constexpr unsigned cSD = 9920; // time a single-density sector takes to pass
constexpr unsigned cED = 5600;

unsigned StepUp(unsigned tracks)
{
    return tracks * 20316 + 40470;
}

unsigned StepDown(unsigned tracks)
{
    return tracks * 20292 + 20154;
}

class AtpDriveTest : public ::testing::TestWithParam<EBus> {
protected:
    void SetUp() override
    {
        RCPtr<AtpImage> image(new AtpImage(40));
        ASSERT_TRUE(image->FormatSingleDensity());
        RCPtr<AtpSector> faulty;
        ASSERT_TRUE(image->FindSector(0, 2, faulty, 0));
        faulty->SetStatus(0xF7);
        ASSERT_TRUE(image->WriteImageToFile((fDir / "timed.atp").c_str()));
        ASSERT_TRUE(fManager.LoadDiskImage(1, (fDir / "timed.atp").c_str(), true));
        ASSERT_TRUE(fBus.Handler(1)->IsAtpSIOHandler());
        static_cast<AtpSIOHandler*>(fBus.Handler(1).GetRawPointer())->SetTimeSource(&fClock);
        fBus.Wrapper()->SetFrameClock(&fClock);
    }
    void TearDown() override { fBus.Wrapper()->SetFrameClock(nullptr); }

    AtpImage& Image() { return *static_cast<AtpImage*>(fManager.GetDiskImage(1).GetRawPointer()); }

    // The first time from `after` on at which the head, `offset` after the frame,
    // is at `position` of the rotation: the sector then needs no rotational wait.
    static uint64_t Aligned(uint64_t after, unsigned offset, unsigned position)
    {
        const uint64_t phase = (after + offset) % cRotation;
        return after + (position + cRotation - phase) % cRotation;
    }

    struct Timed {
        DriveBus::Outcome fOutcome;
        long fDelay = -1; // -1: no delay traced
        std::string fLevel2;
    };

    // Sends the command with the frame stamped at `time`.
    Timed At(uint64_t time, const AtariPeer::Command& command)
    {
        ScopedRecordingTracer delays(SIOTracer::eTraceAtpDelays | SIOTracer::eTraceCommands);
        fClock.Set(time);
        Timed t;
        t.fOutcome = fBus.Transact(command);
        for (const std::string& line : delays->Lines()) {
            if (line.rfind("ATP delay: ", 0) == 0) {
                t.fDelay = std::stol(line.substr(11));
            } else if (line.rfind("command frame", 0) == 0) {
                t.fLevel2 = line;
            }
        }
        if (t.fDelay >= 0) {
            fBusyUntil = time + static_cast<uint64_t>(t.fDelay);
        }
        return t;
    }

    Bytes Status(uint64_t time) { return At(time, DriveBus::Frame(0x53, 0, 4)).fOutcome.fAnswer.fData; }

    TempDir fDir;
    DriveBus fBus{GetParam()};
    DeviceManager& fManager = fBus.Manager();
    ManualTimeSource fClock;
    uint64_t fBusyUntil = 0;
    const uint64_t fStart = 5000 * cRotation;
};

TEST_P(AtpDriveTest, SpinUpStepsAndRotation)
{
    const unsigned sd11 = AtpImage::CalculateSDSectorPosition(1, 1);
    const unsigned sd51 = AtpImage::CalculateSDSectorPosition(5, 1);
    struct Step {
        const char* what;
        unsigned sector;
        uint64_t after;   // from the end of the previous command
        unsigned offset;  // motor and step time before the head is on the track
        unsigned position;
        unsigned extraWait;
        long delay;
    } steps[] = {
        {"first read spins up", 1, 0, cSpinUp, 0, 0, cSpinUp + cSD},
        {"same sector, motor running", 1, 1000, 0, 0, 0, cSD},
        {"missed it by one: a whole turn", 1, 1000, 0, 0, 1, long(cRotation) - 1 + cSD},
        {"track 0 to 1", 19, 1000, StepUp(1), sd11, 0, StepUp(1) + cSD},
        {"track 1 to 0", 1, 1000, StepDown(1), 0, 0, StepDown(1) + cSD},
        {"track 0 to 5", 91, 1000, StepUp(5), sd51, 0, StepUp(5) + cSD},
        {"just under 8 s idle", 91, 7800000, 0, sd51, 0, cSD},
        {"8 s idle spins up again", 91, 8000000, cSpinUp, sd51, 0, cSpinUp + cSD},
    };
    uint64_t previousEnd = fStart;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const uint64_t t = Aligned(previousEnd + s.after, s.offset, s.position) + s.extraWait;
        Timed r = At(t, DriveBus::Frame(0x52, s.sector, 128));
        EXPECT_EQ(r.fDelay, s.delay);
        EXPECT_EQ(r.fOutcome.fResult, 0);
        EXPECT_EQ(r.fOutcome.fAnswer.fStatus, 'C');
        EXPECT_EQ(r.fOutcome.fAnswer.fData.size(), 128u);
        previousEnd = t + static_cast<uint64_t>(r.fDelay);
        ASSERT_LT(previousEnd, fClock.Peek() + 1); // the answer waited until then
    }
    EXPECT_EQ(Status(previousEnd + 100), (Bytes{0x10, 0xFF, 0xE0, 0x00}));
    EXPECT_EQ(Status(previousEnd + 8000000), (Bytes{0x00, 0xFF, 0xE0, 0x00}));
}

TEST_P(AtpDriveTest, FaultySectorAnswersErrorAfterTheRetries)
{
    const uint64_t t = Aligned(fStart, cSpinUp, AtpImage::CalculateSDSectorPosition(0, 2));
    Timed r = At(t, DriveBus::Frame(0x52, 2, 128));
    EXPECT_EQ(r.fDelay, long(cSpinUp + cSD + cRetry));
    EXPECT_EQ(r.fOutcome.fAnswer.fAck, AtariPeer::eAck);
    EXPECT_EQ(r.fOutcome.fAnswer.fStatus, 'E');
    EXPECT_TRUE(r.fOutcome.fAnswer.fHaveData);
    EXPECT_EQ(r.fOutcome.fResult, SIOTracer::eAtpSectorStatus);
    EXPECT_EQ(r.fLevel2, "command frame [ 31 52 02 00 ]  ERROR: ATP sector status f7");
    EXPECT_EQ(Status(fBusyUntil + 10), (Bytes{0x10, 0xF7, 0xE0, 0x00}));
}

TEST_P(AtpDriveTest, LoaderSectorsAreAnsweredWithoutTouchingTheTiming)
{
    const uint64_t t = Aligned(fStart, cSpinUp, AtpImage::CalculateSDSectorPosition(0, 2));
    ASSERT_EQ(At(t, DriveBus::Frame(0x52, 2, 128)).fOutcome.fResult, SIOTracer::eAtpSectorStatus);
    const uint64_t readEnd = fBusyUntil;

    // Late in the motor's run time, long after the faulty read.
    Bytes expected(128);
    ASSERT_TRUE(VestrixCode::GetInstance()->GetVestrixSector(44, expected.data(), 128));
    Timed loader = At(readEnd + 7900000, DriveBus::Frame(0x6D, 44, 128));
    EXPECT_EQ(loader.fOutcome.fAnswer.fAck, AtariPeer::eAck);
    EXPECT_EQ(loader.fOutcome.fAnswer.fStatus, 'C');
    EXPECT_EQ(loader.fOutcome.fAnswer.fData, expected);
    EXPECT_EQ(loader.fOutcome.fResult, 0);
    EXPECT_EQ(loader.fDelay, -1);
    EXPECT_EQ(loader.fLevel2, "command frame [ 31 6d 2c 00 ]  OK");
    const unsigned after = VestrixCode::GetInstance()->GetLoaderSectorCount() + 1;
    Timed beyond = At(readEnd + 7900000, DriveBus::Frame(0x6D, after, 128));
    EXPECT_EQ(beyond.fOutcome.fAnswer.fAck, AtariPeer::eNak);
    EXPECT_EQ(beyond.fOutcome.fResult, SIOTracer::eIllegalSector);

    // The last status is still the read's, and the motor stops 8 s after the
    // read: the loader command kept it neither running nor busy.
    EXPECT_EQ(Status(readEnd + 7950000), (Bytes{0x10, 0xF7, 0xE0, 0x00}));
    const uint64_t again = Aligned(readEnd + 8000000, cSpinUp, 0);
    EXPECT_EQ(At(again, DriveBus::Frame(0x52, 1, 128)).fDelay, long(cSpinUp + cSD));
}

TEST_P(AtpDriveTest, EnhancedDensityFormatMakesSector721Exist)
{
    Timed r = At(fStart, DriveBus::Frame(0x52, 721, 128));
    EXPECT_EQ(r.fOutcome.fAnswer.fAck, AtariPeer::eNak);
    EXPECT_EQ(r.fOutcome.fResult, SIOTracer::eIllegalSector);
    EXPECT_EQ(r.fLevel2, "command frame [ 31 52 d1 02 ]  ERROR: illegal sector number");

    ScopedRecordingTracer screen(SIOTracer::eTraceIndications);
    r = At(fStart + 1000, DriveBus::Frame(0x22, 0, 128));
    EXPECT_EQ(r.fDelay, long(cSpinUp));
    EXPECT_EQ(r.fOutcome.fAnswer.fStatus, 'C');
    EXPECT_EQ(r.fOutcome.fAnswer.fData, Bytes(128, 0xFF));
    EXPECT_EQ(screen->fIndications, (std::vector<std::string>{"drive 1", "format 1"}));
    EXPECT_EQ(Image().GetTrackDensity(39), eMFM);

    // Sector 721 is now track 27, ID 19.
    const uint64_t t = Aligned(fBusyUntil + 1000, StepUp(27), AtpImage::CalculateEDSectorPosition(27, 19));
    r = At(t, DriveBus::Frame(0x52, 721, 128));
    EXPECT_EQ(r.fDelay, long(StepUp(27) + cED));
    EXPECT_EQ(r.fOutcome.fAnswer.fStatus, 'C');
    EXPECT_EQ(Status(fBusyUntil + 1)[0], 0x90);
    fManager.SetWriteProtect(1, true);
    EXPECT_EQ(Status(fBusyUntil + 7000000), (Bytes{0x98, 0xFF, 0xE0, 0x00}));
}

TEST_P(AtpDriveTest, TrackOfTheOtherDensityIsNotFound)
{
    Image().SetDensity(eMFM);
    Timed r = At(fStart, DriveBus::Frame(0x52, 1, 128));
    EXPECT_EQ(r.fDelay, long(cSpinUp + cRetry));
    EXPECT_EQ(r.fOutcome.fAnswer.fStatus, 'E');
    EXPECT_EQ(r.fOutcome.fResult, SIOTracer::eAtpSectorStatus);
    EXPECT_EQ(r.fOutcome.fAnswer.fData, Bytes(128, 0x00));
    EXPECT_EQ(Status(fBusyUntil + 1), (Bytes{0x10, 0xEF, 0xE0, 0x00}));
}

TEST_P(AtpDriveTest, WritesVerifyAndProtection)
{
    const unsigned pos = AtpImage::CalculateSDSectorPosition(0, 3);
    Timed put = At(Aligned(fStart, cSpinUp, pos), DriveBus::Frame(0x50, 3, 0, Bytes(128, 0x11)));
    EXPECT_EQ(put.fDelay, long(cSpinUp + cSD));
    EXPECT_EQ(put.fOutcome.fAnswer.fStatus, 'C');
    Timed verify = At(Aligned(fBusyUntil + 1000, 0, pos), DriveBus::Frame(0x57, 3, 0, Bytes(128, 0x22)));
    Timed again = At(Aligned(fBusyUntil + 1000, 0, pos), DriveBus::Frame(0x50, 3, 0, Bytes(128, 0x33)));
    EXPECT_EQ(verify.fDelay, again.fDelay + long(cRotation));
    EXPECT_EQ(verify.fOutcome.fAnswer.fStatus, 'C');
    unsigned char data[128];
    ASSERT_TRUE(Image().ReadSector(3, data, sizeof data));
    EXPECT_EQ(data[0], 0x33);
    EXPECT_TRUE(fManager.DriveIsChanged(1));

    fManager.SetWriteProtect(1, true);
    Timed refused = At(fBusyUntil + 1000, DriveBus::Frame(0x50, 19, 0, Bytes(128, 0x44)));
    EXPECT_EQ(refused.fDelay, long(StepUp(1))); // no sector search, no retries
    EXPECT_EQ(refused.fOutcome.fAnswer.fStatus, 'E');
    EXPECT_EQ(refused.fOutcome.fResult, SIOTracer::eWriteProtected);
    ASSERT_TRUE(Image().ReadSector(19, data, sizeof data));
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(Status(fBusyUntil + 1), (Bytes{0x18, 0xBF, 0xE0, 0x00}));
}

TEST_P(AtpDriveTest, RefusesWhatATimedDriveCannotDo)
{
    for (uint8_t command : {0x4E, 0x4F, 0x3F}) {
        SCOPED_TRACE(command);
        Timed r = At(fStart, DriveBus::Frame(command, 0, 0));
        EXPECT_EQ(r.fOutcome.fAnswer.fAck, AtariPeer::eNak);
        EXPECT_EQ(r.fOutcome.fResult, SIOTracer::eUnsupportedCommand);
    }
    EXPECT_FALSE(fBus.Handler(1)->EnableHighSpeed(true));
    EXPECT_FALSE(fBus.Handler(1)->EnableXF551Mode(true));

    ScopedRecordingTracer debug(SIOTracer::eTraceDebug | SIOTracer::eTraceCommands);
    AtariPeer::Command fast = DriveBus::Frame(0x52, 1, 128);
    fast.fBaudrate = 57600;
    Timed r = At(fStart, fast);
    EXPECT_NE(r.fOutcome.fAnswer.fAck, AtariPeer::eAck);
    EXPECT_NE(r.fOutcome.fAnswer.fAck, AtariPeer::eNak);
    EXPECT_EQ(r.fOutcome.fAnswer.fStatus, -1);
    EXPECT_EQ(debug->Lines(), std::vector<std::string>{"Debug: baudrate != 19200 (57600) - ignoring frame"});
    AtariPeer::Command slow = DriveBus::Frame(0x53, 0, 4);
    slow.fBaudrate = 19200;
    EXPECT_EQ(At(fStart, slow).fOutcome.fAnswer.fStatus, 'C');
}

INSTANTIATE_TEST_SUITE_P(Buses, AtpDriveTest, ::testing::Values(EBus::eNetSIO, EBus::eSerial),
                         [](const ::testing::TestParamInfo<EBus>& info) {
                             return std::string(info.param == EBus::eNetSIO ? "NetSIO" : "Serial");
                         });

} // namespace
