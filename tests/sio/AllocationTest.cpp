// The drives answer from memory: no allocation through operator new on this
// thread from the moment a device gets its command frame until its answer is on
// the bus.
#include "image/AtpImage.h"
#include "sio/AtpSIOHandler.h"
#include "support/ManualTimeSource.h"
#include "support/DriveBus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

namespace {
thread_local size_t tAllocations = 0;
}

// None of the replacements is inlined: a call site that saw their malloc and
// free would report a mismatched allocation pair.
[[gnu::noinline]] void* operator new(size_t size)
{
    tAllocations++;
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

TEST(Allocation, NoneWhileADriveAnswers)
{
    DriveBus bus;
    DeviceManager& manager = bus.Manager();
    ASSERT_TRUE(manager.CreateImage(1, e90kDisk));
    ASSERT_TRUE(manager.CreateImage(2, e180kDisk));
    manager.SetXF551Mode(true);
    // Per process: test runs of other checkouts may run this test at the same time.
    const std::string atpName = "/tmp/mvx-allocation-test-" + std::to_string(getpid()) + ".atp";
    const char* atp = atpName.c_str();
    {
        RCPtr<AtpImage> image(new AtpImage(40));
        ASSERT_TRUE(image->FormatSingleDensity());
        ASSERT_TRUE(image->WriteImageToFile(atp));
    }
    ASSERT_TRUE(manager.LoadDiskImage(3, atp, true));
    unlink(atp);
    // Frames stamped by a clock that the timed drive's wait then skips ahead.
    ManualTimeSource clock(1000000000000ull);
    static_cast<AtpSIOHandler*>(bus.Handler(3).GetRawPointer())->SetTimeSource(&clock);
    bus.Wrapper()->SetFrameClock(&clock);

    const std::vector<AtariPeer::Command> commands = {
        DriveBus::Frame(0x52, 1, 128),
        DriveBus::Frame(0x50, 2, 0, std::vector<uint8_t>(128, 1)),
        DriveBus::Frame(0x53, 0, 4),
        DriveBus::Frame(0x4E, 0, 12),
        DriveBus::Frame(0xD2, 4, 256, {}, 0x32),
        DriveBus::Frame(0x57, 5, 0, std::vector<uint8_t>(256, 2), 0x32),
        DriveBus::Frame(0x6D, 1, 128),
        DriveBus::Frame(0x69, 0x2000, 545),
        DriveBus::Frame(0x93, 0, 6),
        DriveBus::Frame(0x52, 1, 128, {}, 0x33),
        DriveBus::Frame(0x50, 1, 0, std::vector<uint8_t>(128, 3), 0x33),
    };
    RCPtr<SIOWrapper> wrapper = bus.Wrapper();
    RCPtr<SIOManager> table = manager.GetSIOManager();
    size_t allocations = 0;
    size_t served = 0;
    std::vector<int> statuses;
    statuses.reserve(commands.size());
    {
        PeerThread script(bus.Peer(), [&](BusPeer& peer) {
            for (const AtariPeer::Command& c : commands) {
                statuses.push_back(peer.Transact(c).fStatus);
            }
        });
        while (wrapper->WaitForCommandFrame(script.GetDoneDescriptor()) == 0) {
            SIOCommandFrame frame;
            if (wrapper->GetCommandFrame(frame) != 0) {
                continue;
            }
            RCPtr<AbstractSIOHandler> handler = table->GetHandler(frame.fDevice);
            ASSERT_TRUE(handler.IsNotNull());
            const size_t before = tAllocations;
            handler->ProcessCommandFrame(frame, wrapper);
            allocations += tAllocations - before;
            served++;
        }
        script.Join();
    }
    EXPECT_EQ(served, commands.size());
    EXPECT_EQ(statuses, std::vector<int>(commands.size(), 'C'));
    EXPECT_EQ(allocations, 0u);
    bus.Wrapper()->SetFrameClock(nullptr);
}

} // namespace
