#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The Atari's side of an SIO bus for tests, whatever carries it: it sends
// command frames, and data frames where the computer writes, and reports what
// the device answered. AtariPeer plays it on a NetSIO bus, SerialAtariPeer on a
// pseudo-terminal with a simulated command line.
class BusPeer {
public:
    enum EAnswer { eNoAnswer, eAck, eNak, eNotForMe, eOtherByte };

    struct Command {
        uint8_t fDevice = 0x31;
        uint8_t fCommand = 0x53;
        uint8_t fAux1 = 0;
        uint8_t fAux2 = 0;
        // Data bytes expected after COMPLETE or ERROR (without the checksum).
        unsigned fReadLength = 0;
        // The data frame sent after the ACK (on NetSIO: when the ACK announces
        // a write size, filled up to it).
        std::vector<uint8_t> fWriteData;
        bool fBadChecksum = false;
        bool fBadDataChecksum = false;
        // Wait after the ACK before the data frame (a computer side that lost
        // the processor), in milliseconds.
        int fWriteDelayMs = 0;
        // Limit for each answer, in milliseconds.
        int fTimeoutMs = 1000;
        // The rate the computer sends the frame at, when not 0 (NetSIO: sent as
        // a speed change before the frame).
        uint32_t fBaudrate = 0;
    };

    struct Result {
        EAnswer fAck = eNoAnswer;
        uint8_t fAckByte = 0;
        unsigned fWriteSize = 0;
        EAnswer fDataAck = eNoAnswer; // for a write's data frame
        int fStatus = -1;             // 'C', 'E', another byte, or -1 for none
        std::vector<uint8_t> fData;   // the data frame without its checksum
        bool fHaveData = false;       // fReadLength bytes and a checksum arrived
        bool fChecksumOk = false;
        uint64_t fAckMicros = 0;      // from the end of the frame to the acknowledge
        uint64_t fTotalMicros = 0;
        std::vector<uint32_t> fSpeeds; // speed changes the device announced (NetSIO)
        std::vector<uint8_t> fEarlyBytes; // bytes that came before the acknowledge
    };

    virtual ~BusPeer() = default;

    // The name a wrapper opens to reach this bus.
    virtual std::string DeviceName() const = 0;
    // Until a device is there to talk to; false on timeout.
    virtual bool WaitForDevice(int timeoutMs) = 0;
    virtual Result Transact(const Command& command) = 0;

    // The first part of a disk boot as the computer's OS plays it: a status
    // request, sector 1, then the further boot sectors that byte 1 of sector 1
    // names (128 bytes each). The boot record's bytes; empty as soon as one of
    // the commands was not completed with its data.
    std::vector<uint8_t> ReadBootRecord(uint8_t device = 0x31);

    static uint8_t Checksum(const uint8_t* data, size_t length)
    {
        unsigned sum = 0;
        for (size_t i = 0; i < length; i++) {
            sum += data[i];
            sum = (sum & 0xFF) + (sum >> 8);
        }
        return static_cast<uint8_t>(sum);
    }
    // A frame for device; aux goes out as aux1 (low byte) and aux2.
    static Command MakeCommand(uint8_t device, uint8_t command, unsigned aux = 0, unsigned readLength = 0)
    {
        Command c;
        c.fDevice = device;
        c.fCommand = command;
        c.fAux1 = static_cast<uint8_t>(aux & 0xFF);
        c.fAux2 = static_cast<uint8_t>((aux >> 8) & 0xFF);
        c.fReadLength = readLength;
        return c;
    }
};
