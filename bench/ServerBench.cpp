// The server loop over loopback NetSIO with the Atari-side test peer: sector
// reads per second and the time from the end of the command frame to the
// acknowledgement (median, 99th percentile), for the full server (drive table,
// dispatcher, sector drive) against a bare loop that answers the same reads
// straight through the driver wrapper, measured in the same run. The precision
// benchmarks of the timed drive's wait are registered here as well.
#include "BenchAcks.h"
#include "devices/DeviceManager.h"
#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"
#include "support/AtariPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <unistd.h>
#include <vector>

void RegisterWaitUntilBenchmarks();

namespace {

// The reads the peer sends from this thread while `serve` answers on another;
// `serve` gets the descriptor that becomes readable when it is time to stop.
template <class Serve>
void MeasureReads(benchmark::State& state, AtariPeer& peer, Serve serve)
{
    AtariPeer::Command read;
    read.fCommand = 0x52;
    read.fReadLength = 128;
    unsigned count = 0;
    MeasureAcks(state, peer, serve, [&](AtariPeer& p, uint64_t& micros) {
        read.fAux1 = static_cast<uint8_t>(1 + count++ % 200);
        const AtariPeer::Result r = p.Transact(read);
        micros = r.fAckMicros;
        return r.fStatus == 'C' && r.fChecksumOk;
    });
}

void BM_BareLoopSectorReads(benchmark::State& state)
{
    AtariPeer peer;
    RCPtr<SIOWrapper> wrapper(new SIOWrapper(peer.DeviceName().c_str()));
    wrapper->SetSIOServerMode(0);
    MeasureReads(state, peer, [&](int stopFd) {
        uint8_t sector[128] = {};
        SIOCommandFrame frame;
        while (wrapper->WaitForCommandFrame(stopFd) == 0) {
            if (wrapper->GetCommandFrame(frame) == 0) {
                wrapper->SendCommandACK();
                wrapper->SendComplete();
                wrapper->SendDataFrame(sector, sizeof sector);
            }
        }
    });
}

void BM_ServerSectorReads(benchmark::State& state)
{
    AtariPeer peer;
    RCPtr<DeviceManager> manager(new DeviceManager(peer.DeviceName().c_str()));
    manager->CreateImage(1, e90kDisk);
    MeasureReads(state, peer, [&](int stopFd) { manager->DoServing(stopFd); });
}

} // namespace

BENCHMARK(BM_BareLoopSectorReads)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerSectorReads)->Iterations(20000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    RegisterWaitUntilBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
