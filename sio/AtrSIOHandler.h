#pragma once

#include "core/RCPtr.h"
#include "image/AtrImage.h"
#include "image/DiskGeometry.h"
#include "sio/AbstractSIOHandler.h"

#include <cstdint>

class HighSpeedSIOCode;
class SIOTracer;
class VestrixCode;
class VirtualImageObserver;
namespace MiscUtils {
class TimeSource;
}

// A sector image seen by the Atari as a floppy drive: the standard drive commands
// and their XF551 forms, the configuration (PERCOM) commands, and the extension
// commands of the server (speed byte, the relocatable high-speed routine, the
// boot loader's sectors, formatting in the configured geometry, the clock). The
// image stays in memory; only a virtual drive's observer writes host files.
class AtrSIOHandler : public AbstractSIOHandler {
public:
    // The image may be null; such a drive answers nothing.
    explicit AtrSIOHandler(const RCPtr<AtrImage>& image);
    ~AtrSIOHandler() override;

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override;

    // Both store the setting and return true.
    bool EnableHighSpeed(bool on) override;
    bool EnableXF551Mode(bool on) override;
    bool IsHighSpeedEnabled() const { return fHighSpeed; }
    bool IsXF551Enabled() const { return fXF551; }

    bool IsAtrSIOHandler() const override { return true; }

    RCPtr<DiskImage> GetDiskImage() override;
    RCPtr<const DiskImage> GetConstDiskImage() const override;
    RCPtr<AtrImage> GetAtrImage() const { return fImage; }

    // A virtual drive's observer, told about every sector the Atari writes.
    void SetVirtualImageObserver(const RCPtr<VirtualImageObserver>& observer);
    RCPtr<VirtualImageObserver> GetVirtualImageObserver() const;

    // The clock read by the date command; null means the system clock.
    void SetTimeSource(MiscUtils::TimeSource* source) { fTimeSource = source; }

private:
    struct Command;

    int GetStatus(Command& cmd);
    int ReadSector(Command& cmd);
    int WriteSector(Command& cmd);
    int GetPercom(Command& cmd);
    int PutPercom(Command& cmd);
    int Format(Command& cmd, bool enhanced);
    int GetSpeedByte(Command& cmd);
    int GetCodeLength(Command& cmd);
    int GetCode(Command& cmd);
    int FormatActiveGeometry(Command& cmd);
    int AcceptOnly(Command& cmd);
    int GetDateTime(Command& cmd);
    int ReadLoaderSector(Command& cmd);

    // NAK with the given reason, traced as the frame's result.
    int Refuse(Command& cmd, int code);
    // A virtual drive refused a write: the trace and a status display say why.
    void ReportVirtualRefusal(int drive, const char* what);
    // Takes the new format of the image into both geometries.
    void TakeImageGeometry();

    RCPtr<AtrImage> fImage;
    DiskGeometry fImageGeometry;
    DiskGeometry fActiveGeometry;
    bool fHighSpeed = false;
    bool fXF551 = false;
    uint8_t fSpeedByte = 8;
    uint8_t fDriveStatus = 0xFF;
    SIOTracer* fTracer;
    // Taken at construction, so that no command creates them on the bus path.
    VestrixCode* fVestrixCode;
    HighSpeedSIOCode* fHighSpeedCode;
    MiscUtils::TimeSource* fTimeSource = nullptr;
    // After the image, so that it goes first: it points into the image.
    RCPtr<VirtualImageObserver> fObserver;
};
