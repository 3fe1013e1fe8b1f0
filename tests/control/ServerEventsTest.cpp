// The bus loop with the server's event set: other descriptors are handled
// between frames without ending the wait; the keyboard and a stop request end it.
#include "control/ServerEvents.h"
#include "control/SignalPipe.h"

#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"
#include "support/FreeUdpPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads one byte per call from a pipe; asks the loop to stop after stopAfter bytes.
class PipeReader : public EventHandler {
public:
    PipeReader(ServerEvents& events, int descriptor, int stopAfter)
        : fEvents(events), fDescriptor(descriptor), fStopAfter(stopAfter)
    {
    }
    void HandleEvents(uint32_t) override
    {
        char byte;
        if (read(fDescriptor, &byte, 1) == 1 && ++fCalls == fStopAfter) {
            fEvents.RequestStop();
        }
    }
    int fCalls = 0;

private:
    ServerEvents& fEvents;
    int fDescriptor;
    int fStopAfter;
};

class ServerEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A NetSIO device nobody talks to: the loop sees no frame at all.
        const std::string name = "netsio:127.0.0.1:" + std::to_string(FreeUdpPort());
        fWrapper = new SIOWrapper(name.c_str());
        ASSERT_EQ(fWrapper->SetSIOServerMode(0), 0);
        fManager = new SIOManager(fWrapper);
        fManager->SetEventSource(&fEvents);
        ASSERT_EQ(pipe2(fData, O_NONBLOCK), 0);
        ASSERT_EQ(pipe2(fKey, O_NONBLOCK), 0);
    }
    void TearDown() override
    {
        fManager->SetEventSource(nullptr);
        for (int fd : {fData[0], fData[1], fKey[0], fKey[1]}) {
            close(fd);
        }
    }

    ServerEvents fEvents;
    RCPtr<SIOWrapper> fWrapper;
    RCPtr<SIOManager> fManager;
    int fData[2] = {-1, -1};
    int fKey[2] = {-1, -1};
};

TEST_F(ServerEventsTest, HandlersRunWithoutEndingTheWaitUntilStopped)
{
    PipeReader reader(fEvents, fData[0], 3);
    ASSERT_TRUE(fEvents.Add(fData[0], EPOLLIN, &reader));
    ASSERT_EQ(write(fData[1], "abc", 3), 3);
    // One byte per round: three rounds inside one call, the third asks to stop.
    EXPECT_EQ(fManager->DoServerLoop(fKey[0]), 1);
    EXPECT_EQ(reader.fCalls, 3);
    EXPECT_TRUE(fEvents.IsStopRequested());
    fEvents.Remove(fData[0]);
}

// A handler that asks the loop to return once (as a size change of the
// screen does).
class ReturnOnce : public EventHandler {
public:
    ReturnOnce(ServerEvents& events, int descriptor) : fEvents(events), fDescriptor(descriptor) {}
    void HandleEvents(uint32_t) override
    {
        char byte;
        if (read(fDescriptor, &byte, 1) == 1) {
            fEvents.RequestReturn();
        }
    }

private:
    ServerEvents& fEvents;
    int fDescriptor;
};

TEST_F(ServerEventsTest, ReturnRequestEndsOneWaitWithoutStopping)
{
    ReturnOnce handler(fEvents, fData[0]);
    ASSERT_TRUE(fEvents.Add(fData[0], EPOLLIN, &handler));
    ASSERT_EQ(write(fData[1], "w", 1), 1);
    EXPECT_EQ(fManager->DoServerLoop(fKey[0]), 1);
    EXPECT_FALSE(fEvents.IsStopRequested());
    // The request is used up: the next wait ends on the key, not at once.
    ASSERT_EQ(write(fKey[1], "k", 1), 1);
    EXPECT_EQ(fManager->DoServerLoop(fKey[0]), 0);
    fEvents.Remove(fData[0]);
}

TEST_F(ServerEventsTest, KeyEndsTheWaitAfterTheReadyHandlers)
{
    PipeReader reader(fEvents, fData[0], 100);
    ASSERT_TRUE(fEvents.Add(fData[0], EPOLLIN, &reader));
    ASSERT_EQ(write(fData[1], "x", 1), 1);
    ASSERT_EQ(write(fKey[1], "k", 1), 1);
    EXPECT_EQ(fManager->DoServerLoop(fKey[0]), 0);
    EXPECT_EQ(reader.fCalls, 1);

    // Another key descriptor replaces the first: only the new one ends the wait.
    int other[2];
    ASSERT_EQ(pipe2(other, O_NONBLOCK), 0);
    ASSERT_EQ(write(other[1], "k", 1), 1);
    EXPECT_EQ(fManager->DoServerLoop(other[0]), 0);
    close(other[0]);
    close(other[1]);

    // A new pipe under the numbers of the closed one is watched as well.
    ASSERT_EQ(pipe2(other, O_NONBLOCK), 0);
    ASSERT_EQ(write(other[1], "k", 1), 1);
    EXPECT_EQ(fManager->DoServerLoop(other[0]), 0);
    close(other[0]);
    close(other[1]);
    fEvents.Remove(fData[0]);
}

// A descriptor epoll cannot watch (a regular file) is waited on alone, as
// without the event set: it is always readable.
TEST_F(ServerEventsTest, UnwatchableKeyFallsBackToAPlainWait)
{
    char name[] = "/tmp/mvx-events-XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    EXPECT_FALSE(fEvents.SetKeyDescriptor(file));
    EXPECT_EQ(fManager->DoServerLoop(file), 0);
    close(file);
}

} // namespace

// Counts what the signal pipe hands on; a terminate stops the loop.
class SignalCounter : public SignalPipe::Listener {
public:
    explicit SignalCounter(ServerEvents& events) : fEvents(events) {}
    void SignalReceived(int signalNumber) override
    {
        fReceived.push_back(signalNumber);
        if (signalNumber == SIGTERM) {
            fEvents.RequestStop();
        }
    }
    std::vector<int> fReceived;

private:
    ServerEvents& fEvents;
};

// A storm of hang-ups that came before the loop looked is one hang-up (one
// reload), each other kind is kept once, in the order of arrival; a signal
// after the listener heard of the first is a new one.
TEST_F(ServerEventsTest, SignalsOfOneKindPendingTogetherAreOne)
{
    SignalCounter counter(fEvents);
    SignalPipe pipe(fEvents, counter);
    for (int i = 0; i < 20000; i++) {
        pipe.Notify(SIGHUP);
        if (i == 100) {
            pipe.Notify(SIGUSR1);
        }
    }
    pipe.Notify(SIGTERM);
    pipe.Notify(SIGTERM);
    EXPECT_EQ(fManager->DoServerLoop(fKey[0]), 1);
    EXPECT_EQ(counter.fReceived, (std::vector<int>{SIGHUP, SIGUSR1, SIGTERM}));

    counter.fReceived.clear();
    pipe.Notify(SIGHUP);
    pipe.Notify(SIGTERM);
    EXPECT_EQ(fManager->DoServerLoop(fKey[0]), 1);
    EXPECT_EQ(counter.fReceived, (std::vector<int>{SIGHUP, SIGTERM}));
}
