#include "support/SerialAtariPeer.h"

#include <chrono>
#include <thread>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

uint64_t NowMicros()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The bus's own timing between two edges (not a synchronisation: the device
// must cope with any such gap).
void Hold(uint64_t micros)
{
    const uint64_t end = NowMicros() + micros;
    while (NowMicros() < end) {
    }
}

const uint64_t cT1Micros = 650;
const int cAttempts = 4;
const int cGarbledWaitMs = 200;

} // namespace

bool SerialAtariPeer::WaitForDevice(int timeoutMs)
{
    (void)timeoutMs;
    return true;
}

bool SerialAtariPeer::RateMatches(unsigned rate) const
{
    const unsigned port = fCable.GetPortRate();
    return port != 0 && rate * 100ull >= port * 95ull && rate * 100ull <= port * 105ull;
}

void SerialAtariPeer::Write(const uint8_t* data, size_t length, unsigned rate)
{
    std::vector<uint8_t> bytes(data, data + length);
    if (!RateMatches(rate)) {
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>((b << 1) ^ 0x5A);
        }
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fCable.GetMasterFd(), bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            return;
        }
        done += static_cast<size_t>(put);
    }
}

int SerialAtariPeer::ReadByte(int timeoutMs)
{
    struct pollfd pfd = {fCable.GetMasterFd(), POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0 || !(pfd.revents & POLLIN)) {
        return -1;
    }
    uint8_t byte;
    return ::read(fCable.GetMasterFd(), &byte, 1) == 1 ? byte : -1;
}

BusPeer::Result SerialAtariPeer::Transact(const Command& command)
{
    Result result;
    const uint64_t start = NowMicros();
    const unsigned rate = command.fBaudrate ? command.fBaudrate : 19200;
    // Stale answers of an earlier exchange.
    while (ReadByte(0) >= 0) {
    }
    uint8_t frame[5] = {command.fDevice, command.fCommand, command.fAux1, command.fAux2, 0};
    frame[4] = Checksum(frame, 4);
    if (command.fBadChecksum) {
        frame[4] ^= 0x55;
    }
    auto classify = [](int byte) {
        return byte < 0 ? eNoAnswer : byte == 'A' ? eAck : byte == 'N' ? eNak : eOtherByte;
    };
    int ack = -1;
    uint64_t off = 0;
    for (int attempt = 1;; attempt++) {
        // A frame the port cannot hear at its rate goes again, as the OS
        // retries; an autobauding device has switched by then.
        const bool garbled = !RateMatches(rate);
        fCable.SetCommand(true);
        Write(frame, sizeof(frame), rate);
        Hold(cT1Micros);
        fCable.SetCommand(false);
        off = NowMicros();
        ack = ReadByte(garbled && attempt < cAttempts ? cGarbledWaitMs : command.fTimeoutMs);
        if (ack >= 0 || !garbled || attempt >= cAttempts) {
            break;
        }
    }
    result.fAckMicros = NowMicros() - off;
    result.fAck = classify(ack);
    result.fAckByte = ack < 0 ? 0 : static_cast<uint8_t>(ack);
    if (result.fAck == eAck && !command.fWriteData.empty()) {
        std::vector<uint8_t> data = command.fWriteData;
        uint8_t checksum = Checksum(data.data(), data.size());
        if (command.fBadDataChecksum) {
            checksum ^= 0x5A;
        }
        data.push_back(checksum);
        result.fWriteSize = static_cast<unsigned>(data.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(command.fWriteDelayMs));
        Write(data.data(), data.size(), fCable.GetPortRate());
        result.fDataAck = classify(ReadByte(command.fTimeoutMs));
    }
    if (result.fAck == eAck) {
        result.fStatus = ReadByte(command.fTimeoutMs);
        if (result.fStatus >= 0 && command.fReadLength) {
            std::vector<uint8_t> bytes;
            while (bytes.size() < command.fReadLength + 1) {
                int byte = ReadByte(command.fTimeoutMs);
                if (byte < 0) {
                    break;
                }
                bytes.push_back(static_cast<uint8_t>(byte));
            }
            if (bytes.size() == command.fReadLength + 1) {
                result.fData.assign(bytes.begin(), bytes.end() - 1);
                result.fHaveData = true;
                result.fChecksumOk = Checksum(result.fData.data(), result.fData.size()) == bytes.back();
            }
        }
    }
    result.fTotalMicros = NowMicros() - start;
    return result;
}
