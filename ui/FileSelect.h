#pragma once

#include "core/Directory.h"
#include "core/RCPtr.h"

#include <curses.h>

class FileSelectScreen;
class InputHost;

// A full-window browser of host directories for a file name prompt: one
// directory per screen with a cursor bar, cursor and page keys, incremental
// prefix search, descent into directories. Where the command allows it, ^V
// picks the shown directory for a virtual drive and ^D previews the DOS
// directory of the image file under the cursor. Choosing a file also makes its
// directory the server's current directory. Lives on the command's stack.
class FileSelect {
public:
    // Both are required; the screen's input window must exist already.
    FileSelect(InputHost* input, FileSelectScreen* screen);

    FileSelect(const FileSelect&) = delete;
    FileSelect& operator=(const FileSelect&) = delete;

    void SetAllowVirtual(bool allow) { fAllowVirtual = allow; }
    void SetAllowDosDirectory(bool allow) { fAllowDosDirectory = allow; }
    // True when ^V ended the last selection (the result is then a directory).
    bool GetVirtual() const { return fVirtualChosen; }

    // Runs the selector in window, starting in startDirectory (null or empty:
    // the current directory) at the first entry starting with startName. True
    // with the chosen path in result (at most size bytes, terminated); false
    // when cancelled, or when the directory or the window cannot be used.
    bool Select(WINDOW* window, const char* startDirectory, const char* startName, char* result, unsigned size);

private:
    enum EPathKind { eOther = 0, eRegularFile = 1, eDirectoryPath = 2 };

    bool InitScreenSize();
    bool ReadDirectory();
    void Redraw();
    void ShowHintLine();
    void ShowSearchLine();
    void ClearSearch();
    void DrawPage(bool complete);
    void DrawRow(int row);
    void ScrollUp(bool keepAtTop);
    void ScrollDown(bool keepAtTop);
    void GotoPosition(int index);
    // The path of the cursor entry and what it is (links followed).
    EPathKind SelectedPath(char* path, unsigned size) const;
    bool ShowDosDirectory(const char* path);

    static constexpr unsigned cPathSize = 4096;
    static constexpr unsigned cSearchSize = 255;

    InputHost* fInput;
    FileSelectScreen* fScreen;
    WINDOW* fWindow = nullptr;
    WINDOW* fInputWindow;
    int fRows = 0;
    int fColumns = 0;
    int fCursor = 0;
    int fTop = 0;
    int fLastCursor = -1;
    int fLastTop = -1;
    int fMargin = 0;
    attr_t fNormal = A_NORMAL;
    attr_t fHighlight = A_REVERSE;
    char fCurrentDirectory[cPathSize] = {};
    RCPtr<Directory> fDirectory;
    int fCount = 0;
    char fSearch[cSearchSize] = {};
    int fSearchLength = 0;
    int fSearchLimit = 0;
    bool fAllowVirtual = false;
    bool fVirtualChosen = false;
    bool fAllowDosDirectory = false;
};
