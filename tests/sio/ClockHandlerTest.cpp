// The real-time clock device against a fixed clock, and its switch.
#include "devices/DeviceManager.h"
#include "sio/ClockFrames.h"
#include "sio/ClockHandler.h"
#include "sio/SIOManager.h"
#include "support/FakeBus.h"
#include "support/ManualTimeSource.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// 2027-01-02 09:50:42.37 UTC.
constexpr uint64_t cNow = 1798883442ull * 1000000u + 370000u;

// A fixed time zone for the test's run: one hour east of UTC.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        fHadZone = old != nullptr;
        if (old) {
            fOld = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (fHadZone) {
            setenv("TZ", fOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool fHadZone = false;
    std::string fOld;
};

std::vector<uint8_t> Bytes(const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

TEST(ClockHandlerTest, AnswersEachReadCommandWithTheFrameOfTheFixedClockAndIgnoresAux)
{
    ZoneGuard zone("CET-1");
    ManualTimeSource clock(cNow);
    RCPtr<FakeBus> bus = new FakeBus;
    RCPtr<SIOWrapper> wrapper = new SIOWrapper("/dev/fake-sio", bus.GetRawPointer());
    RCPtr<SIOManager> manager = new SIOManager(wrapper);
    ASSERT_TRUE(manager->RegisterHandler(ClockHandler::cDeviceId, new ClockHandler(&clock)));

    const struct {
        uint8_t fCommand;
        unsigned fAux;
        std::vector<uint8_t> fFrame;
    } cases[] = {
        {0x93, 0xA0EE, {2, 1, 27, 10, 50, 42}},
        {0x93, 0xEEA0, {2, 1, 27, 10, 50, 42}},
        {0x93, 0x0001, {2, 1, 27, 10, 50, 42}},
        {'T', 0, {20, 27, 1, 2, 10, 50, 42}},
        {'M', 0, {20, 27, 1, 2, 10, 50, 42, 37}},
        {'I', 0, Bytes("2027-01-02T10:50:42+01:00")},
        {'Z', 0, Bytes("2027-01-02T09:50:42Z")},
    };
    for (const auto& test : cases) {
        bus->fAnswers.clear();
        bus->fSent.clear();
        clock.Set(cNow);
        bus->Frame(ClockHandler::cDeviceId, test.fCommand, test.fAux);
        EXPECT_EQ(manager->DoServerLoop(bus->fFd), 0);
        EXPECT_EQ(bus->fAnswers, (std::vector<std::string>{"ACK", "COMPLETE", "DATA"})) << int(test.fCommand);
        ASSERT_EQ(bus->fSent.size(), 1u);
        EXPECT_EQ(bus->fSent[0], test.fFrame) << int(test.fCommand);
    }
    // Commands it does not answer, among them the clock's writes.
    for (uint8_t command : {0x99, 0x74, 0x50, 0x53, 0x00}) {
        bus->fAnswers.clear();
        bus->Frame(ClockHandler::cDeviceId, command);
        EXPECT_EQ(manager->DoServerLoop(bus->fFd), 0);
        EXPECT_EQ(bus->fAnswers, std::vector<std::string>{"NAK"}) << int(command);
    }
}

TEST(ClockFramesTest, CenturyOffsetSignAndTheLastSecondOfTheCentury)
{
    uint8_t answer[ClockFrames::cMaxLength];
    {
        ZoneGuard zone("UTC0");
        const uint64_t last = 946684799ull * 1000000u + 999999u; // 1999-12-31 23:59:59.999999
        ASSERT_EQ(ClockFrames::Build('M', last, answer), 8u);
        EXPECT_EQ(std::vector<uint8_t>(answer, answer + 8), (std::vector<uint8_t>{19, 99, 12, 31, 23, 59, 59, 99}));
        ASSERT_EQ(ClockFrames::Build(0x93, last + 1, answer), 6u);
        EXPECT_EQ(std::vector<uint8_t>(answer, answer + 6), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
        ASSERT_EQ(ClockFrames::Build('I', last, answer), 26u);
        EXPECT_STREQ(reinterpret_cast<char*>(answer), "1999-12-31T23:59:59+00:00");
    }
    {
        ZoneGuard zone("<-0330>3:30"); // three and a half hours west of UTC
        ASSERT_EQ(ClockFrames::Build('I', cNow, answer), 26u);
        EXPECT_STREQ(reinterpret_cast<char*>(answer), "2027-01-02T06:20:42-03:30");
        ASSERT_EQ(ClockFrames::Build('Z', cNow, answer), 21u);
        EXPECT_STREQ(reinterpret_cast<char*>(answer), "2027-01-02T09:50:42Z");
    }
    EXPECT_EQ(ClockFrames::Build('X', cNow, answer), 0u);
}

TEST(ClockHandlerTest, TheDriveTableHasTheClockUntilSwitchedOff)
{
    RCPtr<FakeBus> bus = new FakeBus;
    RCPtr<DeviceManager> manager = new DeviceManager("/dev/fake-sio", bus.GetRawPointer());
    EXPECT_TRUE(manager->IsClockEnabled());
    manager->SetClockEnabled(false);
    EXPECT_FALSE(manager->IsClockEnabled());
    EXPECT_TRUE(manager->GetSIOManager()->GetHandler(ClockHandler::cDeviceId).IsNull());
    bus->Frame(ClockHandler::cDeviceId, 0x93);
    EXPECT_EQ(manager->DoServing(bus->fFd), 0);
    // Nobody answers: another clock on the bus may.
    EXPECT_TRUE(bus->fAnswers.empty());
    manager->SetClockEnabled(true);
    manager->SetClockEnabled(true);
    EXPECT_TRUE(manager->IsClockEnabled());
    bus->Frame(ClockHandler::cDeviceId, 0x93);
    EXPECT_EQ(manager->DoServing(bus->fFd), 0);
    EXPECT_EQ(bus->fAnswers, (std::vector<std::string>{"ACK", "COMPLETE", "DATA"}));
}

} // namespace
