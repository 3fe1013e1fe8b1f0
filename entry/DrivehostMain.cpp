#include "entry/DrivehostMain.h"

#include "commands/CommandTable.h"
#include "control/AutoSaver.h"
#include "control/PacedAction.h"
#include "control/ControlPath.h"
#include "control/ControlServer.h"
#include "control/ServerEvents.h"
#include "control/SignalPipe.h"
#include "core/ErrorObject.h"
#include "core/FileTracer.h"
#include "core/MiscUtils.h"
#include "core/SIOTracer.h"
#include "core/Version.h"
#include "devices/BusDescription.h"
#include "devices/DeviceManager.h"
#include "dos/CalculateDiskSize.h"
#include "dos/VestrixDos.h"
#include "sio/RemoteControlHandler.h"
#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"
#include "bus/SIOBusClaim.h"
#include "ui/CursesFrontend.h"
#include "ui/CursesFrontendTracer.h"
#include "web/TableCommands.h"
#include "web/WebApi.h"
#include "web/WebServer.h"

#include <curses.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Read by the signal handler; set only on the main thread.
CursesFrontend* volatile gFrontend = nullptr;
SIOTracer* volatile gTracer = nullptr;
SignalPipe* volatile gSignalPipe = nullptr;
AutoSaver* volatile gAutoSaver = nullptr;
volatile std::sig_atomic_t gHeadless = 0;
// Set by the signal handler once an ending is on its way through the pipe,
// then counts the terminating signals that came after it.
volatile std::sig_atomic_t gEnding = 0;
int gTraceLevelCount = 0;

const char* const cHelpText[] = {
    ("drivehost " MORVANIX_VERSION),
    "usage: [-f device] [-cChmRsSt] [-o file] ",
    "       [ [-12345678] [-p] (-V dens dir)|file  ... ]",
    "-h           display help",
    "-f device    use alternative Morvanix device (default: /dev/morvanix0)",
    "-c           use alternative SIO2PC cable (command=DSR)",
    "-C           use alternative SIO2PC/nullmodem cable (command=CTS)",
    "-m           monochrome mode",
    "-o file      save trace output to <file>",
    "-p           write protect the next image",
    "-R           no remote shell: refuse the remote control's sh command and",
    "             its host file commands (lo, lv, wr with a file name, cd, ls, pr 1)",
    "-s           slow mode - disable highspeed SIO",
    "-S           high speed SIO mode with pauses",
    "-X           enable XF551 commands",
    "-T           no clock device (0x45): for a bus with another clock on it",
    "-t           increase SIO trace level (default:0, max:3)",
    "-1..-8       set current drive number (default: 1)",
    "-V dens dir  create virtual drive of given density, the second parameter",
    "             specifies the directory. dens is s|e|d|(<number>s|d)|S|D;",
    "             sv|ev|dv, Sv|Dv and <number>sv|dv add Vestrix DOS: the drive",
    "             boots into BASIC and the Atari can save straight into the",
    "             directory (MyDOS sizes: sub-directories too)",
    "-P conv path install printer handler",
    "             conv is EOL conversion: r=raw(no conversion), l=LF, c=CR+LF",
    "             path is either a filename or |print-command, eg |lpr",
    "-P model doc install printer model writing document <doc>: model is",
    "             820|822|825|1025|1027|1029|1020|fx80 (doc .pdf; 1020 also .svg)",
    "             or text (doc .txt, UTF-8)",
    "<filename>   load <filename> into current drive number, and then",
    "             increment drive number by one",
    "-n, --headless       run without the terminal interface, trace on stderr",
    "-k, --socket socket  control socket for drivectl (default:",
    "                     $XDG_RUNTIME_DIR/drivehost.sock)",
    "-a, --autosave       save changed images a few seconds after the last write",
    "                     and at exit",
    "--share              serve a bus that another drivehost serves, with other drives",
    "--web [ADDR:]PORT    serve the web interface (default address 127.0.0.1)",
    "--web-password-file FILE  password for the web interface (mode 0600);",
    "                     required for an address other than loopback",
    "--library DIR        image library of the web interface (default: .)",
};

// Start-up options of the first pass that are not in the specified set.
struct ServiceOptions {
    bool fHeadless = false;
    bool fAutoSave = false;
    bool fShare = false;
    const char* fSocketPath = nullptr;
    const char* fWeb = nullptr;
    const char* fWebPasswordFile = nullptr;
    const char* fLibrary = nullptr;
};

// A long option with a value, as "--name VALUE" or "--name=VALUE": true when
// arg is that option (value set, the arguments blanked); false for another
// argument. A missing value is reported and ends the process's start.
bool ReadValueOption(int argc, char** argv, int& i, const char* name, const char*& value, bool& missing)
{
    const char* arg = argv[i];
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) == 0 && arg[length] == '=') {
        value = arg + length + 1;
        argv[i] = nullptr;
        return true;
    }
    if (std::strcmp(arg, name) != 0) {
        return false;
    }
    if (i + 1 >= argc || !argv[i + 1] || !argv[i + 1][0]) {
        std::fprintf(stderr, "option %s needs a value\n", name);
        missing = true;
        return true;
    }
    value = argv[i + 1];
    argv[i + 1] = nullptr;
    argv[i++] = nullptr;
    return true;
}

// Reads -n, -a, -k (and their long forms), --share and the web options, and
// blanks them. False (reported on standard error) when one of them has no value.
bool ReadServiceOption(int argc, char** argv, int& i, ServiceOptions& options)
{
    const char* arg = argv[i];
    bool missing = false;
    if (ReadValueOption(argc, argv, i, "--web", options.fWeb, missing) ||
        ReadValueOption(argc, argv, i, "--web-password-file", options.fWebPasswordFile, missing) ||
        ReadValueOption(argc, argv, i, "--library", options.fLibrary, missing)) {
        return !missing;
    }
    if (!std::strcmp(arg, "-n") || !std::strcmp(arg, "--headless")) {
        options.fHeadless = true;
    } else if (!std::strcmp(arg, "-a") || !std::strcmp(arg, "--autosave")) {
        options.fAutoSave = true;
    } else if (!std::strcmp(arg, "--share")) {
        options.fShare = true;
    } else if (!std::strncmp(arg, "--socket=", 9)) {
        options.fSocketPath = arg + 9;
    } else if (!std::strcmp(arg, "-k") || !std::strcmp(arg, "--socket")) {
        if (i + 1 >= argc || !argv[i + 1] || !argv[i + 1][0]) {
            std::fprintf(stderr, "option %s needs a socket path\n", arg);
            return false;
        }
        options.fSocketPath = argv[i + 1];
        argv[i + 1] = nullptr;
        argv[i++] = nullptr;
        return true;
    } else {
        return true;
    }
    argv[i] = nullptr;
    return true;
}

// The least pause between two reloads on hang-ups, and how many times a
// reload's own duration the pause is at least: a stream of hang-ups costs the
// bus a tenth of the server's time at most.
constexpr uint64_t cReloadPauseMicros = 200000;
constexpr unsigned cReloadDurationFactor = 10;

// Signals that reach the server loop through the signal pipe: without a screen
// a terminate or interrupt ends the loop cleanly and a hang-up reloads the
// virtual drives (paced: hang-ups during the pause after a reload are one
// reload at its end); with a screen and autosave on, the images are saved
// before the server ends as it would have at once; a size change of the
// screen's terminal ends the current wait.
class ServerSignals : public SignalPipe::Listener {
public:
    ServerSignals(DeviceManager* manager, ServerEvents& events, AutoSaver& autoSaver)
        : fEvents(events), fAutoSaver(autoSaver),
          fReload(events, [manager] {
              SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo, "hang-up: reloading virtual drives");
              manager->ReloadVirtualDrive(DeviceManager::eAllDrives);
          }, cReloadPauseMicros, cReloadDurationFactor)
    {
    }

    void SignalReceived(int signalNumber) override
    {
        if (signalNumber == SIGWINCH) {
            fEvents.RequestReturn();
            return;
        }
        SIOTracer* tracer = SIOTracer::GetInstance();
        if (gHeadless && signalNumber == SIGHUP) {
            fReload.Request();
            return;
        }
        if (gHeadless) {
            tracer->TraceMessage(SIOTracer::eInfo, "ending on signal %d", signalNumber);
            fEvents.RequestStop();
            return;
        }
        const bool saved = fAutoSaver.SaveAll();
        tracer->RemoveAllTracers();
        endwin();
        std::fflush(stdout);
        if (!saved) {
            std::fprintf(stderr, "drivehost: ended on signal %d with changed images not saved\n", signalNumber);
        }
        _exit(saved ? 0 : 1);
    }

private:
    ServerEvents& fEvents;
    AutoSaver& fAutoSaver;
    PacedAction fReload;
};

// The control socket's commands run through the table; the web publishes
// its state anew after each, so that a script's next GET sees the change.
class ControlCommands final : public CommandRunner {
public:
    ControlCommands(CommandTable& table, const std::unique_ptr<WebServer>& web) : fTable(table), fWeb(web) {}

    bool RunCommandLine(const char* text, CommandResultSink& sink) override
    {
        const bool ok = fTable.RunCommandLine(text, sink);
        if (fWeb) {
            fWeb->NoteChange();
        }
        return ok;
    }

private:
    CommandTable& fTable;
    const std::unique_ptr<WebServer>& fWeb;
};

void InstallHandler(int signalNumber)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = server_signal_handler;
    sigemptyset(&action.sa_mask);
    // Restart reads; select() still returns on a signal, which is how the key
    // wait sees a resize.
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

// False (reported) for a drive number past the last drive. A drive in use is
// only reported: filling it is still tried and reports its own failure.
bool CheckTargetDrive(const RCPtr<DeviceManager>& manager, int drive)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (!manager->CheckDriveNumber(drive)) {
        tracer->TraceMessage(SIOTracer::eError, "too many images - there is no drive D%d:", drive);
        return false;
    }
    if (manager->DeviceInUse(drive)) {
        tracer->TraceMessage(SIOTracer::eError, "drive D%d: already assigned!", drive);
    }
    return true;
}

// A drive was filled from the command line: a pending -p protects it, and the
// next image goes to the next drive.
void DriveFilled(const RCPtr<DeviceManager>& manager, int& drive, bool& protectNext)
{
    if (protectNext) {
        if (!manager->SetWriteProtect(drive, true)) {
            SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "warning: write protecting D%d: failed!",
                                                   drive);
        }
        protectNext = false;
    }
    drive++;
}

void LoadImageArgument(const RCPtr<DeviceManager>& manager, CursesFrontend* frontend, const char* name, int& drive,
                       bool& protectNext)
{
    if (!CheckTargetDrive(manager, drive)) {
        return;
    }
    SIOTracer* tracer = SIOTracer::GetInstance();
    int loadedDrive = drive;
    if (!manager->LoadDiskImage(drive, name, false)) {
        tracer->TraceMessage(SIOTracer::eError, "cannot load \"%s\" into D%d:", name, drive);
    } else {
        DriveFilled(manager, drive, protectNext);
    }
    if (frontend) {
        frontend->AddToFileHistory(manager->GetImageFilename(loadedDrive));
    }
}

// Reads the density argument of -V: a fixed format (size 1..3), or a custom
// (MyDOS) size with its sector length, automatic when sectors is 0; a 'v'
// after either carries Vestrix DOS. False: invalid.
bool ParseVirtualDensity(const char* dens, unsigned& customSectorLength, int& format, unsigned& sectors,
                         bool& withDos)
{
    format = 0;
    sectors = 0;
    withDos = false;
    const size_t length = std::strlen(dens);
    if (length >= 2 && dens[length - 1] == 'v' && (std::isdigit(static_cast<unsigned char>(dens[0])) || length == 2)) {
        withDos = true;
    }
    switch (dens[0]) {
    case 's':
        format = e90kDisk;
        return true;
    case 'e':
        format = e130kDisk;
        return true;
    case 'd':
        format = e180kDisk;
        return true;
    case 'S':
        customSectorLength = 128;
        return dens[1] == 0 || withDos;
    case 'D':
        customSectorLength = 256;
        return dens[1] == 0 || withDos;
    default:
        break;
    }
    if (dens[0] < '0' || dens[0] > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(dens, &end, 10);
    if (errno != 0 || value < 720 || value > 65535) {
        return false;
    }
    if (*end != 0) {
        if (end[1] != 0 && !(withDos && end[2] == 0)) {
            return false;
        }
        if (*end == 'd' || *end == 'D') {
            customSectorLength = 256;
        } else if (*end == 's' || *end == 'S') {
            customSectorLength = 128;
        } else {
            return false;
        }
    }
    sectors = unsigned(value);
    return true;
}

void VirtualDriveArgument(const RCPtr<DeviceManager>& manager, const char* dens, const char* directory, int& drive,
                          bool& protectNext, unsigned& customSectorLength)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    int format = 0;
    unsigned sectors = 0;
    bool withDos = false;
    if (!ParseVirtualDensity(dens, customSectorLength, format, sectors, withDos)) {
        tracer->TraceMessage(SIOTracer::eError, "invalid usage of -V");
        return;
    }
    if (!CheckTargetDrive(manager, drive)) {
        return;
    }
    bool ok;
    if (format != 0) {
        ok = manager->CreateVirtualDrive(drive, directory, EDiskFormat(format), withDos);
    } else {
        if (sectors == 0) {
            sectors = withDos ? VestrixDos::GetDiskSizeFor(directory, customSectorLength, true)
                              : CalculateDiskSize(directory, customSectorLength, true);
            tracer->TraceMessage(SIOTracer::eInfo, "using %d sectors for virtual drive D%d:", sectors, drive);
        }
        ok = manager->CreateVirtualDrive(drive, directory, customSectorLength, sectors, true, withDos);
    }
    if (!ok) {
        tracer->TraceMessage(SIOTracer::eError, "creating virtual drive D%d: from \"%s\" failed", drive, directory);
        return;
    }
    DriveFilled(manager, drive, protectNext);
}

// How long a later server waits for the first one to say who it is, and
// before that for the mark to come free (a server just ending).
constexpr int cAskOtherServerMs = 3000;
constexpr int cWaitForEndingServerMs = 2000;

// What this server tells a later one on its bus: its control socket on the
// first line, the drives it serves on the second.
std::string DescribeForOtherServer(const std::string& socketPath, const DeviceManager& manager)
{
    std::string text = socketPath + "\n";
    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        if (manager.DeviceInUse(drive)) {
            text += char('0' + drive);
        }
    }
    return text;
}

// Questions and notes of later servers reach the first one between frames.
class BusClaimEvents final : public EventHandler {
public:
    explicit BusClaimEvents(SIOBusClaim& claim) : fClaim(claim) {}
    void HandleEvents(uint32_t) override { fClaim.Poll(); }

private:
    SIOBusClaim& fClaim;
};

// Who another server on the bus is, from its answer (or from the lack of one).
struct OtherServer {
    std::string fName;
    std::string fDrives;

    OtherServer(const std::string& answer, bool answered)
    {
        const size_t lineEnd = answer.find('\n');
        const std::string socket = answer.substr(0, lineEnd);
        fDrives = lineEnd == std::string::npos ? std::string() : answer.substr(lineEnd + 1);
        fName = answered && !socket.empty() ? "another drivehost (control socket \"" + socket + "\")"
                                            : std::string("another Morvanix server");
    }
    bool Serves(int drive) const { return fDrives.find(char('0' + drive)) != std::string::npos; }
};

const char* const cOneServerPerDrive = " - with --share each drive is served by one of them";

std::string BusName(const DeviceManager& manager)
{
    SIOBusState bus;
    manager.GetSIOWrapper()->DescribeBus(bus);
    return bus.fName;
}

// A later server on a bus another Morvanix server of this machine serves
// refuses, naming the first one's control socket; with --share it serves
// only drives the other does not. Empty when it may serve.
std::string CheckSharedBus(const RCPtr<DeviceManager>& manager, SIOBusClaim& claim, bool share)
{
    if (claim.IsHolder() || !claim.IsShared()) {
        return std::string();
    }
    // A restart: the server before may still be on its way out.
    for (int waited = 0; waited < cWaitForEndingServerMs; waited += 20) {
        if (claim.TryTake()) {
            return std::string();
        }
        usleep(20000);
    }
    std::string answer;
    const bool answered = claim.AskHolder(answer, cAskOtherServerMs);
    const OtherServer other(answer, answered);
    if (!share) {
        return other.fName + " already serves the bus " + BusName(*manager) +
               "; start with --share to serve other drives on it";
    }
    std::string both;
    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        if (manager->DeviceInUse(drive) && other.Serves(drive)) {
            both += " D" + std::to_string(drive) + ":";
        }
    }
    if (!both.empty()) {
        return other.fName + " on the bus " + BusName(*manager) + " serves" + both + cOneServerPerDrive;
    }
    return std::string();
}

// How long a load waits for each other server on the bus to say which drives
// it serves; it answers between its frames.
constexpr int cAskBeforeLoadMs = 1000;

// Asked before every later load: a drive another server on the bus serves is
// refused, in both directions (the first server asks each later one that
// serves). Without an answer the load is refused too: that server may serve it.
std::string CheckDriveOnSharedBus(const DeviceManager& manager, SIOBusClaim& claim, int drive)
{
    std::vector<std::string> answers;
    const bool all = claim.AskOthers(answers, cAskBeforeLoadMs);
    for (const std::string& answer : answers) {
        const OtherServer other(answer, true);
        if (other.Serves(drive)) {
            return "D" + std::to_string(drive) + ": is served by " + other.fName + " on the bus " +
                   BusName(manager) + cOneServerPerDrive;
        }
    }
    if (!all) {
        return "another Morvanix server on the bus " + BusName(manager) + " did not say whether it serves D" +
               std::to_string(drive) + ": - not loaded";
    }
    return std::string();
}

} // namespace

void print_drivehost_help()
{
    for (const char* line : cHelpText) {
        std::printf("%s\n", line);
    }
}

void enable_standard_trace_levels(const RCPtr<AbstractTracer>& sink)
{
    SIOTracer::GetInstance()->SetTraceLevel(SIOTracer::eTraceMessages, true, sink);
    SIOTracer::GetInstance()->SetTraceLevel(SIOTracer::eTraceDebug, true, sink);
}

namespace {

// Async-signal-safe: one line on standard error.
void SayFromHandler(const char* text, int signalNumber)
{
    char line[160];
    size_t length = 0;
    for (const char* c = "drivehost: signal "; *c; c++) {
        line[length++] = *c;
    }
    if (signalNumber >= 10) {
        line[length++] = char('0' + signalNumber / 10 % 10);
    }
    line[length++] = char('0' + signalNumber % 10);
    for (const char* c = text; *c && length < sizeof(line) - 1; c++) {
        line[length++] = *c;
    }
    line[length++] = '\n';
    ssize_t written = write(STDERR_FILENO, line, length);
    (void)written;
}

} // namespace

void server_signal_handler(int signalNumber)
{
    switch (signalNumber) {
    case SIGHUP:
    case SIGINT:
    case SIGTERM:
        if (gEnding) {
            // The server is ending and may be saving: a second signal (a
            // hang-up too, which a reload during a stop sends) must not cost
            // what the Atari wrote; only a third one gives up the save.
            if (++gEnding == 2) {
                SayFromHandler(" while ending: finishing the save first (another signal ends without saving)",
                               signalNumber);
                break;
            }
            SayFromHandler(": ending at once, changed images NOT saved", signalNumber);
            _exit(1);
        }
        // Without a screen, and with autosave on, the server loop ends the
        // server.
        if (gSignalPipe && (gHeadless || (gAutoSaver && gAutoSaver->IsAutoSaveOn()))) {
            if (!gHeadless || signalNumber != SIGHUP) {
                gEnding = 1;
            }
            gSignalPipe->Notify(signalNumber);
            break;
        }
        if (gTracer) {
            gTracer->RemoveAllTracers();
        }
        if (!gHeadless) {
            endwin();
        }
        std::fflush(stdout);
        // No destructors: changed images are deliberately not written back.
        _exit(0);
    case SIGWINCH:
        if (gFrontend) {
            gFrontend->SetResizePending();
            // The size change must end the bus wait even when the signal came
            // while the screen was busy outside it.
            if (gSignalPipe) {
                gSignalPipe->Notify(signalNumber);
            }
        }
        break;
    default:
        break;
    }
}

void process_image_args(const RCPtr<DeviceManager>& manager, CursesFrontend* frontend, int argc, char** argv)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    int drive = 1;
    bool protectNext = false;
    unsigned customSectorLength = 128;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!arg) {
            continue;
        }
        if (!*arg) {
            if (frontend) {
                endwin();
            }
            std::printf("illegal argv!\n");
            std::fflush(stdout);
            std::exit(1);
        }
        if (arg[0] != '-') {
            LoadImageArgument(manager, frontend, arg, drive, protectNext);
            continue;
        }
        bool twoChars = std::strlen(arg) == 2;
        char option = arg[1];
        if (option >= '1' && option <= '8' && twoChars) {
            drive = option - '0';
        } else if (option == 't' && twoChars) {
            gTraceLevelCount++;
        } else if (option == 's') {
            manager->SetHighSpeedMode(DeviceManager::eHighSpeedOff);
            tracer->TraceMessage(SIOTracer::eInfo, "disabling high-speed SIO");
        } else if (option == 'S') {
            manager->SetHighSpeedMode(DeviceManager::eHighSpeedWithPause);
            tracer->TraceMessage(SIOTracer::eInfo, "enabling high-speed SIO mode with pauses");
        } else if (option == 'T' && twoChars) {
            manager->SetClockEnabled(false);
            tracer->TraceMessage(SIOTracer::eInfo, "disabling the clock device");
        } else if (option == 'X') {
            manager->SetXF551Mode(true);
            tracer->TraceMessage(SIOTracer::eInfo, "enabling XF551 commands");
        } else if (option == 'c') {
            manager->SetCableType(DeviceManager::eCableDSR);
            tracer->TraceMessage(SIOTracer::eInfo, "using alternative SIO2PC cable type (command=DSR)");
        } else if (option == 'C') {
            manager->SetCableType(DeviceManager::eCableCTS);
            tracer->TraceMessage(SIOTracer::eInfo, "using alternative SIO2PC/nullmodem cable type (command=CTS)");
        } else if (option == 'p') {
            protectNext = true;
        } else if (option == 'P') {
            if (i + 2 >= argc || !argv[i + 1] || !argv[i + 2]) {
                tracer->TraceMessage(SIOTracer::eError, "invalid usage of -P");
                i++;
                continue;
            }
            const char* mode = argv[i + 1];
            const char conversionLetter = mode[0];
            const char* target = argv[i + 2];
            i += 2;
            PrinterModels::EModel model;
            if (PrinterModels::ParseModel(mode, model)) {
                if (!*target || !manager->InstallPrinterHandler(model, target)) {
                    tracer->TraceMessage(SIOTracer::eError, "installing printer handler failed");
                }
                continue;
            }
            PrinterHandler::EEOLConversion conversion;
            if (conversionLetter == 'r' || conversionLetter == 'R') {
                conversion = PrinterHandler::eEOLRaw;
            } else if (conversionLetter == 'l' || conversionLetter == 'L') {
                conversion = PrinterHandler::eEOLLF;
            } else if (conversionLetter == 'c' || conversionLetter == 'C') {
                conversion = PrinterHandler::eEOLCRLF;
            } else {
                tracer->TraceMessage(SIOTracer::eError, "invalid usage of -P: \"%s\" is neither r, l, c nor a model (%s)",
                                     mode, PrinterModels::GetModelChoices());
                continue;
            }
            if (!*target || !manager->InstallPrinterHandler(target, conversion)) {
                tracer->TraceMessage(SIOTracer::eError, "installing printer handler failed");
            }
        } else if (option == 'V') {
            if (i + 2 >= argc || !argv[i + 1] || !argv[i + 2]) {
                tracer->TraceMessage(SIOTracer::eError, "invalid usage of -V");
                i++;
                continue;
            }
            VirtualDriveArgument(manager, argv[i + 1], argv[i + 2], drive, protectNext, customSectorLength);
            i += 2;
        } else {
            tracer->TraceMessage(SIOTracer::eError, "illegal option \"%s\"", arg);
        }
    }
}

// Shutdown: the sinks go first, so nothing is written to a terminal being
// restored; then the devices and the driver.
void EndServer(RCPtr<DeviceManager>& manager, RCPtr<CommandTable>& commands)
{
    manager->GetSIOManager()->SetEventSource(nullptr);
    gSignalPipe = nullptr;
    gAutoSaver = nullptr;
    SIOTracer::GetInstance()->RemoveAllTracers();
    // The remote-control device goes with the drive table, before the commands it runs.
    manager = nullptr;
    commands = nullptr;
}

int drivehost_main(int argc, char** argv)
{
    // The web interface's upload check, started by the server itself.
    if (argc >= 2 && argv[1] && std::strcmp(argv[1], WebApi::cStoreUploadOption) == 0) {
        return WebApi::StoreUploadMain(argc, argv);
    }
    const char* deviceName = std::getenv("DRIVEHOST_DEVICE");
    if (argc >= 3 && argv[1] && std::strcmp(argv[1], "-f") == 0) {
        deviceName = argv[2];
        argv[1] = nullptr;
        argv[2] = nullptr;
    }

    RCPtr<DeviceManager> manager;
    try {
        manager = new DeviceManager(deviceName);
    } catch (const ErrorObject& error) {
        std::fprintf(stderr, "%s\n", error.GetMessage());
        return 1;
    }
    if (!MiscUtils::drop_root_privileges()) {
        std::fprintf(stderr, "error dropping root privileges\n");
        return 1;
    }

    bool help = false;
    bool useColors = true;
    bool hostAccess = true;
    const char* traceFile = nullptr;
    ServiceOptions service;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!arg || arg[0] != '-') {
            continue;
        }
        if (std::strcmp(arg, "--no-remote-shell") == 0) {
            hostAccess = false;
            argv[i] = nullptr;
            continue;
        }
        if (!ReadServiceOption(argc, argv, i, service)) {
            return 1;
        }
        if (!argv[i] || std::strlen(arg) != 2) {
            continue;
        }
        if (arg[1] == 'h') {
            help = true;
            argv[i] = nullptr;
        } else if (arg[1] == 'm') {
            useColors = false;
            argv[i] = nullptr;
        } else if (arg[1] == 'R') {
            hostAccess = false;
            argv[i] = nullptr;
        } else if (arg[1] == 'o' && i + 1 < argc && argv[i + 1]) {
            if (traceFile) {
                std::printf("ignoring additional trace file \"%s\"\n", argv[i + 1]);
            } else {
                traceFile = argv[i + 1];
            }
            argv[i] = nullptr;
            argv[i + 1] = nullptr;
            i++;
        }
    }
    if (help) {
        print_drivehost_help();
        return 0;
    }
    const bool headless = service.fHeadless;
    if (!headless && !isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "drivehost: standard input is not a terminal; use -n (--headless) to run without the "
                             "terminal interface\n");
        return 1;
    }

    std::unique_ptr<ServerEvents> events;
    RCPtr<AutoSaver> autoSaver;
    try {
        events.reset(new ServerEvents);
        autoSaver = new AutoSaver(manager.GetRawPointer(), events.get());
    } catch (const ErrorObject& error) {
        std::fprintf(stderr, "%s\n", error.GetMessage());
        return 1;
    }
    ServerSignals signals(manager.GetRawPointer(), *events, *autoSaver);
    std::unique_ptr<SignalPipe> signalPipe;
    try {
        signalPipe.reset(new SignalPipe(*events, signals));
    } catch (const ErrorObject& error) {
        std::fprintf(stderr, "%s\n", error.GetMessage());
        return 1;
    }
    gHeadless = headless ? 1 : 0;

    // Before the screen exists, so that a refusal can be read. A socket named
    // on the command line, or any without a screen, is required; a screen runs
    // on without the default one (a second server on this machine, say).
    ControlServer control(*events);
    std::string socketPath;
    std::string socketError;
    std::string lockPath;
    const bool controlOpen = ControlPath::Resolve(service.fSocketPath, true, socketPath, socketError) &&
                             ControlPath::LockPath(socketPath, lockPath, socketError) &&
                             control.Open(socketPath.c_str(), socketError, lockPath.c_str());
    if (!controlOpen && (headless || service.fSocketPath)) {
        std::fprintf(stderr, "drivehost: %s\n", socketError.c_str());
        return 1;
    }

    // The web interface listens before the screen exists too, for the same reason.
    std::unique_ptr<WebServer> web;
    int busCpu = -1;
    if (service.fWeb || service.fWebPasswordFile || service.fLibrary) {
        WebServer::Options webOptions;
        std::string webError;
        if (!service.fWeb) {
            std::fprintf(stderr, "drivehost: --web-password-file and --library need --web\n");
            return 1;
        }
        if (!WebServer::ParseListenAddress(service.fWeb, webOptions.fAddress, webOptions.fPort, webError)) {
            std::fprintf(stderr, "drivehost: %s\n", webError.c_str());
            return 1;
        }
        webOptions.fLibrary = service.fLibrary ? service.fLibrary : ".";
        webOptions.fPasswordFile = service.fWebPasswordFile ? service.fWebPasswordFile : "";
        // Before the web's thread starts, which takes the other processors
        // (given back below if the loop gets no real-time priority).
        busCpu = MiscUtils::reserve_bus_cpu();
        try {
            web.reset(new WebServer(*events, manager.GetRawPointer()));
        } catch (const ErrorObject& error) {
            std::fprintf(stderr, "%s\n", error.GetMessage());
            return 1;
        }
        if (!web->Start(webOptions, webError)) {
            std::fprintf(stderr, "drivehost: %s\n", webError.c_str());
            return 1;
        }
    }

    CursesFrontend* frontend = nullptr;
    SIOTracer* tracer = SIOTracer::GetInstance();
    RCPtr<AbstractTracer> screenSink;
    if (headless) {
        gTracer = tracer;
        FileTracer* log = new FileTracer(stderr);
        log->SetTimeStamps(true);
        screenSink = log;
        tracer->AddTracer(screenSink);
        enable_standard_trace_levels(screenSink);
    } else {
        InstallHandler(SIGWINCH);
        try {
            frontend = new CursesFrontend(manager, useColors);
        } catch (const ErrorObject& error) {
            std::fprintf(stderr, "%s\n", error.GetMessage());
            return 1;
        }
        gFrontend = frontend;
        gTracer = tracer;

        screenSink = new CursesFrontendTracer(frontend);
        tracer->AddTracer(screenSink);
        enable_standard_trace_levels(screenSink);
        tracer->SetTraceLevel(SIOTracer::eTraceIndications, true, screenSink);
    }

    RCPtr<AbstractTracer> fileSink;
    if (traceFile) {
        try {
            fileSink = new FileTracer(traceFile);
            tracer->AddTracer(fileSink);
            enable_standard_trace_levels(fileSink);
        } catch (const ErrorObject& error) {
            tracer->TraceMessage(SIOTracer::eError, "%s", error.GetMessage());
        }
    }
    // The autosave policy hears of the drives' first writes like the screen does.
    const RCPtr<AbstractTracer> autoSaveSink(autoSaver);
    tracer->AddTracer(autoSaveSink);
    tracer->SetTraceLevel(SIOTracer::eTraceIndications, true, autoSaveSink);
    gAutoSaver = autoSaver.GetRawPointer();
    gSignalPipe = signalPipe.get();

    // The Atari's commands would run with root rights.
    if (getuid() == 0) {
        tracer->TraceMessage(SIOTracer::eWarning,
                             hostAccess ? "drivehost runs as root: the remote control's sh runs Atari commands as "
                                          "root (-R switches it off)"
                                        : "drivehost runs as root");
    }

    InstallHandler(SIGTERM);
    InstallHandler(SIGINT);
    InstallHandler(SIGHUP);
    InstallHandler(SIGPIPE);
    InstallHandler(SIGCHLD);
    // A file-size limit makes a save fail (and be reported) instead of ending the server.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!MiscUtils::set_realtime_scheduling(0) && busCpu >= 0) {
        MiscUtils::release_bus_cpu();
        busCpu = -1;
    }

    process_image_args(manager, frontend, argc, argv);

    // Two servers answering one bus would both answer the Atari and both save
    // its images.
    SIOBusClaim* claim = manager->GetSIOWrapper()->GetBusClaim();
    std::unique_ptr<BusClaimEvents> claimEvents;
    if (claim) {
        const std::string refusal = CheckSharedBus(manager, *claim, service.fShare);
        if (!refusal.empty()) {
            claim->Withdraw();
            RCPtr<CommandTable> none;
            EndServer(manager, none);
            gFrontend = nullptr;
            delete frontend;
            std::fprintf(stderr, "drivehost: %s\n", refusal.c_str());
            return 1;
        }
        const DeviceManager& served = *manager;
        claim->SetNoteSource([&served, socketPath] { return DescribeForOtherServer(socketPath, served); });
        claimEvents.reset(new BusClaimEvents(*claim));
        if (claim->GetFileNo() >= 0) {
            events->Add(claim->GetFileNo(), EPOLLIN, claimEvents.get());
        }
        if (claim->GetPeerFileNo() >= 0) {
            events->Add(claim->GetPeerFileNo(), EPOLLIN, claimEvents.get());
        }
        manager->SetDriveGuard([&served, claim](int drive) { return CheckDriveOnSharedBus(served, *claim, drive); });
    }

    RCPtr<CommandTable> commands(new CommandTable(manager.GetRawPointer(), frontend));
    commands->SetHostAccess(hostAccess);
    commands->SetAutoSavePolicy(autoSaver.GetRawPointer());
    // Held by the drive table's dispatcher alone: it goes with the drive table.
    if (!manager->GetSIOManager()->RegisterHandler(SIOManager::eRemoteControlId,
                                                   new RemoteControlHandler(commands.GetRawPointer()))) {
        tracer->TraceDebug("registering remote control handler failed");
    }
    if (service.fAutoSave) {
        autoSaver->SetAutoSave(true);
    }

    if (!controlOpen) {
        tracer->TraceMessage(SIOTracer::eWarning, "no control from the shell: %s", socketError.c_str());
    } else if (control.ReplacedStaleSocket()) {
        tracer->TraceMessage(SIOTracer::eInfo, "replaced stale control socket \"%s\"", socketPath.c_str());
    }
    ControlCommands controlCommands(*commands, web);
    control.SetCommandRunner(&controlCommands);
    TableCommands webCommands(commands.GetRawPointer());
    if (web) {
        web->SetAutoSavePolicy(autoSaver.GetRawPointer());
        web->SetCommands(&webCommands);
        const bool v6 = web->GetAddress().find(':') != std::string::npos;
        tracer->TraceMessage(SIOTracer::eInfo, "web interface on http://%s%s%s:%u/", v6 ? "[" : "",
                             web->GetAddress().c_str(), v6 ? "]" : "", web->GetPort());
        if (busCpu >= 0) {
            tracer->TraceMessage(SIOTracer::eInfo, "the bus keeps CPU %d to itself", busCpu);
        }
    }
    manager->GetSIOManager()->SetEventSource(events.get());

    if (headless) {
        tracer->SetServerTraceLevel(gTraceLevelCount);
        SIOBusState bus;
        manager->GetSIOWrapper()->DescribeBus(bus);
        tracer->TraceMessage(SIOTracer::eInfo, "%s",
                             BusDescription::DescribeBus(bus, manager->GetCableType(), manager->GetHighSpeedMode())
                                 .c_str());
        tracer->TraceMessage(SIOTracer::eInfo, "drivehost serving without a screen, control socket \"%s\"%s",
                             socketPath.c_str(), autoSaver->IsAutoSaveOn() ? ", autosave on" : "");
        while (!events->IsStopRequested()) {
            manager->DoServing(-1);
        }
        // Each failure is named; the status tells a service manager.
        const bool saved = autoSaver->SaveAll();
        if (!saved) {
            tracer->TraceMessage(SIOTracer::eError, "ending with changed images not saved");
        }
        web.reset();
        EndServer(manager, commands);
        return saved ? 0 : 1;
    }

    frontend->DisplayDriveStatus(0);
    frontend->DisplayPrinterStatus();
    frontend->UpdateScreen();
    frontend->SetTraceLevel(gTraceLevelCount);
    frontend->DisplayStatusLine();
    frontend->UpdateScreen();

    bool quit = false;
    while (!quit) {
        int key = frontend->GetCh(false);
        switch (key) {
        case 'l':
            frontend->ProcessLoadDrive();
            break;
        case 'w':
            frontend->ProcessWriteDrive();
            break;
        case 'c':
            frontend->ProcessCreateDrive();
            break;
        case 'u':
            frontend->ProcessUnloadDrive();
            break;
        case 'x':
            frontend->ProcessExchangeDrives();
            break;
        case 'f':
            frontend->ProcessFormatDrive();
            break;
        case 'd':
            frontend->ProcessDisplayDirectory();
            break;
        case 'r':
            frontend->ProcessReloadVirtualDrive();
            break;
        case 'p':
            frontend->ProcessWriteProtect(true);
            break;
        case 'P':
            frontend->ProcessWriteProtect(false);
            break;
        case 'q':
            // With autosave on, quitting saves first; only what cannot be saved is asked about.
            autoSaver->SaveAll();
            quit = frontend->ProcessQuit();
            break;
        case 't':
            frontend->ProcessSetTraceLevel();
            break;
        case 'C':
            frontend->ProcessSetCableType();
            break;
        case 's':
            frontend->ProcessSetSpeed();
            break;
        case 'X':
            frontend->ProcessSetXF551();
            break;
        case 'h':
            frontend->ProcessHelp();
            break;
        case 'i':
            frontend->ProcessInstallPrinter();
            break;
        case 'I':
            frontend->ProcessUninstallPrinter();
            break;
        case 'F':
            frontend->ProcessFlushPrinter();
            break;
        case 12:
            endwin();
            clearok(curscr, TRUE);
            frontend->RedrawScreen();
            break;
        case 11:
            manager->GetSIOWrapper()->PrintDriverStatus();
            break;
        case KEY_RESIZE:
            frontend->HandleResize(false);
            break;
        default:
            frontend->Beep();
            break;
        }
        if (frontend->IsResizePending()) {
            frontend->HandleResize(false);
        }
        // A key may have changed what the web shows.
        if (web) {
            web->NoteChange();
        }
    }

    web.reset();
    EndServer(manager, commands);
    gFrontend = nullptr;
    delete frontend;
    return 0;
}
