#pragma once

#include <cstdint>

// Process-level services for timing-sensitive bus work: giving up root rights
// while keeping the ability to take them back, real-time scheduling with locked
// memory, and a precise wait on the wall clock. Times are microseconds since the
// epoch. The state is process-wide (a forked child has its own copy).
namespace MiscUtils {

// Sets the effective ids to the real ones; ends the process with status 1 on failure.
bool drop_root_privileges();

// Switches to SCHED_RR at the top priority minus the offset and locks memory,
// regaining root only for the moment it needs it. True if the policy was set;
// a refused policy or mlockall is only a warning.
bool set_realtime_scheduling(int priorityOffset);

// Back to normal scheduling, for a child between fork and exec. False if a step
// failed; never ends the process. Only valid after drop_root_privileges.
bool drop_realtime_scheduling();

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

// Touches 100000 bytes of stack so those pages exist before memory is locked.
void prefault_stack();

} // namespace MiscUtils
