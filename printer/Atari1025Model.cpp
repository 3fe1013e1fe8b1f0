#include "printer/Atari1025Model.h"

namespace {

const LinePrinterModel::Geometry cGeometry = {612, 792, 18, 576, 12, 10, 6};

} // namespace

Atari1025Model::Atari1025Model(const std::string& path) : LinePrinterModel(path, cGeometry) {}

void Atari1025Model::ResetModel()
{
    ResetHead();
    fEscape = false;
    fInternational = false;
}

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

void Atari1025Model::ProcessByte(uint8_t byte)
{
    if (fEscape) {
        fEscape = false;
        Escape(byte);
        return;
    }
    switch (byte) {
    case 0x1B: fEscape = true; return;
    case 0x0A: LineFeed(); return;
    case 0x0D: CarriageReturn(); return;
    case 0x0C: FormFeed(); return;
    default: break;
    }
    const uint8_t code = byte & 0x7F;
    if (fInternational) {
        const uint32_t international = InternationalChar(code);
        if (international) {
            PrintChar(international);
            return;
        }
    }
    if (code == ' ') {
        Space();
    } else if (code > 0x20 && code < 0x7F) {
        PrintChar(code);
    }
}
