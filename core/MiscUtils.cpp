#include "core/MiscUtils.h"

#include "core/Assert.h"
#include "core/SIOTracer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace MiscUtils {

namespace {

// The process-wide privilege and scheduling state.
struct State {
    uid_t fSavedEUid = 0;
    uid_t fSavedRUid = 0;
    gid_t fSavedEGid = 0;
    gid_t fSavedRGid = 0;
    bool fPrivilegesDropped = false;
    bool fRealtimeActive = false;
    int fSavedPriority = 0;
    // The processors left to everything but the bus loop, once one is
    // reserved. The set is written before any other thread exists; the flag
    // may be cleared while the web's thread reads it.
    std::atomic<bool> fBusCpuReserved{false};
    int fBusCpu = -1;
    cpu_set_t fOtherCpus;
};

State gState;

[[noreturn]] void ExitFailure()
{
    std::fflush(stdout);
    std::exit(1);
}

[[noreturn]] void Fail(const char* format, unsigned value)
{
    std::printf(format, static_cast<int>(value));
    ExitFailure();
}

// Root again for the duration of a privileged step; false (with the message) on failure.
bool RegainRoot()
{
    if (seteuid(gState.fSavedEUid) != 0) {
        std::printf("cannot set euid back to %d\n", static_cast<int>(gState.fSavedEUid));
        return false;
    }
    if (setegid(gState.fSavedEGid) != 0) {
        std::printf("cannot set egid back to %d\n", static_cast<int>(gState.fSavedEGid));
        return false;
    }
    return true;
}

bool DropToRealIds()
{
    if (seteuid(gState.fSavedRUid) != 0) {
        std::printf("cannot set euid to %d\n", static_cast<int>(gState.fSavedRUid));
        return false;
    }
    if (setegid(gState.fSavedRGid) != 0) {
        std::printf("cannot set egid to %d\n", static_cast<int>(gState.fSavedRGid));
        return false;
    }
    return true;
}

} // namespace

bool drop_root_privileges()
{
    gState.fSavedEUid = geteuid();
    gState.fSavedRUid = getuid();
    gState.fSavedEGid = getegid();
    gState.fSavedRGid = getgid();

    if (seteuid(gState.fSavedRUid) != 0) {
        Fail("cannot set euid to %d\n", gState.fSavedRUid);
    }
    if (setegid(gState.fSavedRGid) != 0) {
        Fail("cannot set egid to %d", gState.fSavedRGid);
    }
    gState.fPrivilegesDropped = true;
    return true;
}

void prefault_stack()
{
    volatile unsigned char buffer[100000];
    for (size_t i = 0; i < sizeof(buffer); i++) {
        buffer[i] = 0;
    }
}

bool set_realtime_scheduling(int priorityOffset)
{
    if (gState.fPrivilegesDropped && !RegainRoot()) {
        ExitFailure();
    }

    struct sched_param param;
    if (sched_getparam(0, &param) != 0) {
        std::printf("cannot get scheduler parameters\n");
        ExitFailure();
    }
    gState.fSavedPriority = param.sched_priority;

    SIOTracer* tracer = SIOTracer::GetInstance();
    bool result = false;
    param.sched_priority = sched_get_priority_max(SCHED_RR) - priorityOffset;
    if (sched_setscheduler(0, SCHED_RR, &param) == 0) {
        gState.fRealtimeActive = true;
        result = true;
        tracer->TraceMessage(SIOTracer::eInfo, "activated realtime scheduling");
    } else {
        tracer->TraceMessage(SIOTracer::eWarning, "Cannot set realtime scheduling! please run as root!");
    }

    prefault_stack();

    if (mlockall(MCL_CURRENT) == 0) {
        tracer->TraceMessage(SIOTracer::eInfo, "mlockall(2) succeeded");
    } else {
        tracer->TraceMessage(SIOTracer::eWarning, "mlockall(2) failed!");
    }

    if (gState.fPrivilegesDropped && !DropToRealIds()) {
        ExitFailure();
    }
    return result;
}

bool drop_realtime_scheduling()
{
    if (!gState.fPrivilegesDropped) {
        MVX_ASSERT(false);
    }
    leave_bus_cpu();
    if (!gState.fRealtimeActive) {
        return true;
    }
    if (!RegainRoot()) {
        return false;
    }
    struct sched_param param;
    param.sched_priority = gState.fSavedPriority;
    if (sched_setscheduler(0, SCHED_OTHER, &param) != 0) {
        std::printf("error setting back standard scheduler\n");
        return false;
    }
    return DropToRealIds();
}

int reserve_bus_cpu()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
        return -1;
    }
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &allowed)) {
            last = cpu;
        }
    }
    cpu_set_t bus;
    CPU_ZERO(&bus);
    CPU_SET(last, &bus);
    if (sched_setaffinity(0, sizeof(bus), &bus) != 0) {
        return -1;
    }
    CPU_CLR(last, &allowed);
    gState.fOtherCpus = allowed;
    gState.fBusCpu = last;
    gState.fBusCpuReserved = true;
    return last;
}

void release_bus_cpu()
{
    if (!gState.fBusCpuReserved) {
        return;
    }
    gState.fBusCpuReserved = false;
    cpu_set_t all = gState.fOtherCpus;
    CPU_SET(gState.fBusCpu, &all);
    sched_setaffinity(0, sizeof(all), &all);
}

void leave_bus_cpu()
{
    if (gState.fBusCpuReserved) {
        sched_setaffinity(0, sizeof(gState.fOtherCpus), &gState.fOtherCpus);
    }
}

} // namespace MiscUtils
