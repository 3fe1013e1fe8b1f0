#pragma once

#include "bus/SIOBusClaim.h"
#include "bus/SIODriver.h"
#include "bus/SIOSystemCalls.h"
#include "core/RCPtr.h"

#include <cstdint>
#include <linux/ioctl.h>
#include <string>

// The kernel character device: every request is an ioctl on its descriptor, and
// a pending command frame shows as an exceptional condition in select().
class KernelSIODriver : public SIODriver {
public:
    static constexpr unsigned cIoctlType = 0xA8;

    // Request codes: Linux ioctl encoding, size field 4 even where the argument is
    // the address of a larger record.
    static constexpr unsigned long cGetVersion = _IO(cIoctlType, 0);
    static constexpr unsigned long cSetMode = _IOW(cIoctlType, 1, uint32_t);
    static constexpr unsigned long cSetBaudrate = _IOW(cIoctlType, 2, uint32_t);
    static constexpr unsigned long cSetAutobaud = _IOW(cIoctlType, 3, uint32_t);
    static constexpr unsigned long cDirectCommand = _IOWR(cIoctlType, 4, uint32_t);
    static constexpr unsigned long cGetCommandFrame = _IOR(cIoctlType, 5, uint32_t);
    static constexpr unsigned long cSendCommandACK = _IO(cIoctlType, 6);
    static constexpr unsigned long cSendCommandNAK = _IO(cIoctlType, 7);
    static constexpr unsigned long cSendComplete = _IO(cIoctlType, 10);
    static constexpr unsigned long cSendError = _IO(cIoctlType, 11);
    static constexpr unsigned long cSendDataFrame = _IOW(cIoctlType, 12, uint32_t);
    static constexpr unsigned long cReceiveDataFrame = _IOR(cIoctlType, 13, uint32_t);
    static constexpr unsigned long cGetBaudrate = _IO(cIoctlType, 14);
    static constexpr unsigned long cSetHighSpeedPause = _IOW(cIoctlType, 15, uint32_t);
    static constexpr unsigned long cPrintStatus = _IO(cIoctlType, 16);
    static constexpr unsigned long cSendCommandACKXF551 = _IO(cIoctlType, 17);
    static constexpr unsigned long cSendCompleteXF551 = _IO(cIoctlType, 18);
    static constexpr unsigned long cSendDataFrameXF551 = _IOW(cIoctlType, 19, uint32_t);

    KernelSIODriver(const char* path, const RCPtr<SIOSystemCalls>& calls);
    ~KernelSIODriver() override;

    bool Open() override;
    int GetFileNo() const override { return fFileNo; }
    // Gives the open descriptor away (to the serial driver, when the path is a
    // terminal); the driver is closed afterwards.
    int ReleaseFileNo();
    int GetVersion() override { return Request(cGetVersion, 0); }
    int SetMode(int mode) override { return Request(cSetMode, static_cast<unsigned long>(mode)); }
    int SetBaudrate(unsigned baudrate) override { return Request(cSetBaudrate, baudrate); }
    int SetAutobaud(bool on) override { return Request(cSetAutobaud, on ? 1 : 0); }
    int SetHighSpeedPause(bool on) override { return Request(cSetHighSpeedPause, on ? 1 : 0); }
    int GetBaudrate() override { return Request(cGetBaudrate, 0); }
    int PrintDriverStatus() override { return Request(cPrintStatus, 0); }
    int DirectSIOCommand(SIODirectCommand& command) override { return RecordRequest(cDirectCommand, &command); }
    int GetCommandFrame(SIOCommandFrame& frame) override;
    int SendCommandACK() override { return Request(cSendCommandACK, 0); }
    int SendCommandNAK() override { return Request(cSendCommandNAK, 0); }
    int SendComplete() override { return Request(cSendComplete, 0); }
    int SendError() override { return Request(cSendError, 0); }
    int SendDataFrame(const SIODataBuffer& buffer) override { return RecordRequest(cSendDataFrame, &buffer); }
    int ReceiveDataFrame(const SIODataBuffer& buffer) override { return RecordRequest(cReceiveDataFrame, &buffer); }
    int SendCommandACKXF551() override { return Request(cSendCommandACKXF551, 0); }
    int SendCompleteXF551() override { return Request(cSendCompleteXF551, 0); }
    int SendDataFrameXF551(const SIODataBuffer& buffer) override
    {
        return RecordRequest(cSendDataFrameXF551, &buffer);
    }
    int WaitForCommandFrame(int otherDescriptor) override;
    void DescribeBus(SIOBusState& state) const override;
    SIOBusClaim* GetBusClaim() override { return &fClaim; }

private:
    // The ioctl: value arguments as the integer, records as their address.
    int Request(unsigned long request, unsigned long argument);
    int RecordRequest(unsigned long request, const void* record)
    {
        return Request(request, reinterpret_cast<unsigned long>(record));
    }

    std::string fPath;
    RCPtr<SIOSystemCalls> fCalls;
    int fFileNo = -1;
    SIOBusClaim fClaim;
    // A frame was fetched since the rate was last asked for, and that rate.
    bool fFrameFetched = false;
    unsigned fLastFrameBaudrate = 0;
};

static_assert(KernelSIODriver::cGetVersion == 0xA800 && KernelSIODriver::cSetMode == 0x4004A801 &&
                  KernelSIODriver::cDirectCommand == 0xC004A804 && KernelSIODriver::cGetCommandFrame == 0x8004A805 &&
                  KernelSIODriver::cSendError == 0xA80B && KernelSIODriver::cReceiveDataFrame == 0x8004A80D &&
                  KernelSIODriver::cSendDataFrameXF551 == 0x4004A813,
              "request encoding");
