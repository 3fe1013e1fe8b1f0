#include "sio/PrinterHandler.h"

#include "core/Assert.h"
#include "core/ErrorObject.h"
#include "core/SIOTracer.h"
#include "image/DiskImage.h"
#include "sio/Coprocess.h"
#include "sio/SIOWrapper.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t cAtariEOL = 0x9B;
constexpr unsigned cLineLength = 40;

} // namespace

PrinterHandler::PrinterHandler(const char* target, EEOLConversion conversion)
    : fEOLConversion(conversion), fTracer(SIOTracer::GetInstance())
{
    MVX_ASSERT(target != nullptr && target[0] != 0);
    if (target[0] == '|') {
        if (target[1] == 0) {
            throw ErrorObject("PrinterHandler: missing command");
        }
        fTargetName = strdup(target);
        MVX_ASSERT(fTargetName != nullptr);
        fCommand = fTargetName + 1;
        fIsCommand = true;
        fSentToCommand.reset(new TailBuffer(cKeptCommandOutput));
    } else {
        fOutputFile = fopen(target, "w");
        if (!fOutputFile) {
            throw FileCreateError(target);
        }
        char resolved[PATH_MAX];
        if (!realpath(target, resolved)) {
            fclose(fOutputFile);
            fOutputFile = nullptr;
            throw FileCreateError(target);
        }
        fTargetName = strdup(resolved);
        MVX_ASSERT(fTargetName != nullptr);
        fIsCommand = false;
    }
    fRunningStatus = ePrinterIdle;
    fProcessSpawned = false;
    fDataPending = false;
}

PrinterHandler::PrinterHandler(PrinterModels::EModel model, const char* path)
    : fEOLConversion(eEOLRaw), fTracer(SIOTracer::GetInstance()), fModelKind(model)
{
    MVX_ASSERT(path != nullptr && path[0] != 0);
    std::string error;
    fModel = PrinterModels::Create(model, path, error);
    if (fModel.IsNull()) {
        throw ErrorObject(error.c_str());
    }
    fTargetName = strdup(fModel->GetDocumentName().c_str());
    MVX_ASSERT(fTargetName != nullptr);
}

PrinterHandler::~PrinterHandler()
{
    if (fModel.IsNotNull()) {
        // The document is complete on disk before the printer goes.
        fModel->EndJob();
        DrainModel();
    }
    if (fProcessSpawned) {
        ClosePrintJob();
    }
    if (fOutputFile) {
        fclose(fOutputFile);
    }
    free(fTargetName);
}

int PrinterHandler::ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    fTracer->TraceCommandFrame(&frame.fDevice);
    switch (frame.fCommand) {
    case 0x53:
        return GetStatus(wrapper);
    case 0x57:
        return fModel.IsNotNull() ? WriteModelData(frame, wrapper) : WriteData(wrapper);
    case 0x50:
        // Put: the 822's graphics lines; only a model knows them.
        if (fModel.IsNotNull()) {
            return WriteModelData(frame, wrapper);
        }
        return RefuseCommand(wrapper, fTracer, SIOTracer::eUnsupportedCommand);
    default:
        return RefuseCommand(wrapper, fTracer, SIOTracer::eUnsupportedCommand);
    }
}

int PrinterHandler::GetStatus(RCPtr<SIOWrapper>& wrapper)
{
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    // The four bytes are constant; a failed write reaches the Atari through SendError in
    // WriteData, not through this status.
    const uint8_t status[4] = {0, 0, 0, 0};
    fTracer->TraceCommandOK();
    fTracer->TracePrinterGetStatus();
    fTracer->TraceDataBlock(status, sizeof(status), "[ get printer status ]");
    err = wrapper->SendComplete();
    if (err != 0) {
        fTracer->TraceDebug("send complete failed");
        return err;
    }
    err = wrapper->SendDataFrame(status, sizeof(status));
    if (err != 0) {
        fTracer->TraceDebug("send data frame failed");
    }
    return err;
}

int PrinterHandler::WriteData(RCPtr<SIOWrapper>& wrapper)
{
    const EPrinterStatus oldStatus = fRunningStatus;
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    uint8_t line[cLineLength];
    err = wrapper->ReceiveDataFrame(line, cLineLength);
    if (err != 0) {
        fTracer->TraceCommandError(err, 0xFF);
        fTracer->TraceDebug("receive data frame failed");
        return err;
    }

    // The line up to its first end of line, which becomes the chosen bytes; the
    // rest of the frame is filler.
    unsigned length = 0;
    bool endOfLine = false;
    for (unsigned i = 0; i < cLineLength; i++) {
        if (line[i] == cAtariEOL) {
            endOfLine = true;
            break;
        }
        fBuffer[length++] = line[i];
    }
    if (endOfLine) {
        switch (fEOLConversion) {
        case eEOLRaw: fBuffer[length++] = cAtariEOL; break;
        case eEOLLF: fBuffer[length++] = 0x0A; break;
        case eEOLCR: fBuffer[length++] = 0x0D; break;
        case eEOLCRLF:
            fBuffer[length++] = 0x0D;
            fBuffer[length++] = 0x0A;
            break;
        }
    }

    int reason = 0;
    bool triedSpawn = false;
    bool spawned = false;
    if (!fIsCommand) {
        fDataPending = true;
        // Each frame goes out at once, so a print job shows up as it is
        // printed and a full disk is the Atari's error, not a later surprise.
        if (fwrite(fBuffer, 1, length, fOutputFile) == length && fflush(fOutputFile) == 0) {
            fRunningStatus = ePrinterIdle;
        } else {
            reason = SIOTracer::ePrinterWriteFailed;
            fRunningStatus = ePrinterError;
        }
    } else {
        if (!fProcessSpawned) {
            triedSpawn = true;
            spawned = StartPrintProcess(wrapper->GetDeviceFileNo());
            if (!spawned) {
                reason = SIOTracer::eSpawnFailed;
            }
        }
        if (fProcessSpawned) {
            fDataPending = true;
            if (fProcess->WriteData(fBuffer, static_cast<int>(length))) {
                fSentToCommand->Append(fBuffer, length);
            } else {
                reason = SIOTracer::ePrinterWriteFailed;
                fRunningStatus = ePrinterError;
            }
        }
    }

    if (reason == 0) {
        fTracer->TraceCommandOK();
    } else {
        fTracer->TraceCommandError(reason, 0xFF);
    }
    fTracer->TracePrinterWriteData();
    fTracer->TraceDataBlock(line, cLineLength, "[ write printer data ]");
    if (triedSpawn) {
        if (spawned) {
            fTracer->TraceString(SIOTracer::eTracePrinter, "[printer] spawned process \"%s\"", fCommand);
        } else {
            fTracer->TraceMessage(SIOTracer::eError, "error spawning printer process \"%s\"", fCommand);
        }
    }
    if (fProcessSpawned) {
        LogProcessOutput(false);
    }
    if (fRunningStatus != oldStatus) {
        fTracer->IndicatePrinterChanged();
    }

    if (reason == 0) {
        err = wrapper->SendComplete();
        if (err != 0) {
            fTracer->TraceDebug("send complete failed");
        }
    } else {
        err = wrapper->SendError();
        if (err != 0) {
            fTracer->TraceDebug("send error failed");
        }
    }
    return err;
}

bool PrinterHandler::StartPrintProcess(int deviceFd)
{
    // ClosePrintJob leaves this flag set from the job before; a new job counts as pending only
    // once data is on its way to it.
    fDataPending = false;
    try {
        // The child gets the bus descriptor in its list when there is one; a negative number makes
        // the list empty.
        fProcess = new Coprocess(fCommand, &deviceFd, deviceFd >= 0 ? 1 : 0);
    } catch (const ErrorObject& e) {
        fTracer->TraceMessage(SIOTracer::eError, "%s", e.GetMessage());
        fRunningStatus = ePrinterError;
        return false;
    }
    fRunningStatus = ePrinterRunning;
    fProcessSpawned = true;
    return true;
}

void PrinterHandler::LogProcessOutput(bool blocking)
{
    char* text = reinterpret_cast<char*>(fBuffer);
    int length = 0;
    while (fProcess->ReadLine(text, sizeof(fBuffer), length, blocking)) {
        fTracer->TraceMessage(SIOTracer::eInfo, "[printer process] %s", text);
    }
}

// Closing the command's input comes before the blocking read, because a command that reads to end
// of file would otherwise keep waiting while this side waits for its output. The result tells only
// whether closing and exiting worked: a nonzero exit status is traced as a warning and still
// returns true.
bool PrinterHandler::ClosePrintJob()
{
    bool result = true;
    // Output that is already there is taken without waiting.
    LogProcessOutput(false);
    if (!fProcess->Close()) {
        fTracer->TraceMessage(SIOTracer::eError, "closing printer process failed");
        result = false;
    }
    // The bus is not served while the command finishes; bound that time.
    fProcess->SetTimeout(fJobTimeout);
    LogProcessOutput(true);
    int status = 0;
    if (!fProcess->Exit(&status)) {
        fTracer->TraceMessage(SIOTracer::eError, "shutting down printer process failed");
        result = false;
    }
    fProcess->SetTimeout(0);
    if (status != 0) {
        fTracer->TraceMessage(SIOTracer::eWarning, "printer process exited with status %d", status);
    }
    delete fProcess;
    fProcess = nullptr;
    fProcessSpawned = false;
    fRunningStatus = ePrinterIdle;
    return result;
}

void PrinterHandler::ProcessDelayedTasks(bool force)
{
    const EPrinterStatus oldStatus = fRunningStatus;
    if (fModel.IsNotNull()) {
        if (fDataPending) {
            fTracer->TraceString(SIOTracer::eTracePrinter, "[printer] ending print job");
            fDataPending = false;
            if (!Spool(0, 0, nullptr, 0)) {
                DrainModel();
                fModel->EndJob();
            }
        }
        if (force) {
            DrainModel();
        }
        if (fRunningStatus != oldStatus) {
            fTracer->IndicatePrinterChanged();
        }
        return;
    }
    if (fProcessSpawned && fDataPending) {
        fTracer->TraceString(SIOTracer::eTracePrinter, "[printer] flushing pending printer data");
        ClosePrintJob();
    }
    if (!fIsCommand && force && fflush(fOutputFile) != 0) {
        fRunningStatus = ePrinterError;
    }
    if (fRunningStatus != oldStatus) {
        fTracer->IndicatePrinterChanged();
    }
}

// ------------------------------------------------------------ printer models

namespace {

// The record length the Atari's OS uses for a write: aux1 'S' (820 sideways)
// 29 bytes, 'D' (double width) 20, anything else 40.
unsigned RecordLength(const SIOCommandFrame& frame)
{
    if (frame.fCommand == 0x57) {
        if (frame.fAux1 == 'S') {
            return 29;
        }
        if (frame.fAux1 == 'D') {
            return 20;
        }
    }
    return cLineLength;
}

} // namespace

const char* PrinterHandler::GetModelName() const
{
    return fModel.IsNotNull() ? PrinterModels::GetModelName(fModelKind) : nullptr;
}

const char* PrinterHandler::GetDocumentName() const
{
    return fModel.IsNotNull() ? fModel->GetDocumentName().c_str() : fTargetName;
}

bool PrinterHandler::Spool(uint8_t command, uint8_t aux1, const uint8_t* data, unsigned length)
{
    if (fSpoolCount == cSpoolRecords) {
        return false;
    }
    SpooledRecord& record = fSpool[(fSpoolHead + fSpoolCount) % cSpoolRecords];
    record.fCommand = command;
    record.fAux1 = aux1;
    record.fLength = static_cast<uint8_t>(length);
    if (length > 0) {
        std::memcpy(record.fData, data, length);
    }
    fSpoolCount++;
    return true;
}

int PrinterHandler::WriteModelData(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    const EPrinterStatus oldStatus = fRunningStatus;
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    const unsigned length = RecordLength(frame);
    uint8_t line[cLineLength];
    err = wrapper->ReceiveDataFrame(line, length);
    if (err != 0) {
        fTracer->TraceCommandError(err, 0xFF);
        fTracer->TraceDebug("receive data frame failed");
        return err;
    }
    if (!Spool(frame.fCommand, frame.fAux1, line, length)) {
        // The model fell that far behind only when the loop had no time for it:
        // make room now rather than lose the line.
        DrainModel();
        Spool(frame.fCommand, frame.fAux1, line, length);
    }
    fDataPending = true;
    fRunningStatus = ePrinterRunning;
    fTracer->TraceCommandOK();
    fTracer->TracePrinterWriteData();
    fTracer->TraceDataBlock(line, length, "[ write printer data ]");
    if (fRunningStatus != oldStatus) {
        fTracer->IndicatePrinterChanged();
    }
    err = wrapper->SendComplete();
    if (err != 0) {
        fTracer->TraceDebug("send complete failed");
    }
    return err;
}

bool PrinterHandler::HasBackgroundWork() const
{
    return fModel.IsNotNull() && (fSpoolCount > 0 || fModel->HasPendingWork());
}

void PrinterHandler::DoBackgroundWork()
{
    if (fModel.IsNull()) {
        return;
    }
    const EPrinterStatus oldStatus = fRunningStatus;
    if (fModel->HasPendingWork()) {
        fModel->DoWorkStep();
    } else if (fSpoolCount > 0) {
        const SpooledRecord& record = fSpool[fSpoolHead];
        if (record.fCommand == 0) {
            fModel->EndJob();
        } else {
            fModel->PrintRecord(record.fCommand, record.fAux1, record.fData, record.fLength);
        }
        fSpoolHead = (fSpoolHead + 1) % cSpoolRecords;
        fSpoolCount--;
    }
    CheckModelError();
    // A job is over once its end has been taken and its document written.
    if (fRunningStatus == ePrinterRunning && !fDataPending && !HasBackgroundWork()) {
        fRunningStatus = ePrinterIdle;
    }
    if (fRunningStatus != oldStatus) {
        fTracer->IndicatePrinterChanged();
    }
}

void PrinterHandler::DrainModel()
{
    while (HasBackgroundWork()) {
        DoBackgroundWork();
    }
}

void PrinterHandler::CheckModelError()
{
    const std::string error = fModel->TakeError();
    if (!error.empty()) {
        fTracer->TraceMessage(SIOTracer::eError, "%s", error.c_str());
        fRunningStatus = ePrinterError;
    }
}
