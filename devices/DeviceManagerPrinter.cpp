#include "devices/DeviceManager.h"

#include "core/Assert.h"
#include "core/ErrorObject.h"
#include "core/SIOTracer.h"

PrinterHandler* DeviceManager::GetPrinter() const
{
    RCPtr<AbstractSIOHandler> handler = fSIOManager->GetHandler(SIOManager::ePrinterId);
    MVX_ASSERT(handler.IsNotNull() && handler->IsPrinterHandler());
    return static_cast<PrinterHandler*>(handler.GetRawPointer());
}

bool DeviceManager::InstallPrinterHandler(const char* target, PrinterHandler::EEOLConversion conversion)
{
    return InstallPrinter([&] { return new PrinterHandler(target, conversion); });
}

bool DeviceManager::InstallPrinterHandler(PrinterModels::EModel model, const char* path)
{
    return InstallPrinter([&] { return new PrinterHandler(model, path); });
}

bool DeviceManager::InstallPrinter(const std::function<PrinterHandler*()>& create)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (fSIOManager->GetHandler(SIOManager::ePrinterId).IsNotNull()) {
        tracer->TraceDebug("printer handler already installed");
        return false;
    }
    RCPtr<AbstractSIOHandler> printer;
    try {
        printer = create();
    } catch (const ErrorObject& e) {
        tracer->TraceMessage(SIOTracer::eError, "%s", e.GetMessage());
        return false;
    }
    if (!fSIOManager->RegisterHandler(SIOManager::ePrinterId, printer)) {
        tracer->TraceDebug("cannot register printer handler");
        return false;
    }
    tracer->TraceMessage(SIOTracer::eInfo, "installed printer handler");
    return true;
}

bool DeviceManager::RemovePrinterHandler()
{
    fSIOManager->UnregisterHandler(SIOManager::ePrinterId);
    SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo, "removed printer handler");
    return true;
}

bool DeviceManager::FlushPrinterData()
{
    RCPtr<AbstractSIOHandler> printer = fSIOManager->GetHandler(SIOManager::ePrinterId);
    if (printer.IsNull()) {
        SIOTracer::GetInstance()->TraceDebug("flush printer data: no printer handler installed");
        return false;
    }
    printer->ProcessDelayedTasks(true);
    return true;
}

PrinterHandler::EEOLConversion DeviceManager::GetPrinterEOLConversion() const
{
    return GetPrinter()->GetEOLConversion();
}

PrinterHandler::EPrinterStatus DeviceManager::GetPrinterRunningStatus() const
{
    return GetPrinter()->GetRunningStatus();
}

const char* DeviceManager::GetPrinterFilename() const
{
    return GetPrinter()->GetFilename();
}

const char* DeviceManager::GetPrinterModelName() const
{
    return GetPrinter()->GetModelName();
}

const char* DeviceManager::GetPrinterDocumentName() const
{
    return GetPrinter()->GetDocumentName();
}

const TailBuffer* DeviceManager::GetPrinterCommandOutput() const
{
    return GetPrinter()->GetSentToCommand();
}
