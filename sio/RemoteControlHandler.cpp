#include "sio/RemoteControlHandler.h"

#include "core/Assert.h"
#include "core/CommandRunner.h"
#include "core/SIOTracer.h"
#include "sio/SIOWrapper.h"

#include <cstring>

namespace {

constexpr uint8_t cAtariEOL = 0x9B;
constexpr unsigned cBlockSize = 128;

static_assert(DataContainer::cMaxLength >= CommandResultSink::cMaxLength, "the result buffer holds every result");

} // namespace

RemoteControlHandler::RemoteControlHandler(CommandRunner* commands)
    : fResults(new DataContainer), fCommands(commands), fTracer(SIOTracer::GetInstance())
{
    MVX_ASSERT(commands != nullptr);
}

RemoteControlHandler::~RemoteControlHandler() = default;

// An exchange runs in the order 0x43 to send commands, 0x53 for outcome and length, and 0x52 for
// the result blocks. Other codes are refused.
int RemoteControlHandler::ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    fTracer->TraceCommandFrame(&frame.fDevice);
    switch (frame.fCommand) {
    case 0x43:
        return Execute(frame, wrapper);
    case 0x53:
        return GetStatus(wrapper);
    case 0x52:
        return ReadResult(frame, wrapper);
    default:
        return RefuseCommand(wrapper, fTracer, SIOTracer::eUnsupportedCommand);
    }
}

int RemoteControlHandler::Execute(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    fLastStatus = cStatusFailed;
    const unsigned length = frame.GetAux();
    int err = wrapper->SendCommandACK();
    if (err != 0) {
        fTracer->TraceDebug("send command ACK failed");
        ClearResults();
        return err;
    }
    if (length > 0) {
        err = wrapper->ReceiveDataFrame(fCommandBuffer, length);
        if (err != 0) {
            fTracer->TraceCommandError(err, 0xFF);
            fTracer->TraceDebug("receive data frame failed");
            ClearResults();
            return err;
        }
    }
    fCommandBuffer[length] = 0;
    ClearResults();

    if (length == 0 || ProcessCommands(fCommandBuffer, length)) {
        fTracer->TraceCommandOK();
        fTracer->TraceRemoteControlCommand();
        if (length > 0) {
            fTracer->TraceDataBlock(fCommandBuffer, length, "[ remote command ]");
        }
        err = wrapper->SendComplete();
        if (err != 0) {
            fTracer->TraceDebug("send complete failed");
            return err;
        }
        fLastStatus = cStatusOK;
        return 0;
    }
    fTracer->TraceCommandError(SIOTracer::eIllegalRemoteFrame, 0xFF);
    fTracer->TraceRemoteControlCommand();
    fTracer->TraceDataBlock(fCommandBuffer, length, "[ remote command ]");
    err = wrapper->SendError();
    if (err != 0) {
        fTracer->TraceDebug("send error failed");
        return err;
    }
    return SIOTracer::eIllegalRemoteFrame;
}

// The outcome is in the first byte and the result length in the last two, low byte first: 300
// bytes are reported as 0x2C, 0x01. The Atari works out from this how many blocks to read.
int RemoteControlHandler::GetStatus(RCPtr<SIOWrapper>& wrapper)
{
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    const unsigned length = fResults->GetLength();
    const uint8_t status[4] = {static_cast<uint8_t>(fLastStatus), 0, static_cast<uint8_t>(length & 0xFF),
                               static_cast<uint8_t>((length >> 8) & 0xFF)};
    fTracer->TraceCommandOK();
    fTracer->TraceRemoteControlStatus();
    fTracer->TraceDataBlock(status, sizeof(status), "[ get remote control status ]");
    err = wrapper->SendComplete();
    if (err != 0) {
        fTracer->TraceDebug("send complete failed");
        return err;
    }
    err = wrapper->SendDataFrame(status, sizeof(status));
    if (err != 0) {
        fTracer->TraceDebug("send data frame failed");
    }
    return err;
}

// Blocks count from 0. A result of 300 bytes has blocks 0 to 2: block 2 starts at offset 256 with
// 44 valid bytes, and block 3 starts at 384 and is refused. An empty result has no readable block
// at all.
int RemoteControlHandler::ReadResult(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    const unsigned block = frame.GetAux();
    const unsigned length = fResults->GetLength();
    const uint64_t offset = static_cast<uint64_t>(block) * cBlockSize;
    if (offset >= length) {
        RefuseCommand(wrapper, fTracer, SIOTracer::eIllegalSector);
        fTracer->TraceDebug("illegal sector number %d", static_cast<int>(block));
        return SIOTracer::eIllegalSector;
    }
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }

    uint8_t data[cBlockSize] = {};
    const unsigned valid = length - offset < cBlockSize ? static_cast<unsigned>(length - offset) : cBlockSize;
    int result = 0;
    if (fResults->CopyData(data, static_cast<unsigned>(offset), valid)) {
        // Line ends become Atari ends of line; the padding after the result stays 0.
        for (unsigned i = 0; i < valid; i++) {
            if (data[i] == 0) {
                data[i] = cAtariEOL;
            }
        }
        fTracer->TraceCommandOK();
        fTracer->TraceRemoteControlResult(static_cast<int>(block));
        fTracer->TraceDataBlock(data, cBlockSize, "[ read remote control result ]");
        err = wrapper->SendComplete();
        if (err != 0) {
            fTracer->TraceDebug("send complete failed");
            return err;
        }
    } else {
        result = SIOTracer::eDiskImageError;
        fTracer->TraceCommandError(result, 0xFF);
        fTracer->TraceRemoteControlResult(static_cast<int>(block));
        fTracer->TraceDataBlock(data, cBlockSize, "[ read remote control result ]");
        err = wrapper->SendError();
        if (err != 0) {
            fTracer->TraceDebug("send error failed");
            return err;
        }
    }
    // The data frame follows Error as well as Complete, so a failed copy still delivers a full
    // block. The copy error stays the return value even if this send fails too.
    err = wrapper->SendDataFrame(data, cBlockSize);
    if (err != 0) {
        fTracer->TraceDebug("send data frame failed");
        if (result == 0) {
            result = err;
        }
    }
    return result;
}

bool RemoteControlHandler::ProcessCommands(const uint8_t* buffer, unsigned length)
{
    MVX_ASSERT(buffer != nullptr && buffer[length] == 0);
    unsigned position = 0;
    while (position < length) {
        const char* text = reinterpret_cast<const char*>(buffer + position);
        const size_t textLength = strnlen(text, length - position);
        if (textLength > 0 && !fCommands->RunCommandLine(text, *this)) {
            return false;
        }
        position += static_cast<unsigned>(textLength) + 1;
    }
    return true;
}

// A new container replaces the old one instead of emptying it, so a holder of the earlier result,
// such as a caller of RunCommandLine, keeps its contents.
void RemoteControlHandler::ClearResults()
{
    fResults = new DataContainer;
}

void RemoteControlHandler::AddLine(const char* text)
{
    const size_t length = strlen(text);
    if (!LineFits(fResults->GetLength(), length)) {
        return;
    }
    fResults->AppendString(text);
    fResults->AppendByte(0);
}
