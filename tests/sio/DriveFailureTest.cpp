// Failed driver requests while the sector drive answers: the command ends at the
// failed request with its errno, says which request failed, and a line left at
// the XF551 rate is put back.
#include "image/AtrMemoryImage.h"
#include "sio/AtrSIOHandler.h"
#include "support/FakeBus.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(DriveFailure, CommandStopsAtTheFailedRequest)
{
    struct Case {
        uint8_t command;
        std::vector<std::string> answers;
        std::string debug;
    } cases[] = {
        {0x52, {"ACK"}, "Debug: send command ACK failed\n"},
        // The XF551 acknowledge succeeds, the complete fails, the rate is reset.
        {0xD2, {"COMPLETE"}, "Debug: send complete failed\nDebug: resetting baudrate\n"},
        {0x50, {"ACK"}, "Debug: send command ACK failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RCPtr<FakeBus> bus(new FakeBus);
        RCPtr<SIOWrapper> wrapper(new SIOWrapper("/dev/fake-sio", bus.GetRawPointer()));
        RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
        ASSERT_TRUE(image->CreateImage(e90kDisk));
        RCPtr<AtrSIOHandler> drive(new AtrSIOHandler(image));
        drive->EnableXF551Mode(true);
        bus->fFailErrno = EIO;

        ScopedRecordingTracer debug(SIOTracer::eTraceDebug);
        SIOCommandFrame frame = {0x31, c.command, 1, 0, 0};
        EXPECT_EQ(drive->ProcessCommandFrame(frame, wrapper), EIO);
        EXPECT_EQ(bus->fAnswers, c.answers);
        EXPECT_EQ(debug->fText, c.debug);
    }
}

TEST(DriveFailure, LostDataFrameLeavesTheImageAlone)
{
    RCPtr<FakeBus> bus(new FakeBus);
    RCPtr<SIOWrapper> wrapper(new SIOWrapper("/dev/fake-sio", bus.GetRawPointer()));
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    ASSERT_TRUE(image->CreateImage(e90kDisk));
    image->SetChanged(false);
    RCPtr<AtrSIOHandler> drive(new AtrSIOHandler(image));
    ScopedRecordingTracer debug(SIOTracer::eTraceDebug);
    SIOCommandFrame frame = {0x31, 0x50, 1, 0, 0};
    EXPECT_EQ(drive->ProcessCommandFrame(frame, wrapper), EIO);
    EXPECT_EQ(bus->fAnswers, (std::vector<std::string>{"ACK", "RECEIVE FAILED"}));
    EXPECT_EQ(debug->fText, "Debug: receive data frame failed\n");
    EXPECT_FALSE(image->IsChanged());
}

} // namespace
