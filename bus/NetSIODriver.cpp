#include "bus/NetSIODriver.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

// NetSIO message ids.
enum : uint8_t {
    eDataByte = 0x01,
    eDataBlock = 0x02,
    eDataByteSync = 0x09,
    eCommandOff = 0x10,
    eCommandOn = 0x11,
    eCommandOffSync = 0x18,
    eSpeedChange = 0x80,
    eSyncResponse = 0x81,
    eDeviceDisconnected = 0xC0,
    eDeviceConnected = 0xC1,
    ePingRequest = 0xC2,
    ePingResponse = 0xC3,
    eAliveRequest = 0xC4,
    eAliveResponse = 0xC5,
    eCreditStatus = 0xC6,
    eCreditUpdate = 0xC7,
    eWarmReset = 0xFE,
    eColdReset = 0xFF
};

const unsigned cMaxBlock = 512;
// Credit granted to a device that asks, as the emulators grant it.
const uint8_t cCredit = 3;

uint64_t Now()
{
    return MiscUtils::get_current_time();
}

} // namespace

NetSIODriver::NetSIODriver(const char* name, uint64_t keepAliveMicros, uint64_t frameWaitMicros,
                           uint64_t receiveFrameMicros)
    : fName(name ? name : ""),
      fKeepAliveMicros(keepAliveMicros),
      fFrameWaitMicros(frameWaitMicros),
      fReceiveFrameMicros(receiveFrameMicros)
{
}

NetSIODriver::~NetSIODriver()
{
    if (fRole == eDeviceRole && fConnected) {
        Announce(eDeviceDisconnected);
    }
}

bool NetSIODriver::Open()
{
    if (!NetSIOSocket::ParseName(fName.c_str(), fAddress)) {
        errno = EINVAL;
        return false;
    }
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &fAddress.sin_addr, host, sizeof(host));
    std::snprintf(fAddressText, sizeof(fAddressText), "%s:%u", host, static_cast<unsigned>(ntohs(fAddress.sin_port)));
    return fSocket.Open();
}

int NetSIODriver::SetupRole(ERole role, unsigned long mode)
{
    (void)mode;
    if (role == fRole) {
        return 0;
    }
    if (fRole == eDeviceRole && fConnected) {
        Announce(eDeviceDisconnected);
    }
    if (fRole != eNoRole && !fSocket.Reset()) {
        return errno;
    }
    fRole = role;
    fConnected = false;
    fHaveDevice = false;
    ResetExchange();
    fInCommand = false;
    if (role == eHostRole) {
        if (!fSocket.Bind(fAddress)) {
            int error = errno;
            fRole = eNoRole;
            return error;
        }
        return 0;
    }
    fUnansweredAlive = 0;
    // Only the computer side's datagrams reach the server: the kernel drops the
    // rest before they cost anything. Should it refuse, the address check of
    // every datagram still keeps them out.
    fSocket.Connect(fAddress);
    char claim[48];
    std::snprintf(claim, sizeof(claim), "netsio %s", fAddressText);
    fClaim.Claim(claim);
    Announce(ePingRequest);
    fNextKeepAlive = Now() + LinkInterval();
    return 0;
}

// ---------------------------------------------------------------- device role

void NetSIODriver::Announce(uint8_t message)
{
    fSocket.SendTo(fAddress, &message, 1);
}

uint64_t NetSIODriver::LinkInterval() const
{
    if (fConnected) {
        return fKeepAliveMicros;
    }
    return fKeepAliveMicros < cAnnounceMicros ? fKeepAliveMicros : cAnnounceMicros;
}

void NetSIODriver::DeviceHousekeeping(uint64_t now)
{
    if (now < fNextKeepAlive) {
        return;
    }
    fClaim.Poll();
    if (fConnected && fUnansweredAlive >= cLostAfterUnanswered) {
        // The computer side went away (an emulator restarted): announce again
        // as soon as it answers.
        fConnected = false;
    }
    if (fConnected) {
        // "Connected" goes with every alive request: an emulator restarted
        // between two requests answers them at once but only switches its
        // NetSIO on when it hears "connected".
        Announce(eDeviceConnected);
        Announce(eAliveRequest);
        fUnansweredAlive++;
    } else {
        Announce(ePingRequest);
    }
    fNextKeepAlive = now + LinkInterval();
}

void NetSIODriver::DrainDevice()
{
    for (;;) {
        if (fRxActive ? (fRxDone || fRxAborted) : fFramePending) {
            break;
        }
        sockaddr_in from;
        long length = fSocket.Receive(fRxMessage, sizeof(fRxMessage), from);
        if (length < 0) {
            break;
        }
        if (!SameAddress(from, fAddress)) {
            fForeign++;
        } else if (length > 0) {
            HandleDeviceDatagram(fRxMessage, length);
        }
    }
    DeviceHousekeeping(Now());
}

void NetSIODriver::HandleDeviceDatagram(const uint8_t* message, long length)
{
    fUnansweredAlive = 0;
    if (!fConnected) {
        Announce(eDeviceConnected);
        fConnected = true;
        fNextKeepAlive = Now() + fKeepAliveMicros;
    }
    switch (message[0]) {
    case eCommandOn:
        AbandonExchange();
        if (fRxActive) {
            fRxAborted = true;
        }
        fInCommand = true;
        fCommandCount = 0;
        break;
    case eDataByte:
        if (length >= 2) {
            AppendByte(message[1]);
        }
        break;
    case eDataBlock:
        for (long i = 1; i < length; i++) {
            AppendByte(message[i]);
            if (fRxActive && !fRxDone && !fInCommand && i + 1 < length &&
                fRxStrippedCount < sizeof(fRxStripped)) {
                fRxStripped[fRxStrippedCount++] = message[i];
            }
        }
        if (fRxActive && !fRxDone && !fInCommand) {
            fRxBlocks++;
        }
        break;
    case eDataByteSync:
        if (length < 3) {
            break;
        }
        if (fRxActive && !fRxDone && !fInCommand) {
            fRxChecksum = message[1];
            fRxSync = message[2];
            fRxHasSync = true;
            fRxDone = true;
        } else {
            // Nobody waits for this frame: let the computer go on.
            SendSyncResponse(message[2], 0, 0, 0);
        }
        break;
    case eCommandOffSync:
        if (length >= 2) {
            CommandOff(true, message[1]);
        }
        break;
    case eCommandOff:
        CommandOff(false, 0);
        break;
    case eSpeedChange:
        if (length >= 5) {
            unsigned rate = message[1] | (message[2] << 8) | (message[3] << 16) | (unsigned(message[4]) << 24);
            if (rate > 0) {
                fHostRate = rate;
            }
        }
        break;
    case eWarmReset:
    case eColdReset:
        fInCommand = false;
        AbandonExchange();
        if (fRxActive) {
            fRxAborted = true;
        }
        break;
    default:
        // Ping and alive responses only prove the link; the rest is not ours.
        break;
    }
}

void NetSIODriver::AppendByte(uint8_t byte)
{
    if (fInCommand) {
        // Only the frame's own bytes count; senders may append their own.
        if (fCommandCount < sizeof(fCommandBytes)) {
            fCommandBytes[fCommandCount++] = byte;
        }
    } else if (fRxActive && !fRxDone && fRxCount < sizeof(fRxData)) {
        fRxData[fRxCount++] = byte;
    }
}

void NetSIODriver::CommandOff(bool hasSync, uint8_t number)
{
    if (!fInCommand) {
        if (hasSync) {
            SendSyncResponse(number, 0, 0, 0);
        }
        return;
    }
    fInCommand = false;
    bool good = fCommandCount == sizeof(fCommandBytes) && Checksum(fCommandBytes, 4) == fCommandBytes[4];
    if (!good || !RateAccepted(fHostRate)) {
        fBadFrames++;
        if (hasSync) {
            SendSyncResponse(number, 0, 0, 0);
        }
        return;
    }
    FrameArrived(fCommandBytes, fHostRate);
    fPendingHasSync = hasSync;
    fPendingSync = number;
}

void NetSIODriver::OnFrameFetched()
{
    fCurrentHasSync = fPendingHasSync;
    fCurrentSync = fPendingSync;
}

bool NetSIODriver::ReleaseFrame()
{
    if (!fCurrentHasSync) {
        return false;
    }
    SendSyncResponse(fCurrentSync, 0, 0, 0);
    return true;
}

int NetSIODriver::SendSyncResponse(uint8_t number, uint8_t type, uint8_t byte, unsigned writeSize)
{
    uint8_t message[6] = {eSyncResponse, number, type, byte, static_cast<uint8_t>(writeSize & 0xFF),
                          static_cast<uint8_t>(writeSize >> 8)};
    return fSocket.SendTo(fAddress, message, sizeof(message));
}

int NetSIODriver::SendAcknowledge(uint8_t byte, unsigned writeSize, bool first)
{
    if (first && fCurrentHasSync) {
        return SendSyncResponse(fCurrentSync, 1, byte, writeSize);
    }
    // No sync point to answer (a frame without sync, or a second acknowledge).
    return SendBytes(eDataByte, &byte, 1);
}

int NetSIODriver::SendBytes(uint8_t id, const uint8_t* data, unsigned length)
{
    if (id == eDataByte) {
        uint8_t message[2] = {eDataByte, data[0]};
        return fSocket.SendTo(fAddress, message, sizeof(message));
    }
    return SendDataBlocks(fAddress, data, length, false);
}

int NetSIODriver::SendDataBlocks(const sockaddr_in& to, const uint8_t* data, unsigned length, bool withFiller)
{
    const unsigned room = withFiller ? cMaxBlock - 1 : cMaxBlock;
    while (length > 0) {
        const unsigned chunk = length < room ? length : room;
        fTxMessage[0] = eDataBlock;
        std::memcpy(fTxMessage + 1, data, chunk);
        unsigned size = chunk + 1;
        if (withFiller) {
            fTxMessage[size++] = 0xFF;
        }
        int error = fSocket.SendTo(to, fTxMessage, size);
        if (error) {
            return error;
        }
        data += chunk;
        length -= chunk;
    }
    return 0;
}

int NetSIODriver::AnnounceSpeed(unsigned rate)
{
    if (rate == fDeviceRate) {
        return 0;
    }
    uint8_t message[5] = {eSpeedChange, static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
                          static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 24)};
    int error = fSocket.SendTo(fAddress, message, sizeof(message));
    if (error == 0) {
        fDeviceRate = rate;
    }
    return error;
}

int NetSIODriver::SendAnswer(const uint8_t* data, unsigned length, unsigned rate)
{
    int error = AnnounceSpeed(rate);
    if (error == 0) {
        error = SendBytes(length == 1 ? eDataByte : eDataBlock, data, length);
    }
    return error;
}

int NetSIODriver::ReceiveFrame(unsigned length, bool announced, const uint8_t** data, uint8_t* checksum,
                               bool* complete)
{
    fRxActive = true;
    fRxDone = false;
    fRxAborted = false;
    fRxHasSync = false;
    fRxCount = 0;
    fRxStrippedCount = 0;
    fRxBlocks = 0;
    fRxExpected = length;
    fRxSpinUntil = 0;

    const uint64_t deadline = Now() + fReceiveFrameMicros;
    for (;;) {
        DrainDevice();
        if (fRxAborted) {
            fRxActive = false;
            fExchangeAbandoned = true;
            return SIOCodes::eDeviceTimeout;
        }
        if (fRxDone || (!announced && fRxCount >= length + 1)) {
            break;
        }
        if (fRxCount >= length && fRxSpinUntil == 0) {
            // All data is in; the checksum with its sync point follows at once.
            fRxSpinUntil = Now() + cCommandEndSpinMicros;
        }
        if (fRxSpinUntil && Now() < fRxSpinUntil) {
            continue;
        }
        int ready = WaitReadable(-1, deadline);
        if (ready == 0) {
            fRxActive = false;
            return SIOCodes::eDeviceTimeout;
        }
        if (ready < 0 && errno != EINTR) {
            int failure = errno;
            fRxActive = false;
            return failure;
        }
    }
    fRxActive = false;

    // Pick the bytes of the frame: exactly the data if that is what came, else
    // the data with each block's extra byte removed, else the first bytes.
    const uint8_t* bytes = fRxData;
    unsigned needed = fRxHasSync ? length : length + 1;
    if (fRxCount != needed && fRxStrippedCount == needed) {
        bytes = fRxStripped;
    }
    unsigned available = bytes == fRxStripped ? fRxStrippedCount : fRxCount;
    *complete = available >= needed;
    *checksum = fRxChecksum;
    if (*complete && !fRxHasSync) {
        *checksum = bytes[length];
    }
    *data = bytes;
    return 0;
}

int NetSIODriver::SendDataAcknowledge(uint8_t byte)
{
    if (fRxHasSync) {
        return SendSyncResponse(fRxSync, 1, byte, 0);
    }
    return SendBytes(eDataByte, &byte, 1);
}

int NetSIODriver::WaitReadable(int otherDescriptor, uint64_t deadline)
{
    struct pollfd fds[2];
    fds[0].fd = fSocket.GetFileNo();
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = otherDescriptor;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    int count = otherDescriptor >= 0 ? 2 : 1;

    uint64_t now = Now();
    int timeout = -1;
    if (fSocket.HasPending()) {
        timeout = 0;
    } else if (deadline != UINT64_MAX) {
        uint64_t remaining = deadline > now ? deadline - now : 0;
        uint64_t ms = (remaining + 999) / 1000;
        timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    int result = ::poll(fds, count, timeout);
    if (result < 0) {
        return -1;
    }
    if (fSocket.HasPending()) {
        fds[0].revents |= POLLIN;
    } else if (result == 0) {
        return Now() >= deadline ? 0 : 4;
    }
    if (count == 2 && (fds[1].revents & POLLNVAL)) {
        errno = EBADF;
        return -1;
    }
    int ready = 0;
    if (fds[0].revents & (POLLIN | POLLERR)) {
        ready |= 1;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        ready |= 2;
    }
    return ready ? ready : 8;
}

int NetSIODriver::WaitForCommandFrame(int otherDescriptor)
{
    if (fRole == eDeviceRole) {
        ReleaseUnanswered();
    }
    ReportForeign();
    const uint64_t deadline = otherDescriptor >= 0 ? Now() + fFrameWaitMicros : UINT64_MAX;
    for (;;) {
        if (fRole == eDeviceRole) {
            DrainDevice();
            if (fInCommand && fCommandCount == sizeof(fCommandBytes)) {
                // Only the end of the frame is missing and the computer waits for
                // our answer right after it: poll for it without sleeping, so that
                // a busy scheduler does not delay the acknowledge.
                const uint64_t spinUntil = Now() + cCommandEndSpinMicros;
                while (fInCommand && !fFramePending && Now() < spinUntil) {
                    DrainDevice();
                }
            }
            if (fFramePending) {
                return 0;
            }
        } else {
            DrainHost();
        }
        uint64_t now = Now();
        if (now >= deadline) {
            return -1;
        }
        uint64_t until = deadline;
        if (fRole == eDeviceRole && fNextKeepAlive < until) {
            until = fNextKeepAlive;
        }
        AnnounceBusChanges();
        int ready = WaitReadable(otherDescriptor, until);
        if (ready < 0) {
            return 2;
        }
        if (ready == 8) {
            SIOTracer::GetInstance()->TraceDebug("illegal condition using select!");
            return otherDescriptor >= 0 ? -2 : -1;
        }
        if ((ready & 1) && fRole == eDeviceRole) {
            DrainDevice();
            if (fFramePending) {
                return 0;
            }
        }
        if (ready & 2) {
            return 1;
        }
    }
}

// ------------------------------------------------------------------ host role

bool NetSIODriver::HandleHostDatagram(const uint8_t* message, long length, const sockaddr_in& from)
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
        fForeign++;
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
            fForeign++;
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
    fSocket.SendTo(from, reply, replyLength);
    return false;
}

void NetSIODriver::DrainHost()
{
    sockaddr_in from;
    long length;
    while ((length = fSocket.Receive(fRxMessage, sizeof(fRxMessage), from)) >= 0) {
        if (length > 0) {
            HandleHostDatagram(fRxMessage, length, from);
        }
    }
}

void NetSIODriver::ReportForeign()
{
    const uint64_t now = Now();
    if (fForeign != fForeignReported && now >= fNextForeignReport) {
        // Shown from trace level 1 on.
        SIOTracer::GetInstance()->TraceMessageAt(SIOTracer::eTraceSummary | SIOTracer::eTraceCommands,
                                                 SIOTracer::eWarning, "NetSIO: dropped %lu datagrams from other senders",
                                                 fForeign - fForeignReported);
        fForeignReported = fForeign;
        fNextForeignReport = now + cForeignReportMicros;
    }
}

void NetSIODriver::DescribeBus(SIOBusState& state) const
{
    state.fKind = SIOBusState::eNetSIO;
    std::snprintf(state.fName, sizeof(state.fName), "%s", fAddressText);
    if (fRole == eDeviceRole) {
        state.fLink = fConnected ? SIOBusState::eLinkUp : SIOBusState::eLinkDown;
        state.fLastFrameBaudrate = fFrames > 0 ? NominalRate(fFrameRate) : 0;
        state.fSecondServer = fClaim.IsShared();
    } else if (fRole == eHostRole) {
        state.fLink = fHaveDevice ? SIOBusState::eLinkUp : SIOBusState::eLinkDown;
        state.fSecondServer = fSecondDevice;
    }
}

long NetSIODriver::NextDeviceMessage(uint64_t deadline)
{
    for (;;) {
        sockaddr_in from;
        long length = fSocket.Receive(fRxMessage, sizeof(fRxMessage), from);
        if (length > 0) {
            if (HandleHostDatagram(fRxMessage, length, from)) {
                return length;
            }
            continue;
        }
        if (length == 0) {
            continue;
        }
        int ready = WaitReadable(-1, deadline);
        if (ready == 0) {
            return -1;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
    }
}

int NetSIODriver::AwaitSyncAnswer(uint8_t number, uint64_t deadline, int nakError, bool* silent)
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
        int result = AcknowledgeResult(fRxMessage[3], nakError);
        if (result >= 0) {
            return result;
        }
    }
}

int NetSIODriver::AwaitCompleteAndData(SIODirectCommand& command, uint64_t deadline)
{
    AnswerParser parser(command, fFrame);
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

int NetSIODriver::DirectCommand(SIODirectCommand& command)
{
    const uint64_t start = Now();
    const uint64_t deadline = start + (command.fTimeout ? command.fTimeout : 1) * 1000000ull;

    // Whatever is left from an earlier exchange is stale now.
    DrainHost();
    int result = 0;
    while (!fHaveDevice && result == 0) {
        int ready = WaitReadable(-1, deadline);
        if (ready == 0) {
            result = SIOCodes::eDeviceNoAck;
        } else if (ready < 0 && errno != EINTR) {
            result = errno;
        } else {
            DrainHost();
        }
    }
    if (result == 0) {
        // During the exchange only the device's datagrams are let in: the kernel
        // drops a flood from others instead of queueing it ahead of the answer.
        // Between commands anyone may talk again (a device that restarted
        // connects from a new port).
        const bool filtered = fSocket.Connect(fDevice);
        result = Exchange(command, deadline);
        if (filtered) {
            fSocket.Disconnect();
        }
    }
    ReportForeign();
    AnnounceBusChanges();
    return result;
}

int NetSIODriver::Exchange(SIODirectCommand& record, uint64_t deadline)
{
    SIODirectCommand* command = &record;
    uint8_t frame[5] = {command->fDevice, command->fCommand, command->fAux1, command->fAux2, 0};
    frame[4] = Checksum(frame, 4);
    int error = 0;
    uint8_t number = 0;
    for (unsigned attempt = 1;; attempt++) {
        // The command line stays asserted around the frame as a computer holds it:
        // a device that looks at the line between datagrams (FujiNet-PC does) never
        // sees a frame whose command-off arrives together with it.
        uint8_t on = eCommandOn;
        error = fSocket.SendTo(fDevice, &on, 1);
        Pause(cCommandLeadMicros);
        if (!error) {
            error = SendDataBlocks(fDevice, frame, sizeof(frame), true);
        }
        Pause(cCommandTailMicros);
        // Nothing that came before the frame is complete can answer it.
        DrainHost();
        number = fNextSync++;
        uint8_t off[2] = {eCommandOffSync, number};
        if (!error) {
            error = fSocket.SendTo(fDevice, off, sizeof(off));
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
        uint8_t checksum = Checksum(fFrame, length);
        error = SendDataBlocks(fDevice, fFrame, length, true);
        number = fNextSync++;
        uint8_t last[3] = {eDataByteSync, checksum, number};
        if (!error) {
            error = fSocket.SendTo(fDevice, last, sizeof(last));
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

void NetSIODriver::PrintStatus()
{
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &fAddress.sin_addr, address, sizeof(address));
    const char* role = fRole == eDeviceRole ? "device" : fRole == eHostRole ? "computer side" : "idle";
    bool linked = fRole == eDeviceRole ? fConnected : fHaveDevice;
    SIOTracer::GetInstance()->TraceMessage(
        SIOTracer::eInfo, "NetSIO %s at %s:%u, %s, %u baud%s%s, %lu frames, %lu bad, %lu unanswered", role, address,
        static_cast<unsigned>(ntohs(fAddress.sin_port)), linked ? "linked" : "not linked", fBaudrate,
        fAutobaud ? ", autobaud" : "", fHighSpeedPause ? ", pause" : "", fFrames, fBadFrames, fReleased);
}
