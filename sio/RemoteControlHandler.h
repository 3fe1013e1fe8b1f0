#pragma once

#include "core/CommandResultSink.h"
#include "core/RCPtr.h"
#include "sio/AbstractSIOHandler.h"
#include "sio/DataContainer.h"

#include <cstdint>

class CommandRunner;
class SIOTracer;

// The remote-control device (0x61): a program on the Atari sends short text
// commands (load, create and write drives, list host directories, run a shell
// command, show the status...) in one data frame, and fetches their text output
// as numbered 128-byte blocks after asking for its length. This device keeps
// the frames and the result buffer; the commands run in the command table
// above the drive table, reached through the CommandRunner role.
class RemoteControlHandler : public AbstractSIOHandler, private CommandResultSink {
public:
    // The Atari status after a failed (or still running) command frame, and after a good one.
    static constexpr int cStatusFailed = 146;
    static constexpr int cStatusOK = 1;

    // commands runs the command lines (not owned; it outlives the handler).
    explicit RemoteControlHandler(CommandRunner* commands);
    ~RemoteControlHandler() override;

    RemoteControlHandler(const RemoteControlHandler&) = delete;
    RemoteControlHandler& operator=(const RemoteControlHandler&) = delete;

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override;

    bool EnableHighSpeed(bool) override { return false; }
    bool EnableXF551Mode(bool) override { return false; }
    bool IsRemoteControlHandler() const override { return true; }

    // The result of the last command frame, each line ended by a zero byte.
    const RCPtr<DataContainer>& GetResults() const { return fResults; }

private:
    int Execute(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);
    int GetStatus(RCPtr<SIOWrapper>& wrapper);
    int ReadResult(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);

    // Runs the zero-separated commands of buffer[0..length) in order and stops at
    // the first that fails (false then). buffer[length] must be a zero byte.
    bool ProcessCommands(const uint8_t* buffer, unsigned length);
    void ClearResults();
    // The result buffer as the commands' sink.
    void AddLine(const char* text) override;

    enum { cMaxCommandLength = 65535 };

    int fLastStatus = cStatusOK;
    RCPtr<DataContainer> fResults;
    CommandRunner* fCommands;
    SIOTracer* fTracer;
    uint8_t fCommandBuffer[cMaxCommandLength + 1];
};
