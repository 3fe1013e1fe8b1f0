#include "printer/PagePrinterModel.h"

#include "printer/PrinterModels.h"

namespace {

constexpr uint8_t cAtariEOL = 0x9B;

} // namespace

PagePrinterModel::PagePrinterModel(const std::string& path, PrintedDocument::EFormat format)
    : fPath(path), fDocumentName(path), fDocument(format)
{
}

void PagePrinterModel::StartJobIfNeeded()
{
    if (fJobOpen) {
        return;
    }
    // The last job's document is written under its own name first.
    FinishWork();
    fJobOpen = true;
    fJob++;
    fDocumentName = PrinterModels::JobFileName(fPath, fJob);
    fDocument.Clear();
    ResetModel();
}

void PagePrinterModel::PrintRecord(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length)
{
    StartJobIfNeeded();
    if (command == 'W' && aux1 != 'S' && aux1 != 'L') {
        ProcessTextRecord(data, length);
    } else {
        ProcessSpecialRecord(command, aux1, data, length);
    }
}

void PagePrinterModel::ProcessTextRecord(const uint8_t* data, unsigned length)
{
    for (unsigned i = 0; i < length; i++) {
        if (data[i] == cAtariEOL && !InBinaryData()) {
            EndOfLine();
            return;
        }
        ProcessByte(data[i]);
    }
}

void PagePrinterModel::ProcessSpecialRecord(uint8_t, uint8_t, const uint8_t* data, unsigned length)
{
    ProcessTextRecord(data, length);
}

void PagePrinterModel::EndJob()
{
    if (!fJobOpen) {
        return;
    }
    FinishJob();
    EndPage();
    fJobOpen = false;
}

cairo_t* PagePrinterModel::Page(double width, double height) { return fDocument.GetPage(width, height); }

void PagePrinterModel::EndPage()
{
    if (fDocument.HasPage()) {
        fDocument.EndPage();
        fSaveWanted = true;
    }
}

bool PagePrinterModel::HasPendingWork() const { return fSaveWanted || fDocument.IsSaving(); }

void PagePrinterModel::DoWorkStep()
{
    std::string error;
    if (fDocument.IsSaving()) {
        if (!fDocument.SaveStep(error)) {
            SetError(error);
        }
        return;
    }
    if (fSaveWanted) {
        fSaveWanted = false;
        if (!fDocument.StartSave(fDocumentName, error)) {
            SetError(error);
        }
    }
}
