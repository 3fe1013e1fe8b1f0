#pragma once

#include "printer/LinePrinterModel.h"

// What the Atari's own line printers have in common: ESC and the byte after it
// select a mode, LF, CR and FF move the paper and the head, the Atari end of
// line is a new line, and a printable code prints its character (or, with the
// international set switched on, the Atari's European letter of that code).
// The models decide their escapes, their other control bytes and the glyphs
// of their character set.
class AtariDotMatrixModel : public LinePrinterModel {
protected:
    using LinePrinterModel::LinePrinterModel;

    void ProcessByte(uint8_t byte) override;
    void EndOfLine() override { NewLine(); }
    void ResetModel() override;

    // The byte after ESC; codes the model does not know are skipped.
    virtual void Escape(uint8_t code) = 0;
    // A control byte other than ESC, LF, CR and FF; false when it is not one
    // of the model's (it is then treated as a character).
    virtual bool Control(uint8_t byte)
    {
        (void)byte;
        return false;
    }
    // False for a printer that prints every code below 32 as a blank (the
    // 820 and 822: ESC, LF, CR and FF included).
    virtual bool KnowsControlCodes() const { return true; }
    // The character a code (bit 7 cleared) prints: ' ' for a blank, 0 for
    // nothing. By default printable ASCII.
    virtual uint32_t Glyph(uint8_t code) const { return code >= 0x20 && code < 0x7F ? code : 0; }

    bool fInternational = false;

private:
    bool fEscape = false;
};
