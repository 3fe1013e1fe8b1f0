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

// Back to normal scheduling, for a child between fork and exec (also off the
// bus's processor, see reserve_bus_cpu). False if a step failed; never ends
// the process. Only valid after drop_root_privileges.
bool drop_realtime_scheduling();

// Keeps the calling thread (the bus loop) on one processor, the last of those
// the process may use, and records the rest for everything else the server
// runs: the threads and children that call leave_bus_cpu. The kernel here may
// not preempt a thread inside a long system call (a 16 MB write), so a bus
// loop waking on the processor of such a thread waits for it, real-time
// priority or not. The processor's number, or -1 (nothing changed) when the
// process may use fewer than two.
int reserve_bus_cpu();

// Undoes reserve_bus_cpu for a loop that got no real-time priority: pinned
// without it, the loop would wait for whatever else runs there. The calling
// thread may run on all the process's processors again; threads that left
// the reserved one stay where they are.
void release_bus_cpu();

// Moves the calling thread to the processors reserve_bus_cpu left to the rest
// of the server; nothing when none was reserved. For a thread's first step
// and a child's first steps after fork (it inherits the caller's processors).
void leave_bus_cpu();

// Touches 100000 bytes of stack so those pages exist before memory is locked.
void prefault_stack();

} // namespace MiscUtils
