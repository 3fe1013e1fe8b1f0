#include "support/AtariPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint64_t NowMicros()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

AtariPeer::AtariPeer(uint16_t port)
{
    fFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fFd < 0) {
        throw std::runtime_error("peer: no socket");
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fFd);
        throw std::runtime_error("peer: cannot bind");
    }
    fPort = ntohs(address.sin_port);
}

AtariPeer::~AtariPeer()
{
    ::close(fFd);
}

std::string AtariPeer::DeviceName() const
{
    return "netsio:127.0.0.1:" + std::to_string(fPort);
}

bool AtariPeer::ReceiveAny(std::vector<uint8_t>& message, int timeoutMs)
{
    struct pollfd pfd = {fFd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0) {
        return false;
    }
    uint8_t buffer[2048];
    sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    ssize_t got = ::recvfrom(fFd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) {
        message.clear();
        return got == 0;
    }
    // As atari800: answer whoever sent last.
    std::memcpy(fDeviceAddress, &from, sizeof(from));
    fHaveDevice = true;
    message.assign(buffer, buffer + got);
    return true;
}

bool AtariPeer::HandleLink(const std::vector<uint8_t>& message)
{
    if (message.empty()) {
        return true;
    }
    switch (message[0]) {
    case 0xC0:
        fDisconnects++;
        fDeviceConnected = false;
        return true;
    case 0xC1:
        fConnects++;
        fDeviceConnected = true;
        return true;
    case 0xC2:
        fPings++;
        if (fAnswerLink) {
            SendRaw({0xC3});
        }
        return true;
    case 0xC4:
        fAliveRequests++;
        if (fAnswerLink) {
            SendRaw({0xC5});
        }
        return true;
    case 0xC6:
        fCreditRequests++;
        if (fAnswerLink) {
            SendRaw({0xC7, 3});
        }
        return true;
    default:
        return false;
    }
}

void AtariPeer::SendRaw(const std::vector<uint8_t>& message)
{
    if (!fHaveDevice) {
        return;
    }
    ::sendto(fFd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(fDeviceAddress),
             sizeof(sockaddr_in));
}

void AtariPeer::SendBlock(const uint8_t* data, size_t length)
{
    std::vector<uint8_t> message;
    message.push_back(0x02);
    message.insert(message.end(), data, data + length);
    message.push_back(0xFF); // the junk byte atari800 appends
    SendRaw(message);
}

std::vector<uint8_t> AtariPeer::Receive(int timeoutMs)
{
    uint64_t deadline = NowMicros() + static_cast<uint64_t>(timeoutMs) * 1000;
    std::vector<uint8_t> message;
    for (;;) {
        uint64_t now = NowMicros();
        int left = now >= deadline ? 0 : static_cast<int>((deadline - now + 999) / 1000);
        if (!ReceiveAny(message, left)) {
            return {};
        }
        if (!HandleLink(message)) {
            return message;
        }
    }
}

bool AtariPeer::WaitForDevice(int timeoutMs)
{
    uint64_t deadline = NowMicros() + static_cast<uint64_t>(timeoutMs) * 1000;
    std::vector<uint8_t> message;
    while (!fDeviceConnected) {
        uint64_t now = NowMicros();
        if (now >= deadline) {
            return false;
        }
        if (ReceiveAny(message, static_cast<int>((deadline - now + 999) / 1000))) {
            HandleLink(message);
        }
    }
    return true;
}

void AtariPeer::Service(int milliseconds)
{
    uint64_t deadline = NowMicros() + static_cast<uint64_t>(milliseconds) * 1000;
    std::vector<uint8_t> message;
    for (uint64_t now = NowMicros(); now < deadline; now = NowMicros()) {
        if (ReceiveAny(message, static_cast<int>((deadline - now + 999) / 1000))) {
            HandleLink(message);
        }
    }
}

bool AtariPeer::ServiceUntil(const std::function<bool()>& done, int timeoutMs)
{
    const uint64_t deadline = NowMicros() + static_cast<uint64_t>(timeoutMs) * 1000;
    std::vector<uint8_t> message;
    while (!done()) {
        if (NowMicros() >= deadline) {
            return false;
        }
        if (ReceiveAny(message, 10)) {
            HandleLink(message);
        }
    }
    return true;
}

std::vector<uint8_t> BusPeer::ReadBootRecord(uint8_t device)
{
    auto completed = [](const Result& r) { return r.fAck == eAck && r.fStatus == 'C' && r.fHaveData && r.fChecksumOk; };
    std::vector<uint8_t> record;
    if (!completed(Transact(MakeCommand(device, 0x53, 0, 4)))) {
        return record;
    }
    unsigned sectors = 1;
    for (unsigned sector = 1; sector <= sectors; sector++) {
        Result r = Transact(MakeCommand(device, 0x52, sector, 128));
        if (!completed(r)) {
            return {};
        }
        if (sector == 1) {
            // The OS takes 0 as 256 sectors.
            sectors = r.fData[1] == 0 ? 256 : r.fData[1];
        }
        record.insert(record.end(), r.fData.begin(), r.fData.end());
    }
    return record;
}

AtariPeer::Result AtariPeer::Transact(const Command& command)
{
    Result result;
    const uint64_t start = NowMicros();
    if (command.fBaudrate) {
        uint32_t b = command.fBaudrate;
        SendRaw({0x80, uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)});
    }
    uint8_t frame[5] = {command.fDevice, command.fCommand, command.fAux1, command.fAux2, 0};
    frame[4] = Checksum(frame, 4);
    if (command.fBadChecksum) {
        frame[4] ^= 0x55;
    }
    SendRaw({0x11});
    SendBlock(frame, 5);
    uint8_t sync = NextSync();
    SendRaw({0x18, sync});
    const uint64_t off = NowMicros();

    // Everything the device sends until it has answered in full, in order.
    std::vector<uint8_t> bytes;
    auto next = [&](std::vector<uint8_t>& message) {
        message = Receive(command.fTimeoutMs);
        if (!message.empty() && message[0] == 0x80 && message.size() >= 5) {
            result.fSpeeds.push_back(message[1] | message[2] << 8 | message[3] << 16 | uint32_t(message[4]) << 24);
        }
        return !message.empty();
    };
    auto classify = [](uint8_t type, uint8_t byte) {
        if (type == 0) {
            return eNotForMe;
        }
        return byte == 'A' ? eAck : byte == 'N' ? eNak : eOtherByte;
    };

    std::vector<uint8_t> message;
    while (result.fAck == eNoAnswer && next(message)) {
        if (message[0] == 0x81 && message.size() >= 6 && message[1] == sync) {
            result.fAckMicros = NowMicros() - off;
            result.fAck = classify(message[2], message[3]);
            result.fAckByte = message[3];
            result.fWriteSize = message[4] | message[5] << 8;
        } else if (message[0] == 0x01 || message[0] == 0x02) {
            result.fEarlyBytes.insert(result.fEarlyBytes.end(), message.begin() + 1, message.end());
        }
    }
    if (result.fAck == eAck && result.fWriteSize > 0) {
        // atari800 sends a data frame whenever the ACK announces one.
        std::vector<uint8_t> data = command.fWriteData;
        data.resize(result.fWriteSize - 1, 0);
        uint8_t checksum = Checksum(data.data(), data.size());
        if (command.fBadDataChecksum) {
            checksum ^= 0x5A;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(command.fWriteDelayMs));
        SendBlock(data.data(), data.size());
        uint8_t dataSync = NextSync();
        SendRaw({0x09, checksum, dataSync});
        while (result.fDataAck == eNoAnswer && next(message)) {
            if (message[0] == 0x81 && message.size() >= 6 && message[1] == dataSync) {
                result.fDataAck = classify(message[2], message[3]);
            } else if (message[0] == 0x01 || message[0] == 0x02) {
                bytes.insert(bytes.end(), message.begin() + 1, message.end());
            }
        }
    }
    if (result.fAck == eAck) {
        const size_t wanted = 1 + (command.fReadLength ? command.fReadLength + 1 : 0);
        while (bytes.size() < wanted && next(message)) {
            if (message[0] == 0x01 || message[0] == 0x02) {
                bytes.insert(bytes.end(), message.begin() + 1, message.end());
            }
        }
        if (!bytes.empty()) {
            result.fStatus = bytes[0];
        }
        if (command.fReadLength && bytes.size() >= wanted) {
            result.fData.assign(bytes.begin() + 1, bytes.begin() + 1 + command.fReadLength);
            result.fHaveData = true;
            result.fChecksumOk = Checksum(result.fData.data(), result.fData.size()) == bytes[wanted - 1];
        }
    }
    result.fTotalMicros = NowMicros() - start;
    return result;
}

PeerThread::PeerThread(BusPeer& peer, std::function<void(BusPeer&)> script)
{
    if (::pipe(fPipe) != 0) {
        throw std::runtime_error("peer: no pipe");
    }
    fThread = std::thread([this, &peer, script]() {
        script(peer);
        fDone = true;
        char done = 1;
        if (::write(fPipe[1], &done, 1) != 1) {
            fDone = true;
        }
    });
}

void PeerThread::Join()
{
    if (fThread.joinable()) {
        fThread.join();
    }
}

PeerThread::~PeerThread()
{
    Join();
    ::close(fPipe[0]);
    ::close(fPipe[1]);
}
