#pragma once

#include "core/Clock.h"

#include <atomic>
#include <cstdint>

// A clock the test sets by hand. Sleeping advances it at once, and every reading
// moves it on by a microsecond so that a spinning wait ends; nothing waits on the
// wall clock. Safe to read from another thread.
class ManualTimeSource : public MiscUtils::TimeSource {
public:
    explicit ManualTimeSource(uint64_t start = 0) : fNow(start) {}

    uint64_t Now() override { return fNow.fetch_add(1); }
    void Sleep(uint64_t microseconds) override { fNow.fetch_add(microseconds); }

    void Set(uint64_t now) { fNow.store(now); }
    uint64_t Peek() const { return fNow.load(); }

private:
    std::atomic<uint64_t> fNow;
};
