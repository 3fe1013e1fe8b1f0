#include "printer/PrintedDocument.h"

#include "image/FileReplacer.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// White space kept around what was drawn on a roll page.
constexpr double cRollMargin = 18.0;
// How far a roll page reaches above and below its start (about 35 m): the
// recording is bounded, since cairo's PDF output leaks the fonts of an
// unbounded one, and nothing a plotter draws gets that far.
constexpr double cRollReach = 100000.0;

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    FILE* file = static_cast<FILE*>(closure);
    return std::fwrite(data, 1, length, file) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

// A save under way: the document surface writing into the temporary file and
// the pages still to replay (its own references, so a new job may start).
struct PrintedDocument::Save {
    std::unique_ptr<FileReplacer> fReplacer;
    FILE* fFile = nullptr;
    cairo_surface_t* fSurface = nullptr;
    std::vector<Page> fPages;
    size_t fNext = 0;
};

PrintedDocument::PrintedDocument(EFormat format) : fFormat(format) {}

PrintedDocument::~PrintedDocument()
{
    std::string ignored;
    if (fSave) {
        FailSave("", ignored);
    }
    if (fPage) {
        cairo_destroy(fPage);
        cairo_surface_destroy(fCurrent.fSurface);
    }
    ReleasePages(fPages);
}

void PrintedDocument::ReleasePages(std::vector<Page>& pages)
{
    for (Page& page : pages) {
        cairo_surface_destroy(page.fSurface);
    }
    pages.clear();
}

cairo_t* PrintedDocument::GetPage(double width, double height)
{
    if (!fPage) {
        const cairo_rectangle_t extents =
            height > 0 ? cairo_rectangle_t{0, 0, width, height} : cairo_rectangle_t{0, -cRollReach, width, 2 * cRollReach};
        fCurrent.fSurface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
        fCurrent.fWidth = width;
        fCurrent.fHeight = height;
        fPage = cairo_create(fCurrent.fSurface);
    }
    return fPage;
}

void PrintedDocument::EndPage()
{
    if (!fPage) {
        return;
    }
    cairo_destroy(fPage);
    fPage = nullptr;
    fPages.push_back(fCurrent);
    fCurrent = {nullptr, 0, 0, Painter()};
}

void PrintedDocument::Clear()
{
    if (fPage) {
        cairo_destroy(fPage);
        fPage = nullptr;
        cairo_surface_destroy(fCurrent.fSurface);
        fCurrent = {nullptr, 0, 0, Painter()};
    }
    ReleasePages(fPages);
}

bool PrintedDocument::StartSave(const std::string& path, std::string& error)
{
    if (fSave || fPages.empty()) {
        return true;
    }
    std::unique_ptr<Save> save(new Save);
    save->fReplacer.reset(new FileReplacer(path.c_str()));
    if (!save->fReplacer->Begin()) {
        error = "cannot write printer document " + path + ": " + std::strerror(errno);
        return false;
    }
    save->fFile = std::fopen(save->fReplacer->GetTempName(), "wb");
    if (!save->fFile) {
        error = "cannot write printer document " + path + ": " + std::strerror(errno);
        return false;
    }
    for (const Page& page : fPages) {
        save->fPages.push_back({cairo_surface_reference(page.fSurface), page.fWidth, page.fHeight, page.fPainter});
    }
    fSave = std::move(save);
    return true;
}

bool PrintedDocument::FailSave(const std::string& message, std::string& error)
{
    if (fSave->fSurface) {
        cairo_surface_destroy(fSave->fSurface);
    }
    if (fSave->fFile) {
        std::fclose(fSave->fFile);
    }
    ReleasePages(fSave->fPages);
    fSave.reset(); // the replacer removes its temporary file
    error = message;
    return false;
}

bool PrintedDocument::SaveStep(std::string& error)
{
    if (!fSave) {
        return true;
    }
    Save& save = *fSave;
    if (save.fNext < save.fPages.size()) {
        const Page& page = save.fPages[save.fNext++];
        double x = 0;
        double y = 0;
        double height = page.fHeight;
        if (height <= 0) {
            // A roll is as long as its drawing, with a little paper around it.
            double inkX, inkY, inkWidth, inkHeight;
            cairo_recording_surface_ink_extents(page.fSurface, &inkX, &inkY, &inkWidth, &inkHeight);
            if (inkHeight <= 0) {
                inkY = 0;
                inkHeight = 0;
            }
            y = std::floor(inkY) - cRollMargin;
            height = std::ceil(inkHeight) + 2 * cRollMargin;
        }
        if (!save.fSurface) {
            save.fSurface = fFormat == ePDF
                                ? cairo_pdf_surface_create_for_stream(WriteToFile, save.fFile, page.fWidth, height)
                                : cairo_svg_surface_create_for_stream(WriteToFile, save.fFile, page.fWidth, height);
            if (fFormat == ePDF) {
                cairo_pdf_surface_set_metadata(save.fSurface, CAIRO_PDF_METADATA_CREATOR, "Morvanix printer");
            }
        } else if (fFormat == ePDF) {
            cairo_pdf_surface_set_size(save.fSurface, page.fWidth, height);
        }
        cairo_t* cr = cairo_create(save.fSurface);
        if (fFormat == ePDF || page.fHeight <= 0) {
            // Paper is white; an SVG of a roll gets it too, so it reads on dark viewers.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
        }
        if (fFormat == eSVG && page.fPainter) {
            cairo_translate(cr, -x, -y);
            page.fPainter(cr);
        } else {
            cairo_set_source_surface(cr, page.fSurface, -x, -y);
            cairo_paint(cr);
        }
        cairo_show_page(cr);
        const cairo_status_t status = cairo_status(cr);
        cairo_destroy(cr);
        if (status != CAIRO_STATUS_SUCCESS) {
            return FailSave(std::string("rendering printer page failed: ") + cairo_status_to_string(status), error);
        }
        // An SVG document holds one page: the first.
        if (fFormat == eSVG) {
            save.fNext = save.fPages.size();
        }
        return true;
    }
    cairo_surface_finish(save.fSurface);
    const cairo_status_t status = cairo_surface_status(save.fSurface);
    cairo_surface_destroy(save.fSurface);
    save.fSurface = nullptr;
    bool ok = status == CAIRO_STATUS_SUCCESS;
    std::string message = ok ? "" : std::string("writing printer document failed: ") + cairo_status_to_string(status);
    if (std::fflush(save.fFile) != 0 || std::ferror(save.fFile)) {
        ok = false;
        message = std::string("writing printer document failed: ") + std::strerror(errno);
    }
    if (std::fclose(save.fFile) != 0 && ok) {
        ok = false;
        message = std::string("writing printer document failed: ") + std::strerror(errno);
    }
    save.fFile = nullptr;
    if (ok && !save.fReplacer->Commit()) {
        ok = false;
        message = std::string("replacing printer document failed: ") + std::strerror(errno);
    }
    if (!ok) {
        return FailSave(message, error);
    }
    ReleasePages(save.fPages);
    fSave.reset();
    return true;
}
