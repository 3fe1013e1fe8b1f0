#include "devices/BusDescription.h"

const char* BusDescription::CableTypeName(DeviceManager::ECableType type)
{
    switch (type) {
    case DeviceManager::eCableRing: return "RING";
    case DeviceManager::eCableDSR: return "DSR";
    case DeviceManager::eCableCTS: return "CTS";
    }
    return "???";
}

std::string BusDescription::DescribeBus(const SIOBusState& bus, DeviceManager::ECableType cable,
                                        DeviceManager::EHighSpeedMode speed)
{
    std::string line = "bus: ";
    switch (bus.fKind) {
    case SIOBusState::eNetSIO: line += "NetSIO "; break;
    case SIOBusState::eSerialPort: line += "serial port "; break;
    case SIOBusState::eKernelDevice: line += "kernel driver "; break;
    }
    line += bus.fName;
    // NetSIO carries the command line in its messages: no cable to choose.
    if (bus.fKind != SIOBusState::eNetSIO) {
        line += std::string(", cable type ") + CableTypeName(cable);
    }
    const std::string high = std::to_string(DeviceManager::cHighSpeedBaudrate) + " baud";
    line += ", " + std::to_string(DeviceManager::cStandardBaudrate) + " baud, high speed ";
    switch (speed) {
    case DeviceManager::eHighSpeedOff: line += "off"; break;
    case DeviceManager::eHighSpeedOn: line += high; break;
    case DeviceManager::eHighSpeedWithPause: line += high + " with pauses"; break;
    }
    return line;
}
