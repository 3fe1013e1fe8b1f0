#include "sio/SIOManager.h"

#include "core/SIOTracer.h"
#include "sio/BusySignalGuard.h"
#include "sio/SIOWrapper.h"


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
    AbstractEventSource* source = fEventSource;
    if (source && !source->SetKeyDescriptor(otherFd)) {
        source = nullptr;
    }
    const int waitFd = source ? source->GetWaitDescriptor() : otherFd;

    SIOTracer* tracer = SIOTracer::GetInstance();
    for (;;) {
        switch (fSIOWrapper->WaitForCommandFrame(waitFd)) {
        case 0: {
            BusySignalGuard busy;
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
            break;
        }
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
