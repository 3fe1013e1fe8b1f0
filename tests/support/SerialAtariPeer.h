#pragma once

#include "support/BusPeer.h"
#include "support/SerialCable.h"

#include <string>

// The Atari's side of a serial cable for tests: it asserts the command line,
// writes the frame to the far end of the cable, holds the line for the bus's
// t1 and releases it, then reads the device's answers; after an ACK it writes
// the command's data frame if there is one. A frame sent at a rate more than
// 5 % away from the port's arrives garbled, as it would on a real UART.
class SerialAtariPeer : public BusPeer {
public:
    SerialAtariPeer() = default;

    // "serial:" and the cable's port name; open it through Calls().
    std::string DeviceName() const override { return std::string("serial:") + SerialCable::cPortPath; }
    bool WaitForDevice(int timeoutMs) override;
    Result Transact(const Command& command) override;

    SerialCable& Cable() { return fCable; }
    RCPtr<SIOSystemCalls> Calls() { return fCable.PortCalls(); }

    // Raw access: bytes to the port (garbled as a frame would be), and the next
    // answer byte within timeoutMs (-1: none).
    void Write(const uint8_t* data, size_t length, unsigned rate = 19200);
    int ReadByte(int timeoutMs);

    // Whether the port hears a frame sent at rate.
    bool RateMatches(unsigned rate) const;

private:
    SerialCable fCable;
};
