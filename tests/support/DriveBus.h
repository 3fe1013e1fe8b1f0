#pragma once

#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "sio/AbstractSIOHandler.h"
#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"
#include "support/AtariPeer.h"
#include "support/SerialAtariPeer.h"

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

// The buses a drive table is tested on: NetSIO with the Atari-side peer on
// loopback, and the serial-port driver on a pseudo-terminal cable.
enum class EBus { eNetSIO, eSerial };

inline std::ostream& operator<<(std::ostream& out, EBus bus)
{
    return out << (bus == EBus::eNetSIO ? "NetSIO" : "Serial");
}

// A drive table on one of the buses. An exchange runs a peer script on its own
// thread while this thread serves the bus as the server loop does, through the
// dispatcher's table, keeping the result each device returned (-1 for a frame
// nobody took).
class DriveBus {
public:
    explicit DriveBus(EBus bus = EBus::eNetSIO) : fBus(bus)
    {
        if (bus == EBus::eNetSIO) {
            fPeer.reset(new AtariPeer);
            fManager = new DeviceManager(fPeer->DeviceName().c_str());
        } else {
            auto* serial = new SerialAtariPeer;
            fPeer.reset(serial);
            fManager = new DeviceManager(fPeer->DeviceName().c_str(), serial->Calls());
        }
        bool connected = false;
        Run([&](BusPeer& peer) { connected = peer.WaitForDevice(3000); });
        if (!connected) {
            throw std::runtime_error("the drive table did not connect to the peer");
        }
    }

    EBus GetBus() const { return fBus; }
    DeviceManager& Manager() { return *fManager; }
    BusPeer& Peer() { return *fPeer; }
    RCPtr<SIOWrapper> Wrapper() { return fManager->GetSIOWrapper(); }
    RCPtr<AbstractSIOHandler> Handler(int drive) { return fManager->GetSIOManager()->GetHandler(0x30 + drive); }

    std::vector<int> Run(const std::function<void(BusPeer&)>& script)
    {
        std::vector<int> results;
        RCPtr<SIOWrapper> wrapper = Wrapper();
        PeerThread thread(*fPeer, script);
        // Bounded: a script that hangs ends with the wrapper's 15 s idle result.
        while (wrapper->WaitForCommandFrame(thread.GetDoneDescriptor()) == 0) {
            SIOCommandFrame frame;
            if (wrapper->GetCommandFrame(frame) != 0) {
                continue;
            }
            RCPtr<AbstractSIOHandler> handler = fManager->GetSIOManager()->GetHandler(frame.fDevice);
            if (handler.IsNull()) {
                SIOTracer::GetInstance()->TraceUnhandledCommandFrame(&frame.fDevice);
                results.push_back(-1);
            } else {
                results.push_back(handler->ProcessCommandFrame(frame, wrapper));
            }
        }
        thread.Join();
        return results;
    }

    // One command: the peer's view and the device's result (-2 when no frame
    // reached a device).
    struct Outcome {
        AtariPeer::Result fAnswer;
        int fResult = -2;
    };

    Outcome Transact(const AtariPeer::Command& command)
    {
        Outcome outcome;
        std::vector<int> results = Run([&](BusPeer& peer) { outcome.fAnswer = peer.Transact(command); });
        if (results.size() == 1) {
            outcome.fResult = results[0];
        }
        return outcome;
    }

    static AtariPeer::Command Frame(uint8_t command, unsigned aux = 0, unsigned readLength = 0,
                                    const std::vector<uint8_t>& writeData = {}, uint8_t device = 0x31)
    {
        AtariPeer::Command c = AtariPeer::MakeCommand(device, command, aux, readLength);
        c.fWriteData = writeData;
        return c;
    }

private:
    EBus fBus;
    std::unique_ptr<BusPeer> fPeer;
    RCPtr<DeviceManager> fManager;
};
