#include "printer/EpsonFX80Model.h"

namespace {

const LinePrinterModel::Geometry cGeometry = {612, 792, 18, 576, 12, 10, 6};
// The head's 8 graphics pins are 1/72 inch apart.
constexpr double cPinPitch = 1;

bool Flag(uint8_t argument) { return argument == 1 || argument == '1'; }

} // namespace

EpsonFX80Model::EpsonFX80Model(const std::string& path) : LinePrinterModel(path, cGeometry) {}

void EpsonFX80Model::ResetModel()
{
    Reset();
    fEscape = 0;
    fEscapeStarted = false;
    fImageLeft = 0;
}

void EpsonFX80Model::Reset()
{
    ResetHead();
    fTopMargin = 36;
    fBottomMargin = 36;
    fElite = fCompressed = fLineDoubleWidth = fDoubleWidth = false;
    fEmphasized = fDoubleStrike = false;
}

void EpsonFX80Model::UpdatePitch()
{
    FlushRun();
    fCharWidth = 72.0 / (fCompressed ? 17.16 : fElite ? 12 : 10);
    fWidthFactor = fDoubleWidth || fLineDoubleWidth ? 2 : 1;
    fBold = fEmphasized || fDoubleStrike;
}

void EpsonFX80Model::EndOfLine()
{
    NewLine();
    if (fLineDoubleWidth) {
        fLineDoubleWidth = false;
        UpdatePitch();
    }
}

void EpsonFX80Model::StartImage(double dotsPerInch, unsigned count)
{
    fImageDotWidth = 72.0 / dotsPerInch;
    fImageLeft = count;
    fImage.clear();
}

int EpsonFX80Model::ArgumentCount(uint8_t command, const std::vector<uint8_t>& arguments)
{
    switch (command) {
    case 'K': case 'L': case 'Y': case 'Z': case '^':
        return 2;
    case '*':
        return 3;
    case 'C':
        // ESC C n: lines; ESC C 0 n: inches.
        return !arguments.empty() && arguments[0] == 0 ? 2 : 1;
    case 'B': case 'D':
        return -1;
    case '-': case '3': case 'A': case 'J': case 'N': case 'Q': case 'l': case 'S': case 'W': case 'U':
    case 'R': case 'x': case 'p': case 's': case '!': case 'b': case 'i': case 'j': case 'k': case '/':
    case 'e': case 'f': case 'I': case '%': case 'a':
        return 1;
    case ':':
        return 3;
    case '?':
        return 2;
    default:
        return 0;
    }
}

void EpsonFX80Model::RunEscape(uint8_t command, const std::vector<uint8_t>& arguments)
{
    const uint8_t n = arguments.empty() ? 0 : arguments[0];
    switch (command) {
    case '@': Reset(); break;
    case 'E': fEmphasized = true; UpdatePitch(); break;
    case 'F': fEmphasized = false; UpdatePitch(); break;
    case 'G': fDoubleStrike = true; UpdatePitch(); break;
    case 'H': fDoubleStrike = false; UpdatePitch(); break;
    case '4': FlushRun(); fItalic = true; break;
    case '5': FlushRun(); fItalic = false; break;
    case '-': FlushRun(); fUnderline = Flag(n); break;
    case 'S': FlushRun(); fScript = Flag(n) ? eSubscript : eSuperscript; break;
    case 'T': FlushRun(); fScript = eNoScript; break;
    case 'W': fDoubleWidth = Flag(n); UpdatePitch(); break;
    case 'M': fElite = true; UpdatePitch(); break;
    case 'P': fElite = false; UpdatePitch(); break;
    case 0x0E: fLineDoubleWidth = true; UpdatePitch(); break;
    case 0x0F: fCompressed = true; UpdatePitch(); break;
    case '0': fLineSpacing = 9; break;
    case '1': fLineSpacing = 7; break;
    case '2': fLineSpacing = 12; break;
    case '3': fLineSpacing = n / 3.0; break;
    case 'A': fLineSpacing = n; break;
    case 'J': FeedPaper(n / 3.0); break;
    case 'N': fBottomMargin = n * fLineSpacing; break;
    case 'O': fBottomMargin = 0; break;
    case 'C': {
        const double length = arguments.size() == 2 ? arguments[1] * 72.0 : n * fLineSpacing;
        if (length >= 72) {
            fGeometry.fPageHeight = length;
        }
        break;
    }
    case 'l': {
        FlushRun();
        const double margin = fGeometry.fLeftMargin + n * fCharWidth;
        if (margin < fRightEdge) {
            fLeftMargin = margin;
            if (fX < fLeftMargin) {
                fX = fLeftMargin;
            }
        }
        break;
    }
    case 'Q': {
        const double edge = fGeometry.fLeftMargin + n * fCharWidth;
        if (edge > fLeftMargin && edge <= fGeometry.fLeftMargin + fGeometry.fLineWidth) {
            FlushRun();
            fRightEdge = edge;
        }
        break;
    }
    case '!':
        fElite = (n & 0x01) != 0;
        fCompressed = (n & 0x04) != 0;
        fEmphasized = (n & 0x08) != 0;
        fDoubleStrike = (n & 0x10) != 0;
        fDoubleWidth = (n & 0x20) != 0;
        FlushRun();
        fItalic = (n & 0x40) != 0;
        fUnderline = (n & 0x80) != 0;
        UpdatePitch();
        break;
    case 'K': StartImage(60, arguments[0] + 256u * arguments[1]); break;
    case 'L': StartImage(120, arguments[0] + 256u * arguments[1]); break;
    case 'Y': StartImage(120, arguments[0] + 256u * arguments[1]); break;
    case 'Z': StartImage(240, arguments[0] + 256u * arguments[1]); break;
    case '^': StartImage(60, 2 * (arguments[0] + 256u * arguments[1])); fImageDotWidth *= 2; break;
    case '*': {
        static constexpr double cDensities[8] = {60, 120, 120, 240, 80, 72, 90, 144};
        StartImage(cDensities[n & 7], arguments[1] + 256u * arguments[2]);
        break;
    }
    default:
        break; // consumed without effect
    }
}

void EpsonFX80Model::ControlCode(uint8_t byte)
{
    switch (byte) {
    case 0x08: Backspace(CharWidth()); break;
    case 0x09: {
        // Tab stops every eight columns from the margin.
        const double stop = 8 * CharWidth();
        const double column = (fX - fLeftMargin) / stop;
        const double next = fLeftMargin + (static_cast<int>(column + 0.001) + 1) * stop;
        if (next < fRightEdge) {
            FlushRun();
            fX = next;
        }
        break;
    }
    case 0x0A: case 0x0B: LineFeed(); break;
    case 0x0C: FormFeed(); break;
    case 0x0D: CarriageReturn(); break;
    case 0x0E: fLineDoubleWidth = true; UpdatePitch(); break;
    case 0x0F: fCompressed = true; UpdatePitch(); break;
    case 0x12: fCompressed = false; UpdatePitch(); break;
    case 0x14: fLineDoubleWidth = false; UpdatePitch(); break;
    default: break; // BEL, NUL, CAN, DEL and the rest print nothing
    }
}

void EpsonFX80Model::ProcessByte(uint8_t byte)
{
    if (fImageLeft > 0) {
        fImage.push_back(byte);
        if (--fImageLeft == 0) {
            PrintColumns(fImage.data(), static_cast<unsigned>(fImage.size()), fImageDotWidth, 8, cPinPitch);
            fImage.clear();
        }
        return;
    }
    if (fEscape != 0) {
        if (!fEscapeStarted) {
            fEscapeStarted = true;
            fEscape = byte;
            fArguments.clear();
        } else {
            fArguments.push_back(byte);
        }
        const int count = ArgumentCount(fEscape, fArguments);
        const bool done = count < 0 ? (!fArguments.empty() && fArguments.back() == 0)
                                    : fArguments.size() >= static_cast<size_t>(count);
        if (done) {
            const uint8_t command = fEscape;
            fEscape = 0;
            fEscapeStarted = false;
            RunEscape(command, fArguments);
        }
        return;
    }
    if (byte == 0x1B) {
        fEscape = 0x1B;
        fEscapeStarted = false;
        return;
    }
    const uint8_t code = byte & 0x7F;
    if (code < 0x20 || code == 0x7F) {
        ControlCode(code);
        return;
    }
    // The upper half of the character set is the italic face.
    const bool italic = fItalic;
    if (byte & 0x80) {
        fItalic = true;
    }
    if (code == ' ') {
        Space();
    } else {
        PrintChar(code);
    }
    fItalic = italic;
}
