#include "printer/Atari1029Model.h"

namespace {

const LinePrinterModel::Geometry cGeometry = {612, 792, 18, 576, 12, 10, 6};
constexpr double cDotWidth = 576.0 / 480;

} // namespace

Atari1029Model::Atari1029Model(const std::string& path) : LinePrinterModel(path, cGeometry) {}

void Atari1029Model::ResetModel()
{
    ResetHead();
    fState = eText;
    fInternational = false;
    fGraphicsLeft = 0;
    fColumns.clear();
}

void Atari1029Model::ProcessByte(uint8_t byte)
{
    if (fGraphicsLeft > 0) {
        fColumns.push_back(byte);
        if (--fGraphicsLeft == 0) {
            PrintColumns(fColumns.data(), static_cast<unsigned>(fColumns.size()), cDotWidth, 8, 1);
            fColumns.clear();
        }
        return;
    }
    switch (fState) {
    case eEscape:
        fState = eText;
        switch (byte) {
        case 0x0E: FlushRun(); fWidthFactor = 2; break;
        case 0x0F: FlushRun(); fWidthFactor = 1; break;
        case 0x19: fUnderline = true; break;
        case 0x1A: FlushRun(); fUnderline = false; break;
        case 0x17: fInternational = true; break;
        case 0x18: fInternational = false; break;
        case '6': fLineSpacing = 12; break;
        case '9': fLineSpacing = 8; break;
        case 'A': fState = eCountLow; break;
        default: break;
        }
        return;
    case eCountLow:
        fCount = byte;
        fState = eCountHigh;
        return;
    case eCountHigh:
        fState = eText;
        fGraphicsLeft = fCount + 256u * byte;
        fColumns.clear();
        return;
    case eText:
        break;
    }
    switch (byte) {
    case 0x1B: fState = eEscape; return;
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
