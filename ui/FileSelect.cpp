#include "ui/FileSelect.h"

#include "core/DirectoryCache.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "image/DiskImage.h"
#include "ui/FileSelectScreen.h"
#include "ui/InputHost.h"
#include "ui/ScreenText.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t cMaxPathLength = 4094;

SIOTracer* Tracer()
{
    return SIOTracer::GetInstance();
}

void CopyOut(const char* text, char* result, unsigned size)
{
    if (size == 0) {
        return;
    }
    std::strncpy(result, text, size - 1);
    result[size - 1] = 0;
}

} // namespace

FileSelect::FileSelect(InputHost* input, FileSelectScreen* screen)
    : fInput(input), fScreen(screen), fInputWindow(screen->GetInputWindow())
{
}

bool FileSelect::InitScreenSize()
{
    getmaxyx(fWindow, fRows, fColumns);
    if (fRows <= 0 || fColumns <= 9) {
        Tracer()->TraceDebug("FileSelect::InitScreenSize: screen is too small!");
        return false;
    }
    fMargin = fRows >= 10 ? 1 : 0;
    fSearchLimit = fColumns - 9 < int(cSearchSize) - 1 ? fColumns - 9 : int(cSearchSize) - 1;
    if (fSearchLength > fSearchLimit) {
        fSearchLength = fSearchLimit;
        fSearch[fSearchLength] = 0;
    }
    return true;
}

bool FileSelect::ReadDirectory()
{
    char resolved[PATH_MAX > cPathSize ? PATH_MAX : cPathSize];
    if (!realpath(fCurrentDirectory, resolved) || std::strlen(resolved) > cMaxPathLength) {
        Tracer()->TraceDebug("realpath(\"%s\") failed!", fCurrentDirectory);
        return false;
    }
    std::strcpy(fCurrentDirectory, resolved);
    RCPtr<Directory> listing = fScreen->GetDirectoryCache()->GetDirectory(fCurrentDirectory, 1);
    if (listing.IsNull()) {
        Tracer()->TraceDebug("reading directory \"%s\" failed!", fCurrentDirectory);
        return false;
    }
    fDirectory = listing;
    fCount = int(listing->GetCount());
    fCursor = fTop = 0;
    fLastCursor = fLastTop = 0;
    ClearSearch();
    Redraw();
    return true;
}

void FileSelect::ShowHintLine()
{
    if (fAllowVirtual && fAllowDosDirectory) {
        fScreen->ShowHint("<return>=select, '^D'=DOS 2.x directory, '^V'=virtual drive, '^G'=abort");
    } else if (fAllowVirtual) {
        fScreen->ShowHint("<return>=select, '^V'=virtual drive, '^G'=abort");
    } else if (fAllowDosDirectory) {
        fScreen->ShowHint("<return>=select, '^D'=DOS 2.x directory, '^G'=abort");
    } else {
        fScreen->ShowHint("<return>=select, '^G'=abort");
    }
}

void FileSelect::Redraw()
{
    fScreen->ShowTitlePath(fCurrentDirectory, true);
    wbkgdset(fWindow, fNormal);
    werase(fWindow);
    DrawPage(true);
    ShowSearchLine();
    ShowHintLine();
}

void FileSelect::ShowSearchLine()
{
    mvwaddstr(fInputWindow, 0, 0, "search: ");
    const int column = getcurx(fInputWindow);
    const int room = getmaxx(fInputWindow) - column;
    ScreenText(fSearch, size_t(fSearchLength)).Draw(fInputWindow, 0, room > 0 ? unsigned(room) : 0);
    wclrtoeol(fInputWindow);
}

void FileSelect::ClearSearch()
{
    fSearchLength = 0;
    fSearch[0] = 0;
    ShowSearchLine();
}

void FileSelect::DrawRow(int row)
{
    if (row >= fRows) {
        Tracer()->TraceDebug("invalid position in DisplayDirEntry");
        return;
    }
    wmove(fWindow, row, 0);
    const int index = fTop + row;
    if (index >= fCount) {
        wclrtoeol(fWindow);
        return;
    }
    const Directory::Entry* e = fDirectory->GetEntry(unsigned(index));
    if (!e) {
        Tracer()->TraceDebug("error getting directory entry");
        return;
    }
    const attr_t attribute = index == fCursor ? fHighlight : fNormal;
    wbkgdset(fWindow, attribute);
    wattrset(fWindow, attribute);
    const int length = int(ScreenText(e->fName, e->fNameLength).Draw(fWindow, 0, unsigned(fColumns)));
    if (length < fColumns) {
        if (e->IsDirectory()) {
            waddch(fWindow, '/');
        } else if (e->fType == Directory::eSymbolicLink) {
            waddch(fWindow, '@');
        }
        if (getcurx(fWindow) < fColumns && getcury(fWindow) == row) {
            wclrtoeol(fWindow);
        }
    }
    wbkgdset(fWindow, fNormal);
    wattrset(fWindow, fNormal);
}

void FileSelect::DrawPage(bool complete)
{
    if (fCursor >= fCount) {
        Tracer()->TraceDebug("position larger than directory size!");
        fCursor = fCount - 1;
    }
    if (fRows < fCount) {
        if (fCursor < fTop || fCursor > fTop + fRows - 1) {
            Tracer()->TraceDebug("cursor position outside display area (%d : %d..%d", fCursor, fTop,
                                 fTop + fRows - 1);
            ScrollUp(true);
            ScrollDown(false);
        }
    } else {
        fTop = 0;
    }
    if (fTop != fLastTop || complete) {
        for (int r = 0; r < fRows; r++) {
            DrawRow(r);
        }
    } else {
        if (fLastCursor >= fTop && fLastCursor < fTop + fRows) {
            DrawRow(fLastCursor - fTop);
        }
        DrawRow(fCursor - fTop);
    }
    fLastTop = fTop;
    fLastCursor = fCursor;
}

void FileSelect::ScrollUp(bool keepAtTop)
{
    if (fRows >= fCount) {
        fTop = 0;
        return;
    }
    if (fCursor < fTop + fMargin) {
        fTop = keepAtTop ? fCursor - fMargin : fCursor + fMargin - fRows + 1;
        if (fTop < 0) {
            fTop = 0;
        }
    }
}

void FileSelect::ScrollDown(bool keepAtTop)
{
    if (fRows >= fCount) {
        fTop = 0;
        return;
    }
    if (fCursor >= fCount) {
        Tracer()->TraceDebug("cursor position larger than directory size!");
        fCursor = fCount - 1;
    }
    if (fCursor > fTop + fRows - fMargin - 1) {
        if (keepAtTop && fCursor < fCount + fMargin - fRows + 1) {
            fTop = fCursor - fMargin;
        } else if (!keepAtTop && fCursor < fCount - fMargin) {
            fTop = fCursor + fMargin - fRows + 1;
        } else {
            fTop = fCount - fRows;
        }
    }
}

void FileSelect::GotoPosition(int index)
{
    if (index < 0 || index >= fCount) {
        Tracer()->TraceDebug("illegal position in GotoPosition");
        return;
    }
    fCursor = index;
    ScrollUp(true);
    ScrollDown(true);
}

FileSelect::EPathKind FileSelect::SelectedPath(char* path, unsigned size) const
{
    path[0] = 0;
    const Directory::Entry* e = fDirectory.IsNotNull() ? fDirectory->GetEntry(unsigned(fCursor)) : nullptr;
    if (!e) {
        return eOther;
    }
    const size_t dirLength = std::strlen(fCurrentDirectory);
    const bool slash = dirLength > 0 && fCurrentDirectory[dirLength - 1] == '/';
    if (dirLength + (slash ? 0 : 1) + e->fNameLength > cMaxPathLength || dirLength + 2 + e->fNameLength > size) {
        return eOther;
    }
    std::strcpy(path, fCurrentDirectory);
    if (!slash) {
        std::strcat(path, "/");
    }
    std::strcat(path, e->fName);
    struct stat st;
    if (stat(path, &st) != 0) {
        return eOther;
    }
    if (S_ISDIR(st.st_mode)) {
        return eDirectoryPath;
    }
    return S_ISREG(st.st_mode) ? eRegularFile : eOther;
}

bool FileSelect::ShowDosDirectory(const char* path)
{
    RCPtr<DiskImage> image = DeviceManager::LoadImage(path, true);
    if (image.IsNull()) {
        fInput->Beep();
        return true;
    }
    fScreen->ClearInputLine();
    int rows = 0;
    int columns = 0;
    getmaxyx(fWindow, rows, columns);
    if (!fScreen->DisplayDos2Directory(image, true)) {
        fInput->Beep();
    }
    int newRows = 0;
    int newColumns = 0;
    getmaxyx(fWindow, newRows, newColumns);
    if (newRows != rows || newColumns != columns) {
        if (!InitScreenSize()) {
            return false;
        }
        fTop = 0;
        ScrollDown(true);
    }
    Redraw();
    return true;
}

bool FileSelect::Select(WINDOW* window, const char* startDirectory, const char* startName, char* result,
                        unsigned size)
{
    fWindow = window;
    fVirtualChosen = false;
    if (fScreen->IsResizePending()) {
        fScreen->HandleResize(true);
    }
    ClearSearch();
    if (!InitScreenSize()) {
        return false;
    }
    fNormal = fScreen->GetOverlayNormalAttribute();
    fHighlight = fScreen->GetOverlayHighlightAttribute();
    const char* start = startDirectory && *startDirectory ? startDirectory : ".";
    std::strncpy(fCurrentDirectory, start, cMaxPathLength);
    fCurrentDirectory[cMaxPathLength] = 0;
    if (!ReadDirectory()) {
        return false;
    }
    if (startName && *startName) {
        CopyOut(startName, fSearch, unsigned(fSearchLimit > 0 ? fSearchLimit : 1));
        fSearchLength = int(std::strlen(fSearch));
        const int found = fDirectory->Find(fSearch, 0);
        if (found < 0) {
            ClearSearch();
        } else {
            GotoPosition(found);
            DrawPage(false);
        }
    }
    ShowSearchLine();
    fInput->UpdateScreen();

    char path[cPathSize];
    for (;;) {
        const int key = fInput->GetCh(false);
        switch (key) {
        case 27:
        case 7:
            return false;
        case KEY_UP:
            if (fCursor > 0) {
                fCursor--;
                ScrollUp(true);
            } else {
                fInput->Beep();
            }
            ClearSearch();
            break;
        case KEY_DOWN:
            if (fCursor < fCount - 1) {
                fCursor++;
                ScrollDown(false);
            } else {
                fInput->Beep();
            }
            ClearSearch();
            break;
        case KEY_PPAGE:
            if (fCursor > 0) {
                fCursor = fTop;
                ScrollUp(false);
            } else {
                fInput->Beep();
            }
            ClearSearch();
            break;
        case KEY_NPAGE:
            if (fCursor < fCount - 1) {
                fCursor = fTop + fRows - 1 < fCount - 1 ? fTop + fRows - 1 : fCount - 1;
                ScrollDown(true);
            } else {
                fInput->Beep();
            }
            ClearSearch();
            break;
        case KEY_HOME:
        case 1:
            fCursor = 0;
            ScrollUp(true);
            ClearSearch();
            break;
        case KEY_END:
        case 5:
            fCursor = fCount - 1;
            ScrollDown(false);
            ClearSearch();
            break;
        case 13:
        case KEY_ENTER: {
            ClearSearch();
            const EPathKind kind = SelectedPath(path, sizeof(path));
            if (kind == eRegularFile) {
                CopyOut(path, result, size);
                if (chdir(fCurrentDirectory) != 0) {
                    Tracer()->TraceDebug("chdir(\"%s\") failed", fCurrentDirectory);
                } else {
                    Tracer()->IndicateCwdChanged();
                }
                return true;
            }
            if (kind == eDirectoryPath) {
                std::strcpy(fCurrentDirectory, path);
                if (!ReadDirectory()) {
                    return false;
                }
            } else {
                fInput->Beep();
            }
            break;
        }
        case 22:
            if (fAllowVirtual) {
                fVirtualChosen = true;
                CopyOut(fCurrentDirectory, result, size);
                return true;
            }
            break;
        case 4:
            if (fAllowDosDirectory && SelectedPath(path, sizeof(path)) == eRegularFile) {
                if (!ShowDosDirectory(path)) {
                    return false;
                }
            } else {
                fInput->Beep();
            }
            break;
        case 9: {
            const int start = fCursor + 1 < fCount ? fCursor + 1 : 0;
            int found = fDirectory->Find(fSearch, unsigned(start));
            if (found < 0 && start != 0) {
                found = fDirectory->Find(fSearch, 0);
            }
            if (found < 0) {
                if (fSearchLength > 0) {
                    Tracer()->TraceDebug("Find returned -1 but SearchFilenameLength > 0");
                }
            } else if (found == fCursor) {
                fInput->Beep();
            } else {
                GotoPosition(found);
            }
            break;
        }
        case KEY_BACKSPACE:
        case 8:
            if (fSearchLength > 0) {
                // A whole character, even when it was typed as several bytes.
                const ScreenText search(fSearch, size_t(fSearchLength));
                fSearchLength = int(search.GetByteOffset(search.GetLength() - 1));
                fSearch[fSearchLength] = 0;
                if (fSearchLength > 0) {
                    const int found = fDirectory->Find(fSearch, 0);
                    if (found < 0) {
                        Tracer()->TraceDebug("this should not happen - error in reverse search");
                    } else {
                        GotoPosition(found);
                    }
                }
                ShowSearchLine();
            } else {
                fInput->Beep();
            }
            break;
        case 21:
            ClearSearch();
            break;
        case KEY_RESIZE:
            fScreen->HandleResize(true);
            if (!InitScreenSize()) {
                return false;
            }
            fTop = 0;
            ScrollDown(true);
            Redraw();
            break;
        default:
            if (key >= 32 && key <= 255) {
                if (fSearchLength >= fSearchLimit) {
                    fInput->Beep();
                    break;
                }
                fSearch[fSearchLength++] = char(key);
                fSearch[fSearchLength] = 0;
                int found = fDirectory->Find(fSearch, unsigned(fCursor));
                if (found < 0 && fCursor != 0) {
                    found = fDirectory->Find(fSearch, 0);
                }
                if (found >= 0) {
                    GotoPosition(found);
                    ShowSearchLine();
                } else {
                    fSearch[--fSearchLength] = 0;
                    fInput->Beep();
                }
            } else {
                fInput->Beep();
            }
            break;
        }
        DrawPage(false);
        fInput->UpdateScreen();
    }
}
