#include "control/PacedAction.h"

#include "control/ServerEvents.h"
#include "core/ErrorObject.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

uint64_t MonotonicMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

} // namespace

PacedAction::PacedAction(ServerEvents& events, const Action& action, uint64_t minimumPauseMicros,
                         unsigned durationFactor)
    : fEvents(events), fAction(action), fMinimumPause(minimumPauseMicros), fDurationFactor(durationFactor)
{
    fTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fTimer < 0 || !fEvents.Add(fTimer, EPOLLIN, this)) {
        if (fTimer >= 0) {
            close(fTimer);
        }
        throw ErrorObject("cannot create the timer of a paced action");
    }
}

PacedAction::~PacedAction()
{
    fEvents.Remove(fTimer);
    close(fTimer);
}

void PacedAction::Request()
{
    if (fHeld) {
        return;
    }
    const uint64_t now = MonotonicMicros();
    if (now >= fNextRun) {
        Run();
        return;
    }
    const uint64_t wait = fNextRun - now;
    itimerspec once{};
    once.it_value.tv_sec = time_t(wait / 1000000);
    once.it_value.tv_nsec = long(wait % 1000000) * 1000;
    if (timerfd_settime(fTimer, 0, &once, nullptr) == 0) {
        fHeld = true;
    } else {
        // Without a timer the request is not lost: it runs at once rather than never.
        Run();
    }
}

void PacedAction::HandleEvents(uint32_t)
{
    uint64_t expirations = 0;
    if (read(fTimer, &expirations, sizeof(expirations)) != sizeof(expirations) || !fHeld) {
        return;
    }
    fHeld = false;
    Run();
}

void PacedAction::Run()
{
    const uint64_t start = MonotonicMicros();
    if (fAction) {
        fAction();
    }
    const uint64_t end = MonotonicMicros();
    fNextRun = end + std::max(fMinimumPause, (end - start) * fDurationFactor);
}
