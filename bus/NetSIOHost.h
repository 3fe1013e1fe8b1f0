#pragma once

#include "bus/FrameClock.h"
#include "bus/NetSIOLink.h"
#include "bus/SIORecords.h"
#include "bus/UserspaceSIODriver.h"

#include <cstdint>
#include <netinet/in.h>

// The computer side of the NetSIO bus, for the cable modes: like a hub it
// listens on the configured address, answers the link requests of whoever
// sends them, takes the device that says "connected" as the one on the bus and
// runs direct commands against it. A "connected" from elsewhere while that
// device still talks is a second device on the bus.
class NetSIOHost : public NetSIOProtocol {
public:
    // The wait for an acknowledge, in microseconds.
    static constexpr uint64_t cAckWaitMicros = 500000;
    // A command frame that draws no answer at all is sent again, as the
    // computer's OS does (FujiNet-PC still misses one now and then when the
    // machine is very busy); a device's "not for me" is final.
    static constexpr unsigned cCommandAttempts = 2;

    // keepAliveMicros: the device's link interval; silence for
    // cLostAfterUnanswered of them lets another device take the bus.
    NetSIOHost(NetSIOLink& link, const FrameClock& clock, uint64_t keepAliveMicros);

    // Forgets the device: the role starts afresh.
    void Reset() { fHaveDevice = false; }
    // Runs one direct command (record already checked): 0, an errno value or
    // an SIOCodes::EDeviceError value.
    int DirectCommand(SIODirectCommand& command);
    // Answers what arrived between commands.
    void Drain();

    bool HasDevice() const { return fHaveDevice; }
    bool HasSecondDevice() const { return fSecondDevice; }

private:
    // The frame, the data frame and the answer of one direct command.
    int Exchange(SIODirectCommand& command, uint64_t deadline);
    // Answers link messages; true for a bus message of the device, which the
    // caller takes.
    bool HandleDatagram(const uint8_t* message, long length, const sockaddr_in& from);
    // Waits for the next message of the device until deadline (microseconds);
    // control messages are answered on the way. The message is in fRxMessage.
    long NextDeviceMessage(uint64_t deadline);
    // Waits for the answer to sync request number; 0 or an EDeviceError value.
    // *silent (if given) tells whether the deadline passed without any answer.
    int AwaitSyncAnswer(uint8_t number, uint64_t deadline, int nakError, bool* silent = nullptr);
    int AwaitCompleteAndData(SIODirectCommand& command, uint64_t deadline);

    NetSIOLink& fLink;
    const FrameClock& fClock;
    uint64_t fKeepAliveMicros;

    bool fHaveDevice = false;
    sockaddr_in fDevice = {};
    uint64_t fDeviceHeard = 0;      // when the device last sent anything
    uint64_t fNextForeignReply = 0; // earliest answer to another sender's link request
    bool fSecondDevice = false;     // another device said "connected" meanwhile
    uint8_t fNextSync = 1;

    uint8_t fRxMessage[1024] = {};
    uint8_t fFrame[UserspaceSIODriver::cMaxFrameLength + 1] = {};
};
