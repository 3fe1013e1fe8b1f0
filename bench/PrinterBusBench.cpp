// The bus while a printout is rendered: the Atari prints a BASIC listing line
// by line over loopback NetSIO and asks for the printer's status after every
// line; the time from the end of each status frame to its acknowledgement
// (median, 99th percentile, worst) with the 1025 model rendering pages between
// the frames, against the same traffic to a plain text file, measured in the
// same run (compare the two rows).
#include "devices/DeviceManager.h"
#include "support/AtariPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double Percentile(std::vector<double>& v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void MeasureStatusWhilePrinting(benchmark::State& state, bool model)
{
    char pattern[] = "/tmp/mvx-printbus-XXXXXX";
    const std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    AtariPeer peer;
    RCPtr<DeviceManager> manager(new DeviceManager(peer.DeviceName().c_str()));
    const bool installed = model ? manager->InstallPrinterHandler(PrinterModels::e1025, (dir + "/out.pdf").c_str())
                                 : manager->InstallPrinterHandler((dir + "/out.txt").c_str(), PrinterHandler::eEOLLF);
    if (!installed) {
        state.SkipWithError("printer not installed");
        return;
    }
    int stop[2];
    if (pipe(stop) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::thread server([&] {
        while (manager->DoServing(stop[0]) == 1) {
        }
    });
    if (!peer.WaitForDevice(3000)) {
        state.SkipWithError("device did not connect");
    }
    AtariPeer::Command status = AtariPeer::MakeCommand(0x40, 'S', 0, 4);
    std::vector<double> ack;
    unsigned failures = 0;
    int line = 0;
    for (auto _ : state) {
        AtariPeer::Command write = AtariPeer::MakeCommand(0x40, 'W', 'N');
        const std::string text = std::to_string(++line * 10) + " PRINT \"THE QUICK BROWN FOX\";I";
        write.fWriteData.assign(text.begin(), text.end());
        write.fWriteData.push_back(0x9B);
        write.fWriteData.resize(40, 0x20);
        failures += peer.Transact(write).fStatus != 'C';
        const AtariPeer::Result r = peer.Transact(status);
        failures += r.fStatus != 'C';
        ack.push_back(static_cast<double>(r.fAckMicros));
    }
    const char byte = 1;
    if (write(stop[1], &byte, 1) != 1) {
        state.SkipWithError("stop write failed");
    }
    server.join();
    close(stop[0]);
    close(stop[1]);
    manager = nullptr;
    std::system(("rm -rf '" + dir + "'").c_str());
    state.counters["ack_median_us"] = Percentile(ack, 0.5);
    state.counters["ack_p99_us"] = Percentile(ack, 0.99);
    state.counters["ack_worst_us"] = Percentile(ack, 1.0);
    state.counters["failed"] = failures;
}

void BM_StatusWhilePrintingToTextFile(benchmark::State& state) { MeasureStatusWhilePrinting(state, false); }
void BM_StatusWhileRendering1025Pages(benchmark::State& state) { MeasureStatusWhilePrinting(state, true); }

} // namespace

// 1200 lines: 20 pages of the 1025, each rendered while the lines go on.
BENCHMARK(BM_StatusWhilePrintingToTextFile)->Iterations(1200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusWhileRendering1025Pages)->Iterations(1200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
