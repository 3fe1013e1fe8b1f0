#include "bus/NetSIOSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const char cPrefix[] = "netsio:";
const uint16_t cDefaultPort = 9997;

int MakeSocket()
{
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

} // namespace

NetSIOSocket::~NetSIOSocket()
{
    if (fFd >= 0) {
        ::close(fFd);
    }
}

bool NetSIOSocket::ParseName(const char* name, sockaddr_in& address, std::string* problem)
{
    const auto refuse = [problem](const std::string& why) {
        if (problem) {
            *problem = why;
        }
        return false;
    };
    const size_t prefixLength = sizeof(cPrefix) - 1;
    if (!name || std::strncmp(name, cPrefix, prefixLength) != 0) {
        return refuse("not a name of the form netsio:HOST:PORT");
    }
    const char* rest = name + prefixLength;
    const char* colon = std::strrchr(rest, ':');
    char host[256];
    size_t hostLength = colon ? static_cast<size_t>(colon - rest) : std::strlen(rest);
    if (hostLength >= sizeof(host)) {
        return refuse("the host name is longer than 255 characters");
    }
    std::memcpy(host, rest, hostLength);
    host[hostLength] = 0;

    unsigned long port = cDefaultPort;
    if (colon && colon[1]) {
        char* end = nullptr;
        errno = 0;
        port = std::strtoul(colon + 1, &end, 10);
        if (errno || *end || port < 1 || port > 65535 || colon[1] == '-' || colon[1] == '+') {
            return refuse(std::string("the port \"") + (colon + 1) + "\" is not a number from 1 to 65535");
        }
    }

    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (hostLength == 0) {
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (inet_pton(AF_INET, host, &address.sin_addr) == 1) {
        return true;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        return refuse(std::string("unknown host \"") + host + "\"");
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool NetSIOSocket::Open()
{
    if (fFd >= 0) {
        return true;
    }
    fFd = MakeSocket();
    return fFd >= 0;
}

bool NetSIOSocket::Reset()
{
    int fresh = MakeSocket();
    if (fresh < 0) {
        return false;
    }
    if (fFd < 0) {
        fFd = fresh;
        return true;
    }
    int result = ::dup3(fresh, fFd, O_CLOEXEC);
    int saved = errno;
    ::close(fresh);
    errno = saved;
    fNext = fCount = 0;
    return result >= 0;
}

bool NetSIOSocket::Bind(const sockaddr_in& address)
{
    return ::bind(fFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool NetSIOSocket::Connect(const sockaddr_in& address)
{
    return ::connect(fFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool NetSIOSocket::Disconnect()
{
    sockaddr none = {};
    none.sa_family = AF_UNSPEC;
    return ::connect(fFd, &none, sizeof(none)) == 0;
}

int NetSIOSocket::SendTo(const sockaddr_in& address, const uint8_t* data, size_t length)
{
    // A connected socket reports an earlier datagram's ICMP error on the next
    // send; that error is not this send's, so it is tried again (once).
    bool retried = false;
    for (;;) {
        ssize_t sent = ::sendto(fFd, data, length, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (sent >= 0) {
            return 0;
        }
        if (errno == EINTR || (errno == ECONNREFUSED && !retried)) {
            retried = retried || errno == ECONNREFUSED;
            continue;
        }
        return errno;
    }
}

bool NetSIOSocket::Refill()
{
    struct mmsghdr headers[cBatch];
    struct iovec vectors[cBatch];
    std::memset(headers, 0, sizeof(headers));
    for (unsigned i = 0; i < cBatch; i++) {
        vectors[i].iov_base = fSlots[i];
        vectors[i].iov_len = cSlotSize;
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = &fSenders[i];
        headers[i].msg_hdr.msg_namelen = sizeof(fSenders[i]);
    }
    for (;;) {
        int got = ::recvmmsg(fFd, headers, cBatch, MSG_DONTWAIT, nullptr);
        if (got > 0) {
            for (int i = 0; i < got; i++) {
                fLengths[i] = headers[i].msg_len;
            }
            fNext = 0;
            fCount = static_cast<unsigned>(got);
            return true;
        }
        // Errors reported for earlier sends (ICMP) are not datagrams; skip them.
        if (got < 0 && (errno == EINTR || errno == ECONNREFUSED)) {
            continue;
        }
        return false;
    }
}

long NetSIOSocket::Receive(uint8_t* buffer, size_t size, sockaddr_in& from)
{
    if (fNext >= fCount && !Refill()) {
        return -1;
    }
    const unsigned slot = fNext++;
    size_t length = fLengths[slot] < size ? fLengths[slot] : size;
    std::memcpy(buffer, fSlots[slot], length);
    from = fSenders[slot];
    return static_cast<long>(length);
}
