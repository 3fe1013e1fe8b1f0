// Precision of the timed drive's answer wait: how late MiscUtils::wait_until
// returns for deadlines 5 ms to 300 ms ahead, against a plain nanosleep to the
// same deadline measured in the same run.
#include "core/Clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

void SleepUntil(uint64_t deadline)
{
    const uint64_t now = MiscUtils::get_current_time();
    if (deadline > now) {
        const uint64_t us = deadline - now;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(us / 1000000);
        ts.tv_nsec = static_cast<long>((us % 1000000) * 1000);
        nanosleep(&ts, nullptr);
    }
}

double Percentile(std::vector<double>& v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t index = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[index];
}

template <bool Precise>
void BM_Lateness(benchmark::State& state)
{
    const uint64_t ahead = static_cast<uint64_t>(state.range(0)) * 1000;
    std::vector<double> lateness;
    lateness.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const uint64_t deadline = MiscUtils::get_current_time() + ahead;
        if (Precise) {
            MiscUtils::wait_until(deadline);
        } else {
            SleepUntil(deadline);
        }
        const uint64_t now = MiscUtils::get_current_time();
        lateness.push_back(now >= deadline ? static_cast<double>(now - deadline) : -static_cast<double>(deadline - now));
    }
    state.counters["late_median_us"] = Percentile(lateness, 0.5);
    state.counters["late_p99_us"] = Percentile(lateness, 0.99);
}

} // namespace

// About two seconds per deadline, at least 20 samples.
void RegisterWaitUntilBenchmarks()
{
    for (int ms : {5, 20, 50, 100, 300}) {
        const int iterations = std::max(20, 2000 / ms);
        benchmark::RegisterBenchmark("BM_NanosleepLateness", BM_Lateness<false>)
            ->Arg(ms)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_WaitUntilLateness", BM_Lateness<true>)
            ->Arg(ms)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    }
}
