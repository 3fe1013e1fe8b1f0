// Uses the kernel's termios2 definitions, which clash with <termios.h>.
#include "support/SerialCable.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>


struct SerialCable::State {
    // The port's input lines (TIOCM_RNG, TIOCM_DSR, TIOCM_CTS) as the Atari
    // side drives them, and each one's transitions. The level changes before
    // its count, as a real port may report them.
    std::atomic<int> fLevels{0};
    std::atomic<unsigned> fRingEdges{0};
    std::atomic<unsigned> fDsrEdges{0};
    std::atomic<unsigned> fCtsEdges{0};
    // How long after its level a transition shows in the counts, and when
    // each line's last one happened (monotonic microseconds).
    std::atomic<uint64_t> fCountLag{0};
    std::atomic<uint64_t> fRingEdgeAt{0};
    std::atomic<uint64_t> fDsrEdgeAt{0};
    std::atomic<uint64_t> fCtsEdgeAt{0};
    std::atomic<int> fInputLine{TIOCM_RNG};
    std::atomic<int> fSource{0};
    std::atomic<int> fCounters{1};
    std::atomic<int> fExclusive{0};
    std::atomic<int> fPortOutputs{0};
    std::atomic<int> fOtherOutputs{0};
    std::atomic<int> fUnplugged{0};
    std::atomic<int> fMaster{-1};
    // The far end's termios: kept here, since termios requests on a master
    // would change the slave's.
    struct termios2 fOtherTermios;
    char fSlavePath[128] = {};
    std::atomic<unsigned> fRateCount{0};
    unsigned fRates[1024] = {};
};

namespace {

uint64_t MonotonicMicros()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

void SetLevel(SerialCable::State* state, int line, bool asserted)
{
    const int before = asserted ? state->fLevels.fetch_or(line) : state->fLevels.fetch_and(~line);
    if (((before & line) != 0) == asserted) {
        return;
    }
    const bool ring = line == TIOCM_RNG;
    const bool dsr = line == TIOCM_DSR;
    (ring ? state->fRingEdgeAt : dsr ? state->fDsrEdgeAt : state->fCtsEdgeAt) = MonotonicMicros();
    (ring ? state->fRingEdges : dsr ? state->fDsrEdges : state->fCtsEdges)++;
}

// A line's count as the port reports it: the last transition only once the lag is over.
int ReportedEdges(const std::atomic<unsigned>& edges, const std::atomic<uint64_t>& at, uint64_t lag)
{
    const unsigned count = edges.load();
    return static_cast<int>(count > 0 && lag > 0 && MonotonicMicros() < at.load() + lag ? count - 1 : count);
}

class CableCalls : public SIOSystemCalls {
public:
    CableCalls(SerialCable::State* state, bool port) : fState(state), fPort(port) {}

    int Open(const char* path, int flags) override
    {
        if (fPort && std::strcmp(path, SerialCable::cPortPath) == 0) {
            if (fState->fUnplugged) {
                errno = ENOENT;
                return -1;
            }
            return SIOSystemCalls::Open(fState->fSlavePath, flags);
        }
        if (!fPort && std::strcmp(path, SerialCable::cOtherPath) == 0) {
            int fd = ::fcntl(fState->fMaster, F_DUPFD_CLOEXEC, 0);
            if (fd >= 0 && (flags & O_NONBLOCK)) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
            return fd;
        }
        return SIOSystemCalls::Open(path, flags);
    }

    int Ioctl(int fd, unsigned long request, unsigned long argument) override
    {
        int* bits = reinterpret_cast<int*>(argument);
        switch (request) {
        case TIOCMGET:
            if (fState->fUnplugged) {
                errno = EIO;
                return -1;
            }
            *bits = fPort ? (fState->fPortOutputs | fState->fLevels) : fState->fOtherOutputs.load();
            return 0;
        case TIOCMBIS:
        case TIOCMBIC: {
            if (fState->fUnplugged) {
                errno = EIO;
                return -1;
            }
            std::atomic<int>& outputs = fPort ? fState->fPortOutputs : fState->fOtherOutputs;
            int value = request == TIOCMBIS ? (outputs | *bits) : (outputs & ~*bits);
            outputs = value;
            if (!fPort && fState->fSource) {
                SetLevel(fState, fState->fInputLine, (value & fState->fSource) != 0);
            }
            return 0;
        }
        case TIOCGICOUNT: {
            if (fState->fUnplugged) {
                errno = EIO;
                return -1;
            }
            if (!fPort || !fState->fCounters) {
                errno = EINVAL;
                return -1;
            }
            auto* counters = reinterpret_cast<struct serial_icounter_struct*>(argument);
            std::memset(counters, 0, sizeof(*counters));
            const uint64_t lag = fState->fCountLag;
            counters->rng = ReportedEdges(fState->fRingEdges, fState->fRingEdgeAt, lag);
            counters->dsr = ReportedEdges(fState->fDsrEdges, fState->fDsrEdgeAt, lag);
            counters->cts = ReportedEdges(fState->fCtsEdges, fState->fCtsEdgeAt, lag);
            return 0;
        }
        case TIOCEXCL:
            if (fPort) {
                fState->fExclusive = 1;
            }
            break;
        case TCGETS2:
            if (!fPort) {
                std::memcpy(reinterpret_cast<void*>(argument), &fState->fOtherTermios, sizeof(struct termios2));
                return 0;
            }
            break;
        case TCSETS2:
        case TCSETSW2:
        case TCSETSF2: {
            auto* settings = reinterpret_cast<struct termios2*>(argument);
            if (!fPort) {
                std::memcpy(&fState->fOtherTermios, settings, sizeof(struct termios2));
                return 0;
            }
            unsigned n = fState->fRateCount;
            if (n < sizeof(fState->fRates) / sizeof(fState->fRates[0])) {
                fState->fRates[n] = settings->c_ospeed;
                fState->fRateCount = n + 1;
            }
            break;
        }
        default:
            break;
        }
        return SIOSystemCalls::Ioctl(fd, request, argument);
    }

private:
    SerialCable::State* fState;
    bool fPort;
};

} // namespace

SerialCable::SerialCable()
{
    void* memory = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::runtime_error("cable: no shared memory");
    }
    fState = new (memory) State;
    std::memset(&fState->fOtherTermios, 0, sizeof(fState->fOtherTermios));
    fState->fOtherTermios.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
    fState->fOtherTermios.c_ispeed = fState->fOtherTermios.c_ospeed = 19200;
    OpenPair();
}

SerialCable::~SerialCable()
{
    if (fMaster >= 0) {
        ::close(fMaster);
    }
    fState->~State();
    ::munmap(fState, sizeof(State));
}

void SerialCable::OpenPair()
{
    fMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fMaster < 0 || ::grantpt(fMaster) != 0 || ::unlockpt(fMaster) != 0) {
        throw std::runtime_error("cable: no pseudo-terminal");
    }
    const char* name = ::ptsname(fMaster);
    if (!name || std::strlen(name) >= sizeof(fState->fSlavePath)) {
        throw std::runtime_error("cable: no slave name");
    }
    std::strcpy(fState->fSlavePath, name);
    fState->fMaster = fMaster;
    // The far end reads and writes raw bytes.
    struct termios2 raw;
    if (::ioctl(fMaster, TCGETS2, &raw) == 0) {
        // On a master these requests set the slave's termios; the driver sets
        // its own later, this only keeps the line discipline out of the way
        // before it does.
        raw.c_iflag = 0;
        raw.c_oflag = 0;
        raw.c_lflag = 0;
        ::ioctl(fMaster, TCSETS2, &raw);
    }
}

std::string SerialCable::GetSlavePath() const
{
    return fState->fSlavePath;
}

void SerialCable::SetCommand(bool asserted)
{
    SetLevel(fState, fState->fInputLine, asserted);
}

bool SerialCable::GetCommand() const
{
    return (fState->fLevels & fState->fInputLine) != 0;
}

void SerialCable::SetLine(int line, bool asserted)
{
    SetLevel(fState, line, asserted);
}

void SerialCable::SetInputLine(int line)
{
    fState->fInputLine = line;
}

void SerialCable::SetCommandSource(int outputLine)
{
    fState->fSource = outputLine;
}

void SerialCable::SetCounters(bool on)
{
    fState->fCounters = on ? 1 : 0;
}

void SerialCable::SetCountLag(unsigned micros)
{
    fState->fCountLag = micros;
}

bool SerialCable::IsPortExclusive() const
{
    return fState->fExclusive != 0;
}

int SerialCable::GetOtherOutputs() const
{
    return fState->fOtherOutputs;
}

void SerialCable::Pull()
{
    fState->fUnplugged = 1;
    if (fMaster >= 0) {
        ::close(fMaster);
        fMaster = -1;
    }
}

void SerialCable::PlugIn()
{
    if (fMaster < 0) {
        OpenPair();
    }
    fState->fLevels = 0;
    fState->fUnplugged = 0;
}

unsigned SerialCable::GetPortRate() const
{
    struct termios2 settings;
    if (fMaster < 0 || ::ioctl(fMaster, TCGETS2, &settings) != 0) {
        return 0;
    }
    return settings.c_ospeed;
}

std::vector<unsigned> SerialCable::GetRatesSet() const
{
    unsigned n = fState->fRateCount;
    return std::vector<unsigned>(fState->fRates, fState->fRates + n);
}

RCPtr<SIOSystemCalls> SerialCable::PortCalls()
{
    return new CableCalls(fState, true);
}

RCPtr<SIOSystemCalls> SerialCable::OtherCalls()
{
    return new CableCalls(fState, false);
}
