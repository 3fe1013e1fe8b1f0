// Garbage command frames and data frames from the Atari, answered by the sector
// drive (90k and 180k images, XF551 and high speed on) and the timed drive
// through the dispatcher, with every trace level switched on and driver requests
// failing now and then. Input: records of device selector, command, aux1, aux2,
// a flags byte (bit 0: driver requests fail; bits 1-2: data frame length 0, 12,
// 128 or 256) and that many data bytes.
#include "FuzzSession.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "sio/AtpSIOHandler.h"
#include "sio/AtrSIOHandler.h"
#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"
#include "support/FakeBus.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// The timed drive answers only at the standard rate.
class StandardRateBus : public FakeBus {
public:
    int Ioctl(int fd, unsigned long request, unsigned long argument) override
    {
        if (request == KernelSIODriver::cGetBaudrate) {
            return 19200;
        }
        return FakeBus::Ioctl(fd, request, argument);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSession::InstallSilentTracer();

    RCPtr<StandardRateBus> bus(new StandardRateBus);
    RCPtr<SIOWrapper> wrapper(new SIOWrapper("/dev/fake-sio", bus.GetRawPointer()));
    RCPtr<SIOManager> manager(new SIOManager(wrapper));

    RCPtr<AtrMemoryImage> single(new AtrMemoryImage);
    RCPtr<AtrMemoryImage> dual(new AtrMemoryImage);
    RCPtr<AtpImage> timed(new AtpImage(40));
    if (!single->CreateImage(e90kDisk) || !dual->CreateImage(e180kDisk) || !timed->FormatSingleDensity()) {
        return 0;
    }
    RCPtr<AtrSIOHandler> drive1(new AtrSIOHandler(single));
    RCPtr<AtrSIOHandler> drive2(new AtrSIOHandler(dual));
    drive1->EnableHighSpeed(true);
    drive2->EnableHighSpeed(true);
    drive2->EnableXF551Mode(true);
    manager->RegisterHandler(0x31, drive1);
    manager->RegisterHandler(0x32, drive2);
    manager->RegisterHandler(0x33, new AtpSIOHandler(timed));

    static const unsigned cLengths[4] = {0, 12, 128, 256};
    size_t pos = 0;
    while (pos + 5 <= size) {
        const uint8_t device = static_cast<uint8_t>(0x31 + data[pos] % 4);
        const uint8_t command = data[pos + 1];
        const unsigned aux = data[pos + 2] + 256u * data[pos + 3];
        const uint8_t flags = data[pos + 4];
        pos += 5;
        const unsigned length = cLengths[(flags >> 1) & 3];
        if (length > 0) {
            std::vector<uint8_t> frame(length, 0);
            for (unsigned i = 0; i < length && pos < size; i++) {
                frame[i] = data[pos++];
            }
            bus->Queue(frame);
        }
        bus->Frame(device, command, aux);
        bus->fFailErrno = (flags & 1) ? EIO : 0;
        manager->DoServerLoop(bus->fFd);
        bus->fIncoming.clear();
    }
    return 0;
}
