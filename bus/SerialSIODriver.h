#pragma once

#include "bus/SIOBusClaim.h"
#include "bus/SIOSystemCalls.h"
#include "bus/SerialDirectCommands.h"
#include "bus/SerialLink.h"
#include "bus/UserspaceSIODriver.h"
#include "core/RCPtr.h"

#include <cstdint>
#include <string>

// The SIO driver in user space on an ordinary serial port: an SIO2PC-style
// cable (USB adapter or on-board UART) in server mode, where the Atari's
// command line reaches the PC on RI, DSR or CTS; a 1050-2-PC cable (command
// line driven on RTS) or an APE prosystem cable (command line on DTR, RTS
// powering the interface) in the cable modes, where the PC drives a real drive.
//
// Server mode: a command frame is the 5 bytes received while the command line
// is asserted. The frame's bytes wake the driver (no polling while the bus is
// idle); the line's level and, where the tty driver counts them, its
// transitions then tell a frame from other traffic, and the line is polled
// (bounded) for its release, after which the ACK goes out. A frame with a bad
// checksum gets no answer. With autobaud a failed frame switches the port
// between 19200 baud and the high-speed rate.
//
// Rates are set as exact custom rates (termios2). POKEY sends at
// clock / (2 x (divisor + 7)) with the NTSC clock of 1789790 Hz (PAL 1773447 Hz);
// 57600, the nominal rate of the high-speed mode, is run as divisor 8 at the
// NTSC clock (59659 baud; a PAL machine's 59116 is 0.9 % away). Other rates are
// used as given: 19200 and the XF551's 38400 lie within 1.3 % of divisors 40
// and 16.
//
// A port that fails (an unplugged USB adapter) is reported once; the server
// keeps running and the port is opened again every second until it is back.
// This class follows the frames of server mode; the cable modes' direct
// commands are SerialDirectCommands', over the same port (SerialLink).
//
// Requests where this driver differs from the kernel driver: the version is
// 0x2A0102; GetCommandFrame fails with EAGAIN when no frame is pending; a
// fetched frame that gets no acknowledge is left unanswered (the computer
// times out, as on the bus); ReceiveDataFrame answers the data frame itself
// and fails with eDeviceBadChecksum (after answering 'N') or eDeviceTimeout
// (nothing sent); every request on a lost port fails with EIO; GetBaudrate is
// the nominal rate of the current frame under autobaud; the XF551 rate is
// 38400; PrintDriverStatus reports the port, the cable, the rate and the
// frame, bad-frame and noise counters; the high-speed pause is 1 ms before a
// data frame above 19200 baud.
//
// The modem-line wait (TIOCMIWAIT) is not used: it has no time limit, so a
// line that never changes (a wrong cable type) or a tty driver that never
// reports the change would hang the server, and it cannot wait together with
// the keyboard. The frame's bytes wake the driver instead, so every tty driver
// takes the same path. Where the tty driver counts line transitions (the
// on-board UARTs do, and USB drivers that report modem-status changes), a
// frame whose release came before its bytes were read is still recognised;
// without counters the line level alone decides.
class SerialSIODriver : public UserspaceSIODriver, private SerialLink::LossListener {
public:
    // Longest time from the first byte of a command frame to the release of
    // the command line: 5 bytes and t1 take under 4 ms at 19200, USB adapters
    // deliver bytes up to 16 ms late, and a PC playing the computer (diskpump
    // on the far end of a 1050-2-PC cable) may lose the processor for a while
    // between its frame and the release. A line held longer is a wrong cable
    // type or a stuck line.
    static constexpr uint64_t cFrameWindowMicros = 250000;
    // After the fifth byte the release is due within t1 (950 us at most): the
    // line is polled without sleeping this long, so the ACK leaves at once.
    static constexpr uint64_t cReleaseSpinMicros = 2000;
    // Bytes that USB adapters hand over after the release they came before.
    static constexpr uint64_t cLateBytesMicros = 20000;
    // Gap between an ACK and COMPLETE (the bus's t5 is at least 250 us). USB
    // adapters still hold bytes when the kernel has sent them; peers that send
    // COMPLETE too close behind the ACK lose frames with them, so the gap is
    // counted from the moment the ACK left the kernel and given some margin.
    static constexpr uint64_t cCompleteGapMicros = 500;
    // Gap between the end of the computer's data frame and its ACK (t4, at
    // least 850 us).
    static constexpr uint64_t cDataAckGapMicros = 850;
    // Server mode: how long the computer's data frame may take after the ACK,
    // beyond its length. An Atari sends it at once; a PC playing the computer
    // (an emulator, diskpump at the far end of a cable) can lose the processor
    // for longer than the slack above on a busy machine.
    static constexpr uint64_t cDataFrameWaitMicros = 1000000;
    // The server's wait for a frame or the other descriptor.
    static constexpr uint64_t cFrameWaitMicros = 15000000;
    // High-speed mode: the rate of POKEY divisor 8 that 57600 runs at.
    static constexpr unsigned cHighSpeedWireRate = SerialLink::cHighSpeedWireRate;

    // path: the tty; adoptFd: a descriptor already open on it, or -1.
    SerialSIODriver(const char* path, const RCPtr<SIOSystemCalls>& calls, int adoptFd = -1,
                    uint64_t frameWaitMicros = cFrameWaitMicros);
    ~SerialSIODriver() override;

    bool Open() override;
    const char* GetOpenFailure() const override { return fOpenFailure.empty() ? nullptr : fOpenFailure.c_str(); }
    int GetFileNo() const override { return fLink.GetPort().GetFileNo(); }
    int WaitForCommandFrame(int otherDescriptor) override;
    // The link is down while the port is lost; whether the computer is there
    // is not known.
    void DescribeBus(SIOBusState& state) const override;
    SIOBusClaim* GetBusClaim() override { return &fClaim; }

protected:
    int SetupRole(ERole role, unsigned long mode) override;
    void PollDevice() override;
    int SendAcknowledge(uint8_t byte, unsigned writeSize, bool first) override;
    int SendAnswer(const uint8_t* data, unsigned length, unsigned rate) override;
    int ReceiveFrame(unsigned length, bool announced, const uint8_t** data, uint8_t* checksum,
                     bool* complete) override;
    int SendDataAcknowledge(uint8_t byte) override;
    // The cable modes' commands go to fCommands.
    int DirectCommand(SIODirectCommand& command) override;
    void PrintStatus() override;
    int RatesChanged() override;

private:
    // Reads what arrived; a frame in progress is followed to its end.
    void ReadBus();
    // Follows a command frame whose first bytes are in fCommand.
    void FollowFrame();
    // Whether the command line was asserted since the last look, which finds
    // it released (while it is asserted the level alone decides).
    bool LineWasAsserted();
    int SetPortRate(unsigned nominal);
    unsigned StartRate() const;
    // Opens a lost port again when it is due, in the role it had.
    void TryReopen();
    // A frame in progress and the exchange die with the port.
    void OnPortLost() override;
    void ShowNotices();

    SerialLink fLink;
    SerialDirectCommands fCommands;
    SIOBusClaim fClaim;
    int fAdoptFd;
    uint64_t fFrameWaitMicros;
    std::string fOpenFailure;
    std::string fNotice; // shown at the first wait, once a sink can see it
    unsigned long fMode = 0;

    // Server mode.
    int fInputLine = 0;
    bool fHaveCounters = false;
    // The count the command line's counter shows once every edge seen so far
    // is counted and the line is released.
    unsigned fTransitions = 0;
    unsigned fListenRate = 19200;
    bool fStuckReported = false;
    uint8_t fCommand[8] = {};
    unsigned fCommandCount = 0;
    uint64_t fAckTime = 0;
    uint64_t fRxEnd = 0;
    uint8_t fRx[cMaxFrameLength + 1] = {};

    unsigned long fNoiseBytes = 0;
};
