#include "printer/Atari1027Model.h"

namespace {

const LinePrinterModel::Geometry cGeometry = {612, 792, 66, 480, 10, 12, 6};

} // namespace

Atari1027Model::Atari1027Model(const std::string& path) : LinePrinterModel(path, cGeometry) {}

void Atari1027Model::ResetModel()
{
    ResetHead();
    fEscape = false;
    fInternational = false;
}

void Atari1027Model::ProcessByte(uint8_t byte)
{
    if (fEscape) {
        fEscape = false;
        switch (byte) {
        case 0x19: fUnderline = true; break;
        case 0x1A: FlushRun(); fUnderline = false; break;
        case 0x17: fInternational = true; break;
        case 0x18: fInternational = false; break;
        default: break;
        }
        return;
    }
    switch (byte) {
    case 0x1B: fEscape = true; return;
    case 0x0F: fUnderline = true; return;
    case 0x0E: FlushRun(); fUnderline = false; return;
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
    static constexpr uint16_t cArrows[4] = {0x2191, 0x2193, 0x2190, 0x2192};
    if (code >= 0x1C && code <= 0x1F) {
        PrintChar(cArrows[code - 0x1C]);
    } else if (code == ' ' || code == '`' || code == '{' || code == '}' || code == '~') {
        Space();
    } else if (code > 0x20 && code < 0x7F) {
        PrintChar(code);
    }
}
