#pragma once

#include "bus/SIOSystemCalls.h"
#include "bus/SerialPort.h"
#include "core/RCPtr.h"

#include <cstdint>
#include <string>

// The serial port under both roles of the serial driver, and what happens when
// it fails (an unplugged USB adapter): the failure is reported once, the
// descriptor is released but its number kept, and the port is opened again
// every second until it is back. Rates are given as nominal rates.
class SerialLink {
public:
    // Told when the port fails, so that what relied on it is dropped.
    class LossListener {
    public:
        virtual void OnPortLost() = 0;

    protected:
        ~LossListener() = default;
    };

    // Interval between attempts to open a lost port again.
    static constexpr uint64_t cReopenMicros = 1000000;
    // Extra time for a write beyond its length at the current rate.
    static constexpr uint64_t cFrameSlackMicros = 100000;
    // High-speed mode: the nominal rate and the rate of POKEY divisor 8.
    static constexpr unsigned cHighSpeedNominal = 57600;
    static constexpr unsigned cHighSpeedWireRate = 59659;

    SerialLink(const char* path, const RCPtr<SIOSystemCalls>& calls, LossListener& listener);

    // The rate a nominal rate runs at on the wire.
    static unsigned WireRate(unsigned nominal);
    // Microseconds that length bytes of 10 bits take at rate.
    static uint64_t FrameMicros(unsigned length, unsigned rate);

    SerialPort& GetPort() { return fPort; }
    const SerialPort& GetPort() const { return fPort; }
    const std::string& GetPath() const { return fPath; }

    bool IsLost() const { return fLost; }
    // When the next attempt to open the lost port is due.
    uint64_t GetNextReopen() const { return fNextReopen; }
    // The port failed with error: report once, stop using it until it can be
    // opened again.
    void Lose(int error);
    // Opens a lost port again once the interval has passed; true if it is open
    // and configured again (the role is the caller's to set up).
    bool TryReopen();
    // The role could not be set up on the reopened port: it counts as lost
    // until the next attempt.
    void KeepLost() { fLost = true; }

    // Sets the port to the wire rate of nominal; 0 or the errno value.
    int SetRate(unsigned nominal);
    // Writes and waits until the bytes have left the kernel; EIO on a lost port.
    int Write(const uint8_t* data, unsigned length);

private:
    std::string fPath;
    SerialPort fPort;
    LossListener& fListener;
    bool fLost = false;
    uint64_t fNextReopen = 0;
};
