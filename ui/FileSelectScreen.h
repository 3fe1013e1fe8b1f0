#pragma once

#include "core/RCPtr.h"

#include <curses.h>

class DirectoryCache;
class DiskImage;

// What the file browser needs of the screen besides its keys (InputHost): the
// look of its window, the input, hint and title lines, the DOS directory
// preview and a pending size change. CursesFrontend is the one real screen.
class FileSelectScreen {
public:
    virtual WINDOW* GetInputWindow() const = 0;
    virtual attr_t GetOverlayNormalAttribute() const = 0;
    virtual attr_t GetOverlayHighlightAttribute() const = 0;
    virtual const RCPtr<DirectoryCache>& GetDirectoryCache() const = 0;

    virtual void ClearInputLine() = 0;
    virtual void ShowHint(const char* text) = 0;
    virtual void ShowTitlePath(const char* path, bool addSlash) = 0;
    // Pages the DOS 2.x directory of image; false when it has none to show.
    virtual bool DisplayDos2Directory(const RCPtr<DiskImage>& image, bool beQuiet) = 0;

    virtual bool IsResizePending() const = 0;
    // fromOverlay leaves title, hint, input and overlay to the caller.
    virtual void HandleResize(bool fromOverlay) = 0;

protected:
    ~FileSelectScreen() = default;
};
