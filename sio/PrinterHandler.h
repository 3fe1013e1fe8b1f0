#pragma once

#include "core/RCPtr.h"
#include "core/TailBuffer.h"
#include "printer/PrinterModel.h"
#include "printer/PrinterModels.h"
#include "sio/AbstractSIOHandler.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class Coprocess;
class SIOTracer;

// The printer P1: (device 0x40). Each 40-byte line the Atari prints is written
// with its end of line converted, either to a file or to the standard input of
// a print command ("|command", run by /bin/sh). A print command runs once per
// job: the first line starts it, and the job ends (the command sees end of file
// and prints) at the next idle tick of the server loop or at a flush. What went
// to a print command is gone once sent, so the last cKeptCommandOutput bytes of
// it are kept here as well, in a ring made with the printer (the web page shows
// them as the printer's output).
//
// With a printer model as target, the records go to the model instead, which
// draws what that printer would have printed into a document (PrinterModel).
// The bus side only copies each record into a spool of fixed size; the model
// takes the records and writes its document in short steps that the server
// loop runs between frames, so a page being rendered never delays an answer.
// A job ends at the same idle tick or flush.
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
    // The model draws into the document path (its extension names the format).
    // Throws ErrorObject with the model's message when it refuses the path.
    PrinterHandler(PrinterModels::EModel model, const char* path);
    // Ends a running job (its output is logged) or closes the file.
    ~PrinterHandler() override;

    PrinterHandler(const PrinterHandler&) = delete;
    PrinterHandler& operator=(const PrinterHandler&) = delete;

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override;

    bool EnableHighSpeed(bool) override { return false; }
    bool EnableXF551Mode(bool) override { return false; }
    bool IsPrinterHandler() const override { return true; }

    // Ends a running job that received data; with force, also writes buffered
    // file output out. With a model, the job's end is queued behind its records;
    // with force, the records are printed and the document written at once.
    void ProcessDelayedTasks(bool force) override;

    bool HasBackgroundWork() const override;
    // One record to the model, or one step of writing its document.
    void DoBackgroundWork() override;

    // The model's name ("1027"); null for a file or command target.
    const char* GetModelName() const;

    EEOLConversion GetEOLConversion() const { return fEOLConversion; }
    EPrinterStatus GetRunningStatus() const { return fRunningStatus; }
    // The resolved file path (for a model, the document of its first job), or
    // the whole "|command" text.
    const char* GetFilename() const { return fTargetName; }
    // The document the model writes now (that of the current or last job, as
    // later jobs go to numbered names); the target for a file or command.
    const char* GetDocumentName() const;

    void SetJobTimeout(int seconds) { fJobTimeout = seconds; }

    // The end of what was sent to a print command, converted as it was sent;
    // null for a file or a model (their output is on disk). Valid while the
    // printer is installed; read on the server loop's thread.
    const TailBuffer* GetSentToCommand() const { return fSentToCommand.get(); }

    static constexpr size_t cKeptCommandOutput = 64 * 1024;

    // Records the spool holds before the bus side has to wait for the model.
    static constexpr unsigned cSpoolRecords = 512;

private:
    // A record as the Atari sent it; command 0 marks the end of a job.
    struct SpooledRecord {
        uint8_t fCommand;
        uint8_t fAux1;
        uint8_t fLength;
        uint8_t fData[40];
    };

    int WriteModelData(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);
    bool Spool(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length);
    // Runs the model's work until the spool is empty and the document written.
    void DrainModel();
    void CheckModelError();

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
    std::unique_ptr<TailBuffer> fSentToCommand;
    bool fDataPending = false;
    int fJobTimeout = cDefaultJobTimeout;
    uint8_t fBuffer[512];
    EPrinterStatus fRunningStatus = ePrinterIdle;
    SIOTracer* fTracer;

    RCPtr<PrinterModel> fModel;
    PrinterModels::EModel fModelKind = PrinterModels::eText;
    SpooledRecord fSpool[cSpoolRecords];
    unsigned fSpoolHead = 0; // next to take
    unsigned fSpoolCount = 0;
};
