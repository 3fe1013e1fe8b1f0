// The key commands of the terminal interface: hints, readers, echoes, the
// drive commands, the settings commands and the paged text display.
#include "ui/CursesFrontend.h"

#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "ui/FileInput.h"
#include "ui/FileSelect.h"
#include "ui/StringInput.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const cHelpLines[] = {
    "l     load image into drive",
    "w     write drive(s) to image(s)",
    "c     create drive",
    "u     unload drive",
    "x     exchange drives",
    "p     write protect drive(s)",
    "P     write un-protect drive(s)",
    "f     format drive (clear image, write VTOC and directory; or Vestrix DOS)",
    "d     display DOS 2.x directory of drive",
    "r     reload virtual drive",
    "i     install printer handler",
    "I     uninstall printer handler",
    "F     flush queued printer data",
    "t     set trace level",
    "C     set cable type",
    "s     set SIO high speed mode",
    "X     enable/disable XF551 commands",
    "^L    redraw screen",
    "h     show help screen",
    "q     quit drivehost",
    nullptr,
};

} // namespace

void CursesFrontend::ShowHint(const char* text)
{
    werase(fHintWindow);
    mvwaddnstr(fHintWindow, 0, 0, text, fWidth);
}

void CursesFrontend::ShowMainHint() { ShowHint("press 'h' for help, 'q' to quit"); }

void CursesFrontend::ShowYesNoHint() { ShowHint("'y'=yes, 'n'=no, '^G','q'=abort"); }

void CursesFrontend::ShowContinueHint() { ShowHint("press <space> to continue, '^G','q' to abort"); }

void CursesFrontend::ShowDriveHint(EDriveHint type)
{
    char text[128];
    std::snprintf(text, sizeof(text), "drive '%d'..'%d'%s, '^G','q'=abort", 1, 8,
                  type == eDriveHintAll ? ", 'a'=all drives"
                                        : (type == eDriveHintAllChanged ? ", 'a'=all changed drives" : ""));
    ShowHint(text);
}

void CursesFrontend::ShowFileNameHint(bool virtualAllowed)
{
    char text[128];
    std::snprintf(text, sizeof(text), "enter filename  <tab>=complete, '^F'=file-select, %s'^G'=abort",
                  virtualAllowed ? "'^V'=virtual drv, " : "");
    ShowHint(text);
}

void CursesFrontend::ShowImageSizeHint(bool allowAutomatic)
{
    // Where 's' and 'd' size the disk to fit, 'S' and 'D' are the custom sizes
    // and 'v' asks for a size with Vestrix DOS; within 80 columns.
    ShowHint(allowAutomatic ? "'1'-'4'=90k/130k/180k/360k 's'/'d'=auto 'S'/'D'=custom SD/DD 'v'=DOS 'q'=abort"
                            : "'1'=90k '2'=130k '3'=180k '4'=360k 's'=custom SD 'd'=custom DD '^G','q'=abort");
}

void CursesFrontend::ShowSectorsHint(int minimum)
{
    char text[64];
    std::snprintf(text, sizeof(text), "'%d'..'65535' sectors, '^G'=abort", minimum);
    ShowHint(text);
}

void CursesFrontend::ClearInputLine()
{
    werase(fInputWindow);
    wmove(fInputWindow, 0, 0);
}

void CursesFrontend::InputPrint(const char* text)
{
    int column = getcurx(fInputWindow);
    if (column < fWidth) {
        waddnstr(fInputWindow, text, fWidth - column);
    }
}

void CursesFrontend::AbortCommand()
{
    SetCursor(false);
    ShowMainHint();
    ShowCurrentDirectory();
    ClearInputLine();
    UpdateScreen();
}

void CursesFrontend::EchoDriveNumber(int drive, bool changed)
{
    char text[32];
    if (drive == -1) {
        std::strcpy(text, "<aborted>");
    } else if (drive == 0) {
        std::snprintf(text, sizeof(text), "all%s", changed ? " changed" : "");
    } else {
        std::snprintf(text, sizeof(text), "%d", drive);
    }
    InputPrint(text);
}

void CursesFrontend::EchoYesNo(int answer)
{
    InputPrint(answer == 1 ? "yes" : (answer == 0 ? "no" : "<aborted>"));
}

void CursesFrontend::AskQuestion(const char* text)
{
    ClearInputLine();
    InputPrint(text);
    SetCursor(true);
    UpdateScreen();
}

void CursesFrontend::RememberName(History& history, const char* name)
{
    if (name) {
        history.Add(name);
    } else {
        SIOTracer::GetInstance()->TraceDebug("getting filename of newly loaded image failed!");
    }
}

int CursesFrontend::GetDriveNumber(bool allowAll)
{
    for (;;) {
        int key = GetCh(true);
        if (IsAbortKey(key)) {
            return -1;
        }
        if (key >= '1' && key <= '8') {
            return key - '0';
        }
        if (allowAll && (key == 'a' || key == 'A')) {
            return 0;
        }
        Beep();
    }
}

int CursesFrontend::GetUsedDriveNumber(bool allowAll)
{
    for (;;) {
        int drive = GetDriveNumber(allowAll);
        if (drive <= 0 || fDeviceManager->DeviceInUse(drive)) {
            EndRefusal();
            return drive;
        }
        RefuseKey("D" + std::to_string(drive) + ": is empty");
    }
}

int CursesFrontend::GetFreeDriveNumber(bool allowAll)
{
    for (;;) {
        int drive = GetDriveNumber(allowAll);
        if (drive <= 0 || !fDeviceManager->DeviceInUse(drive)) {
            EndRefusal();
            return drive;
        }
        RefuseKey("D" + std::to_string(drive) + ": is in use - unload it first");
    }
}

bool CursesFrontend::ConfirmOrEndCommand(const char* question)
{
    ShowYesNoHint();
    AskQuestion(question);
    const int answer = GetYesNo();
    if (answer < 0) {
        AbortCommand();
        return false;
    }
    EchoYesNo(answer);
    if (answer == 0) {
        SetCursor(false);
        ShowMainHint();
        UpdateScreen();
        return false;
    }
    return true;
}

int CursesFrontend::GetYesNo()
{
    for (;;) {
        int key = GetCh(true);
        if (IsAbortKey(key)) {
            return -1;
        }
        if (key == 'y' || key == 'Y') {
            return 1;
        }
        if (key == 'n' || key == 'N') {
            return 0;
        }
        Beep();
    }
}

bool CursesFrontend::ProcessCreateImage(int& size, bool& doubleDensity, bool allowAutomatic, bool* withDos)
{
    ShowImageSizeHint(allowAutomatic);
    InputPrint(" size: ");
    UpdateScreen();
    const char* const keys = withDos ? "1234sSdDvV" : "1234sSdD";
    int key;
    if (!ReadKeyFrom(keys, key, false)) {
        return false;
    }
    if (withDos) {
        *withDos = key == 'v' || key == 'V';
        if (*withDos) {
            // The fixed sizes only, 360k as MyDOS (like -V sv|ev|dv and 1440dv).
            ShowHint("'1'=90k '2'=130k '3'=180k '4'=360k with Vestrix DOS, '^G','q'=abort");
            InputPrint("Vestrix DOS ");
            UpdateScreen();
            if (!ReadKeyFrom("1234", key)) {
                return false;
            }
        }
    }
    if (key >= '1' && key <= '4') {
        size = key - '0';
        return true;
    }
    size = 0;
    if (allowAutomatic && (key == 's' || key == 'd')) {
        size = -1;
        InputPrint("auto ");
    } else {
        InputPrint("custom ");
    }
    doubleDensity = key == 'd' || key == 'D';
    InputPrint(doubleDensity ? "DD" : "SD");
    return true;
}

bool CursesFrontend::GetNumberOfSectors(unsigned& sectors, int minimum, bool prefill)
{
    InputPrint(" sectors: ");
    int x = getcurx(fInputWindow);
    int width = 6;
    if (fWidth - x < 6) {
        x = 0;
        if (fWidth <= 5) {
            width = fWidth;
        }
    }
    char buffer[6] = "";
    if (prefill) {
        std::snprintf(buffer, sizeof(buffer), "%u", sectors);
    }
    ShowSectorsHint(minimum);
    for (;;) {
        StringInput input(this);
        if (input.ReadString(fInputWindow, x, 0, width, buffer, sizeof(buffer), -1, true, nullptr) != 0) {
            return false;
        }
        int number = std::atoi(buffer);
        if (number >= minimum && number <= 65535) {
            sectors = unsigned(number);
            return true;
        }
        Beep();
    }
}

bool CursesFrontend::EnterFileName(char* buffer, bool virtualAllowed, bool dosDirectoryAllowed, History* history,
                                   bool& isVirtual, bool printerHint)
{
    int x = getcurx(fInputWindow);
    int width = fWidth - x;
    if (x + 10 > fWidth) {
        x = 0;
        width = fWidth;
    }
    FileInput input(this, fDirectoryCache);
    input.SetAllowVirtual(virtualAllowed);
    fDirectoryCache->Flush();
    if (printerHint) {
        ShowHint("enter filename or |command  <tab>=complete, '^F'=file-select, '^G'=abort");
    } else {
        ShowFileNameHint(virtualAllowed);
    }
    isVirtual = false;
    const int result = input.ReadString(fInputWindow, x, 0, width, buffer, cBufferSize, 6, true, history);
    if (result == 1) {
        AbortCommand();
        return false;
    }
    isVirtual = virtualAllowed && result == 0 && input.GetVirtual();
    if (result == 2 || buffer[0] == 0) {
        ClearInputLine();
        FileSelect select(this, this);
        select.SetAllowVirtual(virtualAllowed);
        select.SetAllowDosDirectory(dosDirectoryAllowed);
        const bool typed = buffer[0] != 0;
        const bool overlayWasShown = ShowOverlay(true);
        const bool chosen = select.Select(fOverlayWindow, typed ? input.GetContextDirectory() : nullptr,
                                          typed ? input.GetContextPrefix() : nullptr, buffer, cBufferSize);
        werase(fOverlayWindow);
        ShowOverlay(overlayWasShown);
        if (!chosen) {
            AbortCommand();
            return false;
        }
        ClearInputLine();
        ShowCurrentDirectory();
        if (virtualAllowed) {
            isVirtual = select.GetVirtual();
        }
    }
    if (buffer[0] == 0) {
        AbortCommand();
        return false;
    }
    return true;
}

void CursesFrontend::ProcessLoadDrive()
{
    ShowDriveHint(eDriveHintPlain);
    AskQuestion("load drive: ");
    int drive = GetFreeDriveNumber(false);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    EchoDriveNumber(drive, false);
    InputPrint(" file: ");
    char name[cBufferSize] = "";
    bool isVirtual = false;
    if (!EnterFileName(name, true, true, &fFileHistory, isVirtual)) {
        return;
    }
    if (isVirtual) {
        LoadVirtualDrive(drive, name);
        return;
    }
    SetCursor(false);
    struct stat st;
    if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
        SIOTracer::GetInstance()->TraceMessage(
            SIOTracer::eError, "\"%s\" is a directory - end the name with ^V to serve it as a virtual drive", name);
    } else if (fDeviceManager->LoadDiskImage(drive, name, false)) {
        RememberName(fFileHistory, fDeviceManager->GetImageFilename(drive));
    }
    DisplayDriveStatus(drive);
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessWriteDrive()
{
    ShowDriveHint(eDriveHintAllChanged);
    AskQuestion("write drive: ");
    int drive = GetUsedDriveNumber(true);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    EchoDriveNumber(drive, true);
    if (drive == 0) {
        SetCursor(false);
        fDeviceManager->WriteBackChangedImages();
        DisplayDriveStatus(0);
        ShowMainHint();
        UpdateScreen();
        return;
    }
    InputPrint(" file: ");
    char name[cBufferSize] = "";
    if (const char* current = fDeviceManager->GetImageFilename(drive)) {
        std::snprintf(name, sizeof(name), "%s", current);
    }
    bool isVirtual = false;
    if (!EnterFileName(name, false, true, &fFileHistory, isVirtual)) {
        return;
    }
    // A mistyped name must not silently replace another disk.
    if (fDeviceManager->WriteWouldReplaceOtherFile(drive, name)) {
        if (!ConfirmOrEndCommand("file exists - overwrite? ")) {
            return;
        }
    }
    SetCursor(false);
    if (fDeviceManager->WriteDiskImage(drive, name)) {
        RememberName(fFileHistory, fDeviceManager->GetImageFilename(drive));
    }
    DisplayDriveStatus(drive);
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessCreateDrive()
{
    ShowDriveHint(eDriveHintPlain);
    AskQuestion("create drive: ");
    int drive = GetFreeDriveNumber(false);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    EchoDriveNumber(drive, false);
    int size = 0;
    bool doubleDensity = false;
    if (!ProcessCreateImage(size, doubleDensity, false, nullptr)) {
        AbortCommand();
        return;
    }
    unsigned sectors = 0;
    if (size == 0 && !GetNumberOfSectors(sectors, 1, false)) {
        AbortCommand();
        return;
    }
    if (size > 0) {
        static const char* const cSizes[] = {"", "90k", "130k", "180k", "360k"};
        InputPrint(cSizes[size]);
    }
    SetCursor(false);
    if (size > 0) {
        fDeviceManager->CreateImage(drive, EDiskFormat(size));
    } else {
        fDeviceManager->CreateImage(drive, doubleDensity ? 256u : 128u, sectors);
    }
    DisplayDriveStatus(drive);
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessUnloadDrive()
{
    ShowDriveHint(eDriveHintAll);
    AskQuestion("unload drive: ");
    int drive = GetUsedDriveNumber(true);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    EchoDriveNumber(drive, false);
    bool unload = true;
    if (fDeviceManager->DriveIsChanged(drive)) {
        ClearInputLine();
        char question[80];
        if (drive == 0) {
            std::strcpy(question, "there are changed images - really unload them? ");
        } else {
            std::snprintf(question, sizeof(question), "drive %d is changed - really unload it? ", drive);
        }
        InputPrint(question);
        ShowYesNoHint();
        UpdateScreen();
        int answer = GetYesNo();
        if (answer < 0) {
            AbortCommand();
            return;
        }
        EchoYesNo(answer);
        unload = answer == 1;
    }
    SetCursor(false);
    if (unload && !fDeviceManager->UnloadDiskImage(drive)) {
        SIOTracer::GetInstance()->TraceDebug("unloading disk image %d failed!", drive);
    }
    DisplayDriveStatus(drive);
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessExchangeDrives()
{
    ShowDriveHint(eDriveHintPlain);
    AskQuestion("exchange drive: ");
    int first = GetDriveNumber(false);
    if (first < 0) {
        AbortCommand();
        return;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%d with drive: ", first);
    InputPrint(text);
    UpdateScreen();
    int second;
    for (;;) {
        second = GetDriveNumber(false);
        if (second < 0) {
            EndRefusal();
            AbortCommand();
            return;
        }
        if (second != first) {
            break;
        }
        RefuseKey("D" + std::to_string(first) + ": cannot be exchanged with itself");
    }
    EndRefusal();
    EchoDriveNumber(second, false);
    SetCursor(false);
    fDeviceManager->ExchangeDrives(first, second);
    DisplayDriveStatus(first);
    DisplayDriveStatus(second);
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessWriteProtect(bool protect)
{
    ShowDriveHint(eDriveHintAll);
    AskQuestion(protect ? "write protect disk: " : "un-protect disk: ");
    int drive = GetUsedDriveNumber(true);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    EchoDriveNumber(drive, false);
    SetCursor(false);
    fDeviceManager->SetWriteProtect(drive, protect);
    DisplayDriveProtection(drive);
    ShowMainHint();
    UpdateScreen();
}

std::string CursesFrontend::ChangedDriveNames() const
{
    std::string names;
    for (int drive = 1; drive <= 8; drive++) {
        if (fDeviceManager->DeviceInUse(drive) && fDeviceManager->DriveIsChanged(drive)) {
            names += "D" + std::to_string(drive) + ": ";
        }
    }
    return names;
}

bool CursesFrontend::ProcessQuit()
{
    bool quit = true;
    const std::string changed = ChangedDriveNames();
    bool stillChanged = false;
    if (!changed.empty()) {
        ShowHint("'y'=yes, 'n'=no, 'w'=write all and quit, '^G','q'=abort");
        AskQuestion((changed + "changed - really quit? ").c_str());
        int key;
        if (!ReadKeyFrom("yYnNwW", key)) {
            AbortCommand();
            return false;
        }
        if (key == 'w' || key == 'W') {
            InputPrint("write all");
            SetCursor(false);
            fDeviceManager->WriteBackChangedImages();
            DisplayDriveStatus(0);
            // A failed write or a drive without a file name keeps the server running.
            quit = !fDeviceManager->AnyDriveIsChanged();
            stillChanged = !quit;
        } else {
            quit = key == 'y' || key == 'Y';
            EchoYesNo(quit ? 1 : 0);
        }
    }
    SetCursor(false);
    DisplayStatusLine();
    if (stillChanged) {
        const std::string text = "not written: " + ChangedDriveNames() + "- not quitting";
        RefuseKey(text);
    }
    ShowMainHint();
    UpdateScreen();
    return quit;
}

bool CursesFrontend::ReadKeyFrom(const char* allowed, int& key, bool beepOthers)
{
    for (;;) {
        key = GetCh(true);
        if (IsAbortKey(key)) {
            return false;
        }
        if (key > 0 && key < 256 && std::strchr(allowed, key)) {
            return true;
        }
        if (beepOthers) {
            Beep();
        }
    }
}

void CursesFrontend::ProcessSetTraceLevel()
{
    ShowHint("level '0'..'3', '^G','q'=abort");
    AskQuestion("set trace level: ");
    int key;
    if (!ReadKeyFrom("0123", key)) {
        AbortCommand();
        return;
    }
    char echo[4] = {char(key), 0};
    InputPrint(echo);
    SetTraceLevel(key - '0');
    SetCursor(false);
    DisplayStatusLine();
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessSetCableType()
{
    ShowHint("'r'=RING, 'd'=DSR, 'c'=CTS, 'q'=abort");
    AskQuestion("set cable type: ");
    int key;
    if (!ReadKeyFrom("rRdDcC", key)) {
        AbortCommand();
        return;
    }
    DeviceManager::ECableType cable = DeviceManager::eCableRing;
    const char* echo = "RING";
    if (key == 'd' || key == 'D') {
        cable = DeviceManager::eCableDSR;
        echo = "DSR";
    } else if (key == 'c' || key == 'C') {
        cable = DeviceManager::eCableCTS;
        echo = "CTS";
    }
    InputPrint(echo);
    fDeviceManager->SetCableType(cable);
    SetCursor(false);
    DisplayStatusLine();
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessSetSpeed()
{
    ShowHint("'0'=slow '1'=high '2'=high with pauses '^G','q'=abort");
    AskQuestion("set SIO speed: ");
    int key;
    if (!ReadKeyFrom("012", key)) {
        AbortCommand();
        return;
    }
    static const char* const cEchoes[] = {"slow", "high", "high with pause"};
    static const DeviceManager::EHighSpeedMode cModes[] = {
        DeviceManager::eHighSpeedOff, DeviceManager::eHighSpeedOn, DeviceManager::eHighSpeedWithPause};
    InputPrint(cEchoes[key - '0']);
    fDeviceManager->SetHighSpeedMode(cModes[key - '0']);
    SetCursor(false);
    DisplayStatusLine();
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessSetXF551()
{
    ShowYesNoHint();
    AskQuestion("enable XF551 commands: ");
    int answer = GetYesNo();
    if (answer < 0) {
        AbortCommand();
        return;
    }
    EchoYesNo(answer);
    fDeviceManager->SetXF551Mode(answer == 1);
    SetCursor(false);
    DisplayStatusLine();
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessHelp()
{
    ClearInputLine();
    DisplayText("[ help screen ]", cHelpLines);
    ShowMainHint();
    ShowCurrentDirectory();
    UpdateScreen();
}

namespace {

// Where the rest of a page starts: a line and a position inside it.
struct TextPosition {
    unsigned fLine = 0;
    size_t fOffset = 0;
};

// Skips empty lines at a page start (not inside a broken line).
void SkipEmptyLines(const char* const* lines, TextPosition& pos)
{
    if (pos.fOffset != 0) {
        return;
    }
    while (lines[pos.fLine] && lines[pos.fLine][0] == 0) {
        pos.fLine++;
    }
}

// The length of the next piece of text for a row of width columns.
size_t PieceLength(const char* text, size_t width)
{
    size_t length = std::strlen(text);
    if (length <= width) {
        return length;
    }
    for (size_t n = width; n > 0; n--) {
        if (text[n - 1] == ' ' || text[n - 1] == '-') {
            return n;
        }
    }
    return width;
}

} // namespace

void CursesFrontend::DisplayText(const char* title, const char* const* lines)
{
    if (!lines) {
        return;
    }
    bool overlayWasShown = ShowOverlay(true);
    bool cursorWasVisible = SetCursor(false);
    if (title) {
        ShowTitle(title);
    }
    ShowContinueHint();
    TextPosition pageStart;
    SkipEmptyLines(lines, pageStart);
    while (lines[pageStart.fLine]) {
        int rows = 0;
        int columns = 0;
        getmaxyx(fOverlayWindow, rows, columns);
        if (columns < 1) {
            columns = 1;
        }
        werase(fOverlayWindow);
        TextPosition pos = pageStart;
        for (int row = 0; row < rows && lines[pos.fLine]; row++) {
            const char* text = lines[pos.fLine] + pos.fOffset;
            size_t piece = PieceLength(text, size_t(columns));
            mvwaddnstr(fOverlayWindow, row, 0, text, int(piece));
            if (text[piece] == 0) {
                pos.fLine++;
                pos.fOffset = 0;
            } else {
                pos.fOffset += piece;
            }
        }
        UpdateScreen();
        int key = GetCh(false);
        if (key == KEY_RESIZE) {
            HandleResize(true);
            ShowContinueHint();
            if (title) {
                ShowTitle(title);
            }
            ClearInputLine();
            continue;
        }
        if (IsAbortKey(key)) {
            break;
        }
        SkipEmptyLines(lines, pos);
        pageStart = pos;
    }
    werase(fOverlayWindow);
    ShowOverlay(overlayWasShown);
    SetCursor(cursorWasVisible);
}
