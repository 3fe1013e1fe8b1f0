// The termios2 requests of SerialPort. <asm/termbits.h> clashes with
// <termios.h>, so this unit includes only the kernel's own definitions.
#include "bus/SerialPort.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>

int SerialPort::Configure()
{
    struct termios2 settings;
    if (fCalls->Ioctl(fFd, TCGETS2, reinterpret_cast<unsigned long>(&settings)) < 0) {
        return errno;
    }
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    // 8 data bits, no parity, one stop bit; no hardware flow control, since RTS
    // is the command line of the 1050-2-PC cable; no hang-up on close, so the
    // lines of a cable stay put between two programs.
    settings.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = settings.c_ospeed = fRate ? fRate : 19200;
    for (int i = 0; i < NCCS; i++) {
        settings.c_cc[i] = 0;
    }
    if (fCalls->Ioctl(fFd, TCSETS2, reinterpret_cast<unsigned long>(&settings)) < 0) {
        return errno;
    }
    fRate = settings.c_ospeed;
    return 0;
}

int SerialPort::SetRate(unsigned rate, bool drain)
{
    if (rate == fRate) {
        return 0;
    }
    struct termios2 settings;
    if (fCalls->Ioctl(fFd, TCGETS2, reinterpret_cast<unsigned long>(&settings)) < 0) {
        return errno;
    }
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = settings.c_ospeed = rate;
    if (fCalls->Ioctl(fFd, drain ? TCSETSW2 : TCSETS2, reinterpret_cast<unsigned long>(&settings)) < 0) {
        return errno;
    }
    // The port picks the nearest rate it can make.
    if (fCalls->Ioctl(fFd, TCGETS2, reinterpret_cast<unsigned long>(&settings)) < 0) {
        return errno;
    }
    const unsigned actual = settings.c_ospeed;
    if (actual * 100ull < rate * 97ull || actual * 100ull > rate * 103ull) {
        return EINVAL;
    }
    fRate = rate;
    return 0;
}
