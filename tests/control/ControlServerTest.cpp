// The control socket in one process: clients on a thread of their own, the
// server loop on the test thread as drivehost runs it.
#include "control/ControlServer.h"

#include "commands/CommandTable.h"
#include "control/ServerEvents.h"
#include "core/MiscUtils.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "support/FreeUdpPort.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

int Connect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool SendText(int fd, const std::string& text)
{
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything the server sends until it closes the connection.
std::string ReadAnswer(int fd)
{
    std::string answer;
    char buffer[4096];
    ssize_t count;
    while ((count = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        answer.append(buffer, static_cast<size_t>(count));
    }
    return answer;
}

std::string Ask(const std::string& path, const std::string& bytes)
{
    const int fd = Connect(path);
    if (fd < 0) {
        return "connect failed";
    }
    SendText(fd, bytes);
    std::string answer = ReadAnswer(fd);
    close(fd);
    return answer;
}

class ControlServerTest : public ::testing::Test {
protected:
    // The shell commands' children give up what the server gave up first.
    static void SetUpTestSuite() { MiscUtils::drop_root_privileges(); }

    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-control-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fPath = fDir + "/drivehost.sock";
        const std::string name = "netsio:127.0.0.1:" + std::to_string(FreeUdpPort());
        fManager = new DeviceManager(name.c_str());
        fCommands = new CommandTable(fManager.GetRawPointer(), nullptr);
        fCommands->SetShellTimeout(5);
        fServer.reset(new ControlServer(fEvents));
        std::string error;
        ASSERT_TRUE(fServer->Open(fPath.c_str(), error)) << error;
        fServer->SetCommandRunner(fCommands.GetRawPointer());
        fManager->GetSIOManager()->SetEventSource(&fEvents);
    }

    void TearDown() override
    {
        fManager->GetSIOManager()->SetEventSource(nullptr);
        fServer.reset();
        ASSERT_EQ(std::system(("rm -rf '" + fDir + "'").c_str()), 0);
    }

    // Runs the clients on a thread while this thread serves, as the server does.
    void Serve(const std::function<void()>& clients)
    {
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        std::thread thread([&] {
            clients();
            EXPECT_EQ(write(done[1], "x", 1), 1);
        });
        while (fManager->DoServing(done[0]) != 0) {
        }
        thread.join();
        close(done[0]);
        close(done[1]);
    }

    std::string fDir;
    std::string fPath;
    ServerEvents fEvents;
    RCPtr<DeviceManager> fManager;
    RCPtr<CommandTable> fCommands;
    std::unique_ptr<ControlServer> fServer;
};

// One command line per connection, answered "ok" or "error" and the result lines.
TEST_F(ControlServerTest, AnswersOneCommandLine)
{
    ASSERT_TRUE(fManager->CreateImage(2, e90kDisk));
    struct Case {
        std::string sent;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"wp 2 1\n", "ok\n"},
        {"wp 9 1\n", "error\ninvalid drive number\nusage: wp <driveno> 0|1\n"},
        {"wp 2 0\r\n", "ok\n"},
        {"xc 2 3", "ok\n"}, // no line end: the client's half-close ends the line
        {"\n", "error\nunknown command - use ? for help\n"},
        {"un a\nwp 3 1\n", "ok\n"}, // one command per connection; the rest is ignored
        {std::string("wp 3\0 1\n", 8), "error\ncommand line holds a zero byte\n"},
        {std::string(ControlServer::cMaxCommandLength + 1, 'x'), "error\ncommand line too long\n"},
        {"sh printf 'a\\nb\\n'\n", "ok\na\nb\n"},
    };
    std::vector<std::string> answers;
    Serve([&] {
        for (const Case& c : cases) {
            const int fd = Connect(fPath);
            ASSERT_GE(fd, 0);
            SendText(fd, c.sent);
            shutdown(fd, SHUT_WR);
            answers.push_back(ReadAnswer(fd));
            close(fd);
        }
    });
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(answers[i], cases[i].answer) << cases[i].sent.substr(0, 40);
    }
    EXPECT_FALSE(fManager->DeviceInUse(2));
    EXPECT_FALSE(fManager->DeviceInUse(3));
}

// A client that has not finished its line holds nobody up; connections beyond
// the limit are told the server is busy; an answer larger than the socket
// buffer arrives whole.
TEST_F(ControlServerTest, ConnectionsNeverBlockEachOther)
{
    std::string slowAnswer;
    std::string quickAnswer;
    std::string busyAnswer;
    std::string afterBusy;
    std::string bigAnswer;
    Serve([&] {
        const int slow = Connect(fPath);
        ASSERT_GE(slow, 0);
        SendText(slow, "st");
        quickAnswer = Ask(fPath, "wp 9 1\n");
        std::vector<int> idle;
        for (unsigned i = 1; i < ControlServer::cMaxConnections; i++) {
            idle.push_back(Connect(fPath));
        }
        // Accepted connections are handed out in order; the probe makes sure
        // all of them are taken before the next one asks.
        busyAnswer = Ask(fPath, "st\n");
        for (int fd : idle) {
            close(fd);
        }
        SendText(slow, "\n");
        slowAnswer = ReadAnswer(slow);
        close(slow);
        afterBusy = Ask(fPath, "wp 9 1\n");
        bigAnswer = Ask(fPath, "sh seq 1 200000\n");
    });
    EXPECT_EQ(quickAnswer, "error\ninvalid drive number\nusage: wp <driveno> 0|1\n");
    EXPECT_EQ(busyAnswer, "error\nserver busy\n");
    EXPECT_EQ(slowAnswer.rfind("ok\ndrivehost ", 0), 0u) << slowAnswer;
    EXPECT_EQ(afterBusy, quickAnswer);
    std::string expected = "ok\n";
    for (int n = 1; n <= 200000; n++) {
        expected += std::to_string(n) + "\n";
    }
    EXPECT_EQ(bigAnswer.size(), expected.size());
    EXPECT_TRUE(bigAnswer == expected);
}

// Gives up a receive after a bound, so that a server that never answers fails
// the test instead of hanging it.
void BoundReceives(int fd)
{
    timeval bound{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
}

// Clients that never send their line hold no slot for ever: each is told why
// and dropped once the line limit passes, and so is one that does not take a
// long answer; then the server answers others again.
TEST_F(ControlServerTest, SilentAndStuckClientsAreDropped)
{
    fServer->SetTimeouts(300000, 300000);
    std::string busy;
    std::vector<std::string> dropped;
    bool stuckHungUp = false;
    size_t stuckGot = 100;
    std::string afterwards;
    Serve([&] {
        std::vector<int> silent;
        for (unsigned i = 0; i < ControlServer::cMaxConnections; i++) {
            silent.push_back(Connect(fPath));
            BoundReceives(silent.back());
        }
        busy = Ask(fPath, "st\n");
        for (int fd : silent) {
            dropped.push_back(ReadAnswer(fd));
            close(fd);
        }
        // A reader that takes a little and then nothing more.
        const int stuck = Connect(fPath);
        BoundReceives(stuck);
        SendText(stuck, "sh seq 1 400000\n");
        char some[100];
        ssize_t first;
        // The shell's signals may reach this thread.
        while ((first = recv(stuck, some, sizeof(some), 0)) < 0 && errno == EINTR) {
        }
        EXPECT_GT(first, 0) << std::strerror(errno);
        afterwards = Ask(fPath, "wp 9 1\n");
        // The server gives up on it while most of the answer is unsent (the
        // socket buffers hold far less than it).
        pollfd hangUp = {stuck, POLLRDHUP, 0};
        stuckHungUp = poll(&hangUp, 1, 20000) == 1 && (hangUp.revents & POLLRDHUP);
        ssize_t got;
        char buffer[65536];
        while ((got = recv(stuck, buffer, sizeof(buffer), 0)) > 0 || (got < 0 && errno == EINTR)) {
            stuckGot += got > 0 ? static_cast<size_t>(got) : 0;
        }
        close(stuck);
    });
    EXPECT_EQ(busy, "error\nserver busy\n");
    ASSERT_EQ(dropped.size(), ControlServer::cMaxConnections);
    for (const std::string& answer : dropped) {
        EXPECT_EQ(answer, "error\ntimed out waiting for the command line\n");
    }
    EXPECT_EQ(afterwards, "error\ninvalid drive number\nusage: wp <driveno> 0|1\n");
    EXPECT_TRUE(stuckHungUp);
    size_t whole = 3;
    for (int n = 1; n <= 400000; n++) {
        whole += std::to_string(n).size() + 1;
    }
    EXPECT_LT(stuckGot, whole / 2);
}

// A shell command runs while the server goes on serving: another command is
// answered while it sleeps; its output, its end by a signal and a kill at its
// time limit come in its own answer; a client that goes away ends it.
TEST_F(ControlServerTest, ShellCommandsRunWithoutHoldingTheLoop)
{
    fCommands->SetShellTimeout(60);
    const std::string marker = fDir + "/started";
    bool sleeperAnsweredEarly = true;
    std::string meanwhile;
    std::string signalled;
    std::string killed;
    Serve([&] {
        const int sleeper = Connect(fPath);
        SendText(sleeper, "sh touch " + marker + "; sleep 60\n");
        // The command is running once its file is there.
        for (int i = 0; i < 2000 && access(marker.c_str(), F_OK) != 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        meanwhile = Ask(fPath, "wp 9 1\n");
        pollfd answer = {sleeper, POLLIN, 0};
        sleeperAnsweredEarly = poll(&answer, 1, 0) != 0;
        close(sleeper);
        signalled = Ask(fPath, "sh echo one; echo two >&2; kill -TERM $$\n");
    });
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    EXPECT_EQ(meanwhile, "error\ninvalid drive number\nusage: wp <driveno> 0|1\n");
    EXPECT_FALSE(sleeperAnsweredEarly);
    EXPECT_EQ(signalled, "ok\none\ntwo\nprogram terminated by signal 15!\n");

    fCommands->SetShellTimeout(1);
    Serve([&] { killed = Ask(fPath, "sh echo before; sleep 60\n"); });
    EXPECT_EQ(killed, "ok\nbefore\nprogram killed!\n");
}

// Two servers on one path: the second is refused and the first keeps it; a
// socket left behind by a server that is gone is replaced; anything that is
// not a socket, or a socket another program listens on, is left alone.
TEST_F(ControlServerTest, SocketPathIsTakenOnlyWhenFree)
{
    struct stat info;
    ASSERT_EQ(lstat(fPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string error;
    {
        ControlServer second(fEvents);
        EXPECT_FALSE(second.Open(fPath.c_str(), error));
        EXPECT_EQ(error, "another drivehost is already listening on \"" + fPath + "\"");
    }
    EXPECT_EQ(lstat(fPath.c_str(), &info), 0) << "the refused server leaves the first one's socket";

    fServer.reset();
    EXPECT_NE(lstat(fPath.c_str(), &info), 0) << "a server removes its socket when it ends";

    // Left behind: a socket file nobody listens on.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", fPath.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(stale);
    ControlServer replacing(fEvents);
    EXPECT_TRUE(replacing.Open(fPath.c_str(), error)) << error;
    EXPECT_TRUE(replacing.ReplacedStaleSocket());

    // A live listener that is not a drivehost.
    const std::string otherPath = fDir + "/other.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", otherPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ControlServer intruder(fEvents);
    EXPECT_FALSE(intruder.Open(otherPath.c_str(), error));
    EXPECT_EQ(error, "another program is already listening on \"" + otherPath + "\"");
    close(listener);

    const std::string filePath = fDir + "/plain";
    std::ofstream(filePath) << "keep me\n";
    ControlServer plain(fEvents);
    EXPECT_FALSE(plain.Open(filePath.c_str(), error));
    EXPECT_EQ(error, "\"" + filePath + "\" exists and is not a socket");
    std::ifstream in(filePath);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep me");
}

// Another user is refused: by the socket's mode, and, where the mode lets
// them in, by the check of the peer's credentials.
TEST_F(ControlServerTest, AnotherUserIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    const uid_t other = 65534;
    auto runAsOther = [&](bool openedUp) {
        if (openedUp) {
            EXPECT_EQ(chmod(fDir.c_str(), 0755), 0);
            EXPECT_EQ(chmod(fPath.c_str(), 0777), 0);
        }
        int result[2];
        EXPECT_EQ(pipe(result), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(result[0]);
            std::string text;
            if (setgid(other) != 0 || setuid(other) != 0) {
                text = "setuid failed";
            } else {
                const int fd = Connect(fPath);
                if (fd < 0) {
                    text = std::string("connect: ") + std::strerror(errno);
                } else {
                    SendText(fd, "un a\n");
                    text = ReadAnswer(fd);
                }
            }
            ssize_t written = write(result[1], text.data(), text.size());
            (void)written;
            _exit(0);
        }
        close(result[1]);
        // Served until the child's answer arrives (its end of the pipe closes).
        while (fManager->DoServing(result[0]) != 0) {
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::string text;
        char buffer[256];
        ssize_t count;
        while ((count = read(result[0], buffer, sizeof(buffer))) > 0) {
            text.append(buffer, static_cast<size_t>(count));
        }
        close(result[0]);
        return text;
    };
    ASSERT_TRUE(fManager->CreateImage(1, e90kDisk));
    EXPECT_EQ(runAsOther(false), std::string("connect: ") + std::strerror(EACCES));
    EXPECT_EQ(runAsOther(true), "error\npermission denied: only the user running drivehost may control it\n");
    EXPECT_TRUE(fManager->DeviceInUse(1)) << "the refused command did not run";
    const std::vector<std::string> lines = rec->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Warning: refused control connection from user 65534"),
              lines.end());
}

} // namespace
