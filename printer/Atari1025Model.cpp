#include "printer/Atari1025Model.h"

namespace {

const LinePrinterModel::Geometry cGeometry = {612, 792, 18, 576, 12, 10, 6};

} // namespace

Atari1025Model::Atari1025Model(const std::string& path) : AtariDotMatrixModel(path, cGeometry) {}

void Atari1025Model::SetLongLine(bool on)
{
    // The short line keeps 75.6 points (1.05 inch) free on both sides.
    fLeftMargin = on ? fGeometry.fLeftMargin : 75.6;
    fRightEdge = on ? fGeometry.fLeftMargin + fGeometry.fLineWidth : fGeometry.fPageWidth - 75.6;
    if (fX < fLeftMargin) {
        fX = fLeftMargin;
    }
}

void Atari1025Model::Escape(uint8_t code)
{
    switch (code) {
    case 0x14: FlushRun(); fCharWidth = 72.0 / 16.5; break;
    case 0x0F: FlushRun(); fCharWidth = 72.0 / 10; break;
    case 0x0E: FlushRun(); fCharWidth = 72.0 / 5; break;
    case 'L': SetLongLine(true); break;
    case 'S': SetLongLine(false); break;
    case '6': fLineSpacing = 12; break;
    case '8': fLineSpacing = 9; break;
    case 0x17: fInternational = true; break;
    case 0x18: fInternational = false; break;
    default: break; // the printer ignores other escapes
    }
}
