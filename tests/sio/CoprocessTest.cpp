#include "sio/Coprocess.h"

#include "core/MiscUtils.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class CoprocessTest : public ::testing::Test {
protected:
    // The child leaves real-time scheduling, which is only allowed once the
    // server has dropped its root rights.
    static void SetUpTestSuite() { MiscUtils::drop_root_privileges(); }
};

// Reads lines with blocking reads until ReadLine reports the end.
std::vector<std::string> ReadAll(Coprocess& p, int bufferSize)
{
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    int length = -1;
    while (p.ReadLine(buffer.data(), bufferSize, length, true)) {
        EXPECT_EQ(static_cast<size_t>(length), strlen(buffer.data()));
        lines.emplace_back(buffer.data(), static_cast<size_t>(length));
    }
    return lines;
}

struct LineCase {
    const char* name;
    const char* command;
    int bufferSize;
    std::vector<std::string> lines;
};

TEST_F(CoprocessTest, OutputIsSplitIntoLines)
{
    const std::vector<LineCase> cases = {
        {"empty line and final piece", "printf 'a\\n\\nb'", 512, {"a", "", "b"}},
        {"600 characters in two pieces", "printf '%600s\\n' '' | tr ' ' x", 512,
         {std::string(511, 'x'), std::string(89, 'x')}},
        {"no newline past the read buffer", "printf '%1500s' '' | tr ' ' y", 4096,
         {std::string(1024, 'y'), std::string(476, 'y')}},
        {"carriage return kept", "printf 'x\\r\\n'", 64, {"x\r"}},
        {"standard error joins the output", "echo out; echo err >&2", 64, {"out", "err"}},
        {"line arriving in two writes", "printf abc; sleep 0.2; printf 'def\\n'", 64, {"abcdef"}},
        {"no output", "true", 64, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Coprocess p(c.command);
        ASSERT_TRUE(p.Close());
        EXPECT_EQ(ReadAll(p, c.bufferSize), c.lines);
        int status = -1;
        EXPECT_TRUE(p.Exit(&status));
        EXPECT_EQ(status, 0);
    }
}

TEST_F(CoprocessTest, NonBlockingReadReturnsAtOnceAndInputReachesTheChild)
{
    Coprocess p("read x; echo \"got $x\"");
    char buffer[64];
    int length = -1;
    // The child waits for input, so a read that waited would never return.
    EXPECT_FALSE(p.ReadLine(buffer, sizeof(buffer), length));
    EXPECT_FALSE(p.ReadLine(buffer, sizeof(buffer), length));
    const uint8_t input[] = {'4', '2', '\n'};
    ASSERT_TRUE(p.WriteData(input, sizeof(input)));
    ASSERT_TRUE(p.Close());
    EXPECT_EQ(ReadAll(p, 64), std::vector<std::string>{"got 42"});
    int status = -1;
    EXPECT_TRUE(p.Exit(&status));
    EXPECT_EQ(status, 0);
}

TEST_F(CoprocessTest, MissingCommandReportsThroughItsOutputAndExitCode127)
{
    Coprocess p("mvx_no_such_command_here");
    ASSERT_TRUE(p.Close());
    std::vector<std::string> lines = ReadAll(p, 512);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("mvx_no_such_command_here"), std::string::npos);
    EXPECT_NE(lines[0].find("not found"), std::string::npos);
    int status = -1;
    EXPECT_TRUE(p.Exit(&status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
    EXPECT_EQ(status, 127 << 8);
}

TEST_F(CoprocessTest, WriteOfLengthZeroOnlyWarns)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    Coprocess p("cat");
    EXPECT_TRUE(p.WriteData(reinterpret_cast<const uint8_t*>("ignored"), 0));
    ASSERT_TRUE(p.Close());
    EXPECT_TRUE(ReadAll(p, 64).empty());
    EXPECT_TRUE(p.Exit());
    EXPECT_EQ(rec->Lines(), std::vector<std::string>{"Warning: call to write_coprocess with len 0"});
}

TEST_F(CoprocessTest, WriteToAChildThatHasGoneFailsWithoutSignal)
{
    Coprocess p("exit 3");
    char buffer[16];
    int length = 0;
    // End of output: the child is ending; its input side goes a moment later.
    EXPECT_FALSE(p.ReadLine(buffer, sizeof(buffer), length, true));
    const uint8_t data[] = {'x', '\n'};
    bool written = true;
    for (int i = 0; i < 200 && written; i++) {
        written = p.WriteData(data, sizeof(data));
        if (written) {
            usleep(5000);
        }
    }
    EXPECT_FALSE(written);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    ASSERT_TRUE(p.Close());
    int status = -1;
    EXPECT_TRUE(p.Exit(&status));
    EXPECT_EQ(status, 3 << 8);
}

TEST_F(CoprocessTest, WriteToAChildThatDoesNotReadGivesUp)
{
    Coprocess p("exec sleep 30");
    std::vector<uint8_t> data(256 * 1024, 'p');
    EXPECT_FALSE(p.WriteData(data.data(), static_cast<int>(data.size())));
    p.SetTimeout(1);
    ASSERT_TRUE(p.Close());
    int status = -1;
    EXPECT_TRUE(p.Exit(&status));
    p.SetTimeout(0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

bool ProcessIsGone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(CoprocessTest, WatchdogKillsTheCommandAndWhatItStarted)
{
    Coprocess p("sleep 30 & echo $!; wait");
    ASSERT_TRUE(p.Close());
    p.SetTimeout(1);
    char buffer[64];
    int length = 0;
    ASSERT_TRUE(p.ReadLine(buffer, sizeof(buffer), length, true));
    const int background = atoi(buffer);
    ASSERT_GT(background, 0);
    EXPECT_FALSE(p.ReadLine(buffer, sizeof(buffer), length, true));
    int status = -1;
    EXPECT_TRUE(p.Exit(&status));
    p.SetTimeout(0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), 9);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        gone = ProcessIsGone(background);
        if (!gone) {
            usleep(10000);
        }
    }
    EXPECT_TRUE(gone) << "background process " << background << " survived the watchdog";
    EXPECT_EQ(signal(SIGALRM, SIG_DFL), SIG_DFL);
}

TEST_F(CoprocessTest, WatchdogEndsTheWaitWhenAnEscapedProcessHoldsTheOutput)
{
    // The escaped process sits in its own session and keeps the pipe open.
    Coprocess p("setsid sh -c 'echo $$; exec sleep 60'; sleep 60");
    ASSERT_TRUE(p.Close());
    p.SetTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    char buffer[64];
    int length = 0;
    ASSERT_TRUE(p.ReadLine(buffer, sizeof(buffer), length, true));
    const int escaped = atoi(buffer);
    EXPECT_FALSE(p.ReadLine(buffer, sizeof(buffer), length, true));
    int status = -1;
    EXPECT_TRUE(p.Exit(&status));
    p.SetTimeout(0);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (escaped > 0) {
        kill(escaped, SIGKILL);
    }
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(CoprocessTest, NoDescriptorOfTheServerReachesTheChild)
{
    const int listed = open("/dev/null", O_RDONLY);
    const int unlisted = open("/dev/null", O_RDONLY);
    ASSERT_GT(listed, 2);
    ASSERT_GT(unlisted, 2);
    const std::string command = "for f in 0 1 2 " + std::to_string(listed) + " " + std::to_string(unlisted) +
                                "; do if [ -e /proc/$$/fd/$f ]; then echo \"$f open\"; else echo \"$f closed\"; fi; done";
    Coprocess p(command.c_str(), &listed, 1);
    ASSERT_TRUE(p.Close());
    EXPECT_EQ(ReadAll(p, 64), (std::vector<std::string>{"0 open", "1 open", "2 open",
                                                          std::to_string(listed) + " closed",
                                                          std::to_string(unlisted) + " closed"}));
    EXPECT_TRUE(p.Exit());
    close(listed);
    close(unlisted);
}

// A set-user-id server started by an ordinary user with real-time scheduling:
// the command must run as that user for good and with normal scheduling.
TEST_F(CoprocessTest, ChildRunsAsTheRealUserWithNormalScheduling)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to stand in for a set-user-id server";
    }
    EXPECT_EXIT(
        {
            setgroups(0, nullptr);
            if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) {
                _exit(10);
            }
            MiscUtils::drop_root_privileges();
            const bool realtime = MiscUtils::set_realtime_scheduling(0);
            if (realtime && sched_getscheduler(0) != SCHED_RR) {
                _exit(11);
            }
            Coprocess p("grep -E '^(Uid|Gid):' /proc/self/status; cut -d' ' -f41 /proc/self/stat");
            p.Close();
            std::vector<std::string> lines = ReadAll(p, 256);
            p.Exit();
            for (const std::string& l : lines) {
                fprintf(stderr, "%s\n", l.c_str());
            }
            if (lines.size() != 3 || lines[0] != "Uid:\t65534\t65534\t65534\t65534" ||
                lines[1] != "Gid:\t65534\t65534\t65534\t65534" || lines[2] != "0") {
                _exit(12);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CoprocessTest, DestructorReapsARunningChild)
{
    int pid = 0;
    {
        Coprocess p("echo $$; cat");
        char buffer[32];
        int length = 0;
        ASSERT_TRUE(p.ReadLine(buffer, sizeof(buffer), length, true));
        pid = atoi(buffer);
    }
    ASSERT_GT(pid, 0);
    // Reaped: not even a zombie is left.
    EXPECT_FALSE(std::ifstream("/proc/" + std::to_string(pid) + "/stat").good());
}

} // namespace
