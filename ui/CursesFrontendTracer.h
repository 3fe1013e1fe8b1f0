#pragma once

#include "core/AbstractTracer.h"

class CursesFrontend;

// The trace sink of the terminal interface: writes entries into the trace
// window with the interface's colours (a newline before each entry, so the last
// line is never left empty) and turns drive, directory and printer
// notifications into redraws of the affected screen parts.
class CursesFrontendTracer : public AbstractTracer {
public:
    // The frontend must outlive the tracer's registration.
    explicit CursesFrontendTracer(CursesFrontend* frontend) : fFrontend(frontend) {}

    void AddString(const char* text) override;
    void AddCommandFrameString(const char* text) override;
    void AddOKString(const char* text) override;
    void AddDebugString(const char* text) override;
    void AddWarningString(const char* text) override;
    void AddErrorString(const char* text) override;
    void Flush() override;
    void IndicateDriveChanged(int drive) override;
    void IndicateDriveFormatChanged(int drive) override;
    void IndicateCwdChanged() override;
    void IndicatePrinterChanged() override;
    void IndicateBusChanged() override;
    void IndicateWriteRefused(int drive, const char* reason) override;

protected:
    void BeginEntry() override;
    void EndEntry() override {}

private:
    CursesFrontend* fFrontend;
};
