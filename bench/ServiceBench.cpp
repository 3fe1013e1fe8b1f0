// drivehost as a service: the round trip of "st" through the control socket
// (in-process client and the drivectl tool) against a bare Unix-socket echo
// and a bare process start measured in the same run, the CPU time a
// headless server spends while nothing happens, and the longest wait of the
// Atari's reads while the control socket is flooded (connections that send
// nothing, shell commands with endless output, a storm of hang-ups) against
// the same reads on a quiet server.
#include "support/PeerRunner.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string cBin = MORVANIX_BINARY_DIR;

long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; fields >> field; i++) {
        if (i == 14 || i == 15) {
            ticks += std::atol(field.c_str());
        }
        if (i == 15) {
            break;
        }
    }
    return ticks;
}

sockaddr_un Address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    return address;
}

// Connect, send one line, read until the server closes: what drivectl does.
size_t RoundTrip(const std::string& path, const std::string& line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return 0;
    }
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return 0;
    }
    char buffer[4096];
    size_t total = 0;
    ssize_t count;
    while ((count = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
        total += static_cast<size_t>(count);
    }
    close(fd);
    return total;
}

// A headless drivehost on the peer's bus, started once for every benchmark.
class Service {
public:
    static Service& Get()
    {
        static Service service;
        return service;
    }
    bool Ready() const { return fReady; }
    const std::string& Socket() const { return fSocket; }
    const std::string& Directory() const { return fDir; }
    pid_t Pid() const { return fPid; }
    PeerRunner& Peer() { return fPeer; }

    ~Service()
    {
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
        }
        std::system(("rm -rf '" + fDir + "'").c_str());
    }

private:
    Service()
    {
        char pattern[] = "/tmp/mvx-servicebench-XXXXXX";
        if (!mkdtemp(pattern)) {
            return;
        }
        fDir = pattern;
        fSocket = fDir + "/drivehost.sock";
        if (mkdir((fDir + "/vd").c_str(), 0755) != 0) {
            return;
        }
        std::ofstream(fDir + "/vd/HELLO.TXT") << "hello\n";
        std::vector<char> image(16 + 720 * 128, 0);
        const unsigned char header[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00};
        std::copy(header, header + 16, image.begin());
        std::ofstream(fDir + "/a.atr", std::ios::binary).write(image.data(), std::streamsize(image.size()));
        const std::string device = fPeer.DeviceName();
        fPid = fork();
        if (fPid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(fDir.c_str()) != 0) {
                _exit(127);
            }
            setenv("XDG_RUNTIME_DIR", fDir.c_str(), 1);
            const std::string drivehost = cBin + "/drivehost";
            // D2: a virtual drive, so that a hang-up has something to reload.
            execl(drivehost.c_str(), "drivehost", "-f", device.c_str(), "-n", "-a", "a.atr", "-V", "s", "vd",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat info;
        for (int i = 0; i < 1000 && lstat(fSocket.c_str(), &info) != 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fReady = fPeer.WaitForDevice() && RoundTrip(fSocket, "st\n") > 0;
    }

    PeerRunner fPeer;
    std::string fDir;
    std::string fSocket;
    pid_t fPid = -1;
    bool fReady = false;
};

// The baseline transport: a thread that accepts, reads the line and answers
// with a text as long as drivehost's status listing.
class EchoServer {
public:
    explicit EchoServer(const std::string& path, size_t answerLength) : fPath(path), fAnswer(answerLength, 'x')
    {
        unlink(fPath.c_str());
        fListen = socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = Address(fPath);
        bind(fListen, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        listen(fListen, 16);
        fThread = std::thread([this] { Run(); });
    }
    ~EchoServer()
    {
        fStop = true;
        RoundTrip(fPath, "\n");
        fThread.join();
        close(fListen);
        unlink(fPath.c_str());
    }

private:
    void Run()
    {
        while (!fStop) {
            const int fd = accept(fListen, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            char buffer[256];
            std::string line;
            ssize_t count;
            while (line.find('\n') == std::string::npos && (count = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
                line.append(buffer, static_cast<size_t>(count));
            }
            send(fd, fAnswer.data(), fAnswer.size(), MSG_NOSIGNAL);
            close(fd);
        }
    }

    std::string fPath;
    std::string fAnswer;
    int fListen = -1;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

int RunProcess(const std::vector<std::string>& arguments, const std::string& runtimeDir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_EchoSocketRoundTrip(benchmark::State& state)
{
    Service& service = Service::Get();
    const size_t length = RoundTrip(service.Socket(), "st\n");
    EchoServer echo(service.Directory() + "/echo.sock", length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RoundTrip(service.Directory() + "/echo.sock", "st\n"));
    }
}
BENCHMARK(BM_EchoSocketRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ControlStatusRoundTrip(benchmark::State& state)
{
    Service& service = Service::Get();
    if (!service.Ready()) {
        state.SkipWithError("drivehost did not start");
        return;
    }
    for (auto _ : state) {
        if (RoundTrip(service.Socket(), "st\n") == 0) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(BM_ControlStatusRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ProcessStartTrue(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunProcess({"/bin/true"}, "/tmp"));
    }
}
BENCHMARK(BM_ProcessStartTrue)->Unit(benchmark::kMicrosecond);

void BM_DrivectlStatus(benchmark::State& state)
{
    Service& service = Service::Get();
    if (!service.Ready()) {
        state.SkipWithError("drivehost did not start");
        return;
    }
    for (auto _ : state) {
        if (RunProcess({cBin + "/drivectl", "st"}, service.Directory()) != 0) {
            state.SkipWithError("drivectl failed");
            return;
        }
    }
}
BENCHMARK(BM_DrivectlStatus)->Unit(benchmark::kMicrosecond);

// Idle: the bus connected but silent, nothing pending to save, for 5 seconds.
void BM_HeadlessIdleCpu(benchmark::State& state)
{
    Service& service = Service::Get();
    if (!service.Ready()) {
        state.SkipWithError("drivehost did not start");
        return;
    }
    const int seconds = 5;
    long ticks = 0;
    for (auto _ : state) {
        const long before = CpuTicks(service.Pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ticks = CpuTicks(service.Pid()) - before;
    }
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    state.counters["cpu_ticks"] = double(ticks);
    state.counters["cpu_percent"] = 100.0 * double(ticks) * tick / seconds;
}
BENCHMARK(BM_HeadlessIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

// The Atari reads D1: in a loop for a few seconds; flood: meanwhile clients
// hold connections without a line, open and close others, run "sh yes"
// (endless output until the shell time limit) and send hang-ups without
// pause. Counters: the longest read (command to last byte), the reads done
// and the failed ones.
void BM_BusStallUnderControlFlood(benchmark::State& state)
{
    Service& service = Service::Get();
    if (!service.Ready()) {
        state.SkipWithError("drivehost did not start");
        return;
    }
    // Bits of the argument: 1 silent connections, 2 connections opened and
    // closed, 4 shell commands, 8 hang-ups; 0 is the quiet baseline.
    const long flood = state.range(0);
    const auto length = std::chrono::seconds(6);
    PeerRunner& peer = service.Peer();
    unsigned long hangUps = 0;
    for (auto _ : state) {
        peer.fGoodReads = 0;
        peer.fBadReads = 0;
        peer.fLongestStreamMicros = 0;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        if (flood & 1) {
            clients.emplace_back([&] {
                // Silent connections, opened again as the server drops them.
                std::vector<int> held;
                while (!stop) {
                    if (held.size() < 4) {
                        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                        const sockaddr_un address = Address(service.Socket());
                        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                            held.push_back(fd);
                        } else {
                            close(fd);
                        }
                    }
                    for (size_t i = 0; i < held.size(); i++) {
                        char byte;
                        if (recv(held[i], &byte, 1, MSG_DONTWAIT) == 0) {
                            close(held[i]);
                            held.erase(held.begin() + long(i));
                            break;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                for (int fd : held) {
                    close(fd);
                }
            });
        }
        if (flood & 2) {
            clients.emplace_back([&] {
                while (!stop) {
                    // Connected and gone at once.
                    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                    const sockaddr_un address = Address(service.Socket());
                    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
                    close(fd);
                }
            });
        }
        if (flood & 4) {
            for (int i = 0; i < 2; i++) {
                clients.emplace_back([&] {
                    while (!stop) {
                        RoundTrip(service.Socket(), "sh yes\n");
                    }
                });
            }
        }
        if (flood & 8) {
            clients.emplace_back([&] {
                while (!stop) {
                    kill(service.Pid(), SIGHUP);
                    hangUps++;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        peer.StartStreaming();
        std::this_thread::sleep_for(length);
        peer.StopStreaming();
        stop = true;
        for (std::thread& client : clients) {
            client.join();
        }
    }
    state.counters["longest_read_us"] = double(peer.fLongestStreamMicros.load());
    state.counters["reads"] = double(peer.fGoodReads.load());
    state.counters["failed_reads"] = double(peer.fBadReads.load());
    state.counters["hang_ups"] = double(hangUps);
}
BENCHMARK(BM_BusStallUnderControlFlood)->Arg(0)->Arg(15)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
