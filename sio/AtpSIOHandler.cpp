#include "sio/AtpSIOHandler.h"

#include "core/Clock.h"
#include "core/SIOTracer.h"
#include "dos/VestrixCode.h"
#include "sio/DriveStatusBits.h"
#include "sio/SIOWrapper.h"

#include <cstring>

namespace {

constexpr unsigned cSectorLength = 128;
constexpr int cStandardBaudrate = 19200;

enum ECommand : uint8_t {
    eCmdFormat = 0x21,
    eCmdFormatEnhanced = 0x22,
    eCmdPut = 0x50,
    eCmdRead = 0x52,
    eCmdStatus = 0x53,
    eCmdWrite = 0x57,
    eCmdLoaderSector = 0x6D
};

int Drive(const SIOCommandFrame& frame)
{
    return frame.fDevice - 0x30;
}

uint64_t ReceptionTime(const SIOCommandFrame& frame)
{
    return frame.fReceptionTime;
}

} // namespace

AtpSIOHandler::AtpSIOHandler(const RCPtr<AtpImage>& image)
    : fImage(image), fTracer(SIOTracer::GetInstance()), fVestrixCode(VestrixCode::GetInstance())
{
    if (fImage.IsNotNull()) {
        fDensity = fImage->GetTrackDensity(0);
    }
}

AtpSIOHandler::~AtpSIOHandler() = default;

RCPtr<DiskImage> AtpSIOHandler::GetDiskImage()
{
    return fImage;
}

RCPtr<const DiskImage> AtpSIOHandler::GetConstDiskImage() const
{
    return RCPtr<const AtpImage>(fImage.GetRawPointer());
}

unsigned AtpSIOHandler::CalculateStepTime(unsigned from, unsigned to)
{
    if (to > from) {
        return (to - from) * 20316 + 40470;
    }
    if (to < from) {
        return (from - to) * 20292 + 20154;
    }
    return 0;
}

bool AtpSIOHandler::SectorToTrackAndID(unsigned sector, unsigned& track, unsigned& id) const
{
    const unsigned perTrack = fDensity == eMFM ? 26 : 18;
    const unsigned last = fDensity == eMFM ? 1040 : 720;
    if (sector == 0 || sector > last) {
        return false;
    }
    track = (sector - 1) / perTrack;
    id = (sector - 1) % perTrack + 1;
    return true;
}

unsigned AtpSIOHandler::MoveHeadToTrack(unsigned track)
{
    const unsigned time = CalculateStepTime(fHeadTrack, track);
    fHeadTrack = track;
    return time;
}

unsigned AtpSIOHandler::CalculateMotorOnDelay(uint64_t time) const
{
    return time < fBusyUntil + cMotorRunTime ? 0 : cSpinUp;
}

unsigned AtpSIOHandler::LocateSector(uint64_t time, unsigned track, unsigned id, RCPtr<AtpSector>& found,
                                     Search& search)
{
    unsigned delay = CalculateMotorOnDelay(time);
    delay += MoveHeadToTrack(track);
    const unsigned position = static_cast<unsigned>((time + delay) % cRotation);
    search = Search();
    search.fTrack = track;
    search.fID = id;
    search.fHead = position;
    found = RCPtr<AtpSector>();
    if (fImage->GetTrackDensity(track) == fDensity && fImage->FindSector(track, id, found, position)) {
        delay += (found->GetPosition() + cRotation - position) % cRotation;
        delay += found->GetTimeLength();
        fLastStatus = found->GetStatus();
        const AtpTrack* sectors = fImage->GetTrack(track);
        for (unsigned i = 0; i < sectors->GetNumberOfSectors(); i++) {
            const RCPtr<AtpSector> sector = sectors->GetSector(i);
            if (sector->GetID() == id) {
                search.fCopies++;
                if (sector.GetRawPointer() == found.GetRawPointer()) {
                    search.fChosen = search.fCopies;
                }
            }
        }
    } else {
        found = RCPtr<AtpSector>();
        fLastStatus = 0xEF;
    }
    return delay;
}

void AtpSIOHandler::ScrambleWeakBytes(const AtpSector& found, uint8_t* buffer)
{
    for (unsigned i = found.GetWeakOffset(); i < cSectorLength; i++) {
        fWeakState ^= fWeakState << 13;
        fWeakState ^= fWeakState >> 17;
        fWeakState ^= fWeakState << 5;
        buffer[i] = static_cast<uint8_t>(fWeakState);
    }
}

void AtpSIOHandler::TraceSearch(int drive, const Search& search, const RCPtr<AtpSector>& found)
{
    const unsigned bits = SIOTracer::eTraceAtpDelays;
    if (found.IsNull()) {
        fTracer->TraceString(bits, "D%d: missing record: no sector with ID %u on track %u\n", drive, search.fID,
                             search.fTrack);
        return;
    }
    if (search.fCopies > 1) {
        fTracer->TraceString(bits, "D%d: phantom sector: track %u ID %u, copy %u of %u at %u us (head at %u us)\n",
                             drive, search.fTrack, search.fID, search.fChosen, search.fCopies, found->GetPosition(),
                             search.fHead);
    }
    if (!(found->GetStatus() & 0x10)) {
        fTracer->TraceString(bits, "D%d: missing record: track %u ID %u has no data field (status 0x%02x)\n", drive,
                             search.fTrack, search.fID, unsigned(found->GetStatus()));
    }
    if (search.fWeak) {
        fTracer->TraceString(bits, "D%d: weak sector: track %u ID %u, bytes %u-%u read at random\n", drive,
                             search.fTrack, search.fID, found->GetWeakOffset(), cSectorLength - 1);
    }
}

void AtpSIOHandler::Wait(uint64_t deadline)
{
    if (fTimeSource) {
        MiscUtils::wait_until(deadline, *fTimeSource);
    } else {
        MiscUtils::wait_until(deadline);
    }
}

int AtpSIOHandler::ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    if (fImage.IsNull()) {
        fTracer->TraceDebug("error - no image loaded into AtpSIOHandler!");
        return SIOTracer::eDiskImageError;
    }
    const int baudrate = wrapper->GetBaudrate();
    if (baudrate != cStandardBaudrate) {
        fTracer->TraceDebug("baudrate != 19200 (%d) - ignoring frame", baudrate);
        return 0;
    }
    fTracer->TraceCommandFrame(&frame.fDevice);
    switch (frame.fCommand) {
    case eCmdStatus:
        return GetStatus(frame, wrapper);
    case eCmdRead:
        return ReadSector(frame, wrapper);
    case eCmdPut:
    case eCmdWrite:
        return WriteSector(frame, wrapper);
    case eCmdFormat:
    case eCmdFormatEnhanced:
        return Format(frame, wrapper);
    case eCmdLoaderSector:
        // Reads no disk data: answered at once, the drive's timing state untouched.
        return AnswerLoaderSector(frame, wrapper, fTracer, fVestrixCode);
    default:
        return RefuseCommand(wrapper, fTracer, SIOTracer::eUnsupportedCommand);
    }
}

int AtpSIOHandler::IllegalSector(RCPtr<SIOWrapper>& wrapper, unsigned sector)
{
    RefuseCommand(wrapper, fTracer, SIOTracer::eIllegalSector);
    fTracer->TraceDebug("illegal sector number %d", sector);
    return SIOTracer::eIllegalSector;
}

int AtpSIOHandler::GetStatus(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    uint8_t status[4];
    status[0] = 0;
    if (ReceptionTime(frame) < fBusyUntil + cMotorRunTime) {
        status[0] |= eStatusMotorOn;
    }
    if (fDensity == eMFM) {
        status[0] |= eStatusEnhancedOrDoubleSided;
    }
    if (fImage->IsWriteProtected()) {
        status[0] |= eStatusWriteProtected;
    }
    status[1] = fLastStatus;
    status[2] = 0xE0;
    status[3] = 0;
    fTracer->TraceCommandOK();
    fTracer->TraceGetStatus(Drive(frame), false);
    fTracer->TraceDataBlock(status, sizeof status, "[ get status ]");
    if ((err = wrapper->SendComplete()) != 0) {
        fTracer->TraceDebug("send complete failed");
        return err;
    }
    if ((err = wrapper->SendDataFrame(status, sizeof status)) != 0) {
        fTracer->TraceDebug("send data frame failed");
        return err;
    }
    return 0;
}

int AtpSIOHandler::ReadSector(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    const unsigned sector = frame.fAux1 + 256u * frame.fAux2;
    unsigned track, id;
    if (!SectorToTrackAndID(sector, track, id)) {
        return IllegalSector(wrapper, sector);
    }
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    const uint64_t t = ReceptionTime(frame);
    uint8_t buffer[cSectorLength];
    std::memset(buffer, 0, sizeof buffer);
    RCPtr<AtpSector> found;
    Search search;
    unsigned delay = LocateSector(t, track, id, found, search);
    if (found.IsNotNull() && !found->GetData(buffer, sizeof buffer)) {
        fTracer->TraceDebug("get data from atp sector failed!");
        fLastStatus = 0xEF;
    } else if (found.IsNotNull() && found->HasWeakData()) {
        ScrambleWeakBytes(*found, buffer);
        search.fWeak = true;
    }
    if (fLastStatus != 0xFF) {
        delay += cRetryTime;
    }
    int result = 0;
    if (fLastStatus == 0xFF) {
        fTracer->TraceCommandOK();
    } else {
        result = SIOTracer::eAtpSectorStatus;
        fTracer->TraceCommandError(SIOTracer::eAtpSectorStatus, fLastStatus);
    }
    fTracer->TraceReadSector(Drive(frame), false, sector);
    fTracer->TraceAtpDelay(delay);
    TraceSearch(Drive(frame), search, found);
    fTracer->TraceDataBlock(buffer, sizeof buffer, "[ read sector ]");

    Wait(t + delay);
    if (fLastStatus == 0xFF) {
        if ((err = wrapper->SendComplete()) != 0) {
            fTracer->TraceDebug("send complete failed");
            return err;
        }
    } else if (wrapper->SendError() != 0) {
        fTracer->TraceDebug("send error failed");
        return SIOTracer::eAtpSectorStatus;
    }
    fBusyUntil = t + delay;
    if ((err = wrapper->SendDataFrame(buffer, sizeof buffer)) != 0) {
        fTracer->TraceDebug("send data frame failed");
        return result != 0 ? result : err;
    }
    return result;
}

int AtpSIOHandler::WriteSector(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    const unsigned sector = frame.fAux1 + 256u * frame.fAux2;
    const bool verify = frame.fCommand == eCmdWrite;
    unsigned track, id;
    if (!SectorToTrackAndID(sector, track, id)) {
        return IllegalSector(wrapper, sector);
    }
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    uint8_t buffer[cSectorLength];
    if ((err = wrapper->ReceiveDataFrame(buffer, sizeof buffer)) != 0) {
        fTracer->TraceCommandError(err, 0xFF);
        fTracer->TraceDebug("receive data frame failed");
        return err;
    }
    const uint64_t t = ReceptionTime(frame);
    const bool wasChanged = fImage->IsChanged();
    int result = 0;
    unsigned delay;
    RCPtr<AtpSector> found;
    Search search;
    bool searched = false;
    if (fImage->IsWriteProtected()) {
        result = SIOTracer::eWriteProtected;
        fLastStatus = 0xBF;
        delay = CalculateMotorOnDelay(t) + MoveHeadToTrack(track);
    } else {
        delay = LocateSector(t, track, id, found, search);
        searched = true;
        if (fLastStatus != 0xFF) {
            delay += cRetryTime;
        } else if (verify) {
            delay += cVerifyTime;
        }
        if (found.IsNotNull() && !found->SetData(buffer, sizeof buffer)) {
            fTracer->TraceDebug("set data of atp sector failed!");
            fLastStatus = 0xEF;
        }
        fImage->SetChanged(true);
    }
    if (fLastStatus == 0xFF) {
        fTracer->TraceCommandOK();
    } else {
        if (result == 0) {
            result = SIOTracer::eAtpSectorStatus;
        }
        fTracer->TraceCommandError(result, fLastStatus);
    }
    if (!wasChanged && fImage->IsChanged()) {
        fTracer->IndicateDriveChanged(Drive(frame));
    }
    if (verify) {
        fTracer->TraceWriteVerifySector(Drive(frame), false, sector);
    } else {
        fTracer->TraceWriteSector(Drive(frame), false, sector);
    }
    fTracer->TraceAtpDelay(delay);
    if (searched) {
        TraceSearch(Drive(frame), search, found);
    }
    fTracer->TraceDataBlock(buffer, sizeof buffer, verify ? "[ write sector ]" : "[ put sector ]");

    Wait(t + delay);
    if (fLastStatus == 0xFF) {
        if ((err = wrapper->SendComplete()) != 0) {
            fTracer->TraceDebug("send complete failed");
            return err;
        }
    } else if ((err = wrapper->SendError()) != 0) {
        fTracer->TraceDebug("send error failed");
        return result;
    }
    fBusyUntil = t + delay;
    return result;
}

int AtpSIOHandler::Format(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper)
{
    const bool enhanced = frame.fCommand == eCmdFormatEnhanced;
    int err = AcknowledgeCommand(wrapper, fTracer);
    if (err != 0) {
        return err;
    }
    fDensity = enhanced ? eMFM : eFM;
    const uint64_t t = ReceptionTime(frame);
    const bool wasChanged = fImage->IsChanged();
    unsigned delay = CalculateMotorOnDelay(t);
    delay += MoveHeadToTrack(0);

    int result = 0;
    uint8_t buffer[cSectorLength];
    if (fImage->IsWriteProtected()) {
        result = SIOTracer::eWriteProtected;
        fLastStatus = 0xBF;
        std::memset(buffer, 0, sizeof buffer);
    } else if (enhanced ? fImage->FormatEnhancedDensity() : fImage->FormatSingleDensity()) {
        fLastStatus = 0xFF;
        std::memset(buffer, 0xFF, sizeof buffer);
    } else {
        fTracer->TraceDebug("initialization of AtpImage failed");
        result = SIOTracer::eDiskImageError;
        fLastStatus = 0xBF;
        std::memset(buffer, 0, sizeof buffer);
    }
    if (fLastStatus == 0xFF) {
        fTracer->TraceCommandOK();
    } else {
        fTracer->TraceCommandError(result != 0 ? result : SIOTracer::eAtpSectorStatus, fLastStatus);
    }
    if (!wasChanged && fImage->IsChanged()) {
        fTracer->IndicateDriveChanged(Drive(frame));
    }
    fTracer->IndicateDriveFormatChanged(Drive(frame));
    if (enhanced) {
        fTracer->TraceFormatEnhanced(Drive(frame), false);
    } else {
        fTracer->TraceFormatDisk(Drive(frame), false);
    }
    fTracer->TraceAtpDelay(delay);
    fTracer->TraceDataBlock(buffer, sizeof buffer, enhanced ? "[ format enhanced density ]" : "[ format disk ]");

    Wait(t + delay);
    if (fLastStatus == 0xFF) {
        if ((err = wrapper->SendComplete()) != 0) {
            fTracer->TraceDebug("send complete failed");
            return result != 0 ? result : err;
        }
    } else if ((err = wrapper->SendError()) != 0) {
        fTracer->TraceDebug("send error failed");
        return result != 0 ? result : err;
    }
    if ((err = wrapper->SendDataFrame(buffer, sizeof buffer)) != 0) {
        fTracer->TraceDebug("send data frame failed");
        fBusyUntil = t + delay;
        return result != 0 ? result : err;
    }
    fBusyUntil = t + delay;
    return result;
}
