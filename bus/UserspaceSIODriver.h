#pragma once

#include "bus/FrameClock.h"
#include "bus/SIODriver.h"
#include "bus/SIORecords.h"

#include <cstdint>

// What a driver in user space does above its transport, shared by the NetSIO
// bus and the serial port: the requests and their checks, the settings, the
// exchange with one fetched command frame (answers in the handlers' order, the
// ACK held back where the transport must announce a following write, a frame
// abandoned by the computer), rates with autobaud and the XF551 switch, frame
// time stamps, checksums and the parsing of a device's answers in the cable
// modes. A transport implements the virtual operations below: how bytes and
// acknowledges travel and how a command frame is recognised.
class UserspaceSIODriver : public SIODriver {
public:
    // Data frames longer than this are refused.
    static constexpr unsigned cMaxFrameLength = 4096;
    static constexpr unsigned cXF551Baudrate = 38400;
    // Pause before a data frame above 19200 baud when the high-speed pause is on.
    static constexpr uint64_t cHighSpeedPauseMicros = 1000;
    // Computer side: command line asserted before the first frame byte, and
    // held after the frame before it is released (the bus's minimum t0 and t1).
    static constexpr uint64_t cCommandLeadMicros = 750;
    static constexpr uint64_t cCommandTailMicros = 650;

    // The SIO checksum: the sum of the bytes with every carry added back in.
    static uint8_t Checksum(const uint8_t* data, unsigned length);
    // Commands after which the computer may send a data frame.
    static bool MayWriteData(uint8_t command);

    // Parses a device's answer to a direct command byte by byte: COMPLETE or
    // ERROR, then the data frame and its checksum.
    class AnswerParser {
    public:
        AnswerParser(SIODirectCommand& command, uint8_t* frame);
        // 0: the answer is complete and good; -1: more bytes are needed;
        // otherwise the EDeviceError value.
        int Feed(uint8_t byte);

    private:
        SIODirectCommand& fCommand;
        uint8_t* fFrame;
        unsigned fWanted;
        unsigned fCount = 0;
        bool fHaveStatus = false;
    };

    // The result an acknowledge byte gives: 0 for 'A', nakError for 'N', for a
    // data frame's answer eDeviceError for anything else; -1: not an
    // acknowledge of a command frame, keep waiting.
    static int AcknowledgeResult(uint8_t byte, int nakError);

    int GetVersion() final;
    int SetMode(int mode) final;
    int SetBaudrate(unsigned baudrate) final;
    int SetAutobaud(bool on) final;
    int SetHighSpeedPause(bool on) final;
    int GetBaudrate() final;
    int PrintDriverStatus() final;
    int DirectSIOCommand(SIODirectCommand& command) final;
    int GetCommandFrame(SIOCommandFrame& frame) final;
    int SendCommandACK() final { return Acknowledge(false); }
    int SendCommandNAK() final;
    int SendComplete() final { return Outcome(SendAnswerByte('C', false)); }
    int SendError() final { return Outcome(SendAnswerByte('E', false)); }
    int SendDataFrame(const SIODataBuffer& buffer) final { return Outcome(SendData(buffer, false)); }
    int ReceiveDataFrame(const SIODataBuffer& buffer) final { return Outcome(ReceiveData(buffer)); }
    int SendCommandACKXF551() final { return Acknowledge(true); }
    int SendCompleteXF551() final { return Outcome(SendAnswerByte('C', true)); }
    int SendDataFrameXF551(const SIODataBuffer& buffer) final { return Outcome(SendData(buffer, true)); }
    void SetFrameClock(MiscUtils::TimeSource* clock) override { fFrameClock.SetSource(clock); }

protected:
    enum ERole { eNoRole, eDeviceRole, eHostRole };

    // ---- transport operations
    // Switches the transport into the role of the given mode; 0 or an errno value.
    virtual int SetupRole(ERole role, unsigned long mode) = 0;
    // Reads what arrived without waiting, so that a completed frame becomes pending.
    virtual void PollDevice() = 0;
    // The fetched frame becomes the current one (transport data of the frame).
    virtual void OnFrameFetched() {}
    // Lets the computer go on after a fetched frame that got no acknowledge;
    // true if that took an answer on the bus.
    virtual bool ReleaseFrame() { return false; }
    // Whether the ACK of a command that may write data waits for the next
    // request (the transport announces the write's length with it).
    virtual bool HoldsWriteAck() const { return false; }
    // Sends ACK or NAK; first: the frame's own acknowledge (not a second one);
    // writeSize is the length of the data frame that follows (0 none).
    virtual int SendAcknowledge(uint8_t byte, unsigned writeSize, bool first) = 0;
    // Sends bytes of an answer at the given rate.
    virtual int SendAnswer(const uint8_t* data, unsigned length, unsigned rate) = 0;
    // Receives the computer's data frame of length bytes and its checksum;
    // announced: a held ACK announced it. 0 (*data, *checksum and *complete,
    // whether all bytes came, are set), an errno value or an EDeviceError value.
    virtual int ReceiveFrame(unsigned length, bool announced, const uint8_t** data, uint8_t* checksum,
                             bool* complete) = 0;
    // Answers the received data frame with 'A' or 'N'.
    virtual int SendDataAcknowledge(uint8_t byte) = 0;
    // Runs a direct command in a cable mode (record already checked).
    virtual int DirectCommand(SIODirectCommand& command) = 0;
    virtual void PrintStatus() = 0;
    // A rate setting changed (a serial port reprograms the line); 0 or the
    // errno value that makes the setting fail.
    virtual int RatesChanged() { return 0; }

    // ---- shared steps for the transports
    // Waits on the frame clock.
    void Pause(uint64_t micros) const { fFrameClock.Pause(micros); }
    // A complete, checked frame from the computer becomes pending at rate.
    void FrameArrived(const uint8_t* bytes, unsigned rate);
    // The computer moved on while the current frame was answered.
    void AbandonExchange();
    // Whether a frame arriving at rate is heard (autobaud takes any rate).
    bool RateAccepted(unsigned rate) const;
    unsigned NominalRate(unsigned rate) const;
    // The rate answers of the current frame go out at.
    unsigned AnswerRate() const;
    // Drops the exchange state (a change of role).
    void ResetExchange();
    bool InExchange() const { return fExchangeActive && !fExchangeAbandoned; }
    // Called as a wait for the next frame begins: a fetched frame that was
    // never acknowledged is released.
    void ReleaseUnanswered();

    FrameClock fFrameClock;
    ERole fRole = eNoRole;

    // Settings.
    unsigned fBaudrate = 19200;
    bool fAutobaud = false;
    bool fHighSpeedPause = false;
    bool fXF551Active = false;

    // The pending frame, and the exchange of the fetched one.
    bool fFramePending = false;
    SIOCommandFrame fPendingFrame = {};
    unsigned fPendingRate = 19200;
    bool fExchangeActive = false;
    bool fExchangeAbandoned = false;
    bool fCurrentOpen = false; // the current frame still awaits ACK or NAK
    uint8_t fCurrentCommand = 0;
    unsigned fFrameRate = 19200; // rate at which the current frame arrived
    bool fAckDeferred = false;

    // Counters for the status report.
    unsigned long fFrames = 0;
    unsigned long fBadFrames = 0;
    unsigned long fReleased = 0;

    uint8_t fFrame[cMaxFrameLength + 1] = {};

private:
    // A request's answer from 0 or an errno value: 0, or -1 with errno set.
    static int Outcome(int error);
    int Acknowledge(bool xf551);
    int CheckExchange() const;
    int FlushDeferredAck(unsigned writeSize);
    int SendAnswerByte(uint8_t byte, bool xf551SwitchBack);
    int SendData(const SIODataBuffer& buffer, bool xf551SwitchBack);
    int ReceiveData(const SIODataBuffer& buffer);
};
