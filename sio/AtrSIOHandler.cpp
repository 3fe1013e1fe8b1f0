#include "sio/AtrSIOHandler.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"
#include "dos/HighSpeedSIOCode.h"
#include "dos/VestrixCode.h"
#include "dos/VirtualImageObserver.h"
#include "sio/ClockFrames.h"
#include "sio/DriveStatusBits.h"
#include "sio/SIOWrapper.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

enum ECommand : uint8_t {
    eCmdFormatActive = 0x20,
    eCmdFormat = 0x21,
    eCmdFormatEnhanced = 0x22,
    eCmdSpeedByte = 0x3F,
    eCmdAcceptD = 0x44,
    eCmdAcceptK = 0x4B,
    eCmdGetPercom = 0x4E,
    eCmdPutPercom = 0x4F,
    eCmdPut = 0x50,
    eCmdAcceptQ = 0x51,
    eCmdRead = 0x52,
    eCmdStatus = 0x53,
    eCmdWrite = 0x57,
    eCmdCodeLength = 0x68,
    eCmdCode = 0x69,
    eCmdLoaderSector = 0x6D,
    eCmdDateTime = 0x93
};

constexpr uint8_t cXF551Bit = 0x80;
constexpr unsigned cMaxCodeLength = 1024;

} // namespace

// The state of one command while it is being answered.
struct AtrSIOHandler::Command {
    RCPtr<SIOWrapper>& fWrapper;
    const SIOCommandFrame& fFrame;
    int fDrive;
    uint8_t fCommand; // without the XF551 bit
    bool fXF551Form;
    // The line runs at the XF551 rate until a switch-back operation succeeds.
    bool fXF551Rate = false;
    int fResult = 0;

    unsigned Aux() const { return fFrame.fAux1 + 256u * fFrame.fAux2; }

    // The failed request's errno becomes the result unless one is already set.
    void Failed(int err)
    {
        if (fResult == 0) {
            fResult = err;
        }
    }

    // False after a failure, which is already traced and recorded.
    bool Acknowledge(SIOTracer* tracer, bool traceFailure = true)
    {
        const bool xf = fXF551Form && fCommand != eCmdFormat && fCommand != eCmdFormatEnhanced;
        const int err = xf ? fWrapper->SendCommandACKXF551() : fWrapper->SendCommandACK();
        if (err != 0) {
            if (traceFailure) {
                tracer->TraceCommandError(err, 0xFF);
            }
            tracer->TraceDebug("send command ACK failed");
            Failed(err);
            return false;
        }
        fXF551Rate = xf;
        return true;
    }

    bool Complete(SIOTracer* tracer)
    {
        const bool xf = fXF551Form && (fCommand == eCmdPut || fCommand == eCmdWrite || fCommand == eCmdPutPercom);
        const int err = xf ? fWrapper->SendCompleteXF551() : fWrapper->SendComplete();
        if (err != 0) {
            tracer->TraceDebug("send complete failed");
            Failed(err);
            return false;
        }
        if (xf) {
            fXF551Rate = false;
        }
        return true;
    }

    bool Error(SIOTracer* tracer)
    {
        const int err = fWrapper->SendError();
        if (err != 0) {
            tracer->TraceDebug("send error failed");
            Failed(err);
            return false;
        }
        return true;
    }

    void DataFrame(SIOTracer* tracer, uint8_t* buffer, unsigned length)
    {
        const bool xf = fXF551Form && (fCommand == eCmdStatus || fCommand == eCmdRead || fCommand == eCmdGetPercom);
        const int err = xf ? fWrapper->SendDataFrameXF551(buffer, length) : fWrapper->SendDataFrame(buffer, length);
        if (err != 0) {
            tracer->TraceDebug("send data frame failed");
            Failed(err);
            return;
        }
        if (xf) {
            fXF551Rate = false;
        }
    }

    bool Receive(SIOTracer* tracer, uint8_t* buffer, unsigned length)
    {
        const int err = fWrapper->ReceiveDataFrame(buffer, length);
        if (err != 0) {
            tracer->TraceCommandError(err, 0xFF);
            tracer->TraceDebug("receive data frame failed");
            Failed(err);
            return false;
        }
        return true;
    }

    // Closes the trace entry with the result so far.
    void TraceResult(SIOTracer* tracer) const
    {
        if (fResult == 0) {
            tracer->TraceCommandOK();
        } else {
            tracer->TraceCommandError(fResult, 0xFF);
        }
    }

    void TraceData(SIOTracer* tracer, const uint8_t* buffer, unsigned length, const char* plain,
                   const char* xf551) const
    {
        tracer->TraceDataBlock(buffer, length, fXF551Form ? xf551 : plain);
    }
};

AtrSIOHandler::AtrSIOHandler(const RCPtr<AtrImage>& image)
    : fImage(image),
      fTracer(SIOTracer::GetInstance()),
      fVestrixCode(VestrixCode::GetInstance()),
      fHighSpeedCode(HighSpeedSIOCode::GetInstance())
{
    // Loads the time zone now rather than at the first clock command.
    tzset();
    if (fImage.IsNotNull()) {
        TakeImageGeometry();
    }
}

AtrSIOHandler::~AtrSIOHandler() = default;

void AtrSIOHandler::SetVirtualImageObserver(const RCPtr<VirtualImageObserver>& observer)
{
    fObserver = observer;
}

RCPtr<VirtualImageObserver> AtrSIOHandler::GetVirtualImageObserver() const
{
    return fObserver;
}

bool AtrSIOHandler::EnableHighSpeed(bool on)
{
    fHighSpeed = on;
    return true;
}

bool AtrSIOHandler::EnableXF551Mode(bool on)
{
    fXF551 = on;
    return true;
}

RCPtr<DiskImage> AtrSIOHandler::GetDiskImage()
{
    return fImage;
}

RCPtr<const DiskImage> AtrSIOHandler::GetConstDiskImage() const
{
    return RCPtr<const AtrImage>(fImage.GetRawPointer());
}

void AtrSIOHandler::TakeImageGeometry()
{
    fImageGeometry = fImage->GetDiskGeometry();
    fActiveGeometry = fImageGeometry;
}

int AtrSIOHandler::ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    if (fImage.IsNull()) {
        fTracer->TraceDebug("error - no image loaded into AtrSIOHandler!");
        return SIOTracer::eDiskImageError;
    }
    fTracer->TraceCommandFrame(&frame.fDevice);

    const uint8_t byte = frame.fCommand;
    // 0x93 has bit 7 set but is no XF551 form.
    const bool xf551Form = (byte & cXF551Bit) != 0 && byte != eCmdDateTime;
    Command cmd{wrapper, frame, frame.fDevice - 0x30, xf551Form ? uint8_t(byte & ~cXF551Bit) : byte, xf551Form};

    int result;
    if (xf551Form && !fXF551) {
        result = Refuse(cmd, SIOTracer::eUnsupportedCommand);
    } else {
        switch (byte) {
        case eCmdStatus:
        case eCmdStatus | cXF551Bit:
            result = GetStatus(cmd);
            break;
        case eCmdRead:
        case eCmdRead | cXF551Bit:
            result = ReadSector(cmd);
            break;
        case eCmdPut:
        case eCmdWrite:
        case eCmdPut | cXF551Bit:
        case eCmdWrite | cXF551Bit:
            result = WriteSector(cmd);
            break;
        case eCmdGetPercom:
        case eCmdGetPercom | cXF551Bit:
            result = GetPercom(cmd);
            break;
        case eCmdPutPercom:
        case eCmdPutPercom | cXF551Bit:
            result = PutPercom(cmd);
            break;
        case eCmdFormat:
        case eCmdFormat | cXF551Bit:
            result = Format(cmd, false);
            break;
        case eCmdFormatEnhanced:
        case eCmdFormatEnhanced | cXF551Bit:
            result = Format(cmd, true);
            break;
        case eCmdLoaderSector:
            result = ReadLoaderSector(cmd);
            break;
        case eCmdSpeedByte:
        case eCmdCodeLength:
        case eCmdCode:
        case eCmdFormatActive:
        case eCmdAcceptD:
        case eCmdAcceptK:
        case eCmdAcceptQ:
        case eCmdDateTime:
            if (!fHighSpeed) {
                result = Refuse(cmd, SIOTracer::eUnsupportedCommand);
            } else if (byte == eCmdSpeedByte) {
                result = GetSpeedByte(cmd);
            } else if (byte == eCmdCodeLength) {
                result = GetCodeLength(cmd);
            } else if (byte == eCmdCode) {
                result = GetCode(cmd);
            } else if (byte == eCmdFormatActive) {
                result = FormatActiveGeometry(cmd);
            } else if (byte == eCmdDateTime) {
                result = GetDateTime(cmd);
            } else {
                result = AcceptOnly(cmd);
            }
            break;
        default:
            result = Refuse(cmd, SIOTracer::eUnsupportedCommand);
            break;
        }
    }

    if (cmd.fXF551Rate) {
        wrapper->SetBaudrate(19200);
        fTracer->TraceDebug("resetting baudrate");
    }
    return result;
}

void AtrSIOHandler::ReportVirtualRefusal(int drive, const char* what)
{
    char reason[120];
    std::snprintf(reason, sizeof(reason), "%s refused - a virtual drive is built from its host directory",
                  what);
    fTracer->TraceMessage(SIOTracer::eWarning, "D%d: %s", drive, reason);
    fTracer->IndicateWriteRefused(drive, reason);
}

int AtrSIOHandler::Refuse(Command& cmd, int code)
{
    return RefuseCommand(cmd.fWrapper, fTracer, code);
}

int AtrSIOHandler::GetStatus(Command& cmd)
{
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    uint8_t status[4];
    uint8_t flags = eStatusMotorOn;
    if (fImage->IsWriteProtected()) {
        flags |= eStatusWriteProtected;
    }
    const unsigned sectorLength = fActiveGeometry.fSectorLength;
    const unsigned sectors = fActiveGeometry.fNumberOfSectors;
    if (sectorLength == 128) {
        if (sectors == 1040) {
            flags |= eStatusEnhancedOrDoubleSided;
        }
    } else {
        flags |= eStatusDoubleDensity;
        if (fXF551 && sectors == 1440) {
            flags |= eStatusEnhancedOrDoubleSided;
        }
    }
    status[0] = flags;
    status[1] = fDriveStatus;
    status[2] = fXF551 ? 0xFE : 0xE0;
    status[3] = 0;

    cmd.TraceResult(fTracer);
    fTracer->TraceGetStatus(cmd.fDrive, cmd.fXF551Form);
    cmd.TraceData(fTracer, status, sizeof status, "[ get status ]", "[ get status XF551 ]");
    if (cmd.Complete(fTracer)) {
        cmd.DataFrame(fTracer, status, sizeof status);
    }
    return cmd.fResult;
}

int AtrSIOHandler::ReadSector(Command& cmd)
{
    const unsigned sector = cmd.Aux();
    const unsigned length = fImageGeometry.GetSectorLength(sector);
    if (length == 0) {
        Refuse(cmd, SIOTracer::eIllegalSector);
        fTracer->TraceReadSector(cmd.fDrive, cmd.fXF551Form, sector);
        fTracer->TraceDebug("illegal sector number %d", sector);
        return SIOTracer::eIllegalSector;
    }
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    uint8_t buffer[256];
    bool ok = fImage->ReadSector(sector, buffer, length);
    if (ok) {
        fDriveStatus = 0xFF;
    } else {
        std::memset(buffer, 0, sizeof buffer);
        fDriveStatus = 0xEF;
        cmd.fResult = SIOTracer::eDiskImageError;
    }
    cmd.TraceResult(fTracer);
    fTracer->TraceReadSector(cmd.fDrive, cmd.fXF551Form, sector);
    cmd.TraceData(fTracer, buffer, length, "[ read sector ]", "[ read sector XF551 ]");
    if (!(ok ? cmd.Complete(fTracer) : cmd.Error(fTracer))) {
        return cmd.fResult;
    }
    cmd.DataFrame(fTracer, buffer, length);
    return cmd.fResult;
}

int AtrSIOHandler::WriteSector(Command& cmd)
{
    const unsigned sector = cmd.Aux();
    const unsigned length = fImageGeometry.GetSectorLength(sector);
    const bool isPut = cmd.fCommand == eCmdPut;
    auto describe = [&]() {
        if (isPut) {
            fTracer->TraceWriteSector(cmd.fDrive, cmd.fXF551Form, sector);
        } else {
            fTracer->TraceWriteVerifySector(cmd.fDrive, cmd.fXF551Form, sector);
        }
    };
    if (length == 0) {
        Refuse(cmd, SIOTracer::eIllegalSector);
        describe();
        fTracer->TraceDebug("illegal sector number %d", sector);
        return SIOTracer::eIllegalSector;
    }
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    uint8_t buffer[256];
    if (!cmd.Receive(fTracer, buffer, length)) {
        return cmd.fResult;
    }
    const bool wasChanged = fImage->IsChanged();
    bool ok = false;
    if (fImage->IsWriteProtected()) {
        fDriveStatus = 0xBF;
        cmd.fResult = SIOTracer::eWriteProtected;
    } else {
        if (fObserver.IsNotNull()) {
            fObserver->IndicateBeforeSectorWrite(sector);
        }
        if (!fImage->WriteSector(sector, buffer, length)) {
            fDriveStatus = 0xB0;
            cmd.fResult = SIOTracer::eDiskImageError;
        } else {
            ok = true;
            fDriveStatus = 0xFF;
            if (!wasChanged && fImage->IsChanged()) {
                fTracer->IndicateDriveChanged(cmd.fDrive);
            }
        }
    }
    cmd.TraceResult(fTracer);
    if (ok && fObserver.IsNotNull()) {
        fObserver->IndicateAfterSectorWrite(sector);
    }
    describe();
    if (isPut) {
        cmd.TraceData(fTracer, buffer, length, "[ put sector ]", "[ put sector XF551 ]");
    } else {
        cmd.TraceData(fTracer, buffer, length, "[ write sector ]", "[ write sector XF551 ]");
    }
    if (ok) {
        cmd.Complete(fTracer);
    } else {
        cmd.Error(fTracer);
    }
    return cmd.fResult;
}

int AtrSIOHandler::GetPercom(Command& cmd)
{
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    const DiskGeometry& g = fActiveGeometry;
    const unsigned spt = g.fSectorsPerTrack;
    const unsigned sides = g.fSides;
    uint8_t block[12] = {};
    block[0] = static_cast<uint8_t>(g.fTracks);
    block[2] = static_cast<uint8_t>(spt >> 8);
    block[3] = static_cast<uint8_t>(spt);
    block[4] = static_cast<uint8_t>(sides == 0 ? 0 : sides - 1);
    block[5] = g.fFormat == e90kDisk ? 0 : 4;
    if (g.fSectorLength == 256) {
        block[6] = 0x01;
        block[7] = 0x00;
    } else {
        block[6] = 0x00;
        block[7] = 0x80;
    }
    block[8] = 1;
    block[9] = 1;

    cmd.TraceResult(fTracer);
    fTracer->TracePercomBlock(cmd.fDrive, block, true, cmd.fXF551Form);
    cmd.TraceData(fTracer, block, sizeof block, "[ percom get ]", "[ percom get XF551 ]");
    if (cmd.Complete(fTracer)) {
        cmd.DataFrame(fTracer, block, sizeof block);
    }
    return cmd.fResult;
}

int AtrSIOHandler::PutPercom(Command& cmd)
{
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    uint8_t block[12];
    if (!cmd.Receive(fTracer, block, sizeof block)) {
        return cmd.fResult;
    }
    const unsigned tracks = block[0];
    const unsigned spt = 256u * block[2] + block[3];
    const unsigned sides = block[4] + 1u;
    const unsigned sectorLength = 256u * block[6] + block[7];
    const unsigned sectors = tracks * spt * sides;
    const bool valid = sectors != 0 && sectors <= 65535 && (sectorLength == 128 || sectorLength == 256);
    if (!valid) {
        cmd.fResult = SIOTracer::eInvalidPercom;
        cmd.TraceResult(fTracer);
        fTracer->TraceDebug("invalid config: %d sectors, %d bytes per sector", sectors, sectorLength);
    } else {
        fActiveGeometry.fTracks = tracks;
        fActiveGeometry.fSectorsPerTrack = spt;
        fActiveGeometry.fSides = sides;
        fActiveGeometry.fSectorLength = sectorLength == 256 ? 256 : 128;
        fActiveGeometry.fNumberOfSectors = sectors;
        fActiveGeometry.DetermineDiskFormat();
        fActiveGeometry.CalculateImageSize();
        cmd.TraceResult(fTracer);
    }
    fTracer->TracePercomBlock(cmd.fDrive, block, false, cmd.fXF551Form);
    cmd.TraceData(fTracer, block, sizeof block, "[ percom put ]", "[ percom put XF551 ]");
    if (valid) {
        cmd.Complete(fTracer);
    } else {
        cmd.Error(fTracer);
    }
    return cmd.fResult;
}

int AtrSIOHandler::Format(Command& cmd, bool enhanced)
{
    // The enhanced format's acknowledge failure leaves the entry to the next line.
    if (!cmd.Acknowledge(fTracer, !enhanced)) {
        return cmd.fResult;
    }
    const unsigned length = enhanced ? 128 : fActiveGeometry.fSectorLength;
    uint8_t buffer[256];
    const bool wasChanged = fImage->IsChanged();
    bool ok = false;
    // A virtual drive's layout is owned by its host directory.
    if (fImage->IsWriteProtected() || fImage->IsVirtualImage()) {
        fDriveStatus = 0xBF;
        cmd.fResult = SIOTracer::eWriteProtected;
    } else if (enhanced ? !fImage->CreateImage(e130kDisk)
                        : !fImage->CreateImage(fActiveGeometry.fSectorLength, fActiveGeometry.fSectorsPerTrack,
                                               fActiveGeometry.fTracks, fActiveGeometry.fSides)) {
        fDriveStatus = 0xBF;
        cmd.fResult = SIOTracer::eDiskImageError;
    } else {
        ok = true;
    }
    if (ok) {
        fDriveStatus = 0xFF;
        TakeImageGeometry();
        std::memset(buffer, 0xFF, length);
        if (!wasChanged && fImage->IsChanged()) {
            fTracer->IndicateDriveChanged(cmd.fDrive);
        }
        fTracer->IndicateDriveFormatChanged(cmd.fDrive);
    } else {
        std::memset(buffer, 0, length);
    }
    cmd.TraceResult(fTracer);
    if (cmd.fResult == SIOTracer::eDiskImageError && !enhanced) {
        fTracer->TraceDebug("create image failed [%d %d]", fActiveGeometry.fSectorLength,
                            fActiveGeometry.fNumberOfSectors);
    }
    if (enhanced) {
        fTracer->TraceFormatEnhanced(cmd.fDrive, cmd.fXF551Form);
        cmd.TraceData(fTracer, buffer, length, "[ format enhanced density ]",
                      "[ format enhanced density XF551 ]");
    } else {
        fTracer->TraceFormatDisk(cmd.fDrive, cmd.fXF551Form);
        cmd.TraceData(fTracer, buffer, length, "[ format disk ]", "[ format disk XF551 ]");
    }
    if (ok ? cmd.Complete(fTracer) : cmd.Error(fTracer)) {
        cmd.DataFrame(fTracer, buffer, length);
    }
    if (!ok && fImage->IsVirtualImage() && !fImage->IsWriteProtected()) {
        ReportVirtualRefusal(cmd.fDrive, "format");
    }
    return cmd.fResult;
}

int AtrSIOHandler::GetSpeedByte(Command& cmd)
{
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    uint8_t speed = fSpeedByte;
    cmd.TraceResult(fTracer);
    fTracer->TraceGetSpeedByte(cmd.fDrive);
    fTracer->TraceDataBlock(&speed, 1, "[ get speed byte ]");
    if (cmd.Complete(fTracer)) {
        cmd.DataFrame(fTracer, &speed, 1);
    }
    return cmd.fResult;
}

int AtrSIOHandler::GetCodeLength(Command& cmd)
{
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    const unsigned length = fHighSpeedCode->GetCodeLength();
    uint8_t buffer[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    cmd.TraceResult(fTracer);
    fTracer->TraceGetSioCodeLength(cmd.fDrive);
    fTracer->TraceDataBlock(buffer, 2, "[ get SIO length ]");
    if (cmd.Complete(fTracer)) {
        cmd.DataFrame(fTracer, buffer, 2);
    }
    return cmd.fResult;
}

int AtrSIOHandler::GetCode(Command& cmd)
{
    HighSpeedSIOCode* code = fHighSpeedCode;
    const unsigned length = code->GetCodeLength();
    MVX_ASSERT(length <= cMaxCodeLength);
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    uint8_t buffer[cMaxCodeLength];
    code->RelocateCode(buffer, static_cast<uint16_t>(cmd.Aux()));
    cmd.TraceResult(fTracer);
    fTracer->TraceGetSioCode(cmd.fDrive);
    fTracer->TraceDataBlock(buffer, length, "[ get SIO code ]");
    if (cmd.Complete(fTracer)) {
        cmd.DataFrame(fTracer, buffer, length);
    }
    return cmd.fResult;
}

int AtrSIOHandler::FormatActiveGeometry(Command& cmd)
{
    if (fImage->IsVirtualImage()) {
        const int result = Refuse(cmd, SIOTracer::eUnsupportedCommand);
        ReportVirtualRefusal(cmd.fDrive, "format");
        return result;
    }
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    if (fImage->IsWriteProtected()) {
        fDriveStatus = 0xBF;
        cmd.fResult = SIOTracer::eWriteProtected;
        cmd.TraceResult(fTracer);
        cmd.Error(fTracer);
        return cmd.fResult;
    }
    const bool wasChanged = fImage->IsChanged();
    if (!fImage->CreateImage(fActiveGeometry.fSectorLength, fActiveGeometry.fSectorsPerTrack,
                             fActiveGeometry.fTracks, fActiveGeometry.fSides)) {
        fDriveStatus = 0xBF;
        cmd.fResult = SIOTracer::eDiskImageError;
        cmd.TraceResult(fTracer);
        fTracer->TraceDebug("create image failed [%d %d]", fActiveGeometry.fSectorLength,
                            fActiveGeometry.fNumberOfSectors);
        cmd.Error(fTracer);
        return cmd.fResult;
    }
    fDriveStatus = 0xFF;
    TakeImageGeometry();
    if (!wasChanged && fImage->IsChanged()) {
        fTracer->IndicateDriveChanged(cmd.fDrive);
    }
    fTracer->IndicateDriveFormatChanged(cmd.fDrive);
    cmd.TraceResult(fTracer);
    cmd.Complete(fTracer);
    return cmd.fResult;
}

int AtrSIOHandler::AcceptOnly(Command& cmd)
{
    if (cmd.Acknowledge(fTracer)) {
        cmd.TraceResult(fTracer);
        cmd.Complete(fTracer);
    }
    return cmd.fResult;
}

int AtrSIOHandler::GetDateTime(Command& cmd)
{
    if (!cmd.Acknowledge(fTracer)) {
        return cmd.fResult;
    }
    const uint64_t now = fTimeSource ? fTimeSource->Now() : MiscUtils::get_current_time();
    uint8_t buffer[ClockFrames::cMaxLength] = {};
    // The frame always has its six bytes: zeros if the time cannot be read.
    ClockFrames::Build(eCmdDateTime, now, buffer);
    cmd.TraceResult(fTracer);
    fTracer->TraceApeTime(cmd.fDrive);
    fTracer->TraceDataBlock(buffer, 6, "[ apetime ]");
    if (cmd.Complete(fTracer)) {
        cmd.DataFrame(fTracer, buffer, 6);
    }
    return cmd.fResult;
}

int AtrSIOHandler::ReadLoaderSector(Command& cmd)
{
    return AnswerLoaderSector(cmd.fFrame, cmd.fWrapper, fTracer, fVestrixCode);
}
