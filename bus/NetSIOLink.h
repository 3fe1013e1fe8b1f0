#pragma once

#include <string>

#include "bus/NetSIOSocket.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

// The message ids of NetSIO.
namespace NetSIO {

enum EMessage : uint8_t {
    eDataByte = 0x01,
    eDataBlock = 0x02,
    eDataByteSync = 0x09,
    eCommandOff = 0x10,
    eCommandOn = 0x11,
    eCommandOffSync = 0x18,
    eSpeedChange = 0x80,
    eSyncResponse = 0x81,
    eDeviceDisconnected = 0xC0,
    eDeviceConnected = 0xC1,
    ePingRequest = 0xC2,
    ePingResponse = 0xC3,
    eAliveRequest = 0xC4,
    eAliveResponse = 0xC5,
    eCreditStatus = 0xC6,
    eCreditUpdate = 0xC7,
    eWarmReset = 0xFE,
    eColdReset = 0xFF
};

} // namespace NetSIO

// The rules of the link both sides keep.
struct NetSIOProtocol {
    // The longest data block message carries this many bytes.
    static constexpr unsigned cMaxBlock = 512;
    // Link upkeep: ping / alive request interval, and the unanswered alive
    // requests after which the computer side counts as gone (as the computer
    // side, the device counts as gone after as many intervals of silence).
    static constexpr uint64_t cKeepAliveMicros = 1000000;
    static constexpr int cLostAfterUnanswered = 3;
    // Datagrams from other senders are dropped; a warning with their number
    // goes out at most this often.
    static constexpr uint64_t cForeignReportMicros = 1000000;
};

// The UDP link under both sides of the NetSIO bus: the socket, the configured
// address, the count of dropped datagrams from other senders, and the sends
// and waits both sides make on it.
class NetSIOLink : public NetSIOProtocol {
public:
    // Parses "netsio:HOST:PORT" and opens the socket; false with errno set.
    bool Open(const char* name);
    // Why the name was refused, as ": " and the reason; null after a good name.
    const char* GetOpenFailure() const { return fOpenFailure.empty() ? nullptr : fOpenFailure.c_str(); }

    NetSIOSocket& GetSocket() { return fSocket; }
    const NetSIOSocket& GetSocket() const { return fSocket; }
    int GetFileNo() const { return fSocket.GetFileNo(); }
    // The configured address, and it as numeric HOST:PORT.
    const sockaddr_in& GetAddress() const { return fAddress; }
    const char* GetAddressText() const { return fAddressText; }

    // Sends to the configured address; 0 or the errno value.
    int Send(const uint8_t* data, size_t length) { return fSocket.SendTo(fAddress, data, length); }
    // Sends data in data-block messages of at most cMaxBlock bytes; withFiller
    // ends each block with one extra byte (the computer side's habit).
    int SendDataBlocks(const sockaddr_in& to, const uint8_t* data, unsigned length, bool withFiller);
    // Waits until the socket or other descriptor is readable or the deadline;
    // bits 1 socket and 2 other, 0 time out, -1 error (errno set), 4 woken early
    // without either, 8 neither reported although poll said so.
    int WaitReadable(int otherDescriptor, uint64_t deadline);

    // A datagram from another sender was dropped.
    void CountForeign() { fForeign++; }
    // Warns about dropped datagrams; outside any exchange.
    void ReportForeign();

private:
    NetSIOSocket fSocket;
    sockaddr_in fAddress = {};
    char fAddressText[32] = {};
    std::string fOpenFailure;

    unsigned long fForeign = 0;
    unsigned long fForeignReported = 0;
    uint64_t fNextForeignReport = 0;
    uint8_t fTxMessage[cMaxBlock + 8] = {};
};
