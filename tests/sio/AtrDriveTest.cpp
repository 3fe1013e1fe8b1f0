// The sector-image drive on the NetSIO bus, through the drive table and the
// dispatcher: for each command the bytes the Atari sees, the device's result and
// the bus log at trace levels 1 (one description per command) and 2 (the frame
// with its result).
#include "devices/DeviceManager.h"
#include "dos/HighSpeedSIOCode.h"
#include "dos/VestrixCode.h"
#include "image/AtrImage.h"
#include "sio/AtrSIOHandler.h"
#include "support/DriveBus.h"
#include "support/ManualTimeSource.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned cLevel1 = SIOTracer::eTraceSummary;
constexpr unsigned cLevel2 = SIOTracer::eTraceCommands | SIOTracer::eTraceUnhandled;

struct Expected {
    AtariPeer::EAnswer fAck;
    int fStatus; // 'C', 'E' or -1 for none
    int fResult;
    const char* fLevel1; // nullptr: no description
    const char* fLevel2;
};

class AtrDriveTest : public ::testing::TestWithParam<EBus> {
protected:
    DriveBus fBus{GetParam()};
    DeviceManager& fManager = fBus.Manager();

    AtrSIOHandler* Drive(int drive = 1) { return static_cast<AtrSIOHandler*>(fBus.Handler(drive).GetRawPointer()); }

    // Runs one command with both trace levels recorded and checks what the
    // Atari saw, the result and the two log lines.
    DriveBus::Outcome Check(const AtariPeer::Command& command, const Expected& e)
    {
        ScopedRecordingTracer level1(cLevel1);
        ScopedRecordingTracer level2(cLevel2);
        DriveBus::Outcome o = fBus.Transact(command);
        EXPECT_EQ(o.fAnswer.fAck, e.fAck);
        EXPECT_EQ(o.fAnswer.fStatus, e.fStatus);
        EXPECT_EQ(o.fResult, e.fResult);
        if (e.fStatus != -1 && command.fReadLength > 0) {
            EXPECT_TRUE(o.fAnswer.fHaveData && o.fAnswer.fChecksumOk);
        }
        const std::vector<std::string> one = level1->Lines();
        if (e.fLevel1) {
            EXPECT_EQ(one, std::vector<std::string>{e.fLevel1});
        } else {
            EXPECT_TRUE(one.empty()) << one[0];
        }
        EXPECT_EQ(level2->Lines(), std::vector<std::string>{e.fLevel2});
        return o;
    }

    // Remembers where the rates of the next answers begin.
    void MarkRates()
    {
        if (GetParam() == EBus::eSerial) {
            fRatesSeen = static_cast<SerialAtariPeer&>(fBus.Peer()).Cable().GetRatesSet().size();
        }
    }

    // The answers since MarkRates went out at rate: announced once on NetSIO;
    // on a serial cable the highest rate the port was set to (19200 if none).
    void ExpectAnswerRate(const DriveBus::Outcome& o, uint32_t rate)
    {
        if (GetParam() == EBus::eNetSIO) {
            EXPECT_EQ(o.fAnswer.fSpeeds, std::vector<uint32_t>{rate});
            return;
        }
        std::vector<unsigned> all = static_cast<SerialAtariPeer&>(fBus.Peer()).Cable().GetRatesSet();
        unsigned highest = 19200;
        for (size_t i = fRatesSeen; i < all.size(); i++) {
            highest = all[i] > highest ? all[i] : highest;
        }
        EXPECT_EQ(highest, rate);
    }

    size_t fRatesSeen = 0;

    Bytes Status()
    {
        DriveBus::Outcome o = fBus.Transact(DriveBus::Frame(0x53, 0, 4));
        EXPECT_EQ(o.fAnswer.fStatus, 'C');
        return o.fAnswer.fData;
    }
};

TEST_P(AtrDriveTest, StandardCommandsOnTheBus)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    const Bytes sector(128, 0xA5);
    const Bytes other(128, 0x3C);

    DriveBus::Outcome o = Check(DriveBus::Frame(0x53, 0, 4),
                                {AtariPeer::eAck, 'C', 0, "D1: get status", "command frame [ 31 53 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, (Bytes{0x10, 0xFF, 0xE0, 0x00}));

    Check(DriveBus::Frame(0x50, 5, 0, sector),
          {AtariPeer::eAck, 'C', 0, "D1: write sector 5", "command frame [ 31 50 05 00 ]  OK"});
    Check(DriveBus::Frame(0x57, 6, 0, other),
          {AtariPeer::eAck, 'C', 0, "D1: write (and verify) sector 6", "command frame [ 31 57 06 00 ]  OK"});
    o = Check(DriveBus::Frame(0x52, 5, 128),
              {AtariPeer::eAck, 'C', 0, "D1: read sector 5", "command frame [ 31 52 05 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, sector);
    o = Check(DriveBus::Frame(0x52, 6, 128),
              {AtariPeer::eAck, 'C', 0, "D1: read sector 6", "command frame [ 31 52 06 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, other);

    o = Check(DriveBus::Frame(0x4E, 0, 12), {AtariPeer::eAck, 'C', 0, "D1: get percom block : 90k (SD)",
                                            "command frame [ 31 4e 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, (Bytes{0x28, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x80, 0x01, 0x01, 0x00, 0x00}));

    o = Check(DriveBus::Frame(0x21, 0, 128),
              {AtariPeer::eAck, 'C', 0, "D1: format disk", "command frame [ 31 21 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, Bytes(128, 0xFF));
    o = fBus.Transact(DriveBus::Frame(0x52, 5, 128));
    EXPECT_EQ(o.fAnswer.fData, Bytes(128, 0x00)); // formatted away

    o = Check(DriveBus::Frame(0x22, 0, 128), {AtariPeer::eAck, 'C', 0, "D1: format enhanced density",
                                             "command frame [ 31 22 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, Bytes(128, 0xFF));
    EXPECT_EQ(fManager.GetAtrImage(1)->GetDiskFormat(), e130kDisk);
    EXPECT_EQ(Status()[0], 0x90);
}

TEST_P(AtrDriveTest, StatusBytesFollowFormatProtectionAndXF551)
{
    struct Case {
        EDiskFormat format;
        bool protect;
        bool xf551;
        Bytes status;
        // A geometry of no standard format, for the density bits' boundaries.
        unsigned sectorLength = 0;
        unsigned sectors = 0;
    } cases[] = {
        {e90kDisk, false, false, {0x10, 0xFF, 0xE0, 0}}, {e90kDisk, true, false, {0x18, 0xFF, 0xE0, 0}},
        {e130kDisk, false, false, {0x90, 0xFF, 0xE0, 0}}, {e180kDisk, false, false, {0x30, 0xFF, 0xE0, 0}},
        {e180kDisk, false, true, {0x30, 0xFF, 0xFE, 0}},  {e360kDisk, false, false, {0x30, 0xFF, 0xE0, 0}},
        {e360kDisk, false, true, {0xB0, 0xFF, 0xFE, 0}},
        // Enhanced density is exactly 1040 single-density sectors; the XF551's
        // double-sided bit is exactly 1440 double-density ones.
        {eUserDefDisk, false, false, {0x10, 0xFF, 0xE0, 0}, 128, 1041},
        {eUserDefDisk, false, false, {0x10, 0xFF, 0xE0, 0}, 128, 2000},
        {eUserDefDisk, false, true, {0x30, 0xFF, 0xFE, 0}, 256, 2880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " sectors " << c.sectors << " protect " << c.protect << " xf551 " << c.xf551);
        if (c.sectors != 0) {
            ASSERT_TRUE(fManager.CreateImage(1, c.sectorLength, c.sectors));
        } else {
            ASSERT_TRUE(fManager.CreateImage(1, c.format));
        }
        fManager.SetWriteProtect(1, c.protect);
        fManager.SetXF551Mode(c.xf551);
        EXPECT_EQ(Status(), c.status);
        fManager.UnloadDiskImage(1);
    }
}

TEST_P(AtrDriveTest, SectorLengthsAndIllegalSectors)
{
    ASSERT_TRUE(fManager.CreateImage(1, e180kDisk));
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x52, 2, 128)).fAnswer.fData.size(), 128u);
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x52, 4, 256)).fAnswer.fData.size(), 256u);
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x50, 720, 0, Bytes(256, 7))).fAnswer.fStatus, 'C');

    fManager.UnloadDiskImage(1);
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    Check(DriveBus::Frame(0x52, 0, 128), {AtariPeer::eNak, -1, SIOTracer::eIllegalSector, "D1: read sector 0",
                                          "command frame [ 31 52 00 00 ]  ERROR: illegal sector number"});
    Check(DriveBus::Frame(0x52, 721, 128), {AtariPeer::eNak, -1, SIOTracer::eIllegalSector, "D1: read sector 721",
                                            "command frame [ 31 52 d1 02 ]  ERROR: illegal sector number"});
    Check(DriveBus::Frame(0x50, 721, 0, Bytes(128, 1)),
          {AtariPeer::eNak, -1, SIOTracer::eIllegalSector, "D1: write sector 721",
           "command frame [ 31 50 d1 02 ]  ERROR: illegal sector number"});
    EXPECT_FALSE(fManager.DriveIsChanged(1));
}

TEST_P(AtrDriveTest, ProtectedImageErrorsAfterTheDataFrame)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    fManager.SetWriteProtect(1, true);
    DriveBus::Outcome o = Check(DriveBus::Frame(0x50, 3, 0, Bytes(128, 0x42)),
                                {AtariPeer::eAck, 'E', SIOTracer::eWriteProtected, "D1: write sector 3",
                                 "command frame [ 31 50 03 00 ]  ERROR: write protected"});
    EXPECT_EQ(o.fAnswer.fDataAck, AtariPeer::eAck);
    EXPECT_EQ(Status(), (Bytes{0x18, 0xBF, 0xE0, 0x00}));
    o = Check(DriveBus::Frame(0x21, 0, 128), {AtariPeer::eAck, 'E', SIOTracer::eWriteProtected, "D1: format disk",
                                             "command frame [ 31 21 00 00 ]  ERROR: write protected"});
    EXPECT_EQ(o.fAnswer.fData, Bytes(128, 0x00));
    o = Check(DriveBus::Frame(0x20), {AtariPeer::eAck, 'E', SIOTracer::eWriteProtected, nullptr,
                                      "command frame [ 31 20 00 00 ]  ERROR: write protected"});
    EXPECT_FALSE(o.fAnswer.fHaveData);

    unsigned char buffer[128];
    ASSERT_TRUE(fManager.GetDiskImage(1)->ReadSector(3, buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(fManager.DriveIsChanged(1));
}

TEST_P(AtrDriveTest, VirtualDriveTakesSectorWritesButNoFormat)
{
    ASSERT_TRUE(fManager.CreateImage(1, e180kDisk));
    fManager.GetDiskImage(1)->SetVirtualImage(true);
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x50, 10, 0, Bytes(256, 5))).fAnswer.fStatus, 'C');
    EXPECT_FALSE(fManager.DriveIsChanged(1)); // its files are written back one by one
    DriveBus::Outcome o = Check(DriveBus::Frame(0x21, 0, 256), {AtariPeer::eAck, 'E', SIOTracer::eWriteProtected,
                                                               "D1: format disk",
                                                               "command frame [ 31 21 00 00 ]  ERROR: write protected"});
    EXPECT_EQ(o.fAnswer.fData, Bytes(256, 0x00));
    Check(DriveBus::Frame(0x20), {AtariPeer::eNak, -1, SIOTracer::eUnsupportedCommand, nullptr,
                                  "command frame [ 31 20 00 00 ]  ERROR: unsupported command"});
    EXPECT_EQ(fManager.GetAtrImage(1)->GetDiskFormat(), e180kDisk);
}

TEST_P(AtrDriveTest, OnlyTheFirstWriteReportsTheDriveChanged)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    ScopedRecordingTracer screen(SIOTracer::eTraceIndications);
    fBus.Transact(DriveBus::Frame(0x50, 1, 0, Bytes(128, 1)));
    fBus.Transact(DriveBus::Frame(0x57, 2, 0, Bytes(128, 2)));
    EXPECT_EQ(screen->fIndications, std::vector<std::string>{"drive 1"});
    fBus.Transact(DriveBus::Frame(0x21, 0, 128));
    EXPECT_EQ(screen->fIndications, (std::vector<std::string>{"drive 1", "format 1"}));
}

TEST_P(AtrDriveTest, PercomPutThenFormatTurns90kInto130k)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    const Bytes enhanced{40, 0, 0, 26, 0, 4, 0, 128, 1, 1, 0, 0};
    Bytes bad = enhanced;
    bad[6] = 0;
    bad[7] = 200;
    Check(DriveBus::Frame(0x4F, 0, 0, bad),
          {AtariPeer::eAck, 'E', SIOTracer::eInvalidPercom, "D1: put percom block : 1 H 40 C 26 S = 1040 sec 200 bytes/sec MFM",
           "command frame [ 31 4f 00 00 ]  ERROR: invalid percom config"});
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x4E, 0, 12)).fAnswer.fData[3], 18); // unchanged

    Check(DriveBus::Frame(0x4F, 0, 0, enhanced), {AtariPeer::eAck, 'C', 0, "D1: put percom block : 130k (ED)",
                                                 "command frame [ 31 4f 00 00 ]  OK"});
    EXPECT_EQ(fManager.GetAtrImage(1)->GetDiskFormat(), e90kDisk); // until formatted
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x52, 1040, 128)).fAnswer.fAck, AtariPeer::eNak);
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x4E, 0, 12)).fAnswer.fData, enhanced);

    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x21, 0, 128)).fAnswer.fStatus, 'C');
    EXPECT_EQ(fManager.GetAtrImage(1)->GetDiskFormat(), e130kDisk);
    EXPECT_EQ(Status()[0], 0x90);
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x52, 1040, 128)).fAnswer.fStatus, 'C');
}

TEST_P(AtrDriveTest, XF551FormsNeedTheSetting)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    Check(DriveBus::Frame(0xD2, 1, 128), {AtariPeer::eNak, -1, SIOTracer::eUnsupportedCommand, nullptr,
                                          "command frame [ 31 d2 01 00 ]  ERROR: unsupported command"});
    fManager.SetXF551Mode(true);
    MarkRates();
    DriveBus::Outcome o = Check(DriveBus::Frame(0xD2, 1, 128), {AtariPeer::eAck, 'C', 0, "D1: read sector XF551 1",
                                                               "command frame [ 31 d2 01 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, Bytes(128, 0));
    ExpectAnswerRate(o, 38400);
    o = Check(DriveBus::Frame(0xD3, 0, 4), {AtariPeer::eAck, 'C', 0, "D1: get status XF551",
                                           "command frame [ 31 d3 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, (Bytes{0x10, 0xFF, 0xFE, 0x00}));
    Check(DriveBus::Frame(0xD0, 9, 0, Bytes(128, 9)), {AtariPeer::eAck, 'C', 0, "D1: write sector XF551 9",
                                                       "command frame [ 31 d0 09 00 ]  OK"});
    MarkRates();
    o = fBus.Transact(DriveBus::Frame(0x52, 9, 128));
    EXPECT_EQ(o.fAnswer.fData, Bytes(128, 9));
    ExpectAnswerRate(o, 19200); // the plain form is answered at the standard rate

    // An XF551 command that ends with the plain ERROR puts the line back itself.
    fManager.SetWriteProtect(1, true);
    {
        ScopedRecordingTracer debug(SIOTracer::eTraceDebug);
        o = fBus.Transact(DriveBus::Frame(0xD0, 9, 0, Bytes(128, 1)));
        EXPECT_EQ(o.fAnswer.fStatus, 'E');
        EXPECT_EQ(o.fResult, SIOTracer::eWriteProtected);
        EXPECT_EQ(debug->fText, "Debug: resetting baudrate\n");
    }
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x53, 0, 4)).fAnswer.fStatus, 'C');
    Check(DriveBus::Frame(0x99), {AtariPeer::eNak, -1, SIOTracer::eUnsupportedCommand, nullptr,
                                  "command frame [ 31 99 00 00 ]  ERROR: unsupported command"});
}

TEST_P(AtrDriveTest, ExtensionCommandsWithHighSpeed)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    ASSERT_TRUE(fManager.SetHighSpeedMode(DeviceManager::eHighSpeedOn));
    DriveBus::Outcome o = Check(DriveBus::Frame(0x3F, 0, 1), {AtariPeer::eAck, 'C', 0, "D1: get speed byte",
                                                             "command frame [ 31 3f 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, Bytes{8});
    o = Check(DriveBus::Frame(0x68, 0, 2), {AtariPeer::eAck, 'C', 0, "D1: get SIO code length",
                                           "command frame [ 31 68 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, (Bytes{0x21, 0x02}));

    HighSpeedSIOCode* code = HighSpeedSIOCode::GetInstance();
    Bytes at1000(code->GetCodeLength()), at2000(code->GetCodeLength());
    code->RelocateCode(at1000.data(), 0x1000);
    code->RelocateCode(at2000.data(), 0x2000);
    ASSERT_NE(at1000, at2000);
    o = Check(DriveBus::Frame(0x69, 0x2000, 545), {AtariPeer::eAck, 'C', 0, "D1: get SIO code",
                                                  "command frame [ 31 69 00 20 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, at2000);
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x69, 0x1000, 545)).fAnswer.fData, at1000);

    for (uint8_t accepted : {0x44, 0x4B, 0x51}) {
        char line[64];
        snprintf(line, sizeof line, "command frame [ 31 %02x 00 00 ]  OK", accepted);
        Check(DriveBus::Frame(accepted), {AtariPeer::eAck, 'C', 0, nullptr, line});
    }

    ASSERT_TRUE(fBus.Transact(DriveBus::Frame(0x4F, 0, 0, {40, 0, 0, 18, 0, 4, 1, 0, 1, 1, 0, 0})).fAnswer.fStatus ==
                'C');
    o = Check(DriveBus::Frame(0x20), {AtariPeer::eAck, 'C', 0, nullptr, "command frame [ 31 20 00 00 ]  OK"});
    EXPECT_FALSE(o.fAnswer.fHaveData);
    EXPECT_EQ(fManager.GetAtrImage(1)->GetDiskFormat(), e180kDisk);
}

TEST_P(AtrDriveTest, ClockCommandReadsTheInjectedTime)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    struct tm when = {};
    when.tm_mday = 5;
    when.tm_mon = 2;
    when.tm_year = 107;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    ManualTimeSource clock(static_cast<uint64_t>(mktime(&when)) * 1000000u + 250000u);
    Drive()->SetTimeSource(&clock);
    DriveBus::Outcome o =
        Check(DriveBus::Frame(0x93, 0, 6), {AtariPeer::eAck, 'C', 0, "D1: apetime", "command frame [ 31 93 00 00 ]  OK"});
    EXPECT_EQ(o.fAnswer.fData, (Bytes{5, 3, 7, 14, 7, 9}));
    Drive()->SetTimeSource(nullptr);
}

TEST_P(AtrDriveTest, HighSpeedOnlyCommandsAreRefusedWithHighSpeedOff)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    ASSERT_TRUE(fManager.SetHighSpeedMode(DeviceManager::eHighSpeedOff));
    for (uint8_t command : {0x3F, 0x68, 0x69, 0x20, 0x44, 0x4B, 0x51, 0x93}) {
        SCOPED_TRACE(command);
        char line[64];
        snprintf(line, sizeof line, "command frame [ 31 %02x 00 10 ]  ERROR: unsupported command", command);
        Check(DriveBus::Frame(command, 0x1000, 0), {AtariPeer::eNak, -1, SIOTracer::eUnsupportedCommand, nullptr, line});
    }
    EXPECT_EQ(fBus.Transact(DriveBus::Frame(0x6D, 1, 128)).fAnswer.fStatus, 'C');
}

TEST_P(AtrDriveTest, LoaderSectorsComeFromTheProgram)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    for (unsigned sector : {1u, 44u, 45u}) {
        Bytes expected(128);
        ASSERT_TRUE(VestrixCode::GetInstance()->GetVestrixSector(sector, expected.data(), 128));
        const std::string level1 = "D1: read Vestrix sector " + std::to_string(sector);
        char level2[64];
        snprintf(level2, sizeof level2, "command frame [ 31 6d %02x 00 ]  OK", sector);
        DriveBus::Outcome o =
            Check(DriveBus::Frame(0x6D, sector, 128), {AtariPeer::eAck, 'C', 0, level1.c_str(), level2});
        EXPECT_EQ(o.fAnswer.fData, expected);
    }
    Check(DriveBus::Frame(0x6D, 0, 128), {AtariPeer::eNak, -1, SIOTracer::eIllegalSector, "D1: read Vestrix sector 0",
                                          "command frame [ 31 6d 00 00 ]  ERROR: illegal sector number"});
    // After the main program's 44 the DOS writer's, then no more.
    const unsigned beyond = VestrixCode::GetInstance()->GetLoaderSectorCount() + 1;
    ASSERT_GT(beyond, 45u);
    const std::string level1 = "D1: read Vestrix sector " + std::to_string(beyond);
    char level2[64];
    snprintf(level2, sizeof level2, "command frame [ 31 6d %02x 00 ]  ERROR: illegal sector number", beyond);
    Check(DriveBus::Frame(0x6D, beyond, 128),
          {AtariPeer::eNak, -1, SIOTracer::eIllegalSector, level1.c_str(), level2});
}

TEST_P(AtrDriveTest, ServerLoopLeavesAnEmptyDriveIdUnanswered)
{
    ASSERT_TRUE(fManager.CreateImage(1, e90kDisk));
    ScopedRecordingTracer level2(cLevel2);
    AtariPeer::Result empty, served;
    int loop = -1;
    {
        PeerThread script(fBus.Peer(), [&](BusPeer& peer) {
            empty = peer.Transact(DriveBus::Frame(0x52, 1, 128, {}, 0x32));
            served = peer.Transact(DriveBus::Frame(0x52, 1, 128));
        });
        loop = fManager.DoServing(script.GetDoneDescriptor());
        script.Join();
    }
    EXPECT_EQ(loop, 0);
    EXPECT_NE(empty.fAck, AtariPeer::eAck);
    EXPECT_NE(empty.fAck, AtariPeer::eNak);
    EXPECT_EQ(empty.fStatus, -1);
    EXPECT_EQ(served.fStatus, 'C');
    EXPECT_EQ(level2->Lines(), (std::vector<std::string>{"command frame [ 32 52 01 00 ]  unhandeled",
                                                         "command frame [ 31 52 01 00 ]  OK"}));
}

TEST_P(AtrDriveTest, DispatcherTableAndADriveWithoutImage)
{
    RCPtr<SIOManager> table = fManager.GetSIOManager();
    RCPtr<AbstractSIOHandler> first(new AtrSIOHandler(RCPtr<AtrImage>()));
    RCPtr<AbstractSIOHandler> second(new AtrSIOHandler(RCPtr<AtrImage>()));
    EXPECT_TRUE(table->RegisterHandler(0x33, first));
    EXPECT_FALSE(table->RegisterHandler(0x33, second));
    EXPECT_TRUE(table->GetHandler(0x33) == first);

    ScopedRecordingTracer debug(SIOTracer::eTraceDebug | cLevel2);
    DriveBus::Outcome o = fBus.Transact(DriveBus::Frame(0x53, 0, 4, {}, 0x33));
    EXPECT_EQ(o.fResult, SIOTracer::eDiskImageError);
    EXPECT_NE(o.fAnswer.fAck, AtariPeer::eAck);
    EXPECT_NE(o.fAnswer.fAck, AtariPeer::eNak);
    EXPECT_EQ(debug->fText, "Debug: error - no image loaded into AtrSIOHandler!\n");

    EXPECT_TRUE(table->UnregisterHandler(0x33));
    EXPECT_FALSE(table->UnregisterHandler(0x33));
    EXPECT_TRUE(table->GetHandler(0x33).IsNull());
}

INSTANTIATE_TEST_SUITE_P(Buses, AtrDriveTest, ::testing::Values(EBus::eNetSIO, EBus::eSerial),
                         [](const ::testing::TestParamInfo<EBus>& info) {
                             return std::string(info.param == EBus::eNetSIO ? "NetSIO" : "Serial");
                         });

} // namespace
