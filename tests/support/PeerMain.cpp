// mvx_atari_peer: plays the Atari on a NetSIO port for manual checks of a
// server, e.g.  mvx_atari_peer 9997 31,53,0,0,r4 31,52,1,0,r128 31,50,5,0,w128
// Each command is device,command,aux1,aux2 in hex, optionally followed by rN
// (read N data bytes) or wN (write N bytes of a pattern). One line per command.
// print=FILE prints a file on P1: as the Atari's OS does: 40-byte records, an
// end of line (0x9B) closing one early, the rest filled with blanks.
#include "support/AtariPeer.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

bool Parse(const char* text, AtariPeer::Command& command)
{
    unsigned values[4];
    char extra[32] = "";
    int n = std::sscanf(text, "%x,%x,%x,%x,%31s", &values[0], &values[1], &values[2], &values[3], extra);
    if (n < 4 || values[0] > 255 || values[1] > 255 || values[2] > 255 || values[3] > 255) {
        return false;
    }
    command.fDevice = static_cast<uint8_t>(values[0]);
    command.fCommand = static_cast<uint8_t>(values[1]);
    command.fAux1 = static_cast<uint8_t>(values[2]);
    command.fAux2 = static_cast<uint8_t>(values[3]);
    if (n == 5) {
        char* end = nullptr;
        unsigned long length = std::strtoul(extra + 1, &end, 10);
        if (*end || length == 0 || length > 4096 || (extra[0] != 'r' && extra[0] != 'w')) {
            return false;
        }
        if (extra[0] == 'r') {
            command.fReadLength = static_cast<unsigned>(length);
        } else {
            for (unsigned long i = 0; i < length; i++) {
                command.fWriteData.push_back(static_cast<uint8_t>(i));
            }
        }
    }
    return true;
}

const char* AnswerName(AtariPeer::EAnswer answer)
{
    switch (answer) {
    case AtariPeer::eAck:
        return "ACK";
    case AtariPeer::eNak:
        return "NAK";
    case AtariPeer::eNotForMe:
        return "none";
    case AtariPeer::eOtherByte:
        return "other";
    default:
        return "timeout";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s port command...\n", argv[0]);
        return 2;
    }
    try {
        AtariPeer peer(static_cast<uint16_t>(std::atoi(argv[1])));
        if (!peer.WaitForDevice(10000)) {
            std::printf("no device connected\n");
            return 1;
        }
        int status = 0;
        for (int i = 2; i < argc; i++) {
            if (std::strncmp(argv[i], "print=", 6) == 0) {
                std::ifstream in(argv[i] + 6, std::ios::binary);
                if (!in) {
                    std::fprintf(stderr, "cannot read %s\n", argv[i] + 6);
                    return 2;
                }
                const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                unsigned records = 0, failed = 0;
                for (size_t at = 0; at < bytes.size();) {
                    AtariPeer::Command write = AtariPeer::MakeCommand(0x40, 'W', 'N', 0);
                    while (at < bytes.size() && write.fWriteData.size() < 40) {
                        write.fWriteData.push_back(bytes[at++]);
                        if (write.fWriteData.back() == 0x9B) {
                            break;
                        }
                    }
                    write.fWriteData.resize(40, 0x20);
                    const AtariPeer::Result r = peer.Transact(write);
                    records++;
                    failed += r.fAck != AtariPeer::eAck || r.fStatus != 'C';
                }
                std::printf("%s: %u records, %u failed\n", argv[i], records, failed);
                status = failed ? 1 : status;
                continue;
            }
            AtariPeer::Command command;
            if (!Parse(argv[i], command)) {
                std::fprintf(stderr, "bad command %s\n", argv[i]);
                return 2;
            }
            AtariPeer::Result r = peer.Transact(command);
            std::printf("%s: ack=%s write=%u", argv[i], AnswerName(r.fAck), r.fWriteSize);
            if (!command.fWriteData.empty()) {
                std::printf(" data-ack=%s", AnswerName(r.fDataAck));
            }
            std::printf(" status=%c", r.fStatus < 0 ? '-' : r.fStatus);
            if (command.fReadLength) {
                std::printf(" data=%s", r.fHaveData ? (r.fChecksumOk ? "ok" : "bad-checksum") : "missing");
                for (size_t b = 0; b < r.fData.size() && b < 16; b++) {
                    std::printf("%s%02x", b ? " " : " [", r.fData[b]);
                }
                std::printf("%s", r.fData.empty() ? "" : r.fData.size() > 16 ? " ...]" : "]");
            }
            std::printf(" ack-us=%llu\n", static_cast<unsigned long long>(r.fAckMicros));
            if (r.fAck != AtariPeer::eAck || r.fStatus != 'C') {
                status = 1;
            }
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
