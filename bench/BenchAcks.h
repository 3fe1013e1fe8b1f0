#pragma once

// The acknowledgement times of a server loop over loopback NetSIO: serve(stopFd)
// runs the server on a thread of its own until stopFd becomes readable, while
// every benchmark iteration asks the peer one question (ask(peer) fills in the
// acknowledgement's time and returns false for a failed answer). Median, 99th
// percentile and worst acknowledgement and the failures become the counters.
#include "support/AtariPeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <unistd.h>
#include <vector>

// The sample at fraction p (0 to 1) of the sorted samples; 0 without any.
inline double Percentile(std::vector<double>& v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

template <class Serve, class Ask>
void MeasureAcks(benchmark::State& state, AtariPeer& peer, Serve serve, Ask ask)
{
    int stop[2];
    if (pipe(stop) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::thread server([&] { serve(stop[0]); });
    if (!peer.WaitForDevice(3000)) {
        state.SkipWithError("device did not connect");
    }
    std::vector<double> ack;
    unsigned failures = 0;
    for (auto _ : state) {
        uint64_t micros = 0;
        failures += !ask(peer, micros);
        ack.push_back(static_cast<double>(micros));
    }
    const char byte = 1;
    if (write(stop[1], &byte, 1) != 1) {
        state.SkipWithError("stop write failed");
    }
    server.join();
    close(stop[0]);
    close(stop[1]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["ack_median_us"] = Percentile(ack, 0.5);
    state.counters["ack_p99_us"] = Percentile(ack, 0.99);
    state.counters["ack_worst_us"] = Percentile(ack, 1.0);
    state.counters["failed"] = failures;
}
