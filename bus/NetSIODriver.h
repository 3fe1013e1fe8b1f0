#pragma once

#include "bus/NetSIOHost.h"
#include "bus/NetSIOLink.h"
#include "bus/SIOBusClaim.h"
#include "bus/UserspaceSIODriver.h"

#include <cstdint>
#include <string>

// The SIO driver in user space over NetSIO, the UDP protocol Atari emulators
// use for SIO peripherals. In server mode it is a NetSIO device: it announces
// itself to the computer side at the configured address, keeps the link alive,
// assembles and checks command frames and answers through sync responses and
// data messages. In the cable modes it hands the bus to its computer side
// (NetSIOHost), over the same link (NetSIOLink). One thread; every wait is
// bounded by the exchange in progress.
//
// Answers to a command frame follow the order the handlers use: the ACK's sync
// response must announce the length of a data frame the computer is about to
// write, so for commands that may be followed by one (P, W, O, their XF551
// forms, and C) the ACK is held back until the next operation tells whether a
// frame is received. A frame that is fetched but never acknowledged releases
// the computer with an empty answer when the server next waits.
class NetSIODriver : public UserspaceSIODriver, public NetSIOProtocol {
public:
    // The wait for the computer's data frame, in microseconds.
    static constexpr uint64_t cReceiveFrameMicros = 2000000;
    // Longest busy wait for the end of a frame whose bytes are all in.
    static constexpr uint64_t cCommandEndSpinMicros = 1000;
    // Until the computer side answers, pings go out this often (at most as often
    // as the keep-alive), so an emulator started after the server finds it at once.
    static constexpr uint64_t cAnnounceMicros = 20000;

    // The server's wait for a frame or the other descriptor.
    static constexpr uint64_t cFrameWaitMicros = 15000000;

    // The intervals replace the constants above (tests shorten them).
    explicit NetSIODriver(const char* name, uint64_t keepAliveMicros = cKeepAliveMicros,
                          uint64_t frameWaitMicros = cFrameWaitMicros,
                          uint64_t receiveFrameMicros = cReceiveFrameMicros);
    ~NetSIODriver() override;

    bool Open() override;
    const char* GetOpenFailure() const override { return fLink.GetOpenFailure(); }
    int GetFileNo() const override { return fLink.GetFileNo(); }
    int WaitForCommandFrame(int otherDescriptor) override;
    void DescribeBus(SIOBusState& state) const override;
    SIOBusClaim* GetBusClaim() override { return &fClaim; }

protected:
    int SetupRole(ERole role, unsigned long mode) override;
    void PollDevice() override { DrainDevice(); }
    void OnFrameFetched() override;
    bool ReleaseFrame() override;
    bool HoldsWriteAck() const override { return true; }
    int SendAcknowledge(uint8_t byte, unsigned writeSize, bool first) override;
    int SendAnswer(const uint8_t* data, unsigned length, unsigned rate) override;
    int ReceiveFrame(unsigned length, bool announced, const uint8_t** data, uint8_t* checksum,
                     bool* complete) override;
    int SendDataAcknowledge(uint8_t byte) override;
    int DirectCommand(SIODirectCommand& command) override;
    void PrintStatus() override;

private:
    void Announce(uint8_t message);
    // The wait before the next ping or alive request.
    uint64_t LinkInterval() const;
    void HandleDeviceDatagram(const uint8_t* message, long length);
    void DeviceHousekeeping(uint64_t now);
    // Reads and handles queued datagrams; stops once a frame is pending.
    void DrainDevice();
    void CommandOff(bool hasSync, uint8_t number);
    void AppendByte(uint8_t byte);
    int SendSyncResponse(uint8_t number, uint8_t type, uint8_t byte, unsigned writeSize);
    int SendBytes(uint8_t id, const uint8_t* data, unsigned length);
    int AnnounceSpeed(unsigned rate);

    std::string fName;
    NetSIOLink fLink;
    NetSIOHost fHost;
    uint64_t fKeepAliveMicros;
    uint64_t fFrameWaitMicros;
    uint64_t fReceiveFrameMicros;
    SIOBusClaim fClaim;

    // Link state.
    bool fConnected = false;
    int fUnansweredAlive = 0;
    uint64_t fNextKeepAlive = 0;

    // The command frame being assembled, and the sync points of the pending
    // and the current frame.
    bool fInCommand = false;
    uint8_t fCommandBytes[5] = {};
    unsigned fCommandCount = 0;
    // Until when the frame's missing end is waited for without sleeping; once
    // per frame, so that a wait ended by an event does not spin again (at
    // realtime priority that would keep the sender itself off the CPU).
    uint64_t fCommandSpinUntil = 0;
    bool fPendingHasSync = false;
    uint8_t fPendingSync = 0;
    bool fCurrentHasSync = false;
    uint8_t fCurrentSync = 0;
    unsigned fHostRate = 19200;     // rate the computer says it sends at
    unsigned fDeviceRate = 19200;   // rate we last announced

    // A data frame being received from the computer.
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

    uint8_t fRxMessage[1024] = {};
};
