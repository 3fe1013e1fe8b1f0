#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The Atari's side of a NetSIO bus, for tests: it binds 127.0.0.1:PORT as an
// emulator does, lets a device connect (answering pings, alive requests and
// credit requests), sends command frames the way atari800 does (a junk byte
// after every data block, rising sync numbers from 1, the write size of the ACK
// deciding whether a data frame follows) and reports what the device answered.
// Independent of the code under test: it shares no source with sio/.
//
// A test serves the bus and runs the peer in one process with PeerThread: the
// script runs on a thread while the test thread serves, and the done descriptor
// becomes readable when the script ends, so a server loop that waits with it as
// its other descriptor returns:
//
//     AtariPeer peer;                                  // free port
//     RCPtr<SIOWrapper> sio = new SIOWrapper(peer.DeviceName().c_str());
//     sio->SetSIOServerMode(0);
//     AtariPeer::Result r;
//     PeerThread script(peer, [&](AtariPeer& p) {
//         p.WaitForDevice(2000);
//         r = p.Transact({0x31, 0x52, 1, 0, 128});
//     });
//     while (sio->WaitForCommandFrame(script.GetDoneDescriptor()) == 0) { ...answer... }
//
// Against a real executable, start it with "-f" and DeviceName() and call the
// peer from the test thread.
class AtariPeer {
public:
    enum EAnswer { eNoAnswer, eAck, eNak, eNotForMe, eOtherByte };

    struct Command {
        uint8_t fDevice = 0x31;
        uint8_t fCommand = 0x53;
        uint8_t fAux1 = 0;
        uint8_t fAux2 = 0;
        // Data bytes expected after COMPLETE or ERROR (without the checksum).
        unsigned fReadLength = 0;
        // The data frame sent when the ACK announces a write size.
        std::vector<uint8_t> fWriteData;
        bool fBadChecksum = false;
        bool fBadDataChecksum = false;
        // Limit for each answer, in milliseconds.
        int fTimeoutMs = 1000;
        // Sent as a speed change before the frame when not 0.
        uint32_t fBaudrate = 0;
    };

    struct Result {
        EAnswer fAck = eNoAnswer;
        uint8_t fAckByte = 0;
        unsigned fWriteSize = 0;
        EAnswer fDataAck = eNoAnswer; // for a write's data frame
        int fStatus = -1;             // 'C', 'E', another byte, or -1 for none
        std::vector<uint8_t> fData;   // the data frame without its checksum
        bool fHaveData = false;       // fReadLength bytes and a checksum arrived
        bool fChecksumOk = false;
        uint64_t fAckMicros = 0;      // from command off to the sync response
        uint64_t fTotalMicros = 0;
        std::vector<uint32_t> fSpeeds; // speed changes the device announced
        std::vector<uint8_t> fEarlyBytes; // bytes that came before the acknowledge
    };

    // Binds 127.0.0.1:port (0: a free port). Throws std::runtime_error on failure.
    explicit AtariPeer(uint16_t port = 0);
    ~AtariPeer();
    AtariPeer(const AtariPeer&) = delete;
    AtariPeer& operator=(const AtariPeer&) = delete;

    uint16_t GetPort() const { return fPort; }
    // "netsio:127.0.0.1:PORT"
    std::string DeviceName() const;

    // Serves link upkeep until a device has sent "connected"; false on timeout.
    bool WaitForDevice(int timeoutMs);
    // Serves link upkeep for the given time.
    void Service(int milliseconds);

    Result Transact(const Command& command);

    // The first part of a disk boot as the computer's OS plays it: a status
    // request, sector 1, then the further boot sectors that byte 1 of sector 1
    // names (128 bytes each). The boot record's bytes; empty as soon as one of
    // the commands was not completed with its data.
    std::vector<uint8_t> ReadBootRecord(uint8_t device = 0x31);

    // Raw access for the edge cases: a datagram to the device, and the next one
    // from it within timeoutMs (link upkeep answered on the way; empty: none).
    void SendRaw(const std::vector<uint8_t>& message);
    std::vector<uint8_t> Receive(int timeoutMs);
    // The sync number the next sync request will carry.
    uint8_t NextSync() { return fNextSync++; }

    // Link messages seen so far.
    std::atomic<int> fPings{0};
    std::atomic<int> fAliveRequests{0};
    std::atomic<int> fConnects{0};
    std::atomic<int> fDisconnects{0};
    std::atomic<int> fCreditRequests{0};
    // Whether the link messages are answered (a test can play a vanished emulator).
    std::atomic<bool> fAnswerLink{true};

    static uint8_t Checksum(const uint8_t* data, size_t length);
    // A frame for device; aux goes out as aux1 (low byte) and aux2.
    static Command MakeCommand(uint8_t device, uint8_t command, unsigned aux = 0, unsigned readLength = 0)
    {
        Command c;
        c.fDevice = device;
        c.fCommand = command;
        c.fAux1 = static_cast<uint8_t>(aux & 0xFF);
        c.fAux2 = static_cast<uint8_t>((aux >> 8) & 0xFF);
        c.fReadLength = readLength;
        return c;
    }

private:
    // One datagram within timeoutMs, link messages included; false on timeout.
    bool ReceiveAny(std::vector<uint8_t>& message, int timeoutMs);
    bool HandleLink(const std::vector<uint8_t>& message);
    void SendBlock(const uint8_t* data, size_t length);

    int fFd = -1;
    uint16_t fPort = 0;
    bool fHaveDevice = false;
    bool fDeviceConnected = false;
    uint8_t fDeviceAddress[16] = {};
    uint8_t fNextSync = 1;
};

// Runs a peer script on its own thread; see AtariPeer.
class PeerThread {
public:
    PeerThread(AtariPeer& peer, std::function<void(AtariPeer&)> script);
    ~PeerThread();
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

    // Readable once the script has returned.
    int GetDoneDescriptor() const { return fPipe[0]; }
    bool IsDone() const { return fDone; }
    void Join();

private:
    int fPipe[2] = {-1, -1};
    std::atomic<bool> fDone{false};
    std::thread fThread;
};
