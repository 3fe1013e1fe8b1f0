// The cost of tracing on the bus path: a disabled level against an empty call,
// and an enabled one-line trace into a file sink.
#include "core/FileTracer.h"
#include "core/SIOTracer.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

__attribute__((noinline)) void EmptyCall(int drive, int sector)
{
    benchmark::DoNotOptimize(drive);
    benchmark::DoNotOptimize(sector);
}

void BM_EmptyFunctionCall(benchmark::State& state)
{
    int sector = 0;
    for (auto _ : state) {
        EmptyCall(1, ++sector);
    }
}
BENCHMARK(BM_EmptyFunctionCall);

void BM_DisabledTrace(benchmark::State& state)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    tracer->RemoveAllTracers();
    int sector = 0;
    for (auto _ : state) {
        tracer->TraceReadSector(1, false, ++sector);
    }
}
BENCHMARK(BM_DisabledTrace);

void BM_EnabledTraceToFile(benchmark::State& state)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    tracer->RemoveAllTracers();
    FILE* sink = std::fopen("/dev/null", "w");
    RCPtr<AbstractTracer> file(new FileTracer(sink));
    tracer->AddTracer(file);
    tracer->SetTraceLevel(SIOTracer::eTraceSummary, true, file);
    int sector = 0;
    for (auto _ : state) {
        tracer->TraceReadSector(1, false, ++sector);
    }
    tracer->RemoveAllTracers();
    std::fclose(sink);
}
BENCHMARK(BM_EnabledTraceToFile);

} // namespace

BENCHMARK_MAIN();
