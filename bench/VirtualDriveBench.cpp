// Building a virtual drive from a host directory of 64 files totalling 60 KB,
// and reloading it, next to the bare cost of the same host work: reading the
// 64 files into memory and clearing a 90k sector buffer. The counter
// peak_rss_KB is the peak resident size of a forked child that does one such
// operation, less that of a child that does nothing.
#include "devices/DeviceManager.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int cFiles = 64;
constexpr size_t cFileSize = 60 * 1024 / cFiles;

struct Tree {
    Tree()
    {
        char pattern[] = "/tmp/mvx-vbench-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        fPath = pattern;
        std::string data(cFileSize, 0);
        for (int i = 0; i < cFiles; i++) {
            for (size_t k = 0; k < cFileSize; k++) {
                data[k] = char((k * 13 + i) & 0xFF);
            }
            char name[32];
            std::snprintf(name, sizeof(name), "/file%02d.dat", i);
            fNames.push_back(fPath + name);
            FILE* f = std::fopen(fNames.back().c_str(), "wb");
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
    }
    ~Tree() { std::system(("rm -rf '" + fPath + "'").c_str()); }
    std::string fPath;
    std::vector<std::string> fNames;
};

Tree& GetTree()
{
    static Tree tree;
    return tree;
}

// A drive table on a NetSIO address nobody listens on: nothing is served.
RCPtr<DeviceManager> MakeManager()
{
    return new DeviceManager("netsio:127.0.0.1:9");
}

// Peak resident size in KB of a child that runs work once.
long ChildPeak(const std::function<void()>& work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    struct rusage usage;
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return -1;
    }
    return usage.ru_maxrss;
}

void ReportPeak(benchmark::State& state, const std::function<void()>& work)
{
    const long idle = ChildPeak([] {});
    const long busy = ChildPeak(work);
    state.counters["peak_rss_KB"] = benchmark::Counter(double(busy - idle));
}

void BM_HostBaseline(benchmark::State& state)
{
    Tree& tree = GetTree();
    auto work = [&tree] {
        std::vector<char> image(720 * 128, 0);
        std::vector<std::vector<char>> files;
        for (const std::string& name : tree.fNames) {
            FILE* f = std::fopen(name.c_str(), "rb");
            files.emplace_back(cFileSize);
            benchmark::DoNotOptimize(std::fread(files.back().data(), 1, cFileSize, f));
            std::fclose(f);
            std::memcpy(image.data() + (files.size() % 64) * 128, files.back().data(), 128);
        }
        benchmark::DoNotOptimize(image.data());
    };
    for (auto _ : state) {
        work();
    }
    ReportPeak(state, work);
}
BENCHMARK(BM_HostBaseline)->Unit(benchmark::kMicrosecond);

void BM_CreateVirtualDrive(benchmark::State& state)
{
    Tree& tree = GetTree();
    RCPtr<DeviceManager> manager = MakeManager();
    for (auto _ : state) {
        if (!manager->CreateVirtualDrive(1, tree.fPath.c_str(), e90kDisk)) {
            state.SkipWithError("creating the virtual drive failed");
            break;
        }
        state.PauseTiming();
        manager->UnloadDiskImage(1);
        state.ResumeTiming();
    }
    ReportPeak(state, [&] { manager->CreateVirtualDrive(1, tree.fPath.c_str(), e90kDisk); });
}
BENCHMARK(BM_CreateVirtualDrive)->Unit(benchmark::kMicrosecond);

void BM_ReloadVirtualDrive(benchmark::State& state)
{
    Tree& tree = GetTree();
    RCPtr<DeviceManager> manager = MakeManager();
    if (!manager->CreateVirtualDrive(1, tree.fPath.c_str(), e90kDisk)) {
        state.SkipWithError("creating the virtual drive failed");
        return;
    }
    for (auto _ : state) {
        if (!manager->ReloadVirtualDrive(1)) {
            state.SkipWithError("reloading the virtual drive failed");
            break;
        }
    }
    ReportPeak(state, [&] { manager->ReloadVirtualDrive(1); });
}
BENCHMARK(BM_ReloadVirtualDrive)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
