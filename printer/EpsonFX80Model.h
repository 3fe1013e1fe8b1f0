#pragma once

#include "printer/LinePrinterModel.h"

#include <vector>

// The Epson FX-80 (through an Atari interface): Letter paper, pica (10 per
// inch), elite (12) and compressed (17.16), emphasized and double strike (both
// printed in the bold face), italic, underline, super- and subscript, double
// width for one line (SO, cancelled by DC4 or the line's end) or until
// cancelled (ESC W), line spacing (ESC 0 1 2 3 A, ESC J once), margins (ESC l,
// ESC Q), skip over perforation (ESC N, ESC O), page length (ESC C) and the
// bit images ESC K, L, Y, Z and ESC * (one byte per 8-pin column). Codes the
// model does not draw are consumed with their arguments.
class EpsonFX80Model : public LinePrinterModel {
public:
    explicit EpsonFX80Model(const std::string& path);

protected:
    void ProcessByte(uint8_t byte) override;
    bool InBinaryData() const override { return fImageLeft > 0 || fEscape != 0; }
    void EndOfLine() override;
    void ResetModel() override;

private:
    void ControlCode(uint8_t byte);
    // Number of argument bytes of an escape; -1 for a list ended by NUL.
    static int ArgumentCount(uint8_t command, const std::vector<uint8_t>& arguments);
    void RunEscape(uint8_t command, const std::vector<uint8_t>& arguments);
    void StartImage(double dotsPerInch, unsigned count);
    void UpdatePitch();
    void Reset();

    uint8_t fEscape = 0; // the escape's command byte while its arguments arrive
    bool fEscapeStarted = false;
    std::vector<uint8_t> fArguments;
    unsigned fImageLeft = 0;
    double fImageDotWidth = 0;
    std::vector<uint8_t> fImage;
    bool fElite = false;
    bool fCompressed = false;
    bool fLineDoubleWidth = false;
    bool fDoubleWidth = false;
    bool fEmphasized = false;
    bool fDoubleStrike = false;
};
