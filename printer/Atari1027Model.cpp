#include "printer/Atari1027Model.h"

namespace {

const LinePrinterModel::Geometry cGeometry = {612, 792, 66, 480, 10, 12, 6};

} // namespace

Atari1027Model::Atari1027Model(const std::string& path) : AtariDotMatrixModel(path, cGeometry) {}

void Atari1027Model::Escape(uint8_t code)
{
    switch (code) {
    case 0x19: fUnderline = true; break;
    case 0x1A: FlushRun(); fUnderline = false; break;
    case 0x17: fInternational = true; break;
    case 0x18: fInternational = false; break;
    default: break;
    }
}

bool Atari1027Model::Control(uint8_t byte)
{
    switch (byte) {
    case 0x0F: fUnderline = true; return true;
    case 0x0E: FlushRun(); fUnderline = false; return true;
    default: return false;
    }
}

uint32_t Atari1027Model::Glyph(uint8_t code) const
{
    static constexpr uint16_t cArrows[4] = {0x2191, 0x2193, 0x2190, 0x2192};
    if (code >= 0x1C && code <= 0x1F) {
        return cArrows[code - 0x1C];
    }
    if (code == '`' || code == '{' || code == '}' || code == '~') {
        return ' ';
    }
    return AtariDotMatrixModel::Glyph(code);
}
