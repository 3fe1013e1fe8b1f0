#pragma once

// Descriptors the server loop watches besides the driver and the caller's own
// descriptor: a control socket and its connections, timers, a signal pipe. The
// loop waits on one descriptor that becomes readable whenever any of them needs
// attention, and lets the source handle them between two command frames.
class AbstractEventSource {
public:
    enum EResult {
        eContinue, // handled; keep serving
        eKeyReady, // the caller's descriptor is readable
        eStop      // the loop is to return: the server is to end, or the screen has work
    };

    // The descriptor the loop waits on.
    virtual int GetWaitDescriptor() const = 0;
    // Also watch the caller's descriptor (-1: none). False when it cannot be
    // watched this way; the loop then waits on it alone.
    virtual bool SetKeyDescriptor(int descriptor) = 0;
    // Handles what is ready without waiting.
    virtual EResult ProcessEvents() = 0;

protected:
    ~AbstractEventSource() = default;
};
