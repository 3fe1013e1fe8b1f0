#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>

// A non-blocking IPv4 UDP socket for the NetSIO bus, closed on destruction. The
// descriptor number stays the same across Reset so that holders of it (the
// server loop, child processes that must close it) are not invalidated.
// Datagrams are fetched from the kernel in batches, so a flood of them costs
// one system call per batch rather than one per datagram.
class NetSIOSocket {
public:
    NetSIOSocket() = default;
    ~NetSIOSocket();
    NetSIOSocket(const NetSIOSocket&) = delete;
    NetSIOSocket& operator=(const NetSIOSocket&) = delete;

    // Parses "netsio:HOST:PORT" (empty parts: 127.0.0.1, 9997). False for any
    // other text, an unknown host or a port outside 1..65535; then problem,
    // when given, says which.
    static bool ParseName(const char* name, sockaddr_in& address, std::string* problem = nullptr);

    // A fresh unbound socket; false with errno on failure.
    bool Open();
    // Replaces the socket by a fresh one under the same descriptor number.
    bool Reset();
    bool Bind(const sockaddr_in& address);
    // Lets only datagrams from this address in: the kernel drops the others.
    bool Connect(const sockaddr_in& address);
    // Lets every sender in again; the bound address stays.
    bool Disconnect();
    int GetFileNo() const { return fFd; }
    bool IsOpen() const { return fFd >= 0; }

    // 0, or the errno value of the failed send.
    int SendTo(const sockaddr_in& address, const uint8_t* data, size_t length);
    // The length of the next datagram (0 may be an empty one), or -1 when none is
    // queued. Datagrams longer than the buffer or than cSlotSize are cut.
    long Receive(uint8_t* buffer, size_t size, sockaddr_in& from);
    // Whether datagrams of the last batch are still to be handed out (the
    // descriptor does not show them).
    bool HasPending() const { return fNext < fCount; }

    static constexpr unsigned cBatch = 32;
    static constexpr unsigned cSlotSize = 1024;

private:
    // Fetches the next batch; false when nothing is queued.
    bool Refill();

    int fFd = -1;
    unsigned fNext = 0;  // next datagram of the batch to hand out
    unsigned fCount = 0; // datagrams in the batch
    uint8_t fSlots[cBatch][cSlotSize] = {};
    unsigned fLengths[cBatch] = {};
    sockaddr_in fSenders[cBatch] = {};
};

inline bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
