#include "bus/SerialPort.h"

#include "core/Clock.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

SerialPort::SerialPort(const RCPtr<SIOSystemCalls>& calls) : fCalls(calls)
{
}

SerialPort::~SerialPort()
{
    Close();
}

int SerialPort::Open(const char* path)
{
    // No controlling terminal: a hang-up of the port must not end the program.
    int fd = fCalls->Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    MakeExclusive(fd);
    fFd = fd;
    fRate = 0;
    return 0;
}

void SerialPort::Adopt(int fd)
{
    fFd = fd;
    fRate = 0;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

int SerialPort::Reopen(const char* path)
{
    int fd = fCalls->Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    MakeExclusive(fd);
    if (fFd < 0) {
        fFd = fd;
    } else if (fd != fFd) {
        // The new port takes the old number; the lost descriptor goes with it.
        if (::dup3(fd, fFd, O_CLOEXEC) < 0) {
            int error = errno;
            fCalls->Close(fd);
            return error;
        }
        fCalls->Close(fd);
    }
    fRate = 0;
    return 0;
}

void SerialPort::MakeExclusive(int fd)
{
    // Nobody else opens the port while it is ours (root still may), as the
    // kernel device is opened: two programs answering the Atari ruin both.
    // A tty driver without the request is used as it is.
    fCalls->Ioctl(fd, TIOCEXCL, 0);
}

void SerialPort::Close()
{
    if (fFd >= 0) {
        fCalls->Close(fFd);
        fFd = -1;
    }
}

int SerialPort::GetLines(int& lines)
{
    lines = 0;
    return fCalls->Ioctl(fFd, TIOCMGET, reinterpret_cast<unsigned long>(&lines)) < 0 ? errno : 0;
}

int SerialPort::GetTransitions(int line, unsigned& count)
{
    struct serial_icounter_struct counters = {};
    if (fCalls->Ioctl(fFd, TIOCGICOUNT, reinterpret_cast<unsigned long>(&counters)) < 0) {
        return errno;
    }
    switch (line) {
    case TIOCM_RNG:
        count = static_cast<unsigned>(counters.rng);
        break;
    case TIOCM_DSR:
        count = static_cast<unsigned>(counters.dsr);
        break;
    case TIOCM_CTS:
        count = static_cast<unsigned>(counters.cts);
        break;
    default:
        return EINVAL;
    }
    return 0;
}

int SerialPort::SetLines(int lines, bool on)
{
    return fCalls->Ioctl(fFd, on ? TIOCMBIS : TIOCMBIC, reinterpret_cast<unsigned long>(&lines)) < 0 ? errno : 0;
}

bool SerialPort::SetLowLatency()
{
    struct serial_struct info = {};
    if (fCalls->Ioctl(fFd, TIOCGSERIAL, reinterpret_cast<unsigned long>(&info)) < 0) {
        return false;
    }
    if (info.flags & ASYNC_LOW_LATENCY) {
        return true;
    }
    info.flags |= ASYNC_LOW_LATENCY;
    return fCalls->Ioctl(fFd, TIOCSSERIAL, reinterpret_cast<unsigned long>(&info)) == 0;
}

int SerialPort::FlushInput()
{
    return fCalls->Ioctl(fFd, TCFLSH, TCIFLUSH) < 0 ? errno : 0;
}

int SerialPort::Drain()
{
    // tcdrain(): TCSBRK with a non-zero argument sends no break.
    return fCalls->Ioctl(fFd, TCSBRK, 1) < 0 ? errno : 0;
}

long SerialPort::Read(uint8_t* buffer, size_t size)
{
    ssize_t got = ::read(fFd, buffer, size);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return 0;
    }
    // 0 is no data in raw mode (VMIN 0); a port that went away fails with EIO.
    return got;
}

int SerialPort::Write(const uint8_t* data, size_t length, uint64_t deadline)
{
    while (length > 0) {
        ssize_t put = ::write(fFd, data, length);
        if (put > 0) {
            data += put;
            length -= static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return errno;
        }
        uint64_t now = MiscUtils::get_current_time();
        if (now >= deadline) {
            return ETIMEDOUT;
        }
        struct pollfd pfd = {fFd, POLLOUT, 0};
        uint64_t ms = (deadline - now + 999) / 1000;
        if (::poll(&pfd, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms)) < 0 && errno != EINTR) {
            return errno;
        }
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return EIO;
        }
    }
    return 0;
}

int SerialPort::Wait(int otherDescriptor, uint64_t deadline, bool watchPort)
{
    struct pollfd fds[2];
    int count = 0;
    int port = -1;
    int other = -1;
    if (watchPort && fFd >= 0) {
        port = count++;
        fds[port] = {fFd, POLLIN, 0};
    }
    if (otherDescriptor >= 0) {
        other = count++;
        fds[other] = {otherDescriptor, POLLIN, 0};
    }
    int timeout = -1;
    if (deadline != UINT64_MAX) {
        uint64_t now = MiscUtils::get_current_time();
        uint64_t ms = deadline > now ? (deadline - now + 999) / 1000 : 0;
        timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    if (::poll(fds, static_cast<nfds_t>(count), timeout) < 0) {
        return -1;
    }
    int ready = 0;
    if (port >= 0) {
        if (fds[port].revents & POLLIN) {
            ready |= 1;
        }
        if (fds[port].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            ready |= 4;
        }
    }
    if (other >= 0 && (fds[other].revents & (POLLIN | POLLHUP | POLLERR))) {
        ready |= 2;
    }
    return ready;
}
