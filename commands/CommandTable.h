#pragma once

#include "core/CommandResultSink.h"
#include "core/CommandRunner.h"
#include "core/RefCounted.h"

#include <cstddef>
#include <string>

class AutoSavePolicy;
class DeviceManager;
class SIOTracer;
class StatusDisplay;

// The remote-control language: two-letter commands with their arguments on
// one text line ("lo 1 /home/me/disk.atr") that load, create and write drives,
// list host directories, run a shell command, show the status... Every caller
// runs them here: the Atari's remote-control device (0x61), the control socket
// (drivectl) and the web interface, each with its own result sink. The table
// names each command, its arguments, whether it touches the host and the
// function that runs it; a command acts through the drive table and tells the
// screen what it changed. Running host commands and loading host files is the
// language's purpose; with host access off (drivehost -R) those are refused.
//
// Not thread-safe: call on the serving thread, between two command frames.
class CommandTable : public RefCounted, public CommandRunner {
public:
    // Longest wait for a shell command once its input is closed.
    static constexpr int cDefaultShellTimeout = 5;

    // Whether a command reaches the host's files or programs.
    enum EHostUse {
        eNoHost,          // drives and settings only
        eHost,            // always
        eHostByArguments  // with some arguments only: fTouchesHost decides
    };

    struct Entry {
        // Two letters.
        const char* fName;
        // What it does in a few words, for the help page; null: not listed there.
        const char* fSummary;
        // The usage lines shown after wrong arguments (null-terminated), the
        // first one "usage: <name> <arguments>"; null for a command without arguments.
        const char* const* fUsage;
        EHostUse fHostUse;
        // For eHostByArguments: whether these arguments touch the host.
        bool (*fTouchesHost)(const char* arguments);
        // Runs the command on its arguments (leading blanks skipped); false: it failed.
        bool (CommandTable::*fRun)(const char* arguments);
    };

    // The drive table is required (not owned; it outlives the table); without
    // a display nothing is redrawn.
    CommandTable(DeviceManager* manager, StatusDisplay* display);
    ~CommandTable() override;

    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // The commands, in the order of the help page; count gets their number.
    static const Entry* GetEntries(size_t& count);
    // The command called name, or null.
    static const Entry* Find(const char* name);
    // The argument synopsis of the first usage line ("<driveno> <filename>"),
    // empty for a command without arguments.
    static std::string GetArguments(const Entry& command);
    // Whether the command with these arguments touches the host, and so is
    // refused with host access off.
    static bool TouchesHost(const Entry& command, const char* arguments);

    // The one way a command runs: a line "<name> <arguments>" as the Atari
    // sends it; a line starting with "?" gives the help page. The result lines
    // go to sink. False when the command is unknown, refused with host access
    // off, or failed; the reason is in the result.
    bool RunCommandLine(const char* text, CommandResultSink& sink) override;
    // A command by name with its arguments apart (the web interface): runs
    // exactly as the line "<name> <arguments>".
    bool RunCommand(const char* name, const char* arguments, CommandResultSink& sink);
    // A command already looked up (an entry of this table, from GetEntries or
    // Find) with the text after its name: the host check, then its function.
    // RunCommandLine ends here, so both give the same result.
    bool Run(const Entry& command, const char* arguments, CommandResultSink& sink);

    void SetShellTimeout(int seconds) { fShellTimeout = seconds; }
    // Off: the commands that touch the host (see TouchesHost) are refused.
    void SetHostAccess(bool allowed) { fHostAccess = allowed; }
    bool GetHostAccess() const { return fHostAccess; }
    // Not owned; without one the "as" command is refused.
    void SetAutoSavePolicy(AutoSavePolicy* policy) { fAutoSave = policy; }

private:
    static const Entry cEntries[];
    static const size_t cEntryCount;

    // The commands (in CommandTableDrives.cpp, CommandTableHost.cpp and
    // CommandTableStatus.cpp).
    bool LoadDrive(const char* p);
    bool LoadVirtualDrive(const char* p);
    bool ReloadVirtualDrive(const char* p);
    bool CreateDrive(const char* p);
    bool UnloadDrive(const char* p);
    bool WriteDrive(const char* p);
    bool WriteChanged(const char* p);
    bool ExchangeDrives(const char* p);
    bool WriteProtect(const char* p);
    bool ChangeDirectory(const char* p);
    bool ListDirectory(const char* p);
    bool SetSpeed(const char* p);
    bool SetXF551(const char* p);
    bool SetClock(const char* p);
    bool Printer(const char* p);
    bool RunShellCommand(const char* p);
    bool AutoSave(const char* p);
    bool StatusListing(const char* p);
    static bool PrinterTouchesHost(const char* p);
    static bool WriteTouchesHost(const char* p);

    // The argument readers of the drive commands: on a wrong argument they add
    // the complaint (if any) and the usage, and give 0 or false.
    bool WrongArgument(const char* complaint);
    int ReadDriveArgument(const char*& p, const char* complaint);
    // "a" (either case) for every drive, as drive 0.
    bool ReadDriveOrAll(const char*& p, int& drive);
    bool ReadSectorCountArgument(const char*& p, long minimum, const char* outOfRange, unsigned& sectors,
                                 unsigned& sectorLength);

    // The end of a command that changed a drive (0: every drive) or a setting:
    // the failure line (if any) when it failed, the screen told either way.
    bool DriveChanged(int drive, bool ok, const char* failure);
    bool SettingsChanged(bool ok, const char* failure);

    void AddHelp();
    void AddStatusListing();
    void AddLine(const char* text);
    void AddLine(const std::string& text) { AddLine(text.c_str()); }
    // The usage lines of the command running now.
    void AddUsage();

    void RedrawDrive(int drive);
    void RedrawPrinter();
    void RedrawStatusLine();
    void ShowDirectory();

    DeviceManager* fDeviceManager;
    StatusDisplay* fDisplay;
    int fShellTimeout = cDefaultShellTimeout;
    bool fHostAccess = true;
    AutoSavePolicy* fAutoSave = nullptr;
    SIOTracer* fTracer;
    // The command running now and where its result goes.
    const Entry* fCommand = nullptr;
    CommandResultSink* fSink = nullptr;
};
