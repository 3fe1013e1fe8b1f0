#include "commands/CommandTable.h"

#include "commands/CommandArguments.h"
#include "core/Assert.h"
#include "core/SIOTracer.h"
#include "sio/StatusDisplay.h"

#include <algorithm>
#include <cstring>

using CommandArguments::ReadDrive;
using CommandArguments::ReadOverwriteFlag;
using CommandArguments::SkipBlanks;

namespace {

const char* const cUsageXc[] = {"xc <driveno1> <driveno2>", nullptr};
const char* const cUsageLo[] = {"usage: lo <driveno> <filename>", nullptr};
const char* const cUsageUn[] = {"usage: un a|<driveno>", nullptr};
const char* const cUsageLv[] = {"usage: lv <driveno> <dens> <directory>", "<dens> = s|e|d|S|D|<num>s|<num>d",
                                "num must be 720..65535", "sv|ev|dv|Sv|Dv|<num>sv|<num>dv:", "  the same with Vestrix DOS", nullptr};
const char* const cUsageRv[] = {"usage: rv <driveno>", nullptr};
const char* const cUsageWr[] = {"usage: wr <driveno> [-o] [<filename>]", "-o replaces an existing file", nullptr};
const char* const cUsageCr[] = {"usage: cr <driveno> <dens>", "<dens> = s|e|d|S|D|<num>s|<num>d",
                                "num must be 1..65535", nullptr};
const char* const cUsageWp[] = {"usage: wp <driveno> 0|1", nullptr};
const char* const cUsageSp[] = {"usage: sp 0|1|2", nullptr};
const char* const cUsageXf[] = {"usage: xf 0|1", nullptr};
const char* const cUsageCd[] = {"usage: cd <directory>", nullptr};
// Never shown ("ls" takes any argument); it gives the synopsis.
const char* const cUsageLs[] = {"usage: ls [<directory>]", nullptr};
const char* const cUsagePr[] = {"usage: pr 0|1 (r|l|c|b) <filename>|f", "or pr 1 <model> <document>",
                                "<model> = 820|822|825|1025|1027|1029|", "          1020|fx80|text", nullptr};
const char* const cUsageCk[] = {"usage: ck 0|1", nullptr};
const char* const cUsageSh[] = {"usage: sh command...", nullptr};
const char* const cUsageAs[] = {"usage: as [0|1]", nullptr};

const char* const cUnknownCommand = "unknown command - use ? for help";
// The help page shows two commands a line, the second from this column on.
constexpr size_t cHelpColumn = 19;

} // namespace

const CommandTable::Entry CommandTable::cEntries[] = {
    {"st", "print status", nullptr, eNoHost, nullptr, &CommandTable::StatusListing},
    {"xc", "exchange drives", cUsageXc, eNoHost, nullptr, &CommandTable::ExchangeDrives},
    {"lo", "load drive", cUsageLo, eHost, nullptr, &CommandTable::LoadDrive},
    {"un", "unload drive", cUsageUn, eNoHost, nullptr, &CommandTable::UnloadDrive},
    {"lv", "load virtual", cUsageLv, eHost, nullptr, &CommandTable::LoadVirtualDrive},
    {"rv", "reload virtual", cUsageRv, eNoHost, nullptr, &CommandTable::ReloadVirtualDrive},
    {"wr", "write drive", cUsageWr, eHostByArguments, &CommandTable::WriteTouchesHost, &CommandTable::WriteDrive},
    {"wc", "write changed", nullptr, eNoHost, nullptr, &CommandTable::WriteChanged},
    {"cr", "create drive", cUsageCr, eNoHost, nullptr, &CommandTable::CreateDrive},
    {"wp", "write protect", cUsageWp, eNoHost, nullptr, &CommandTable::WriteProtect},
    {"sp", "speed", cUsageSp, eNoHost, nullptr, &CommandTable::SetSpeed},
    {"xf", "XF551 mode", cUsageXf, eNoHost, nullptr, &CommandTable::SetXF551},
    {"cd", "change dir", cUsageCd, eHost, nullptr, &CommandTable::ChangeDirectory},
    {"ls", "list directory", cUsageLs, eHost, nullptr, &CommandTable::ListDirectory},
    {"pr", "printer", cUsagePr, eHostByArguments, &CommandTable::PrinterTouchesHost, &CommandTable::Printer},
    {"sh", "shell command", cUsageSh, eHost, nullptr, &CommandTable::RunShellCommand},
    // Not on the Atari's help page.
    {"as", nullptr, cUsageAs, eNoHost, nullptr, &CommandTable::AutoSave},
    // The clock device off (0) or on (1), as drivehost -T switches it off.
    {"ck", nullptr, cUsageCk, eNoHost, nullptr, &CommandTable::SetClock},
};

const size_t CommandTable::cEntryCount = sizeof(cEntries) / sizeof(cEntries[0]);

CommandTable::CommandTable(DeviceManager* manager, StatusDisplay* display)
    : fDeviceManager(manager), fDisplay(display), fTracer(SIOTracer::GetInstance())
{
    MVX_ASSERT(manager != nullptr);
}

CommandTable::~CommandTable() = default;

const CommandTable::Entry* CommandTable::GetEntries(size_t& count)
{
    count = cEntryCount;
    return cEntries;
}

const CommandTable::Entry* CommandTable::Find(const char* name)
{
    for (const Entry& command : cEntries) {
        if (std::strcmp(name, command.fName) == 0) {
            return &command;
        }
    }
    return nullptr;
}

std::string CommandTable::GetArguments(const Entry& command)
{
    if (!command.fUsage) {
        return std::string();
    }
    const char* line = command.fUsage[0];
    if (std::strncmp(line, "usage: ", 7) == 0) {
        line += 7;
    }
    const size_t nameLength = std::strlen(command.fName);
    if (std::strncmp(line, command.fName, nameLength) == 0) {
        line += nameLength;
    }
    return SkipBlanks(line);
}

bool CommandTable::TouchesHost(const Entry& command, const char* arguments)
{
    switch (command.fHostUse) {
    case eNoHost:
        return false;
    case eHost:
        return true;
    case eHostByArguments:
        return command.fTouchesHost(SkipBlanks(arguments));
    }
    return true;
}

bool CommandTable::PrinterTouchesHost(const char* p)
{
    return *p == '1';
}

bool CommandTable::WriteTouchesHost(const char* p)
{
    // Writing a drive back to its own file names nothing new.
    ReadDrive(p);
    ReadOverwriteFlag(p);
    return *p != 0;
}

bool CommandTable::RunCommandLine(const char* text, CommandResultSink& sink)
{
    MVX_ASSERT(text != nullptr);
    if (text[0] == '?') {
        fSink = &sink;
        AddHelp();
        fSink = nullptr;
        return true;
    }
    const Entry* command = nullptr;
    if (text[0] != 0 && text[1] != 0) {
        const char name[3] = {text[0], text[1], 0};
        command = Find(name);
    }
    if (!command) {
        sink.AddLine(cUnknownCommand);
        return false;
    }
    return Run(*command, text + 2, sink);
}

bool CommandTable::RunCommand(const char* name, const char* arguments, CommandResultSink& sink)
{
    const std::string line = std::string(name ? name : "") + " " + (arguments ? arguments : "");
    return RunCommandLine(line.c_str(), sink);
}

bool CommandTable::Run(const Entry& command, const char* arguments, CommandResultSink& sink)
{
    MVX_ASSERT(&command >= cEntries && &command < cEntries + cEntryCount && arguments != nullptr);
    arguments = SkipBlanks(arguments);
    if (!fHostAccess && TouchesHost(command, arguments)) {
        sink.AddLine("host access is switched off (drivehost -R)");
        return false;
    }
    fCommand = &command;
    fSink = &sink;
    const bool ok = (this->*command.fRun)(arguments);
    fCommand = nullptr;
    fSink = nullptr;
    return ok;
}

void CommandTable::AddHelp()
{
    AddLine("drivehost remote control help");
    std::string line;
    for (const Entry& command : cEntries) {
        if (!command.fSummary) {
            continue;
        }
        const std::string item = std::string(command.fName) + " " + command.fSummary;
        if (line.empty()) {
            line = item;
        } else {
            line.resize(std::max(cHelpColumn, line.size() + 1), ' ');
            AddLine(line + item);
            line.clear();
        }
    }
    if (!line.empty()) {
        AddLine(line);
    }
}

void CommandTable::AddLine(const char* text)
{
    fSink->AddLine(text);
}

void CommandTable::AddUsage()
{
    MVX_ASSERT(fCommand != nullptr && fCommand->fUsage != nullptr);
    for (const char* const* line = fCommand->fUsage; *line; line++) {
        AddLine(*line);
    }
}

void CommandTable::RedrawDrive(int drive)
{
    if (fDisplay) {
        fDisplay->ShowDriveChanged(drive);
    }
}

void CommandTable::RedrawPrinter()
{
    if (fDisplay) {
        fDisplay->ShowPrinterChanged();
    }
}

void CommandTable::RedrawStatusLine()
{
    if (fDisplay) {
        fDisplay->ShowSettingsChanged();
    }
}

void CommandTable::ShowDirectory()
{
    if (fDisplay) {
        fDisplay->ShowDirectoryChanged();
    }
}
