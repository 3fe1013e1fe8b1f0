#include "sio/SIOManager.h"

#include "core/SIOTracer.h"
#include "sio/SIOWrapper.h"

#include <csignal>

SIOManager::SIOManager(const RCPtr<SIOWrapper>& wrapper) : fSIOWrapper(wrapper) {}

SIOManager::~SIOManager() = default;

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
    sigset_t busySet;
    sigfillset(&busySet);
    sigdelset(&busySet, SIGKILL);
    sigdelset(&busySet, SIGSTOP);
    sigdelset(&busySet, SIGINT);
    sigdelset(&busySet, SIGALRM);

    SIOTracer* tracer = SIOTracer::GetInstance();
    for (;;) {
        switch (fSIOWrapper->WaitForCommandFrame(otherFd)) {
        case 0: {
            sigset_t previous;
            sigprocmask(SIG_BLOCK, &busySet, &previous);
            SIOCommandFrame frame;
            const int err = fSIOWrapper->GetCommandFrame(frame);
            if (err != 0) {
                tracer->TraceDebug("GetCommandFrame returned %d", err);
            } else {
                // A local reference keeps the device alive even if it unregisters itself.
                RCPtr<AbstractSIOHandler> handler = fHandlers[frame.fDevice];
                if (handler.IsNotNull()) {
                    handler->ProcessCommandFrame(frame, fSIOWrapper);
                } else {
                    tracer->TraceUnhandledCommandFrame(&frame.fDevice);
                }
            }
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            break;
        }
        case 1:
            return 0;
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
