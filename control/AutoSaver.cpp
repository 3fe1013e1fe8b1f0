#include "control/AutoSaver.h"

#include "control/ServerEvents.h"
#include "core/Clock.h"
#include "core/ErrorObject.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "image/DiskImage.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <string>

AutoSaver::AutoSaver(DeviceManager* manager, ServerEvents* events) : fManager(manager), fEvents(events)
{
    if (fEvents) {
        fTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fTimer < 0 || !fEvents->Add(fTimer, EPOLLIN, this)) {
            if (fTimer >= 0) {
                close(fTimer);
            }
            throw ErrorObject("cannot create the autosave timer");
        }
    }
}

AutoSaver::~AutoSaver()
{
    if (fTimer >= 0) {
        fEvents->Remove(fTimer);
        close(fTimer);
    }
}

void AutoSaver::SetAutoSave(bool on)
{
    fEnabled = on;
    for (Pending& pending : fPending) {
        pending = Pending();
    }
    if (on) {
        // Images changed before the switch are picked up by the first check.
        StartTimer();
    } else {
        StopTimer();
    }
}

uint64_t AutoSaver::Now() const
{
    return fClock ? fClock->Now() : MiscUtils::get_current_time();
}

void AutoSaver::IndicateDriveChanged(int)
{
    // Called on the bus path: only make sure the checks run.
    if (fEnabled.load()) {
        StartTimer();
    }
}

void AutoSaver::HandleEvents(uint32_t)
{
    uint64_t expirations = 0;
    if (read(fTimer, &expirations, sizeof(expirations)) != sizeof(expirations)) {
        return;
    }
    if (!Check()) {
        StopTimer();
    }
}

bool AutoSaver::Check()
{
    if (!fEnabled.load()) {
        return false;
    }
    const uint64_t now = Now();
    bool pendingLeft = false;
    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        Pending& pending = fPending[drive];
        RCPtr<const DiskImage> image =
            fManager->DeviceInUse(drive) ? fManager->GetConstDiskImage(drive) : RCPtr<const DiskImage>();
        if (image.IsNull() || image->IsVirtualImage() || !image->GetFileName() || !image->IsChanged()) {
            pending = Pending();
            continue;
        }
        if (pending.fImage.GetRawPointer() != image.GetRawPointer() || now < pending.fSince) {
            // A new image, or a clock set back: the wait starts again.
            pending = Pending();
            pending.fImage = image;
            pending.fChangeCount = image->GetChangeCount();
            pending.fSince = now;
        } else if (pending.fChangeCount != image->GetChangeCount()) {
            // A further change: the wait starts again, a pending retry stays.
            pending.fChangeCount = image->GetChangeCount();
            pending.fSince = now;
        } else if (now - pending.fSince >= fDelay && now >= pending.fRetryAt) {
            const bool retry = pending.fRetryPause != 0;
            if (Save(drive, retry)) {
                pending = Pending();
            } else {
                pending.fRetryPause =
                    retry ? std::min(pending.fRetryPause * 2, cLongestRetryMicros) : cFirstRetryMicros;
                pending.fRetryAt = now + pending.fRetryPause;
            }
        }
        pendingLeft = pendingLeft || pending.fImage.IsNotNull();
    }
    return pendingLeft;
}

bool AutoSaver::SaveAll()
{
    if (!fEnabled.load()) {
        return true;
    }
    bool ok = true;
    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        RCPtr<const DiskImage> image =
            fManager->DeviceInUse(drive) ? fManager->GetConstDiskImage(drive) : RCPtr<const DiskImage>();
        if (image.IsNotNull() && !image->IsVirtualImage() && image->GetFileName() && image->IsChanged()) {
            ok = Save(drive) && ok;
        }
        fPending[drive] = Pending();
    }
    StopTimer();
    return ok;
}

bool AutoSaver::Save(int drive, bool quiet)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    // A copy: a file replaced by another program gives the drive a new name.
    const std::string name = fManager->GetImageFilename(drive);
    // The image writers replace the file only once the new one is complete.
    if (!fManager->WriteBackImage(drive)) {
        if (quiet) {
            tracer->TraceDebug("autosave of D%d: to \"%s\" failed again", drive, name.c_str());
        } else {
            tracer->TraceMessage(SIOTracer::eError, "autosave of D%d: to \"%s\" failed", drive, name.c_str());
        }
        return false;
    }
    tracer->TraceMessage(SIOTracer::eInfo, "autosaved D%d: to \"%s\"", drive, fManager->GetImageFilename(drive));
    tracer->IndicateDriveChanged(drive);
    return true;
}

void AutoSaver::StartTimer()
{
    if (fTimer < 0 || fTimerRunning) {
        return;
    }
    itimerspec interval{};
    interval.it_interval.tv_sec = cCheckIntervalMicros / 1000000;
    interval.it_interval.tv_nsec = (cCheckIntervalMicros % 1000000) * 1000;
    interval.it_value = interval.it_interval;
    fTimerRunning = timerfd_settime(fTimer, 0, &interval, nullptr) == 0;
}

void AutoSaver::StopTimer()
{
    if (fTimer < 0 || !fTimerRunning) {
        return;
    }
    const itimerspec off{};
    timerfd_settime(fTimer, 0, &off, nullptr);
    fTimerRunning = false;
}
