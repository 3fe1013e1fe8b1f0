#include "sio/AbstractSIOHandler.h"

#include "core/SIOTracer.h"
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

RCPtr<DiskImage> AbstractSIOHandler::GetDiskImage()
{
    return RCPtr<DiskImage>();
}

RCPtr<const DiskImage> AbstractSIOHandler::GetConstDiskImage() const
{
    return RCPtr<const DiskImage>();
}
