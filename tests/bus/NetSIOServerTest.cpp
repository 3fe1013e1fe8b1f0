// The NetSIO device side of SIOWrapper (server mode) against the Atari-side
// peer over loopback UDP.
#include "bus/NetSIODriver.h"
#include "core/Clock.h"
#include "sio/SIOWrapper.h"
#include "support/AtariPeer.h"
#include "support/RecordingTracer.h"
#include "support/ServeLoops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Handler = FrameHandler;

struct Bus {
    AtariPeer fPeer;
    RCPtr<SIOWrapper> fSIO;

    explicit Bus(uint64_t keepAliveMicros = NetSIODriver::cKeepAliveMicros,
                 uint64_t frameWaitMicros = NetSIODriver::cFrameWaitMicros)
    {
        std::string name = fPeer.DeviceName();
        fSIO = new SIOWrapper(name.c_str(), new NetSIODriver(name.c_str(), keepAliveMicros, frameWaitMicros));
        EXPECT_EQ(fSIO->SetSIOServerMode(0), 0);
    }

    // Serves frames with the handler while the script runs on the peer; returns
    // the number of frames served.
    int Run(const Handler& handler, const std::function<void(AtariPeer&)>& script)
    {
        PeerThread thread(fPeer, [&](AtariPeer& peer) {
            EXPECT_TRUE(peer.WaitForDevice(2000));
            script(peer);
        });
        int unfetched = 0;
        const int frames = ServeFramesUntilDone(*fSIO, thread.GetDoneDescriptor(), handler, &unfetched);
        EXPECT_EQ(unfetched, 0);
        return frames;
    }
};

std::vector<uint8_t> Pattern(unsigned length, uint8_t seed)
{
    std::vector<uint8_t> data(length);
    for (unsigned i = 0; i < length; i++) {
        data[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return data;
}

// A drive that answers every read-type command with a pattern of the asked length.
Handler Reader(unsigned length, std::vector<SIOCommandFrame>* seen = nullptr)
{
    return [length, seen](const SIOCommandFrame& frame, SIOWrapper& sio) {
        if (seen) {
            seen->push_back(frame);
        }
        std::vector<uint8_t> data = Pattern(length, frame.fAux1);
        EXPECT_EQ(sio.SendCommandACK(), 0);
        EXPECT_EQ(sio.SendComplete(), 0);
        EXPECT_EQ(sio.SendDataFrame(data.data(), length), 0);
    };
}

TEST(NetSIOServer, CommandFrameArrivesWithItsBytesAndArrivalTime)
{
    Bus bus;
    std::vector<SIOCommandFrame> seen;
    uint64_t before = 0;
    uint64_t after = 0;
    AtariPeer::Result r;
    bus.Run(
        [&](const SIOCommandFrame& frame, SIOWrapper& sio) {
            after = MiscUtils::get_current_time();
            Reader(128, &seen)(frame, sio);
        },
        [&](AtariPeer& peer) {
            before = MiscUtils::get_current_time();
            r = peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, 0x1234, 128));
        });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].fDevice, 0x31);
    EXPECT_EQ(seen[0].fCommand, 0x52);
    EXPECT_EQ(seen[0].fAux1, 0x34);
    EXPECT_EQ(seen[0].fAux2, 0x12);
    EXPECT_GE(seen[0].fReceptionTime, before);
    EXPECT_LE(seen[0].fReceptionTime, after);
    EXPECT_EQ(r.fAck, AtariPeer::eAck);
    EXPECT_EQ(r.fWriteSize, 0u);
    EXPECT_EQ(r.fStatus, 'C');
    EXPECT_TRUE(r.fEarlyBytes.empty());
    ASSERT_TRUE(r.fHaveData);
    EXPECT_TRUE(r.fChecksumOk);
    EXPECT_EQ(r.fData, Pattern(128, 0x34));
}

TEST(NetSIOServer, DataFramesOfEveryLengthArriveIntact)
{
    // 545 bytes and more travel in several blocks.
    for (unsigned length : {1u, 4u, 128u, 256u, 511u, 512u, 545u, 1500u}) {
        Bus bus;
        AtariPeer::Result r;
        bus.Run(Reader(length),
                [&](AtariPeer& peer) { r = peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, 9, length)); });
        EXPECT_EQ(r.fStatus, 'C') << length;
        ASSERT_TRUE(r.fHaveData) << length;
        EXPECT_TRUE(r.fChecksumOk) << length;
        EXPECT_EQ(r.fData, Pattern(length, 9)) << length;
    }
}

TEST(NetSIOServer, BadCommandChecksumIsDroppedAndReleasedAtOnce)
{
    Bus bus;
    AtariPeer::Result bad;
    AtariPeer::Result good;
    int frames = bus.Run(Reader(4), [&](AtariPeer& peer) {
        AtariPeer::Command c = AtariPeer::MakeCommand(0x31, 0x53, 0, 4);
        c.fBadChecksum = true;
        bad = peer.Transact(c);
        good = peer.Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4));
    });
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(bad.fAck, AtariPeer::eNotForMe);
    // "Not for me" is the answer to the frame's own sync: the emulator, which
    // stalls 40 ms on a sync nobody answers, goes on at once.
    EXPECT_EQ(bad.fStatus, -1);
    EXPECT_EQ(good.fAck, AtariPeer::eAck);
    EXPECT_TRUE(good.fChecksumOk);
}

TEST(NetSIOServer, AnswersAsTheHandlerChose)
{
    struct Case {
        const char* fName;
        Handler fHandler;
        AtariPeer::EAnswer fAck;
        int fStatus;
        bool fHaveData;
    } cases[] = {
        {"nak", [](const SIOCommandFrame&, SIOWrapper& sio) { EXPECT_EQ(sio.SendCommandNAK(), 0); },
         AtariPeer::eNak, -1, false},
        {"error with data",
         [](const SIOCommandFrame&, SIOWrapper& sio) {
             uint8_t data[128] = {1, 2, 3};
             EXPECT_EQ(sio.SendCommandACK(), 0);
             EXPECT_EQ(sio.SendError(), 0);
             EXPECT_EQ(sio.SendDataFrame(data, 128), 0);
         },
         AtariPeer::eAck, 'E', true},
        // Nobody acknowledges: the computer is released, nothing else is sent.
        {"unanswered", [](const SIOCommandFrame&, SIOWrapper&) {}, AtariPeer::eNotForMe, -1, false},
    };
    for (const Case& c : cases) {
        Bus bus;
        AtariPeer::Result r;
        bus.Run(c.fHandler, [&](AtariPeer& peer) {
            r = peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, 1, 128));
        });
        EXPECT_EQ(r.fAck, c.fAck) << c.fName;
        EXPECT_EQ(r.fStatus, c.fStatus) << c.fName;
        EXPECT_EQ(r.fHaveData, c.fHaveData) << c.fName;
        EXPECT_EQ(r.fWriteSize, 0u) << c.fName;
    }
}

// A drive that takes one data frame and reports what ReceiveDataFrame said.
Handler Writer(unsigned length, std::vector<uint8_t>& received, int& result)
{
    return [length, &received, &result](const SIOCommandFrame&, SIOWrapper& sio) {
        received.assign(length, 0);
        EXPECT_EQ(sio.SendCommandACK(), 0);
        result = sio.ReceiveDataFrame(received.data(), length);
        EXPECT_EQ(result == 0 ? sio.SendComplete() : sio.SendError(), 0);
    };
}

TEST(NetSIOServer, WriteDataFrameIsReceivedAndAcknowledged)
{
    struct Case {
        uint8_t fDevice, fCommand;
        unsigned fLength;
    } cases[] = {{0x31, 0x50, 128}, {0x31, 0x57, 256}, {0x31, 0x4F, 12}, {0x31, 0xD0, 128}, {0x40, 0x57, 40},
                 {0x61, 0x43, 600}};
    for (const Case& c : cases) {
        Bus bus;
        std::vector<uint8_t> received;
        int result = -1;
        AtariPeer::Result r;
        std::vector<uint8_t> data = Pattern(c.fLength, 0x80);
        bus.Run(Writer(c.fLength, received, result), [&](AtariPeer& peer) {
            AtariPeer::Command command = AtariPeer::MakeCommand(c.fDevice, c.fCommand, 3);
            command.fWriteData = data;
            r = peer.Transact(command);
        });
        EXPECT_EQ(r.fAck, AtariPeer::eAck) << int(c.fCommand);
        EXPECT_EQ(r.fWriteSize, c.fLength + 1) << int(c.fCommand);
        EXPECT_EQ(r.fDataAck, AtariPeer::eAck) << int(c.fCommand);
        EXPECT_EQ(r.fStatus, 'C') << int(c.fCommand);
        EXPECT_EQ(result, 0) << int(c.fCommand);
        EXPECT_EQ(received, data) << int(c.fCommand);
    }
}

TEST(NetSIOServer, WriteWithBadDataChecksumIsRefused)
{
    Bus bus;
    std::vector<uint8_t> received;
    int result = -1;
    AtariPeer::Result r;
    bus.Run(Writer(128, received, result), [&](AtariPeer& peer) {
        AtariPeer::Command command = AtariPeer::MakeCommand(0x31, 0x50, 3);
        command.fWriteData = Pattern(128, 1);
        command.fBadDataChecksum = true;
        r = peer.Transact(command);
    });
    EXPECT_EQ(r.fDataAck, AtariPeer::eNak);
    EXPECT_EQ(result, SIOWrapper::eDeviceBadChecksum);
    EXPECT_EQ(r.fStatus, 'E');
    EXPECT_NE(received, Pattern(128, 1));
}

// The write size goes out only on the acknowledge of a frame that is received:
// atari800 keeps it, and the next read would become a write.
TEST(NetSIOServer, WriteSizeOnlyOnWriteAcknowledges)
{
    Bus bus;
    std::vector<AtariPeer::Result> results;
    bus.Run(
        [](const SIOCommandFrame& frame, SIOWrapper& sio) {
            uint8_t data[128] = {};
            if (frame.fAux1 == 1) {
                EXPECT_EQ(sio.SendCommandNAK(), 0); // a refused write
            } else if (frame.fAux1 == 2) {
                // A write to a protected disk: ACK, take the frame, then ERROR.
                EXPECT_EQ(sio.SendCommandACK(), 0);
                EXPECT_EQ(sio.ReceiveDataFrame(data, 128), 0);
                EXPECT_EQ(sio.SendError(), 0);
            } else {
                Reader(128)(frame, sio);
            }
        },
        [&](AtariPeer& peer) {
            AtariPeer::Command write = AtariPeer::MakeCommand(0x31, 0x50, 1);
            write.fWriteData = Pattern(128, 0);
            results.push_back(peer.Transact(write));
            results.push_back(peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, 3, 128)));
            write.fAux1 = 2;
            results.push_back(peer.Transact(write));
            results.push_back(peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, 4, 128)));
        });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].fAck, AtariPeer::eNak);
    EXPECT_EQ(results[0].fWriteSize, 0u);
    EXPECT_EQ(results[1].fWriteSize, 0u);
    EXPECT_TRUE(results[1].fChecksumOk);
    EXPECT_EQ(results[2].fWriteSize, 129u);
    EXPECT_EQ(results[2].fDataAck, AtariPeer::eAck);
    EXPECT_EQ(results[2].fStatus, 'E');
    EXPECT_EQ(results[3].fWriteSize, 0u);
    EXPECT_EQ(results[3].fData, Pattern(128, 4));
}

// Raw messages as other computer sides send them: frames as single bytes, data
// frames split into blocks that each carry an extra byte, and sync numbers
// across the wrap from 255 to 0.
TEST(NetSIOServer, ToleratesSplitFramesExtraBytesAndSyncWrap)
{
    Bus bus;
    std::vector<uint8_t> received(128);
    int result = -1;
    std::vector<std::vector<uint8_t>> answers;
    std::vector<SIOCommandFrame> seen;
    bus.Run(
        [&](const SIOCommandFrame& frame, SIOWrapper& sio) {
            seen.push_back(frame);
            EXPECT_EQ(sio.SendCommandACK(), 0);
            if (frame.fCommand == 0x50) {
                result = sio.ReceiveDataFrame(received.data(), 128);
            }
            EXPECT_EQ(sio.SendComplete(), 0);
        },
        [&](AtariPeer& peer) {
            uint8_t status[5] = {0x31, 0x53, 0, 0, 0};
            status[4] = AtariPeer::Checksum(status, 4);
            peer.SendRaw({0x11});
            for (uint8_t b : status) {
                peer.SendRaw({0x01, b});
            }
            peer.SendRaw({0x18, 255});
            answers.push_back(peer.Receive(500));
            answers.push_back(peer.Receive(500));

            uint8_t write[5] = {0x31, 0x50, 7, 0, 0};
            write[4] = AtariPeer::Checksum(write, 4);
            peer.SendRaw({0x11});
            peer.SendRaw({0x02, write[0], write[1], write[2], write[3], write[4], 0x99, 0x98});
            peer.SendRaw({0x18, 0});
            answers.push_back(peer.Receive(500));
            std::vector<uint8_t> data = Pattern(128, 0x40);
            std::vector<uint8_t> first = {0x02};
            first.insert(first.end(), data.begin(), data.begin() + 60);
            first.push_back(0x11); // each block's own extra byte
            std::vector<uint8_t> second = {0x02};
            second.insert(second.end(), data.begin() + 60, data.end());
            second.push_back(0x22);
            peer.SendRaw(first);
            peer.SendRaw(second);
            peer.SendRaw({0x09, AtariPeer::Checksum(data.data(), 128), 1});
            answers.push_back(peer.Receive(500));
            answers.push_back(peer.Receive(500));
        });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].fCommand, 0x53);
    EXPECT_EQ(seen[1].fAux1, 7);
    using Bytes = std::vector<uint8_t>;
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], (Bytes{0x81, 255, 1, 'A', 0, 0}));
    EXPECT_EQ(answers[1], (Bytes{0x01, 'C'}));
    EXPECT_EQ(answers[2], (Bytes{0x81, 0, 1, 'A', 129, 0}));
    EXPECT_EQ(answers[3], (Bytes{0x81, 1, 1, 'A', 0, 0}));
    EXPECT_EQ(answers[4], (Bytes{0x01, 'C'}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received, Pattern(128, 0x40));
}

TEST(NetSIOServer, AutobaudAnswersAtTheComputersRate)
{
    Bus bus;
    ASSERT_EQ(bus.fSIO->SetBaudrate(57600), 0);
    ASSERT_EQ(bus.fSIO->SetAutobaud(true), 0);
    std::vector<int> rates;
    std::vector<AtariPeer::Result> results;
    bus.Run(
        [&](const SIOCommandFrame& frame, SIOWrapper& sio) {
            rates.push_back(sio.GetBaudrate());
            Reader(4)(frame, sio);
        },
        [&](AtariPeer& peer) {
            for (uint32_t rate : {19200u, 57600u, 19040u, 56000u, 19200u}) {
                AtariPeer::Command c = AtariPeer::MakeCommand(0x31, 0x53, 0, 4);
                c.fBaudrate = rate;
                results.push_back(peer.Transact(c));
            }
        });
    EXPECT_EQ(rates, (std::vector<int>{19200, 57600, 19200, 57600, 19200}));
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results[0].fSpeeds.empty());
    EXPECT_EQ(results[1].fSpeeds, std::vector<uint32_t>{57600});
    EXPECT_EQ(results[2].fSpeeds, std::vector<uint32_t>{19200});
    EXPECT_EQ(results[3].fSpeeds, std::vector<uint32_t>{57600});
    EXPECT_EQ(results[4].fSpeeds, std::vector<uint32_t>{19200});
    for (const AtariPeer::Result& r : results) {
        EXPECT_TRUE(r.fChecksumOk);
    }
}

TEST(NetSIOServer, WithoutAutobaudFramesAtAnotherRateAreNoise)
{
    Bus bus;
    ASSERT_EQ(bus.fSIO->SetBaudrate(19200), 0);
    ASSERT_EQ(bus.fSIO->SetAutobaud(false), 0);
    AtariPeer::Result fast;
    AtariPeer::Result slow;
    int frames = bus.Run(Reader(4), [&](AtariPeer& peer) {
        AtariPeer::Command c = AtariPeer::MakeCommand(0x31, 0x53, 0, 4);
        c.fBaudrate = 57600;
        fast = peer.Transact(c);
        c.fBaudrate = 19200;
        slow = peer.Transact(c);
    });
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(fast.fAck, AtariPeer::eNotForMe);
    EXPECT_EQ(slow.fAck, AtariPeer::eAck);
}

TEST(NetSIOServer, XF551AnswersAtItsRateAndSwitchesBack)
{
    Bus bus;
    std::vector<int> rates;
    std::vector<AtariPeer::Result> results;
    bus.Run(
        [&](const SIOCommandFrame& frame, SIOWrapper& sio) {
            uint8_t data[4] = {0x10, 0xFF, 0xE0, 0};
            if (frame.fCommand == 0xD3) {
                EXPECT_EQ(sio.SendCommandACKXF551(), 0);
                rates.push_back(sio.GetBaudrate());
                EXPECT_EQ(sio.SendComplete(), 0);
                EXPECT_EQ(sio.SendDataFrameXF551(data, 4), 0);
            } else if (frame.fCommand == 0xD0) {
                uint8_t sector[128];
                EXPECT_EQ(sio.SendCommandACKXF551(), 0);
                EXPECT_EQ(sio.ReceiveDataFrame(sector, 128), 0);
                EXPECT_EQ(sio.SendCompleteXF551(), 0);
            } else {
                Reader(4)(frame, sio);
            }
            rates.push_back(sio.GetBaudrate());
        },
        [&](AtariPeer& peer) {
            results.push_back(peer.Transact(AtariPeer::MakeCommand(0x31, 0xD3, 0, 4)));
            AtariPeer::Command write = AtariPeer::MakeCommand(0x31, 0xD0, 1);
            write.fWriteData = Pattern(128, 3);
            results.push_back(peer.Transact(write));
            results.push_back(peer.Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4)));
        });
    EXPECT_EQ(rates, (std::vector<int>{38400, 19200, 19200, 19200}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].fSpeeds, std::vector<uint32_t>{38400});
    EXPECT_TRUE(results[0].fChecksumOk);
    EXPECT_EQ(results[1].fWriteSize, 129u);
    EXPECT_EQ(results[1].fStatus, 'C');
    // The next answers start back at the standard rate.
    EXPECT_EQ(results[2].fSpeeds, std::vector<uint32_t>{19200});
    EXPECT_TRUE(results[2].fChecksumOk);
}

// The link: ping until answered, then "connected"; alive requests while idle;
// no credit requests; "connected" again when an emulator comes back, also after
// a restart so quick that no alive request went unanswered.
TEST(NetSIOServer, AnnouncesAgainAfterTheComputerSideReturns)
{
    Bus bus(20000); // keep-alive every 20 ms
    AtariPeer::Result before;
    AtariPeer::Result after;
    int connectsWhileAnswered = 0;
    int connectsBeforeAway = 0;
    int alivesWhileAway = 0;
    bus.Run(Reader(4), [&](AtariPeer& peer) {
        before = peer.Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4));
        int connects = peer.fConnects;
        peer.ServiceUntil([&] { return peer.fConnects > connects; });
        connectsWhileAnswered = peer.fConnects - connects;
        // The emulator goes away: alive requests go unanswered until the device
        // counts the link as lost and pings again.
        peer.fAnswerLink = false;
        const int alives = peer.fAliveRequests;
        const int pings = peer.fPings;
        peer.ServiceUntil([&] { return peer.fPings > pings; });
        alivesWhileAway = peer.fAliveRequests - alives;
        connectsBeforeAway = peer.fConnects;
        peer.fAnswerLink = true;
        peer.ServiceUntil([&] { return peer.fConnects > connectsBeforeAway; });
        after = peer.Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4));
    });
    EXPECT_EQ(before.fAck, AtariPeer::eAck);
    EXPECT_GE(connectsWhileAnswered, 1);
    EXPECT_GE(alivesWhileAway, NetSIODriver::cLostAfterUnanswered);
    EXPECT_GT(bus.fPeer.fConnects, connectsBeforeAway);
    EXPECT_GE(bus.fPeer.fPings, 2);
    EXPECT_EQ(bus.fPeer.fCreditRequests, 0);
    EXPECT_EQ(after.fAck, AtariPeer::eAck);
}

// An emulator started after the server: the pings come quickly until it
// answers, then the link settles on the (here very long) keep-alive interval.
TEST(NetSIOServer, AnnouncesQuicklyUntilAnswered)
{
    Bus bus(60000000); // keep-alive once a minute
    bus.fPeer.fAnswerLink = false;
    int pingsBeforeAnswer = 0;
    int pingsAfterConnect = -1;
    int alivesAfterConnect = -1;
    AtariPeer::Result answer;
    PeerThread script(bus.fPeer, [&](AtariPeer& peer) {
        for (int waited = 0; peer.fPings < 3 && waited < 5000; waited += 10) {
            peer.Service(10);
        }
        pingsBeforeAnswer = peer.fPings;
        peer.fAnswerLink = true;
        if (!peer.WaitForDevice(5000)) {
            return;
        }
        answer = peer.Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4));
        int pings = peer.fPings;
        peer.Service(200);
        pingsAfterConnect = peer.fPings - pings;
        alivesAfterConnect = peer.fAliveRequests;
    });
    Handler reader = Reader(4);
    for (;;) {
        int result = bus.fSIO->WaitForCommandFrame(script.GetDoneDescriptor());
        if (result == 0) {
            SIOCommandFrame frame;
            ASSERT_EQ(bus.fSIO->GetCommandFrame(frame), 0);
            reader(frame, *bus.fSIO);
        } else if (result != 2) {
            break;
        }
    }
    EXPECT_GE(pingsBeforeAnswer, 3);
    EXPECT_EQ(answer.fAck, AtariPeer::eAck);
    EXPECT_EQ(pingsAfterConnect, 0);
    EXPECT_EQ(alivesAfterConnect, 0);
}

// A third party that sends complete command frames to the server's port: the
// kernel keeps them away (nothing reaches the server to count or warn about)
// and only the computer side's frame is served.
TEST(NetSIOServer, FramesFromOtherSendersNeverReachTheServer)
{
    ScopedRecordingTracer levelOne(SIOTracer::eTraceMessages | SIOTracer::eTraceSummary);
    Bus bus;
    sockaddr_in device = {};
    socklen_t length = sizeof(device);
    ASSERT_EQ(getsockname(bus.fSIO->GetDeviceFileNo(), reinterpret_cast<sockaddr*>(&device), &length), 0);
    device.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int other = socket(AF_INET, SOCK_DGRAM, 0);
    uint8_t frame[5] = {0x31, 0x52, 7, 0, 0};
    frame[4] = AtariPeer::Checksum(frame, 4);
    for (uint8_t sync = 1; sync <= 20; sync++) {
        std::vector<std::vector<uint8_t>> messages = {
            {0x11}, {0x02, frame[0], frame[1], frame[2], frame[3], frame[4], 0xFF}, {0x18, sync}};
        for (const auto& m : messages) {
            sendto(other, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&device), sizeof(device));
        }
    }
    std::vector<SIOCommandFrame> seen;
    AtariPeer::Result r;
    int frames = bus.Run(Reader(128, &seen), [&](AtariPeer& peer) {
        r = peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, 3, 128));
    });
    close(other);
    EXPECT_EQ(r.fAck, AtariPeer::eAck);
    ASSERT_EQ(frames, 1);
    EXPECT_EQ(seen[0].fAux1, 3);
    EXPECT_EQ(levelOne->fText.find("dropped"), std::string::npos) << levelOne->fText;
}

// What the status line shows: the computer side's address, whether it is
// there, the rate of the last frame; each change is announced to the screen.
TEST(NetSIOServer, BusStateFollowsTheComputerSide)
{
    ScopedRecordingTracer screen(SIOTracer::eTraceIndications);
    Bus bus(20000); // keep-alive every 20 ms
    SIOBusState before;
    bus.fSIO->DescribeBus(before);
    EXPECT_EQ(before.fKind, SIOBusState::eNetSIO);
    EXPECT_EQ(std::string(before.fName), "127.0.0.1:" + std::to_string(bus.fPeer.GetPort()));
    EXPECT_EQ(before.fLink, SIOBusState::eLinkDown);
    EXPECT_EQ(before.fLastFrameBaudrate, 0u);
    EXPECT_FALSE(before.fSecondServer);

    int announcedDuring = 0;
    bus.Run(Reader(4), [&](AtariPeer& peer) {
        peer.Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4));
        // The link and the frame's rate are announced between exchanges.
        peer.ServiceUntil([&] { return screen->fBusChanges >= 1; });
        announcedDuring = screen->fBusChanges;
        // The emulator goes away: its alive requests go unanswered until the
        // device counts the link as lost and pings again.
        peer.fAnswerLink = false;
        const int pings = peer.fPings;
        peer.ServiceUntil([&] { return peer.fPings > pings; });
    });
    // One more wait notices the loss.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    bus.fSIO->WaitForCommandFrame(fds[0]);
    close(fds[0]);
    close(fds[1]);
    SIOBusState after;
    bus.fSIO->DescribeBus(after);
    EXPECT_EQ(after.fLink, SIOBusState::eLinkDown);
    EXPECT_EQ(after.fLastFrameBaudrate, 19200u);
    EXPECT_GE(announcedDuring, 1);
    EXPECT_GT(screen->fBusChanges, announcedDuring);
    EXPECT_TRUE(screen->fIndications.empty());
}

// A computer side that is quick enough for its first frame to be waiting with
// its answer to the first ping: the server takes both in its first wait, so the
// link and the frame's rate become known before it announced anything. They are
// still news for a screen that drew the bus at start.
TEST(NetSIOServer, AFrameTakenInTheFirstWaitIsStillAnnounced)
{
    ScopedRecordingTracer screen(SIOTracer::eTraceIndications);
    Bus bus(20000);
    // The ping the device sent at start is answered, and a whole status frame
    // follows at once, before the server waits.
    ASSERT_TRUE(bus.fPeer.ServiceUntil([&] { return bus.fPeer.fPings >= 1; }));
    uint8_t frame[6] = {0x02, 0x31, 0x53, 0x00, 0x00, 0};
    frame[5] = AtariPeer::Checksum(frame + 1, 4);
    bus.fPeer.SendRaw({0x11});
    bus.fPeer.SendRaw({frame[0], frame[1], frame[2], frame[3], frame[4], frame[5], 0xFF});
    bus.fPeer.SendRaw({0x18, bus.fPeer.NextSync()});
    PeerThread script(bus.fPeer, [&](AtariPeer& peer) { peer.ServiceUntil([&] { return screen->fBusChanges >= 1; }); });
    EXPECT_EQ(ServeFramesUntilDone(*bus.fSIO, script.GetDoneDescriptor(), Reader(4)), 1);
    EXPECT_GE(screen->fBusChanges, 1);
    SIOBusState state;
    bus.fSIO->DescribeBus(state);
    EXPECT_EQ(state.fLink, SIOBusState::eLinkUp);
    EXPECT_EQ(state.fLastFrameBaudrate, 19200u);
}

// Two servers on one machine for the same computer side: both learn of the
// other, and the first warns once.
TEST(NetSIOServer, SecondServerOnTheSameBusIsNoticed)
{
    ScopedRecordingTracer messages(SIOTracer::eTraceMessages);
    Bus bus(20000);
    RCPtr<SIOWrapper> second = new SIOWrapper(bus.fPeer.DeviceName().c_str());
    ASSERT_EQ(second->SetSIOServerMode(0), 0);
    SIOBusState state;
    second->DescribeBus(state);
    EXPECT_TRUE(state.fSecondServer);
    // The first hears of it once the second serves (drivehost may still refuse to).
    ASSERT_NE(second->GetBusClaim(), nullptr);
    second->GetBusClaim()->Poll();
    bus.Run(Reader(4), [&](AtariPeer& peer) { peer.Service(100); });
    bus.fSIO->DescribeBus(state);
    EXPECT_TRUE(state.fSecondServer);
    const std::string warning =
        "Warning: another server answers on the bus 127.0.0.1:" + std::to_string(bus.fPeer.GetPort()) + " too";
    std::vector<std::string> lines = messages->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << messages->fText;

    // A server alone on its bus says nothing of the kind.
    Bus alone;
    alone.fSIO->DescribeBus(state);
    EXPECT_FALSE(state.fSecondServer);
}

void NoteSignal(int) {}

TEST(NetSIOServer, WaitOutcomesWithTheSocket)
{
    Bus bus(NetSIODriver::cKeepAliveMicros, 50000); // a 50 ms frame wait
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Silence: -1 once the wait is over.
    EXPECT_EQ(bus.fSIO->WaitForCommandFrame(fds[0]), -1);
    // A signal interrupts the wait: 2.
    struct sigaction action = {};
    struct sigaction previous;
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    pthread_t self = pthread_self();
    std::atomic<bool> returned{false};
    std::thread interrupter([self, &returned] {
        // Again and again, in case one lands before the wait has begun.
        while (!returned) {
            usleep(5000);
            pthread_kill(self, SIGUSR1);
        }
    });
    EXPECT_EQ(bus.fSIO->WaitForCommandFrame(fds[0]), 2);
    returned = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    // The other descriptor: 1.
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    EXPECT_EQ(bus.fSIO->WaitForCommandFrame(fds[0]), 1);
    SIOCommandFrame frame;
    EXPECT_EQ(bus.fSIO->GetCommandFrame(frame), EAGAIN);
    // Answers without a frame are refused.
    EXPECT_EQ(bus.fSIO->SendCommandACK(), EINVAL);
    uint8_t data[4] = {};
    EXPECT_EQ(bus.fSIO->SendDataFrame(data, 4), EINVAL);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
