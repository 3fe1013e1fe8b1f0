#pragma once

#include "core/RefCounted.h"

#include <cstdint>
#include <string>

// An emulated printer model as the printer device sees it: it takes the records
// the Atari writes and turns them into a document on disk (a PDF or SVG page
// image of what the model would have printed, or UTF-8 text). The device hands
// over records and job ends; everything slow (laying out a page, writing the
// document) is split into short steps the device runs between bus frames, so
// the bus is answered in time while a page is rendered.
//
// Each print job is one document: the first job writes the given file, later
// jobs the same name numbered "-2", "-3" ... before the extension. The document
// on disk is always complete: it is written anew through a temporary file at
// every finished page and at the end of the job.
class PrinterModel : public RefCounted {
public:
    // One record: the command byte ('W' write, 'P' put), the record's aux1 and
    // its bytes as received, end of line and filler included.
    virtual void PrintRecord(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length) = 0;
    // The job is over: the page under way is finished and the document saved;
    // the next record starts a new job.
    virtual void EndJob() = 0;

    // True while document writing has steps left; DoWorkStep runs one (at most
    // one page).
    virtual bool HasPendingWork() const = 0;
    virtual void DoWorkStep() = 0;
    // Runs every pending step now.
    void FinishWork();

    // The document of the current (or last) job.
    virtual const std::string& GetDocumentName() const = 0;
    // Finished pages of the current job (text: 0).
    virtual unsigned GetPageCount() const { return 0; }
    // Error text of the last failed save, and clears it; empty when none failed.
    std::string TakeError();

protected:
    void SetError(const std::string& message) { fError = message; }

private:
    std::string fError;
};
