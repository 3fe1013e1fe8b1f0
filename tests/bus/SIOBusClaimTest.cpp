// Two servers' marks on one bus in one process: the later one asks the first
// who it is, tells it of the sharing only once it serves, and can withdraw.
#include "bus/SIOBusClaim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls until the condition holds, within a bound.
template <class Condition>
bool WaitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(SIOBusClaim, LaterServerAsksSharesAndWithdraws)
{
    const std::string name = "test bus " + std::to_string(getpid());
    SIOBusClaim first;
    first.Claim(name.c_str());
    ASSERT_TRUE(first.IsHolder());
    first.SetNoteSource([] { return std::string("/run/one.sock\n12"); });
    std::atomic<bool> shared{false};
    std::atomic<bool> stop{false};
    // The first server answers between its frames.
    std::thread serving([&] {
        while (!stop) {
            shared = first.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    SIOBusClaim second;
    second.Claim(name.c_str());
    EXPECT_FALSE(second.IsHolder());
    EXPECT_TRUE(second.IsShared());
    std::string answer;
    EXPECT_TRUE(second.AskHolder(answer, 5000));
    EXPECT_EQ(answer, "/run/one.sock\n12");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(shared) << "a question alone does not share the bus";

    second.Poll(); // serving
    EXPECT_TRUE(WaitUntil([&] { return shared.load(); }));
    second.Withdraw();
    EXPECT_TRUE(WaitUntil([&] { return !shared.load(); }));
    stop = true;
    serving.join();

    // Nobody answers for a holder that does not look.
    SIOBusClaim third;
    third.Claim(name.c_str());
    EXPECT_FALSE(third.AskHolder(answer, 50));
    EXPECT_FALSE(first.AskHolder(answer, 50)) << "the holder has nobody to ask";
}

// Once both serve, each can ask the other: the later one the holder, the
// holder every later one that noted itself; one that ended is forgotten, one
// that does not look is reported.
TEST(SIOBusClaim, BothSidesAskTheOtherOnceTheyServe)
{
    const std::string name = "test bus ask " + std::to_string(getpid());
    SIOBusClaim first;
    first.Claim(name.c_str());
    first.SetNoteSource([] { return std::string("/run/one.sock\n1"); });
    std::vector<std::string> answers;
    EXPECT_TRUE(first.AskOthers(answers, 50)) << "alone on the bus";
    EXPECT_TRUE(answers.empty());

    std::unique_ptr<SIOBusClaim> second(new SIOBusClaim);
    second->Claim(name.c_str());
    second->SetNoteSource([] { return std::string("/run/two.sock\n2"); });
    ASSERT_GE(second->GetPeerFileNo(), 0);
    std::atomic<bool> stop{false};
    std::thread serving([&] {
        while (!stop) {
            second->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return first.Poll(); }));
    EXPECT_TRUE(first.AskOthers(answers, 5000));
    EXPECT_EQ(answers, std::vector<std::string>{"/run/two.sock\n2"});
    stop = true;
    serving.join();

    // The later one asks the holder, which answers between its frames.
    stop = false;
    std::thread holder([&] {
        while (!stop) {
            first.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    answers.clear();
    EXPECT_TRUE(second->AskOthers(answers, 5000));
    stop = true;
    holder.join();
    EXPECT_EQ(answers, std::vector<std::string>{"/run/one.sock\n1"});

    answers.clear();
    EXPECT_FALSE(first.AskOthers(answers, 50)) << "a later server that does not look";
    second.reset();
    EXPECT_TRUE(first.AskOthers(answers, 50)) << "one that ended is not asked";
    EXPECT_TRUE(answers.empty());
}

} // namespace
