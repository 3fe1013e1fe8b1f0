#include "bus/NetSIOHost.h"

#include "core/Clock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

using namespace NetSIO;

namespace {

// Credit granted to a device that asks, as the emulators grant it.
const uint8_t cCredit = 3;

uint64_t Now()
{
    return MiscUtils::get_current_time();
}

} // namespace

NetSIOHost::NetSIOHost(NetSIOLink& link, const FrameClock& clock, uint64_t keepAliveMicros)
    : fLink(link), fClock(clock), fKeepAliveMicros(keepAliveMicros)
{
}

bool NetSIOHost::HandleDatagram(const uint8_t* message, long length, const sockaddr_in& from)
{
    (void)length;
    const uint64_t now = Now();
    const bool fromDevice = fHaveDevice && SameAddress(from, fDevice);
    if (fromDevice) {
        fDeviceHeard = now;
    }
    uint8_t reply[2];
    size_t replyLength = 1;
    switch (message[0]) {
    case eDataByte:
    case eDataBlock:
    case eSyncResponse:
        if (fromDevice) {
            return true;
        }
        // Answers from anyone but the device never count, however well formed.
        fLink.CountForeign();
        return false;
    case eDeviceDisconnected:
        if (fromDevice) {
            fHaveDevice = false;
        }
        return false;
    case eDeviceConnected:
        if (fromDevice) {
            return false;
        }
        // A new device takes the bus once the current one has gone quiet (it
        // restarted and talks from a new port); while it still talks, the
        // newcomer is a second device on the same bus.
        if (fHaveDevice && now - fDeviceHeard < cLostAfterUnanswered * fKeepAliveMicros) {
            fSecondDevice = true;
            return false;
        }
        fDevice = from;
        fHaveDevice = true;
        fDeviceHeard = now;
        return false;
    case ePingRequest:
        reply[0] = ePingResponse;
        break;
    case eAliveRequest:
        reply[0] = eAliveResponse;
        break;
    case eCreditStatus:
        reply[0] = eCreditUpdate;
        reply[1] = cCredit;
        replyLength = 2;
        break;
    default:
        if (!fromDevice) {
            fLink.CountForeign();
        }
        return false;
    }
    // Link requests are answered for anyone (a device must be able to connect),
    // but for others than the device at most once a millisecond: a flood of
    // them is not answered datagram by datagram.
    if (!fromDevice) {
        if (now < fNextForeignReply) {
            return false;
        }
        fNextForeignReply = now + 1000;
    }
    fLink.GetSocket().SendTo(from, reply, replyLength);
    return false;
}

void NetSIOHost::Drain()
{
    sockaddr_in from;
    long length;
    while ((length = fLink.GetSocket().Receive(fRxMessage, sizeof(fRxMessage), from)) >= 0) {
        if (length > 0) {
            HandleDatagram(fRxMessage, length, from);
        }
    }
}

long NetSIOHost::NextDeviceMessage(uint64_t deadline)
{
    for (;;) {
        sockaddr_in from;
        long length = fLink.GetSocket().Receive(fRxMessage, sizeof(fRxMessage), from);
        if (length > 0) {
            if (HandleDatagram(fRxMessage, length, from)) {
                return length;
            }
            continue;
        }
        if (length == 0) {
            continue;
        }
        int ready = fLink.WaitReadable(-1, deadline);
        if (ready == 0) {
            return -1;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
    }
}

int NetSIOHost::AwaitSyncAnswer(uint8_t number, uint64_t deadline, int nakError, bool* silent)
{
    if (silent) {
        *silent = false;
    }
    for (;;) {
        long length = NextDeviceMessage(deadline);
        if (length < 0) {
            if (silent) {
                *silent = true;
            }
            return nakError == SIOCodes::eDeviceNAK ? SIOCodes::eDeviceNoAck : nakError;
        }
        // Only the sync response that carries this request's number answers it:
        // everything else is left over from an earlier exchange (a late answer
        // to a command given up on), and a plain 'A' could belong to any of them.
        if (fRxMessage[0] != eSyncResponse || length < 6 || fRxMessage[1] != number) {
            continue;
        }
        if (fRxMessage[2] == 0) {
            return nakError == SIOCodes::eDeviceNAK ? SIOCodes::eDeviceNoAck : nakError;
        }
        int result = UserspaceSIODriver::AcknowledgeResult(fRxMessage[3], nakError);
        if (result >= 0) {
            return result;
        }
    }
}

int NetSIOHost::AwaitCompleteAndData(SIODirectCommand& command, uint64_t deadline)
{
    UserspaceSIODriver::AnswerParser parser(command, fFrame);
    for (;;) {
        long length = NextDeviceMessage(deadline);
        if (length < 0) {
            return SIOCodes::eDeviceTimeout;
        }
        if (fRxMessage[0] == eSyncResponse) {
            continue;
        }
        for (long i = 1; i < length; i++) {
            int result = parser.Feed(fRxMessage[i]);
            if (result >= 0) {
                return result;
            }
        }
    }
}

int NetSIOHost::DirectCommand(SIODirectCommand& command)
{
    const uint64_t start = Now();
    const uint64_t deadline = start + (command.fTimeout ? command.fTimeout : 1) * 1000000ull;

    // Whatever is left from an earlier exchange is stale now.
    Drain();
    int result = 0;
    while (!fHaveDevice && result == 0) {
        int ready = fLink.WaitReadable(-1, deadline);
        if (ready == 0) {
            result = SIOCodes::eDeviceNoAck;
        } else if (ready < 0 && errno != EINTR) {
            result = errno;
        } else {
            Drain();
        }
    }
    if (result == 0) {
        // During the exchange only the device's datagrams are let in: the kernel
        // drops a flood from others instead of queueing it ahead of the answer.
        // Between commands anyone may talk again (a device that restarted
        // connects from a new port).
        const bool filtered = fLink.GetSocket().Connect(fDevice);
        result = Exchange(command, deadline);
        if (filtered) {
            fLink.GetSocket().Disconnect();
        }
    }
    return result;
}

int NetSIOHost::Exchange(SIODirectCommand& record, uint64_t deadline)
{
    SIODirectCommand* command = &record;
    uint8_t frame[5] = {command->fDevice, command->fCommand, command->fAux1, command->fAux2, 0};
    frame[4] = UserspaceSIODriver::Checksum(frame, 4);
    int error = 0;
    uint8_t number = 0;
    for (unsigned attempt = 1;; attempt++) {
        // The command line stays asserted around the frame as a computer holds it:
        // a device that looks at the line between datagrams (FujiNet-PC does) never
        // sees a frame whose command-off arrives together with it.
        uint8_t on = eCommandOn;
        error = fLink.GetSocket().SendTo(fDevice, &on, 1);
        fClock.Pause(UserspaceSIODriver::cCommandLeadMicros);
        if (!error) {
            error = fLink.SendDataBlocks(fDevice, frame, sizeof(frame), true);
        }
        fClock.Pause(UserspaceSIODriver::cCommandTailMicros);
        // Nothing that came before the frame is complete can answer it.
        Drain();
        number = fNextSync++;
        uint8_t off[2] = {eCommandOffSync, number};
        if (!error) {
            error = fLink.GetSocket().SendTo(fDevice, off, sizeof(off));
        }
        if (error) {
            return error;
        }
        uint64_t ackDeadline = Now() + cAckWaitMicros;
        bool silent = false;
        error = AwaitSyncAnswer(number, ackDeadline < deadline ? ackDeadline : deadline, SIOCodes::eDeviceNAK,
                                &silent);
        if (!error) {
            break;
        }
        if (!silent || attempt >= cCommandAttempts || Now() >= deadline) {
            return error;
        }
    }

    if (command->fDirection == 1 && command->fDataLength > 0) {
        const unsigned length = command->fDataLength;
        std::memcpy(fFrame, command->fDataBuffer, length);
        uint8_t checksum = UserspaceSIODriver::Checksum(fFrame, length);
        error = fLink.SendDataBlocks(fDevice, fFrame, length, true);
        number = fNextSync++;
        uint8_t last[3] = {eDataByteSync, checksum, number};
        if (!error) {
            error = fLink.GetSocket().SendTo(fDevice, last, sizeof(last));
        }
        if (error) {
            return error;
        }
        const uint64_t ackDeadline = Now() + cAckWaitMicros;
        error = AwaitSyncAnswer(number, ackDeadline < deadline ? ackDeadline : deadline, SIOCodes::eDeviceDataNAK);
        if (error) {
            return error;
        }
    }
    return AwaitCompleteAndData(record, deadline);
}
