#pragma once

#include "control/EventHandler.h"
#include "core/AbstractTracer.h"
#include "core/RCPtr.h"
#include "sio/AutoSavePolicy.h"

#include <atomic>
#include <cstdint>

class DeviceManager;
class DiskImage;
class ServerEvents;

namespace MiscUtils {
class TimeSource;
}

// The opt-in write-back policy: an image the Atari changed is saved to its own
// file once it has seen no further change for a few seconds, and every changed
// image at a clean exit. Virtual drives (which write through) and images
// without a file name are left alone. It learns of a drive's first change from
// the devices' notifications (it is a trace sink for those only) and then
// checks once a second, through a timer in the server's event set, until
// nothing is pending; so an idle server is never woken by it. A save that
// fails (a full disk, a directory gone) is tried again with a growing pause
// until it succeeds; the first failure is reported, the retries only traced.
class AutoSaver : public AbstractTracer, public EventHandler, public AutoSavePolicy {
public:
    static constexpr uint64_t cDefaultDelayMicros = 3000000;
    static constexpr uint64_t cCheckIntervalMicros = 1000000;
    // A failed save is tried again after this, doubling up to the longest wait.
    static constexpr uint64_t cFirstRetryMicros = 2000000;
    static constexpr uint64_t cLongestRetryMicros = 8000000;

    // events may be null (tests then call Check themselves). Starts disabled.
    // Throws ErrorObject when the timer cannot be created.
    AutoSaver(DeviceManager* manager, ServerEvents* events);
    ~AutoSaver() override;

    AutoSaver(const AutoSaver&) = delete;
    AutoSaver& operator=(const AutoSaver&) = delete;

    void SetAutoSave(bool on) override;
    // Safe to call from a signal handler.
    bool IsAutoSaveOn() const override { return fEnabled.load(); }

    void SetDelay(uint64_t micros) { fDelay = micros; }
    // Null: the system clock. Not owned.
    void SetTimeSource(MiscUtils::TimeSource* clock) { fClock = clock; }

    // Saves every pending image whose last change is at least the delay old.
    // True while something is still pending (the timer keeps running).
    bool Check();
    // Saves every changed image now; false if a save failed (each failure is
    // reported, naming the drive and file). Only when enabled.
    bool SaveAll();

    // Trace sink: only the change notifications matter.
    void AddString(const char*) override {}
    void IndicateDriveChanged(int drive) override;
    void IndicateDriveFormatChanged(int drive) override { IndicateDriveChanged(drive); }

    // The check timer expired.
    void HandleEvents(uint32_t events) override;

private:
    struct Pending {
        RCPtr<const DiskImage> fImage;
        unsigned fChangeCount = 0;
        uint64_t fSince = 0;
        // After a failure: no new try before this time; the next pause.
        uint64_t fRetryAt = 0;
        uint64_t fRetryPause = 0;
    };

    uint64_t Now() const;
    // quiet: a retry after a reported failure, traced only.
    bool Save(int drive, bool quiet = false);
    void StartTimer();
    void StopTimer();

    DeviceManager* fManager;
    ServerEvents* fEvents;
    MiscUtils::TimeSource* fClock = nullptr;
    int fTimer = -1;
    bool fTimerRunning = false;
    std::atomic<bool> fEnabled{false};
    uint64_t fDelay = cDefaultDelayMicros;
    Pending fPending[9];
};
