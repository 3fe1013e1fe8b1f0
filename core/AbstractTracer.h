#pragma once

#include "core/RCPtr.h"

// A sink for diagnostics and the bus log. SIOTracer hands every sink the pieces
// of an entry; a sink decides how entries are laid out (lines in a file, rows in
// the screen's trace window) and may colour results, warnings and errors.
// A sink must not emit through SIOTracer from inside these operations.
class AbstractTracer : public RefCounted {
public:
    AbstractTracer() = default;
    ~AbstractTracer() override = default;

    // Opens an entry unless one is open already (then the text joins that entry).
    virtual void StartTrace();
    // Closes the open entry, if any.
    virtual void EndTrace();

    virtual void AddString(const char* text) = 0;
    virtual void AddCommandFrameString(const char* text) { AddString(text); }
    virtual void AddOKString(const char* text) { AddString(text); }
    virtual void AddDebugString(const char* text) { AddString(text); }
    virtual void AddWarningString(const char* text) { AddString(text); }
    virtual void AddErrorString(const char* text) { AddString(text); }

    virtual void Flush() {}

    virtual void IndicateDriveChanged(int /*drive*/) {}
    virtual void IndicateDriveFormatChanged(int /*drive*/) {}
    virtual void IndicateCwdChanged() {}
    virtual void IndicatePrinterChanged() {}
    virtual void IndicateBusChanged() {}
    // A drive refused a write of the Atari that the trace already names; reason
    // says why, for a display that shows it at once.
    virtual void IndicateWriteRefused(int /*drive*/, const char* /*reason*/) {}

protected:
    virtual void BeginEntry() {}
    virtual void EndEntry() { AddString("\n"); }

private:
    bool fEntryOpen = false;
};
