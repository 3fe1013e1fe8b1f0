#include "printer/LinePrinterModel.h"

#include "printer/AtasciiText.h"
#include "printer/PrinterFont.h"

#include <cmath>

namespace {

// The baseline lies this part of the font size below the top of the line.
constexpr double cBaseline = 0.8;

} // namespace

LinePrinterModel::LinePrinterModel(const std::string& path, const Geometry& geometry)
    : PagePrinterModel(path, PrintedDocument::ePDF), fGeometry(geometry), fAdvancePerPoint(PrinterFont::AdvancePerPoint())
{
    ResetHead();
    fX = fLeftMargin;
    fY = fTopMargin;
}

LinePrinterModel::~LinePrinterModel() = default;

void LinePrinterModel::ResetHead()
{
    FlushRun();
    fCharWidth = 72.0 / fGeometry.fPitch;
    fWidthFactor = 1;
    fLineSpacing = 72.0 / fGeometry.fLinesPerInch;
    fLeftMargin = fGeometry.fLeftMargin;
    fRightEdge = fGeometry.fLeftMargin + fGeometry.fLineWidth;
    fBold = fItalic = fUnderline = false;
    fScript = eNoScript;
    fRotation = 0;
}

cairo_t* LinePrinterModel::CurrentPage() { return Page(fGeometry.fPageWidth, fGeometry.fPageHeight); }

void LinePrinterModel::PrintChar(uint32_t codePoint)
{
    const double width = CharWidth();
    // A little slack: a line of exactly its length of characters fits.
    if (fX + width > fRightEdge + 0.01) {
        NewLine();
    }
    const bool joins = fRunLength > 0 && std::fabs(fRunX + fRunWidth - fX) < 0.01 && fRunY == fY &&
                       fRunBold == fBold && fRunItalic == fItalic && fRunUnderline == fUnderline &&
                       fRunScript == fScript && fRunRotation == fRotation &&
                       std::fabs(fRunWidth / fRunLength - width) < 0.001;
    if (!joins) {
        FlushRun();
        fRunX = fX;
        fRunY = fY;
        fRunBold = fBold;
        fRunItalic = fItalic;
        fRunUnderline = fUnderline;
        fRunScript = fScript;
        fRunRotation = fRotation;
    }
    AtasciiText::AppendUtf8(fRun, codePoint);
    fRunLength++;
    fRunWidth += width;
    fX += width;
}

void LinePrinterModel::Space()
{
    if (fUnderline) {
        // Underline runs on under blanks, as the head strikes them.
        PrintChar(' ');
        return;
    }
    const double width = CharWidth();
    if (fX + width > fRightEdge + 0.01) {
        NewLine();
        return;
    }
    FlushRun();
    fX += width;
}

void LinePrinterModel::FlushRun()
{
    if (fRunLength == 0) {
        return;
    }
    cairo_t* cr = CurrentPage();
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    PrinterFont::Select(cr, fRunBold, fRunItalic);
    const double charWidth = fRunWidth / fRunLength;
    double size = fGeometry.fFontSize;
    double baseline = fRunY + cBaseline * fGeometry.fFontSize;
    if (fRunScript != eNoScript) {
        // Scripts are printed in half height: the upper or the lower half of the line.
        size *= 0.6;
        baseline = fRunScript == eSuperscript ? fRunY + 0.5 * fGeometry.fFontSize : baseline + 0.1 * fGeometry.fFontSize;
    }
    PrinterFont::Scale(cr, fAdvancePerPoint, charWidth, size);
    if (fRunRotation != 0) {
        // Sideways: each character turned on its own cell.
        double x = fRunX;
        const char* p = fRun.c_str();
        while (*p) {
            const char* next = p + 1;
            while ((*next & 0xC0) == 0x80) {
                next++;
            }
            std::string one(p, next);
            cairo_save(cr);
            cairo_translate(cr, x + charWidth / 2, fRunY + fLineSpacing / 2);
            cairo_rotate(cr, fRunRotation * M_PI / 180);
            PrinterFont::Scale(cr, fAdvancePerPoint, fLineSpacing * 0.8, charWidth * 1.2);
            cairo_move_to(cr, -fLineSpacing * 0.4, charWidth * 0.4);
            cairo_show_text(cr, one.c_str());
            cairo_restore(cr);
            x += charWidth;
            p = next;
        }
    } else {
        cairo_move_to(cr, fRunX, baseline);
        cairo_show_text(cr, fRun.c_str());
    }
    if (fRunUnderline) {
        const double thickness = 0.06 * fGeometry.fFontSize;
        cairo_rectangle(cr, fRunX, baseline + 0.12 * fGeometry.fFontSize, fRunWidth, thickness);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    fRun.clear();
    fRunLength = 0;
    fRunWidth = 0;
}

void LinePrinterModel::CarriageReturn()
{
    FlushRun();
    fX = fLeftMargin;
}

void LinePrinterModel::PageBreakIfNeeded()
{
    if (fY + fLineSpacing > fGeometry.fPageHeight - fBottomMargin + 0.01) {
        FlushRun();
        // Paper moves on even when nothing was printed on this page.
        CurrentPage();
        EndPage();
        fY = fTopMargin;
    }
}

void LinePrinterModel::FeedPaper(double distance)
{
    FlushRun();
    fY += distance;
    if (fY < fTopMargin) {
        fY = fTopMargin;
    }
    PageBreakIfNeeded();
}

void LinePrinterModel::FormFeed()
{
    FlushRun();
    fX = fLeftMargin;
    // A sheet that was not printed on stays in the printer.
    if (HasPage()) {
        EndPage();
    }
    fY = fTopMargin;
}

void LinePrinterModel::Backspace(double distance)
{
    FlushRun();
    fX -= distance;
    if (fX < fLeftMargin) {
        fX = fLeftMargin;
    }
}

void LinePrinterModel::PrintColumns(const uint8_t* columns, unsigned count, double dotWidth, unsigned pins,
                                    double pinPitch)
{
    FlushRun();
    if (fX + dotWidth > fRightEdge + 0.01) {
        NewLine();
    }
    const double room = fRightEdge - fX;
    unsigned fitting = room > 0 ? static_cast<unsigned>((room + 0.01) / dotWidth) : 0;
    if (fitting > count) {
        fitting = count;
    }
    if (fitting > 0) {
        // The recording keeps a reference to the image, so each run gets its own.
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(fitting),
                                                            static_cast<int>(pins));
        cairo_surface_flush(image);
        unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        for (unsigned column = 0; column < fitting; column++) {
            for (unsigned pin = 0; pin < pins; pin++) {
                if (columns[column] & (0x80 >> pin)) {
                    data[pin * stride + column] = 0xFF;
                }
            }
        }
        cairo_surface_mark_dirty(image);
        cairo_t* cr = CurrentPage();
        cairo_save(cr);
        cairo_translate(cr, fX, fY);
        cairo_scale(cr, dotWidth, pinPitch);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_pattern_t* mask = cairo_pattern_create_for_surface(image);
        cairo_pattern_set_filter(mask, CAIRO_FILTER_NEAREST);
        cairo_mask(cr, mask);
        cairo_pattern_destroy(mask);
        cairo_restore(cr);
        cairo_surface_destroy(image);
    }
    fX += count * dotWidth;
}

void LinePrinterModel::PrintDotRow(const uint8_t* bytes, unsigned count, double dotSize)
{
    FlushRun();
    cairo_t* cr = CurrentPage();
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (unsigned i = 0; i < count * 8; i++) {
        if (bytes[i / 8] & (0x80 >> (i % 8))) {
            const double x = fLeftMargin + i * dotSize;
            if (x + dotSize <= fRightEdge + 0.01) {
                cairo_rectangle(cr, x, fY, dotSize, dotSize);
            }
        }
    }
    cairo_fill(cr);
    cairo_restore(cr);
    FeedPaper(dotSize);
}

uint32_t LinePrinterModel::InternationalChar(uint8_t code)
{
    static constexpr uint16_t cLow[27] = {0x00E1, 0x00F9, 0x00D1, 0x00C9, 0x00E7, 0x00F4, 0x00F2, 0x00EC, 0x00A3,
                                          0x00EF, 0x00FC, 0x00E4, 0x00D6, 0x00FA, 0x00F3, 0x00F6, 0x00DC, 0x00E2,
                                          0x00FB, 0x00EE, 0x00E9, 0x00E8, 0x00F1, 0x00EA, 0x00E5, 0x00E0, 0x00C5};
    if (code < 27) {
        return cLow[code];
    }
    if (code == 0x60) {
        return 0x00A1;
    }
    if (code == 0x7B) {
        return 0x00C4;
    }
    return 0;
}
