#pragma once

#include "printer/AtariDotMatrixModel.h"

#include <vector>

// The Atari 1029 dot-matrix printer: Letter paper, 10 characters per inch on an
// 8 inch line, 6 or 9 lines per inch. ESC CTRL-N/CTRL-O expanded (double width)
// on/off, ESC CTRL-Y/CTRL-Z underline on/off, ESC CTRL-W/CTRL-X international
// on/off, ESC 6/9 line spacing, ESC A n1 n2 dot graphics (n1 + 256 n2 columns,
// 480 across 8 inches), LF, CR, FF.
class Atari1029Model : public AtariDotMatrixModel {
public:
    explicit Atari1029Model(const std::string& path);

protected:
    void ProcessByte(uint8_t byte) override;
    // The count and the columns of dot graphics are data, end-of-line bytes too.
    bool InBinaryData() const override { return fState != eText; }
    void ResetModel() override;
    void Escape(uint8_t code) override;

private:
    enum EState { eText, eCountLow, eCountHigh, eColumns };

    EState fState = eText;
    unsigned fCount = 0;
    std::vector<uint8_t> fColumns;
};
