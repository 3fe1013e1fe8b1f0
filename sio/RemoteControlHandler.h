#pragma once

#include "core/RCPtr.h"
#include "sio/AbstractSIOHandler.h"
#include "sio/DataContainer.h"

#include <cstdint>

class AutoSavePolicy;
class DeviceManager;
class SIOTracer;
class StatusDisplay;

// The remote-control device (0x61): a program on the Atari sends short text
// commands (load, create and write drives, list host directories, run a shell
// command, show the status...) in one data frame, and fetches their text output
// as numbered 128-byte blocks after asking for its length. Commands act through
// the drive table and redraw the screen. Running host commands and loading host
// files is this device's purpose; nothing else here starts a shell.
class RemoteControlHandler : public AbstractSIOHandler {
public:
    // The Atari status after a failed (or still running) command frame, and after a good one.
    static constexpr int cStatusFailed = 146;
    static constexpr int cStatusOK = 1;
    // Longest wait for a shell command once its input is closed.
    static constexpr int cDefaultShellTimeout = 5;

    // The drive table is required; without a display nothing is redrawn.
    RemoteControlHandler(DeviceManager* manager, StatusDisplay* display);
    ~RemoteControlHandler() override;

    RemoteControlHandler(const RemoteControlHandler&) = delete;
    RemoteControlHandler& operator=(const RemoteControlHandler&) = delete;

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override;

    bool EnableHighSpeed(bool) override { return false; }
    bool EnableXF551Mode(bool) override { return false; }
    bool IsRemoteControlHandler() const override { return true; }

    // Runs the zero-separated commands of buffer[0..length) in order and stops at
    // the first that fails (false then). buffer[length] must be a zero byte.
    bool ProcessCommands(const uint8_t* buffer, unsigned length, RCPtr<SIOWrapper>& wrapper);
    // Runs one non-empty command; its output goes to the result lines.
    bool ProcessCommand(const char* text, RCPtr<SIOWrapper>& wrapper);

    // Runs one command line that came another way than the bus (the control
    // socket). The Atari's result buffer is kept aside meanwhile, so a result it
    // has not fetched yet survives; output gets this command's result lines.
    bool RunCommandLine(const char* text, RCPtr<DataContainer>& output);

    void ClearResults();
    // Appends text and a zero byte; text beyond the result limit is dropped.
    void AddResultLine(const char* text);
    const RCPtr<DataContainer>& GetResults() const { return fResults; }

    void SetShellTimeout(int seconds) { fShellTimeout = seconds; }
    // Off: the commands that run host programs or name host files and
    // directories (sh, lo, lv, wr with a file name, cd, ls, pr 1) are refused.
    void SetHostAccess(bool allowed) { fHostAccess = allowed; }
    // Not owned; without one the "as" command is refused.
    void SetAutoSavePolicy(AutoSavePolicy* policy) { fAutoSave = policy; }

private:
    int Execute(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);
    int GetStatus(RCPtr<SIOWrapper>& wrapper);
    int ReadResult(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);

    bool LoadDrive(const char* p);
    bool LoadVirtualDrive(const char* p);
    bool ReloadVirtualDrive(const char* p);
    bool CreateDrive(const char* p);
    bool UnloadDrive(const char* p);
    bool WriteDrive(const char* p);
    bool WriteChanged();
    bool ExchangeDrives(const char* p);
    bool ChangeDirectory(const char* p);
    bool ListDirectory(const char* p);
    bool WriteProtect(const char* p);
    bool SetSpeed(const char* p);
    bool SetXF551(const char* p);
    bool Printer(const char* p);
    bool RunShellCommand(const char* p, RCPtr<SIOWrapper>& wrapper);
    bool AutoSave(const char* p);
    void AddStatusListing();
    // Whether the command needs host access (see SetHostAccess).
    static bool NeedsHostAccess(const char* name, const char* p);

    // Appends to the line being built without closing it.
    void AddPiece(const char* text);
    void EndLine();
    void AddUsage(const char* const* lines);

    void RedrawDrive(int drive);
    void RedrawPrinter();
    void RedrawStatusLine();
    void ShowDirectory();


    enum { cMaxCommandLength = 65535 };

    int fLastStatus = cStatusOK;
    RCPtr<DataContainer> fResults;
    DeviceManager* fDeviceManager;
    StatusDisplay* fDisplay;
    int fShellTimeout = cDefaultShellTimeout;
    bool fHostAccess = true;
    AutoSavePolicy* fAutoSave = nullptr;
    SIOTracer* fTracer;
    uint8_t fCommandBuffer[cMaxCommandLength + 1];
};
