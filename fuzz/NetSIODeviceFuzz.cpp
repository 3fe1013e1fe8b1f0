// Garbage datagrams from the computer side of a NetSIO bus, taken by the device
// side of SIOWrapper over loopback and answered as a drive would (nothing, NAK,
// a read, an XF551 read, or a write whose data frame comes from the same
// garbage). Input: records of a length byte and that many datagram bytes; all
// datagrams are queued before the device serves them.
#include "bus/NetSIODriver.h"
#include "sio/SIOWrapper.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Rig {
    int fPeer = -1;
    sockaddr_in fDevice = {};
    RCPtr<SIOWrapper> fSIO;
    int fReady[2] = {-1, -1};

    Rig()
    {
        fPeer = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fPeer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(fPeer, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            abort();
        }
        std::string name = "netsio:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // No waiting inside a write: the data is either queued already or missing.
        fSIO = new SIOWrapper(name.c_str(), new NetSIODriver(name.c_str(), NetSIODriver::cKeepAliveMicros,
                                                             NetSIODriver::cFrameWaitMicros, 0));
        fSIO->SetSIOServerMode(0);
        // The device's first ping tells where it listens.
        struct pollfd p = {fPeer, POLLIN, 0};
        uint8_t ping[16];
        socklen_t fromLength = sizeof(fDevice);
        if (poll(&p, 1, 2000) != 1 ||
            recvfrom(fPeer, ping, sizeof(ping), 0, reinterpret_cast<sockaddr*>(&fDevice), &fromLength) < 1) {
            abort();
        }
        if (pipe(fReady) != 0 || write(fReady[1], "x", 1) != 1) {
            abort();
        }
    }

    void DrainPeer()
    {
        uint8_t buffer[2048];
        while (recv(fPeer, buffer, sizeof(buffer), 0) >= 0) {
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig* rig = new Rig;
    size_t at = 0;
    for (int datagrams = 0; at < size && datagrams < 128; datagrams++) {
        size_t length = data[at++];
        if (length > size - at) {
            length = size - at;
        }
        sendto(rig->fPeer, data + at, length, 0, reinterpret_cast<const sockaddr*>(&rig->fDevice),
               sizeof(rig->fDevice));
        at += length;
    }

    uint8_t buffer[NetSIODriver::cMaxFrameLength + 1] = {};
    SIOWrapper& sio = *rig->fSIO;
    for (int frames = 0; frames < 64 && sio.WaitForCommandFrame(rig->fReady[0]) == 0; frames++) {
        SIOCommandFrame frame;
        if (sio.GetCommandFrame(frame) != 0) {
            break;
        }
        unsigned length = 1 + frame.fAux2 * 4u;
        switch (frame.fAux1 % 5) {
        case 0:
            break; // nobody answers
        case 1:
            sio.SendCommandNAK();
            break;
        case 2:
            sio.SendCommandACK();
            sio.SendComplete();
            sio.SendDataFrame(buffer, length);
            break;
        case 3:
            sio.SendCommandACKXF551();
            sio.SendCompleteXF551();
            sio.SendDataFrameXF551(buffer, length);
            break;
        default:
            sio.SendCommandACK();
            if (sio.ReceiveDataFrame(buffer, length) == 0) {
                sio.SendComplete();
            } else {
                sio.SendError();
            }
        }
        sio.GetBaudrate();
    }
    rig->DrainPeer();
    return 0;
}
