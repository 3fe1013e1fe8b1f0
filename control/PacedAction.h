#pragma once

#include "control/EventHandler.h"

#include <cstdint>
#include <functional>

class ServerEvents;

// An action the server runs on request, but never back to back: a request
// that comes within the pause after the last run is held, and all requests
// held are answered by one run once the pause has passed (a timer in the
// server's event set wakes the loop for it). The pause is the longer of a
// fixed minimum and a multiple of the last run's duration, so however often
// the action is asked for, it takes a small share of the server's time and the
// bus is served between runs. A request after a quiet spell runs at once.
class PacedAction final : public EventHandler {
public:
    using Action = std::function<void()>;

    // Throws ErrorObject when the timer cannot be created or watched.
    PacedAction(ServerEvents& events, const Action& action, uint64_t minimumPauseMicros, unsigned durationFactor);
    ~PacedAction();

    PacedAction(const PacedAction&) = delete;
    PacedAction& operator=(const PacedAction&) = delete;

    // Runs the action now, or holds the request for the end of the pause.
    void Request();
    // Whether a request waits for the end of the pause.
    bool IsHeld() const { return fHeld; }

    // The pause ended: the held request runs.
    void HandleEvents(uint32_t events) override;

private:
    void Run();

    ServerEvents& fEvents;
    Action fAction;
    uint64_t fMinimumPause;
    unsigned fDurationFactor;
    int fTimer = -1;
    bool fHeld = false;
    // Monotonic microseconds before which a request is held.
    uint64_t fNextRun = 0;
};
