#include "printer/AtariDotMatrixModel.h"

void AtariDotMatrixModel::ResetModel()
{
    ResetHead();
    fEscape = false;
    fInternational = false;
}

void AtariDotMatrixModel::ProcessByte(uint8_t byte)
{
    if (!KnowsControlCodes() && (byte & 0x7F) < 0x20) {
        Space();
        return;
    }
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
    if (Control(byte)) {
        return;
    }
    const uint8_t code = byte & 0x7F;
    if (fInternational) {
        const uint32_t international = InternationalChar(code);
        if (international) {
            PrintChar(international);
            return;
        }
    }
    const uint32_t glyph = Glyph(code);
    if (glyph == ' ') {
        Space();
    } else if (glyph != 0) {
        PrintChar(glyph);
    }
}
