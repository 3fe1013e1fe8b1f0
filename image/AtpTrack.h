#pragma once

#include "core/RCPtr.h"
#include "image/AtpSector.h"
#include "image/ChunkReader.h"
#include "image/ChunkWriter.h"

#include <iosfwd>
#include <vector>

// Recording density of a timed track: single density (FM) or enhanced density (MFM).
enum EDensity { eFM = 0, eMFM = 1 };

// One track of a timed image: its number, its density and its sectors in the
// order in which they pass under the head, which may include missing, duplicate
// or damaged sectors. Held by value in the image's track array.
class AtpTrack {
public:
    explicit AtpTrack(unsigned trackNumber = 0) : fTrackNumber(trackNumber) {}

    unsigned GetTrackNumber() const { return fTrackNumber; }
    void SetTrackNumber(unsigned number) { fTrackNumber = number; }
    EDensity GetDensity() const { return fDensity; }
    void SetDensity(EDensity density) { fDensity = density; }

    unsigned GetNumberOfSectors() const { return static_cast<unsigned>(fSectors.size()); }
    bool IsEmpty() const { return fSectors.empty(); }
    // The sector at that place in rotational order; null past the end.
    RCPtr<AtpSector> GetSector(unsigned index) const;

    void Clear() { fSectors.clear(); }
    // Inserts before the first sector with a greater position, so sectors of equal
    // position keep the order in which they were added.
    void AddSector(const RCPtr<AtpSector>& sector);

    // The sector with the ID that comes next under the head from the position:
    // the search starts at the first sector at or after the position and wraps
    // around the track. Clears the result and returns false when there is none.
    bool FindSector(unsigned id, RCPtr<AtpSector>& result, unsigned position) const;

    // "TRAK": track number, number of sectors, density, then a "SECT" per sector.
    RCPtr<ChunkWriter> CreateTrakChunk() const;
    // Replaces the sectors from a "TRAK" chunk (timing all 0, in file order).
    bool InitFromTrakChunk(const RCPtr<ChunkReader>& reader, bool beQuiet);

    // "TTI1": track number, number of sectors, then position and time length per sector.
    RCPtr<ChunkWriter> CreateTimingChunk() const;
    // Sets the timing of every sector from a "TTI1" chunk. Refuses a chunk that is
    // for another track or sector count, and positions that do not strictly
    // increase, since the list must stay in rotational order.
    bool SetTimingFromChunk(const RCPtr<ChunkReader>& reader, bool beQuiet);

    void Dump(std::ostream& out, unsigned indent) const;

private:
    std::vector<RCPtr<AtpSector>> fSectors;
    unsigned fTrackNumber;
    EDensity fDensity = eFM;
};
