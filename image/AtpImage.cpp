#include "image/AtpImage.h"

#include "core/SIOTracer.h"
#include "image/AtpDumpIndent.h"
#include "image/AtxCodec.h"
#include "image/ChunkWriter.h"
#include "image/FileReplacer.h"
#include "image/GZFileIO.h"
#include "image/ImageFileName.h"
#include "image/ReadAll.h"
#include "image/StdFileIO.h"

#include <cstring>
#include <ostream>
#include <string>
#include <strings.h>

namespace {

constexpr unsigned cTrackSkew = 13414;
constexpr unsigned cSDSectorSpacing = 11072;
constexpr unsigned cEDSectorSpacing = 7680;
constexpr unsigned char cGoodStatus = 0xFF;

// Slot in the rotation of a sector of an interleaved track: odd IDs first.
unsigned InterleaveSlot(unsigned sector, unsigned sectorsPerTrack)
{
    return (sector & 1) ? (sector - 1) / 2 : (sectorsPerTrack + 1) / 2 + (sector - 2) / 2;
}

bool HasGzSuffix(const char* name)
{
    const size_t length = std::strlen(name);
    return length >= 4 && strcasecmp(name + length - 3, ".gz") == 0;
}

} // namespace

unsigned AtpImage::CalculateSDSectorPosition(unsigned track, unsigned sector)
{
    if (sector < 1 || sector > cSDSectorsPerTrack || track >= cStandardTracks) {
        return 0;
    }
    return (track * cTrackSkew + InterleaveSlot(sector, cSDSectorsPerTrack) * cSDSectorSpacing) % cRotationTime;
}

unsigned AtpImage::CalculateEDSectorPosition(unsigned track, unsigned sector)
{
    if (sector < 1 || sector > cEDSectorsPerTrack || track >= cStandardTracks) {
        return 0;
    }
    return (track * cTrackSkew + InterleaveSlot(sector, cEDSectorsPerTrack) * cEDSectorSpacing) % cRotationTime;
}

AtpImage::AtpImage(unsigned numberOfTracks)
{
    fTracks.reserve(numberOfTracks);
    for (unsigned i = 0; i < numberOfTracks; i++) {
        fTracks.emplace_back(i);
    }
}

unsigned AtpImage::GetNumberOfSectors() const
{
    if (fTracks.empty()) {
        return 0;
    }
    return fTracks[0].GetDensity() == eMFM ? cEDSectorsPerTrack * cStandardTracks
                                           : cSDSectorsPerTrack * cStandardTracks;
}

unsigned AtpImage::GetImageSize() const
{
    // Only a disk that has tracks can be enhanced density; a bare image counts as single density.
    if (!fTracks.empty() && fTracks[0].GetDensity() == eMFM) {
        return cEDSectorsPerTrack * cStandardTracks * cSectorLength;
    }
    return cSDSectorsPerTrack * cStandardTracks * cSectorLength;
}

void AtpImage::SetNumberOfTracks(unsigned numberOfTracks)
{
    fTracks.clear();
    fTracks.reserve(numberOfTracks);
    for (unsigned i = 0; i < numberOfTracks; i++) {
        fTracks.emplace_back(i);
    }
    SetChanged(true);
}

void AtpImage::SetDensity(EDensity density)
{
    for (AtpTrack& track : fTracks) {
        track.SetDensity(density);
    }
}

bool AtpImage::SetTrackDensity(unsigned track, EDensity density)
{
    if (track >= fTracks.size()) {
        return false;
    }
    fTracks[track].SetDensity(density);
    return true;
}

EDensity AtpImage::GetTrackDensity(unsigned track) const
{
    return track < fTracks.size() ? fTracks[track].GetDensity() : eFM;
}

const AtpTrack* AtpImage::GetTrack(unsigned track) const
{
    return track < fTracks.size() ? &fTracks[track] : nullptr;
}

bool AtpImage::AddSector(unsigned track, const RCPtr<AtpSector>& sector)
{
    if (track >= fTracks.size() || sector.IsNull()) {
        return false;
    }
    fTracks[track].AddSector(sector);
    return true;
}

bool AtpImage::FindSector(unsigned track, unsigned id, RCPtr<AtpSector>& result, unsigned position) const
{
    if (track >= fTracks.size()) {
        result = nullptr;
        return false;
    }
    return fTracks[track].FindSector(id, result, position);
}

bool AtpImage::FormatSingleDensity()
{
    SetNumberOfTracks(cStandardTracks);
    const unsigned char zero[cSectorLength] = {};
    for (unsigned t = 0; t < cStandardTracks; t++) {
        for (unsigned s = 1; s <= cSDSectorsPerTrack; s++) {
            fTracks[t].AddSector(RCPtr<AtpSector>(new AtpSector(s, cSectorLength, zero,
                                                                CalculateSDSectorPosition(t, s), cSDSectorTime,
                                                                cGoodStatus)));
        }
    }
    SetDensity(eFM);
    return true;
}

bool AtpImage::FormatEnhancedDensity()
{
    SetNumberOfTracks(cStandardTracks);
    const unsigned char zero[cSectorLength] = {};
    for (unsigned t = 0; t < cStandardTracks; t++) {
        for (unsigned s = 1; s <= cEDSectorsPerTrack; s++) {
            fTracks[t].AddSector(RCPtr<AtpSector>(new AtpSector(s, cSectorLength, zero,
                                                                CalculateEDSectorPosition(t, s), cEDSectorTime,
                                                                cGoodStatus)));
        }
    }
    SetDensity(eMFM);
    return true;
}

bool AtpImage::SectorToTrackAndID(unsigned sector, unsigned& track, unsigned& id) const
{
    const unsigned perTrack = GetTrackDensity(0) == eMFM ? cEDSectorsPerTrack : cSDSectorsPerTrack;
    if (sector == 0 || sector > perTrack * cStandardTracks) {
        return false;
    }
    track = (sector - 1) / perTrack;
    id = (sector - 1) % perTrack + 1;
    return true;
}

bool AtpImage::ReadSector(unsigned sector, unsigned char* buffer, unsigned bufferLength) const
{
    unsigned track, id;
    if (bufferLength != cSectorLength || !SectorToTrackAndID(sector, track, id)) {
        return false;
    }
    RCPtr<AtpSector> found;
    if (!FindSector(track, id, found, 0) || found->GetStatus() != cGoodStatus) {
        return false;
    }
    return found->GetData(buffer, bufferLength);
}

bool AtpImage::WriteSector(unsigned sector, const unsigned char* buffer, unsigned length)
{
    unsigned track, id;
    if (IsWriteProtected() || length != cSectorLength || !SectorToTrackAndID(sector, track, id)) {
        return false;
    }
    RCPtr<AtpSector> found;
    if (!FindSector(track, id, found, 0) || found->GetStatus() != cGoodStatus) {
        return false;
    }
    if (!found->SetData(buffer, length)) {
        return false;
    }
    SetChanged(true);
    return true;
}

bool AtpImage::WriteChunks(const RCPtr<FileIO>& file) const
{
    RCPtr<ChunkWriter> form(new ChunkWriter("FORM"));
    RCPtr<ChunkWriter> atp1(new ChunkWriter("ATP1"));
    RCPtr<ChunkWriter> info(new ChunkWriter("INFO"));
    info->Write32(GetNumberOfTracks());
    info->Write32(IsWriteProtected() ? 1 : 0);
    info->CloseChunk();
    bool ok = atp1->AppendChunk(info);
    for (const AtpTrack& track : fTracks) {
        ok = atp1->AppendChunk(track.CreateTrakChunk()) && ok;
    }
    atp1->CloseChunk();
    ok = form->AppendChunk(atp1) && ok;

    RCPtr<ChunkWriter> crc(new ChunkWriter("CRC1"));
    crc->Write32(atp1->CalculateCRC32());
    crc->CloseChunk();
    ok = form->AppendChunk(crc) && ok;

    RCPtr<ChunkWriter> timing(new ChunkWriter("TIM1"));
    timing->Write32(GetNumberOfTracks());
    for (const AtpTrack& track : fTracks) {
        ok = timing->AppendChunk(track.CreateTimingChunk()) && ok;
    }
    timing->CloseChunk();
    ok = form->AppendChunk(timing) && ok;
    form->CloseChunk();
    return ok && form->WriteToFile(file);
}

RCPtr<FileIO> AtpImage::CreateOutputFile(bool gzip) const
{
    if (gzip) {
        return RCPtr<FileIO>(new GZFileIO());
    }
    return RCPtr<FileIO>(new StdFileIO());
}

bool AtpImage::WriteImageToFile(const char* filename) const
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (!filename || !CheckWritableImageFileName(filename)) {
        return false;
    }
    const bool atx = IsAtxFileName(filename);
    if (!atx && !IsAtpFileName(filename)) {
        tracer->TraceMessage(SIOTracer::eError, "cannot write a timed image as \"%s\" (written as .atp or .atx)",
                             filename);
        return false;
    }
    // ATX is encoded whole first: an image it cannot hold touches no file.
    std::vector<unsigned char> atxBytes;
    if (atx && !AtxCodec::Encode(*this, atxBytes)) {
        return false;
    }
    // The new file replaces the old one only when complete, so a full disk never
    // costs the image that was there.
    FileReplacer replacer(filename);
    RCPtr<FileIO> file = CreateOutputFile(HasGzSuffix(filename));
    if (!replacer.Begin() || !file->OpenWrite(replacer.GetTempName())) {
        tracer->TraceMessage(SIOTracer::eError, "cannot create %s", filename);
        return false;
    }
    const unsigned atxLength = static_cast<unsigned>(atxBytes.size());
    const bool written = atx ? file->WriteBlock(atxBytes.data(), atxLength) == atxLength : WriteChunks(file);
    // Buffered bytes (and all gzip output) only reach the file on closing.
    const bool closed = file->Close();
    if (!written || !closed) {
        tracer->TraceMessage(SIOTracer::eError, "writing %s image failed!", atx ? "atx" : "atp");
        return false;
    }
    if (!replacer.Commit()) {
        tracer->TraceMessage(SIOTracer::eError, "cannot replace \"%s\"", filename);
        return false;
    }
    MarkSaved();
    return true;
}

bool AtpImage::InitFromInfoChunk(const RCPtr<ChunkReader>& reader)
{
    unsigned tracks, flags;
    if (!reader->Read32(tracks) || tracks > cMaxTracks) {
        return false;
    }
    SetNumberOfTracks(tracks);
    if (!reader->Read32(flags)) {
        return false;
    }
    SetWriteProtect((flags & 1) != 0);
    return true;
}

bool AtpImage::ReadFromChunks(const RCPtr<ChunkReader>& fileReader, bool beQuiet)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (fileReader.IsNull()) {
        return false;
    }
    RCPtr<ChunkReader> form = fileReader->FindNextSubChunk("FORM");
    if (form.IsNull()) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot find FORM chunk in file");
        }
        return false;
    }
    RCPtr<ChunkReader> atp1 = form->FindNextSubChunk("ATP1");
    if (atp1.IsNull()) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot find ATP1 chunk in file");
        }
        return false;
    }
    RCPtr<ChunkReader> info = atp1->FindNextSubChunk("INFO");
    if (info.IsNull()) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot find INFO chunk in file");
        }
        return false;
    }
    if (!InitFromInfoChunk(info)) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "initialization of AtpImage from INFO chunk failed");
        }
        return false;
    }

    const unsigned numberOfTracks = GetNumberOfTracks();
    for (unsigned i = 0; i < numberOfTracks; i++) {
        RCPtr<ChunkReader> trak = atp1->FindNextSubChunk("TRAK");
        if (trak.IsNull()) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "cannot find TRAK (%u) chunk in file", i);
            }
            return false;
        }
        if (!fTracks[i].InitFromTrakChunk(trak, beQuiet)) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "initialization of track %u from TRAK chunk failed", i);
            }
            return false;
        }
        if (fTracks[i].GetTrackNumber() != i) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "invalid track number: expected %u got %u", i,
                                     fTracks[i].GetTrackNumber());
            }
            return false;
        }
    }

    RCPtr<ChunkReader> crc = form->FindNextSubChunk("CRC1");
    if (crc.IsNull()) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot find CRC1 chunk in file");
        }
        return false;
    }
    unsigned storedCrc;
    if (!crc->Read32(storedCrc)) {
        return false;
    }
    if (storedCrc != atp1->CalculateCRC32()) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "checksum error");
        }
        return false;
    }

    RCPtr<ChunkReader> timing = form->FindNextSubChunk("TIM1");
    if (timing.IsNull()) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot find TIM1 chunk in file");
        }
        return false;
    }
    unsigned timingTracks;
    if (!timing->Read32(timingTracks)) {
        return false;
    }
    if (timingTracks != numberOfTracks) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "number of tracks in ATP1 and TIM1 chunk don't match");
        }
        return false;
    }
    for (unsigned i = 0; i < numberOfTracks; i++) {
        RCPtr<ChunkReader> tti = timing->FindNextSubChunk("TTI1");
        if (tti.IsNull()) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "cannot find TTI1 (%d) chunk in file", int(i));
            }
            return false;
        }
        if (!fTracks[i].SetTimingFromChunk(tti, beQuiet)) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError,
                                     "setting timing information of track %d from TTI1 chunk failed", int(i));
            }
            return false;
        }
    }
    return true;
}

bool AtpImage::ReadImageFromFile(const char* filename, bool beQuiet)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    fTracks.clear();
    if (!filename) {
        return false;
    }
    RCPtr<FileIO> file(new GZFileIO());
    if (!file->OpenRead(filename)) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot open \"%s\" for reading", filename);
        }
        return false;
    }
    // The whole file is taken in at once, never more than the largest image a
    // timed format can hold, so neither a huge nor an endless input holds up the
    // caller for longer than a real image would.
    std::vector<unsigned char> bytes;
    const bool complete = ReadAllBounded(*file, cMaxFileLength, bytes);
    file->Close();
    const unsigned length = static_cast<unsigned>(bytes.size());
    bool ok = false;
    if (AtxCodec::IsAtxData(bytes.data(), length)) {
        if (!complete || length > AtxCodec::cMaxFileLength) {
            if (!beQuiet) {
                tracer->TraceMessage(SIOTracer::eError, "ATX file too large (more than %u bytes)",
                                     AtxCodec::cMaxFileLength);
            }
        } else {
            SetWriteProtect(false);
            ok = AtxCodec::Decode(bytes.data(), length, *this, beQuiet);
        }
    } else if (!complete) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "ATP file too large (more than %u bytes)", cMaxFileLength);
        }
    } else {
        ok = ReadFromChunks(ChunkReader::CreateMemoryChunkReader(bytes.data(), length), beQuiet);
    }
    if (!ok) {
        // Whatever was read of a refused file is not an image.
        fTracks.clear();
        SetWriteProtect(false);
    }
    SetChanged(false);
    return ok;
}

void AtpImage::Dump(std::ostream& out, unsigned indent) const
{
    out << AtpDumpIndent(indent) << "begin AtpImage {\n";
    out << AtpDumpIndent(indent + 1) << "Tracks: " << GetNumberOfTracks() << '\n';
    out << AtpDumpIndent(indent + 1) << "write protected: " << (IsWriteProtected() ? "yes" : "no") << '\n';
    for (const AtpTrack& track : fTracks) {
        track.Dump(out, indent + 1);
    }
    out << AtpDumpIndent(indent) << "} // end AtpImage\n";
}
