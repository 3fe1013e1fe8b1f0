#include "printer/Atari1029Model.h"

namespace {

const LinePrinterModel::Geometry cGeometry = {612, 792, 18, 576, 12, 10, 6};
constexpr double cDotWidth = 576.0 / 480;

} // namespace

Atari1029Model::Atari1029Model(const std::string& path) : AtariDotMatrixModel(path, cGeometry) {}

void Atari1029Model::ResetModel()
{
    AtariDotMatrixModel::ResetModel();
    fState = eText;
    fColumns.clear();
}

void Atari1029Model::Escape(uint8_t code)
{
    switch (code) {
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
}

void Atari1029Model::ProcessByte(uint8_t byte)
{
    switch (fState) {
    case eText:
        AtariDotMatrixModel::ProcessByte(byte);
        return;
    case eCountLow:
        fCount = byte;
        fState = eCountHigh;
        return;
    case eCountHigh:
        fCount += 256u * byte;
        fColumns.clear();
        fState = fCount > 0 ? eColumns : eText;
        return;
    case eColumns:
        fColumns.push_back(byte);
        if (fColumns.size() == fCount) {
            PrintColumns(fColumns.data(), fCount, cDotWidth, 8, 1);
            fColumns.clear();
            fState = eText;
        }
        return;
    }
}
