#include "bus/KernelSIODriver.h"

#include "core/SIOTracer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/select.h>

KernelSIODriver::KernelSIODriver(const char* path, const RCPtr<SIOSystemCalls>& calls)
    : fPath(path), fCalls(calls)
{
}

KernelSIODriver::~KernelSIODriver()
{
    if (fFileNo >= 0) {
        fCalls->Close(fFileNo);
    }
}

bool KernelSIODriver::Open()
{
    // Close-on-exec: no child of the printer or the remote control inherits the
    // driver. No controlling terminal: the path may turn out to be a serial port.
    fFileNo = fCalls->Open(fPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fFileNo < 0) {
        return false;
    }
    fClaim.ClaimDevice(fPath.c_str());
    return true;
}

int KernelSIODriver::ReleaseFileNo()
{
    int fd = fFileNo;
    fFileNo = -1;
    return fd;
}

int KernelSIODriver::Request(unsigned long request, unsigned long argument)
{
    if (fFileNo < 0) {
        errno = EBADF;
        return -1;
    }
    return fCalls->Ioctl(fFileNo, request, argument);
}

int KernelSIODriver::GetCommandFrame(SIOCommandFrame& frame)
{
    int result = RecordRequest(cGetCommandFrame, &frame);
    if (result >= 0) {
        fFrameFetched = true;
    }
    return result;
}

void KernelSIODriver::DescribeBus(SIOBusState& state) const
{
    state.fKind = SIOBusState::eKernelDevice;
    std::snprintf(state.fName, sizeof(state.fName), "%s", fPath.c_str());
    state.fLastFrameBaudrate = fLastFrameBaudrate;
    state.fSecondServer = fClaim.IsShared();
}

int KernelSIODriver::WaitForCommandFrame(int otherDescriptor)
{
    if (fFileNo < 0 || fFileNo >= FD_SETSIZE || otherDescriptor >= FD_SETSIZE) {
        // select() cannot take these descriptors.
        return 2;
    }
    // The last exchange is over: the rate its frame came at is the driver's
    // current rate.
    if (fFrameFetched) {
        fFrameFetched = false;
        int rate = fCalls->Ioctl(fFileNo, cGetBaudrate, 0);
        if (rate > 0) {
            fLastFrameBaudrate = static_cast<unsigned>(rate);
        }
    }
    fClaim.Poll();
    AnnounceBusChanges();
    fd_set readSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&exceptSet);
    FD_SET(fFileNo, &exceptSet);

    int result;
    if (otherDescriptor >= 0) {
        FD_SET(otherDescriptor, &readSet);
        struct timeval timeout = {15, 0};
        int count = (otherDescriptor > fFileNo ? otherDescriptor : fFileNo) + 1;
        result = fCalls->Select(count, &readSet, nullptr, &exceptSet, &timeout);
    } else {
        result = fCalls->Select(fFileNo + 1, nullptr, nullptr, &exceptSet, nullptr);
    }

    if (result < 0) {
        return 2;
    }
    if (result == 0) {
        return -1;
    }
    if (FD_ISSET(fFileNo, &exceptSet)) {
        return 0;
    }
    if (otherDescriptor >= 0 && FD_ISSET(otherDescriptor, &readSet)) {
        return 1;
    }
    SIOTracer::GetInstance()->TraceDebug("illegal condition using select!");
    return otherDescriptor >= 0 ? -2 : -1;
}
