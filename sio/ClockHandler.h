#pragma once

#include "core/Clock.h"
#include "sio/AbstractSIOHandler.h"

class SIOTracer;

// The SIO real-time clock (device 0x45) that SpartaDOS users set their date
// from with APETIME and its kind: it answers the read commands of ClockFrames
// with the host's time, ignoring the aux bytes, and refuses any other command.
// The drive table installs it at start unless the user switches it off (for a
// bus that has another clock on it).
class ClockHandler : public AbstractSIOHandler {
public:
    static constexpr uint8_t cDeviceId = 0x45;

    // Null: the system clock; tests give their own.
    explicit ClockHandler(MiscUtils::TimeSource* clock = nullptr);

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override;
    bool EnableHighSpeed(bool) override { return false; }
    bool EnableXF551Mode(bool) override { return false; }

private:
    MiscUtils::TimeSource* fClock;
    SIOTracer* fTracer;
};
