#pragma once

#include "printer/PrintedDocument.h"
#include "printer/PrinterModel.h"

#include <string>

// The common part of the models that print on paper: jobs and their numbered
// documents, the saving in steps, and the records. A record is decoded byte by
// byte by the model; outside a model's binary data (bit images, plotter text)
// the Atari end of line 0x9B ends the line and the rest of the record is
// filler.
class PagePrinterModel : public PrinterModel {
public:
    void PrintRecord(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length) override;
    void EndJob() override;
    bool HasPendingWork() const override;
    void DoWorkStep() override;
    const std::string& GetDocumentName() const override { return fDocumentName; }
    unsigned GetPageCount() const override { return fDocument.GetPageCount(); }

protected:
    PagePrinterModel(const std::string& path, PrintedDocument::EFormat format);

    // One byte of a record.
    virtual void ProcessByte(uint8_t byte) = 0;
    // True while the next byte is binary data (a bit image, say), so that a
    // 0x9B in it is not taken for the end of the line.
    virtual bool InBinaryData() const { return false; }
    // The Atari end of line outside binary data.
    virtual void EndOfLine() = 0;
    // A record of another kind than text ('P' put, a sideways or graphics
    // record); the default prints it as text.
    virtual void ProcessSpecialRecord(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length);
    // The job ends: the model finishes what it holds (at least the page).
    virtual void FinishJob() { EndPage(); }
    // A new job starts: the model goes back to its power-on state.
    virtual void ResetModel() = 0;

    // The page under way, started at the size given (height 0: a roll).
    cairo_t* Page(double width, double height);
    // How to draw the page under way again (PrintedDocument::SetPainter).
    void SetPainter(const PrintedDocument::Painter& painter) { fDocument.SetPainter(painter); }
    bool HasPage() const { return fDocument.HasPage(); }
    // Finishes the page under way and has the document saved.
    void EndPage();
    void ProcessTextRecord(const uint8_t* data, unsigned length);

private:
    void StartJobIfNeeded();

    std::string fPath;
    std::string fDocumentName;
    PrintedDocument fDocument;
    unsigned fJob = 0;
    bool fJobOpen = false;
    bool fSaveWanted = false;
};
