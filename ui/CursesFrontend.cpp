#include "ui/CursesFrontend.h"

#include "core/ErrorObject.h"
#include "core/SIOTracer.h"
#include "core/Version.h"
#include "devices/BusDescription.h"
#include "devices/DeviceManager.h"
#include "image/DiskImage.h"
#include "sio/SIOWrapper.h"
#include "ui/ScreenText.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned cPartState = 1;
constexpr unsigned cPartProtection = 2;
constexpr unsigned cPartDensity = 4;
constexpr unsigned cPartSectors = 8;
constexpr unsigned cPartFileName = 16;
constexpr unsigned cPartName = 32;
constexpr unsigned cPartAll = 63;

constexpr int cHistorySize = 100;

struct FdCloser {
    int fFd;
    ~FdCloser()
    {
        if (fFd >= 0) {
            close(fFd);
        }
    }
};

} // namespace

CursesFrontend::CursesFrontend(const RCPtr<DeviceManager>& manager, bool useColors)
    : fDeviceManager(manager), fFileHistory(cHistorySize), fPrinterHistory(cHistorySize),
      fDirectoryCache(new DirectoryCache)
{
    // Host names in the user's character set: ncursesw decodes by the locale.
    // Only the character classes; numbers and messages stay as they are.
    std::setlocale(LC_CTYPE, "");
    initscr();
    nonl();
    cbreak();
    noecho();
    // A lone ESC aborts; do not wait long for the rest of a key sequence.
    set_escdelay(50);

    if (!ComputeLayout()) {
        endwin();
        throw ErrorObject("drivehost needs a terminal of at least 15 lines");
    }
    CreateWindows();

    if (useColors && has_colors()) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_WHITE, COLOR_BLUE);
        init_pair(2, COLOR_YELLOW, COLOR_BLUE);
        init_pair(3, COLOR_YELLOW, COLOR_BLACK);
        init_pair(4, COLOR_GREEN, COLOR_BLACK);
        init_pair(5, COLOR_CYAN, COLOR_BLACK);
        init_pair(6, COLOR_RED, COLOR_BLACK);
        init_pair(7, COLOR_YELLOW, COLOR_RED);
        init_pair(8, COLOR_MAGENTA, COLOR_BLACK);
        fAttrTraceFrame = A_BOLD | COLOR_PAIR(3);
        fAttrTraceSuccess = COLOR_PAIR(4);
        fAttrTraceDebug = COLOR_PAIR(8);
        fAttrTraceWarning = COLOR_PAIR(5);
        fAttrTraceError = COLOR_PAIR(6);
        fAttrWritable = COLOR_PAIR(4);
        fAttrProtected = COLOR_PAIR(6);
        fAttrDriveState = COLOR_PAIR(6);
        fAttrStatusLine = A_BOLD | COLOR_PAIR(2);
        fAttrPrinterRunning = COLOR_PAIR(4);
        fAttrPrinterError = COLOR_PAIR(6);
        fAttrOverlayHighlight = A_BOLD | COLOR_PAIR(7);
        fAttrTitle = A_BOLD | COLOR_PAIR(2);
        fAttrHint = COLOR_PAIR(1);
    }
    wbkgdset(fTitleWindow, ' ' | fAttrTitle);
    wbkgdset(fHintWindow, ' ' | fAttrHint);
    wbkgdset(fStatusWindow, ' ' | fAttrStatusLine);
    wbkgdset(fOverlayWindow, ' ' | fAttrOverlayNormal);
    wattrset(fTitleWindow, fAttrTitle);
    wattrset(fHintWindow, fAttrHint);
    wattrset(fStatusWindow, fAttrStatusLine);
    scrollok(fTraceWindow, TRUE);
    keypad(fInputWindow, TRUE);
    // Hidden between commands.
    SetCursor(false);
    RedrawScreen();
}

CursesFrontend::~CursesFrontend()
{
    if (fTooSmallPanel) {
        del_panel(fTooSmallPanel);
        delwin(fTooSmallWindow);
    }
    for (int i = 0; i < eWindowCount; i++) {
        if (fPanels[i]) {
            del_panel(fPanels[i]);
        }
        if (fWindows[i]) {
            delwin(fWindows[i]);
        }
    }
    update_panels();
    doupdate();
    endwin();
}

bool CursesFrontend::ComputeLayout()
{
    int height = 0;
    int width = 0;
    getmaxyx(stdscr, height, width);
    fWidth = width;
    fHeight = height;
    if (height < cMinimumLines) {
        return false;
    }
    fGeometry[eTitle] = {0, 1};
    fGeometry[eDriveList] = {1, 11};
    fGeometry[eStatus] = {12, 1};
    fGeometry[eTrace] = {13, height - 15};
    fGeometry[eHint] = {height - 2, 1};
    fGeometry[eInput] = {height - 1, 1};
    fGeometry[eOverlay] = {1, height - 3};
    fFileNameWidth = width > fColumnFileName ? width - fColumnFileName : 0;
    return true;
}

void CursesFrontend::CreateWindows()
{
    for (int i = 0; i < eWindowCount; i++) {
        // A window of 0 lines would mean "to the bottom" to ncurses: the trace
        // window of a 15-line terminal is kept at one line and hidden instead.
        int lines = fGeometry[i].fLines > 0 ? fGeometry[i].fLines : 1;
        fWindows[i] = newwin(lines, fWidth, fGeometry[i].fRow, 0);
        MVX_ASSERT(fWindows[i] != nullptr);
        fPanels[i] = new_panel(fWindows[i]);
    }
    fTitleWindow = fWindows[eTitle];
    fDriveWindow = fWindows[eDriveList];
    fStatusWindow = fWindows[eStatus];
    fTraceWindow = fWindows[eTrace];
    fHintWindow = fWindows[eHint];
    fInputWindow = fWindows[eInput];
    fOverlayWindow = fWindows[eOverlay];
    PlaceTraceWindow();
    ShowOverlay(false);
}

void CursesFrontend::PlaceTraceWindow()
{
    if (fGeometry[eTrace].fLines > 0) {
        show_panel(fPanels[eTrace]);
    } else {
        hide_panel(fPanels[eTrace]);
    }
    // The overlay and the input line stay above the trace window.
    if (fOverlayShown) {
        top_panel(fPanels[eOverlay]);
    }
    top_panel(fPanels[eInput]);
}

bool CursesFrontend::ApplyTerminalSize()
{
    int fd = open("/dev/tty", O_RDONLY);
    if (fd < 0) {
        return false;
    }
    FdCloser closer{fd};
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return false;
    }
    resizeterm(size.ws_row, size.ws_col);
    return true;
}

void CursesFrontend::HandleResize(bool fromOverlay)
{
    if (!fResizePending) {
        return;
    }
    fResizePending = 0;
    ApplyTerminalSize();
    if (!ComputeLayout()) {
        ShowTooSmall();
        return;
    }
    const bool wasTooSmall = fTooSmall;
    ResizeWindows();
    LeaveTooSmall();
    DrawAfterResize(fromOverlay, false);
    if (wasTooSmall) {
        // Everything was hidden: bring every window back whole.
        for (int i = 0; i < eWindowCount; i++) {
            touchwin(fWindows[i]);
        }
        UpdateScreen();
    }
}

void CursesFrontend::ResizeWindows()
{
    for (int i = 0; i < eWindowCount; i++) {
        int lines = fGeometry[i].fLines > 0 ? fGeometry[i].fLines : 1;
        if (i == eTrace) {
            // A shorter trace window keeps the lines at its bottom.
            int row = 0;
            int column = 0;
            getyx(fWindows[i], row, column);
            if (row >= lines) {
                wscrl(fWindows[i], row - lines + 1);
                wmove(fWindows[i], lines - 1, column);
            }
        }
        // Move out of the way first so the resized window always fits.
        mvwin(fWindows[i], 0, 0);
        wresize(fWindows[i], lines, fWidth);
        replace_panel(fPanels[i], fWindows[i]);
        move_panel(fPanels[i], fGeometry[i].fRow, 0);
    }
    PlaceTraceWindow();
}

void CursesFrontend::ShowTooSmall()
{
    if (!fTooSmall) {
        for (int i = 0; i < eWindowCount; i++) {
            hide_panel(fPanels[i]);
        }
    }
    fTooSmall = true;
    const int width = fWidth > 0 ? fWidth : 1;
    if (!fTooSmallWindow) {
        fTooSmallWindow = newwin(1, width, 0, 0);
        MVX_ASSERT(fTooSmallWindow != nullptr);
        fTooSmallPanel = new_panel(fTooSmallWindow);
    } else {
        wresize(fTooSmallWindow, 1, width);
        replace_panel(fTooSmallPanel, fTooSmallWindow);
        move_panel(fTooSmallPanel, 0, 0);
    }
    werase(fTooSmallWindow);
    mvwaddnstr(fTooSmallWindow, 0, 0, "terminal too small - drivehost needs at least 15 lines", width);
    show_panel(fTooSmallPanel);
    top_panel(fTooSmallPanel);
    clearok(curscr, TRUE);
    UpdateScreen();
}

void CursesFrontend::LeaveTooSmall()
{
    if (!fTooSmall) {
        return;
    }
    fTooSmall = false;
    hide_panel(fTooSmallPanel);
    for (int i = 0; i < eWindowCount; i++) {
        if (i != eOverlay || fOverlayShown) {
            show_panel(fPanels[i]);
        }
    }
    PlaceTraceWindow();
    clearok(curscr, TRUE);
}

void CursesFrontend::RedrawScreen()
{
    DrawAfterResize(false, true);
}

void CursesFrontend::DrawAfterResize(bool fromOverlay, bool clearTrace)
{
    werase(fDriveWindow);
    werase(fStatusWindow);
    if (clearTrace) {
        werase(fTraceWindow);
        fTraceAtLineStart = true;
    }
    DisplayStatusLine();
    DisplayDriveStatus(0);
    DisplayPrinterStatus();
    if (!fromOverlay) {
        werase(fTitleWindow);
        werase(fHintWindow);
        werase(fInputWindow);
        werase(fOverlayWindow);
        ShowCurrentDirectory();
        ShowMainHint();
    }
    bool visible = fCursorVisible;
    SetCursor(!visible);
    SetCursor(visible);
    UpdateScreen();
}

void CursesFrontend::UpdateScreen()
{
    update_panels();
    doupdate();
}

void CursesFrontend::Beep() { beep(); }

int CursesFrontend::GetCh(bool inPrompt)
{
    for (;;) {
        // Keys ncurses has already read (the rest of a burst) do not show up
        // on the descriptor again.
        wtimeout(fInputWindow, 0);
        int key = wgetch(fInputWindow);
        if (key == ERR) {
            int result = fDeviceManager->DoServing(0);
            if (result == 1 && fResizePending) {
                if (!inPrompt) {
                    return KEY_RESIZE;
                }
                // Inside a prompt a size change waits for the command, unless the
                // terminal becomes too small or big enough again: then the prompt
                // gives way to one line saying so, and comes back afterwards.
                if (fTooSmall || TerminalIsTooSmall()) {
                    HandleResize(true);
                }
            }
            if (result != 0) {
                continue;
            }
            wtimeout(fInputWindow, -1);
            key = wgetch(fInputWindow);
        }
        // ncurses queues its own KEY_RESIZE when told the new size.
        if (key == KEY_RESIZE) {
            continue;
        }
        if (fTooSmall) {
            // Nothing can be seen: no key may act blindly.
            Beep();
            continue;
        }
        return key;
    }
}

bool CursesFrontend::TerminalIsTooSmall() const
{
    int fd = open("/dev/tty", O_RDONLY);
    if (fd < 0) {
        return false;
    }
    FdCloser closer{fd};
    struct winsize size;
    return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row < cMinimumLines;
}

bool CursesFrontend::IsAbortKey(int key) { return key == -1 || key == 27 || key == 7 || key == 'q' || key == 'Q'; }

bool CursesFrontend::SetCursor(bool visible)
{
    bool previous = fCursorVisible;
    if (curs_set(visible ? 1 : 0) == ERR) {
        SIOTracer::GetInstance()->TraceDebug(visible ? "enabeling cursor failed" : "disabeling cursor failed");
    }
    fCursorVisible = visible;
    return previous;
}

bool CursesFrontend::ShowOverlay(bool show)
{
    bool previous = fOverlayShown;
    if (show) {
        show_panel(fPanels[eOverlay]);
        top_panel(fPanels[eOverlay]);
    } else {
        hide_panel(fPanels[eOverlay]);
    }
    top_panel(fPanels[eInput]);
    fOverlayShown = show;
    return previous;
}

void CursesFrontend::PutAt(WINDOW* window, int row, int column, const char* text, attr_t attribute)
{
    if (column >= fWidth) {
        return;
    }
    wattrset(window, attribute);
    mvwaddnstr(window, row, column, text, fWidth - column);
    wattrset(window, fAttrDriveNormal);
}

void CursesFrontend::ShowTitlePath(const char* path, bool addSlash)
{
    std::string prefix = std::string("drivehost ") + cMorvanixVersion + " -- ";
    werase(fTitleWindow);
    mvwaddnstr(fTitleWindow, 0, 0, prefix.c_str(), fWidth);
    int column = int(prefix.size());
    if (column >= fWidth) {
        return;
    }
    std::string text;
    if (path) {
        text = path;
    } else {
        char cwd[4095];
        if (getcwd(cwd, sizeof(cwd))) {
            text = cwd;
        }
    }
    if (addSlash && !text.empty() && text.back() != '/' && text.size() <= 4093) {
        text += '/';
    }
    const std::string shortened = ScreenText::ShortenPath(text.c_str(), unsigned(fWidth - column));
    wmove(fTitleWindow, 0, column);
    ScreenText(shortened.c_str()).Draw(fTitleWindow, 0, unsigned(fWidth - column));
}

void CursesFrontend::ShowCurrentDirectory() { ShowTitlePath(nullptr, true); }

void CursesFrontend::ShowTitle(const char* text)
{
    ShowTitlePath("", false);
    int column = int(std::strlen("drivehost  -- ") + std::strlen(cMorvanixVersion));
    if (text && column < fWidth) {
        mvwaddnstr(fTitleWindow, 0, column, text, fWidth - column);
    }
}

void CursesFrontend::DisplayDriveStatus(int drive) { DrawDriveRow(drive, cPartAll); }

void CursesFrontend::DisplayDriveChanged(int drive) { DrawDriveRow(drive, cPartState | cPartFileName); }

void CursesFrontend::DisplayDriveFormat(int drive) { DrawDriveRow(drive, cPartDensity | cPartSectors); }

void CursesFrontend::DisplayDriveProtection(int drive) { DrawDriveRow(drive, cPartProtection); }

void CursesFrontend::DrawFileName(int row, const char* name)
{
    const std::string shortened = ScreenText::ShortenPath(name, unsigned(fFileNameWidth));
    int written = 0;
    if (!shortened.empty() && fColumnFileName < fWidth) {
        wattrset(fDriveWindow, fAttrDriveNormal);
        wmove(fDriveWindow, row, fColumnFileName);
        written = int(ScreenText(shortened.c_str()).Draw(fDriveWindow, 0, unsigned(fFileNameWidth)));
    }
    if (written < fFileNameWidth) {
        wmove(fDriveWindow, row, fColumnFileName + written);
        wclrtoeol(fDriveWindow);
    }
}

void CursesFrontend::DrawDriveRow(int drive, unsigned parts)
{
    if (drive == 0) {
        for (int d = 1; d <= 8; d++) {
            DrawDriveRow(d, parts);
        }
        return;
    }
    if (!fDeviceManager->CheckDriveNumber(drive)) {
        return;
    }
    int row = fDriveFirstRow + drive - 1;
    bool inUse = fDeviceManager->DeviceInUse(drive);
    RCPtr<const DiskImage> image = inUse ? fDeviceManager->GetConstDiskImage(drive) : RCPtr<const DiskImage>();
    bool empty = !inUse || image.IsNull();
    if (parts & cPartName) {
        char name[8];
        std::snprintf(name, sizeof(name), "D%d:", drive);
        PutAt(fDriveWindow, row, fColumnName, name, fAttrDriveNormal);
    }
    if (parts & cPartState) {
        if (empty) {
            PutAt(fDriveWindow, row, fColumnState, "-", fAttrDriveNormal);
        } else if (fDeviceManager->DriveIsVirtualImage(drive)) {
            PutAt(fDriveWindow, row, fColumnState, "V", fAttrDriveState);
        } else if (fDeviceManager->DriveIsChanged(drive)) {
            PutAt(fDriveWindow, row, fColumnState, "C", fAttrDriveState);
        } else {
            PutAt(fDriveWindow, row, fColumnState, " ", fAttrDriveNormal);
        }
    }
    if (parts & cPartProtection) {
        if (empty) {
            PutAt(fDriveWindow, row, fColumnProtection, "-", fAttrDriveNormal);
        } else if (fDeviceManager->IsWriteProtected(drive)) {
            PutAt(fDriveWindow, row, fColumnProtection, "P", fAttrProtected);
        } else {
            PutAt(fDriveWindow, row, fColumnProtection, "W", fAttrWritable);
        }
    }
    if (parts & cPartDensity) {
        const char* density = "-";
        if (!empty) {
            unsigned length = image->GetDefaultSectorLength();
            density = length == 128 ? "S" : (length == 256 ? "D" : "?");
        }
        PutAt(fDriveWindow, row, fColumnDensity, density, fAttrDriveNormal);
    }
    if (parts & cPartSectors) {
        char count[16];
        if (empty) {
            std::strcpy(count, "-----");
        } else {
            std::snprintf(count, sizeof(count), "%5u", image->GetNumberOfSectors());
        }
        PutAt(fDriveWindow, row, fColumnSectors, count, fAttrDriveNormal);
    }
    if (parts & cPartFileName) {
        const char* name = empty ? nullptr : fDeviceManager->GetImageFilename(drive);
        DrawFileName(row, empty ? "<empty>" : (name ? name : ""));
    }
}

void CursesFrontend::ShowDriveChanged(int drive)
{
    DisplayDriveStatus(drive);
    UpdateScreen();
}

void CursesFrontend::ShowPrinterChanged()
{
    DisplayPrinterStatus();
    UpdateScreen();
}

void CursesFrontend::ShowSettingsChanged()
{
    DisplayStatusLine();
    UpdateScreen();
}

void CursesFrontend::ShowDirectoryChanged()
{
    ShowCurrentDirectory();
    UpdateScreen();
}

void CursesFrontend::DisplayPrinterStatus()
{
    const int row = fDriveFirstRow + 8;
    const bool installed = fDeviceManager->DeviceInUse(DeviceManager::ePrinter);
    PutAt(fDriveWindow, row, fColumnName, "P1:", fAttrDriveNormal);
    PutAt(fDriveWindow, row, fColumnDensity, "-", fAttrDriveNormal);
    PutAt(fDriveWindow, row, fColumnProtection, "-", fAttrDriveNormal);
    if (!installed) {
        PutAt(fDriveWindow, row, fColumnSectors, "-----", fAttrDriveNormal);
        PutAt(fDriveWindow, row, fColumnState, "-", fAttrDriveNormal);
        DrawFileName(row, "<empty>");
        return;
    }
    static const char* const cConversions[] = {"  raw", "   LF", "   CR", "CR+LF"};
    const int conversion = fDeviceManager->GetPrinterEOLConversion();
    const char* model = fDeviceManager->GetPrinterModelName();
    char modelText[8];
    if (model) {
        std::snprintf(modelText, sizeof(modelText), "%5s", model);
    }
    PutAt(fDriveWindow, row, fColumnSectors,
          model                                ? modelText
          : conversion >= 0 && conversion <= 3 ? cConversions[conversion]
                                               : "     ",
          fAttrDriveNormal);
    switch (fDeviceManager->GetPrinterRunningStatus()) {
    case PrinterHandler::ePrinterIdle:
        PutAt(fDriveWindow, row, fColumnState, " ", fAttrDriveNormal);
        break;
    case PrinterHandler::ePrinterRunning:
        PutAt(fDriveWindow, row, fColumnState, "S", fAttrPrinterRunning);
        break;
    case PrinterHandler::ePrinterError:
        PutAt(fDriveWindow, row, fColumnState, "E", fAttrPrinterError);
        break;
    }
    const char* target = fDeviceManager->GetPrinterFilename();
    DrawFileName(row, target ? target : "");
}

void CursesFrontend::RefuseKey(const std::string& reason)
{
    Beep();
    ShowStatusMessage(reason.c_str());
}

void CursesFrontend::ShowStatusMessage(const char* text)
{
    wattrset(fStatusWindow, fAttrStatusLine);
    werase(fStatusWindow);
    mvwaddnstr(fStatusWindow, 0, 0, " ", fWidth);
    if (fWidth > 1) {
        waddnstr(fStatusWindow, text, fWidth - 1);
    }
    fStatusMessageShown = true;
    UpdateScreen();
}

void CursesFrontend::EndRefusal()
{
    if (fStatusMessageShown) {
        DisplayStatusLine();
    }
}

void CursesFrontend::DisplayBusChanged()
{
    if (!fStatusMessageShown) {
        DisplayStatusLine();
    }
}

void CursesFrontend::DisplayStatusLine()
{
    fStatusMessageShown = false;
    static const char* const cSpeeds[] = {"low", "high", "high/pause"};
    int speed = int(fDeviceManager->GetHighSpeedMode());
    SIOBusState bus;
    fDeviceManager->GetSIOWrapper()->DescribeBus(bus);
    // The bus first: which one, whether the computer is there, the rate of
    // its last frame; then the settings, in short words so that all of it
    // fits 80 columns.
    char line[320];
    size_t used;
    if (bus.fKind == SIOBusState::eNetSIO) {
        const char* link = bus.fLink == SIOBusState::eLinkUp     ? " connected"
                           : bus.fLink == SIOBusState::eLinkDown ? " not connected"
                                                                 : "";
        used = std::snprintf(line, sizeof(line), " NetSIO %s%s", bus.fName, link);
    } else {
        used = std::snprintf(line, sizeof(line), " %s cable: %s", bus.fName,
                             BusDescription::CableTypeName(fDeviceManager->GetCableType()));
    }
    if (bus.fLastFrameBaudrate && used < sizeof(line)) {
        used += std::snprintf(line + used, sizeof(line) - used, "  %u baud", bus.fLastFrameBaudrate);
    }
    if (bus.fSecondServer && used < sizeof(line)) {
        used += std::snprintf(line + used, sizeof(line) - used, "  SECOND SERVER");
    }
    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        // A file another program replaced was kept; the drive saves elsewhere.
        if (fDeviceManager->GetReplacedFileName(drive) && used < sizeof(line)) {
            used += std::snprintf(line + used, sizeof(line) - used, "  D%d: SAVED AS NEW FILE", drive);
        }
    }
    // The clock is on unless switched off; only that is worth the room.
    if (used < sizeof(line)) {
        std::snprintf(line + used, sizeof(line) - used, "  speed: %s  XF551: %s%s  trace: %d",
                      (speed >= 0 && speed <= 2) ? cSpeeds[speed] : "", fDeviceManager->GetXF551Mode() ? "on" : "off",
                      fDeviceManager->IsClockEnabled() ? "" : "  clock: off", fTraceLevel);
    }
    wattrset(fStatusWindow, fAttrStatusLine);
    mvwaddnstr(fStatusWindow, 0, 0, line, fWidth);
    if (int(std::strlen(line)) < fWidth) {
        wclrtoeol(fStatusWindow);
    }
}

void CursesFrontend::TracePrint(const char* text, attr_t attribute)
{
    wattrset(fTraceWindow, attribute);
    waddstr(fTraceWindow, text);
    wattrset(fTraceWindow, fAttrTracePlain);
}

void CursesFrontend::TraceBeginEntry()
{
    if (!fTraceAtLineStart) {
        waddch(fTraceWindow, '\n');
    }
    fTraceAtLineStart = false;
}

void CursesFrontend::SetTraceLevel(int level)
{
    if (level < 0) {
        level = 0;
    }
    if (level > 3) {
        level = 3;
    }
    fTraceLevel = level;
    SIOTracer::GetInstance()->SetServerTraceLevel(level);
}
