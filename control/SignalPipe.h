#pragma once

#include "control/EventHandler.h"

class ServerEvents;

// Carries signals from their handler into the server loop: the handler only
// writes the signal number into a pipe, and the loop hands it to the listener
// between two command frames, where it may save images and end the server.
class SignalPipe final : public EventHandler {
public:
    class Listener {
    public:
        virtual void SignalReceived(int signalNumber) = 0;

    protected:
        ~Listener() = default;
    };

    // Throws ErrorObject when the pipe cannot be created or watched.
    SignalPipe(ServerEvents& events, Listener& listener);
    ~SignalPipe();

    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Async-signal-safe; a full pipe drops the signal (one of its kind is pending anyway).
    void Notify(int signalNumber);

    void HandleEvents(uint32_t events) override;

private:
    ServerEvents& fEvents;
    Listener& fListener;
    int fRead = -1;
    int fWrite = -1;
};
