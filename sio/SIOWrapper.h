#pragma once

#include "bus/SIORecords.h"
#include "core/RCPtr.h"

#include <cstdint>

class SIOBusClaim;
class SIODriver;
namespace MiscUtils {
class TimeSource;
}
class SIOSystemCalls;

// The one object that talks to the SIO driver. The driver is chosen by the
// device name: "netsio:HOST:PORT" (either part may be empty: 127.0.0.1 and
// 9997) runs the userspace NetSIO bus; "serial:PATH", or a path that opens as a
// terminal, runs the userspace serial-port driver on that tty (SerialSIODriver);
// any other path opens the kernel character device.
// In server mode the NetSIO bus is a peripheral that connects to an emulator (or
// hub) listening on HOST:PORT; in the two cable modes it listens on HOST:PORT
// itself and plays the computer for the devices that connect to it.
//
// Unless noted, operations return 0 or the errno value of the failed request;
// DirectSIOCommand reports device errors as the values of EDeviceError.
//
// Testing over loopback: build the wrapper from "netsio:127.0.0.1:PORT", call
// SetSIOServerMode(0), and drive it with an AtariPeer (tests/support/AtariPeer.h)
// bound to the same port, e.g. the peer on a std::thread issuing commands while
// the test thread runs WaitForCommandFrame / GetCommandFrame and answers.
class SIOWrapper : public RefCounted, public SIOCodes {
public:
    // Null means "/dev/morvanix0". Throws FileOpenError ("error opening " + name)
    // when the device cannot be opened, ErrorObject when the version cannot be read
    // or does not match.
    explicit SIOWrapper(const char* deviceName = nullptr);
    // The same choice with the system calls of the kernel device and of the
    // serial port routed through the given seam.
    SIOWrapper(const char* deviceName, const RCPtr<SIOSystemCalls>& calls);
    // A driver built by the caller (tests tune the NetSIO driver this way); it is
    // opened and checked like any other.
    SIOWrapper(const char* deviceName, const RCPtr<SIODriver>& driver);
    ~SIOWrapper() override;

    SIOWrapper(const SIOWrapper&) = delete;
    SIOWrapper& operator=(const SIOWrapper&) = delete;

    // The raw request result (negative on failure).
    int GetKernelDriverVersion();

    int SetMode(int mode);
    int Set1050CableMode() { return SetMode(eMode1050Cable); }
    int SetProsystemCableMode() { return SetMode(eModeProsystemCable); }
    // 0 RING, 1 DSR, 2 CTS; any other value returns 1 without a request.
    int SetSIOServerMode(int cableType);

    int SetBaudrate(unsigned int baudrate);
    int SetAutobaud(bool on);
    int SetHighSpeedPause(bool on);

    int DirectSIOCommand(SIODirectCommand& command);

    int GetCommandFrame(SIOCommandFrame& frame);
    int SendCommandACK();
    int SendCommandNAK();
    int SendComplete();
    int SendError();
    int SendDataFrame(const uint8_t* buffer, unsigned int length);
    // The driver acknowledges the data frame itself.
    int ReceiveDataFrame(uint8_t* buffer, unsigned int length);

    // The current bit rate; 19200 if the request fails.
    int GetBaudrate();
    // Lets the driver report its state; the result means nothing.
    int PrintDriverStatus();

    // Acknowledges and switches to the XF551 rate for the rest of the command.
    int SendCommandACKXF551();
    // These two send and switch back to the standard rate.
    int SendCompleteXF551();
    int SendDataFrameXF551(const uint8_t* buffer, unsigned int length);

    // Waits for a command frame or for otherDescriptor (ignored if negative) to be
    // readable. 0: a frame is pending (this wins); 1: the other descriptor is
    // readable; -1: 15 s passed with neither (only with another descriptor);
    // 2: select() failed, e.g. interrupted; -2: neither was reported ready.
    int WaitForCommandFrame(int otherDescriptor);

    // -1 when not open.
    int GetDeviceFileNo() const;

    // The bus as the driver sees it now. Drivers announce every change of it
    // through SIOTracer::IndicateBusChanged, outside any exchange.
    void DescribeBus(SIOBusState& state) const;
    // The driver's mark on the bus (null where it keeps none); see SIOBusClaim.
    SIOBusClaim* GetBusClaim();

    // Stamps the command frames that arrive from now on with this clock instead
    // of the system clock (null restores it), so that tests control the times
    // the timed drive computes its answers from; in the cable modes the command
    // line is held around the frames sent by it. Only the NetSIO bus uses it.
    void SetFrameClock(MiscUtils::TimeSource* clock);

    // Disk operations of the transfer tool for drives 1 to 8. They return -1
    // without a request for an illegal drive or a null buffer, the sector ones also
    // for length 0 or a sector above 65535; otherwise the DirectSIOCommand result.
    int ReadSector(int drive, unsigned int sector, uint8_t* buffer, unsigned int length);
    int WriteSector(int drive, unsigned int sector, const uint8_t* buffer, unsigned int length);
    int WriteAndVerifySector(int drive, unsigned int sector, const uint8_t* buffer, unsigned int length);
    int FormatDisk(int drive, uint8_t* buffer, unsigned int length);
    int FormatEnhanced(int drive, uint8_t* buffer);
    int GetStatus(int drive, uint8_t* buffer);
    int GetPercom(int drive, uint8_t* buffer);
    int SetPercom(int drive, const uint8_t* buffer);

private:
    void Open(const char* deviceName);
    void CheckVersion();
    int DiskCommand(int drive, uint8_t command, uint8_t direction, uint8_t timeout, unsigned int aux,
                    const uint8_t* buffer, unsigned int length);

    RCPtr<SIODriver> fDriver;
};
