#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"
#include "sio/AbstractEventSource.h"
#include "sio/AbstractSIOHandler.h"

#include <cstdint>

class SIOWrapper;

// The server's switchboard: a table of 256 devices indexed by SIO device id, and
// the bus loop that waits on the driver and hands each command frame to the
// device registered for its id. The table's references keep the devices alive.
class SIOManager : public RefCounted {
public:
    enum EDeviceId : uint8_t {
        eFirstDriveId = 0x31, // D1:, up to 0x38 for D8:
        ePrinterId = 0x40,
        eRemoteControlId = 0x61
    };

    explicit SIOManager(const RCPtr<SIOWrapper>& wrapper);
    ~SIOManager() override;

    // False, changing nothing, when the id already has a device.
    bool RegisterHandler(uint8_t deviceId, const RCPtr<AbstractSIOHandler>& handler);
    // False when the id has no device.
    bool UnregisterHandler(uint8_t deviceId);
    RCPtr<AbstractSIOHandler> GetHandler(uint8_t deviceId) const;

    // Serves the bus until otherFd is readable: 0 then, 1 when waiting failed
    // (typically a signal), -1 on an impossible wait result. A pending frame is
    // always served before the loop returns. Signals other than SIGKILL, SIGSTOP,
    // SIGINT and SIGALRM are held back while a frame is answered. Fifteen idle
    // seconds run the printer's delayed tasks. While the printer has work in
    // the background (a page to render), the loop runs it one step at a time
    // whenever no frame and nothing on otherFd is waiting.
    //
    // With an event source the loop also wakes for the source's descriptors and
    // lets it handle them between frames; it returns 1 when the source asks the
    // server to end.
    int DoServerLoop(int otherFd);

    // Not owned; null removes it. Must outlive its registration.
    void SetEventSource(AbstractEventSource* source) { fEventSource = source; }

private:
    void ServeFrame();
    // One step of the printer's background work, or a frame that came first;
    // false when there was neither to do.
    bool RunBackgroundStep(int waitFd);

    RCPtr<SIOWrapper> fSIOWrapper;
    int fReadyFd; // always readable: the driver's look for a frame without waiting
    RCPtr<AbstractSIOHandler> fHandlers[256];
    AbstractEventSource* fEventSource = nullptr;
};
