// The settings of the remote-control language (speed, XF551 mode, printer,
// autosave) and the status listing that shows them with the drives.
#include "commands/CommandTable.h"

#include "commands/CommandArguments.h"
#include "core/PrintableText.h"
#include "core/ShortenPath.h"
#include "core/Version.h"
#include "devices/DeviceManager.h"
#include "image/DiskImage.h"
#include "sio/AutoSavePolicy.h"
#include "sio/PrinterHandler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using CommandArguments::SkipBlanks;

namespace {

constexpr unsigned cNameWidth = 25;

} // namespace

bool CommandTable::SettingsChanged(bool ok, const char* failure)
{
    if (!ok) {
        AddLine(failure);
    }
    RedrawStatusLine();
    return ok;
}

bool CommandTable::SetSpeed(const char* p)
{
    if (*p < '0' || *p > '2') {
        return WrongArgument("invalid speed mode");
    }
    const DeviceManager::EHighSpeedMode mode = *p == '0'   ? DeviceManager::eHighSpeedOff
                                               : *p == '1' ? DeviceManager::eHighSpeedOn
                                                           : DeviceManager::eHighSpeedWithPause;
    return SettingsChanged(fDeviceManager->SetHighSpeedMode(mode), "setting speed failed");
}

bool CommandTable::SetXF551(const char* p)
{
    if (*p != '0' && *p != '1') {
        return WrongArgument("invalid XF551 mode");
    }
    return SettingsChanged(fDeviceManager->SetXF551Mode(*p == '1'), "setting XF551 mode failed");
}

bool CommandTable::SetClock(const char* p)
{
    if (*p != '0' && *p != '1') {
        return WrongArgument("invalid clock mode");
    }
    fDeviceManager->SetClockEnabled(*p == '1');
    return SettingsChanged(true, "");
}

bool CommandTable::Printer(const char* p)
{
    bool ok = false;
    switch (*p) {
    case '0':
    case '2':
    case 'f':
    case 'F': {
        if (!fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
            AddLine("no printer handler installed");
            return false;
        }
        const bool remove = *p == '0';
        ok = remove ? fDeviceManager->RemovePrinterHandler() : fDeviceManager->FlushPrinterData();
        if (!ok) {
            AddLine(remove ? "removing printer handler failed" : "flushing printer data failed");
        }
        break;
    }
    case '1': {
        p = SkipBlanks(p + 1);
        // A printer model's name in place of the conversion letter: that
        // printer, drawing into the document named next.
        const char* end = p;
        while (*end != 0 && *end != ' ') {
            end++;
        }
        PrinterModels::EModel model;
        if (end - p > 1 && PrinterModels::ParseModel(std::string(p, end).c_str(), model)) {
            p = SkipBlanks(end);
            if (*p == 0) {
                return WrongArgument("missing printer document name");
            }
            ok = fDeviceManager->InstallPrinterHandler(model, p);
            if (!ok) {
                AddLine("installing printer handler failed");
            }
            break;
        }
        PrinterHandler::EEOLConversion conversion;
        switch (*p) {
        case 'r': case 'R': conversion = PrinterHandler::eEOLRaw; break;
        case 'l': case 'L': conversion = PrinterHandler::eEOLLF; break;
        case 'c': case 'C': conversion = PrinterHandler::eEOLCR; break;
        case 'b': case 'B': conversion = PrinterHandler::eEOLCRLF; break;
        default:
            return WrongArgument("illegal eol mode");
        }
        p = SkipBlanks(p + 1);
        if (*p == 0) {
            return WrongArgument("missing printer file name or command");
        }
        ok = fDeviceManager->InstallPrinterHandler(p, conversion);
        if (!ok) {
            AddLine("installing printer handler failed");
        }
        break;
    }
    default:
        return WrongArgument("invalid printer mode");
    }
    RedrawPrinter();
    return ok;
}

bool CommandTable::AutoSave(const char* p)
{
    if (!fAutoSave) {
        AddLine("autosave not available");
        return false;
    }
    if (*p == '0' || *p == '1') {
        fAutoSave->SetAutoSave(*p == '1');
    } else if (*p != 0) {
        return WrongArgument("invalid autosave mode");
    }
    AddLine(fAutoSave->IsAutoSaveOn() ? "autosave: on" : "autosave: off");
    return true;
}

bool CommandTable::StatusListing(const char*)
{
    AddStatusListing();
    return true;
}

void CommandTable::AddStatusListing()
{
    char text[64];
    AddLine("drivehost " MORVANIX_VERSION);
    AddLine("");

    char cwd[4096];
    if (!getcwd(cwd, 4095)) {
        cwd[0] = 0;
    }
    const size_t cwdLength = strlen(cwd);
    // Host names may hold control bytes (0x9b ends a line on the Atari): shown escaped.
    std::string line = "cwd: " + PrintableText::Escape(cwd);
    if (cwdLength > 0 && cwdLength <= 4093 && cwd[cwdLength - 1] != '/') {
        line += "/";
    }
    AddLine(line);
    AddLine("");

    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        snprintf(text, sizeof(text), "D%d: ", drive);
        line = text;
        RCPtr<const DiskImage> image = fDeviceManager->DeviceInUse(drive) ? fDeviceManager->GetConstDiskImage(drive)
                                                                          : RCPtr<const DiskImage>();
        if (image.IsNull()) {
            AddLine(line + "------ -- <empty>");
            continue;
        }
        const char state = image->IsVirtualImage() ? 'V' : image->IsChanged() ? 'C' : ' ';
        snprintf(text, sizeof(text), "%5d%c %c%c ", static_cast<int>(image->GetNumberOfSectors()),
                 image->GetDefaultSectorLength() == 256 ? 'D' : 'S', image->IsWriteProtected() ? 'P' : 'W', state);
        line += text;
        if (image->GetFileName()) {
            line += ShortenPath(PrintableText::Escape(image->GetFileName()).c_str(), cNameWidth);
        }
        AddLine(line);
    }

    line = "P1: ";
    if (!fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
        AddLine(line + "------ -- <empty>");
    } else {
        static const char* const cConversion[] = {"   raw", "    LF", "    CR", " CR+LF"};
        static const char* const cState[] = {"  ", "S ", "E "};
        const int conversion = fDeviceManager->GetPrinterEOLConversion();
        const int state = fDeviceManager->GetPrinterRunningStatus();
        const char* model = fDeviceManager->GetPrinterModelName();
        if (model) {
            char text[16];
            snprintf(text, sizeof(text), "%6s", model);
            line += text;
        } else {
            line += conversion >= 0 && conversion <= 3 ? cConversion[conversion] : "     ?";
        }
        line += " -";
        line += state >= 0 && state <= 2 ? cState[state] : "? ";
        const char* target = fDeviceManager->GetPrinterFilename();
        if (target) {
            line += ShortenPath(PrintableText::Escape(target).c_str(), cNameWidth);
        }
        AddLine(line);
    }
    AddLine("");

    static const char* const cSpeed[] = {"low", "high", "high/pause"};
    const int speed = fDeviceManager->GetHighSpeedMode();
    line = "speed: ";
    line += speed >= 0 && speed <= 2 ? cSpeed[speed] : "?";
    line += "  XF551: ";
    line += fDeviceManager->GetXF551Mode() ? "on" : "off";
    // The clock is on unless switched off, as on the screen's status line.
    if (!fDeviceManager->IsClockEnabled()) {
        line += "  clock: off";
    }
    AddLine(line);

    // Files another program replaced, which the drives left alone.
    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        const char* replaced = fDeviceManager->GetReplacedFileName(drive);
        const char* current = fDeviceManager->GetImageFilename(drive);
        if (replaced && current) {
            snprintf(text, sizeof(text), "D%d: kept replaced file ", drive);
            AddLine(text + PrintableText::Escape(replaced) + ", saved to " + PrintableText::Escape(current));
        }
    }
}
