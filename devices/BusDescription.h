#pragma once

#include "devices/DeviceManager.h"
#include "sio/SIOWrapper.h"

#include <string>

// How the server meets the Atari, in words for people: the bus (NetSIO address,
// serial port or kernel device), on a cable bus the cable type, and the rates
// the drives answer at. A server without a screen starts its log with it.
namespace BusDescription {

// "RING", "DSR" or "CTS": the modem line that carries the command line.
const char* CableTypeName(DeviceManager::ECableType type);
// One line, without a line end.
std::string DescribeBus(const SIOBusState& bus, DeviceManager::ECableType cable,
                        DeviceManager::EHighSpeedMode speed);

} // namespace BusDescription
