#include "core/Clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock that advances by a fixed step per reading and records sleeps.
class FakeTime : public MiscUtils::TimeSource {
public:
    FakeTime(uint64_t start, uint64_t step) : fNow(start), fStep(step) {}
    uint64_t Now() override
    {
        uint64_t t = fNow;
        if (fJumpBackAfter > 0 && --fJumpBackAfter == 0) {
            fNow = fJumpBackTo;
        } else {
            fNow += fStep;
        }
        fReads++;
        return t;
    }
    void Sleep(uint64_t us) override
    {
        fSleeps.push_back(us);
        fNow += us;
    }
    uint64_t fNow;
    uint64_t fStep;
    int fReads = 0;
    int fJumpBackAfter = 0;
    uint64_t fJumpBackTo = 0;
    std::vector<uint64_t> fSleeps;
};

TEST(WaitUntil, DeadlineInThePastReturnsAtOnce)
{
    FakeTime t(1000000, 1);
    MiscUtils::wait_until(999999, t);
    EXPECT_EQ(t.fReads, 1);
    EXPECT_TRUE(t.fSleeps.empty());
}

TEST(WaitUntil, ShortWaitOnlySpins)
{
    FakeTime t(1000000, 100);
    MiscUtils::wait_until(1000000 + 15000, t);
    EXPECT_TRUE(t.fSleeps.empty());
    EXPECT_GE(t.fNow, 1000000u + 15000u);
    EXPECT_EQ(t.fReads, 1 + 15000 / 100);
}

TEST(WaitUntil, LongWaitSleepsAllButTheLast20ms)
{
    FakeTime t(5000000, 50);
    MiscUtils::wait_until(5000000 + 1000000, t);
    ASSERT_EQ(t.fSleeps.size(), 1u);
    EXPECT_EQ(t.fSleeps[0], 980000u);
    EXPECT_GE(t.fNow, 6000000u);
    // The spin covers the remaining 20 ms at 50 us per reading.
    EXPECT_NEAR(t.fReads, 20000 / 50 + 1, 2);
}

TEST(WaitUntil, ClockSetBackEndsTheSpin)
{
    FakeTime t(5000000, 10);
    t.fJumpBackAfter = 3;
    t.fJumpBackTo = 100;
    MiscUtils::wait_until(5010000, t);
    EXPECT_LE(t.fReads, 5);
}

TEST(WaitUntil, RealClockReachesDeadline)
{
    uint64_t deadline = MiscUtils::get_current_time() + 3000;
    MiscUtils::wait_until(deadline);
    EXPECT_GE(MiscUtils::get_current_time(), deadline);
}

} // namespace
