// The bus while a printout is rendered: the Atari prints a BASIC listing line
// by line over loopback NetSIO and asks for the printer's status after every
// line; the time from the end of each status frame to its acknowledgement
// (median, 99th percentile, worst) with the 1025 model rendering pages between
// the frames, against the same traffic to a plain text file, measured in the
// same run (compare the two rows).
#include "BenchAcks.h"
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
    int line = 0;
    MeasureAcks(
        state, peer, [&](int stopFd) {
            while (manager->DoServing(stopFd) == 1) {
            }
        },
        [&](AtariPeer& p, uint64_t& micros) {
            AtariPeer::Command write = AtariPeer::MakeCommand(0x40, 'W', 'N');
            const std::string text = std::to_string(++line * 10) + " PRINT \"THE QUICK BROWN FOX\";I";
            write.fWriteData.assign(text.begin(), text.end());
            write.fWriteData.push_back(0x9B);
            write.fWriteData.resize(40, 0x20);
            const bool written = p.Transact(write).fStatus == 'C';
            const AtariPeer::Result r = p.Transact(AtariPeer::MakeCommand(0x40, 'S', 0, 4));
            micros = r.fAckMicros;
            return written && r.fStatus == 'C';
        });
    manager = nullptr;
    std::system(("rm -rf '" + dir + "'").c_str());
}

void BM_StatusWhilePrintingToTextFile(benchmark::State& state) { MeasureStatusWhilePrinting(state, false); }
void BM_StatusWhileRendering1025Pages(benchmark::State& state) { MeasureStatusWhilePrinting(state, true); }

} // namespace

// 1200 lines: 20 pages of the 1025, each rendered while the lines go on.
BENCHMARK(BM_StatusWhilePrintingToTextFile)->Iterations(1200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusWhileRendering1025Pages)->Iterations(1200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
