#pragma once

#include "core/RCPtr.h"
#include "sio/AbstractSIOHandler.h"

#include <cstdint>
#include <cstdio>

class Coprocess;
class SIOTracer;

// The printer P1: (device 0x40). Each 40-byte line the Atari prints is written
// with its end of line converted, either to a file or to the standard input of
// a print command ("|command", run by /bin/sh). A print command runs once per
// job: the first line starts it, and the job ends (the command sees end of file
// and prints) at the next idle tick of the server loop or at a flush.
class PrinterHandler : public AbstractSIOHandler {
public:
    enum EEOLConversion { eEOLRaw = 0, eEOLLF = 1, eEOLCR = 2, eEOLCRLF = 3 };
    enum EPrinterStatus { ePrinterIdle = 0, ePrinterRunning = 1, ePrinterError = 2 };

    // Longest wait for a print command to finish once its job has ended; then
    // the watchdog kills it.
    static constexpr int cDefaultJobTimeout = 10;

    // target is a file name (created or truncated) or "|" and a command. Throws
    // ErrorObject "PrinterHandler: missing command" for "|" alone and
    // FileCreateError when the file cannot be created or its path resolved.
    PrinterHandler(const char* target, EEOLConversion conversion);
    // Ends a running job (its output is logged) or closes the file.
    ~PrinterHandler() override;

    PrinterHandler(const PrinterHandler&) = delete;
    PrinterHandler& operator=(const PrinterHandler&) = delete;

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override;

    bool EnableHighSpeed(bool) override { return false; }
    bool EnableXF551Mode(bool) override { return false; }
    bool IsPrinterHandler() const override { return true; }

    // Ends a running job that received data; with force, also writes buffered
    // file output out.
    void ProcessDelayedTasks(bool force) override;

    EEOLConversion GetEOLConversion() const { return fEOLConversion; }
    EPrinterStatus GetRunningStatus() const { return fRunningStatus; }
    // The resolved file path, or the whole "|command" text.
    const char* GetFilename() const { return fTargetName; }

    void SetJobTimeout(int seconds) { fJobTimeout = seconds; }

private:
    int GetStatus(RCPtr<SIOWrapper>& wrapper);
    int WriteData(RCPtr<SIOWrapper>& wrapper);
    bool StartPrintProcess(int deviceFd);
    void LogProcessOutput(bool blocking);
    bool ClosePrintJob();

    EEOLConversion fEOLConversion;
    bool fIsCommand = false;
    char* fTargetName = nullptr;
    const char* fCommand = nullptr;
    bool fProcessSpawned = false;
    FILE* fOutputFile = nullptr;
    Coprocess* fProcess = nullptr;
    bool fDataPending = false;
    int fJobTimeout = cDefaultJobTimeout;
    uint8_t fBuffer[512];
    EPrinterStatus fRunningStatus = ePrinterIdle;
    SIOTracer* fTracer;
};
