#include "sio/SIOManager.h"

#include "core/SIOTracer.h"
#include "sio/BusySignalGuard.h"
#include "sio/SIOWrapper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

bool Readable(int descriptor)
{
    if (descriptor < 0) {
        return false;
    }
    struct pollfd fd = {descriptor, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

} // namespace

SIOManager::SIOManager(const RCPtr<SIOWrapper>& wrapper)
    : fSIOWrapper(wrapper), fReadyFd(eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

SIOManager::~SIOManager()
{
    if (fReadyFd >= 0) {
        close(fReadyFd);
    }
}

void SIOManager::ServeFrame()
{
    BusySignalGuard busy;
    SIOCommandFrame frame;
    const int err = fSIOWrapper->GetCommandFrame(frame);
    if (err != 0) {
        SIOTracer::GetInstance()->TraceDebug("GetCommandFrame returned %d", err);
        return;
    }
    // A local reference keeps the device alive even if it unregisters itself.
    RCPtr<AbstractSIOHandler> handler = fHandlers[frame.fDevice];
    if (handler.IsNotNull()) {
        handler->ProcessCommandFrame(frame, fSIOWrapper);
    } else {
        SIOTracer::GetInstance()->TraceUnhandledCommandFrame(&frame.fDevice);
    }
}

bool SIOManager::RunBackgroundStep(int waitFd)
{
    RCPtr<AbstractSIOHandler> printer = fHandlers[ePrinterId];
    if (fReadyFd < 0 || printer.IsNull() || !printer->HasBackgroundWork() || Readable(waitFd)) {
        return false;
    }
    // The ready descriptor makes the driver look for a frame without waiting:
    // a frame that came in is served first, the step runs only when none did.
    switch (fSIOWrapper->WaitForCommandFrame(fReadyFd)) {
    case 0:
        ServeFrame();
        return true;
    case 1:
        printer->DoBackgroundWork();
        return true;
    default:
        return false;
    }
}

bool SIOManager::RegisterHandler(uint8_t deviceId, const RCPtr<AbstractSIOHandler>& handler)
{
    if (fHandlers[deviceId].IsNotNull()) {
        return false;
    }
    fHandlers[deviceId] = handler;
    return true;
}

bool SIOManager::UnregisterHandler(uint8_t deviceId)
{
    if (fHandlers[deviceId].IsNull()) {
        return false;
    }
    fHandlers[deviceId] = RCPtr<AbstractSIOHandler>();
    return true;
}

RCPtr<AbstractSIOHandler> SIOManager::GetHandler(uint8_t deviceId) const
{
    return fHandlers[deviceId];
}

int SIOManager::DoServerLoop(int otherFd)
{
    AbstractEventSource* source = fEventSource;
    if (source && !source->SetKeyDescriptor(otherFd)) {
        source = nullptr;
    }
    const int waitFd = source ? source->GetWaitDescriptor() : otherFd;

    for (;;) {
        if (RunBackgroundStep(waitFd)) {
            continue;
        }
        switch (fSIOWrapper->WaitForCommandFrame(waitFd)) {
        case 0:
            ServeFrame();
            break;
        case 1:
            if (!source) {
                return 0;
            }
            switch (source->ProcessEvents()) {
            case AbstractEventSource::eKeyReady:
                return 0;
            case AbstractEventSource::eStop:
                return 1;
            case AbstractEventSource::eContinue:
                break;
            }
            break;
        case 2:
            return 1;
        case -1:
            if (fHandlers[ePrinterId].IsNotNull()) {
                fHandlers[ePrinterId]->ProcessDelayedTasks(false);
            }
            break;
        default:
            return -1;
        }
    }
}
