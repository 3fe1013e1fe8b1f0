// The printer commands of the terminal interface: install with an end-of-line
// conversion and a target, uninstall, flush.
#include "ui/CursesFrontend.h"

#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"

// Asks for the line-end conversion and then the target, and installs the handler with both. An
// installed printer must be removed first, so that case is reported before any prompt appears.
void CursesFrontend::ProcessInstallPrinter()
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
        tracer->TraceMessage(SIOTracer::eInfo, "printer handler already installed");
        return;
    }
    ShowHint("EOL conversion: 'r'=raw, 'l'=LF, 'c'=CR, 'b'=CR+LF, '^G','q'=abort");
    AskQuestion("install printer: EOL=");

    int key;
    if (!ReadKeyFrom("rRlLcCbB", key)) {
        AbortCommand();
        return;
    }
    PrinterHandler::EEOLConversion conversion = PrinterHandler::eEOLRaw;
    // ReadKeyFrom has already limited the key to the listed letters, so the default branch stands
    // for 'b' and 'B'.
    switch (key) {
    case 'r': case 'R': conversion = PrinterHandler::eEOLRaw; InputPrint("raw"); break;
    case 'l': case 'L': conversion = PrinterHandler::eEOLLF; InputPrint("LF"); break;
    case 'c': case 'C': conversion = PrinterHandler::eEOLCR; InputPrint("CR"); break;
    default: conversion = PrinterHandler::eEOLCRLF; InputPrint("CR+LF"); break;
    }

    InputPrint(" file: ");
    char target[cBufferSize] = "";
    bool isVirtual = false;
    // isVirtual is there because EnterFileName needs the argument; its value is not used for a
    // printer.
    if (!EnterFileName(target, false, false, &fPrinterHistory, isVirtual, true)) {
        return;
    }
    // The history takes the name as the device manager reports it, not the typed text, and only
    // after a successful install, so failed targets are not offered again.
    if (fDeviceManager->InstallPrinterHandler(target, conversion)) {
        RememberName(fPrinterHistory, fDeviceManager->GetPrinterFilename());
    }
    SetCursor(false);
    DisplayPrinterStatus();
    ShowMainHint();
    UpdateScreen();
}

// A missing printer and a failed removal are both just traced; the status is redrawn in either
// case, so it shows what is really installed.
void CursesFrontend::ProcessUninstallPrinter()
{
    ClearInputLine();
    InputPrint("uninstall printer");
    if (!fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo, "no printer handler installed");
    } else if (!fDeviceManager->RemovePrinterHandler()) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo, "uninstalling printer handler failed");
    }
    DisplayPrinterStatus();
    UpdateScreen();
}

// Without an installed printer nothing is flushed and the status is simply drawn again.
void CursesFrontend::ProcessFlushPrinter()
{
    ClearInputLine();
    InputPrint("flush printer data");
    if (fDeviceManager->DeviceInUse(DeviceManager::ePrinter)) {
        fDeviceManager->FlushPrinterData();
    }
    DisplayPrinterStatus();
    UpdateScreen();
}
