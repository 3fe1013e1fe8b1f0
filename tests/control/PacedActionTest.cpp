// Requests of a paced action: a burst is one run now and one at the end of the
// pause, the pause grows with the run's duration, a quiet spell ends it.
#include "control/PacedAction.h"
#include "control/ServerEvents.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Serves the event set until the action has run `runs` times, within a bound.
bool ServeUntilRuns(ServerEvents& events, const int& count, int runs)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (count < runs && Clock::now() < deadline) {
        pollfd ready = {events.GetWaitDescriptor(), POLLIN, 0};
        if (poll(&ready, 1, 10) == 1) {
            events.ProcessEvents();
        }
    }
    return count >= runs;
}

TEST(PacedAction, ABurstIsOneRunNowAndOneAtTheEndOfThePause)
{
    ServerEvents events;
    int count = 0;
    PacedAction action(events, [&] { count++; }, 50000, 10);
    for (int i = 0; i < 100; i++) {
        action.Request();
    }
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(action.IsHeld());
    ASSERT_TRUE(ServeUntilRuns(events, count, 2));
    EXPECT_FALSE(action.IsHeld());
    // The held run starts a pause of its own.
    action.Request();
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(action.IsHeld());
    ASSERT_TRUE(ServeUntilRuns(events, count, 3));
    EXPECT_EQ(count, 3);
}

TEST(PacedAction, ThePauseIsAMultipleOfALongRunAndEndsAfterAQuietSpell)
{
    ServerEvents events;
    int count = 0;
    Clock::time_point lastEnd;
    Clock::time_point secondStart;
    PacedAction action(events,
                       [&] {
                           if (++count == 2) {
                               secondStart = Clock::now();
                           }
                           std::this_thread::sleep_for(std::chrono::milliseconds(30));
                           lastEnd = Clock::now();
                       },
                       1000, 3);
    action.Request();
    const Clock::time_point firstEnd = lastEnd;
    action.Request();
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(ServeUntilRuns(events, count, 2));
    // At least three times the 30 ms the first run took.
    EXPECT_GE(secondStart - firstEnd, std::chrono::milliseconds(90));

    // Once the pause is over, a request runs at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    action.Request();
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(action.IsHeld());
}

} // namespace
