// The one-line description of the bus a server without a screen starts with.
#include "devices/BusDescription.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(BusDescription, NamesTheBusTheCableAndTheRates)
{
    const struct {
        SIOBusState::EKind kind;
        const char* name;
        DeviceManager::ECableType cable;
        DeviceManager::EHighSpeedMode speed;
        const char* line;
    } cases[] = {
        // NetSIO has no cable to choose.
        {SIOBusState::eNetSIO, "127.0.0.1:9997", DeviceManager::eCableDSR, DeviceManager::eHighSpeedOn,
         "bus: NetSIO 127.0.0.1:9997, 19200 baud, high speed 57600 baud"},
        {SIOBusState::eSerialPort, "/dev/ttyUSB0", DeviceManager::eCableRing, DeviceManager::eHighSpeedOff,
         "bus: serial port /dev/ttyUSB0, cable type RING, 19200 baud, high speed off"},
        {SIOBusState::eSerialPort, "/dev/ttyS0", DeviceManager::eCableCTS, DeviceManager::eHighSpeedWithPause,
         "bus: serial port /dev/ttyS0, cable type CTS, 19200 baud, high speed 57600 baud with pauses"},
        {SIOBusState::eKernelDevice, "/dev/morvanix0", DeviceManager::eCableDSR, DeviceManager::eHighSpeedOn,
         "bus: kernel driver /dev/morvanix0, cable type DSR, 19200 baud, high speed 57600 baud"},
    };
    for (const auto& c : cases) {
        SIOBusState bus;
        bus.fKind = c.kind;
        std::snprintf(bus.fName, sizeof(bus.fName), "%s", c.name);
        EXPECT_EQ(BusDescription::DescribeBus(bus, c.cable, c.speed), c.line);
    }
}

} // namespace
