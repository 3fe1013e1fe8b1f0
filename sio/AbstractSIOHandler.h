#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"

class DiskImage;
class SIOTracer;
class SIOWrapper;
class VestrixCode;
struct SIOCommandFrame;

// One emulated SIO device: the object the dispatcher hands every command frame
// addressed to the device id it is registered under. Concrete devices answer the
// frame on the bus themselves; the type queries let the drive table tell them
// apart without run-time type information.
class AbstractSIOHandler : public RefCounted {
public:
    ~AbstractSIOHandler() override = default;

    // Answers one command frame on the bus. 0 when it was answered successfully,
    // else a SIOTracer::ETraceErrorCode when it was refused or failed, or the errno
    // of a failed driver request.
    virtual int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) = 0;

    // True when the device takes the setting; devices without the feature refuse it.
    virtual bool EnableHighSpeed(bool on) = 0;
    virtual bool EnableXF551Mode(bool on) = 0;

    virtual bool IsAtrSIOHandler() const { return false; }
    virtual bool IsAtpSIOHandler() const { return false; }
    virtual bool IsPrinterHandler() const { return false; }
    virtual bool IsRemoteControlHandler() const { return false; }

    // The device's disk image; null for devices that are not drives.
    virtual RCPtr<DiskImage> GetDiskImage();
    virtual RCPtr<const DiskImage> GetConstDiskImage() const;

    // Deferred work run from the server loop's idle timeout; force runs it now.
    virtual void ProcessDelayedTasks(bool force) { (void)force; }

    // Work the device does between frames in short steps (rendering a
    // printout): true while some is left. The loop runs one step at a time,
    // and only while no command frame is waiting.
    virtual bool HasBackgroundWork() const { return false; }
    virtual void DoBackgroundWork() {}

protected:
    // Sends the command acknowledge. 0, or the driver's errno after tracing the
    // failure as the command's error.
    static int AcknowledgeCommand(RCPtr<SIOWrapper>& wrapper, SIOTracer* tracer);
    // Answers NAK and traces reason as the command's error; returns reason. A
    // failed NAK is only reported as a debug message.
    static int RefuseCommand(RCPtr<SIOWrapper>& wrapper, SIOTracer* tracer, int reason);
    // Answers the loader-sector command (aux = sector 1 to 44 of the boot
    // loader's main program, then its DOS writer's) from code, whatever the
    // drive's image holds; every drive kind answers it alike, so a disk with
    // the loader's boot sectors boots from any of them. The result as for
    // ProcessCommandFrame.
    static int AnswerLoaderSector(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper, SIOTracer* tracer,
                                  const VestrixCode* code);
};
