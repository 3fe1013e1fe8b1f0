#pragma once

#include "printer/AtariDotMatrixModel.h"

// The Atari 1027 letter-quality printer: Letter paper, 12 characters per inch
// on a 6 2/3 inch line 66 points from the edge, a 10-point face that lacks
// ` { } ~ (printed as blanks, as the daisy wheel has no such petals) and has
// arrows for codes 28 to 31. CTRL-O/CTRL-N and ESC CTRL-Y/CTRL-Z underline
// on/off, ESC CTRL-W/CTRL-X international on/off, LF, CR, FF.
class Atari1027Model : public AtariDotMatrixModel {
public:
    explicit Atari1027Model(const std::string& path);

protected:
    void Escape(uint8_t code) override;
    bool Control(uint8_t byte) override;
    uint32_t Glyph(uint8_t code) const override;
};
