#include "bus/SerialLink.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

uint64_t Now()
{
    return MiscUtils::get_current_time();
}

} // namespace

SerialLink::SerialLink(const char* path, const RCPtr<SIOSystemCalls>& calls, LossListener& listener)
    : fPath(path ? path : ""), fPort(calls), fListener(listener)
{
}

unsigned SerialLink::WireRate(unsigned nominal)
{
    return nominal == cHighSpeedNominal ? cHighSpeedWireRate : nominal;
}

uint64_t SerialLink::FrameMicros(unsigned length, unsigned rate)
{
    return length * 10ull * 1000000ull / (rate ? rate : 19200);
}

void SerialLink::Lose(int error)
{
    if (fLost) {
        return;
    }
    fLost = true;
    fListener.OnPortLost();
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

bool SerialLink::TryReopen()
{
    uint64_t now = Now();
    if (!fLost || now < fNextReopen) {
        return false;
    }
    fNextReopen = now + cReopenMicros;
    if (fPort.Reopen(fPath.c_str()) != 0 || fPort.Configure() != 0) {
        return false;
    }
    fLost = false;
    return true;
}

int SerialLink::SetRate(unsigned nominal)
{
    int error = fPort.SetRate(WireRate(nominal), true);
    if (error == EINVAL) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "the serial port cannot run at %u baud",
                                               WireRate(nominal));
    } else if (error) {
        Lose(error);
    }
    return error;
}

int SerialLink::Write(const uint8_t* data, unsigned length)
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
        Lose(error);
    }
    return error;
}
