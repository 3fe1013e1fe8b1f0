#include "printer/Atari1020Model.h"

#include "printer/AtasciiText.h"
#include "printer/PrinterFont.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr double cPaperWidth = 114 / 25.4 * 72;
constexpr double cStep = 0.2 / 25.4 * 72;
constexpr int cStepsAcross = 480;
constexpr double cLeftMargin = (cPaperWidth - cStepsAcross * cStep) / 2;
constexpr double cLimit = 999;

const double cPens[4][3] = {{0, 0, 0}, {0, 0, 0.8}, {0, 0.55, 0}, {0.85, 0, 0}};

double Clamp(double value) { return value > cLimit ? cLimit : value < -cLimit ? -cLimit : value; }

} // namespace

Atari1020Model::Atari1020Model(const std::string& path, PrintedDocument::EFormat format)
    : PagePrinterModel(path, format), fAdvancePerPoint(PrinterFont::AdvancePerPoint())
{
}

void Atari1020Model::ResetModel()
{
    fGraphics = false;
    fEscape = false;
    fColumns = 40;
    fTextX = 0;
    fTextY = 0;
    fPenX = fPenY = fHomeX = fHomeY = 0;
    fColour = fLineType = fRotation = 0;
    fScale = 1;
    fCommand = 0;
    fArguments.clear();
    fInText = false;
}

void Atari1020Model::Draw(const PlotOp& op)
{
    if (!HasPage()) {
        // A new roll page: its own list, which an SVG document is drawn from.
        fOps = std::make_shared<std::vector<PlotOp>>();
        Page(cPaperWidth, 0);
        std::shared_ptr<const std::vector<PlotOp>> ops = fOps;
        const double advance = fAdvancePerPoint;
        SetPainter([ops, advance](cairo_t* cr) {
            for (const PlotOp& each : *ops) {
                Paint(each, cr, advance);
            }
        });
    }
    fOps->push_back(op);
    Paint(op, Page(cPaperWidth, 0), fAdvancePerPoint);
}

void Atari1020Model::Paint(const PlotOp& op, cairo_t* cr, double advancePerPoint)
{
    cairo_save(cr);
    cairo_set_source_rgb(cr, cPens[op.fColour][0], cPens[op.fColour][1], cPens[op.fColour][2]);
    cairo_set_line_width(cr, 0.3 / 25.4 * 72);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (op.fLineType > 0) {
        const double dash = 2 * op.fLineType * cStep;
        cairo_set_dash(cr, &dash, 1, 0);
    }
    if (op.fText.empty()) {
        cairo_move_to(cr, op.fX0, op.fY0);
        cairo_line_to(cr, op.fX1, op.fY1);
        cairo_stroke(cr);
    } else {
        PrinterFont::Select(cr, false, false);
        PrinterFont::Scale(cr, advancePerPoint, op.fCharWidth, op.fCharWidth * 1.4);
        cairo_translate(cr, op.fX0, op.fY0);
        cairo_rotate(cr, -op.fTurns * M_PI / 2);
        cairo_move_to(cr, 0, 0);
        cairo_show_text(cr, op.fText.c_str());
    }
    cairo_restore(cr);
}

double Atari1020Model::PageX(double x) const { return cLeftMargin + (fHomeX + x) * cStep; }
double Atari1020Model::PageY(double y) const { return (fHomeY - y) * cStep; }

void Atari1020Model::DrawTo(double x, double y)
{
    x = Clamp(x);
    y = Clamp(y);
    PlotOp op;
    op.fX0 = PageX(fPenX);
    op.fY0 = PageY(fPenY);
    op.fX1 = PageX(x);
    op.fY1 = PageY(y);
    op.fColour = fColour;
    op.fLineType = fLineType;
    Draw(op);
    fPenX = x;
    fPenY = y;
}

void Atari1020Model::MoveTo(double x, double y)
{
    fPenX = Clamp(x);
    fPenY = Clamp(y);
}

void Atari1020Model::DrawText(const std::string& text, double charSteps, int quarterTurns)
{
    if (text.empty()) {
        return;
    }
    PlotOp op;
    for (unsigned char c : text) {
        AtasciiText::AppendUtf8(op.fText, c > 0x20 && c < 0x7F ? c : ' ');
    }
    op.fX0 = PageX(fPenX);
    op.fY0 = PageY(fPenY);
    op.fColour = fColour;
    op.fTurns = quarterTurns & 3;
    op.fCharWidth = charSteps * cStep;
    // Blanks alone draw nothing; the pen moves on all the same.
    if (op.fText.find_first_not_of(' ') != std::string::npos) {
        Draw(op);
    }
    // The pen ends after the text, along its direction.
    const double length = text.size() * charSteps;
    static constexpr int cDx[4] = {1, 0, -1, 0};
    static constexpr int cDy[4] = {0, 1, 0, -1};
    MoveTo(fPenX + cDx[op.fTurns] * length, fPenY + cDy[op.fTurns] * length);
}

void Atari1020Model::ProcessByte(uint8_t byte)
{
    if (fGraphics) {
        GraphicsByte(byte);
    } else {
        TextByte(byte);
    }
}

void Atari1020Model::TextByte(uint8_t byte)
{
    if (fEscape) {
        fEscape = false;
        switch (byte) {
        case 0x07:
            // Graphics begin with home at the left edge of the current line.
            fGraphics = true;
            fHomeX = 0;
            fHomeY = fTextY;
            fPenX = fPenY = 0;
            fCommand = 0;
            fArguments.clear();
            break;
        case 0x10: fColumns = 20; break;
        case 0x0E: fColumns = 40; break;
        case 0x13: fColumns = 80; break;
        default: break;
        }
        return;
    }
    if (byte == 0x1B) {
        fEscape = true;
        return;
    }
    const uint8_t code = byte & 0x7F;
    if (code < 0x20 || code == 0x7F) {
        return;
    }
    const double charSteps = static_cast<double>(cStepsAcross) / fColumns;
    if (fTextX + charSteps > cStepsAcross + 0.01) {
        EndOfLine();
    }
    const double homeX = fHomeX, homeY = fHomeY, penX = fPenX, penY = fPenY;
    const int colour = fColour, lineType = fLineType;
    // Text mode prints with the black pen at the line's baseline.
    fHomeX = 0;
    fHomeY = 0;
    fColour = 0;
    fLineType = 0;
    fPenX = fTextX;
    fPenY = -(fTextY + charSteps * 1.4);
    DrawText(std::string(1, static_cast<char>(code)), charSteps, 0);
    fHomeX = homeX, fHomeY = homeY, fPenX = penX, fPenY = penY;
    fColour = colour, fLineType = lineType;
    fTextX += charSteps;
}

void Atari1020Model::GraphicsByte(uint8_t byte)
{
    if (fInText) {
        fArguments += static_cast<char>(byte);
        return;
    }
    if (byte == '*') {
        RunCommand();
        return;
    }
    if ((byte == ':' || byte == ';') && fCommand != 0) {
        const char command = fCommand;
        RunCommand();
        fCommand = command;
        return;
    }
    if (fCommand == 0) {
        if (byte >= 'A' && byte <= 'Z') {
            fCommand = static_cast<char>(byte);
            fArguments.clear();
            fInText = byte == 'P';
        }
        return; // blanks and other bytes between commands are ignored
    }
    fArguments += static_cast<char>(byte);
}

void Atari1020Model::EndOfLine()
{
    if (fGraphics) {
        RunCommand();
        return;
    }
    const double charSteps = static_cast<double>(cStepsAcross) / fColumns;
    // The line is as high as its characters and a gap of half of them.
    fTextY += charSteps * 1.4 * 1.5;
    fTextX = 0;
}

void Atari1020Model::RunCommand()
{
    const char command = fCommand;
    const std::string arguments = fArguments;
    fCommand = 0;
    fArguments.clear();
    const bool text = fInText;
    fInText = false;
    if (command == 0) {
        return;
    }
    if (text) {
        DrawText(arguments, 6.0 * (fScale + 1), fRotation);
        return;
    }
    std::vector<double> numbers;
    const char* p = arguments.c_str();
    while (*p) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p) {
            p++;
            continue;
        }
        numbers.push_back(static_cast<double>(value));
        p = end;
    }
    auto at = [&numbers](size_t i) { return i < numbers.size() ? numbers[i] : 0.0; };
    switch (command) {
    case 'A': {
        // Text goes on below what was drawn, at the pen's height.
        fGraphics = false;
        const double y = fHomeY - fPenY;
        if (y > fTextY) {
            fTextY = y;
        }
        fTextX = 0;
        break;
    }
    case 'C': fColour = static_cast<int>(at(0)) & 3; break;
    case 'D':
        for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
            DrawTo(numbers[i], numbers[i + 1]);
        }
        break;
    case 'J':
        for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
            DrawTo(fPenX + numbers[i], fPenY + numbers[i + 1]);
        }
        break;
    case 'M': MoveTo(at(0), at(1)); break;
    case 'R': MoveTo(fPenX + at(0), fPenY + at(1)); break;
    case 'H': MoveTo(0, 0); break;
    case 'I':
        fHomeX += fPenX;
        fHomeY -= fPenY;
        fPenX = fPenY = 0;
        break;
    case 'L': {
        const int type = static_cast<int>(at(0));
        fLineType = type >= 0 && type <= 15 ? type : 0;
        break;
    }
    case 'Q': fRotation = static_cast<int>(at(0)) & 3; break;
    case 'S': {
        const int scale = static_cast<int>(at(0));
        fScale = scale >= 0 && scale <= 63 ? scale : fScale;
        break;
    }
    case 'X': {
        const bool xAxis = at(0) != 0;
        const double step = at(1);
        const int count = static_cast<int>(at(2));
        const double tick = 4;
        for (int i = 0; i < count && i < 1000; i++) {
            const double x = fPenX, y = fPenY;
            if (xAxis) {
                DrawTo(x + step, y);
                DrawTo(x + step, y + tick);
                DrawTo(x + step, y - tick);
                MoveTo(x + step, y);
            } else {
                DrawTo(x, y + step);
                DrawTo(x + tick, y + step);
                DrawTo(x - tick, y + step);
                MoveTo(x, y + step);
            }
        }
        break;
    }
    default:
        break; // the plotter ignores letters it does not know
    }
}
