// The serial-port driver in server mode on a pseudo-terminal cable: real
// termios, reads and writes, the modem lines simulated behind the seam; the
// Atari side played on the cable's far end. The drive commands themselves run
// over this driver in the drive tests (AtrDriveTest, AtpDriveTest).
#include "bus/SerialSIODriver.h"
#include "bus/SIOSystemCalls.h"
#include "core/Clock.h"
#include "core/ErrorObject.h"
#include "sio/SIOWrapper.h"
#include "support/AtariPeer.h"
#include "support/RecordingTracer.h"
#include "support/SerialAtariPeer.h"
#include "support/ServeLoops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Handler = FrameHandler;

struct SerialBus {
    SerialAtariPeer fPeer;
    RCPtr<SIOWrapper> fSIO;

    explicit SerialBus(const std::string& name = "")
    {
        fSIO = new SIOWrapper(name.empty() ? fPeer.DeviceName().c_str() : name.c_str(), fPeer.Calls());
        EXPECT_EQ(fSIO->SetSIOServerMode(0), 0);
    }

    // Serves frames with the handler while the script runs; the frames served.
    int Run(const Handler& handler, const std::function<void(SerialAtariPeer&)>& script)
    {
        PeerThread thread(fPeer, script);
        return ServeFramesUntilDone(*fSIO, thread.GetDoneDescriptor(), handler);
    }
};

// Answers every frame as a drive reading 4 status bytes, noting the rate.
Handler Status(std::vector<int>* rates = nullptr)
{
    return [rates](const SIOCommandFrame&, SIOWrapper& sio) {
        if (rates) {
            rates->push_back(sio.GetBaudrate());
        }
        const uint8_t status[4] = {0x10, 0xFF, 0xE0, 0x00};
        EXPECT_EQ(sio.SendCommandACK(), 0);
        EXPECT_EQ(sio.SendComplete(), 0);
        EXPECT_EQ(sio.SendDataFrame(status, 4), 0);
    };
}

BusPeer::Command StatusCommand(int timeoutMs = 1000)
{
    BusPeer::Command c = BusPeer::MakeCommand(0x31, 0x53, 0, 4);
    c.fTimeoutMs = timeoutMs;
    return c;
}

TEST(SerialDriver, FrameArrivesWithItsBytesAndTime)
{
    SerialBus bus;
    std::vector<SIOCommandFrame> seen;
    uint64_t before = 0;
    BusPeer::Result r;
    bus.Run(
        [&](const SIOCommandFrame& frame, SIOWrapper& sio) {
            seen.push_back(frame);
            EXPECT_LE(frame.fReceptionTime, MiscUtils::get_current_time());
            Status()(frame, sio);
        },
        [&](SerialAtariPeer& peer) {
            before = MiscUtils::get_current_time();
            r = peer.Transact(BusPeer::MakeCommand(0x31, 0x53, 0x1234, 4));
        });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fDevice, 0x31);
    EXPECT_EQ(seen[0].fCommand, 0x53);
    EXPECT_EQ(seen[0].GetAux(), 0x1234u);
    EXPECT_GE(seen[0].fReceptionTime, before);
    EXPECT_EQ(r.fAck, BusPeer::eAck);
    EXPECT_EQ(r.fStatus, 'C');
    ASSERT_TRUE(r.fHaveData);
    EXPECT_TRUE(r.fChecksumOk);
    EXPECT_EQ(r.fData, (std::vector<uint8_t>{0x10, 0xFF, 0xE0, 0x00}));
}

TEST(SerialDriver, BadChecksumAndBytesWithoutTheCommandLineGetNoAnswer)
{
    SerialBus bus;
    BusPeer::Result bad;
    int strayAnswer = 0;
    BusPeer::Result good;
    int frames = bus.Run(Status(), [&](SerialAtariPeer& peer) {
        BusPeer::Command c = StatusCommand(300);
        c.fBadChecksum = true;
        bad = peer.Transact(c);
        // A whole valid frame, but sent while the command line is released
        // (another device's data, as far as the bus is concerned).
        uint8_t frame[5] = {0x31, 0x53, 0, 0, 0};
        frame[4] = BusPeer::Checksum(frame, 4);
        peer.Write(frame, 5);
        strayAnswer = peer.ReadByte(300);
        good = peer.Transact(StatusCommand());
    });
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(bad.fAck, BusPeer::eNoAnswer);
    EXPECT_EQ(strayAnswer, -1);
    EXPECT_EQ(good.fAck, BusPeer::eAck);
    EXPECT_EQ(good.fStatus, 'C');
    EXPECT_TRUE(good.fChecksumOk);
}

// With a DSR cable, a frame sent while another line (RI) is asserted and DSR
// idle is not a command, also right after a good DSR frame whose release the
// port counts only a little after its level showed it. Many times over: the
// faults are in the timing.
TEST(SerialDriver, FrameOnAnotherLineRightAfterAGoodOneGetsNoAnswer)
{
    SerialBus bus;
    ASSERT_EQ(bus.fSIO->SetSIOServerMode(1), 0);
    bus.fPeer.Cable().SetInputLine(TIOCM_DSR);
    bus.fPeer.Cable().SetCountLag(300);
    const int rounds = 60;
    int good = 0;
    int stray = 0;
    const int frames = bus.Run(Status(), [&](SerialAtariPeer& peer) {
        uint8_t frame[5] = {0x31, 0x53, 0, 0, 0};
        frame[4] = BusPeer::Checksum(frame, 4);
        for (int i = 0; i < rounds; i++) {
            // Tried again as the Atari does: on a loaded machine the port may
            // read the stray frame only together with this one, and drop both.
            BusPeer::Result r;
            for (int attempt = 0; attempt < 3 && r.fAck != BusPeer::eAck; attempt++) {
                r = peer.Transact(StatusCommand());
            }
            good += r.fAck == BusPeer::eAck && r.fHaveData && r.fChecksumOk ? 1 : 0;
            peer.Cable().SetLine(TIOCM_RNG, true);
            peer.Write(frame, 5);
            const int whileAsserted = peer.ReadByte(2);
            peer.Cable().SetLine(TIOCM_RNG, false);
            const int afterwards = peer.ReadByte(40);
            stray += whileAsserted >= 0 || afterwards >= 0 ? 1 : 0;
        }
    });
    EXPECT_EQ(good, rounds);
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(frames, rounds);
}

// The port is the server's alone: another program (here another user) that
// opens it while it is served gets EBUSY, as with the kernel device.
TEST(SerialDriver, ThePortIsOpenedExclusively)
{
    SerialBus bus;
    EXPECT_TRUE(bus.fPeer.Cable().IsPortExclusive());
    if (geteuid() != 0) {
        GTEST_SKIP() << "opening as another user needs root";
    }
    const std::string slave = bus.fPeer.Cable().GetSlavePath();
    ASSERT_EQ(chmod(slave.c_str(), 0666), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd < 0 && errno == EBUSY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(SerialDriver, WriteDataFramesAreCheckedAndAcknowledged)
{
    SerialBus bus;
    std::vector<int> results;
    std::vector<uint8_t> received(128);
    BusPeer::Result good;
    BusPeer::Result bad;
    BusPeer::Result late;
    std::vector<uint8_t> marks; // byte 3 of the buffer after each frame
    bus.Run(
        [&](const SIOCommandFrame&, SIOWrapper& sio) {
            EXPECT_EQ(sio.SendCommandACK(), 0);
            int result = sio.ReceiveDataFrame(received.data(), 128);
            results.push_back(result);
            marks.push_back(received[3]);
            EXPECT_EQ(result == 0 ? sio.SendComplete() : sio.SendError(), 0);
        },
        [&](SerialAtariPeer& peer) {
            BusPeer::Command c = BusPeer::MakeCommand(0x31, 0x50, 7);
            c.fWriteData.assign(128, 0x5A);
            c.fWriteData[3] = 0x11;
            good = peer.Transact(c);
            c.fBadDataChecksum = true;
            c.fWriteData[3] = 0x22;
            bad = peer.Transact(c);
            // A computer side that lost the processor after the ACK.
            c.fBadDataChecksum = false;
            c.fWriteData[3] = 0x33;
            c.fWriteDelayMs = 400;
            late = peer.Transact(c);
        });
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(late.fDataAck, BusPeer::eAck);
    EXPECT_EQ(late.fStatus, 'C');
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(good.fDataAck, BusPeer::eAck);
    EXPECT_EQ(good.fStatus, 'C');
    EXPECT_EQ(results[1], SIOWrapper::eDeviceBadChecksum);
    EXPECT_EQ(bad.fDataAck, BusPeer::eNak);
    EXPECT_EQ(bad.fStatus, 'E');
    // The refused frame left the buffer as the good one filled it.
    EXPECT_EQ(marks, (std::vector<uint8_t>{0x11, 0x11, 0x33}));
}

TEST(SerialDriver, AutobaudFollowsTheComputersRate)
{
    SerialBus bus;
    ASSERT_EQ(bus.fSIO->SetBaudrate(57600), 0);
    ASSERT_EQ(bus.fSIO->SetAutobaud(true), 0);
    std::vector<int> rates;
    BusPeer::Result fast;
    BusPeer::Result slow;
    bus.Run(Status(&rates), [&](SerialAtariPeer& peer) {
        BusPeer::Command c = StatusCommand();
        c.fBaudrate = 57600;
        fast = peer.Transact(c);
        c.fBaudrate = 19200;
        slow = peer.Transact(c);
    });
    EXPECT_EQ(fast.fStatus, 'C');
    EXPECT_EQ(slow.fStatus, 'C');
    // Each frame failed once at the other rate before it was heard.
    EXPECT_EQ(rates, (std::vector<int>{57600, 19200}));
    const std::vector<unsigned> set = bus.fPeer.Cable().GetRatesSet();
    EXPECT_NE(std::find(set.begin(), set.end(), SerialSIODriver::cHighSpeedWireRate), set.end());

    // Without autobaud a frame at another rate is noise.
    ASSERT_EQ(bus.fSIO->SetAutobaud(false), 0);
    ASSERT_EQ(bus.fSIO->SetBaudrate(19200), 0);
    int frames = bus.Run(Status(), [&](SerialAtariPeer& peer) {
        BusPeer::Command c = StatusCommand(300);
        c.fBaudrate = 57600;
        fast = peer.Transact(c);
    });
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(fast.fAck, BusPeer::eNoAnswer);
}

TEST(SerialDriver, CablePulledMidFrameIsReportedAndThePortComesBack)
{
    SerialBus bus;
    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
    BusPeer::Result after;
    int frames = bus.Run(Status(), [&](SerialAtariPeer& peer) {
        peer.Cable().SetCommand(true);
        const uint8_t part[3] = {0x31, 0x53, 0x00};
        peer.Write(part, sizeof(part));
        peer.Cable().Pull();
        peer.Cable().PlugIn();
        // The computer retries until the port is open again (within a second).
        for (int attempt = 0; attempt < 20 && after.fAck == BusPeer::eNoAnswer; attempt++) {
            after = peer.Transact(StatusCommand(250));
        }
    });
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(after.fStatus, 'C');
    EXPECT_TRUE(after.fChecksumOk);
    const std::vector<std::string> lines = messages->Lines();
    ASSERT_EQ(lines.size(), 2u) << messages->fText;
    EXPECT_EQ(lines[0].rfind("Error: serial port /dev/mvx-test-port lost (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "serial port /dev/mvx-test-port is back");
}

// The status line's view of a serial bus: the port, the rate of the last frame,
// and the link down while the cable is out, each change announced.
TEST(SerialDriver, BusStateNamesThePortTheLastRateAndALostCable)
{
    SerialBus bus;
    ScopedRecordingTracer tracer(SIOTracer::eTraceIndications);
    SIOBusState state;
    bus.fSIO->DescribeBus(state);
    EXPECT_EQ(state.fKind, SIOBusState::eSerialPort);
    EXPECT_EQ(std::string(state.fName), "/dev/mvx-test-port");
    EXPECT_EQ(state.fLink, SIOBusState::eLinkUnknown);
    EXPECT_EQ(state.fLastFrameBaudrate, 0u);

    bus.Run(Status(), [](SerialAtariPeer& peer) { EXPECT_EQ(peer.Transact(StatusCommand()).fStatus, 'C'); });
    bus.fSIO->DescribeBus(state);
    EXPECT_EQ(state.fLastFrameBaudrate, 19200u);
    const int changes = tracer->fBusChanges;
    EXPECT_GE(changes, 1);

    // A descriptor that is always ready ends each wait after one look at the port.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(write(ready[1], "x", 1), 1);
    bus.fPeer.Cable().Pull();
    EXPECT_EQ(bus.fSIO->WaitForCommandFrame(ready[0]), 1);
    EXPECT_EQ(bus.fSIO->WaitForCommandFrame(ready[0]), 1);
    bus.fSIO->DescribeBus(state);
    EXPECT_EQ(state.fLink, SIOBusState::eLinkDown);
    EXPECT_GT(tracer->fBusChanges, changes);
    close(ready[0]);
    close(ready[1]);
}

TEST(SerialDriver, ThePortIsChosenByNameOrBecauseItIsATerminal)
{
    // A plain path that opens as a terminal runs the serial driver.
    SerialAtariPeer peer;
    RCPtr<SIOWrapper> sio = new SIOWrapper(peer.Cable().GetSlavePath().c_str(), peer.Calls());
    ASSERT_EQ(sio->SetSIOServerMode(1), 0);
    peer.Cable().SetInputLine(TIOCM_DSR);
    BusPeer::Result r;
    {
        PeerThread thread(peer, [&](SerialAtariPeer& p) { r = p.Transact(StatusCommand()); });
        ASSERT_EQ(sio->WaitForCommandFrame(thread.GetDoneDescriptor()), 0);
        SIOCommandFrame frame;
        ASSERT_EQ(sio->GetCommandFrame(frame), 0);
        Status()(frame, *sio);
    }
    EXPECT_EQ(r.fStatus, 'C');

    struct Case {
        std::string name;
        bool seam;
        const char* message;
    } cases[] = {
        {"serial:/dev/mvx-no-such-port", true,
         "error opening serial:/dev/mvx-no-such-port: no such serial port (is the adapter plugged in? see "
         "/dev/serial/by-id/)"},
        // A pseudo-terminal without the simulated lines has none.
        {"serial:" + peer.Cable().GetSlavePath(), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            RCPtr<SIOWrapper> w = c.seam ? new SIOWrapper(c.name.c_str(), peer.Calls())
                                         : new SIOWrapper(c.name.c_str(), new SIOSystemCalls);
            ADD_FAILURE() << "opened";
        } catch (const ErrorObject& e) {
            const std::string message = e.GetMessage();
            if (c.message) {
                EXPECT_EQ(message, c.message);
            } else {
                EXPECT_NE(message.find(": the port cannot report its modem lines ("), std::string::npos) << message;
            }
        }
    }
}

} // namespace
