#pragma once

#include "core/DirectoryCache.h"
#include "core/RCPtr.h"
#include "sio/StatusDisplay.h"
#include "ui/FileSelectScreen.h"
#include "ui/History.h"
#include "ui/InputHost.h"

#include <curses.h>
#include <panel.h>

#include <csignal>
#include <string>

class DeviceManager;
class DiskImage;

// The server's full-screen terminal interface: title, drive table, status line,
// trace window, key hints, input line and an overlay for longer displays, each
// a window with a panel. Every part is redrawn from the drive table's state.
// Waiting for a key runs the bus loop, so the Atari is served during every
// prompt. One instance per process; everything runs on the server's thread.
class CursesFrontend : public InputHost, public StatusDisplay, public FileSelectScreen {
public:
    enum EDriveHint { eDriveHintPlain, eDriveHintAll, eDriveHintAllChanged };

    // Fewer lines than this cannot hold the fixed windows.
    static constexpr int cMinimumLines = 15;

    // Sets up the terminal and draws the first screen. Throws ErrorObject (with
    // the terminal restored) when the terminal has fewer than cMinimumLines lines.
    CursesFrontend(const RCPtr<DeviceManager>& manager, bool useColors);
    // Removes all windows and ends the terminal mode.
    ~CursesFrontend() override;

    CursesFrontend(const CursesFrontend&) = delete;
    CursesFrontend& operator=(const CursesFrontend&) = delete;

    // Serves the bus until a key arrives. Outside a prompt a pending resize is
    // returned as KEY_RESIZE; inside one it waits for the command to end.
    int GetCh(bool inPrompt) override;
    static bool IsAbortKey(int key);
    void UpdateScreen() override;
    void Beep() override;
    int GetScreenWidth() const override { return fWidth; }
    int GetScreenHeight() const { return fHeight; }

    void RedrawScreen();
    // The only operation a signal handler may call.
    void SetResizePending() { fResizePending = 1; }
    bool IsResizePending() const override { return fResizePending != 0; }
    // Applies a pending size change; fromOverlay leaves title, hint, input and
    // overlay to the caller.
    void HandleResize(bool fromOverlay) override;
    // While the terminal has fewer than cMinimumLines lines the screen shows
    // one line saying so, and keys are dropped.
    bool IsTooSmall() const { return fTooSmall; }

    // Both return the previous state.
    bool SetCursor(bool visible);
    bool ShowOverlay(bool show);

    void ShowCurrentDirectory();
    void ShowTitle(const char* text);
    // A null path means the current directory.
    void ShowTitlePath(const char* path, bool addSlash) override;

    // 0 draws all eight drives; other numbers outside 1..8 draw nothing.
    void DisplayDriveStatus(int drive);
    void DisplayDriveChanged(int drive);
    void DisplayDriveFormat(int drive);
    void DisplayDriveProtection(int drive);
    void DisplayPrinterStatus();
    void DisplayStatusLine();
    // The bus changed: the status line shows it unless a refusal is shown.
    void DisplayBusChanged();
    // Beeps and says in the status line why a key was refused; the next
    // DisplayStatusLine brings the settings back.
    void RefuseKey(const std::string& reason);
    // Says in the status line, without a beep, what the Atari's last request
    // could not do; the next DisplayStatusLine brings the settings back.
    // Allocates nothing: it may run while a command frame is answered.
    void ShowStatusMessage(const char* text);
    // Brings the settings back after RefuseKey, if it was used.
    void EndRefusal();

    // The remote control's view of the screen: redraw the part and show it.
    void ShowDriveChanged(int drive) override;
    void ShowPrinterChanged() override;
    void ShowSettingsChanged() override;
    void ShowDirectoryChanged() override;

    // 0..3; sets the bus trace bits of every sink. Does not redraw the status line.
    void SetTraceLevel(int level);
    int GetTraceLevel() const { return fTraceLevel; }
    void AddToFileHistory(const char* name) { fFileHistory.Add(name); }

    // Trace window output for the screen's trace sink.
    void TracePrint(const char* text, attr_t attribute);
    void TraceBeginEntry();
    attr_t GetTracePlainAttribute() const { return fAttrTracePlain; }
    attr_t GetTraceFrameAttribute() const { return fAttrTraceFrame; }
    attr_t GetTraceSuccessAttribute() const { return fAttrTraceSuccess; }
    attr_t GetTraceDebugAttribute() const { return fAttrTraceDebug; }
    attr_t GetTraceWarningAttribute() const { return fAttrTraceWarning; }
    attr_t GetTraceErrorAttribute() const { return fAttrTraceError; }

    WINDOW* GetInputWindow() const override { return fInputWindow; }
    WINDOW* GetOverlayWindow() const { return fOverlayWindow; }
    attr_t GetOverlayNormalAttribute() const override { return fAttrOverlayNormal; }
    attr_t GetOverlayHighlightAttribute() const override { return fAttrOverlayHighlight; }
    const RCPtr<DirectoryCache>& GetDirectoryCache() const override { return fDirectoryCache; }

    // Drive commands.
    void ProcessLoadDrive();
    void ProcessWriteDrive();
    void ProcessCreateDrive();
    void ProcessUnloadDrive();
    void ProcessExchangeDrives();
    void ProcessWriteProtect(bool protect);
    // True when the server should end.
    bool ProcessQuit();

    // Settings and help.
    void ProcessSetTraceLevel();
    void ProcessSetCableType();
    void ProcessSetSpeed();
    void ProcessSetXF551();
    void ProcessHelp();

    // DOS and virtual-drive commands.
    void ProcessFormatDrive();
    void ProcessDisplayDirectory();
    void ProcessReloadVirtualDrive();
    // Like the drive readers, accepting only drives holding a virtual drive.
    int GetVirtualDriveNumber(bool allowAll);
    // Pages the DOS 2.x directory of image in the overlay; false when there is
    // no image or no readable directory.
    bool DisplayDos2Directory(const RCPtr<DiskImage>& image, bool beQuiet) override;

    // Printer.
    void ProcessInstallPrinter();
    void ProcessUninstallPrinter();
    void ProcessFlushPrinter();

    // Readers: -1 aborted, 0 all drives (only with allowAll), else 1..8.
    int GetDriveNumber(bool allowAll);
    int GetUsedDriveNumber(bool allowAll);
    int GetFreeDriveNumber(bool allowAll);
    // 1 yes, 0 no, -1 aborted; "q" aborts.
    int GetYesNo();
    // Asks a yes/no question before a step that loses or replaces data. True
    // for yes; otherwise the command has ended (aborted, or back to the main hint).
    bool ConfirmOrEndCommand(const char* question);
    // size: 1..4 a fixed format, 0 custom, -1 automatic. With withDos the
    // key 'v' is offered too: then size is 1..4 and *withDos true (Vestrix DOS
    // goes onto the disk). False when aborted.
    bool ProcessCreateImage(int& size, bool& doubleDensity, bool allowAutomatic, bool* withDos);
    // False when aborted; otherwise sectors lies in minimum..65535.
    bool GetNumberOfSectors(unsigned& sectors, int minimum, bool prefill);
    // Reads a file name into buffer (cBufferSize bytes). False when the command
    // was aborted (AbortCommand has run).
    bool EnterFileName(char* buffer, bool virtualAllowed, bool dosDirectoryAllowed, History* history,
                       bool& isVirtual, bool printerHint = false);

    void AbortCommand();
    void ClearInputLine() override;
    void EchoDriveNumber(int drive, bool changed);
    void EchoYesNo(int answer);
    // Writes text at the input line's cursor, cut at the right edge.
    void InputPrint(const char* text);
    // Starts a prompt: the input line holds only text, the cursor is shown and
    // the screen updated.
    void AskQuestion(const char* text);

    void ShowMainHint();
    void ShowYesNoHint();
    void ShowContinueHint();
    void ShowDriveHint(EDriveHint type);
    void ShowFileNameHint(bool virtualAllowed);
    void ShowImageSizeHint(bool allowAutomatic);
    void ShowSectorsHint(int minimum);
    void ShowHint(const char* text) override;

    // Pages lines (null-terminated list) in the overlay; any key shows the
    // next page, an abort key ends.
    void DisplayText(const char* title, const char* const* lines);

    static constexpr unsigned cBufferSize = 4095;

private:
    enum EWindow { eTitle, eDriveList, eStatus, eTrace, eHint, eInput, eOverlay, eWindowCount };

    struct WindowGeometry {
        int fRow;
        int fLines;
    };

    bool ComputeLayout();
    // Tells ncurses the terminal's current size; false when it cannot be read.
    bool ApplyTerminalSize();
    bool TerminalIsTooSmall() const;
    void ShowTooSmall();
    void LeaveTooSmall();
    // Moves and resizes every window to the computed layout; the trace window
    // keeps its last lines.
    void ResizeWindows();
    void CreateWindows();
    void DrawAfterResize(bool fromOverlay, bool clearTrace);
    void PutAt(WINDOW* window, int row, int column, const char* text, attr_t attribute);
    void DrawDriveRow(int drive, unsigned parts);
    void DrawFileName(int row, const char* name);
    void PlaceTraceWindow();
    bool ReadKeyFrom(const char* allowed, int& key, bool beepOthers = true);
    // "D1: D3: " for the drives holding changed images.
    std::string ChangedDriveNames() const;
    // The virtual-drive branch of the load command.
    void LoadVirtualDrive(int drive, char* directory);
    // Adds the name a command ended with to history; a missing name is a debug message.
    void RememberName(History& history, const char* name);

    RCPtr<DeviceManager> fDeviceManager;
    int fWidth = 0;
    int fHeight = 0;
    WindowGeometry fGeometry[eWindowCount] = {};
    WINDOW* fWindows[eWindowCount] = {};
    PANEL* fPanels[eWindowCount] = {};
    WINDOW* fTitleWindow = nullptr;
    WINDOW* fDriveWindow = nullptr;
    WINDOW* fStatusWindow = nullptr;
    WINDOW* fTraceWindow = nullptr;
    WINDOW* fHintWindow = nullptr;
    WINDOW* fInputWindow = nullptr;
    WINDOW* fOverlayWindow = nullptr;
    bool fTraceAtLineStart = true;

    int fDriveFirstRow = 1;
    int fColumnName = 0;
    int fColumnSectors = 4;
    int fColumnDensity = 10;
    int fColumnProtection = 13;
    int fColumnState = 15;
    int fColumnFileName = 18;
    int fFileNameWidth = 0;

    attr_t fAttrTracePlain = A_NORMAL;
    attr_t fAttrTraceFrame = A_NORMAL;
    attr_t fAttrTraceSuccess = A_NORMAL;
    attr_t fAttrTraceDebug = A_NORMAL;
    attr_t fAttrTraceWarning = A_NORMAL;
    attr_t fAttrTraceError = A_NORMAL;
    attr_t fAttrDriveNormal = A_NORMAL;
    attr_t fAttrWritable = A_NORMAL;
    attr_t fAttrProtected = A_NORMAL;
    attr_t fAttrDriveState = A_NORMAL;
    attr_t fAttrStatusLine = A_REVERSE;
    attr_t fAttrPrinterRunning = A_NORMAL;
    attr_t fAttrPrinterError = A_NORMAL;
    attr_t fAttrOverlayNormal = A_NORMAL;
    attr_t fAttrOverlayHighlight = A_REVERSE;
    attr_t fAttrTitle = A_REVERSE;
    attr_t fAttrHint = A_REVERSE;

    int fTraceLevel = 0;
    History fFileHistory;
    History fPrinterHistory;
    RCPtr<DirectoryCache> fDirectoryCache;
    bool fStatusMessageShown = false;
    bool fTooSmall = false;
    WINDOW* fTooSmallWindow = nullptr;
    PANEL* fTooSmallPanel = nullptr;
    bool fCursorVisible = true;
    bool fOverlayShown = true;
    volatile std::sig_atomic_t fResizePending = 0;
};
