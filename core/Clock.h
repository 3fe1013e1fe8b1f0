#pragma once

#include <cstdint>

// The clock of the bus work and a precise wait on it. Times are microseconds
// since the epoch; a wait sleeps most of the way and spins on the clock for
// the rest, so that it ends close to the deadline even on a loaded machine.
namespace MiscUtils {

uint64_t get_current_time();

// The clock and sleep that wait_until uses; tests substitute their own.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual uint64_t Now() = 0;
    virtual void Sleep(uint64_t microseconds) = 0;
};

// Returns once the clock reads the deadline. Sleeps until 20 ms before it, then
// spins on the clock; a clock set back below the start also ends the wait.
void wait_until(uint64_t deadline);
void wait_until(uint64_t deadline, TimeSource& source);

// The part of a wait spent spinning rather than sleeping.
constexpr uint64_t cSpinMicroseconds = 20000;

} // namespace MiscUtils
