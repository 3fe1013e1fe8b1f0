#pragma once

#include "bus/SIOSystemCalls.h"
#include "core/RCPtr.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An ordinary serial port (a tty) in raw 8N1 mode without flow control, with
// its modem lines. Opening, closing and every ioctl go through the system-call
// seam; bytes are read and written on the descriptor itself. The descriptor
// number stays the same when the port is opened again after it was lost, so
// holders of the number stay valid. Results are 0 or an errno value unless noted.
class SerialPort {
public:
    explicit SerialPort(const RCPtr<SIOSystemCalls>& calls);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port for this program alone (TIOCEXCL; EBUSY for a port
    // another program holds so), as Reopen does.
    int Open(const char* path);
    // Takes over a descriptor that is already open on the port.
    void Adopt(int fd);
    // Opens the path again in place of a lost descriptor.
    int Reopen(const char* path);
    int GetFileNo() const { return fFd; }
    bool IsOpen() const { return fFd >= 0; }

    // Raw mode, the receiver on, modem control lines ignored for carrier.
    int Configure();
    // The bit rate for both directions as an exact custom rate; drain: let
    // queued output leave at the old rate first. EINVAL if the port settles
    // on a rate more than 3 % away.
    int SetRate(unsigned rate, bool drain);
    unsigned GetRate() const { return fRate; }

    // The TIOCM_* bits of the modem lines.
    int GetLines(int& lines);
    // Transitions so far of the input line (one TIOCM_* bit): ENOTTY and
    // the like where the tty driver keeps no counters.
    int GetTransitions(int line, unsigned& count);
    // Asserts (on) or releases output lines (TIOCM_RTS, TIOCM_DTR).
    int SetLines(int lines, bool on);
    // Asks the tty driver for low latency; false where it has no such setting.
    bool SetLowLatency();

    int FlushInput();
    // Waits until the written bytes have left the kernel.
    int Drain();
    // Bytes received so far, without waiting: the count, or -1 with errno
    // (0 when none are there).
    long Read(uint8_t* buffer, size_t size);
    // Writes everything, waiting for room until deadline (microseconds).
    int Write(const uint8_t* data, size_t length, uint64_t deadline);
    // Waits until the port (unless watchPort is false) or otherDescriptor (if
    // >= 0) is readable or the deadline passes (UINT64_MAX: no limit). Bits:
    // 1 port readable, 2 other readable, 4 port hung up or failed; 0 deadline;
    // -1 poll failed.
    int Wait(int otherDescriptor, uint64_t deadline, bool watchPort = true);

    void Close();

private:
    void MakeExclusive(int fd);
    RCPtr<SIOSystemCalls> fCalls;
    int fFd = -1;
    unsigned fRate = 0;
};
