#pragma once

#include "printer/PagePrinterModel.h"

#include <memory>
#include <string>
#include <vector>

// The Atari 1020 plotter on its 114 mm roll: four pens drawing in steps of
// 0.2 mm, 480 steps across. In text mode it prints 40 columns (ESC CTRL-P 20,
// ESC CTRL-N 40, ESC CTRL-S 80); ESC CTRL-G enters its graphics language: a
// command letter and up to three numbers separated by commas, ended by "*" or
// the end of line (":" or ";" repeat the letter with new numbers). A text
// mode, C colour (0 black, 1 blue, 2 green, 3 red), D draw to, H home, I set
// home here, J draw by, L line type (0 solid, 1-15 dashed), M move to, P print
// text, Q text rotation in quarter turns, R move by, S character size 0-63,
// X axis (0 Y, 1 X; step; count). Y grows upward; the paper is a roll, so a
// job is one page as long as its drawing. Coordinates are clamped to +-999.
class Atari1020Model : public PagePrinterModel {
public:
    Atari1020Model(const std::string& path, PrintedDocument::EFormat format);

protected:
    void ProcessByte(uint8_t byte) override;
    void EndOfLine() override;
    void ResetModel() override;

private:
    // A stroke from (fX0, fY0) to (fX1, fY1), or a text at (fX0, fY0): page
    // points, as drawn on the recording and again for an SVG document.
    struct PlotOp {
        double fX0 = 0, fY0 = 0, fX1 = 0, fY1 = 0;
        int fColour = 0;
        int fLineType = 0;
        int fTurns = 0;
        double fCharWidth = 0;
        std::string fText; // UTF-8; empty for a stroke
    };

    void Draw(const PlotOp& op);
    static void Paint(const PlotOp& op, cairo_t* cr, double advancePerPoint);
    void TextByte(uint8_t byte);
    void GraphicsByte(uint8_t byte);
    void RunCommand();
    void DrawTo(double x, double y);
    void MoveTo(double x, double y);
    void DrawText(const std::string& text, double charSteps, int quarterTurns);
    double PageX(double x) const;
    double PageY(double y) const;

    double fAdvancePerPoint;
    std::shared_ptr<std::vector<PlotOp>> fOps; // of the roll page under way
    bool fGraphics = false;
    bool fEscape = false;
    int fColumns = 40;
    double fTextY = 0; // steps below the roll's start of the text line
    double fTextX = 0;
    // Graphics: the pen and the home position, in steps (home relative to the roll).
    double fPenX = 0, fPenY = 0;
    double fHomeX = 0, fHomeY = 0;
    int fColour = 0;
    int fLineType = 0;
    int fRotation = 0;
    int fScale = 1;
    char fCommand = 0;
    std::string fArguments;
    bool fInText = false; // P: the rest of the line is the text
};
