#pragma once

#include "bus/SIORecords.h"
#include "core/RCPtr.h"

#include <cstdint>
#include <linux/ioctl.h>

namespace MiscUtils {
class TimeSource;
}

// The driver behind SIOWrapper: the kernel character device, or a driver in
// user space on the NetSIO bus or a serial port. All take the same requests
// with the same argument records, so SIOWrapper is the same code for each.
class SIODriver : public RefCounted {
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

    // The version a driver must report: upper part exactly this, low byte at least 2.
    static constexpr int cVersionMagic = 0x2A01;
    static constexpr int cMinimumMinorVersion = 2;

    ~SIODriver() override = default;

    // Opens the device; false with errno set on failure.
    virtual bool Open() = 0;
    // Why Open failed, in words for the user beyond the errno (null: nothing to add).
    virtual const char* GetOpenFailure() const { return nullptr; }
    // The descriptor the server waits on; -1 when not open.
    virtual int GetFileNo() const = 0;
    // As ioctl(2): a result >= 0, or -1 with errno set. Value arguments are passed
    // as the integer, record arguments as their address.
    virtual int Ioctl(unsigned long request, unsigned long argument) = 0;
    // The results of SIOWrapper::WaitForCommandFrame.
    virtual int WaitForCommandFrame(int otherDescriptor) = 0;
    // The clock that stamps later command frames and, as the computer side,
    // times the command line around them (null: the system clock). A kernel
    // driver does both itself and ignores it.
    virtual void SetFrameClock(MiscUtils::TimeSource* clock) { (void)clock; }
    // Fills in what the driver knows of its bus (state starts out empty). When
    // any of it changes, the driver calls SIOTracer::IndicateBusChanged, but
    // never between a command frame and its answer.
    virtual void DescribeBus(SIOBusState& state) const = 0;

protected:
    // Drivers call this where no exchange is under way: when the described bus
    // differs from the last one announced, the screen hears of it, and a second
    // server that appeared is warned about once.
    void AnnounceBusChanges();

private:
    SIOBusState fAnnounced;
    bool fAnnouncedOnce = false;
};

static_assert(SIODriver::cGetVersion == 0xA800 && SIODriver::cSetMode == 0x4004A801 &&
                  SIODriver::cDirectCommand == 0xC004A804 && SIODriver::cGetCommandFrame == 0x8004A805 &&
                  SIODriver::cSendError == 0xA80B && SIODriver::cReceiveDataFrame == 0x8004A80D &&
                  SIODriver::cSendDataFrameXF551 == 0x4004A813,
              "request encoding");
