#include "sio/AbstractSIOHandler.h"

#include "core/SIOTracer.h"
#include "dos/VestrixCode.h"
#include "image/DiskImage.h"
#include "sio/SIOWrapper.h"

int AbstractSIOHandler::AcknowledgeCommand(RCPtr<SIOWrapper>& wrapper, SIOTracer* tracer)
{
    const int err = wrapper->SendCommandACK();
    if (err != 0) {
        tracer->TraceCommandError(err, 0xFF);
        tracer->TraceDebug("send command ACK failed");
    }
    return err;
}

int AbstractSIOHandler::RefuseCommand(RCPtr<SIOWrapper>& wrapper, SIOTracer* tracer, int reason)
{
    if (wrapper->SendCommandNAK() != 0) {
        tracer->TraceDebug("send command NAK failed");
    }
    tracer->TraceCommandError(reason, 0xFF);
    return reason;
}

int AbstractSIOHandler::AnswerLoaderSector(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper,
                                           SIOTracer* tracer, const VestrixCode* code)
{
    const int drive = frame.fDevice - 0x30;
    const unsigned sector = frame.fAux1 + 256u * frame.fAux2;
    if (sector < 1 || sector > code->GetLoaderSectorCount()) {
        RefuseCommand(wrapper, tracer, SIOTracer::eIllegalSector);
        tracer->TraceReadVestrixSector(drive, sector);
        tracer->TraceDebug("illegal Vestrix sector number %d", sector);
        return SIOTracer::eIllegalSector;
    }
    int err = AcknowledgeCommand(wrapper, tracer);
    if (err != 0) {
        return err;
    }
    uint8_t buffer[VestrixCode::eSectorLength] = {};
    const bool ok = code->GetVestrixSector(sector, buffer, sizeof buffer);
    int result = 0;
    if (ok) {
        tracer->TraceCommandOK();
    } else {
        result = SIOTracer::eDiskImageError;
        tracer->TraceCommandError(result, 0xFF);
    }
    tracer->TraceReadVestrixSector(drive, sector);
    tracer->TraceDataBlock(buffer, sizeof buffer, "[ read Vestrix ]");
    if (ok) {
        if ((err = wrapper->SendComplete()) != 0) {
            tracer->TraceDebug("send complete failed");
            return err;
        }
    } else if ((err = wrapper->SendError()) != 0) {
        tracer->TraceDebug("send error failed");
        return result;
    }
    if ((err = wrapper->SendDataFrame(buffer, sizeof buffer)) != 0) {
        tracer->TraceDebug("send data frame failed");
        return result != 0 ? result : err;
    }
    return result;
}

RCPtr<DiskImage> AbstractSIOHandler::GetDiskImage()
{
    return RCPtr<DiskImage>();
}

RCPtr<const DiskImage> AbstractSIOHandler::GetConstDiskImage() const
{
    return RCPtr<const DiskImage>();
}
