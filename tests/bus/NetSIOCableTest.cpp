// The computer side of the NetSIO bus (the cable modes of the transfer tool):
// DirectSIOCommand and the disk operations against the device side of another
// SIOWrapper and against a hand-driven device, over loopback UDP.
#include "bus/NetSIODriver.h"
#include "core/Clock.h"
#include "core/ErrorObject.h"
#include "sio/SIOWrapper.h"
#include "support/AtariPeer.h"

#include "support/FreeUdpPort.h"
#include "support/RecordingTracer.h"
#include "support/HandDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string Name(uint16_t port)
{
    return "netsio:127.0.0.1:" + std::to_string(port);
}

// A drive on the device side of the bus, served on its own thread: 720 sectors
// of 128 bytes, sector n filled with n; sector 999 answers ERROR; format is
// refused; command 0x21 with aux 1 is acknowledged and then never completed.
class DriveThread {
public:
    explicit DriveThread(const std::string& name) : fDisk(721 * 128)
    {
        for (unsigned s = 1; s <= 720; s++) {
            std::memset(&fDisk[s * 128], static_cast<int>(s & 0xFF), 128);
        }
        EXPECT_EQ(pipe(fStop), 0);
        fSIO = new SIOWrapper(name.c_str());
        EXPECT_EQ(fSIO->SetSIOServerMode(0), 0);
        fThread = std::thread([this] { Serve(); });
    }
    ~DriveThread()
    {
        EXPECT_EQ(write(fStop[1], "x", 1), 1);
        fThread.join();
        close(fStop[0]);
        close(fStop[1]);
    }

    std::vector<uint8_t> fDisk;
    uint8_t fPercom[12] = {40, 1, 0, 18, 0, 0, 0, 128, 0xFF, 0, 0, 0};
    std::atomic<int> fFrames{0};

private:
    void Serve()
    {
        while (fSIO->WaitForCommandFrame(fStop[0]) != 1) {
            SIOCommandFrame frame;
            if (fSIO->GetCommandFrame(frame) != 0) {
                continue;
            }
            fFrames++;
            Answer(frame, *fSIO);
        }
    }

    void Answer(const SIOCommandFrame& frame, SIOWrapper& sio)
    {
        unsigned sector = frame.GetAux();
        uint8_t status[4] = {0x10, 0xFF, 0xE0, 0};
        switch (frame.fCommand) {
        case 0x53:
            sio.SendCommandACK();
            sio.SendComplete();
            sio.SendDataFrame(status, 4);
            return;
        case 0x4E:
            sio.SendCommandACK();
            sio.SendComplete();
            sio.SendDataFrame(fPercom, 12);
            return;
        case 0x4F:
            sio.SendCommandACK();
            if (sio.ReceiveDataFrame(fPercom, 12) == 0) {
                sio.SendComplete();
            } else {
                sio.SendError();
            }
            return;
        case 0x52:
            if (sector == 999) {
                sio.SendCommandACK();
                sio.SendError();
                sio.SendDataFrame(&fDisk[128], 128);
                return;
            }
            if (sector < 1 || sector > 720) {
                sio.SendCommandNAK();
                return;
            }
            sio.SendCommandACK();
            sio.SendComplete();
            sio.SendDataFrame(&fDisk[sector * 128], 128);
            return;
        case 0x50:
        case 0x57: {
            if (sector < 1 || sector > 720) {
                sio.SendCommandNAK();
                return;
            }
            uint8_t data[128];
            sio.SendCommandACK();
            if (sio.ReceiveDataFrame(data, 128) == 0) {
                std::memcpy(&fDisk[sector * 128], data, 128);
                sio.SendComplete();
            } else {
                sio.SendError();
            }
            return;
        }
        case 0x21:
            if (frame.fAux1 == 1) {
                sio.SendCommandACK(); // and never completes
                return;
            }
            sio.SendCommandNAK();
            return;
        default:
            sio.SendCommandNAK();
        }
    }

    RCPtr<SIOWrapper> fSIO;
    int fStop[2] = {-1, -1};
    std::thread fThread;
};

struct Cable {
    uint16_t fPort = FreeUdpPort();
    RCPtr<SIOWrapper> fHub;
    Cable()
    {
        fHub = new SIOWrapper(Name(fPort).c_str());
        EXPECT_EQ(fHub->Set1050CableMode(), 0);
    }
};

TEST(NetSIOCable, DiskOperationsAgainstTheDeviceSide)
{
    Cable cable;
    DriveThread drive(Name(cable.fPort));
    SIOWrapper& hub = *cable.fHub;

    uint8_t status[4] = {};
    ASSERT_EQ(hub.GetStatus(1, status), 0);
    EXPECT_EQ(status[0], 0x10);
    EXPECT_EQ(status[2], 0xE0);

    uint8_t sector[128];
    ASSERT_EQ(hub.ReadSector(1, 5, sector, 128), 0);
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + 128), std::vector<uint8_t>(128, 5));

    uint8_t data[128];
    for (int i = 0; i < 128; i++) {
        data[i] = static_cast<uint8_t>(255 - i);
    }
    ASSERT_EQ(hub.WriteSector(1, 7, data, 128), 0);
    EXPECT_EQ(std::memcmp(&drive.fDisk[7 * 128], data, 128), 0);
    data[0] = 0x42;
    ASSERT_EQ(hub.WriteAndVerifySector(1, 720, data, 128), 0);
    EXPECT_EQ(std::memcmp(&drive.fDisk[720 * 128], data, 128), 0);
    ASSERT_EQ(hub.ReadSector(1, 7, sector, 128), 0);
    EXPECT_EQ(sector[0], 0xFF);
    EXPECT_EQ(sector[127], 128);

    uint8_t percom[12] = {};
    ASSERT_EQ(hub.GetPercom(1, percom), 0);
    EXPECT_EQ(percom[0], 40);
    percom[3] = 26;
    ASSERT_EQ(hub.SetPercom(1, percom), 0);
    EXPECT_EQ(drive.fPercom[3], 26);

    uint8_t badSectors[128];
    EXPECT_EQ(hub.FormatDisk(1, badSectors, 128), SIOWrapper::eDeviceNAK);
    EXPECT_EQ(hub.ReadSector(1, 721, sector, 128), SIOWrapper::eDeviceNAK);
    EXPECT_EQ(hub.ReadSector(1, 999, sector, 128), SIOWrapper::eDeviceError);

    // A read without a buffer only makes the drive look at the disk; the data it
    // sends anyway must not disturb the next command.
    SIODirectCommand look = {};
    look.fDevice = 0x31;
    look.fCommand = 0x52;
    look.fAux1 = 4;
    look.fTimeout = 7;
    EXPECT_EQ(hub.DirectSIOCommand(look), 0);
    ASSERT_EQ(hub.ReadSector(1, 9, sector, 128), 0);
    EXPECT_EQ(sector[0], 9);
}

TEST(NetSIOCable, TimeoutsAreDeviceErrors)
{
    Cable cable;
    SIODirectCommand command = {};
    command.fDevice = 0x31;
    command.fCommand = 0x21;
    command.fAux1 = 1;
    command.fTimeout = 1;
    uint8_t buffer[128];
    command.fDataBuffer = buffer;
    command.fDataLength = 128;
    // Nobody on the bus.
    EXPECT_EQ(cable.fHub->DirectSIOCommand(command), SIOWrapper::eDeviceNoAck);
    // Acknowledged, never completed.
    DriveThread drive(Name(cable.fPort));
    EXPECT_EQ(cable.fHub->DirectSIOCommand(command), SIOWrapper::eDeviceTimeout);
}

// A device driven by hand, behaving like FujiNet: it asks for credit, sends
// COMPLETE, data and checksum as separate blocks, and expects one extra byte
// on every block it receives.
TEST(NetSIOCable, SeparateBlocksCreditAndBadChecksums)
{
    Cable cable;
    HandDevice hand(cable.fPort);
    auto send = [&](const std::vector<uint8_t>& m) { hand.Send(m); };
    auto receive = [&](int timeoutMs) { return hand.Receive(timeoutMs); };
    std::vector<std::vector<uint8_t>> seen;
    std::thread device([&] {
        send({0xC1});
        for (int exchange = 0; exchange < 2; exchange++) {
            std::vector<uint8_t> m;
            uint8_t sync = 0;
            while (!(m = receive(2000)).empty()) {
                seen.push_back(m);
                if (m[0] == 0x18) {
                    sync = m[1];
                    break;
                }
            }
            send({0xC6, 0});
            seen.push_back(receive(1000)); // the credit update
            send({0x81, sync, 1, 'A', 0, 0});
            std::vector<uint8_t> data(128, 0x33);
            uint8_t checksum = AtariPeer::Checksum(data.data(), 128);
            std::vector<uint8_t> block(129, 0x33);
            block[0] = 0x02;
            send({0x02, 'C'});
            send(block);
            send({0x02, static_cast<uint8_t>(exchange == 0 ? checksum ^ 1 : checksum)});
        }
    });
    uint8_t sector[128] = {};
    EXPECT_EQ(cable.fHub->ReadSector(1, 0x0102, sector, 128), SIOWrapper::eDeviceBadChecksum);
    EXPECT_EQ(cable.fHub->ReadSector(1, 0x0102, sector, 128), 0);
    device.join();
    EXPECT_EQ(sector[0], 0x33);
    EXPECT_EQ(sector[127], 0x33);

    using Bytes = std::vector<uint8_t>;
    uint8_t frame[5] = {0x31, 0x52, 0x02, 0x01, 0};
    frame[4] = AtariPeer::Checksum(frame, 4);
    Bytes block = {0x02, frame[0], frame[1], frame[2], frame[3], frame[4], 0xFF};
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], Bytes{0x11});
    EXPECT_EQ(seen[1], block);
    EXPECT_EQ(seen[2], (Bytes{0x18, 1}));
    EXPECT_EQ(seen[3], (Bytes{0xC7, 3}));
    EXPECT_EQ(seen[5], block);
    EXPECT_EQ(seen[6], (Bytes{0x18, 2}));
}

// A clock that only the device moves on, one microsecond at a time while it
// waits for the next datagram: the time it reads at each arrival is then no
// later than the time the datagram was sent at.
class DeviceClock : public MiscUtils::TimeSource {
public:
    uint64_t Now() override { return fNow.load(); }
    void Sleep(uint64_t microseconds) override { fNow.fetch_add(microseconds); }

private:
    std::atomic<uint64_t> fNow{1000};
};

// FujiNet-PC samples the command line between the datagrams it reads; it lost
// about one frame in ten thousand whose command-off came right behind it.
TEST(NetSIOCable, CommandLineIsHeldAroundTheFrame)
{
    Cable cable;
    DeviceClock clock;
    cable.fHub->SetFrameClock(&clock);
    HandDevice hand(cable.fPort);
    std::vector<std::pair<uint8_t, uint64_t>> seen; // message id, time of arrival
    std::thread device([&] {
        hand.Send({0xC1});
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (seen.size() < 3 && std::chrono::steady_clock::now() < giveUp) {
            const std::vector<uint8_t> m = hand.Receive(0);
            if (m.empty()) {
                clock.Sleep(1);
                continue;
            }
            seen.emplace_back(m[0], clock.Now());
            if (m[0] == 0x18 && m.size() >= 2) {
                hand.Send({0x81, m[1], 1, 'N', 0, 0});
            }
        }
        clock.Sleep(1000000000); // whatever the hub still waits for is over
    });
    uint8_t status[4];
    EXPECT_EQ(cable.fHub->GetStatus(1, status), SIOWrapper::eDeviceNAK);
    device.join();
    cable.fHub->SetFrameClock(nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, 0x11);
    EXPECT_EQ(seen[1].first, 0x02);
    EXPECT_EQ(seen[2].first, 0x18);
    EXPECT_GE(seen[1].second - seen[0].second, NetSIODriver::cCommandLeadMicros);
    EXPECT_GE(seen[2].second - seen[1].second, NetSIODriver::cCommandTailMicros);
}

// A frame the device did not hear is sent once more; an answer "not for me" is not.
TEST(NetSIOCable, UnansweredFrameIsSentAgain)
{
    Cable cable;
    HandDevice hand(cable.fPort);
    std::vector<uint8_t> syncs;
    std::thread device([&] {
        hand.Send({0xC1});
        std::vector<uint8_t> m;
        while (syncs.size() < 3 && !(m = hand.Receive(2000)).empty()) {
            if (m[0] != 0x18 || m.size() < 2) {
                continue;
            }
            syncs.push_back(m[1]);
            if (syncs.size() == 2) {
                hand.Send({0x81, m[1], 1, 'N', 0, 0});
            } else if (syncs.size() == 3) {
                hand.Send({0x81, m[1], 0, 0, 0, 0});
            }
        }
    });
    uint8_t status[4];
    EXPECT_EQ(cable.fHub->GetStatus(1, status), SIOWrapper::eDeviceNAK);
    EXPECT_EQ(cable.fHub->GetStatus(1, status), SIOWrapper::eDeviceNoAck);
    device.join();
    EXPECT_TRUE(hand.Receive(0).empty()) << "the refused frame was repeated";
    EXPECT_EQ(syncs, (std::vector<uint8_t>{1, 2, 3}));
}

// A drive driven by hand whose answer to the read of sector 5 comes only after
// the computer side gave up on it, while the read of sector 6 is under way. The
// late answer may be the drive's own, in sync responses or in plain bytes, or
// come from another sender; the read of sector 6 must get sector 6 or fail,
// never sector 5.
TEST(NetSIOCable, LateAnswerIsNeverTakenForTheNextCommand)
{
    enum ELate { eSyncLate, ePlainLate, eOtherSender };
    struct Case {
        const char* fName;
        ELate fLate;
        int fFirstResult;
    } cases[] = {
        {"drive acknowledged, data late", eSyncLate, SIOWrapper::eDeviceTimeout},
        {"drive silent, then plain bytes", ePlainLate, SIOWrapper::eDeviceNoAck},
        {"answer from another sender", eOtherSender, SIOWrapper::eDeviceTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fName);
        Cable cable;
        HandDevice drive(cable.fPort);
        HandDevice other(cable.fPort);
        auto complete = [&](const HandDevice& from, unsigned sector) {
            std::vector<uint8_t> block(1, 0x02);
            block.insert(block.end(), 128, static_cast<uint8_t>(sector));
            block.push_back(AtariPeer::Checksum(block.data() + 1, 128));
            from.Send({0x01, 'C'});
            from.Send(block);
        };
        // Acknowledged by the sync response of that number, or by a plain byte.
        auto answer = [&](const HandDevice& from, int sync, unsigned sector) {
            if (sync >= 0) {
                from.Send({0x81, static_cast<uint8_t>(sync), 1, 'A', 0, 0});
            } else {
                from.Send({0x01, 'A'});
            }
            complete(from, sector);
        };
        std::atomic<bool> gaveUp{false};
        std::thread device([&] {
            drive.Send({0xC1});
            unsigned sector = 0;
            bool lateSent = false;
            std::vector<uint8_t> m;
            while (!(m = drive.Receive(5000)).empty()) {
                const size_t got = m.size();
                if (got >= 6 && m[0] == 0x02) {
                    sector = m[3] | m[4] << 8;
                } else if (got >= 1 && m[0] == 0x11 && gaveUp && !lateSent) {
                    // The next command begins: now the late answer to sector 5.
                    lateSent = true;
                    if (c.fLate == eSyncLate) {
                        complete(drive, 5);
                    } else if (c.fLate == ePlainLate) {
                        answer(drive, -1, 5);
                    }
                } else if (got >= 2 && m[0] == 0x18) {
                    if (sector == 5 && c.fLate != ePlainLate) {
                        drive.Send({0x81, m[1], 1, 'A', 0, 0}); // and nothing more in time
                    } else if (sector == 6) {
                        if (c.fLate == eOtherSender) {
                            answer(other, m[1], 5);
                        }
                        answer(drive, m[1], 6);
                        return;
                    }
                }
            }
        });
        SIODirectCommand first = {};
        uint8_t sector[128] = {};
        first.fDevice = 0x31;
        first.fCommand = 0x52;
        first.fAux1 = 5;
        first.fTimeout = 1;
        first.fDataBuffer = sector;
        first.fDataLength = 128;
        EXPECT_EQ(cable.fHub->DirectSIOCommand(first), c.fFirstResult);
        gaveUp = true;
        int result = cable.fHub->ReadSector(1, 6, sector, 128);
        device.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::vector<uint8_t>(sector, sector + 128), std::vector<uint8_t>(128, 6));
    }
}

// Third parties on the computer side's port: their bus messages never count,
// are dropped and counted in one warning shown from trace level 1 on, and a
// flood of their link requests is not answered one by one.
TEST(NetSIOCable, DatagramsFromOtherSendersAreDroppedAndCounted)
{
    ScopedRecordingTracer levelZero(SIOTracer::eTraceMessages);
    ScopedRecordingTracer levelOne(SIOTracer::eTraceMessages | SIOTracer::eTraceSummary);
    Cable cable;
    DriveThread drive(Name(cable.fPort));
    uint8_t status[4] = {};
    ASSERT_EQ(cable.fHub->GetStatus(1, status), 0);

    HandDevice other(cable.fPort);
    auto send = [&](const std::vector<uint8_t>& m) { other.Send(m); };
    for (int i = 0; i < 25; i++) {
        send({0x81, static_cast<uint8_t>(i), 1, 'A', 0, 0});
        send({0x01, 'C'});
        send({0x02, 1, 2, 3, 4});
        send({0x11});
    }
    uint8_t sector[128] = {};
    ASSERT_EQ(cable.fHub->ReadSector(1, 9, sector, 128), 0);
    EXPECT_EQ(std::vector<uint8_t>(sector, sector + 128), std::vector<uint8_t>(128, 9));
    const std::string warning = "Warning: NetSIO: dropped 100 datagrams from other senders";
    auto has = [&](const RecordingTracer& t) {
        std::vector<std::string> lines = t.Lines();
        return std::find(lines.begin(), lines.end(), warning) != lines.end();
    };
    EXPECT_TRUE(has(*levelOne)) << levelOne->fText;
    EXPECT_FALSE(has(*levelZero)) << levelZero->fText;

    for (int i = 0; i < 50; i++) {
        send({0xC2});
    }
    ASSERT_EQ(cable.fHub->GetStatus(1, status), 0);
    int answers = 0;
    for (std::vector<uint8_t> m; !(m = other.Receive(0)).empty();) {
        answers += m[0] == 0xC3;
    }
    EXPECT_GE(answers, 1);
    EXPECT_LT(answers, 50);
}

TEST(NetSIOCable, ServerRequestsAreRefusedInCableMode)
{
    Cable cable;
    SIOCommandFrame frame;
    EXPECT_EQ(cable.fHub->GetCommandFrame(frame), EINVAL);
    EXPECT_EQ(cable.fHub->SendComplete(), EINVAL);
    // The port is taken: a second computer side cannot listen on it.
    RCPtr<SIOWrapper> second = new SIOWrapper(Name(cable.fPort).c_str());
    EXPECT_EQ(second->Set1050CableMode(), EADDRINUSE);
}

TEST(NetSIOCable, DeviceNamesAreParsed)
{
    struct Case {
        const char* fName;
        bool fOpens;
        const char* fProblem; // what the refusal names
    } cases[] = {
        {"netsio:", true, ""},
        {"netsio:127.0.0.1:9997", true, ""},
        {"netsio::9998", true, ""},
        {"netsio:127.0.0.1:", true, ""},
        {"netsio:localhost:9997", true, ""},
        {"netsio:127.0.0.1:0", false, "the port \"0\" is not a number from 1 to 65535"},
        {"netsio:127.0.0.1:65536", false, "the port \"65536\" is not a number from 1 to 65535"},
        {"netsio:localhost:99999", false, "the port \"99999\" is not a number from 1 to 65535"},
        {"netsio:127.0.0.1:-5", false, "the port \"-5\" is not a number from 1 to 65535"},
        {"netsio:127.0.0.1:12ab", false, "the port \"12ab\" is not a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        bool opened = false;
        try {
            RCPtr<SIOWrapper> sio = new SIOWrapper(c.fName);
            opened = true;
        } catch (const ErrorObject& e) {
            EXPECT_EQ(std::string(e.GetMessage()), std::string("error opening ") + c.fName + ": " + c.fProblem +
                                                       " (the form is netsio:HOST:PORT, for example "
                                                       "netsio:127.0.0.1:9997)");
        }
        EXPECT_EQ(opened, c.fOpens) << c.fName;
    }
}

} // namespace
