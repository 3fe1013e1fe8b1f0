// The NetSIO bus over loopback: status commands and 128-byte sector reads
// answered by the device side of SIOWrapper, played by the Atari-side peer.
// Counters: round trips per second, and the time from command off to the
// acknowledge (median and 99th percentile, microseconds). The baseline is a
// bare UDP ping-pong between the same two threads, the floor for any answer.
// Start-up: an emulator started while the server already waits, from the
// moment it listens to its first command answered (milliseconds).
// Flood: sector reads per second while a third party floods the server's port
// (and, for the computer side of the cable modes, its port) with datagrams,
// against the same reads without the flood in the same run.
#include "sio/SIOWrapper.h"
#include "support/AtariPeer.h"
#include "support/FreeUdpPort.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <random>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The device side serving on its own thread until stopped.
class Server {
public:
    explicit Server(const std::string& name)
    {
        if (pipe(fStop) != 0) {
            abort();
        }
        fSIO = new SIOWrapper(name.c_str());
        fSIO->SetSIOServerMode(0);
        fThread = std::thread([this] { Serve(); });
    }
    // The port the server's datagrams come from.
    uint16_t GetPort() const
    {
        sockaddr_in address = {};
        socklen_t length = sizeof(address);
        getsockname(fSIO->GetDeviceFileNo(), reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    ~Server()
    {
        if (write(fStop[1], "x", 1) != 1) {
            abort();
        }
        fThread.join();
        close(fStop[0]);
        close(fStop[1]);
    }

private:
    void Serve()
    {
        uint8_t sector[128];
        for (int i = 0; i < 128; i++) {
            sector[i] = static_cast<uint8_t>(i);
        }
        uint8_t status[4] = {0x10, 0xFF, 0xE0, 0};
        while (fSIO->WaitForCommandFrame(fStop[0]) != 1) {
            SIOCommandFrame frame;
            if (fSIO->GetCommandFrame(frame) != 0) {
                continue;
            }
            fSIO->SendCommandACK();
            fSIO->SendComplete();
            if (frame.fCommand == 0x52) {
                fSIO->SendDataFrame(sector, 128);
            } else {
                fSIO->SendDataFrame(status, 4);
            }
        }
    }

    RCPtr<SIOWrapper> fSIO;
    int fStop[2] = {-1, -1};
    std::thread fThread;
};

void Percentiles(benchmark::State& state, std::vector<uint64_t>& micros)
{
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["ack_median_us"] = static_cast<double>(micros[micros.size() / 2]);
    state.counters["ack_p99_us"] = static_cast<double>(micros[micros.size() * 99 / 100]);
    state.counters["frames"] = static_cast<double>(micros.size());
}

void Exchange(benchmark::State& state, uint8_t command, unsigned length)
{
    AtariPeer peer;
    Server server(peer.DeviceName());
    if (!peer.WaitForDevice(2000)) {
        state.SkipWithError("device did not connect");
        return;
    }
    AtariPeer::Command c;
    c.fDevice = 0x31;
    c.fCommand = command;
    c.fAux1 = 1;
    c.fReadLength = length;
    std::vector<uint64_t> micros;
    micros.reserve(state.max_iterations);
    for (auto _ : state) {
        AtariPeer::Result r = peer.Transact(c);
        if (r.fAck != AtariPeer::eAck || !r.fChecksumOk) {
            state.SkipWithError("bad answer");
            break;
        }
        micros.push_back(r.fAckMicros);
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(micros.size()),
                                                              benchmark::Counter::kIsRate);
    Percentiles(state, micros);
}

void BM_NetSIOStatus(benchmark::State& state)
{
    Exchange(state, 0x53, 4);
}
BENCHMARK(BM_NetSIOStatus)->Iterations(20000)->UseRealTime();

void BM_NetSIOReadSector(benchmark::State& state)
{
    Exchange(state, 0x52, 128);
}
BENCHMARK(BM_NetSIOReadSector)->Iterations(20000)->UseRealTime();

// The server runs first and announces itself into the void; the emulator side
// starts at a random moment later, as a user starts an emulator.
void BM_NetSIOStartUp(benchmark::State& state)
{
    std::mt19937 random(1);
    std::uniform_int_distribution<int> delayMs(0, 100);
    std::vector<uint64_t> micros;
    for (auto _ : state) {
        uint16_t port = FreeUdpPort();
        Server server("netsio:127.0.0.1:" + std::to_string(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<AtariPeer> peer;
        try {
            peer.reset(new AtariPeer(port));
        } catch (const std::exception&) {
            state.SkipWithError("port taken meanwhile");
            break;
        }
        AtariPeer::Result r;
        if (peer->WaitForDevice(5000)) {
            r = peer->Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4));
        }
        const auto end = std::chrono::steady_clock::now();
        if (r.fAck != AtariPeer::eAck || !r.fChecksumOk) {
            state.SkipWithError("no answer");
            break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
        micros.push_back(static_cast<uint64_t>(elapsed));
        state.SetIterationTime(static_cast<double>(elapsed) / 1e6);
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["startup_median_ms"] = static_cast<double>(micros[micros.size() / 2]) / 1000.0;
        state.counters["startup_max_ms"] = static_cast<double>(micros.back()) / 1000.0;
    }
}
BENCHMARK(BM_NetSIOStartUp)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sends junk datagrams to 127.0.0.1:port as fast as it can until stopped.
class Flood {
public:
    explicit Flood(uint16_t port)
    {
        fThread = std::thread([this, port] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            // Unconnected: the ICMP errors a closed or filtering port sends back
            // must not stop the sender.
            // The shapes a confused or hostile sender might use, bus messages too.
            static uint8_t shapes[4][8] = {{0x81, 1, 1, 'A', 0, 0}, {0x01, 'C'}, {0x02, 0x31, 0x52, 1, 0, 0x84, 0xFF},
                                           {0x11}};
            static const unsigned lengths[4] = {6, 2, 7, 1};
            struct mmsghdr headers[64];
            struct iovec vectors[64];
            std::memset(headers, 0, sizeof(headers));
            for (unsigned i = 0; i < 64; i++) {
                vectors[i].iov_base = shapes[i % 4];
                vectors[i].iov_len = lengths[i % 4];
                headers[i].msg_hdr.msg_iov = &vectors[i];
                headers[i].msg_hdr.msg_iovlen = 1;
                headers[i].msg_hdr.msg_name = &to;
                headers[i].msg_hdr.msg_namelen = sizeof(to);
            }
            while (!fStop) {
                int sent = sendmmsg(fd, headers, 64, 0);
                if (sent > 0) {
                    fSent += static_cast<unsigned long>(sent);
                }
            }
            close(fd);
        });
    }
    ~Flood()
    {
        fStop = true;
        fThread.join();
    }
    unsigned long Sent() const { return fSent; }

private:
    std::atomic<bool> fStop{false};
    std::atomic<unsigned long> fSent{0};
    std::thread fThread;
};

// Reads for a fixed time; reads per second. A failed read is counted apart.
template <class Read>
double ReadsPerSecond(Read read, double seconds, unsigned long& failures)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    unsigned long reads = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (read()) {
            reads++;
        } else {
            failures++;
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(reads) / elapsed;
}

template <class Read>
void CompareUnderFlood(benchmark::State& state, uint16_t floodPort, Read read)
{
    for (auto _ : state) {
        unsigned long quietFailures = 0;
        unsigned long floodFailures = 0;
        const double quiet = ReadsPerSecond(read, 2.0, quietFailures);
        double flooded = 0;
        double floodRate = 0;
        {
            Flood flood(floodPort);
            const auto start = std::chrono::steady_clock::now();
            flooded = ReadsPerSecond(read, 2.0, floodFailures);
            floodRate = static_cast<double>(flood.Sent()) /
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.counters["reads_per_s_quiet"] = quiet;
        state.counters["reads_per_s_flood"] = flooded;
        state.counters["flood_ratio"] = quiet > 0 ? flooded / quiet : 0;
        state.counters["flood_datagrams_per_s"] = floodRate;
        state.counters["failed_reads"] = static_cast<double>(quietFailures + floodFailures);
    }
}

// The server (device side) reads sectors for the emulator while its port is flooded.
void BM_NetSIOServerFlood(benchmark::State& state)
{
    AtariPeer peer;
    Server server(peer.DeviceName());
    if (!peer.WaitForDevice(2000)) {
        state.SkipWithError("device did not connect");
        return;
    }
    AtariPeer::Command c = AtariPeer::MakeCommand(0x31, 0x52, 1, 128);
    CompareUnderFlood(state, server.GetPort(), [&] {
        AtariPeer::Result r = peer.Transact(c);
        return r.fAck == AtariPeer::eAck && r.fChecksumOk;
    });
}
BENCHMARK(BM_NetSIOServerFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The computer side (diskpump's) reads sectors from a drive while its port is flooded.
void BM_NetSIOComputerSideFlood(benchmark::State& state)
{
    uint16_t port = FreeUdpPort();
    const std::string name = "netsio:127.0.0.1:" + std::to_string(port);
    RCPtr<SIOWrapper> hub = new SIOWrapper(name.c_str());
    if (hub->Set1050CableMode() != 0) {
        state.SkipWithError("port taken meanwhile");
        return;
    }
    Server server(name);
    uint8_t sector[128];
    if (hub->ReadSector(1, 1, sector, 128) != 0) {
        state.SkipWithError("drive did not answer");
        return;
    }
    CompareUnderFlood(state, port, [&] { return hub->ReadSector(1, 1, sector, 128) == 0 && sector[5] == 5; });
}
BENCHMARK(BM_NetSIOComputerSideFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Baseline: one datagram there and one back between two threads.
void BM_UdpPingPong(benchmark::State& state)
{
    int a = socket(AF_INET, SOCK_DGRAM, 0);
    int b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(b, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(b, reinterpret_cast<sockaddr*>(&address), &length);
    connect(a, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    std::thread echo([b] {
        uint8_t buffer[16];
        sockaddr_in from;
        for (;;) {
            socklen_t fromLength = sizeof(from);
            ssize_t got = recvfrom(b, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0 || buffer[0] == 0xEE) {
                return;
            }
            sendto(b, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    });
    std::vector<uint64_t> micros;
    micros.reserve(state.max_iterations);
    uint8_t ping[6] = {0x81, 1, 1, 'A', 0, 0};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        send(a, ping, sizeof(ping), 0);
        struct pollfd p = {a, POLLIN, 0};
        poll(&p, 1, 1000);
        recv(a, ping, sizeof(ping), 0);
        micros.push_back(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    uint8_t stop = 0xEE;
    send(a, &stop, 1, 0);
    echo.join();
    close(a);
    close(b);
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(micros.size()),
                                                              benchmark::Counter::kIsRate);
    Percentiles(state, micros);
}
BENCHMARK(BM_UdpPingPong)->Iterations(20000)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
