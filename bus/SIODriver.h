#pragma once

#include "bus/SIORecords.h"
#include "core/Clock.h"
#include "core/RCPtr.h"

#include <cstdint>

class SIOBusClaim;

// The driver behind SIOWrapper: the kernel character device, or a driver in
// user space on the NetSIO bus or a serial port. All take the same requests
// with the same records, so SIOWrapper is the same code for each.
//
// Every request answers as the kernel device's ioctl does: a result >= 0, or
// -1 with errno set (a device's failure as an SIOCodes::EDeviceError value).
class SIODriver : public RefCounted {
public:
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
    // The driver's version: cVersionMagic in the upper part, the minor version in
    // the low byte.
    virtual int GetVersion() = 0;
    // mode: an SIOCodes::EDriverMode value.
    virtual int SetMode(int mode) = 0;
    virtual int SetBaudrate(unsigned baudrate) = 0;
    virtual int SetAutobaud(bool on) = 0;
    virtual int SetHighSpeedPause(bool on) = 0;
    // The current bit rate.
    virtual int GetBaudrate() = 0;
    // Reports the driver's state through the tracer.
    virtual int PrintDriverStatus() = 0;

    // Cable modes: one command to a device, with its data frame either way.
    virtual int DirectSIOCommand(SIODirectCommand& command) = 0;

    // Server mode: the pending command frame, and the answers to it.
    virtual int GetCommandFrame(SIOCommandFrame& frame) = 0;
    virtual int SendCommandACK() = 0;
    virtual int SendCommandNAK() = 0;
    virtual int SendComplete() = 0;
    virtual int SendError() = 0;
    virtual int SendDataFrame(const SIODataBuffer& buffer) = 0;
    // The driver acknowledges the data frame itself.
    virtual int ReceiveDataFrame(const SIODataBuffer& buffer) = 0;
    // Acknowledges and switches to the XF551 rate for the rest of the command;
    // the other two send and switch back to the standard rate.
    virtual int SendCommandACKXF551() = 0;
    virtual int SendCompleteXF551() = 0;
    virtual int SendDataFrameXF551(const SIODataBuffer& buffer) = 0;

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
    // This process's mark on the bus, through which two servers of one bus
    // meet; null where the driver keeps none.
    virtual SIOBusClaim* GetBusClaim() { return nullptr; }

protected:
    // Drivers call this where no exchange is under way: when the described bus
    // differs from the last one announced, the screen hears of it, and a second
    // server that appeared is warned about once.
    void AnnounceBusChanges();
    // Takes the state the screen starts from, unless one was taken already:
    // where a driver knows it before the first wait, so that a frame served
    // before that wait cannot hide a change.
    void TakeBusBaseline();

private:
    SIOBusState fAnnounced;
    bool fAnnouncedOnce = false;
};
