#pragma once

#include "core/RCPtr.h"
#include "image/AtpImage.h"
#include "sio/AbstractSIOHandler.h"

#include <cstdint>

class SIOTracer;
class VestrixCode;
namespace MiscUtils {
class TimeSource;
}

// A single/enhanced density drive serving a timed-track image with a real
// drive's timing: motor spin-up, head steps, the wait for a sector to come under
// the head (the rotation is locked to the absolute clock), the sector's own
// duration and the retries before an error. Missing, duplicate and faulty sectors
// are answered as the drive would, so copy protection checks see real behaviour:
// of several sectors with one ID the one next under the head answers, and weak
// bytes read differently on every read. Answers only frames that arrive at
// 19200 bit/s. The boot loader's sector command is answered as by the sector
// drive, so loader disks boot from here too.
class AtpSIOHandler : public AbstractSIOHandler {
public:
    static constexpr unsigned cRotation = 208333;
    static constexpr unsigned cSpinUp = 500000;
    static constexpr uint64_t cMotorRunTime = 8000000;
    static constexpr unsigned cRetryTime = 3125000;
    static constexpr unsigned cVerifyTime = 208333;

    // The image may be null; such a drive answers nothing.
    explicit AtpSIOHandler(const RCPtr<AtpImage>& image);
    ~AtpSIOHandler() override;

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override;

    // The timing model has no high-speed or XF551 mode: both are refused.
    bool EnableHighSpeed(bool) override { return false; }
    bool EnableXF551Mode(bool) override { return false; }

    bool IsAtpSIOHandler() const override { return true; }

    RCPtr<DiskImage> GetDiskImage() override;
    RCPtr<const DiskImage> GetConstDiskImage() const override;

    // The clock that the answer waits on; null means the system clock. It must run
    // in the time base of the frames' reception times.
    void SetTimeSource(MiscUtils::TimeSource* source) { fTimeSource = source; }

    // Microseconds the head needs from one track to another; 0 for equal tracks.
    static unsigned CalculateStepTime(unsigned from, unsigned to);

private:
    // False for a sector that does not exist in the current density.
    bool SectorToTrackAndID(unsigned sector, unsigned& track, unsigned& id) const;
    unsigned MoveHeadToTrack(unsigned track);
    unsigned CalculateMotorOnDelay(uint64_t time) const;
    // The delay until the sector has passed the head, with the last status set;
    // found is null when the track holds no such sector in the drive's density.
    // What the search met beyond the delay, for the level-2 trace.
    struct Search {
        unsigned fTrack = 0;
        unsigned fID = 0;
        unsigned fHead = 0;   // rotational position when the head was over the track
        unsigned fCopies = 0; // sectors with the ID on the track
        unsigned fChosen = 0; // which of them came first, counted from 1
        bool fWeak = false;   // the data was read with fresh weak bytes
    };
    unsigned LocateSector(uint64_t time, unsigned track, unsigned id, RCPtr<AtpSector>& found, Search& search);
    // Replaces the weak bytes of a sector just read with fresh ones.
    void ScrambleWeakBytes(const AtpSector& found, uint8_t* buffer);
    // The level-2 lines of a search: phantom chosen, missing record, weak sector.
    void TraceSearch(int drive, const Search& search, const RCPtr<AtpSector>& found);
    void Wait(uint64_t deadline);

    int GetStatus(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);
    int ReadSector(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);
    int WriteSector(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);
    int Format(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper);
    int IllegalSector(RCPtr<SIOWrapper>& wrapper, unsigned sector);

    RCPtr<AtpImage> fImage;
    EDensity fDensity = eFM;
    unsigned fHeadTrack = 0;
    uint8_t fLastStatus = 0xFF;
    uint64_t fBusyUntil = 0;
    SIOTracer* fTracer;
    // Taken at construction, so that no command creates it on the bus path.
    const VestrixCode* fVestrixCode;
    MiscUtils::TimeSource* fTimeSource = nullptr;
    // State of the generator of weak bytes (xorshift; never 0).
    uint32_t fWeakState = 0x2545F491u;
};
