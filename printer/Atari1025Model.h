#pragma once

#include "printer/AtariDotMatrixModel.h"

// The Atari 1025 dot-matrix printer: Letter paper, 10, 5 or 16.5 characters per
// inch, long (8 inch) or short (6.4 inch) lines, 6 or 8 lines per inch, and the
// international character set. ESC CTRL-T/CTRL-O/CTRL-N pitch, ESC L/S line
// length, ESC 6/8 spacing, ESC CTRL-W/CTRL-X international on/off, LF, CR, FF.
class Atari1025Model : public AtariDotMatrixModel {
public:
    explicit Atari1025Model(const std::string& path);

protected:
    void Escape(uint8_t code) override;

private:
    void SetLongLine(bool on);
};
