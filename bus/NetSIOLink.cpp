#include "bus/NetSIOLink.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>

using namespace NetSIO;

bool NetSIOLink::Open(const char* name)
{
    fOpenFailure.clear();
    if (!NetSIOSocket::ParseName(name, fAddress, &fOpenFailure)) {
        fOpenFailure = ": " + fOpenFailure + " (the form is netsio:HOST:PORT, for example netsio:127.0.0.1:9997)";
        errno = EINVAL;
        return false;
    }
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &fAddress.sin_addr, host, sizeof(host));
    std::snprintf(fAddressText, sizeof(fAddressText), "%s:%u", host, static_cast<unsigned>(ntohs(fAddress.sin_port)));
    return fSocket.Open();
}

int NetSIOLink::SendDataBlocks(const sockaddr_in& to, const uint8_t* data, unsigned length, bool withFiller)
{
    const unsigned room = withFiller ? cMaxBlock - 1 : cMaxBlock;
    while (length > 0) {
        const unsigned chunk = length < room ? length : room;
        fTxMessage[0] = eDataBlock;
        std::memcpy(fTxMessage + 1, data, chunk);
        unsigned size = chunk + 1;
        if (withFiller) {
            fTxMessage[size++] = 0xFF;
        }
        int error = fSocket.SendTo(to, fTxMessage, size);
        if (error) {
            return error;
        }
        data += chunk;
        length -= chunk;
    }
    return 0;
}

int NetSIOLink::WaitReadable(int otherDescriptor, uint64_t deadline)
{
    struct pollfd fds[2];
    fds[0].fd = fSocket.GetFileNo();
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = otherDescriptor;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    int count = otherDescriptor >= 0 ? 2 : 1;

    uint64_t now = MiscUtils::get_current_time();
    int timeout = -1;
    if (fSocket.HasPending()) {
        timeout = 0;
    } else if (deadline != UINT64_MAX) {
        uint64_t remaining = deadline > now ? deadline - now : 0;
        uint64_t ms = (remaining + 999) / 1000;
        timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    int result = ::poll(fds, count, timeout);
    if (result < 0) {
        return -1;
    }
    if (fSocket.HasPending()) {
        fds[0].revents |= POLLIN;
    } else if (result == 0) {
        return MiscUtils::get_current_time() >= deadline ? 0 : 4;
    }
    if (count == 2 && (fds[1].revents & POLLNVAL)) {
        errno = EBADF;
        return -1;
    }
    int ready = 0;
    if (fds[0].revents & (POLLIN | POLLERR)) {
        ready |= 1;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        ready |= 2;
    }
    return ready ? ready : 8;
}

void NetSIOLink::ReportForeign()
{
    const uint64_t now = MiscUtils::get_current_time();
    if (fForeign != fForeignReported && now >= fNextForeignReport) {
        // Shown from trace level 1 on.
        SIOTracer::GetInstance()->TraceMessageAt(SIOTracer::eTraceSummary | SIOTracer::eTraceCommands,
                                                 SIOTracer::eWarning, "NetSIO: dropped %lu datagrams from other senders",
                                                 fForeign - fForeignReported);
        fForeignReported = fForeign;
        fNextForeignReport = now + cForeignReportMicros;
    }
}
