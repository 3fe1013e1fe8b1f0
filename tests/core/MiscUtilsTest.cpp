#include "core/MiscUtils.h"

#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs body in a child process that gave up root (when there was root to give up)
// and returns what it wrote to the recording sink and to stdout.
struct ChildOutput {
    int status;
    std::string text;
};

template <class Body>
ChildOutput InUnprivilegedChild(Body body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        if (getuid() == 0) {
            // As root: make the real ids those of an ordinary user and keep the
            // saved set-user-id 0, as a set-uid root executable started by that user.
            struct passwd* pw = getpwnam("nobody");
            uid_t uid = pw ? pw->pw_uid : 65534;
            gid_t gid = pw ? pw->pw_gid : 65534;
            if (setresgid(gid, 0, 0) != 0 || setresuid(uid, 0, 0) != 0) {
                _exit(90);
            }
        }
        RCPtr<RecordingTracer> rec(new RecordingTracer);
        SIOTracer::GetInstance()->AddTracer(rec);
        SIOTracer::GetInstance()->SetTraceLevel(SIOTracer::eTraceMessages, true, rec);
        int code = body();
        std::printf("%s", rec->fText.c_str());
        fflush(stdout);
        _exit(code);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Privileges, DropThenRealtimeAsOrdinaryUser)
{
    ChildOutput out = InUnprivilegedChild([] {
        MiscUtils::drop_root_privileges();
        if (geteuid() != getuid() || getegid() != getgid()) {
            return 10;
        }
        bool rt = MiscUtils::set_realtime_scheduling(0);
        // Whether memory is locked now, as the kernel counts it.
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 6, "VmLck:") == 0) {
                std::printf("locked after the switch:%s\n", line.c_str() + 6);
            }
        }
        // Between calls the process runs with the real ids again.
        if (geteuid() != getuid()) {
            return 11;
        }
        if (!MiscUtils::drop_realtime_scheduling()) {
            return 12;
        }
        return rt ? 1 : 0;
    });
    ASSERT_NE(out.status, 90) << "could not switch to an ordinary user";
    ASSERT_LE(out.status, 1) << out.text;
    if (out.status == 0) {
        // No real-time rights: the warning, and the mlockall outcome as the
        // kernel saw it (whether it may lock depends on RLIMIT_MEMLOCK here).
        EXPECT_NE(out.text.find("Warning: Cannot set realtime scheduling! please run as root!\n"), std::string::npos)
            << out.text;
        const size_t at = out.text.find("locked after the switch:");
        ASSERT_NE(at, std::string::npos) << out.text;
        const bool locked = std::strtoul(out.text.c_str() + at + 24, nullptr, 10) > 0;
        if (locked) {
            EXPECT_NE(out.text.find("mlockall(2) succeeded\n"), std::string::npos) << out.text;
            EXPECT_EQ(out.text.find("mlockall(2) failed"), std::string::npos) << out.text;
        } else {
            EXPECT_NE(out.text.find("Warning: mlockall(2) failed!\n"), std::string::npos) << out.text;
            EXPECT_EQ(out.text.find("mlockall(2) succeeded"), std::string::npos) << out.text;
        }
    } else {
        // A set-uid root setting: regained root for the switch.
        EXPECT_NE(out.text.find("activated realtime scheduling\n"), std::string::npos) << out.text;
    }
}

TEST(Privileges, RealtimeWithoutRootWarns)
{
    if (getuid() == 0) {
        // Root keeps no saved id to regain in this variant; the child above covers it.
        ChildOutput out = InUnprivilegedChild([] {
            // Give up the saved root id as well: no way back.
            if (setresuid(getuid(), getuid(), getuid()) != 0) {
                return 20;
            }
            return MiscUtils::set_realtime_scheduling(0) ? 21 : 0;
        });
        ASSERT_EQ(out.status, 0) << out.text;
        EXPECT_NE(out.text.find("Warning: Cannot set realtime scheduling! please run as root!\n"), std::string::npos)
            << out.text;
        return;
    }
    ChildOutput out = InUnprivilegedChild([] { return MiscUtils::set_realtime_scheduling(0) ? 21 : 0; });
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("Cannot set realtime scheduling!"), std::string::npos);
}

// The processors the calling thread may run on, as "0,2,3".
std::string AllowedCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return "?";
    }
    std::string text;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &set)) {
            text += (text.empty() ? "" : ",") + std::to_string(cpu);
        }
    }
    return text;
}

// The bus loop keeps the last processor of those the process may use; a
// thread and a child that leave it get the rest; released, the loop may use
// them all again; with one processor nothing is reserved and nothing moves.
TEST(BusCpu, TheLoopKeepsTheLastProcessorOfItsSet)
{
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &own)) {
            cpus.push_back(cpu);
        }
    }
    struct Case {
        std::vector<int> fAllowed;
        std::string fExpected;
    };
    auto n = [&](size_t i) { return std::to_string(cpus[i]); };
    std::vector<Case> cases = {{{cpus[0]}, "reserved -1 loop " + n(0) + " thread " + n(0) + " child " + n(0) + "\n" + "released " + n(0) + "\n"}};
    if (cpus.size() >= 2) {
        cases.push_back({{cpus[0], cpus[1]},
                         "reserved " + n(1) + " loop " + n(1) + " thread " + n(0) + " child " + n(0) + "\n" +
                             "released " + n(0) + "," + n(1) + "\n"});
    }
    if (cpus.size() >= 4) {
        cases.push_back({{cpus[0], cpus[2], cpus[3]}, "reserved " + n(3) + " loop " + n(3) + " thread " + n(0) + "," +
                                                          n(2) + " child " + n(0) + "," + n(2) + "\n" +
                                                          "released " + n(0) + "," + n(2) + "," + n(3) + "\n"});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fExpected);
        ChildOutput out = InUnprivilegedChild([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : test.fAllowed) {
                CPU_SET(cpu, &set);
            }
            if (sched_setaffinity(0, sizeof(set), &set) != 0) {
                return 30;
            }
            MiscUtils::drop_root_privileges();
            const int reserved = MiscUtils::reserve_bus_cpu();
            std::string thread;
            std::thread([&] {
                MiscUtils::leave_bus_cpu();
                thread = AllowedCpus();
            }).join();
            std::printf("reserved %d loop %s thread %s", reserved, AllowedCpus().c_str(), thread.c_str());
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                const bool dropped = MiscUtils::drop_realtime_scheduling();
                std::printf(" child %s\n", dropped ? AllowedCpus().c_str() : "not dropped");
                std::fflush(stdout);
                _exit(0);
            }
            int status = 0;
            if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                return 31;
            }
            MiscUtils::release_bus_cpu();
            std::printf("released %s\n", AllowedCpus().c_str());
            return 0;
        });
        ASSERT_NE(out.status, 90) << "could not switch to an ordinary user";
        EXPECT_EQ(out.status, 0) << out.text;
        EXPECT_EQ(out.text, test.fExpected);
    }
}

TEST(PrivilegesDeathTest, DropRealtimeBeforeDropIsAnInternalError)
{
    EXPECT_DEATH(MiscUtils::drop_realtime_scheduling(), "drop_realtime_scheduling");
}

} // namespace
