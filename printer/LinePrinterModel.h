#pragma once

#include "printer/PagePrinterModel.h"

#include <cstdint>
#include <string>

// The print head of a line printer on pages of a fixed size: the position on
// the page, the pitch and line spacing, the margins, the print styles, and the
// drawing of characters (DejaVu Sans Mono found through fontconfig, its advance
// scaled to the pitch, so character n of a line sits exactly n pitches from the
// margin) and of dot graphics. The model families decode their control codes
// and drive it. Lengths are in points (1/72 inch).
class LinePrinterModel : public PagePrinterModel {
public:
    // The page: its size, the left margin and the printable width, the font
    // size (em) and the pitch in characters per inch, the lines per inch.
    struct Geometry {
        double fPageWidth;
        double fPageHeight;
        double fLeftMargin;
        double fLineWidth;
        double fFontSize;
        double fPitch;
        double fLinesPerInch;
    };

    ~LinePrinterModel() override;

protected:
    enum EScript { eNoScript, eSuperscript, eSubscript };

    LinePrinterModel(const std::string& path, const Geometry& geometry);

    // Back to the geometry's pitch, spacing, margins and plain style; the head
    // stays where it is.
    void ResetHead();

    // Prints one character (a Unicode code point) at the head and moves on one
    // pitch; a line that is full goes on at the start of the next one.
    void PrintChar(uint32_t codePoint);
    // Moves on one pitch without printing.
    void Space();
    void CarriageReturn();
    // Moves the paper by distance (negative: back, not above the page's top);
    // past the page's end the next page begins.
    void FeedPaper(double distance);
    void LineFeed() { FeedPaper(fLineSpacing); }
    void NewLine()
    {
        CarriageReturn();
        LineFeed();
    }
    void FormFeed();
    void Backspace(double distance);
    // Dot graphics at the head: one byte per column, the top pin in the most
    // significant bit, pins dots high (pin pitch apart) and dotWidth apart; the
    // head moves past them. Dots beyond the line end are not printed.
    void PrintColumns(const uint8_t* columns, unsigned count, double dotWidth, unsigned pins, double pinPitch);
    // One row of dots across the line, the leftmost in the high bit of the
    // first byte; the paper moves on by its height.
    void PrintDotRow(const uint8_t* bytes, unsigned count, double dotSize);

    // The width of one character with the current pitch and width factor.
    double CharWidth() const { return fCharWidth * fWidthFactor; }
    void FlushRun();

    // The Atari international character of a code (0x00-0x1F, 0x60, 0x7B), or 0.
    static uint32_t InternationalChar(uint8_t code);

    Geometry fGeometry;
    double fX = 0;           // head, from the page's left edge
    double fY = 0;           // top of the line, from the page's top
    double fCharWidth = 0;   // the pitch's character width
    double fWidthFactor = 1; // double width
    double fLineSpacing = 0;
    double fLeftMargin = 0;
    double fRightEdge = 0;
    double fTopMargin = 36;
    double fBottomMargin = 36;
    bool fBold = false;
    bool fItalic = false;
    bool fUnderline = false;
    EScript fScript = eNoScript;
    double fRotation = 0; // degrees, for sideways printing

private:
    cairo_t* CurrentPage();
    void PageBreakIfNeeded();

    double fAdvancePerPoint; // the font's advance at size 1
    std::string fRun;        // characters drawn together: same line, style, contiguous
    unsigned fRunLength = 0;
    double fRunX = 0;
    double fRunY = 0;
    double fRunWidth = 0;
    bool fRunBold = false, fRunItalic = false, fRunUnderline = false;
    EScript fRunScript = eNoScript;
    double fRunRotation = 0;
};
