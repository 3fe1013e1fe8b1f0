#pragma once

#include "bus/SIOBusClaim.h"
#include "bus/SIODriver.h"
#include "bus/SIOSystemCalls.h"
#include "core/RCPtr.h"

#include <string>

// The kernel character device: every request is an ioctl on its descriptor, and
// a pending command frame shows as an exceptional condition in select().
class KernelSIODriver : public SIODriver {
public:
    KernelSIODriver(const char* path, const RCPtr<SIOSystemCalls>& calls);
    ~KernelSIODriver() override;

    bool Open() override;
    int GetFileNo() const override { return fFileNo; }
    // Gives the open descriptor away (to the serial driver, when the path is a
    // terminal); the driver is closed afterwards.
    int ReleaseFileNo();
    int Ioctl(unsigned long request, unsigned long argument) override;
    int WaitForCommandFrame(int otherDescriptor) override;
    void DescribeBus(SIOBusState& state) const override;

private:
    std::string fPath;
    RCPtr<SIOSystemCalls> fCalls;
    int fFileNo = -1;
    SIOBusClaim fClaim;
    // A frame was fetched since the rate was last asked for, and that rate.
    bool fFrameFetched = false;
    unsigned fLastFrameBaudrate = 0;
};
