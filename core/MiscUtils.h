#pragma once

// Process-level services for timing-sensitive bus work: giving up root rights
// while keeping the ability to take them back, and real-time scheduling with
// locked memory (the clock and the precise wait are in core/Clock.h). The state
// is process-wide (a forked child has its own copy).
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

// Touches 100000 bytes of stack so those pages exist before memory is locked.
void prefault_stack();

} // namespace MiscUtils
