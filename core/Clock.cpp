#include "core/Clock.h"

#include <ctime>
#include <sys/time.h>

namespace MiscUtils {

namespace {

class SystemTimeSource : public TimeSource {
public:
    uint64_t Now() override { return get_current_time(); }
    void Sleep(uint64_t microseconds) override
    {
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(microseconds / 1000000);
        ts.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
        nanosleep(&ts, nullptr);
    }
};

} // namespace

uint64_t get_current_time()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

void wait_until(uint64_t deadline, TimeSource& source)
{
    const uint64_t start = source.Now();
    if (start > deadline) {
        return;
    }
    const uint64_t remaining = deadline - start;
    if (remaining > cSpinMicroseconds) {
        source.Sleep(remaining - cSpinMicroseconds);
    }
    for (;;) {
        const uint64_t now = source.Now();
        if (now >= deadline || now < start) {
            return;
        }
    }
}

void wait_until(uint64_t deadline)
{
    SystemTimeSource source;
    wait_until(deadline, source);
}

} // namespace MiscUtils
