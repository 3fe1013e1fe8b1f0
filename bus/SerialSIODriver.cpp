#include "bus/SerialSIODriver.h"

#include "bus/OpenFailureHint.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    : fLink(path, calls, *this), fCommands(fLink, fFrameClock), fAdoptFd(adoptFd), fFrameWaitMicros(frameWaitMicros)
{
}

SerialSIODriver::~SerialSIODriver()
{
    if (fRole == eHostRole && !fLink.IsLost()) {
        fCommands.ReleaseLine();
    }
}

bool SerialSIODriver::Open()
{
    int error = 0;
    if (fAdoptFd >= 0) {
        fLink.GetPort().Adopt(fAdoptFd);
        fAdoptFd = -1;
    } else {
        error = fLink.GetPort().Open(fLink.GetPath().c_str());
    }
    if (error) {
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            fOpenFailure = std::string(": no such serial port ") + SerialOpenHint(error);
            break;
        case EACCES:
        case EPERM:
            fOpenFailure = std::string(": permission denied ") + SerialOpenHint(error);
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
    if ((error = fLink.GetPort().Configure()) != 0) {
        fOpenFailure = std::string(": cannot set up the serial port (") + std::strerror(error) + ")";
        fLink.GetPort().Close();
        errno = error;
        return false;
    }
    int lines;
    if ((error = fLink.GetPort().GetLines(lines)) != 0) {
        fOpenFailure = std::string(": the port cannot report its modem lines (") + std::strerror(error) +
                       "), which carry the Atari's command line";
        fLink.GetPort().Close();
        errno = error;
        return false;
    }
    fClaim.ClaimDevice(fLink.GetPath().c_str());
    if (!fLink.GetPort().SetLowLatency()) {
        SIOTracer::GetInstance()->TraceDebug("%s: no low-latency setting", fLink.GetPath().c_str());
    }
    std::string timer = LatencyTimerPath(fLink.GetPath().c_str());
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
    return fLink.SetRate(nominal);
}

int SerialSIODriver::SetupRole(ERole role, unsigned long mode)
{
    if (fLink.IsLost()) {
        return EIO;
    }
    if (fRole == eHostRole) {
        fCommands.ReleaseLine();
    }
    ResetExchange();
    fMode = mode;
    int error;
    if (role == eHostRole) {
        if ((error = fCommands.SetCable(mode)) != 0) {
            return error;
        }
        fRole = eHostRole;
        return SetPortRate(fBaudrate);
    }
    fInputLine = mode == SIOCodes::eModeServerRing ? TIOCM_RNG : mode == SIOCodes::eModeServerDSR ? TIOCM_DSR
                                                                                                      : TIOCM_CTS;
    fHaveCounters = fLink.GetPort().GetTransitions(fInputLine, fTransitions) == 0;
    fRole = eDeviceRole;
    fListenRate = StartRate();
    fCommandCount = 0;
    if ((error = SetPortRate(fListenRate)) != 0) {
        return error;
    }
    return fLink.GetPort().FlushInput();
}

int SerialSIODriver::RatesChanged()
{
    if (fRole == eNoRole || fLink.IsLost()) {
        return 0;
    }
    fListenRate = StartRate();
    return SetPortRate(fRole == eDeviceRole ? fListenRate : fBaudrate);
}

void SerialSIODriver::TryReopen()
{
    if (!fLink.TryReopen()) {
        return;
    }
    ERole role = fRole;
    fRole = eNoRole;
    if (role != eNoRole && SetupRole(role, fMode) != 0) {
        fRole = role;
        fLink.KeepLost();
        return;
    }
    SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo, "serial port %s is back", fLink.GetPath().c_str());
}

void SerialSIODriver::OnPortLost()
{
    fCommandCount = 0;
    AbandonExchange();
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
    if (fLink.GetPort().GetTransitions(fInputLine, count) != 0) {
        return false;
    }
    // Looked at only with the line released. The counters see both edges, so
    // released again means an even number more; an odd number means the last
    // release is not counted yet, and it must not be taken for a new
    // assertion when it shows (that would answer whatever follows a command,
    // its data frame or a frame on another line, as a command).
    const int more = static_cast<int>(count - fTransitions);
    const bool asserted = more > 0;
    if (asserted) {
        fTransitions = count + (more % 2);
    }
    return asserted;
}

void SerialSIODriver::PollDevice()
{
    if (fRole == eDeviceRole && !fLink.IsLost() && !fFramePending) {
        ReadBus();
    }
}

void SerialSIODriver::ReadBus()
{
    uint8_t bytes[64];
    long got = fLink.GetPort().Read(bytes, sizeof(bytes));
    if (got < 0) {
        fLink.Lose(errno);
        return;
    }
    if (got == 0) {
        return;
    }
    int lines;
    int error = fLink.GetPort().GetLines(lines);
    if (error) {
        fLink.Lose(error);
        return;
    }
    const bool assertedNow = (lines & fInputLine) != 0;
    if (!assertedNow && !LineWasAsserted()) {
        // Traffic between the computer and other devices, or noise.
        fNoiseBytes += static_cast<unsigned long>(got);
        return;
    }
    const unsigned edgesBefore = fTransitions;
    fCommandCount = 0;
    for (long i = 0; i < got; i++) {
        if (fCommandCount < sizeof(fCommand)) {
            fCommand[fCommandCount] = bytes[i];
        }
        fCommandCount++;
    }
    FollowFrame();
    if (assertedNow && fHaveCounters && static_cast<int>(fTransitions - edgesBefore) < 2) {
        // The line was seen asserted, so this frame has its two edges even
        // when the port counts neither of them before the frame is over (a
        // quick frame, or an adapter that reports the lines late): counted
        // later, they must not make whatever follows look like a command.
        fTransitions = edgesBefore + 2;
    }
}

void SerialSIODriver::FollowFrame()
{
    const uint64_t start = Now();
    uint64_t fifth = fCommandCount >= 5 ? start : 0;
    bool released = false;
    uint64_t releasedAt = 0;
    for (;;) {
        int lines;
        int error = fLink.GetPort().GetLines(lines);
        if (error) {
            fLink.Lose(error);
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
            fLink.GetPort().FlushInput();
            return;
        }
        // Right after the fifth byte the release is due at once: look without
        // sleeping; otherwise wait up to 1 ms for the next bytes.
        bool spin = fifth && now - fifth < cReleaseSpinMicros;
        int ready = spin ? 0 : fLink.GetPort().Wait(-1, now + 1000);
        if (ready < 0 && errno != EINTR) {
            fLink.Lose(errno);
            return;
        }
        if (ready & 4) {
            fLink.Lose(EIO);
            return;
        }
        uint8_t bytes[64];
        long got = fLink.GetPort().Read(bytes, sizeof(bytes));
        if (got < 0) {
            fLink.Lose(errno);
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
    fLink.GetPort().FlushInput();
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
    std::snprintf(state.fName, sizeof(state.fName), "%s", fLink.GetPath().c_str());
    state.fLink = fLink.IsLost() ? SIOBusState::eLinkDown : SIOBusState::eLinkUnknown;
    state.fLastFrameBaudrate = fFrames > 0 ? NominalRate(fFrameRate) : 0;
    state.fSecondServer = fClaim.IsShared();
}

int SerialSIODriver::WaitForCommandFrame(int otherDescriptor)
{
    ShowNotices();
    ReleaseUnanswered();
    if (fRole == eDeviceRole && !fLink.IsLost() && fLink.GetPort().GetRate() != SerialLink::WireRate(fListenRate)) {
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
        if (fLink.IsLost() && fLink.GetNextReopen() < until) {
            until = fLink.GetNextReopen();
        }
        int ready = fLink.GetPort().Wait(otherDescriptor, until, !fLink.IsLost());
        if (ready < 0) {
            return 2;
        }
        if (ready & 4) {
            fLink.Lose(EIO);
            continue;
        }
        if (ready & 1) {
            if (fRole == eDeviceRole) {
                ReadBus();
            } else {
                // Nothing is expected outside a direct command.
                fLink.GetPort().FlushInput();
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

int SerialSIODriver::SendAcknowledge(uint8_t byte, unsigned writeSize, bool first)
{
    (void)writeSize;
    (void)first;
    int error = fLink.Write(&byte, 1);
    fAckTime = Now();
    return error;
}

int SerialSIODriver::SendAnswer(const uint8_t* data, unsigned length, unsigned rate)
{
    if (fLink.IsLost()) {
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
    return fLink.Write(data, length);
}

int SerialSIODriver::ReceiveFrame(unsigned length, bool announced, const uint8_t** data, uint8_t* checksum,
                                  bool* complete)
{
    (void)announced;
    if (fLink.IsLost()) {
        return EIO;
    }
    int error = SetPortRate(AnswerRate());
    if (error) {
        return error;
    }
    const uint64_t deadline = Now() + cDataFrameWaitMicros + 2 * SerialLink::FrameMicros(length + 1, AnswerRate());
    unsigned count = 0;
    while (count < length + 1) {
        long got = fLink.GetPort().Read(fRx + count, length + 1 - count);
        if (got < 0) {
            fLink.Lose(errno);
            return EIO;
        }
        if (got > 0) {
            count += static_cast<unsigned>(got);
            continue;
        }
        int ready = fLink.GetPort().Wait(-1, deadline);
        if (ready < 0 && errno != EINTR) {
            fLink.Lose(errno);
            return EIO;
        }
        if (ready & 4) {
            fLink.Lose(EIO);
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
    int error = fLink.Write(&byte, 1);
    fAckTime = Now();
    return error;
}

int SerialSIODriver::DirectCommand(SIODirectCommand& command)
{
    TryReopen();
    if (fLink.IsLost()) {
        return EIO;
    }
    const uint64_t deadline = Now() + (command.fTimeout ? command.fTimeout : 1) * 1000000ull;
    int error = SetPortRate(fBaudrate);
    if (error) {
        return error;
    }
    return fCommands.Run(command, deadline);
}

void SerialSIODriver::PrintStatus()
{
    const bool rtsCable = fCommands.GetOutputLine() == TIOCM_RTS;
    const char* cable = fRole == eDeviceRole ? LineName(fInputLine)
                        : fRole == eHostRole ? (rtsCable ? "1050-2-PC (RTS)" : "prosystem (DTR)")
                                             : "none";
    SIOTracer::GetInstance()->TraceMessage(
        SIOTracer::eInfo, "serial port %s, %s %s, %s, %u baud%s%s, %lu frames, %lu bad, %lu unanswered, %lu noise",
        fLink.GetPath().c_str(), fRole == eDeviceRole ? "command line on" : "cable", cable,
        fLink.IsLost() ? "lost" : "open",
        fRole == eDeviceRole ? fListenRate : fBaudrate, fAutobaud ? ", autobaud" : "",
        fHighSpeedPause ? ", pause" : "", fFrames, fBadFrames, fReleased, fNoiseBytes);
}
