#pragma once

#include "core/RefCounted.h"

#include <sys/select.h>

// The system calls of the kernel driver and of the serial port (open, close,
// every ioctl), routed through one object so that tests can put a fake driver
// or fake modem lines behind them. The base class makes the real calls.
class SIOSystemCalls : public RefCounted {
public:
    ~SIOSystemCalls() override = default;

    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, unsigned long argument);
    // As isatty(3).
    virtual int IsTerminal(int fd);
    virtual int Select(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, struct timeval* timeout);
};
