#include "sio/ClockHandler.h"

#include "core/SIOTracer.h"
#include "sio/ClockFrames.h"
#include "sio/SIOWrapper.h"

ClockHandler::ClockHandler(MiscUtils::TimeSource* clock) : fClock(clock), fTracer(SIOTracer::GetInstance()) {}

int ClockHandler::ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    fTracer->TraceCommandFrame(&frame.fDevice);
    uint8_t answer[ClockFrames::cMaxLength];
    const uint64_t now = fClock ? fClock->Now() : MiscUtils::get_current_time();
    const unsigned length = ClockFrames::Build(frame.fCommand, now, answer);
    if (length == 0) {
        return RefuseCommand(wrapper, fTracer, SIOTracer::eUnsupportedCommand);
    }
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    fTracer->TraceCommandOK();
    fTracer->TraceClockTime(frame.fCommand);
    fTracer->TraceDataBlock(answer, length, "[ clock time ]");
    err = wrapper->SendComplete();
    if (err != 0) {
        fTracer->TraceDebug("send complete failed");
        return err;
    }
    err = wrapper->SendDataFrame(answer, length);
    if (err != 0) {
        fTracer->TraceDebug("send data frame failed");
    }
    return err;
}
