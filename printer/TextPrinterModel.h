#pragma once

#include "printer/PrinterModel.h"

#include <string>

// Any model's output as UTF-8 text: every ATASCII code as its Unicode look-alike
// (AtasciiText), the end of line 0x9B as a newline, and inverse video kept as
// the terminal's reverse-video marks: ESC [7m before an inverse run and ESC [27m
// after it, so `cat` or `less -R` shows it as the Atari did. Text has no pages
// (0x0C is ATASCII's graphics character like any other): the text of a job is
// written out whole when the job ends.
class TextPrinterModel : public PrinterModel {
public:
    explicit TextPrinterModel(const std::string& path);

    void PrintRecord(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length) override;
    void EndJob() override;
    bool HasPendingWork() const override { return fSaveWanted; }
    void DoWorkStep() override;
    const std::string& GetDocumentName() const override { return fDocumentName; }

    // The reverse-video marks.
    static constexpr const char* cInverseOn = "\x1b[7m";
    static constexpr const char* cInverseOff = "\x1b[27m";

private:
    void EndInverse();

    std::string fPath;
    std::string fDocumentName;
    std::string fText;
    unsigned fJob = 0;
    bool fJobOpen = false;
    bool fInverse = false;
    bool fSaveWanted = false;
};
