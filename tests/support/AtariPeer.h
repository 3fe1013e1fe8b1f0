#pragma once

#include "support/BusPeer.h"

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
class AtariPeer : public BusPeer {
public:
    // Binds 127.0.0.1:port (0: a free port). Throws std::runtime_error on failure.
    explicit AtariPeer(uint16_t port = 0);
    ~AtariPeer();
    AtariPeer(const AtariPeer&) = delete;
    AtariPeer& operator=(const AtariPeer&) = delete;

    uint16_t GetPort() const { return fPort; }
    // "netsio:127.0.0.1:PORT"
    std::string DeviceName() const override;

    // Serves link upkeep until a device has sent "connected"; false on timeout.
    bool WaitForDevice(int timeoutMs) override;
    // Serves link upkeep for the given time.
    void Service(int milliseconds);
    // Serves link upkeep until done() holds; false when it did not within
    // timeoutMs. For waits on what the device does, not on how fast.
    bool ServiceUntil(const std::function<bool()>& done, int timeoutMs = 10000);

    Result Transact(const Command& command) override;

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
    PeerThread(BusPeer& peer, std::function<void(BusPeer&)> script);
    // A script that takes the peer's own type.
    template <class Peer, class Script>
    PeerThread(Peer& peer, Script script)
        : PeerThread(static_cast<BusPeer&>(peer), std::function<void(BusPeer&)>([&peer, script](BusPeer&) {
                         script(peer);
                     }))
    {
    }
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
