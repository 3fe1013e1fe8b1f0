#pragma once

// A NetSIO device driven by hand: one UDP socket on loopback that sends to the
// computer side's port and reads what comes back, for the edge cases no
// ordinary device produces (late answers, foreign senders, odd block splits).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

class HandDevice {
public:
    explicit HandDevice(uint16_t hubPort) : fFd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        if (fFd < 0) {
            throw std::runtime_error("hand device: no socket");
        }
        fHub.sin_family = AF_INET;
        fHub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fHub.sin_port = htons(hubPort);
    }
    ~HandDevice() { close(fFd); }
    HandDevice(const HandDevice&) = delete;
    HandDevice& operator=(const HandDevice&) = delete;

    void Send(const std::vector<uint8_t>& message) const
    {
        sendto(fFd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&fHub), sizeof(fHub));
    }

    // The next datagram within timeoutMs (0: only one that is already there);
    // empty when none came.
    std::vector<uint8_t> Receive(int timeoutMs) const
    {
        struct pollfd p = {fFd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return {};
        }
        std::vector<uint8_t> message(2048);
        const ssize_t got = recv(fFd, message.data(), message.size(), 0);
        message.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return message;
    }

private:
    int fFd;
    sockaddr_in fHub = {};
};
