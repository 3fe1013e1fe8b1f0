#pragma once

#include "core/Clock.h"

#include <cstdint>

// The clock a driver in user space stamps command frames with and times the
// command line on: the system clock, or a TimeSource a test controls. The
// parts of a driver share one, so that a test's clock reaches all of them.
class FrameClock {
public:
    // Null: the system clock.
    void SetSource(MiscUtils::TimeSource* source) { fSource = source; }

    uint64_t Now() const { return fSource ? fSource->Now() : MiscUtils::get_current_time(); }

    // Returns once the clock has advanced by micros.
    void Pause(uint64_t micros) const
    {
        if (fSource) {
            MiscUtils::wait_until(fSource->Now() + micros, *fSource);
        } else {
            MiscUtils::wait_until(MiscUtils::get_current_time() + micros);
        }
    }

private:
    MiscUtils::TimeSource* fSource = nullptr;
};
