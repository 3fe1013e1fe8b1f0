#pragma once

#include <cstddef>
#include <cstdint>

// What the SIO drivers and SIOWrapper exchange: the result codes and driver
// modes they agree on, and the records of the requests.

// The codes of the requests; SIOWrapper and every driver know them by these names.
struct SIOCodes {
    // Errors of DirectSIOCommand (and of ReceiveDataFrame on the NetSIO bus) that
    // come from the device rather than the system: the value minus 1000 is the
    // device error number.
    enum EDeviceError {
        eDeviceNoAck = 1001,       // no acknowledge (no device, or none felt addressed)
        eDeviceNAK = 1002,         // the device refused the command
        eDeviceDataNAK = 1003,     // the device refused the data frame sent to it
        eDeviceError = 1004,       // the device answered ERROR instead of COMPLETE
        eDeviceTimeout = 1005,     // COMPLETE or the data did not arrive in time
        eDeviceBadChecksum = 1006, // a data frame arrived with a wrong checksum
        eDeviceProtocol = 1007     // a byte that is neither of the expected answers
    };

    // Driver modes (the value of SetMode).
    enum EDriverMode {
        eMode1050Cable = 0,
        eModeProsystemCable = 1,
        eModeServerRing = 2,
        eModeServerDSR = 3,
        eModeServerCTS = 4
    };
};

// The records exchanged with the driver, in host byte order. They keep the
// driver's 32-bit layout; on a 64-bit host the data addresses are pointer-sized
// (same field order, natural alignment), because a buffer address does not fit
// into 4 bytes there.

// A command frame as the driver received it; aux = fAux1 + 256 * fAux2.
struct SIOCommandFrame {
    uint8_t fDevice;
    uint8_t fCommand;
    uint8_t fAux1;
    uint8_t fAux2;
    // Microseconds since the epoch, the time base of MiscUtils::get_current_time.
    uint64_t fReceptionTime;

    unsigned GetAux() const { return fAux1 + 256u * fAux2; }
} __attribute__((packed, aligned(4)));

struct SIODataBuffer {
    void* fDataBuffer;
    uint32_t fDataSize;
};

struct SIODirectCommand {
    uint8_t fDevice;
    uint8_t fCommand;
    // 0: data from the device to the PC (or no data); 1: data from the PC to the device.
    uint8_t fDirection;
    uint8_t fTimeout; // seconds
    uint8_t fAux1;
    uint8_t fAux2;
    uint8_t fReserved[2];
    uint32_t fDataLength;
    void* fDataBuffer;
};

// What the driver tells about the bus it serves, for the status line.
struct SIOBusState {
    enum EKind { eKernelDevice, eNetSIO, eSerialPort };
    enum ELink { eLinkUnknown, eLinkUp, eLinkDown };

    EKind fKind = eKernelDevice;
    // The device path, or NetSIO's HOST:PORT.
    char fName[160] = {};
    // Whether the other end (the computer, or in the cable modes the drive) is there.
    ELink fLink = eLinkUnknown;
    // Bit rate of the last command frame received; 0 before the first.
    unsigned fLastFrameBaudrate = 0;
    // Another server answers on the same bus (or, in the cable modes, a second device).
    bool fSecondServer = false;
};

static_assert(sizeof(SIOCommandFrame) == 12 && alignof(SIOCommandFrame) == 4, "command frame layout");
static_assert(offsetof(SIOCommandFrame, fReceptionTime) == 4, "command frame layout");
static_assert(offsetof(SIODataBuffer, fDataBuffer) == 0, "data buffer layout");
static_assert(offsetof(SIODataBuffer, fDataSize) == sizeof(void*), "data buffer layout");
static_assert(offsetof(SIODirectCommand, fAux2) == 5 && offsetof(SIODirectCommand, fDataLength) == 8,
              "direct command layout");
static_assert(offsetof(SIODirectCommand, fDataBuffer) == (sizeof(void*) == 4 ? 12 : 16), "direct command layout");
static_assert(sizeof(void*) != 4 || (sizeof(SIODataBuffer) == 8 && sizeof(SIODirectCommand) == 16),
              "32-bit record sizes");
