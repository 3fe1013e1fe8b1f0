// The web interface's cost to the bus: the Atari's command-to-acknowledge time
// (p99) on an idle server against the same while 4 clients poll /api/state 50
// times a second and one uploads a 16 MB image after the other, measured in
// one run; and, as a second baseline, while the same clients load a trivial
// HTTP sink in this process instead (what the load costs the machine, not the
// server). Also the latency of GET /api/state (median, p99) under the load and
// the size of the page's first load.
//
// The three phases take turns in rounds (idle, loaded, sink, idle, ...), so
// that a change in the machine's own noise during the run (a virtual machine's
// neighbours, the host's clock) weighs on all three alike; each phase gathers
// 16,000 reads, for a p99 that holds still between runs. Before each idle
// round the library's file system is synced, so that the last round's uploads
// are not still being written back in it.
//
// The Atari and the browsers are machines of their own: the Atari's side (the
// peer thread) runs at a real-time priority below the server's where that is
// permitted (peer_realtime=1) and on a processor of its own (peer_cpu) that
// drivehost is started without, and the clients keep off it and off the
// processor drivehost keeps for its bus loop; otherwise the load generator's
// own threads delay the peer's wake-up and the loop's, and the figures tell
// more about the load generator than about the server. Within its processors
// drivehost runs as it would anyway: its web thread and upload stores go
// wherever it puts them.
#include "support/DrivehostProcess.h"
#include "support/HttpClient.h"
#include "support/PeerRunner.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <regex>
#include <thread>
#include <vector>

namespace {

constexpr unsigned cRounds = 16;
constexpr unsigned cReadsPerRound = 1000;
constexpr int cReadGapMs = 2;
constexpr unsigned cPollers = 4;
constexpr int cPollIntervalMs = 20;

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * double(values.size())));
    return values[index];
}

// Where the bench's threads run, on a machine of three processors or more:
// the peer alone on the last but one, the clients on those below it;
// drivehost on all but the peer's, of which it keeps the last for its bus
// loop. -1: not placed.
int PeerCpu()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count >= 3 ? int(count - 2) : -1;
}

enum EPlace { ePeer, eClient, eServer };

void PlaceThread(EPlace place)
{
    const int peer = PeerCpu();
    if (peer < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i <= peer + 1; i++) {
        if (place == ePeer ? i == peer : place == eClient ? i < peer : i != peer) {
            CPU_SET(i, &set);
        }
    }
    sched_setaffinity(0, sizeof(set), &set);
}

// The acknowledge times of reads of D1: sector 1..720 in turn, in
// microseconds, added to times. The reads follow each other as a DOS reading
// a file sends them: cReadGapMs after the last one's data.
void AckTimes(PeerRunner& peer, unsigned count, std::vector<double>& times)
{
    const std::vector<double> measured = peer.Call<std::vector<double>>([count](AtariPeer& atari) {
        std::vector<double> acks;
        for (unsigned i = 0; i < count; i++) {
            const AtariPeer::Result r = atari.Transact(BusPeer::MakeCommand(0x31, 0x52, i % 720 + 1, 128));
            if (r.fAck == AtariPeer::eAck && r.fHaveData) {
                acks.push_back(double(r.fAckMicros));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(cReadGapMs));
        }
        return acks;
    });
    times.insert(times.end(), measured.begin(), measured.end());
}

// An HTTP server that reads each request whole and answers "{}": the same
// traffic as drivehost's web interface gets, without the work behind it.
class HttpSink {
public:
    HttpSink()
    {
        fListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(fListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(fListen, 64);
        getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Run(); });
    }
    ~HttpSink()
    {
        fStop = true;
        HttpRequest(fPort, "GET", "/");
        fThread.join();
        close(fListen);
    }
    unsigned Port() const { return fPort; }

private:
    void Run()
    {
        PlaceThread(eClient);
        while (!fStop) {
            const int fd = accept(fListen, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char buffer[65536];
            size_t want = std::string::npos;
            ssize_t count;
            while ((want == std::string::npos || request.size() < want) && (count = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
                request.append(buffer, size_t(count));
                const size_t end = request.find("\r\n\r\n");
                if (want == std::string::npos && end != std::string::npos) {
                    const size_t field = request.find("Content-Length: ");
                    want = end + 4 + (field != std::string::npos && field < end ? std::stoul(request.substr(field + 16)) : 0);
                    if (request.find("Expect: 100-continue") != std::string::npos) {
                        send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
                    }
                }
                if (request.size() > want) {
                    request.resize(want); // only the size matters
                }
            }
            const std::string answer = std::string(request.compare(0, 4, "PUT ") == 0 ? "HTTP/1.1 201 Created" : "HTTP/1.1 200 OK") +
                                       "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(fd);
        }
    }

    int fListen = -1;
    unsigned fPort = 0;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

struct LoadResult {
    std::vector<double> fAcks;
    std::vector<double> fStateTimes;
    unsigned fUploads = 0;
    unsigned fFailures = 0;
};

// The Atari's reads while 4 clients poll port's /api/state and one uploads,
// added to result.
void UnderLoad(PeerRunner& peer, unsigned port, const std::string& cookie, const std::string& token,
               const std::string& big, LoadResult& result)
{
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::atomic<unsigned> uploads{0};
    std::atomic<unsigned> failures{0};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < cPollers; i++) {
        load.emplace_back([&] {
            PlaceThread(eClient);
            auto next = std::chrono::steady_clock::now();
            while (!stop) {
                const auto start = std::chrono::steady_clock::now();
                const HttpAnswer answer = HttpRequest(port, "GET", "/api/state", {cookie});
                const double micros =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                if (answer.fStatus != 200) {
                    failures++;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    result.fStateTimes.push_back(micros);
                }
                next += std::chrono::milliseconds(cPollIntervalMs);
                std::this_thread::sleep_until(next);
            }
        });
    }
    load.emplace_back([&] {
        PlaceThread(eClient);
        while (!stop) {
            const HttpAnswer answer = HttpRequest(port, "PUT", "/api/library/big.atr?overwrite=1",
                                                  {cookie, token, "Expect: 100-continue"}, big);
            (answer.fStatus == 201 ? uploads : failures)++;
        }
    });
    AckTimes(peer, cReadsPerRound, result.fAcks);
    stop = true;
    for (std::thread& thread : load) {
        thread.join();
    }
    result.fUploads += uploads;
    result.fFailures += failures;
}

void BM_WebLoadOnTheBus(benchmark::State& state)
{
    char pattern[] = "/tmp/mvx-webbench-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string dir = pattern;
    const std::string library = dir + "/library";
    mkdir(library.c_str(), 0755);
    WriteImage(library + "/a.atr");
    // A 16 MB image: 65535 double-density sectors, minus the tail.
    std::string big(16 + 65535u * 256, '\0');
    const unsigned paragraphs = 65535u * 256 / 16;
    const unsigned char header[16] = {0x96, 0x02, static_cast<unsigned char>(paragraphs & 0xff),
                                      static_cast<unsigned char>((paragraphs >> 8) & 0xff), 0x00, 0x01,
                                      static_cast<unsigned char>((paragraphs >> 16) & 0xff)};
    std::copy(header, header + 16, big.begin());

    PeerRunner peer;
    const int peerCpu = PeerCpu();
    const bool realtime = peer.Call<bool>([](AtariPeer&) {
        PlaceThread(ePeer);
        sched_param priority{};
        priority.sched_priority = sched_get_priority_max(SCHED_FIFO) / 2;
        return sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
    });
    // drivehost may use every processor but the peer's (it inherits this
    // thread's), and keeps the last of them for its bus loop.
    PlaceThread(eServer);
    std::unique_ptr<DrivehostProcess> server(new DrivehostProcess(
        dir, {"-f", peer.DeviceName(), "-n", "--web", "127.0.0.1:0", "--library", library, library + "/a.atr"}));
    std::smatch match;
    std::string log;
    if (!server->WaitUntilServing() || !peer.WaitForDevice() ||
        !std::regex_search(log = server->Log(), match, std::regex("web interface on http://127\\.0\\.0\\.1:(\\d+)/"))) {
        state.SkipWithError("drivehost did not start");
        return;
    }
    const unsigned port = unsigned(std::stoul(match[1]));
    HttpAnswer session = HttpRequest(port, "GET", "/api/session");
    const std::string cookie = "Cookie: " + session.Header("set-cookie").substr(0, session.Header("set-cookie").find(';'));
    const std::string token = "X-CSRF-Token: " + nlohmann::json::parse(session.fBody)["csrf"].get<std::string>();

    double firstLoad = 0;
    for (const char* file : {"/", "/app.js", "/style.css"}) {
        firstLoad += double(HttpRequest(port, "GET", file).fBody.size());
    }

    PlaceThread(eClient);
    const int libraryFd = open(library.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        std::vector<double> idle;
        LoadResult loaded;
        LoadResult sunk;
        for (unsigned round = 0; round < cRounds; round++) {
            syncfs(libraryFd);
            AckTimes(peer, cReadsPerRound, idle);
            UnderLoad(peer, port, cookie, token, big, loaded);
            HttpSink sink;
            UnderLoad(peer, sink.Port(), cookie, token, big, sunk);
        }
        const double idleP99 = Percentile(idle, 0.99);
        const double loadedP99 = Percentile(loaded.fAcks, 0.99);
        const double sunkP99 = Percentile(sunk.fAcks, 0.99);
        state.counters["ack_p99_idle_us"] = idleP99;
        state.counters["ack_p99_loaded_us"] = loadedP99;
        state.counters["ack_p99_sink_us"] = sunkP99;
        state.counters["ack_p99_ratio"] = idleP99 > 0 ? loadedP99 / idleP99 : 0;
        state.counters["ack_p99_ratio_to_sink"] = sunkP99 > 0 ? loadedP99 / sunkP99 : 0;
        state.counters["ack_median_idle_us"] = Percentile(idle, 0.5);
        state.counters["ack_median_loaded_us"] = Percentile(loaded.fAcks, 0.5);
        state.counters["state_median_us"] = Percentile(loaded.fStateTimes, 0.5);
        state.counters["state_p99_us"] = Percentile(loaded.fStateTimes, 0.99);
        state.counters["state_requests"] = double(loaded.fStateTimes.size());
        state.counters["uploads_16MB"] = double(loaded.fUploads);
        state.counters["http_failures"] = double(loaded.fFailures + sunk.fFailures);
        state.counters["first_load_bytes"] = firstLoad;
        state.counters["peer_realtime"] = realtime ? 1 : 0;
        state.counters["peer_cpu"] = peerCpu;
        const size_t reads = size_t(cRounds) * cReadsPerRound;
        if (idle.size() != reads || loaded.fAcks.size() != reads || sunk.fAcks.size() != reads) {
            state.SkipWithError("the Atari's reads were not all acknowledged");
        }
    }
    close(libraryFd);
    server.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_WebLoadOnTheBus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
