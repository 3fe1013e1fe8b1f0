#include "sio/RemoteControlHandler.h"

#include "core/Assert.h"
#include "core/Directory.h"
#include "core/ErrorObject.h"
#include "core/PrintableText.h"
#include "core/SIOTracer.h"
#include "core/ShortenPath.h"
#include "core/Version.h"
#include "devices/DeviceManager.h"
#include "dos/CalculateDiskSize.h"
#include "image/DiskImage.h"
#include "sio/AutoSavePolicy.h"
#include "sio/Coprocess.h"
#include "sio/PrinterHandler.h"
#include "sio/SIOWrapper.h"
#include "sio/StatusDisplay.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint8_t cAtariEOL = 0x9B;
constexpr unsigned cBlockSize = 128;
constexpr int cShellLineSize = 1024;
constexpr unsigned cNameWidth = 25;

const char* const cHelpLines[] = {
    "drivehost remote control help",
    "st print status    xc exchange drives",
    "lo load drive      un unload drive",
    "lv load virtual    rv reload virtual",
    "wr write drive     wc write changed",
    "cr create drive    wp write protect",
    "sp speed           xf XF551 mode",
    "cd change dir      ls list directory",
    "pr printer         sh shell command",
    nullptr,
};

const char* const cUsageLo[] = {"usage: lo <driveno> <filename>", nullptr};
const char* const cUsageLv[] = {"usage: lv <driveno> <dens> <directory>", "<dens> = s|e|d|S|D|<num>s|<num>d",
                                "num must be 720..65535", nullptr};
const char* const cUsageRv[] = {"usage: rv <driveno>", nullptr};
const char* const cUsageCr[] = {"usage: cr <driveno> <dens>", "<dens> = s|e|d|S|D|<num>s|<num>d",
                                "num must be 1..65535", nullptr};
const char* const cUsageUn[] = {"usage: un a|<driveno>", nullptr};
const char* const cUsageWr[] = {"usage: wr <driveno> [-o] [<filename>]", "-o replaces an existing file", nullptr};
const char* const cUsageXc[] = {"xc <driveno1> <driveno2>", nullptr};
const char* const cUsageCd[] = {"usage: cd <directory>", nullptr};
const char* const cUsageWp[] = {"usage: wp <driveno> 0|1", nullptr};
const char* const cUsageSp[] = {"usage: sp 0|1|2", nullptr};
const char* const cUsageXf[] = {"usage: xf 0|1", nullptr};
const char* const cUsagePr[] = {"usage: pr 0|1 (r|l|c|b) <filename>|f", nullptr};
const char* const cUsageSh[] = {"usage: sh command...", nullptr};
const char* const cUsageAs[] = {"usage: as [0|1]", nullptr};

const char* SkipBlanks(const char* p)
{
    while (*p == ' ') {
        p++;
    }
    return p;
}

// A drive character "1" to "8": its number, with p moved past it and the
// blanks after it. 0 (p unchanged) for anything else.
int ReadDrive(const char*& p)
{
    if (*p >= '1' && *p <= '8') {
        const int drive = *p - '0';
        p = SkipBlanks(p + 1);
        return drive;
    }
    return 0;
}

// The "-o" of "wr": true, with p moved past it and its blanks, when it is there.
bool ReadOverwriteFlag(const char*& p)
{
    if (p[0] == '-' && p[1] == 'o' && (p[2] == ' ' || p[2] == 0)) {
        p = SkipBlanks(p + 2);
        return true;
    }
    return false;
}

// A decimal sector count at p and the density letter right after it.
enum ECountResult { eCountOK, eCountOutOfRange, eCountNoDensity };

ECountResult ReadSectorCount(const char*& p, long minimum, unsigned& sectors, unsigned& sectorLength)
{
    char* end = nullptr;
    errno = 0;
    const long value = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || value < minimum || value > 65535) {
        return eCountOutOfRange;
    }
    const int density = toupper(static_cast<unsigned char>(*end));
    if (density == 'S') {
        sectorLength = 128;
    } else if (density == 'D') {
        sectorLength = 256;
    } else {
        return eCountNoDensity;
    }
    sectors = static_cast<unsigned>(value);
    p = SkipBlanks(end + 1);
    return eCountOK;
}

} // namespace

RemoteControlHandler::RemoteControlHandler(DeviceManager* manager, StatusDisplay* display)
    : fResults(new DataContainer), fDeviceManager(manager), fDisplay(display), fTracer(SIOTracer::GetInstance())
{
    MVX_ASSERT(manager != nullptr);
}

RemoteControlHandler::~RemoteControlHandler() = default;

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

    if (length == 0 || ProcessCommands(fCommandBuffer, length, wrapper)) {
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
    err = wrapper->SendDataFrame(data, cBlockSize);
    if (err != 0) {
        fTracer->TraceDebug("send data frame failed");
        if (result == 0) {
            result = err;
        }
    }
    return result;
}

bool RemoteControlHandler::ProcessCommands(const uint8_t* buffer, unsigned length, RCPtr<SIOWrapper>& wrapper)
{
    MVX_ASSERT(buffer != nullptr && buffer[length] == 0);
    unsigned position = 0;
    while (position < length) {
        const char* text = reinterpret_cast<const char*>(buffer + position);
        const size_t textLength = strnlen(text, length - position);
        if (textLength > 0 && !ProcessCommand(text, wrapper)) {
            return false;
        }
        position += static_cast<unsigned>(textLength) + 1;
    }
    return true;
}

bool RemoteControlHandler::ProcessCommand(const char* text, RCPtr<SIOWrapper>& wrapper)
{
    MVX_ASSERT(text != nullptr && text[0] != 0);
    if (text[0] == '?') {
        AddUsage(cHelpLines);
        return true;
    }
    if (text[1] == 0) {
        AddResultLine("unknown command - use ? for help");
        return false;
    }
    const char* p = SkipBlanks(text + 2);
    const char name[3] = {text[0], text[1], 0};
    if (!fHostAccess && NeedsHostAccess(name, p)) {
        AddResultLine("host access is switched off (drivehost -R)");
        return false;
    }
    if (!strcmp(name, "lo")) return LoadDrive(p);
    if (!strcmp(name, "lv")) return LoadVirtualDrive(p);
    if (!strcmp(name, "rv")) return ReloadVirtualDrive(p);
    if (!strcmp(name, "cr")) return CreateDrive(p);
    if (!strcmp(name, "un")) return UnloadDrive(p);
    if (!strcmp(name, "wr")) return WriteDrive(p);
    if (!strcmp(name, "wc")) return WriteChanged();
    if (!strcmp(name, "xc")) return ExchangeDrives(p);
    if (!strcmp(name, "cd")) return ChangeDirectory(p);
    if (!strcmp(name, "ls")) return ListDirectory(p);
    if (!strcmp(name, "st")) {
        AddStatusListing();
        return true;
    }
    if (!strcmp(name, "wp")) return WriteProtect(p);
    if (!strcmp(name, "sp")) return SetSpeed(p);
    if (!strcmp(name, "xf")) return SetXF551(p);
    if (!strcmp(name, "pr")) return Printer(p);
    if (!strcmp(name, "sh")) return RunShellCommand(p, wrapper);
    if (!strcmp(name, "as")) return AutoSave(p);
    AddResultLine("unknown command - use ? for help");
    return false;
}

bool RemoteControlHandler::NeedsHostAccess(const char* name, const char* p)
{
    for (const char* command : {"sh", "lo", "lv", "cd", "ls"}) {
        if (!strcmp(name, command)) {
            return true;
        }
    }
    if (!strcmp(name, "pr")) {
        return *p == '1';
    }
    if (!strcmp(name, "wr")) {
        // Writing a drive back to its own file names nothing new.
        ReadDrive(p);
        ReadOverwriteFlag(p);
        return *p != 0;
    }
    return false;
}

bool RemoteControlHandler::LoadDrive(const char* p)
{
    const int drive = ReadDrive(p);
    if (drive == 0) {
        AddResultLine("invalid drive number");
        AddUsage(cUsageLo);
        return false;
    }
    // The Atari asked for it: a changed image is dropped without asking.
    fDeviceManager->UnloadDiskImage(drive);
    const bool ok = fDeviceManager->LoadDiskImage(drive, p, true);
    if (!ok) {
        AddResultLine("loading disk image failed");
    }
    RedrawDrive(drive);
    return ok;
}

bool RemoteControlHandler::LoadVirtualDrive(const char* p)
{
    const int drive = ReadDrive(p);
    if (drive == 0) {
        AddResultLine("invalid drive number");
        AddUsage(cUsageLv);
        return false;
    }
    const char density = *p;
    bool ok = false;
    if (density == 's' || density == 'e' || density == 'd') {
        const char* directory = SkipBlanks(p + 1);
        const EDiskFormat format = density == 's' ? e90kDisk : density == 'e' ? e130kDisk : e180kDisk;
        fDeviceManager->UnloadDiskImage(drive);
        ok = fDeviceManager->CreateVirtualDrive(drive, directory, format);
    } else if (density == 'S' || density == 'D') {
        const char* directory = SkipBlanks(p + 1);
        const unsigned sectorLength = density == 'S' ? 128 : 256;
        const unsigned sectors = CalculateDiskSize(directory, sectorLength, true);
        fDeviceManager->UnloadDiskImage(drive);
        ok = fDeviceManager->CreateVirtualDrive(drive, directory, sectorLength, sectors, true);
    } else {
        unsigned sectors = 0;
        unsigned sectorLength = 0;
        switch (ReadSectorCount(p, 720, sectors, sectorLength)) {
        case eCountOutOfRange:
            AddResultLine("invalid number of sectors");
            AddUsage(cUsageLv);
            return false;
        case eCountNoDensity:
            AddResultLine("density not specified");
            AddUsage(cUsageLv);
            return false;
        case eCountOK:
            break;
        }
        fDeviceManager->UnloadDiskImage(drive);
        ok = fDeviceManager->CreateVirtualDrive(drive, p, sectorLength, sectors, true);
        if (!ok) {
            AddResultLine("error creating virtual drive");
        }
    }
    RedrawDrive(drive);
    return ok;
}

bool RemoteControlHandler::ReloadVirtualDrive(const char* p)
{
    int drive = 0;
    if (*p != 'a' && *p != 'A') {
        drive = ReadDrive(p);
        if (drive == 0) {
            AddResultLine("invalid drive number");
            AddUsage(cUsageRv);
            return false;
        }
    }
    const bool ok = fDeviceManager->ReloadVirtualDrive(drive);
    if (!ok) {
        AddResultLine("error reloading virtual drive(s)");
    }
    RedrawDrive(drive);
    return ok;
}

bool RemoteControlHandler::CreateDrive(const char* p)
{
    const int drive = ReadDrive(p);
    if (drive == 0) {
        AddResultLine("invalid drive number");
        AddUsage(cUsageCr);
        return false;
    }
    bool ok = false;
    const int density = toupper(static_cast<unsigned char>(*p));
    if (density == 'S' || density == 'E' || density == 'D') {
        const EDiskFormat format = density == 'S' ? e90kDisk : density == 'E' ? e130kDisk : e180kDisk;
        fDeviceManager->UnloadDiskImage(drive);
        ok = fDeviceManager->CreateImage(drive, format);
    } else {
        unsigned sectors = 0;
        unsigned sectorLength = 0;
        switch (ReadSectorCount(p, 1, sectors, sectorLength)) {
        case eCountOutOfRange:
            AddResultLine("illegal number of sectors");
            AddUsage(cUsageCr);
            return false;
        case eCountNoDensity:
            AddResultLine("density not specified");
            AddUsage(cUsageCr);
            return false;
        case eCountOK:
            break;
        }
        fDeviceManager->UnloadDiskImage(drive);
        ok = fDeviceManager->CreateImage(drive, sectorLength, sectors);
        if (!ok) {
            AddResultLine("error creating drive");
        }
    }
    RedrawDrive(drive);
    return ok;
}

bool RemoteControlHandler::UnloadDrive(const char* p)
{
    int drive = 0;
    if (*p != 'a' && *p != 'A') {
        drive = ReadDrive(p);
        if (drive == 0) {
            AddResultLine("invalid drive number");
            AddUsage(cUsageUn);
            return false;
        }
    }
    fDeviceManager->UnloadDiskImage(drive);
    RedrawDrive(drive);
    return true;
}

bool RemoteControlHandler::WriteDrive(const char* p)
{
    const int drive = ReadDrive(p);
    if (drive == 0) {
        AddUsage(cUsageWr);
        return false;
    }
    const bool overwrite = ReadOverwriteFlag(p);
    // Nobody at the Atari can be asked, so another disk is only replaced on request.
    if (*p && !overwrite && fDeviceManager->WriteWouldReplaceOtherFile(drive, p)) {
        AddResultLine("file exists - use wr <driveno> -o <filename> to overwrite");
        return false;
    }
    const bool ok = *p ? fDeviceManager->WriteDiskImage(drive, p) : fDeviceManager->WriteBackImage(drive);
    if (!ok) {
        AddResultLine("error writing image");
    }
    RedrawDrive(drive);
    return ok;
}

bool RemoteControlHandler::WriteChanged()
{
    if (!fDeviceManager->WriteBackChangedImages()) {
        AddResultLine("error writing back images");
    }
    RedrawDrive(0);
    return true;
}

bool RemoteControlHandler::ExchangeDrives(const char* p)
{
    const int first = ReadDrive(p);
    if (first == 0) {
        AddResultLine("invalid first drive number");
        AddUsage(cUsageXc);
        return false;
    }
    const int second = ReadDrive(p);
    if (second == 0) {
        AddResultLine("invalid second drive number");
        AddUsage(cUsageXc);
        return false;
    }
    fDeviceManager->ExchangeDrives(first, second);
    RedrawDrive(first);
    RedrawDrive(second);
    return true;
}

bool RemoteControlHandler::ChangeDirectory(const char* p)
{
    if (*p == 0) {
        AddUsage(cUsageCd);
        return false;
    }
    if (chdir(p) != 0) {
        AddResultLine("chdir failed");
    }
    ShowDirectory();
    return true;
}

bool RemoteControlHandler::ListDirectory(const char* p)
{
    RCPtr<Directory> directory(new Directory);
    if (directory->Read(*p ? p : ".", true, true) < 0) {
        AddResultLine("error getting directory listing");
        return true;
    }
    for (unsigned i = 0; i < directory->GetCount(); i++) {
        AddResultLine(directory->GetEntry(i)->fName);
    }
    return true;
}

bool RemoteControlHandler::WriteProtect(const char* p)
{
    const int drive = ReadDrive(p);
    if (drive == 0) {
        AddResultLine("invalid drive number");
        AddUsage(cUsageWp);
        return false;
    }
    if (!fDeviceManager->DeviceInUse(drive)) {
        AddResultLine("drive is empty");
        return false;
    }
    if (*p != '0' && *p != '1') {
        AddResultLine("wrong write protect status");
        AddUsage(cUsageWp);
        return false;
    }
    const bool ok = fDeviceManager->SetWriteProtect(drive, *p == '1');
    if (!ok) {
        AddResultLine("write protect failed");
    }
    RedrawDrive(drive);
    return ok;
}

bool RemoteControlHandler::SetSpeed(const char* p)
{
    if (*p < '0' || *p > '2') {
        AddResultLine("invalid speed mode");
        AddUsage(cUsageSp);
        return false;
    }
    const DeviceManager::EHighSpeedMode mode = *p == '0'   ? DeviceManager::eHighSpeedOff
                                               : *p == '1' ? DeviceManager::eHighSpeedOn
                                                           : DeviceManager::eHighSpeedWithPause;
    const bool ok = fDeviceManager->SetHighSpeedMode(mode);
    if (!ok) {
        AddResultLine("setting speed failed");
    }
    RedrawStatusLine();
    return ok;
}

bool RemoteControlHandler::SetXF551(const char* p)
{
    if (*p != '0' && *p != '1') {
        AddResultLine("invalid XF551 mode");
        AddUsage(cUsageXf);
        return false;
    }
    const bool ok = fDeviceManager->SetXF551Mode(*p == '1');
    if (!ok) {
        AddResultLine("setting XF551 mode failed");
    }
    RedrawStatusLine();
    return ok;
}

bool RemoteControlHandler::Printer(const char* p)
{
    bool ok = false;
    switch (*p) {
    case '0':
        if (!fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
            AddResultLine("no printer handler installed");
            return false;
        }
        ok = fDeviceManager->RemovePrinterHandler();
        if (!ok) {
            AddResultLine("removing printer handler failed");
        }
        break;
    case '1': {
        p = SkipBlanks(p + 1);
        PrinterHandler::EEOLConversion conversion;
        switch (*p) {
        case 'r': case 'R': conversion = PrinterHandler::eEOLRaw; break;
        case 'l': case 'L': conversion = PrinterHandler::eEOLLF; break;
        case 'c': case 'C': conversion = PrinterHandler::eEOLCR; break;
        case 'b': case 'B': conversion = PrinterHandler::eEOLCRLF; break;
        default:
            AddResultLine("illegal eol mode");
            AddUsage(cUsagePr);
            return false;
        }
        p = SkipBlanks(p + 1);
        if (*p == 0) {
            AddResultLine("missing printer file name or command");
            AddUsage(cUsagePr);
            return false;
        }
        ok = fDeviceManager->InstallPrinterHandler(p, conversion);
        if (!ok) {
            AddResultLine("installing printer handler failed");
        }
        break;
    }
    case 'f':
    case 'F':
    case '2':
        if (!fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
            AddResultLine("no printer handler installed");
            return false;
        }
        ok = fDeviceManager->FlushPrinterData();
        if (!ok) {
            AddResultLine("flushing printer data failed");
        }
        break;
    default:
        AddResultLine("invalid printer mode");
        AddUsage(cUsagePr);
        return false;
    }
    RedrawPrinter();
    return ok;
}

bool RemoteControlHandler::RunShellCommand(const char* p, RCPtr<SIOWrapper>& wrapper)
{
    if (*p == 0) {
        AddUsage(cUsageSh);
        return false;
    }
    const int deviceFd = wrapper.IsNotNull() ? wrapper->GetDeviceFileNo() : -1;
    Coprocess* process = nullptr;
    try {
        process = new Coprocess(p, &deviceFd, deviceFd >= 0 ? 1 : 0);
    } catch (const ErrorObject& e) {
        AddResultLine(e.GetMessage());
        return false;
    }

    char line[cShellLineSize];
    int length = 0;
    while (process->ReadLine(line, sizeof(line), length, false)) {
        fTracer->TraceMessage(SIOTracer::eInfo, "response: %s", line);
        AddResultLine(line);
    }
    if (!process->Close()) {
        fTracer->TraceMessage(SIOTracer::eError, "closing remote control shell command failed");
        AddResultLine("error closing shell command");
    }
    process->SetTimeout(fShellTimeout);
    while (process->ReadLine(line, sizeof(line), length, true)) {
        AddResultLine(line);
    }
    int status = 0;
    const bool exited = process->Exit(&status);
    if (!exited) {
        fTracer->TraceMessage(SIOTracer::eError, "exiting remote control shell command failed");
        AddResultLine("error exiting shell command");
    }
    process->SetTimeout(0);
    delete process;

    if (exited) {
        char text[64];
        text[0] = 0;
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) != 0) {
                snprintf(text, sizeof(text), "command returned %d", WEXITSTATUS(status));
                fTracer->TraceMessage(SIOTracer::eWarning, "remote command: %s", text);
            }
        } else if (WIFSIGNALED(status) || WIFSTOPPED(status)) {
            const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : WSTOPSIG(status);
            if (sig == SIGKILL) {
                snprintf(text, sizeof(text), "program killed!");
            } else if (WIFSIGNALED(status)) {
                snprintf(text, sizeof(text), "program terminated by signal %d!", sig);
            } else {
                snprintf(text, sizeof(text), "program stopped by signal %d!", sig);
            }
            AddResultLine(text);
            fTracer->TraceMessage(SIOTracer::eWarning, "remote command: %s", text);
        }
    }
    return true;
}

bool RemoteControlHandler::AutoSave(const char* p)
{
    if (!fAutoSave) {
        AddResultLine("autosave not available");
        return false;
    }
    if (*p == '0' || *p == '1') {
        fAutoSave->SetAutoSave(*p == '1');
    } else if (*p != 0) {
        AddResultLine("invalid autosave mode");
        AddUsage(cUsageAs);
        return false;
    }
    AddResultLine(fAutoSave->IsAutoSaveOn() ? "autosave: on" : "autosave: off");
    return true;
}

void RemoteControlHandler::AddStatusListing()
{
    char text[64];
    AddResultLine("drivehost " MORVANIX_VERSION);
    AddResultLine("");

    char cwd[4096];
    if (!getcwd(cwd, 4095)) {
        cwd[0] = 0;
    }
    const size_t cwdLength = strlen(cwd);
    AddPiece("cwd: ");
    // Host names may hold control bytes (0x9b ends a line on the Atari): shown escaped.
    AddPiece(PrintableText::Escape(cwd).c_str());
    if (cwdLength > 0 && cwdLength <= 4093 && cwd[cwdLength - 1] != '/') {
        AddPiece("/");
    }
    EndLine();
    AddResultLine("");

    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        snprintf(text, sizeof(text), "D%d: ", drive);
        AddPiece(text);
        RCPtr<const DiskImage> image = fDeviceManager->DeviceInUse(drive) ? fDeviceManager->GetConstDiskImage(drive)
                                                                          : RCPtr<const DiskImage>();
        if (image.IsNull()) {
            AddResultLine("------ -- <empty>");
            continue;
        }
        const char state = image->IsVirtualImage() ? 'V' : image->IsChanged() ? 'C' : ' ';
        snprintf(text, sizeof(text), "%5d%c %c%c ", static_cast<int>(image->GetNumberOfSectors()),
                 image->GetDefaultSectorLength() == 256 ? 'D' : 'S', image->IsWriteProtected() ? 'P' : 'W', state);
        AddPiece(text);
        if (image->GetFileName()) {
            AddPiece(ShortenPath(PrintableText::Escape(image->GetFileName()).c_str(), cNameWidth).c_str());
        }
        EndLine();
    }

    AddPiece("P1: ");
    if (!fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
        AddResultLine("------ -- <empty>");
    } else {
        static const char* const cConversion[] = {"   raw", "    LF", "    CR", " CR+LF"};
        static const char* const cState[] = {"  ", "S ", "E "};
        const int conversion = fDeviceManager->GetPrinterEOLConversion();
        const int state = fDeviceManager->GetPrinterRunningStatus();
        AddPiece(conversion >= 0 && conversion <= 3 ? cConversion[conversion] : "     ?");
        AddPiece(" -");
        AddPiece(state >= 0 && state <= 2 ? cState[state] : "? ");
        const char* target = fDeviceManager->GetPrinterFilename();
        if (target) {
            AddPiece(ShortenPath(PrintableText::Escape(target).c_str(), cNameWidth).c_str());
        }
        EndLine();
    }
    AddResultLine("");

    static const char* const cSpeed[] = {"low", "high", "high/pause"};
    const int speed = fDeviceManager->GetHighSpeedMode();
    AddPiece("speed: ");
    AddPiece(speed >= 0 && speed <= 2 ? cSpeed[speed] : "?");
    AddPiece("  XF551: ");
    AddPiece(fDeviceManager->GetXF551Mode() ? "on" : "off");
    EndLine();
}

bool RemoteControlHandler::RunCommandLine(const char* text, RCPtr<DataContainer>& output)
{
    RCPtr<DataContainer> atariResults = fResults;
    fResults = new DataContainer;
    bool ok = false;
    if (*text == 0) {
        AddResultLine("unknown command - use ? for help");
    } else {
        RCPtr<SIOWrapper> wrapper = fDeviceManager->GetSIOWrapper();
        ok = ProcessCommand(text, wrapper);
    }
    output = fResults;
    fResults = atariResults;
    return ok;
}

void RemoteControlHandler::ClearResults()
{
    fResults = new DataContainer;
}

void RemoteControlHandler::AddPiece(const char* text)
{
    fResults->AppendString(text);
}

void RemoteControlHandler::EndLine()
{
    fResults->AppendByte(0);
}

void RemoteControlHandler::AddResultLine(const char* text)
{
    // A line that does not fit is dropped whole, so the result never ends inside a line.
    const size_t length = strlen(text);
    if (length >= DataContainer::cMaxLength - fResults->GetLength()) {
        return;
    }
    fResults->AppendString(text);
    fResults->AppendByte(0);
}

void RemoteControlHandler::AddUsage(const char* const* lines)
{
    for (; *lines; lines++) {
        AddResultLine(*lines);
    }
}

void RemoteControlHandler::RedrawDrive(int drive)
{
    if (fDisplay) {
        fDisplay->ShowDriveChanged(drive);
    }
}

void RemoteControlHandler::RedrawPrinter()
{
    if (fDisplay) {
        fDisplay->ShowPrinterChanged();
    }
}

void RemoteControlHandler::RedrawStatusLine()
{
    if (fDisplay) {
        fDisplay->ShowSettingsChanged();
    }
}

void RemoteControlHandler::ShowDirectory()
{
    if (fDisplay) {
        fDisplay->ShowDirectoryChanged();
    }
}
