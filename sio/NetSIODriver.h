#pragma once

#include "sio/NetSIOSocket.h"
#include "sio/SIODriver.h"
#include "sio/SIOWrapper.h"

#include <cstdint>
#include <string>

// The SIO driver in user space over NetSIO, the UDP protocol Atari emulators
// use for SIO peripherals. In server mode it is a NetSIO device: it announces
// itself to the computer side at the configured address, keeps the link alive,
// assembles and checks command frames and answers through sync responses and
// data messages. In the cable modes it is the computer side (a hub): it listens
// on the configured address and runs direct commands against the device that
// talks to it. One thread; every wait is bounded by the exchange in progress.
//
// Answers to a command frame follow the order the handlers use: the ACK's sync
// response must announce the length of a data frame the computer is about to
// write, so for commands that may be followed by one (P, W, O, their XF551
// forms, and C) the ACK is held back until the next operation tells whether a
// frame is received. A frame that is fetched but never acknowledged releases
// the computer with an empty answer when the server next waits.
class NetSIODriver : public SIODriver {
public:
    // Data frames longer than this are refused.
    static constexpr unsigned cMaxFrameLength = 4096;
    static constexpr unsigned cXF551Baudrate = 38400;
    // Pause before a data frame above 19200 baud when the high-speed pause is on.
    static constexpr uint64_t cHighSpeedPauseMicros = 1000;
    // Limits on the waits inside one exchange, in microseconds.
    static constexpr uint64_t cReceiveFrameMicros = 2000000;
    static constexpr uint64_t cAckWaitMicros = 500000;
    // Computer side: command line asserted before the first frame byte, and
    // held after the frame before it is released (the bus's minimum t0 and t1).
    static constexpr uint64_t cCommandLeadMicros = 750;
    static constexpr uint64_t cCommandTailMicros = 650;
    // A command frame that draws no answer at all is sent again, as the
    // computer's OS does (FujiNet-PC still misses one now and then when the
    // machine is very busy); a device's "not for me" is final.
    static constexpr unsigned cCommandAttempts = 2;
    // Longest busy wait for the end of a frame whose bytes are all in.
    static constexpr uint64_t cCommandEndSpinMicros = 1000;
    // Link upkeep: ping / alive request interval, and the unanswered alive
    // requests after which the computer side counts as gone.
    static constexpr uint64_t cKeepAliveMicros = 1000000;
    static constexpr int cLostAfterUnanswered = 3;

    // The server's wait for a frame or the other descriptor.
    static constexpr uint64_t cFrameWaitMicros = 15000000;

    // The intervals replace the constants above (tests shorten them).
    explicit NetSIODriver(const char* name, uint64_t keepAliveMicros = cKeepAliveMicros,
                          uint64_t frameWaitMicros = cFrameWaitMicros,
                          uint64_t receiveFrameMicros = cReceiveFrameMicros);
    ~NetSIODriver() override;

    bool Open() override;
    int GetFileNo() const override { return fSocket.GetFileNo(); }
    int Ioctl(unsigned long request, unsigned long argument) override;
    int WaitForCommandFrame(int otherDescriptor) override;
    void SetFrameClock(MiscUtils::TimeSource* clock) override { fFrameClock = clock; }

private:
    enum ERole { eNoRole, eDeviceRole, eHostRole };

    // Device role.
    int SetMode(unsigned long mode);
    void Announce(uint8_t message);
    void HandleDeviceDatagram(const uint8_t* message, long length);
    void DeviceHousekeeping(uint64_t now);
    // Reads and handles queued datagrams; stops once a frame is pending.
    void DrainDevice();
    void ReleaseUnanswered();
    void CommandOff(bool hasSync, uint8_t number);
    void AppendByte(uint8_t byte);
    int CheckExchange() const;
    int FlushDeferredAck(unsigned writeSize);
    int SendSyncResponse(uint8_t number, uint8_t type, uint8_t byte, unsigned writeSize);
    int SendAck(uint8_t byte, unsigned writeSize);
    int SendBytes(uint8_t id, const uint8_t* data, unsigned length);
    // Sends data in data-block messages of at most 512 bytes; withFiller ends
    // each block with one extra byte (the computer side's habit).
    int SendDataBlocks(const sockaddr_in& to, const uint8_t* data, unsigned length, bool withFiller);
    int SendAnswerByte(uint8_t byte, bool xf551SwitchBack);
    int SendData(const SIODataBuffer* buffer, bool xf551SwitchBack);
    int ReceiveData(const SIODataBuffer* buffer);
    unsigned AnswerRate() const;
    unsigned NominalRate(unsigned rate) const;
    int AnnounceSpeed(unsigned rate);

    // Host role.
    int DirectCommand(SIODirectCommand* command);
    // Waits on the frame clock (the system clock without one).
    void Pause(uint64_t micros);
    void HandleHostDatagram(const uint8_t* message, long length, const sockaddr_in& from);
    // Waits for the next message of the device until deadline (microseconds);
    // control messages are answered on the way. The message is in fRxMessage.
    long NextDeviceMessage(uint64_t deadline);
    // Waits for the answer to sync request number; 0 or an EDeviceError value.
    // *silent (if given) tells whether the deadline passed without any answer.
    int AwaitSyncAnswer(uint8_t number, uint64_t deadline, int nakError, bool* silent = nullptr);
    int AwaitCompleteAndData(SIODirectCommand* command, uint64_t deadline);
    void DrainHost();

    void PrintStatus();
    // Waits until the socket or other descriptor is readable or the deadline;
    // 1 socket, 2 other, 0 time out, -1 error.
    int WaitReadable(int otherDescriptor, uint64_t deadline);

    std::string fName;
    MiscUtils::TimeSource* fFrameClock = nullptr;
    uint64_t fKeepAliveMicros;
    uint64_t fFrameWaitMicros;
    uint64_t fReceiveFrameMicros;
    sockaddr_in fAddress = {};
    NetSIOSocket fSocket;
    ERole fRole = eNoRole;

    // Settings.
    unsigned fBaudrate = 19200;
    bool fAutobaud = false;
    bool fHighSpeedPause = false;
    bool fXF551Active = false;

    // Device role: link state.
    bool fConnected = false;
    int fUnansweredAlive = 0;
    uint64_t fNextKeepAlive = 0;

    // Device role: the command frame being assembled and the one being answered.
    bool fInCommand = false;
    uint8_t fCommandBytes[5] = {};
    unsigned fCommandCount = 0;
    bool fFramePending = false;
    SIOCommandFrame fPendingFrame = {};
    unsigned fPendingRate = 19200;
    bool fPendingHasSync = false;
    uint8_t fPendingSync = 0;
    // The fetched frame being answered; abandoned once the computer moved on.
    bool fExchangeActive = false;
    bool fExchangeAbandoned = false;
    bool fCurrentOpen = false;      // the current frame's sync awaits its answer
    bool fCurrentHasSync = false;
    uint8_t fCurrentSync = 0;
    uint8_t fCurrentCommand = 0;
    unsigned fFrameRate = 19200;    // rate at which the current frame arrived
    bool fAckDeferred = false;
    unsigned fHostRate = 19200;     // rate the computer says it sends at
    unsigned fDeviceRate = 19200;   // rate we last announced

    // Device role: a data frame being received from the computer.
    bool fRxActive = false;
    bool fRxDone = false;
    bool fRxAborted = false;
    bool fRxHasSync = false;
    uint8_t fRxSync = 0;
    unsigned fRxCount = 0;
    unsigned fRxBlocks = 0;
    unsigned fRxExpected = 0;
    uint64_t fRxSpinUntil = 0;
    uint8_t fRxChecksum = 0;
    // Every byte as received, and the same without the last byte of each data
    // block (senders append one byte of their own to every block).
    uint8_t fRxData[cMaxFrameLength + 520] = {};
    uint8_t fRxStripped[cMaxFrameLength + 520] = {};
    unsigned fRxStrippedCount = 0;

    // Host role.
    bool fHaveDevice = false;
    sockaddr_in fDevice = {};
    uint8_t fNextSync = 1;
    long fRxLength = 0;

    // Counters for the status report.
    unsigned long fFrames = 0;
    unsigned long fBadFrames = 0;
    unsigned long fReleased = 0;

    uint8_t fRxMessage[1024] = {};
    uint8_t fTxMessage[520] = {};
    uint8_t fFrame[cMaxFrameLength + 1] = {};
};
