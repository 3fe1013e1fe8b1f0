#pragma once

#include "control/EventHandler.h"

#include <csignal>

class ServerEvents;

// Carries signals from their handler into the server loop: the handler only
// writes the signal number into a pipe, and the loop hands it to the listener
// between two command frames, where it may save images and end the server.
// Signals of one kind that arrive before the listener heard of the first are
// one: a storm of hang-ups is one reload, and the pipe never fills.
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

    // Signal numbers 1 to cSignalKinds - 1 are carried.
    static constexpr int cSignalKinds = 65;

    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Async-signal-safe. A signal of a kind already pending is dropped.
    void Notify(int signalNumber);

    void HandleEvents(uint32_t events) override;

private:
    ServerEvents& fEvents;
    Listener& fListener;
    int fRead = -1;
    int fWrite = -1;
    // Per signal number: written into the pipe and not yet handed on.
    volatile std::sig_atomic_t fPending[cSignalKinds] = {};
};
