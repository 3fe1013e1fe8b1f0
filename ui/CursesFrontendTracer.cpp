#include "ui/CursesFrontendTracer.h"

#include "ui/CursesFrontend.h"

#include <cstdio>

void CursesFrontendTracer::AddString(const char* text)
{
    fFrontend->TracePrint(text, fFrontend->GetTracePlainAttribute());
}

void CursesFrontendTracer::AddCommandFrameString(const char* text)
{
    fFrontend->TracePrint(text, fFrontend->GetTraceFrameAttribute());
}

void CursesFrontendTracer::AddOKString(const char* text)
{
    fFrontend->TracePrint(text, fFrontend->GetTraceSuccessAttribute());
}

void CursesFrontendTracer::AddDebugString(const char* text)
{
    fFrontend->TracePrint(text, fFrontend->GetTraceDebugAttribute());
}

void CursesFrontendTracer::AddWarningString(const char* text)
{
    fFrontend->TracePrint(text, fFrontend->GetTraceWarningAttribute());
}

void CursesFrontendTracer::AddErrorString(const char* text)
{
    fFrontend->TracePrint(text, fFrontend->GetTraceErrorAttribute());
}

void CursesFrontendTracer::Flush() { fFrontend->UpdateScreen(); }

void CursesFrontendTracer::IndicateDriveChanged(int drive) { fFrontend->DisplayDriveChanged(drive); }

void CursesFrontendTracer::IndicateDriveFormatChanged(int drive) { fFrontend->DisplayDriveFormat(drive); }

void CursesFrontendTracer::IndicateCwdChanged() { fFrontend->ShowCurrentDirectory(); }

void CursesFrontendTracer::IndicatePrinterChanged() { fFrontend->DisplayPrinterStatus(); }

void CursesFrontendTracer::IndicateBusChanged() { fFrontend->DisplayBusChanged(); }

void CursesFrontendTracer::IndicateWriteRefused(int drive, const char* reason)
{
    char text[200];
    std::snprintf(text, sizeof(text), "D%d: %s", drive, reason);
    fFrontend->ShowStatusMessage(text);
}

void CursesFrontendTracer::BeginEntry() { fFrontend->TraceBeginEntry(); }
