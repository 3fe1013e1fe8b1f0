#include "bus/SerialDirectCommands.h"

#include "core/Clock.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace {

uint64_t Now()
{
    return MiscUtils::get_current_time();
}

} // namespace

SerialDirectCommands::SerialDirectCommands(SerialLink& link, const FrameClock& clock) : fLink(link), fClock(clock)
{
}

int SerialDirectCommands::SetCable(unsigned long mode)
{
    fOutputLine = mode == SIOCodes::eMode1050Cable ? TIOCM_RTS : TIOCM_DTR;
    int error;
    // The prosystem interface draws its power from RTS.
    if (mode == SIOCodes::eModeProsystemCable && (error = fLink.GetPort().SetLines(TIOCM_RTS, true)) != 0) {
        return error;
    }
    if ((error = fLink.GetPort().SetLines(fOutputLine, false)) != 0) {
        return error;
    }
    fInHead = fInTail = 0;
    return 0;
}

void SerialDirectCommands::ReleaseLine()
{
    fLink.GetPort().SetLines(fOutputLine, false);
}

int SerialDirectCommands::NextByte(uint64_t deadline, uint8_t* byte)
{
    for (;;) {
        if (fInHead < fInTail) {
            *byte = fIn[fInHead++];
            return 0;
        }
        fInHead = fInTail = 0;
        long got = fLink.GetPort().Read(fIn, sizeof(fIn));
        if (got < 0) {
            int error = errno;
            fLink.Lose(error);
            return error;
        }
        if (got > 0) {
            fInTail = static_cast<unsigned>(got);
            continue;
        }
        int ready = fLink.GetPort().Wait(-1, deadline);
        if (ready < 0 && errno != EINTR) {
            int error = errno;
            fLink.Lose(error);
            return error;
        }
        if (ready & 4) {
            fLink.Lose(EIO);
            return EIO;
        }
        if (ready == 0 && Now() >= deadline) {
            return ETIMEDOUT;
        }
    }
}

int SerialDirectCommands::AwaitAcknowledge(uint64_t deadline, int nakError, bool* silent)
{
    *silent = false;
    for (;;) {
        uint8_t byte;
        int error = NextByte(deadline, &byte);
        if (error == ETIMEDOUT) {
            *silent = true;
            return nakError == SIOCodes::eDeviceNAK ? SIOCodes::eDeviceNoAck : nakError;
        }
        if (error) {
            return error;
        }
        int result = UserspaceSIODriver::AcknowledgeResult(byte, nakError);
        if (result >= 0) {
            return result;
        }
    }
}

int SerialDirectCommands::Run(SIODirectCommand& command, uint64_t deadline)
{
    int error = 0;
    uint8_t frame[5] = {command.fDevice, command.fCommand, command.fAux1, command.fAux2, 0};
    frame[4] = UserspaceSIODriver::Checksum(frame, 4);
    for (unsigned attempt = 1;; attempt++) {
        // Answers to an earlier exchange are stale.
        fLink.GetPort().FlushInput();
        fInHead = fInTail = 0;
        if ((error = fLink.GetPort().SetLines(fOutputLine, true)) != 0) {
            fLink.Lose(error);
            return error;
        }
        fClock.Pause(UserspaceSIODriver::cCommandLeadMicros);
        error = fLink.Write(frame, sizeof(frame));
        fClock.Pause(UserspaceSIODriver::cCommandTailMicros);
        int released = fLink.IsLost() ? 0 : fLink.GetPort().SetLines(fOutputLine, false);
        if (error || released) {
            if (released) {
                fLink.Lose(released);
            }
            return error ? error : released;
        }
        const uint64_t ackDeadline = Now() + cAckWaitMicros;
        bool silent = false;
        error = AwaitAcknowledge(ackDeadline < deadline ? ackDeadline : deadline, SIOCodes::eDeviceNAK, &silent);
        if (!error) {
            break;
        }
        if (!silent || attempt >= cCommandAttempts || Now() >= deadline) {
            return error;
        }
    }
    if (command.fDirection == 1 && command.fDataLength > 0) {
        const unsigned length = command.fDataLength;
        std::memcpy(fFrame, command.fDataBuffer, length);
        fFrame[length] = UserspaceSIODriver::Checksum(fFrame, length);
        fClock.Pause(cWriteLeadMicros);
        if ((error = fLink.Write(fFrame, length + 1)) != 0) {
            return error;
        }
        const uint64_t ackDeadline = Now() + cAckWaitMicros;
        bool silent = false;
        error = AwaitAcknowledge(ackDeadline < deadline ? ackDeadline : deadline, SIOCodes::eDeviceDataNAK,
                                 &silent);
        if (error) {
            return error;
        }
    }
    UserspaceSIODriver::AnswerParser parser(command, fFrame);
    for (;;) {
        uint8_t byte;
        error = NextByte(deadline, &byte);
        if (error == ETIMEDOUT) {
            return SIOCodes::eDeviceTimeout;
        }
        if (error) {
            return error;
        }
        int result = parser.Feed(byte);
        if (result >= 0) {
            return result;
        }
    }
}
