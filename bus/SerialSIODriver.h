#pragma once

#include "bus/SerialPort.h"
#include "bus/SIOBusClaim.h"
#include "bus/UserspaceSIODriver.h"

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
class SerialSIODriver : public UserspaceSIODriver {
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
    // Computer side: gap between the drive's ACK and the data frame (t3).
    static constexpr uint64_t cWriteLeadMicros = 1000;
    // Computer side: how long a drive may take to acknowledge (t2 is at most
    // 16 ms; USB adapters and a busy host add their latency).
    static constexpr uint64_t cAckWaitMicros = 500000;
    // A command frame that draws no answer at all is sent once more.
    static constexpr unsigned cCommandAttempts = 2;
    // Extra time for a data frame beyond its length at the current rate.
    static constexpr uint64_t cFrameSlackMicros = 100000;
    // Server mode: how long the computer's data frame may take after the ACK,
    // beyond its length. An Atari sends it at once; a PC playing the computer
    // (an emulator, diskpump at the far end of a cable) can lose the processor
    // for longer than the slack above on a busy machine.
    static constexpr uint64_t cDataFrameWaitMicros = 1000000;
    // Interval between attempts to open a lost port again.
    static constexpr uint64_t cReopenMicros = 1000000;
    // The server's wait for a frame or the other descriptor.
    static constexpr uint64_t cFrameWaitMicros = 15000000;
    // High-speed mode: the nominal rate and the rate of POKEY divisor 8.
    static constexpr unsigned cHighSpeedNominal = 57600;
    static constexpr unsigned cHighSpeedWireRate = 59659;

    // path: the tty; adoptFd: a descriptor already open on it, or -1.
    SerialSIODriver(const char* path, const RCPtr<SIOSystemCalls>& calls, int adoptFd = -1,
                    uint64_t frameWaitMicros = cFrameWaitMicros);
    ~SerialSIODriver() override;

    bool Open() override;
    const char* GetOpenFailure() const override { return fOpenFailure.empty() ? nullptr : fOpenFailure.c_str(); }
    int GetFileNo() const override { return fPort.GetFileNo(); }
    int WaitForCommandFrame(int otherDescriptor) override;
    // The link is down while the port is lost; whether the computer is there
    // is not known.
    void DescribeBus(SIOBusState& state) const override;

    // The rate a nominal rate runs at on the wire.
    static unsigned WireRate(unsigned nominal);

protected:
    int SetupRole(ERole role, unsigned long mode) override;
    void PollDevice() override;
    int SendAcknowledge(uint8_t byte, unsigned writeSize, bool first) override;
    int SendAnswer(const uint8_t* data, unsigned length, unsigned rate) override;
    int ReceiveFrame(unsigned length, bool announced, const uint8_t** data, uint8_t* checksum,
                     bool* complete) override;
    int SendDataAcknowledge(uint8_t byte) override;
    int DirectCommand(SIODirectCommand& command) override;
    void PrintStatus() override;
    int RatesChanged() override;

private:
    // Reads what arrived; a frame in progress is followed to its end.
    void ReadBus();
    // Follows a command frame whose first bytes are in fCommand.
    void FollowFrame();
    // Whether the command line was asserted since the last look.
    bool LineWasAsserted();
    int SetPortRate(unsigned nominal);
    unsigned StartRate() const;
    // The port failed: report once, stop using it until it can be opened again.
    void PortLost(int error);
    void TryReopen();
    int Write(const uint8_t* data, unsigned length);
    // One byte from the port until deadline: 0 and *byte, ETIMEDOUT, or errno.
    int NextByte(uint64_t deadline, uint8_t* byte);
    int AwaitAcknowledge(uint64_t deadline, int nakError, bool* silent);
    void ShowNotices();

    std::string fPath;
    SerialPort fPort;
    SIOBusClaim fClaim;
    int fAdoptFd;
    uint64_t fFrameWaitMicros;
    std::string fOpenFailure;
    std::string fNotice; // shown at the first wait, once a sink can see it
    unsigned long fMode = 0;

    // Server mode.
    int fInputLine = 0;
    bool fHaveCounters = false;
    unsigned fTransitions = 0;
    unsigned fListenRate = 19200;
    bool fStuckReported = false;
    uint8_t fCommand[8] = {};
    unsigned fCommandCount = 0;
    uint64_t fAckTime = 0;
    uint64_t fRxEnd = 0;
    uint8_t fRx[cMaxFrameLength + 1] = {};

    // Cable modes.
    int fOutputLine = 0;
    uint8_t fIn[512] = {};
    unsigned fInHead = 0;
    unsigned fInTail = 0;

    bool fLost = false;
    uint64_t fNextReopen = 0;
    unsigned long fNoiseBytes = 0;
};
