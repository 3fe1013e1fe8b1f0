#pragma once

#include "printer/AtariDotMatrixModel.h"

// The Atari 820, 822 and 825 printers.
// The 820 and 822 print every code below 32 as a blank; the 825 takes them as
// its control codes.
// - 820: 40 columns at 12 characters per inch on a 3 7/8 inch roll; records of
//   29 bytes (aux1 'S') are printed sideways, each character turned a quarter.
// - 822: the thermal printer, 40 columns at 10 per inch on a 4 7/16 inch roll;
//   'P' records and 'W' records with aux1 'L' are graphics, one row of 320 dots.
// - 825: the Centronics 737 on Letter paper, 10 per inch on an 8 inch line:
//   CTRL-O/CTRL-N underline on/off, ESC CTRL-N/CTRL-O double width on/off,
//   ESC CTRL-S 10 per inch, ESC CTRL-T compressed (16.7), ESC CTRL-Q
//   proportional (kept at the pitch), ESC LF reverse line feed, ESC CTRL-\ and
//   ESC CTRL-^ half line forward and back, ESC 1 to 6 the dots a BS goes back.
class Atari82xModel : public AtariDotMatrixModel {
public:
    enum EVariant { e820, e822, e825 };

    Atari82xModel(const std::string& path, EVariant variant);

protected:
    void ProcessSpecialRecord(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length) override;
    void ResetModel() override;
    void Escape(uint8_t code) override;
    bool Control(uint8_t byte) override;
    bool KnowsControlCodes() const override { return fVariant == e825; }

private:
    EVariant fVariant;
    unsigned fBackspaceDots = 1;
};
