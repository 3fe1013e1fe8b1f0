#pragma once

#include "bus/KernelSIODriver.h"
#include "bus/SIOSystemCalls.h"
#include "sio/SIOWrapper.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// The kernel driver seen from the server: the bus events the server loop will
// see (command frames, idle timeouts) and the data frames the Atari sends are
// queued; every answer a device gives is recorded in order as "ACK", "NAK",
// "COMPLETE", "ERROR" or "DATA" (with the bytes kept). When the events run out
// the loop sees a key and returns. The device descriptor is a real open
// descriptor, so that a leak into a child shows.
class FakeBus : public SIOSystemCalls {
public:
    FakeBus() : fFd(open("/dev/null", O_RDWR)) {}
    ~FakeBus() override
    {
        if (fFd >= 0) {
            close(fFd);
        }
    }

    int Open(const char*, int) override
    {
        fDeviceFd = dup(fFd);
        return fDeviceFd;
    }
    int Close(int fd) override { return close(fd); }
    int Select(int count, fd_set* readSet, fd_set*, fd_set* exceptSet, struct timeval*) override
    {
        int other = -1;
        for (int fd = 0; fd < count; fd++) {
            if (readSet && FD_ISSET(fd, readSet)) {
                other = fd;
            }
        }
        if (readSet) {
            FD_ZERO(readSet);
        }
        if (exceptSet) {
            FD_ZERO(exceptSet);
        }
        if (other >= 0 && fEvents.empty()) {
            FD_SET(other, readSet);
            return 1;
        }
        if (fEvents.empty()) {
            errno = EINTR;
            return -1;
        }
        const SIOCommandFrame event = fEvents.front();
        fEvents.pop_front();
        if (event.fDevice == cIdle) {
            fIdleTicks++;
            return 0;
        }
        fPendingFrame = event;
        FD_SET(fDeviceFd, exceptSet);
        return 1;
    }
    int Ioctl(int, unsigned long request, unsigned long argument) override
    {
        switch (request) {
        case KernelSIODriver::cGetVersion:
            return (SIODriver::cVersionMagic << 8) | SIODriver::cMinimumMinorVersion;
        case KernelSIODriver::cGetCommandFrame:
            *reinterpret_cast<SIOCommandFrame*>(argument) = fPendingFrame;
            return 0;
        case KernelSIODriver::cSendCommandACK: fAnswers.push_back("ACK"); return Result();
        case KernelSIODriver::cSendCommandNAK: fAnswers.push_back("NAK"); return Result();
        case KernelSIODriver::cSendComplete: fAnswers.push_back("COMPLETE"); return Result();
        case KernelSIODriver::cSendError: fAnswers.push_back("ERROR"); return Result();
        case KernelSIODriver::cSendDataFrame: {
            const auto* record = reinterpret_cast<const SIODataBuffer*>(argument);
            const auto* bytes = static_cast<const uint8_t*>(record->fDataBuffer);
            fAnswers.push_back("DATA");
            fSent.emplace_back(bytes, bytes + record->fDataSize);
            return Result();
        }
        case KernelSIODriver::cReceiveDataFrame: {
            const auto* record = reinterpret_cast<const SIODataBuffer*>(argument);
            if (fIncoming.empty() || fIncoming.front().size() != record->fDataSize) {
                fAnswers.push_back("RECEIVE FAILED");
                errno = EIO;
                return -1;
            }
            memcpy(record->fDataBuffer, fIncoming.front().data(), record->fDataSize);
            fIncoming.pop_front();
            return Result();
        }
        default:
            return 0;
        }
    }

    // The loop's next event: a command frame, or 15 idle seconds.
    void Frame(uint8_t device, uint8_t command, unsigned aux = 0)
    {
        SIOCommandFrame frame;
        frame.fDevice = device;
        frame.fCommand = command;
        frame.fAux1 = static_cast<uint8_t>(aux & 0xFF);
        frame.fAux2 = static_cast<uint8_t>(aux >> 8);
        frame.fReceptionTime = 0;
        fEvents.push_back(frame);
    }
    void Idle() { Frame(cIdle, 0); }

    // The next data frame the Atari sends.
    void Queue(const std::vector<uint8_t>& frame) { fIncoming.push_back(frame); }
    void Queue(const std::string& text)
    {
        fIncoming.emplace_back(text.begin(), text.end());
    }

    // Makes every answer fail with this errno (0: succeed).
    int fFailErrno = 0;
    std::vector<std::string> fAnswers;
    std::vector<std::vector<uint8_t>> fSent;
    std::deque<std::vector<uint8_t>> fIncoming;
    const int fFd;
    int fDeviceFd = -1;
    int fIdleTicks = 0;
    std::deque<SIOCommandFrame> fEvents;
    SIOCommandFrame fPendingFrame = {};
    // No device uses this id; it marks an idle timeout in the event queue.
    static constexpr uint8_t cIdle = 0xFF;

private:
    int Result()
    {
        if (fFailErrno) {
            errno = fFailErrno;
            return -1;
        }
        return 0;
    }
};
