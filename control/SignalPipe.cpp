#include "control/SignalPipe.h"

#include "control/ServerEvents.h"
#include "core/ErrorObject.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

SignalPipe::SignalPipe(ServerEvents& events, Listener& listener) : fEvents(events), fListener(listener)
{
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw ErrorObject("cannot create the signal pipe");
    }
    fRead = ends[0];
    fWrite = ends[1];
    if (!fEvents.Add(fRead, EPOLLIN, this)) {
        close(fRead);
        close(fWrite);
        throw ErrorObject("cannot watch the signal pipe");
    }
}

SignalPipe::~SignalPipe()
{
    fEvents.Remove(fRead);
    close(fRead);
    close(fWrite);
}

void SignalPipe::Notify(int signalNumber)
{
    if (signalNumber <= 0 || signalNumber >= cSignalKinds || fPending[signalNumber]) {
        return;
    }
    fPending[signalNumber] = 1;
    const int savedErrno = errno;
    const uint8_t byte = static_cast<uint8_t>(signalNumber);
    ssize_t written = write(fWrite, &byte, 1);
    (void)written;
    errno = savedErrno;
}

void SignalPipe::HandleEvents(uint32_t)
{
    // At most one byte per kind is in the pipe: one read takes them all, and
    // what arrives while the listener works waits for the next round.
    uint8_t bytes[cSignalKinds];
    const ssize_t count = read(fRead, bytes, sizeof(bytes));
    for (ssize_t i = 0; i < count; i++) {
        // Cleared before the listener runs: a signal from now on is a new one.
        if (bytes[i] >= cSignalKinds) {
            continue;
        }
        fPending[bytes[i]] = 0;
        fListener.SignalReceived(bytes[i]);
    }
}
