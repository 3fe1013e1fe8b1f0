// Timed images in their two file formats, in one run: loading the same 90k disk
// from ATX and from ATP, loading the largest image each format can hold (what a
// drive load may cost the bus at most), and serving sector reads of the same
// disk from each through the drive table over loopback NetSIO (the drive's
// rotational waits are skipped, so the figure is the serving work itself).
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/AtxCodec.h"
#include "sio/AtpSIOHandler.h"
#include "support/DriveBus.h"
#include "support/ManualTimeSource.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unistd.h>

namespace {

const std::string& Dir()
{
    static const std::string dir = [] {
        char name[] = "/tmp/mvx-bench-atx-XXXXXX";
        return std::string(mkdtemp(name));
    }();
    return dir;
}

// The same disk as ATP and ATX: a 90k image with a pattern in every sector.
const std::string& Disk(const char* extension)
{
    static const std::string atp = Dir() + "/disk.atp";
    static const std::string atx = Dir() + "/disk.atx";
    static const bool made = [] {
        RCPtr<AtrMemoryImage> source(new AtrMemoryImage());
        source->CreateImage(e90kDisk);
        unsigned char sector[128];
        for (unsigned s = 1; s <= 720; s++) {
            for (unsigned i = 0; i < 128; i++) {
                sector[i] = static_cast<unsigned char>(s * 7 + i);
            }
            source->WriteSector(s, sector, 128);
        }
        RCPtr<AtpImage> timed = CreateAtpImageFromAtrImage(source);
        return timed->WriteImageToFile(atp.c_str()) && timed->WriteImageToFile(atx.c_str());
    }();
    if (!made) {
        std::abort();
    }
    return std::string(extension) == "atx" ? atx : atp;
}

// The largest image a format holds: every track with 255 sectors, each weak and long.
const std::string& Largest(const char* extension)
{
    static const std::string atp = Dir() + "/largest.atp";
    static const std::string atx = Dir() + "/largest.atx";
    const bool isAtx = std::string(extension) == "atx";
    static bool madeAtp = false, madeAtx = false;
    bool& made = isAtx ? madeAtx : madeAtp;
    if (!made) {
        const unsigned tracks = isAtx ? 40 : AtpImage::cMaxTracks;
        RCPtr<AtpImage> image(new AtpImage(tracks));
        unsigned char data[128];
        for (unsigned t = 0; t < tracks; t++) {
            for (unsigned i = 0; i < 255; i++) {
                for (unsigned k = 0; k < 128; k++) {
                    data[k] = static_cast<unsigned char>(t + i + k);
                }
                RCPtr<AtpSector> sector(new AtpSector(i % 26 + 1, 128, data, i * 816, 9920 + 128 * 64, 0xFF));
                sector->SetWeakOffset(100);
                sector->SetPhysicalLength(256);
                image->AddSector(t, sector);
            }
        }
        made = image->WriteImageToFile((isAtx ? atx : atp).c_str());
        if (!made) {
            std::abort();
        }
    }
    return isAtx ? atx : atp;
}

void Load(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        RCPtr<AtpImage> image(new AtpImage(40));
        if (!image->ReadImageFromFile(path.c_str(), true)) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(image->GetNumberOfTracks());
    }
}

void BM_LoadAtp90k(benchmark::State& state)
{
    Load(state, Disk("atp"));
}
BENCHMARK(BM_LoadAtp90k)->Unit(benchmark::kMicrosecond);

void BM_LoadAtx90k(benchmark::State& state)
{
    Load(state, Disk("atx"));
}
BENCHMARK(BM_LoadAtx90k)->Unit(benchmark::kMicrosecond);

void BM_LoadLargestAtp(benchmark::State& state)
{
    Load(state, Largest("atp"));
}
BENCHMARK(BM_LoadLargestAtp)->Unit(benchmark::kMillisecond);

void BM_LoadLargestAtx(benchmark::State& state)
{
    Load(state, Largest("atx"));
}
BENCHMARK(BM_LoadLargestAtx)->Unit(benchmark::kMillisecond);

// Reads of all 720 sectors per iteration, the drive's clock so far ahead that no
// answer waits.
void Serve(benchmark::State& state, const std::string& path)
{
    DriveBus bus;
    if (!bus.Manager().LoadDiskImage(1, path.c_str(), true)) {
        state.SkipWithError("load failed");
        return;
    }
    ManualTimeSource future(UINT64_MAX / 2);
    static_cast<AtpSIOHandler*>(bus.Handler(1).GetRawPointer())->SetTimeSource(&future);
    unsigned bad = 0;
    for (auto _ : state) {
        bus.Run([&](BusPeer& peer) {
            for (unsigned s = 1; s <= 720; s++) {
                AtariPeer::Result r = peer.Transact(DriveBus::Frame(0x52, s, 128));
                if (r.fStatus != 'C' || r.fData.size() != 128) {
                    bad++;
                }
            }
        });
    }
    state.counters["reads/s"] = benchmark::Counter(720.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bad"] = bad;
}

void BM_ServeAtp90k(benchmark::State& state)
{
    Serve(state, Disk("atp"));
}
BENCHMARK(BM_ServeAtp90k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServeAtx90k(benchmark::State& state)
{
    Serve(state, Disk("atx"));
}
BENCHMARK(BM_ServeAtx90k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
