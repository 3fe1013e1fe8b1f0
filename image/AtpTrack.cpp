/*
 * Keeps a track's sectors sorted by rotational position, looks them up as a turning head would
 * meet them, and converts the track to and from chunks. AddSector is the one place here where the
 * list grows, and FindSector relies on the order it keeps. Loading has a fixed order:
 * InitFromTrakChunk rebuilds the sector list, then SetTimingFromChunk gives those sectors their
 * times, matching entries to sectors by index alone. Saving mirrors this with CreateTrakChunk and
 * CreateTimingChunk.
 */
#include "image/AtpTrack.h"

#include "core/SIOTracer.h"
#include "image/AtpDumpIndent.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace {

// The last position within one rotation of 208333 microseconds.
constexpr unsigned cMaxPosition = 208332;
// A track's sectors are counted in 8 bits.
constexpr unsigned cMaxSectorsPerTrack = 255;

} // namespace

RCPtr<AtpSector> AtpTrack::GetSector(unsigned index) const
{
    if (index >= fSectors.size()) {
        return RCPtr<AtpSector>();
    }
    // The pointer refers to the track's own sector, so a position changed through it does not
    // re-sort the list.
    return fSectors[index];
}

void AtpTrack::AddSector(const RCPtr<AtpSector>& sector)
{
    if (sector.IsNull()) {
        return;
    }
    // Search from the back: sectors usually arrive in rotational order.
    size_t i = fSectors.size();
    // The strict comparison stops behind sectors of equal position: with 100, 500 and 900 in the
    // list, a new 500 steps over 900 only and goes in at index 2.
    while (i > 0 && fSectors[i - 1]->GetPosition() > sector->GetPosition()) {
        i--;
    }
    fSectors.insert(fSectors.begin() + static_cast<std::ptrdiff_t>(i), sector);
}

bool AtpTrack::FindSector(unsigned id, RCPtr<AtpSector>& result, unsigned position) const
{
    // Cleared first, so that both failing returns leave a null result.
    result = nullptr;
    const size_t count = fSectors.size();
    if (count == 0) {
        return false;
    }
    size_t start = 0;
    // With sectors at 100, 5000 and 9000 and position 6000, start becomes 2 and the search below
    // visits indexes 2, 0 and 1.
    while (start < count && fSectors[start]->GetPosition() < position) {
        start++;
    }
    // The position lies behind the last sector, so the next one to pass is the first of the
    // following rotation.
    if (start == count) {
        start = 0;
    }
    // Counting visits rather than indexes tries each sector once. Among sectors with the same ID,
    // the first one reached from the position wins.
    for (size_t n = 0; n < count; n++) {
        const RCPtr<AtpSector>& sector = fSectors[(start + n) % count];
        if (sector->GetID() == id) {
            result = sector;
            return true;
        }
    }
    return false;
}

RCPtr<ChunkWriter> AtpTrack::CreateTrakChunk() const
{
    RCPtr<ChunkWriter> chunk(new ChunkWriter("TRAK"));
    // These three words must keep the order in which InitFromTrakChunk reads them.
    chunk->Write32(fTrackNumber);
    chunk->Write32(GetNumberOfSectors());
    unsigned density = 0;
    if (fDensity == eFM || fDensity == eMFM) {
        density = fDensity;
    } else {
        // An unknown density is only reported. The word is still written as 0, which reads back as
        // eFM, so the layout of the chunk does not change.
        std::fprintf(stderr, "unknown track density!\n");
    }
    chunk->Write32(density);
    for (const RCPtr<AtpSector>& sector : fSectors) {
        chunk->AppendChunk(sector->CreateSectChunk());
    }
    chunk->CloseChunk();
    return chunk;
}

bool AtpTrack::InitFromTrakChunk(const RCPtr<ChunkReader>& reader, bool beQuiet)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    // Emptied before the checks, so even a null or foreign chunk leaves a track without sectors.
    // SetTimingFromChunk, in contrast, keeps the old state on refusal.
    fSectors.clear();
    if (reader.IsNull() || !reader->HasChunkName("TRAK")) {
        return false;
    }
    unsigned number, sectors, density;
    if (!reader->Read32(number) || !reader->Read32(sectors) || !reader->Read32(density)) {
        return false;
    }
    // Number and density are taken over before the sectors are read, and they stay if a sector
    // fails later; only the list is emptied then.
    fTrackNumber = number;
    if (density == eFM || density == eMFM) {
        fDensity = static_cast<EDensity>(density);
    } else {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "unknown density %d", static_cast<int>(density));
        }
        // An unknown density does not stop the load; the track goes on as FM.
        fDensity = eFM;
    }
    // The sectors are counted in 8 bits, so a track that declares 256 or more never
    // ends its count and fails once the "SECT" chunks run out. Such a track cannot
    // load, so its surplus sectors are checked but not kept.
    unsigned char counter = 0;
    while (sectors > cMaxSectorsPerTrack || counter < sectors) {
        RCPtr<ChunkReader> sect = reader->FindNextSubChunk("SECT");
        if (sect.IsNull()) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "cannot find SECT (%d) chunk in file", counter);
            }
            fSectors.clear();
            return false;
        }
        RCPtr<AtpSector> sector(new AtpSector());
        if (!sector->InitFromSectChunk(sect, beQuiet)) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "initialization of sector %d from SECT chunk failed",
                                     counter);
            }
            fSectors.clear();
            return false;
        }
        if (fSectors.size() < cMaxSectorsPerTrack) {
            AddSector(sector);
        }
        counter++;
    }
    return true;
}

RCPtr<ChunkWriter> AtpTrack::CreateTimingChunk() const
{
    RCPtr<ChunkWriter> chunk(new ChunkWriter("TTI1"));
    chunk->Write32(fTrackNumber);
    chunk->Write32(GetNumberOfSectors());
    for (const RCPtr<AtpSector>& sector : fSectors) {
        chunk->Write32(sector->GetPosition());
        chunk->Write32(sector->GetTimeLength());
    }
    chunk->CloseChunk();
    return chunk;
}

bool AtpTrack::SetTimingFromChunk(const RCPtr<ChunkReader>& reader, bool beQuiet)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (reader.IsNull() || !reader->HasChunkName("TTI1")) {
        return false;
    }
    unsigned number, sectors;
    if (!reader->Read32(number)) {
        return false;
    }
    // A mismatch means the chunk was made for another track, whose sector count could still agree
    // by chance.
    if (number != fTrackNumber) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError,
                                 "invalid track number in timing information: expected %u got %u", fTrackNumber,
                                 number);
        }
        return false;
    }
    if (!reader->Read32(sectors)) {
        return false;
    }
    if (sectors != fSectors.size()) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "invalid number of sectors in timing info of track %u",
                                 fTrackNumber);
        }
        return false;
    }
    // Check everything before changing anything, so a refused chunk leaves the
    // track as it was.
    std::vector<unsigned> timing(2 * fSectors.size());
    for (size_t i = 0; i < fSectors.size(); i++) {
        unsigned position, length;
        if (!reader->Read32(position)) {
            return false;
        }
        // Comparing with the previous entry needs i > 0. Positions 0, 4000, 4000 are refused at
        // the third entry, and 208332 is the highest value accepted.
        if (position > cMaxPosition || (i > 0 && position <= timing[2 * (i - 1)])) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "illegal sector position %u", position);
            }
            return false;
        }
        if (!reader->Read32(length)) {
            return false;
        }
        if (length > cMaxPosition) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "illegal sector time length %u", length);
            }
            return false;
        }
        // Each sector takes two neighbouring slots, position at 2 * i and time length at 2 * i +
        // 1.
        timing[2 * i] = position;
        timing[2 * i + 1] = length;
    }
    // Nothing in this pass can be refused. The new positions rise with the index, so the list is
    // still sorted without moving a sector.
    for (size_t i = 0; i < fSectors.size(); i++) {
        fSectors[i]->SetTiming(timing[2 * i], timing[2 * i + 1]);
    }
    return true;
}

void AtpTrack::Dump(std::ostream& out, unsigned indent) const
{
    out << AtpDumpIndent(indent) << "begin track number " << fTrackNumber << " {\n";
    const char* density = fDensity == eFM ? "FM" : fDensity == eMFM ? "MFM" : "<unknown>";
    out << AtpDumpIndent(indent + 1) << "density: " << density << '\n';
    if (fSectors.empty()) {
        out << AtpDumpIndent(indent + 1) << "empty track\n";
    } else {
        out << AtpDumpIndent(indent + 1) << "begin sectors {\n";
        for (const RCPtr<AtpSector>& sector : fSectors) {
            sector->Dump(out, indent + 2);
        }
        out << AtpDumpIndent(indent + 1) << "} // end sectors\n";
    }
    out << AtpDumpIndent(indent) << "} // end track number " << fTrackNumber << '\n';
}
