#include "sio/SIOWrapper.h"

#include "bus/KernelSIODriver.h"
#include "bus/NetSIODriver.h"
#include "bus/OpenFailureHint.h"
#include "bus/SerialSIODriver.h"
#include "bus/SIODriver.h"
#include "bus/SIOSystemCalls.h"
#include "core/ErrorObject.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

const char* const cDefaultDevice = "/dev/morvanix0";
const char cNetSIOPrefix[] = "netsio:";
const char cSerialPrefix[] = "serial:";

// A driver's answer as 0 or the errno value of the failure.
template <class Call> int Request(Call call)
{
    errno = 0;
    if (call() < 0) {
        return errno ? errno : EIO;
    }
    return 0;
}

// A device path that does not open: the system's reason, and what to do. The
// kernel driver's own device missing means the driver is not installed; any
// other path may be a serial port, with the serial driver's hints.
[[noreturn]] void ThrowOpenFailure(const char* name, int error)
{
    std::string detail;
    if (error == ENOENT && std::strcmp(name, cDefaultDevice) == 0) {
        detail = ": the Morvanix kernel driver is not installed; for an emulator name the NetSIO bus "
                 "(-f netsio:HOST:PORT, e.g. netsio:127.0.0.1:9997), for a cable its serial port "
                 "(-f serial:/dev/ttyUSB0)";
    } else if (error) {
        detail = std::string(": ") + std::strerror(error);
        if (const char* hint = SerialOpenHint(error)) {
            detail += std::string(" ") + hint;
        }
    }
    FileOpenError failure(name);
    failure.SetMessage((std::string("error opening ") + name).c_str(), detail.c_str());
    throw failure;
}

SIODataBuffer BufferRecord(const uint8_t* buffer, unsigned int length)
{
    SIODataBuffer record;
    record.fDataBuffer = const_cast<uint8_t*>(buffer);
    record.fDataSize = length;
    return record;
}

} // namespace

SIOWrapper::SIOWrapper(const char* deviceName) : SIOWrapper(deviceName, RCPtr<SIOSystemCalls>(new SIOSystemCalls))
{
}

SIOWrapper::SIOWrapper(const char* deviceName, const RCPtr<SIOSystemCalls>& calls)
{
    const char* name = deviceName ? deviceName : cDefaultDevice;
    if (std::strncmp(name, cNetSIOPrefix, sizeof(cNetSIOPrefix) - 1) == 0) {
        fDriver = new NetSIODriver(name);
    } else if (std::strncmp(name, cSerialPrefix, sizeof(cSerialPrefix) - 1) == 0) {
        fDriver = new SerialSIODriver(name + sizeof(cSerialPrefix) - 1, calls);
    } else {
        RCPtr<KernelSIODriver> kernel(new KernelSIODriver(name, calls));
        if (!kernel->Open()) {
            ThrowOpenFailure(name, errno);
        }
        // A terminal is a serial port: the driver in user space takes it over.
        if (calls->IsTerminal(kernel->GetFileNo())) {
            fDriver = new SerialSIODriver(name, calls, kernel->ReleaseFileNo());
        } else {
            fDriver = kernel;
            CheckVersion();
            return;
        }
    }
    Open(name);
}

SIOWrapper::SIOWrapper(const char* deviceName, const RCPtr<SIODriver>& driver) : fDriver(driver)
{
    Open(deviceName ? deviceName : cDefaultDevice);
}

SIOWrapper::~SIOWrapper() = default;

void SIOWrapper::Open(const char* deviceName)
{
    if (!fDriver->Open()) {
        const char* detail = fDriver->GetOpenFailure();
        if (detail) {
            ErrorObject error;
            std::string message = std::string("error opening ") + deviceName;
            error.SetMessage(message.c_str(), detail);
            throw error;
        }
        throw FileOpenError(deviceName);
    }
    CheckVersion();
}

void SIOWrapper::CheckVersion()
{
    int version = GetKernelDriverVersion();
    if (version < 0) {
        throw ErrorObject("cannot determine morvanix kernel driver version!");
    }
    if ((version >> 8) != SIODriver::cVersionMagic || (version & 0xFF) < SIODriver::cMinimumMinorVersion) {
        throw ErrorObject("morvanix kernel driver version mismatch!");
    }
}

int SIOWrapper::GetKernelDriverVersion()
{
    return fDriver->GetVersion();
}

int SIOWrapper::SetMode(int mode)
{
    return Request([&] { return fDriver->SetMode(mode); });
}

int SIOWrapper::SetSIOServerMode(int cableType)
{
    if (cableType < 0 || cableType > 2) {
        return 1;
    }
    return SetMode(eModeServerRing + cableType);
}

int SIOWrapper::SetBaudrate(unsigned int baudrate)
{
    return Request([&] { return fDriver->SetBaudrate(baudrate); });
}

int SIOWrapper::SetAutobaud(bool on)
{
    return Request([&] { return fDriver->SetAutobaud(on); });
}

int SIOWrapper::SetHighSpeedPause(bool on)
{
    return Request([&] { return fDriver->SetHighSpeedPause(on); });
}

int SIOWrapper::DirectSIOCommand(SIODirectCommand& command)
{
    return Request([&] { return fDriver->DirectSIOCommand(command); });
}

int SIOWrapper::GetCommandFrame(SIOCommandFrame& frame)
{
    return Request([&] { return fDriver->GetCommandFrame(frame); });
}

int SIOWrapper::SendCommandACK()
{
    return Request([&] { return fDriver->SendCommandACK(); });
}

int SIOWrapper::SendCommandNAK()
{
    return Request([&] { return fDriver->SendCommandNAK(); });
}

int SIOWrapper::SendComplete()
{
    return Request([&] { return fDriver->SendComplete(); });
}

int SIOWrapper::SendError()
{
    return Request([&] { return fDriver->SendError(); });
}

int SIOWrapper::SendDataFrame(const uint8_t* buffer, unsigned int length)
{
    const SIODataBuffer record = BufferRecord(buffer, length);
    return Request([&] { return fDriver->SendDataFrame(record); });
}

int SIOWrapper::ReceiveDataFrame(uint8_t* buffer, unsigned int length)
{
    const SIODataBuffer record = BufferRecord(buffer, length);
    return Request([&] { return fDriver->ReceiveDataFrame(record); });
}

int SIOWrapper::GetBaudrate()
{
    int result = fDriver->GetBaudrate();
    return result < 0 ? 19200 : result;
}

int SIOWrapper::PrintDriverStatus()
{
    return Request([&] { return fDriver->PrintDriverStatus(); });
}

int SIOWrapper::SendCommandACKXF551()
{
    return Request([&] { return fDriver->SendCommandACKXF551(); });
}

int SIOWrapper::SendCompleteXF551()
{
    return Request([&] { return fDriver->SendCompleteXF551(); });
}

int SIOWrapper::SendDataFrameXF551(const uint8_t* buffer, unsigned int length)
{
    const SIODataBuffer record = BufferRecord(buffer, length);
    return Request([&] { return fDriver->SendDataFrameXF551(record); });
}

int SIOWrapper::WaitForCommandFrame(int otherDescriptor)
{
    return fDriver->WaitForCommandFrame(otherDescriptor);
}

void SIOWrapper::SetFrameClock(MiscUtils::TimeSource* clock)
{
    fDriver->SetFrameClock(clock);
}

void SIOWrapper::DescribeBus(SIOBusState& state) const
{
    state = SIOBusState();
    fDriver->DescribeBus(state);
}

SIOBusClaim* SIOWrapper::GetBusClaim()
{
    return fDriver->GetBusClaim();
}

int SIOWrapper::GetDeviceFileNo() const
{
    return fDriver->GetFileNo();
}

int SIOWrapper::DiskCommand(int drive, uint8_t command, uint8_t direction, uint8_t timeout, unsigned int aux,
                            const uint8_t* buffer, unsigned int length)
{
    SIODirectCommand request;
    std::memset(&request, 0, sizeof(request));
    request.fDevice = static_cast<uint8_t>(0x30 + drive);
    request.fCommand = command;
    request.fDirection = direction;
    request.fTimeout = timeout;
    request.fAux1 = static_cast<uint8_t>(aux & 0xFF);
    request.fAux2 = static_cast<uint8_t>(aux >> 8);
    request.fDataLength = length;
    request.fDataBuffer = const_cast<uint8_t*>(buffer);
    return DirectSIOCommand(request);
}

namespace {

bool BadDrive(int drive, const void* buffer)
{
    return drive < 1 || drive > 8 || buffer == nullptr;
}

bool BadSector(int drive, unsigned int sector, const void* buffer, unsigned int length)
{
    return BadDrive(drive, buffer) || length == 0 || sector > 65535;
}

} // namespace

int SIOWrapper::ReadSector(int drive, unsigned int sector, uint8_t* buffer, unsigned int length)
{
    if (BadSector(drive, sector, buffer, length)) {
        return -1;
    }
    return DiskCommand(drive, 0x52, 0, 7, sector, buffer, length);
}

int SIOWrapper::WriteSector(int drive, unsigned int sector, const uint8_t* buffer, unsigned int length)
{
    if (BadSector(drive, sector, buffer, length)) {
        return -1;
    }
    return DiskCommand(drive, 0x50, 1, 7, sector, buffer, length);
}

int SIOWrapper::WriteAndVerifySector(int drive, unsigned int sector, const uint8_t* buffer, unsigned int length)
{
    if (BadSector(drive, sector, buffer, length)) {
        return -1;
    }
    return DiskCommand(drive, 0x57, 1, 7, sector, buffer, length);
}

int SIOWrapper::FormatDisk(int drive, uint8_t* buffer, unsigned int length)
{
    if (BadDrive(drive, buffer)) {
        return -1;
    }
    return DiskCommand(drive, 0x21, 0, 100, 0, buffer, length);
}

int SIOWrapper::FormatEnhanced(int drive, uint8_t* buffer)
{
    if (BadDrive(drive, buffer)) {
        return -1;
    }
    return DiskCommand(drive, 0x22, 0, 100, 0, buffer, 128);
}

int SIOWrapper::GetStatus(int drive, uint8_t* buffer)
{
    if (BadDrive(drive, buffer)) {
        return -1;
    }
    return DiskCommand(drive, 0x53, 0, 7, 0, buffer, 4);
}

int SIOWrapper::GetPercom(int drive, uint8_t* buffer)
{
    if (BadDrive(drive, buffer)) {
        return -1;
    }
    return DiskCommand(drive, 0x4E, 0, 7, 0, buffer, 12);
}

int SIOWrapper::SetPercom(int drive, const uint8_t* buffer)
{
    if (BadDrive(drive, buffer)) {
        return -1;
    }
    return DiskCommand(drive, 0x4F, 1, 7, 0, buffer, 12);
}
