#pragma once

#include "bus/FrameClock.h"
#include "bus/SIORecords.h"
#include "bus/SerialLink.h"
#include "bus/UserspaceSIODriver.h"

#include <cstdint>

// The computer side of the serial driver, for the cable modes: it drives the
// command line of a 1050-2-PC cable (RTS) or of an APE prosystem cable (DTR,
// with RTS powering the interface) and runs direct commands against the drive
// at the far end, sending a frame that draws no answer at all once more.
class SerialDirectCommands {
public:
    // Gap between the drive's ACK and the data frame (t3).
    static constexpr uint64_t cWriteLeadMicros = 1000;
    // How long a drive may take to acknowledge (t2 is at most 16 ms; USB
    // adapters and a busy host add their latency).
    static constexpr uint64_t cAckWaitMicros = 500000;
    // A command frame that draws no answer at all is sent once more.
    static constexpr unsigned cCommandAttempts = 2;

    SerialDirectCommands(SerialLink& link, const FrameClock& clock);

    // Takes up the cable of the mode (an SIOCodes::EDriverMode of a cable) with
    // its command line released; 0 or the errno value.
    int SetCable(unsigned long mode);
    // Releases the command line, as the role ends.
    void ReleaseLine();
    // The TIOCM_* bit of the command line.
    int GetOutputLine() const { return fOutputLine; }

    // Runs one direct command (record already checked) until deadline
    // (microseconds): 0, an errno value or an SIOCodes::EDeviceError value.
    int Run(SIODirectCommand& command, uint64_t deadline);

private:
    // One byte from the port until deadline: 0 and *byte, ETIMEDOUT, or errno.
    int NextByte(uint64_t deadline, uint8_t* byte);
    int AwaitAcknowledge(uint64_t deadline, int nakError, bool* silent);

    SerialLink& fLink;
    const FrameClock& fClock;
    int fOutputLine = 0;
    uint8_t fIn[512] = {};
    unsigned fInHead = 0;
    unsigned fInTail = 0;
    uint8_t fFrame[UserspaceSIODriver::cMaxFrameLength + 1] = {};
};
