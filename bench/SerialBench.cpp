// The serial-port driver on a pseudo-terminal cable: the time from the release
// of the command line to the ACK at the Atari's end (median and 99th
// percentile over 10,000 status frames, microseconds), next to a bare byte
// ping-pong over the same pty pair in the same run (the floor for any answer);
// and the CPU time the server spends in 10 s of bus silence.
#include "sio/SIOWrapper.h"
#include "support/SerialAtariPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint64_t NowMicros()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

double ThreadCpuMicros()
{
    struct rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
           usage.ru_stime.tv_usec;
}

void Percentiles(benchmark::State& state, std::vector<uint64_t>& samples)
{
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_us"] = static_cast<double>(samples[samples.size() / 2]);
        state.counters["p99_us"] = static_cast<double>(samples[samples.size() * 99 / 100]);
    }
}

// The server side answering status frames on its own thread until stopped;
// idleCpu: the CPU time its thread used.
class Server {
public:
    explicit Server(SerialAtariPeer& peer)
    {
        if (pipe(fStop) != 0) {
            abort();
        }
        fSIO = new SIOWrapper(peer.DeviceName().c_str(), peer.Calls());
        fSIO->SetSIOServerMode(0);
        fThread = std::thread([this] { Serve(); });
    }
    ~Server()
    {
        Stop();
        close(fStop[0]);
        close(fStop[1]);
    }
    // Ends the serving thread; fCpuMicros is its CPU time from then on.
    void Stop()
    {
        if (fThread.joinable()) {
            if (write(fStop[1], "x", 1) != 1) {
                abort();
            }
            fThread.join();
        }
    }
    double fCpuMicros = 0;

private:
    void Serve()
    {
        const uint8_t status[4] = {0x10, 0xFF, 0xE0, 0};
        const double start = ThreadCpuMicros();
        while (fSIO->WaitForCommandFrame(fStop[0]) != 1) {
            SIOCommandFrame frame;
            if (fSIO->GetCommandFrame(frame) != 0) {
                continue;
            }
            fSIO->SendCommandACK();
            fSIO->SendComplete();
            fSIO->SendDataFrame(status, 4);
        }
        fCpuMicros = ThreadCpuMicros() - start;
    }

    int fStop[2] = {-1, -1};
    RCPtr<SIOWrapper> fSIO;
    std::thread fThread;
};

void BM_SerialReleaseToAck(benchmark::State& state)
{
    SerialAtariPeer peer;
    Server server(peer);
    std::vector<uint64_t> samples;
    unsigned bad = 0;
    for (auto _ : state) {
        BusPeer::Result r = peer.Transact(BusPeer::MakeCommand(0x31, 0x53, 0, 4));
        if (r.fAck != BusPeer::eAck || !r.fChecksumOk) {
            bad++;
        }
        samples.push_back(r.fAckMicros);
    }
    Percentiles(state, samples);
    state.counters["bad"] = bad;
}
BENCHMARK(BM_SerialReleaseToAck)->Iterations(10000)->UseRealTime();

// A thread echoing each byte back over the same kind of pty pair.
void BM_PtyPingPongBaseline(benchmark::State& state)
{
    SerialCable cable;
    int slave = open(cable.GetSlavePath().c_str(), O_RDWR | O_NOCTTY);
    std::thread echo([slave] {
        uint8_t byte;
        while (read(slave, &byte, 1) == 1 && byte != 0xFF) {
            if (write(slave, &byte, 1) != 1) {
                break;
            }
        }
    });
    std::vector<uint64_t> samples;
    const int master = cable.GetMasterFd();
    for (auto _ : state) {
        uint8_t byte = 'A';
        const uint64_t start = NowMicros();
        if (write(master, &byte, 1) != 1 || read(master, &byte, 1) != 1) {
            state.SkipWithError("pty failed");
            break;
        }
        samples.push_back(NowMicros() - start);
    }
    uint8_t stop = 0xFF;
    if (write(master, &stop, 1) != 1) {
        abort();
    }
    echo.join();
    close(slave);
    Percentiles(state, samples);
}
BENCHMARK(BM_PtyPingPongBaseline)->Iterations(10000)->UseRealTime();

// The server waiting 10 s on a silent bus.
void BM_SerialIdleCpu(benchmark::State& state)
{
    for (auto _ : state) {
        SerialAtariPeer peer;
        Server server(peer);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        server.Stop();
        state.counters["idle_cpu_ms_per_10s"] = server.fCpuMicros / 1000.0;
    }
}
BENCHMARK(BM_SerialIdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
BENCHMARK_MAIN();
