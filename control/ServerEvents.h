#pragma once

#include "control/EventHandler.h"
#include "sio/AbstractEventSource.h"

#include <cstdint>

// The set of descriptors the server watches besides the driver: one epoll set,
// which the bus loop waits on as its other descriptor. The keyboard (when there
// is a terminal) is in it too, so that a key still ends the wait; everything
// else is handed to its handler between two command frames.
class ServerEvents final : public AbstractEventSource {
public:
    // Throws ErrorObject when the epoll set cannot be created.
    ServerEvents();
    ~ServerEvents();

    ServerEvents(const ServerEvents&) = delete;
    ServerEvents& operator=(const ServerEvents&) = delete;

    // events: epoll bits (EPOLLIN, EPOLLOUT). False when the descriptor cannot be watched.
    bool Add(int descriptor, uint32_t events, EventHandler* handler);
    bool Modify(int descriptor, uint32_t events, EventHandler* handler);
    void Remove(int descriptor);

    // Makes the bus loop return 1 after the current round of events.
    void RequestStop() { fStopRequested = true; }
    // Makes the bus loop return 1 once, after the current round, without
    // ending the server: the screen has something to do between two waits.
    void RequestReturn() { fReturnRequested = true; }
    bool IsStopRequested() const { return fStopRequested; }

    int GetWaitDescriptor() const override { return fEpoll; }
    bool SetKeyDescriptor(int descriptor) override;
    EResult ProcessEvents() override;

private:
    int fEpoll = -1;
    int fKeyDescriptor = -1;
    bool fStopRequested = false;
    bool fReturnRequested = false;
};
