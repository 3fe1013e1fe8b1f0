#include "printer/Atari82xModel.h"

namespace {

const LinePrinterModel::Geometry cGeometry820 = {279, 792, 19.5, 240, 9, 12, 6};
const LinePrinterModel::Geometry cGeometry822 = {319.5, 792, 15.75, 288, 11, 10, 6};
const LinePrinterModel::Geometry cGeometry825 = {612, 792, 18, 576, 12, 10, 6};

constexpr unsigned cSidewaysLength = 29;
constexpr unsigned cGraphicsBytes = 40;
// The 825 moves its head in steps of 1/120 inch.
constexpr double cDot825 = 72.0 / 120;

const LinePrinterModel::Geometry& GeometryOf(Atari82xModel::EVariant variant)
{
    switch (variant) {
    case Atari82xModel::e820: return cGeometry820;
    case Atari82xModel::e822: return cGeometry822;
    default: return cGeometry825;
    }
}

} // namespace

Atari82xModel::Atari82xModel(const std::string& path, EVariant variant)
    : AtariDotMatrixModel(path, GeometryOf(variant)), fVariant(variant)
{
}

void Atari82xModel::ResetModel()
{
    AtariDotMatrixModel::ResetModel();
    fBackspaceDots = 1;
}

void Atari82xModel::ProcessSpecialRecord(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length)
{
    if (fVariant == e822 && (command == 'P' || aux1 == 'L')) {
        PrintDotRow(data, length < cGraphicsBytes ? length : cGraphicsBytes, fGeometry.fLineWidth / (8 * cGraphicsBytes));
        return;
    }
    if (fVariant == e820 && command == 'W' && aux1 == 'S') {
        // Sideways: wider cells, each character turned; the record's end of
        // line ends it like any line.
        const double savedWidth = fCharWidth;
        FlushRun();
        fCharWidth = fGeometry.fLineWidth / cSidewaysLength;
        fRotation = 90;
        unsigned end = 0;
        while (end < length && end < cSidewaysLength && data[end] != 0x9B) {
            end++;
        }
        for (unsigned i = 0; i < end; i++) {
            const uint8_t code = data[i] & 0x7F;
            if (code > 0x20 && code < 0x7F) {
                PrintChar(code);
            } else {
                Space();
            }
        }
        FlushRun();
        fRotation = 0;
        fCharWidth = savedWidth;
        NewLine();
        return;
    }
    ProcessTextRecord(data, length);
}

void Atari82xModel::Escape(uint8_t code)
{
    switch (code) {
    case 0x0E: FlushRun(); fWidthFactor = 2; break;
    case 0x0F: FlushRun(); fWidthFactor = 1; break;
    case 0x11: break; // proportional: the face keeps its pitch
    case 0x13: FlushRun(); fCharWidth = 72.0 / 10; break;
    case 0x14: FlushRun(); fCharWidth = 72.0 / 16.7; break;
    case 0x0A: FeedPaper(-fLineSpacing); break;
    case 0x1C: FeedPaper(fLineSpacing / 2); break;
    case 0x1E: FeedPaper(-fLineSpacing / 2); break;
    default:
        if (code >= '1' && code <= '6') {
            fBackspaceDots = code - '0';
        }
        break;
    }
}

bool Atari82xModel::Control(uint8_t byte)
{
    switch (byte) {
    case 0x0F: fUnderline = true; return true;
    case 0x0E: FlushRun(); fUnderline = false; return true;
    case 0x08: Backspace(fBackspaceDots * cDot825); return true;
    default: return false;
    }
}
