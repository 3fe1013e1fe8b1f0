#include "printer/TextPrinterModel.h"

#include "image/FileReplacer.h"
#include "printer/AtasciiText.h"
#include "printer/PrinterModels.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t cAtariEOL = 0x9B;

} // namespace

TextPrinterModel::TextPrinterModel(const std::string& path) : fPath(path), fDocumentName(path) {}

void TextPrinterModel::EndInverse()
{
    if (fInverse) {
        fText += cInverseOff;
        fInverse = false;
    }
}

void TextPrinterModel::PrintRecord(uint8_t, uint8_t, const uint8_t* data, unsigned length)
{
    if (!fJobOpen) {
        FinishWork();
        fJobOpen = true;
        fJob++;
        fDocumentName = PrinterModels::JobFileName(fPath, fJob);
        fText.clear();
    }
    for (unsigned i = 0; i < length; i++) {
        const uint8_t code = data[i];
        if (code == cAtariEOL) {
            // The rest of the record is filler.
            EndInverse();
            fText += '\n';
            return;
        }
        const bool inverse = (code & 0x80) != 0;
        if (inverse != fInverse) {
            fText += inverse ? cInverseOn : cInverseOff;
            fInverse = inverse;
        }
        AtasciiText::AppendUtf8(fText, AtasciiText::ToUnicode(code));
    }
}

void TextPrinterModel::EndJob()
{
    if (!fJobOpen) {
        return;
    }
    EndInverse();
    fJobOpen = false;
    fSaveWanted = true;
}

void TextPrinterModel::DoWorkStep()
{
    if (!fSaveWanted) {
        return;
    }
    fSaveWanted = false;
    FileReplacer replacer(fDocumentName.c_str());
    bool ok = replacer.Begin();
    if (ok) {
        FILE* file = std::fopen(replacer.GetTempName(), "wb");
        ok = file != nullptr;
        if (ok) {
            ok = std::fwrite(fText.data(), 1, fText.size(), file) == fText.size();
            ok = std::fclose(file) == 0 && ok;
        }
        ok = ok && replacer.Commit();
    }
    if (!ok) {
        SetError("cannot write printer document " + fDocumentName + ": " + std::strerror(errno));
    }
}
