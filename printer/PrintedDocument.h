#pragma once

#include <cairo.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileReplacer;

// The pages of one print job as cairo recordings, and the writing of them as
// a PDF or SVG document. A page is drawn into a recording surface while it is
// printed; a save replays the finished pages into a new document in a
// temporary file, one page per step, and renames it over the target only when
// it is complete, so the file on disk is always a whole, valid document.
//
// A page either has a fixed size, or (a plotter's roll) a fixed width and the
// height of what was drawn on it, measured when it is saved.
class PrintedDocument {
public:
    enum EFormat { ePDF, eSVG };

    explicit PrintedDocument(EFormat format);
    ~PrintedDocument();
    PrintedDocument(const PrintedDocument&) = delete;
    PrintedDocument& operator=(const PrintedDocument&) = delete;

    // The drawing context of the page under way; starts a page of the size
    // (points) when none is. A height of 0 starts a roll page.
    cairo_t* GetPage(double width, double height);
    bool HasPage() const { return fPage != nullptr; }
    // Draws the page under way again onto another context, in the page's own
    // coordinates. An SVG document is drawn this way where a painter is given,
    // since cairo's SVG output leaks the copy it makes of a recording.
    using Painter = std::function<void(cairo_t*)>;
    void SetPainter(const Painter& painter) { fCurrent.fPainter = painter; }
    // The page under way becomes a finished page (nothing without one).
    void EndPage();
    unsigned GetPageCount() const { return static_cast<unsigned>(fPages.size()); }
    // Drops every page: a new job begins. A save under way keeps its pages.
    void Clear();

    // Starts writing the finished pages to path; false (message in error) when
    // the temporary file cannot be made. Nothing is written without pages.
    bool StartSave(const std::string& path, std::string& error);
    bool IsSaving() const { return fSave != nullptr; }
    // One page, or the closing of the document. False when the save failed
    // (message in error); the target then keeps its old contents.
    bool SaveStep(std::string& error);

private:
    struct Page {
        cairo_surface_t* fSurface; // a recording; holds one reference
        double fWidth;
        double fHeight; // 0: a roll page
        Painter fPainter;
    };
    struct Save;

    void ReleasePages(std::vector<Page>& pages);
    bool FailSave(const std::string& message, std::string& error);

    EFormat fFormat;
    std::vector<Page> fPages;
    cairo_t* fPage = nullptr;
    Page fCurrent = {nullptr, 0, 0, Painter()};
    std::unique_ptr<Save> fSave;
};
