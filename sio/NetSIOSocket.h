#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

// A non-blocking IPv4 UDP socket for the NetSIO bus, closed on destruction. The
// descriptor number stays the same across Reset so that holders of it (the
// server loop, child processes that must close it) are not invalidated.
class NetSIOSocket {
public:
    NetSIOSocket() = default;
    ~NetSIOSocket();
    NetSIOSocket(const NetSIOSocket&) = delete;
    NetSIOSocket& operator=(const NetSIOSocket&) = delete;

    // Parses "netsio:HOST:PORT" (empty parts: 127.0.0.1, 9997). False for any
    // other text, an unknown host or a port outside 1..65535.
    static bool ParseName(const char* name, sockaddr_in& address);

    // A fresh unbound socket; false with errno on failure.
    bool Open();
    // Replaces the socket by a fresh one under the same descriptor number.
    bool Reset();
    bool Bind(const sockaddr_in& address);
    int GetFileNo() const { return fFd; }
    bool IsOpen() const { return fFd >= 0; }

    // 0, or the errno value of the failed send.
    int SendTo(const sockaddr_in& address, const uint8_t* data, size_t length);
    // The length of the next datagram (0 may be an empty one), or -1 when none is
    // queued. Longer datagrams are cut to the buffer size.
    long Receive(uint8_t* buffer, size_t size, sockaddr_in& from);

private:
    int fFd = -1;
};

inline bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
