#include "bus/KernelSIODriver.h"
#include "bus/SIOSystemCalls.h"
#include "core/ErrorObject.h"
#include "sio/SIOWrapper.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

namespace {

// A kernel driver in a box: records every call and answers as scripted.
class FakeKernel : public SIOSystemCalls {
public:
    struct Call {
        unsigned long fRequest;
        unsigned long fArgument;
        SIODirectCommand fDirect;   // copy of the record, for request 4
        SIODataBuffer fBuffer;      // copy of the record, for 12, 13, 19
    };

    int Open(const char* path, int flags) override
    {
        fOpenedPath = path;
        fOpenFlags = flags;
        if (fOpenErrno) {
            errno = fOpenErrno;
            return -1;
        }
        return cFd;
    }
    int Close(int fd) override
    {
        fClosed.push_back(fd);
        return 0;
    }
    int IsTerminal(int fd) override
    {
        EXPECT_EQ(fd, cFd);
        return 0;
    }
    int Ioctl(int fd, unsigned long request, unsigned long argument) override
    {
        EXPECT_EQ(fd, cFd);
        if (request == KernelSIODriver::cGetVersion) {
            return fVersion;
        }
        Call call{request, argument, {}, {}};
        if (request == KernelSIODriver::cDirectCommand) {
            std::memcpy(&call.fDirect, reinterpret_cast<void*>(argument), sizeof(SIODirectCommand));
        }
        if (request == KernelSIODriver::cSendDataFrame || request == KernelSIODriver::cReceiveDataFrame ||
            request == KernelSIODriver::cSendDataFrameXF551) {
            std::memcpy(&call.fBuffer, reinterpret_cast<void*>(argument), sizeof(SIODataBuffer));
        }
        if (request == KernelSIODriver::cGetCommandFrame && !fFailErrno) {
            auto* frame = reinterpret_cast<SIOCommandFrame*>(argument);
            frame->fDevice = 0x31;
            frame->fCommand = 0x52;
            frame->fAux1 = 0x34;
            frame->fAux2 = 0x12;
            frame->fReceptionTime = 0x0123456789ABCDEFull;
        }
        if (request == KernelSIODriver::cReceiveDataFrame && !fFailErrno) {
            std::memset(call.fBuffer.fDataBuffer, 0x5A, call.fBuffer.fDataSize);
        }
        fCalls.push_back(call);
        if (fFailErrno) {
            errno = fFailErrno;
            return -1;
        }
        return request == KernelSIODriver::cGetBaudrate ? fBaudrate : 0;
    }
    int Select(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, struct timeval* timeout) override
    {
        fSelectCount = count;
        fSelectHadReadSet = readSet != nullptr;
        fSelectHadTimeout = timeout != nullptr;
        if (timeout) {
            fSelectTimeout = *timeout;
        }
        EXPECT_EQ(writeSet, nullptr);
        EXPECT_TRUE(exceptSet && FD_ISSET(cFd, exceptSet));
        if (fSelectResult > 0) {
            if (readSet && !fOtherReady) {
                FD_ZERO(readSet);
            }
            if (!fDeviceReady) {
                FD_ZERO(exceptSet);
            }
        }
        if (fSelectResult < 0) {
            errno = EINTR;
        }
        return fSelectResult;
    }

    static constexpr int cFd = 7;
    int fVersion = 0x2A0102;
    int fOpenErrno = 0;
    int fFailErrno = 0;
    int fBaudrate = 57600;
    std::string fOpenedPath;
    int fOpenFlags = -1;
    std::vector<Call> fCalls;
    std::vector<int> fClosed;
    int fSelectResult = 0;
    bool fDeviceReady = false;
    bool fOtherReady = false;
    int fSelectCount = 0;
    bool fSelectHadReadSet = false;
    bool fSelectHadTimeout = false;
    struct timeval fSelectTimeout = {0, 0};
};

struct Fixture {
    RCPtr<FakeKernel> fKernel = new FakeKernel;
    RCPtr<SIOWrapper> fWrapper;

    Fixture() { fWrapper = new SIOWrapper("/dev/fake0", fKernel.GetRawPointer()); }
};

std::string OpenFailure(const char* path, RCPtr<FakeKernel> kernel)
{
    try {
        RCPtr<SIOWrapper> wrapper = new SIOWrapper(path, kernel.GetRawPointer());
    } catch (const ErrorObject& e) {
        return e.GetMessage();
    }
    return "";
}

TEST(SIOWrapperKernel, OpensReadWriteAndClosesOnRelease)
{
    RCPtr<FakeKernel> kernel = new FakeKernel;
    {
        RCPtr<SIOWrapper> wrapper = new SIOWrapper(nullptr, kernel.GetRawPointer());
        EXPECT_EQ(kernel->fOpenedPath, "/dev/morvanix0");
        EXPECT_EQ(kernel->fOpenFlags, O_RDWR | O_CLOEXEC | O_NOCTTY);
        EXPECT_EQ(wrapper->GetDeviceFileNo(), FakeKernel::cFd);
        EXPECT_TRUE(kernel->fClosed.empty());
    }
    EXPECT_EQ(kernel->fClosed, std::vector<int>{FakeKernel::cFd});
}

// The message names the path, the system's reason and the way out: the serial
// port's hints, or for the kernel driver's own device the other buses.
TEST(SIOWrapperKernel, UnopenableDeviceNamesThePathTheReasonAndTheWayOut)
{
    const std::string noDriver = "error opening /dev/morvanix0: the Morvanix kernel driver is not installed; for an "
                                 "emulator name the NetSIO bus (-f netsio:HOST:PORT, e.g. netsio:127.0.0.1:9997), "
                                 "for a cable its serial port (-f serial:/dev/ttyUSB0)";
    const struct {
        const char* path;
        int error;
        std::string message;
    } cases[] = {
        {"/dev/nothing", ENOENT,
         "error opening /dev/nothing: No such file or directory (is the adapter plugged in? see /dev/serial/by-id/)"},
        {"/dev/ttyUSB0", EACCES,
         "error opening /dev/ttyUSB0: Permission denied (serial ports belong to the group dialout: sudo usermod -a "
         "-G dialout $USER, then log in again)"},
        {"/dev/ttyS0", EIO, "error opening /dev/ttyS0: Input/output error"},
        {nullptr, ENOENT, noDriver},
        {"/dev/morvanix0", ENOENT, noDriver},
        {"/dev/morvanix0", EACCES,
         "error opening /dev/morvanix0: Permission denied (serial ports belong to the group dialout: sudo usermod -a "
         "-G dialout $USER, then log in again)"},
    };
    for (const auto& c : cases) {
        RCPtr<FakeKernel> kernel = new FakeKernel;
        kernel->fOpenErrno = c.error;
        EXPECT_EQ(OpenFailure(c.path, kernel), c.message) << (c.path ? c.path : "(default)");
    }
    // The real system call path, on a name that cannot exist.
    try {
        RCPtr<SIOWrapper> wrapper = new SIOWrapper("/nonexistent/morvanix-device");
        ADD_FAILURE() << "opened a missing device";
    } catch (const FileOpenError& e) {
        EXPECT_STREQ(e.GetMessage(), "error opening /nonexistent/morvanix-device: No such file or directory (is the "
                                     "adapter plugged in? see /dev/serial/by-id/)");
    }
}

TEST(SIOWrapperKernel, VersionHandshake)
{
    struct Case {
        int fVersion;
        const char* fError; // empty when accepted
    } cases[] = {
        {0x2A0102, ""},
        {0x2A0103, ""},
        {0x2A01FF, ""},
        {0x2A0101, "morvanix kernel driver version mismatch!"},
        {0x2A0100, "morvanix kernel driver version mismatch!"},
        {0x2A0202, "morvanix kernel driver version mismatch!"},
        {0x290102, "morvanix kernel driver version mismatch!"},
        {0x12A0102, "morvanix kernel driver version mismatch!"},
        {0x2A02, "morvanix kernel driver version mismatch!"},
        {0, "morvanix kernel driver version mismatch!"},
        {-1, "cannot determine morvanix kernel driver version!"},
        {-22, "cannot determine morvanix kernel driver version!"},
    };
    for (const Case& c : cases) {
        RCPtr<FakeKernel> kernel = new FakeKernel;
        kernel->fVersion = c.fVersion;
        EXPECT_EQ(OpenFailure("/dev/fake0", kernel), c.fError) << std::hex << c.fVersion;
        // Refused or released, the device is closed exactly once.
        EXPECT_EQ(kernel->fClosed.size(), 1u) << std::hex << c.fVersion;
    }
}

// Every request of the driver table: the code and the integer argument.
TEST(SIOWrapperKernel, RequestCodesAndValueArguments)
{
    uint8_t buffer[16] = {};
    SIOCommandFrame frame;
    SIODirectCommand direct = {};
    struct Case {
        const char* fName;
        std::function<int(SIOWrapper&)> fCall;
        unsigned long fRequest;
        bool fValueArgument;
        unsigned long fValue;
    } cases[] = {
        {"Set1050CableMode", [](SIOWrapper& w) { return w.Set1050CableMode(); }, 0x4004A801, true, 0},
        {"SetProsystemCableMode", [](SIOWrapper& w) { return w.SetProsystemCableMode(); }, 0x4004A801, true, 1},
        {"SetSIOServerMode RING", [](SIOWrapper& w) { return w.SetSIOServerMode(0); }, 0x4004A801, true, 2},
        {"SetSIOServerMode DSR", [](SIOWrapper& w) { return w.SetSIOServerMode(1); }, 0x4004A801, true, 3},
        {"SetSIOServerMode CTS", [](SIOWrapper& w) { return w.SetSIOServerMode(2); }, 0x4004A801, true, 4},
        {"SetMode", [](SIOWrapper& w) { return w.SetMode(3); }, 0x4004A801, true, 3},
        {"SetBaudrate", [](SIOWrapper& w) { return w.SetBaudrate(57600); }, 0x4004A802, true, 57600},
        {"SetAutobaud on", [](SIOWrapper& w) { return w.SetAutobaud(true); }, 0x4004A803, true, 1},
        {"SetAutobaud off", [](SIOWrapper& w) { return w.SetAutobaud(false); }, 0x4004A803, true, 0},
        {"DirectSIOCommand", [&](SIOWrapper& w) { return w.DirectSIOCommand(direct); }, 0xC004A804, false,
         reinterpret_cast<unsigned long>(&direct)},
        {"GetCommandFrame", [&](SIOWrapper& w) { return w.GetCommandFrame(frame); }, 0x8004A805, false,
         reinterpret_cast<unsigned long>(&frame)},
        {"SendCommandACK", [](SIOWrapper& w) { return w.SendCommandACK(); }, 0xA806, false, 0},
        {"SendCommandNAK", [](SIOWrapper& w) { return w.SendCommandNAK(); }, 0xA807, false, 0},
        {"SendComplete", [](SIOWrapper& w) { return w.SendComplete(); }, 0xA80A, false, 0},
        {"SendError", [](SIOWrapper& w) { return w.SendError(); }, 0xA80B, false, 0},
        {"SendDataFrame", [&](SIOWrapper& w) { return w.SendDataFrame(buffer, 16); }, 0x4004A80C, false, 0},
        {"ReceiveDataFrame", [&](SIOWrapper& w) { return w.ReceiveDataFrame(buffer, 16); }, 0x8004A80D, false, 0},
        {"SetHighSpeedPause on", [](SIOWrapper& w) { return w.SetHighSpeedPause(true); }, 0x4004A80F, true, 1},
        {"SetHighSpeedPause off", [](SIOWrapper& w) { return w.SetHighSpeedPause(false); }, 0x4004A80F, true, 0},
        {"PrintDriverStatus", [](SIOWrapper& w) { return w.PrintDriverStatus(); }, 0xA810, false, 0},
        {"SendCommandACKXF551", [](SIOWrapper& w) { return w.SendCommandACKXF551(); }, 0xA811, false, 0},
        {"SendCompleteXF551", [](SIOWrapper& w) { return w.SendCompleteXF551(); }, 0xA812, false, 0},
        {"SendDataFrameXF551", [&](SIOWrapper& w) { return w.SendDataFrameXF551(buffer, 16); }, 0x4004A813, false,
         0},
    };
    for (const Case& c : cases) {
        Fixture f;
        EXPECT_EQ(c.fCall(*f.fWrapper), 0) << c.fName;
        ASSERT_EQ(f.fKernel->fCalls.size(), 1u) << c.fName;
        EXPECT_EQ(f.fKernel->fCalls[0].fRequest, c.fRequest) << c.fName;
        if (c.fValueArgument || c.fValue) {
            EXPECT_EQ(f.fKernel->fCalls[0].fArgument, c.fValue) << c.fName;
        }
        // A failing request hands back the errno value.
        f.fKernel->fFailErrno = EIO;
        EXPECT_EQ(c.fCall(*f.fWrapper), EIO) << c.fName;
        f.fKernel->fFailErrno = ENODEV;
        EXPECT_EQ(c.fCall(*f.fWrapper), ENODEV) << c.fName;
    }
}

TEST(SIOWrapperKernel, ServerModeRefusesUnknownCableWithoutRequest)
{
    Fixture f;
    EXPECT_EQ(f.fWrapper->SetSIOServerMode(3), 1);
    EXPECT_EQ(f.fWrapper->SetSIOServerMode(-1), 1);
    EXPECT_TRUE(f.fKernel->fCalls.empty());
}

TEST(SIOWrapperKernel, DataBufferRecordsCarryAddressAndLength)
{
    Fixture f;
    uint8_t out[128];
    uint8_t in[40] = {};
    EXPECT_EQ(f.fWrapper->SendDataFrame(out, 128), 0);
    EXPECT_EQ(f.fWrapper->SendDataFrameXF551(out, 3), 0);
    EXPECT_EQ(f.fWrapper->ReceiveDataFrame(in, 40), 0);
    ASSERT_EQ(f.fKernel->fCalls.size(), 3u);
    EXPECT_EQ(f.fKernel->fCalls[0].fBuffer.fDataBuffer, out);
    EXPECT_EQ(f.fKernel->fCalls[0].fBuffer.fDataSize, 128u);
    EXPECT_EQ(f.fKernel->fCalls[1].fBuffer.fDataBuffer, out);
    EXPECT_EQ(f.fKernel->fCalls[1].fBuffer.fDataSize, 3u);
    EXPECT_EQ(f.fKernel->fCalls[2].fBuffer.fDataBuffer, in);
    EXPECT_EQ(f.fKernel->fCalls[2].fBuffer.fDataSize, 40u);
    EXPECT_EQ(in[0], 0x5A);
    EXPECT_EQ(in[39], 0x5A);
}

TEST(SIOWrapperKernel, GetCommandFrameFillsTheRecord)
{
    Fixture f;
    SIOCommandFrame frame = {};
    ASSERT_EQ(f.fWrapper->GetCommandFrame(frame), 0);
    EXPECT_EQ(frame.fDevice, 0x31);
    EXPECT_EQ(frame.fCommand, 0x52);
    EXPECT_EQ(frame.GetAux(), 0x1234u);
    EXPECT_EQ(frame.fReceptionTime, 0x0123456789ABCDEFull);
}

TEST(SIOWrapperKernel, GetBaudrateFallsBackTo19200)
{
    Fixture f;
    EXPECT_EQ(f.fWrapper->GetBaudrate(), 57600);
    ASSERT_EQ(f.fKernel->fCalls.size(), 1u);
    EXPECT_EQ(f.fKernel->fCalls[0].fRequest, 0xA80Eu);
    f.fKernel->fFailErrno = EIO;
    EXPECT_EQ(f.fWrapper->GetBaudrate(), 19200);
}

// The transfer tool's disk operations: the direct command each one builds.
TEST(SIOWrapperKernel, DiskOperationsBuildDirectCommands)
{
    uint8_t buffer[256];
    struct Case {
        const char* fName;
        std::function<int(SIOWrapper&)> fCall;
        uint8_t fDevice, fCommand, fDirection, fTimeout;
        unsigned fAux;
        unsigned fLength;
    } cases[] = {
        {"ReadSector", [&](SIOWrapper& w) { return w.ReadSector(1, 0x1234, buffer, 256); }, 0x31, 0x52, 0, 7,
         0x1234, 256},
        {"WriteSector", [&](SIOWrapper& w) { return w.WriteSector(8, 720, buffer, 128); }, 0x38, 0x50, 1, 7, 720,
         128},
        {"WriteAndVerifySector", [&](SIOWrapper& w) { return w.WriteAndVerifySector(2, 65535, buffer, 128); },
         0x32, 0x57, 1, 7, 65535, 128},
        {"FormatDisk", [&](SIOWrapper& w) { return w.FormatDisk(3, buffer, 256); }, 0x33, 0x21, 0, 100, 0, 256},
        {"FormatEnhanced", [&](SIOWrapper& w) { return w.FormatEnhanced(4, buffer); }, 0x34, 0x22, 0, 100, 0,
         128},
        {"GetStatus", [&](SIOWrapper& w) { return w.GetStatus(5, buffer); }, 0x35, 0x53, 0, 7, 0, 4},
        {"GetPercom", [&](SIOWrapper& w) { return w.GetPercom(6, buffer); }, 0x36, 0x4E, 0, 7, 0, 12},
        {"SetPercom", [&](SIOWrapper& w) { return w.SetPercom(7, buffer); }, 0x37, 0x4F, 1, 7, 0, 12},
    };
    for (const Case& c : cases) {
        Fixture f;
        EXPECT_EQ(c.fCall(*f.fWrapper), 0) << c.fName;
        ASSERT_EQ(f.fKernel->fCalls.size(), 1u) << c.fName;
        const FakeKernel::Call& call = f.fKernel->fCalls[0];
        EXPECT_EQ(call.fRequest, 0xC004A804u) << c.fName;
        EXPECT_EQ(call.fDirect.fDevice, c.fDevice) << c.fName;
        EXPECT_EQ(call.fDirect.fCommand, c.fCommand) << c.fName;
        EXPECT_EQ(call.fDirect.fDirection, c.fDirection) << c.fName;
        EXPECT_EQ(call.fDirect.fTimeout, c.fTimeout) << c.fName;
        EXPECT_EQ(call.fDirect.fAux1 + 256u * call.fDirect.fAux2, c.fAux) << c.fName;
        EXPECT_EQ(call.fDirect.fDataLength, c.fLength) << c.fName;
        EXPECT_EQ(call.fDirect.fDataBuffer, buffer) << c.fName;
        // Device errors of the request come back unchanged.
        f.fKernel->fFailErrno = 1002;
        EXPECT_EQ(c.fCall(*f.fWrapper), 1002) << c.fName;
    }
}

TEST(SIOWrapperKernel, DiskOperationsRefuseBadArgumentsWithoutRequest)
{
    uint8_t buffer[128];
    struct Case {
        const char* fName;
        std::function<int(SIOWrapper&)> fCall;
    } cases[] = {
        {"read drive 9", [&](SIOWrapper& w) { return w.ReadSector(9, 1, buffer, 128); }},
        {"read drive 0", [&](SIOWrapper& w) { return w.ReadSector(0, 1, buffer, 128); }},
        {"read drive -1", [&](SIOWrapper& w) { return w.ReadSector(-1, 1, buffer, 128); }},
        {"read null", [&](SIOWrapper& w) { return w.ReadSector(1, 1, nullptr, 128); }},
        {"read length 0", [&](SIOWrapper& w) { return w.ReadSector(1, 1, buffer, 0); }},
        {"read sector 65536", [&](SIOWrapper& w) { return w.ReadSector(1, 65536, buffer, 128); }},
        {"write length 0", [&](SIOWrapper& w) { return w.WriteSector(1, 1, buffer, 0); }},
        {"write sector 65536", [&](SIOWrapper& w) { return w.WriteSector(1, 65536, buffer, 128); }},
        {"write drive 9", [&](SIOWrapper& w) { return w.WriteSector(9, 1, buffer, 128); }},
        {"verify null", [&](SIOWrapper& w) { return w.WriteAndVerifySector(1, 1, nullptr, 128); }},
        {"verify sector 70000", [&](SIOWrapper& w) { return w.WriteAndVerifySector(1, 70000, buffer, 128); }},
        {"format drive 0", [&](SIOWrapper& w) { return w.FormatDisk(0, buffer, 128); }},
        {"format null", [&](SIOWrapper& w) { return w.FormatDisk(1, nullptr, 128); }},
        {"enhanced drive 9", [&](SIOWrapper& w) { return w.FormatEnhanced(9, buffer); }},
        {"status null", [&](SIOWrapper& w) { return w.GetStatus(1, nullptr); }},
        {"status drive 9", [&](SIOWrapper& w) { return w.GetStatus(9, buffer); }},
        {"get percom drive 0", [&](SIOWrapper& w) { return w.GetPercom(0, buffer); }},
        {"set percom null", [&](SIOWrapper& w) { return w.SetPercom(1, nullptr); }},
    };
    for (const Case& c : cases) {
        Fixture f;
        EXPECT_EQ(c.fCall(*f.fWrapper), -1) << c.fName;
        EXPECT_TRUE(f.fKernel->fCalls.empty()) << c.fName;
    }
}

TEST(SIOWrapperKernel, WaitForCommandFrameOutcomes)
{
    struct Case {
        const char* fName;
        int fOther;
        int fSelectResult;
        bool fDeviceReady, fOtherReady;
        int fExpected;
        bool fIllegalMessage;
    } cases[] = {
        {"frame", 0, 1, true, false, 0, false},
        {"frame wins over key", 0, 2, true, true, 0, false},
        {"key", 0, 1, false, true, 1, false},
        {"silence", 0, 0, false, false, -1, false},
        {"select failed", 0, -1, false, false, 2, false},
        {"neither ready", 0, 1, false, false, -2, true},
        {"no other: frame", -1, 1, true, false, 0, false},
        {"no other: failed", -1, -1, false, false, 2, false},
        {"no other: neither ready", -1, 1, false, false, -1, true},
        {"higher other descriptor", 12, 1, false, true, 1, false},
    };
    for (const Case& c : cases) {
        ScopedRecordingTracer tracer(SIOTracer::eTraceDebug);
        Fixture f;
        f.fKernel->fSelectResult = c.fSelectResult;
        f.fKernel->fDeviceReady = c.fDeviceReady;
        f.fKernel->fOtherReady = c.fOtherReady;
        EXPECT_EQ(f.fWrapper->WaitForCommandFrame(c.fOther), c.fExpected) << c.fName;
        EXPECT_EQ(tracer->fText.find("illegal condition using select!") != std::string::npos, c.fIllegalMessage)
            << c.fName;
        if (c.fOther >= 0) {
            EXPECT_TRUE(f.fKernel->fSelectHadReadSet) << c.fName;
            ASSERT_TRUE(f.fKernel->fSelectHadTimeout) << c.fName;
            EXPECT_EQ(f.fKernel->fSelectTimeout.tv_sec, 15) << c.fName;
            EXPECT_EQ(f.fKernel->fSelectTimeout.tv_usec, 0) << c.fName;
            EXPECT_EQ(f.fKernel->fSelectCount, std::max(c.fOther, FakeKernel::cFd) + 1) << c.fName;
        } else {
            EXPECT_FALSE(f.fKernel->fSelectHadReadSet) << c.fName;
            EXPECT_FALSE(f.fKernel->fSelectHadTimeout) << c.fName;
            EXPECT_EQ(f.fKernel->fSelectCount, FakeKernel::cFd + 1) << c.fName;
        }
    }
}

// The status line's view of a kernel bus: the device path, and the rate of the
// last frame, asked for once the exchange is over (never between the frame and
// its answer).
TEST(SIOWrapperKernel, BusStateNamesTheDeviceAndTheLastFrameRate)
{
    Fixture f;
    SIOBusState state;
    f.fWrapper->DescribeBus(state);
    EXPECT_EQ(state.fKind, SIOBusState::eKernelDevice);
    EXPECT_EQ(std::string(state.fName), "/dev/fake0");
    EXPECT_EQ(state.fLink, SIOBusState::eLinkUnknown);
    EXPECT_EQ(state.fLastFrameBaudrate, 0u);
    EXPECT_FALSE(state.fSecondServer);

    SIOCommandFrame frame;
    ASSERT_EQ(f.fWrapper->GetCommandFrame(frame), 0);
    ASSERT_EQ(f.fWrapper->SendCommandACK(), 0);
    for (const FakeKernel::Call& call : f.fKernel->fCalls) {
        EXPECT_NE(call.fRequest, KernelSIODriver::cGetBaudrate);
    }
    f.fKernel->fSelectResult = 0;
    f.fWrapper->WaitForCommandFrame(0);
    ASSERT_FALSE(f.fKernel->fCalls.empty());
    f.fWrapper->DescribeBus(state);
    EXPECT_EQ(state.fLastFrameBaudrate, 57600u);
}

} // namespace
