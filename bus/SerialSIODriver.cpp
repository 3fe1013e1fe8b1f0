#include "bus/SerialSIODriver.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

uint64_t Now()
{
    return MiscUtils::get_current_time();
}

const char* LineName(int line)
{
    switch (line) {
    case TIOCM_RNG:
        return "RI";
    case TIOCM_DSR:
        return "DSR";
    case TIOCM_CTS:
        return "CTS";
    case TIOCM_RTS:
        return "RTS";
    case TIOCM_DTR:
        return "DTR";
    default:
        return "?";
    }
}

// Microseconds that length bytes of 10 bits take at rate.
uint64_t FrameMicros(unsigned length, unsigned rate)
{
    return length * 10ull * 1000000ull / (rate ? rate : 19200);
}

// The sysfs latency timer of an FTDI adapter behind path, or an empty text.
std::string LatencyTimerPath(const char* path)
{
    char resolved[4096];
    if (!::realpath(path, resolved)) {
        return std::string();
    }
    std::string file = std::string("/sys/bus/usb-serial/devices/") + ::basename(resolved) + "/latency_timer";
    return ::access(file.c_str(), F_OK) == 0 ? file : std::string();
}

} // namespace

SerialSIODriver::SerialSIODriver(const char* path, const RCPtr<SIOSystemCalls>& calls, int adoptFd,
                                 uint64_t frameWaitMicros)
    : fPath(path ? path : ""), fPort(calls), fAdoptFd(adoptFd), fFrameWaitMicros(frameWaitMicros)
{
}

SerialSIODriver::~SerialSIODriver()
{
    if (fRole == eHostRole && !fLost) {
        fPort.SetLines(fOutputLine, false);
    }
}

unsigned SerialSIODriver::WireRate(unsigned nominal)
{
    return nominal == cHighSpeedNominal ? cHighSpeedWireRate : nominal;
}

bool SerialSIODriver::Open()
{
    int error = 0;
    if (fAdoptFd >= 0) {
        fPort.Adopt(fAdoptFd);
        fAdoptFd = -1;
    } else {
        error = fPort.Open(fPath.c_str());
    }
    if (error) {
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            fOpenFailure = ": no such serial port (is the adapter plugged in? see /dev/serial/by-id/)";
            break;
        case EACCES:
        case EPERM:
            fOpenFailure = ": permission denied (serial ports belong to the group dialout: "
                           "sudo usermod -a -G dialout $USER, then log in again)";
            break;
        case EBUSY:
            fOpenFailure = ": the serial port is in use by another program";
            break;
        default:
            fOpenFailure = std::string(": ") + std::strerror(error);
            break;
        }
        errno = error;
        return false;
    }
    if ((error = fPort.Configure()) != 0) {
        fOpenFailure = std::string(": cannot set up the serial port (") + std::strerror(error) + ")";
        fPort.Close();
        errno = error;
        return false;
    }
    int lines;
    if ((error = fPort.GetLines(lines)) != 0) {
        fOpenFailure = std::string(": the port cannot report its modem lines (") + std::strerror(error) +
                       "), which carry the Atari's command line";
        fPort.Close();
        errno = error;
        return false;
    }
    fClaim.ClaimDevice(fPath.c_str());
    if (!fPort.SetLowLatency()) {
        SIOTracer::GetInstance()->TraceDebug("%s: no low-latency setting", fPath.c_str());
    }
    std::string timer = LatencyTimerPath(fPath.c_str());
    if (!timer.empty()) {
        FILE* file = std::fopen(timer.c_str(), "r");
        int value = 0;
        if (file) {
            if (std::fscanf(file, "%d", &value) != 1) {
                value = 0;
            }
            std::fclose(file);
        }
        if (value > 1) {
            file = std::fopen(timer.c_str(), "w");
            bool set = file && std::fputs("1\n", file) >= 0;
            if (file && std::fclose(file) != 0) {
                set = false;
            }
            if (!set) {
                char text[4400];
                std::snprintf(text, sizeof(text),
                              "the USB adapter's latency timer is %d ms, which can make answers miss the Atari's "
                              "window: as root, echo 1 > %s (or add a udev rule that sets it)",
                              value, timer.c_str());
                fNotice = text;
            }
        }
    }
    return true;
}

void SerialSIODriver::ShowNotices()
{
    if (!fNotice.empty()) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, "%s", fNotice.c_str());
        fNotice.clear();
    }
}

int SerialSIODriver::SetPortRate(unsigned nominal)
{
    int error = fPort.SetRate(WireRate(nominal), true);
    if (error == EINVAL) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "the serial port cannot run at %u baud",
                                               WireRate(nominal));
    } else if (error) {
        PortLost(error);
    }
    return error;
}

int SerialSIODriver::SetupRole(ERole role, unsigned long mode)
{
    if (fLost) {
        return EIO;
    }
    if (fRole == eHostRole) {
        fPort.SetLines(fOutputLine, false);
    }
    ResetExchange();
    fMode = mode;
    int error;
    if (role == eHostRole) {
        fOutputLine = mode == SIOCodes::eMode1050Cable ? TIOCM_RTS : TIOCM_DTR;
        // The prosystem interface draws its power from RTS.
        if (mode == SIOCodes::eModeProsystemCable && (error = fPort.SetLines(TIOCM_RTS, true)) != 0) {
            return error;
        }
        if ((error = fPort.SetLines(fOutputLine, false)) != 0) {
            return error;
        }
        fRole = eHostRole;
        fInHead = fInTail = 0;
        return SetPortRate(fBaudrate);
    }
    fInputLine = mode == SIOCodes::eModeServerRing ? TIOCM_RNG : mode == SIOCodes::eModeServerDSR ? TIOCM_DSR
                                                                                                      : TIOCM_CTS;
    fHaveCounters = fPort.GetTransitions(fInputLine, fTransitions) == 0;
    fRole = eDeviceRole;
    fListenRate = StartRate();
    fCommandCount = 0;
    if ((error = SetPortRate(fListenRate)) != 0) {
        return error;
    }
    return fPort.FlushInput();
}

int SerialSIODriver::RatesChanged()
{
    if (fRole == eNoRole || fLost) {
        return 0;
    }
    fListenRate = StartRate();
    return SetPortRate(fRole == eDeviceRole ? fListenRate : fBaudrate);
}

void SerialSIODriver::PortLost(int error)
{
    if (fLost) {
        return;
    }
    fLost = true;
    fCommandCount = 0;
    AbandonExchange();
    // The dead descriptor is released (an adapter plugged in again gets its
    // old name only once nobody holds it) but its number is kept.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup3(null, fPort.GetFileNo(), O_CLOEXEC);
        ::close(null);
    }
    fNextReopen = Now() + cReopenMicros;
    SIOTracer::GetInstance()->TraceMessage(
        SIOTracer::eError,
        "serial port %s lost (%s): trying to open it again every second (an adapter that comes back under "
        "another name is found by its /dev/serial/by-id/ name)",
        fPath.c_str(), std::strerror(error));
}

void SerialSIODriver::TryReopen()
{
    uint64_t now = Now();
    if (!fLost || now < fNextReopen) {
        return;
    }
    fNextReopen = now + cReopenMicros;
    if (fPort.Reopen(fPath.c_str()) != 0 || fPort.Configure() != 0) {
        return;
    }
    fLost = false;
    ERole role = fRole;
    fRole = eNoRole;
    if (role != eNoRole && SetupRole(role, fMode) != 0) {
        fRole = role;
        fLost = true;
        return;
    }
    SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo, "serial port %s is back", fPath.c_str());
}

unsigned SerialSIODriver::StartRate() const
{
    // A computer starts at the standard rate; autobaud follows it from there.
    return fAutobaud ? 19200 : fBaudrate;
}

bool SerialSIODriver::LineWasAsserted()
{
    if (!fHaveCounters) {
        return false;
    }
    unsigned count = fTransitions;
    if (fPort.GetTransitions(fInputLine, count) != 0) {
        return false;
    }
    bool changed = count != fTransitions;
    fTransitions = count;
    return changed;
}

void SerialSIODriver::PollDevice()
{
    if (fRole == eDeviceRole && !fLost && !fFramePending) {
        ReadBus();
    }
}

void SerialSIODriver::ReadBus()
{
    uint8_t bytes[64];
    long got = fPort.Read(bytes, sizeof(bytes));
    if (got < 0) {
        PortLost(errno);
        return;
    }
    if (got == 0) {
        return;
    }
    int lines;
    int error = fPort.GetLines(lines);
    if (error) {
        PortLost(error);
        return;
    }
    if (!(lines & fInputLine) && !LineWasAsserted()) {
        // Traffic between the computer and other devices, or noise.
        fNoiseBytes += static_cast<unsigned long>(got);
        return;
    }
    fCommandCount = 0;
    for (long i = 0; i < got; i++) {
        if (fCommandCount < sizeof(fCommand)) {
            fCommand[fCommandCount] = bytes[i];
        }
        fCommandCount++;
    }
    FollowFrame();
}

void SerialSIODriver::FollowFrame()
{
    const uint64_t start = Now();
    uint64_t fifth = fCommandCount >= 5 ? start : 0;
    bool released = false;
    uint64_t releasedAt = 0;
    for (;;) {
        int lines;
        int error = fPort.GetLines(lines);
        if (error) {
            PortLost(error);
            return;
        }
        uint64_t now = Now();
        if (!released && !(lines & fInputLine)) {
            released = true;
            releasedAt = now;
        }
        if (released && (fCommandCount >= 5 || now - releasedAt >= cLateBytesMicros)) {
            break;
        }
        if (now - start >= cFrameWindowMicros) {
            // The line stays asserted: a wrong cable type, or the line is stuck.
            fBadFrames++;
            if (!fStuckReported) {
                fStuckReported = true;
                SIOTracer::GetInstance()->TraceMessage(
                    SIOTracer::eWarning,
                    "the command line on %s stays asserted: check the cable type (RI, DSR with -c, CTS with -C)",
                    LineName(fInputLine));
            }
            fCommandCount = 0;
            LineWasAsserted();
            fPort.FlushInput();
            return;
        }
        // Right after the fifth byte the release is due at once: look without
        // sleeping; otherwise wait up to 1 ms for the next bytes.
        bool spin = fifth && now - fifth < cReleaseSpinMicros;
        int ready = spin ? 0 : fPort.Wait(-1, now + 1000);
        if (ready < 0 && errno != EINTR) {
            PortLost(errno);
            return;
        }
        if (ready & 4) {
            PortLost(EIO);
            return;
        }
        uint8_t bytes[64];
        long got = fPort.Read(bytes, sizeof(bytes));
        if (got < 0) {
            PortLost(errno);
            return;
        }
        for (long i = 0; i < got; i++) {
            if (fCommandCount < sizeof(fCommand)) {
                fCommand[fCommandCount] = bytes[i];
            }
            fCommandCount++;
        }
        if (!fifth && fCommandCount >= 5) {
            fifth = Now();
        }
    }
    LineWasAsserted();
    const bool good = fCommandCount == 5 && Checksum(fCommand, 4) == fCommand[4];
    fCommandCount = 0;
    // Whatever else came with the frame is stale now.
    fPort.FlushInput();
    if (good && RateAccepted(fListenRate)) {
        FrameArrived(fCommand, fListenRate);
        return;
    }
    fBadFrames++;
    if (fAutobaud && fBaudrate != 19200) {
        // The computer may talk at the other rate.
        fListenRate = fListenRate == 19200 ? fBaudrate : 19200;
        SetPortRate(fListenRate);
    }
}

void SerialSIODriver::DescribeBus(SIOBusState& state) const
{
    state.fKind = SIOBusState::eSerialPort;
    std::snprintf(state.fName, sizeof(state.fName), "%s", fPath.c_str());
    state.fLink = fLost ? SIOBusState::eLinkDown : SIOBusState::eLinkUnknown;
    state.fLastFrameBaudrate = fFrames > 0 ? NominalRate(fFrameRate) : 0;
    state.fSecondServer = fClaim.IsShared();
}

int SerialSIODriver::WaitForCommandFrame(int otherDescriptor)
{
    ShowNotices();
    ReleaseUnanswered();
    if (fRole == eDeviceRole && !fLost && fPort.GetRate() != WireRate(fListenRate)) {
        SetPortRate(fListenRate);
    }
    const uint64_t deadline = otherDescriptor >= 0 ? Now() + fFrameWaitMicros : UINT64_MAX;
    for (;;) {
        if (fFramePending) {
            return 0;
        }
        TryReopen();
        fClaim.Poll();
        AnnounceBusChanges();
        uint64_t until = deadline;
        if (fLost && fNextReopen < until) {
            until = fNextReopen;
        }
        int ready = fPort.Wait(otherDescriptor, until, !fLost);
        if (ready < 0) {
            return 2;
        }
        if (ready & 4) {
            PortLost(EIO);
            continue;
        }
        if (ready & 1) {
            if (fRole == eDeviceRole) {
                ReadBus();
            } else {
                // Nothing is expected outside a direct command.
                fPort.FlushInput();
            }
            if (fFramePending) {
                return 0;
            }
        }
        if (ready & 2) {
            return 1;
        }
        if (Now() >= deadline) {
            return -1;
        }
    }
}

int SerialSIODriver::Write(const uint8_t* data, unsigned length)
{
    if (fLost) {
        return EIO;
    }
    const uint64_t deadline = Now() + cFrameSlackMicros + 2 * FrameMicros(length, WireRate(fPort.GetRate()));
    int error = fPort.Write(data, length, deadline);
    if (error == 0) {
        error = fPort.Drain();
    }
    if (error && error != ETIMEDOUT) {
        PortLost(error);
    }
    return error;
}

int SerialSIODriver::SendAcknowledge(uint8_t byte, unsigned writeSize, bool first)
{
    (void)writeSize;
    (void)first;
    int error = Write(&byte, 1);
    fAckTime = Now();
    return error;
}

int SerialSIODriver::SendAnswer(const uint8_t* data, unsigned length, unsigned rate)
{
    if (fLost) {
        return EIO;
    }
    int error = SetPortRate(rate);
    if (error) {
        return error;
    }
    if (length == 1) {
        const uint64_t due = fAckTime + cCompleteGapMicros;
        if (Now() < due) {
            MiscUtils::wait_until(due);
        }
    }
    return Write(data, length);
}

int SerialSIODriver::ReceiveFrame(unsigned length, bool announced, const uint8_t** data, uint8_t* checksum,
                                  bool* complete)
{
    (void)announced;
    if (fLost) {
        return EIO;
    }
    int error = SetPortRate(AnswerRate());
    if (error) {
        return error;
    }
    const uint64_t deadline = Now() + cDataFrameWaitMicros + 2 * FrameMicros(length + 1, AnswerRate());
    unsigned count = 0;
    while (count < length + 1) {
        long got = fPort.Read(fRx + count, length + 1 - count);
        if (got < 0) {
            PortLost(errno);
            return EIO;
        }
        if (got > 0) {
            count += static_cast<unsigned>(got);
            continue;
        }
        int ready = fPort.Wait(-1, deadline);
        if (ready < 0 && errno != EINTR) {
            PortLost(errno);
            return EIO;
        }
        if (ready & 4) {
            PortLost(EIO);
            return EIO;
        }
        if (ready == 0 && Now() >= deadline) {
            return SIOCodes::eDeviceTimeout;
        }
    }
    fRxEnd = Now();
    *data = fRx;
    *checksum = fRx[length];
    *complete = true;
    return 0;
}

int SerialSIODriver::SendDataAcknowledge(uint8_t byte)
{
    const uint64_t due = fRxEnd + cDataAckGapMicros;
    if (Now() < due) {
        MiscUtils::wait_until(due);
    }
    int error = Write(&byte, 1);
    fAckTime = Now();
    return error;
}

int SerialSIODriver::NextByte(uint64_t deadline, uint8_t* byte)
{
    for (;;) {
        if (fInHead < fInTail) {
            *byte = fIn[fInHead++];
            return 0;
        }
        fInHead = fInTail = 0;
        long got = fPort.Read(fIn, sizeof(fIn));
        if (got < 0) {
            int error = errno;
            PortLost(error);
            return error;
        }
        if (got > 0) {
            fInTail = static_cast<unsigned>(got);
            continue;
        }
        int ready = fPort.Wait(-1, deadline);
        if (ready < 0 && errno != EINTR) {
            int error = errno;
            PortLost(error);
            return error;
        }
        if (ready & 4) {
            PortLost(EIO);
            return EIO;
        }
        if (ready == 0 && Now() >= deadline) {
            return ETIMEDOUT;
        }
    }
}

int SerialSIODriver::AwaitAcknowledge(uint64_t deadline, int nakError, bool* silent)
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
        int result = AcknowledgeResult(byte, nakError);
        if (result >= 0) {
            return result;
        }
    }
}

int SerialSIODriver::DirectCommand(SIODirectCommand& command)
{
    TryReopen();
    if (fLost) {
        return EIO;
    }
    const uint64_t deadline = Now() + (command.fTimeout ? command.fTimeout : 1) * 1000000ull;
    int error = SetPortRate(fBaudrate);
    if (error) {
        return error;
    }
    uint8_t frame[5] = {command.fDevice, command.fCommand, command.fAux1, command.fAux2, 0};
    frame[4] = Checksum(frame, 4);
    for (unsigned attempt = 1;; attempt++) {
        // Answers to an earlier exchange are stale.
        fPort.FlushInput();
        fInHead = fInTail = 0;
        if ((error = fPort.SetLines(fOutputLine, true)) != 0) {
            PortLost(error);
            return error;
        }
        Pause(cCommandLeadMicros);
        error = Write(frame, sizeof(frame));
        Pause(cCommandTailMicros);
        int released = fLost ? 0 : fPort.SetLines(fOutputLine, false);
        if (error || released) {
            if (released) {
                PortLost(released);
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
        fFrame[length] = Checksum(fFrame, length);
        Pause(cWriteLeadMicros);
        if ((error = Write(fFrame, length + 1)) != 0) {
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
    AnswerParser parser(command, fFrame);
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

void SerialSIODriver::PrintStatus()
{
    const char* cable = fRole == eDeviceRole ? LineName(fInputLine)
                        : fRole == eHostRole ? (fOutputLine == TIOCM_RTS ? "1050-2-PC (RTS)" : "prosystem (DTR)")
                                             : "none";
    SIOTracer::GetInstance()->TraceMessage(
        SIOTracer::eInfo, "serial port %s, %s %s, %s, %u baud%s%s, %lu frames, %lu bad, %lu unanswered, %lu noise",
        fPath.c_str(), fRole == eDeviceRole ? "command line on" : "cable", cable, fLost ? "lost" : "open",
        fRole == eDeviceRole ? fListenRate : fBaudrate, fAutobaud ? ", autobaud" : "",
        fHighSpeedPause ? ", pause" : "", fFrames, fBadFrames, fReleased, fNoiseBytes);
}
