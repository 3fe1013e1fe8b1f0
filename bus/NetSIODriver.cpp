#include "bus/NetSIODriver.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace NetSIO;

namespace {

uint64_t Now()
{
    return MiscUtils::get_current_time();
}

} // namespace

NetSIODriver::NetSIODriver(const char* name, uint64_t keepAliveMicros, uint64_t frameWaitMicros,
                           uint64_t receiveFrameMicros)
    : fName(name ? name : ""),
      fHost(fLink, fFrameClock, keepAliveMicros),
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
    return fLink.Open(fName.c_str());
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
    if (fRole != eNoRole && !fLink.GetSocket().Reset()) {
        return errno;
    }
    fRole = role;
    fConnected = false;
    fHost.Reset();
    ResetExchange();
    fInCommand = false;
    if (role == eHostRole) {
        if (!fLink.GetSocket().Bind(fLink.GetAddress())) {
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
    fLink.GetSocket().Connect(fLink.GetAddress());
    char claim[48];
    std::snprintf(claim, sizeof(claim), "netsio %s", fLink.GetAddressText());
    fClaim.Claim(claim);
    Announce(ePingRequest);
    fNextKeepAlive = Now() + LinkInterval();
    return 0;
}

void NetSIODriver::Announce(uint8_t message)
{
    fLink.Send(&message, 1);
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
        long length = fLink.GetSocket().Receive(fRxMessage, sizeof(fRxMessage), from);
        if (length < 0) {
            break;
        }
        if (!SameAddress(from, fLink.GetAddress())) {
            fLink.CountForeign();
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
        fCommandSpinUntil = 0;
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
    return fLink.Send(message, sizeof(message));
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
        return fLink.Send(message, sizeof(message));
    }
    return fLink.SendDataBlocks(fLink.GetAddress(), data, length, false);
}

int NetSIODriver::AnnounceSpeed(unsigned rate)
{
    if (rate == fDeviceRate) {
        return 0;
    }
    uint8_t message[5] = {eSpeedChange, static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
                          static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 24)};
    int error = fLink.Send(message, sizeof(message));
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
        int ready = fLink.WaitReadable(-1, deadline);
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

int NetSIODriver::WaitForCommandFrame(int otherDescriptor)
{
    if (fRole == eDeviceRole) {
        ReleaseUnanswered();
    }
    fLink.ReportForeign();
    const uint64_t deadline = otherDescriptor >= 0 ? Now() + fFrameWaitMicros : UINT64_MAX;
    for (;;) {
        if (fRole == eDeviceRole) {
            DrainDevice();
            if (fInCommand && fCommandCount == sizeof(fCommandBytes)) {
                // Only the end of the frame is missing and the computer waits for
                // our answer right after it: poll for it without sleeping, so that
                // a busy scheduler does not delay the acknowledge.
                if (fCommandSpinUntil == 0) {
                    fCommandSpinUntil = Now() + cCommandEndSpinMicros;
                }
                while (fInCommand && !fFramePending && Now() < fCommandSpinUntil) {
                    DrainDevice();
                }
            }
            if (fFramePending) {
                return 0;
            }
        } else {
            fHost.Drain();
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
        int ready = fLink.WaitReadable(otherDescriptor, until);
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

void NetSIODriver::DescribeBus(SIOBusState& state) const
{
    state.fKind = SIOBusState::eNetSIO;
    std::snprintf(state.fName, sizeof(state.fName), "%s", fLink.GetAddressText());
    if (fRole == eDeviceRole) {
        state.fLink = fConnected ? SIOBusState::eLinkUp : SIOBusState::eLinkDown;
        state.fLastFrameBaudrate = fFrames > 0 ? NominalRate(fFrameRate) : 0;
        state.fSecondServer = fClaim.IsShared();
    } else if (fRole == eHostRole) {
        state.fLink = fHost.HasDevice() ? SIOBusState::eLinkUp : SIOBusState::eLinkDown;
        state.fSecondServer = fHost.HasSecondDevice();
    }
}

int NetSIODriver::DirectCommand(SIODirectCommand& command)
{
    int result = fHost.DirectCommand(command);
    fLink.ReportForeign();
    AnnounceBusChanges();
    return result;
}

void NetSIODriver::PrintStatus()
{
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &fLink.GetAddress().sin_addr, address, sizeof(address));
    const char* role = fRole == eDeviceRole ? "device" : fRole == eHostRole ? "computer side" : "idle";
    bool linked = fRole == eDeviceRole ? fConnected : fHost.HasDevice();
    SIOTracer::GetInstance()->TraceMessage(
        SIOTracer::eInfo, "NetSIO %s at %s:%u, %s, %u baud%s%s, %lu frames, %lu bad, %lu unanswered", role, address,
        static_cast<unsigned>(ntohs(fLink.GetAddress().sin_port)), linked ? "linked" : "not linked", fBaudrate,
        fAutobaud ? ", autobaud" : "", fHighSpeedPause ? ", pause" : "", fFrames, fBadFrames, fReleased);
}
