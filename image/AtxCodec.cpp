#include "image/AtxCodec.h"

#include "core/RCPtr.h"
#include "core/SIOTracer.h"
#include "image/AtpImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned cHeaderLength = 48;
constexpr unsigned cTrackHeaderLength = 32;
constexpr unsigned cChunkHeaderLength = 8;
constexpr unsigned cSectorHeaderLength = 8;
constexpr unsigned cTracks = 40;
constexpr unsigned cMaxSectorsPerTrack = 255;
constexpr unsigned cMaxSectorID = 26;
constexpr unsigned cDataLength = AtpImage::cSectorLength;

// Header densities.
constexpr unsigned char cDensitySingle = 0;
constexpr unsigned char cDensityEnhanced = 1;
constexpr unsigned char cDensityDouble = 2;

// Record types and track flags.
constexpr unsigned cRecordTrack = 0x0000;
constexpr uint32_t cTrackFlagMFM = 0x00000002;

// Chunk types inside a track record.
constexpr unsigned char cChunkSectorData = 0x00;
constexpr unsigned char cChunkSectorList = 0x01;
constexpr unsigned char cChunkWeakData = 0x10;
constexpr unsigned char cChunkExtendedHeader = 0x11;
constexpr unsigned cNoWeakOffset = 0xFFFF;

// The FDC status as the file stores it: a set bit is an error, except the
// extended-header marker, which is the file's own.
constexpr unsigned char cFdcMissingData = 0x10;
constexpr unsigned char cFdcExtended = 0x40;

// Bytes pass the head every 64 microseconds in FM, every 32 in MFM.
constexpr unsigned cFMByteTime = 64;
constexpr unsigned cMFMByteTime = 32;

unsigned Le16(const unsigned char* p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Put16(std::vector<unsigned char>& out, size_t at, unsigned value)
{
    out[at] = static_cast<unsigned char>(value);
    out[at + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(std::vector<unsigned char>& out, size_t at, uint32_t value)
{
    for (unsigned i = 0; i < 4; i++) {
        out[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void PutChunkHeader(std::vector<unsigned char>& out, size_t at, uint32_t length, unsigned char type,
                    unsigned char index, unsigned data)
{
    Put32(out, at, length);
    out[at + 4] = type;
    out[at + 5] = index;
    Put16(out, at + 6, data);
}

// The time a sector of that recorded length takes to pass, from the standard
// 128-byte sector of its density.
unsigned SectorTime(EDensity density, unsigned physicalLength)
{
    const unsigned base = density == eMFM ? AtpImage::cEDSectorTime : AtpImage::cSDSectorTime;
    const unsigned byteTime = density == eMFM ? cMFMByteTime : cFMByteTime;
    return physicalLength > cDataLength ? base + (physicalLength - cDataLength) * byteTime : base;
}

// Errors of one load, silent when asked to be quiet.
class Report {
public:
    explicit Report(bool beQuiet) : fQuiet(beQuiet) {}
    template <typename... Args>
    bool Fail(const char* format, Args... args) const
    {
        if (!fQuiet) {
            SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, format, args...);
        }
        return false;
    }
    template <typename... Args>
    void Warn(const char* format, Args... args) const
    {
        if (!fQuiet) {
            SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, format, args...);
        }
    }

private:
    bool fQuiet;
};

// What the loader left out or changed, told once per file.
struct Adjustments {
    unsigned fUnaddressable = 0;
    unsigned fWrappedPositions = 0;
    unsigned fIgnoredWeakRanges = 0;
};

struct TrackChunk {
    unsigned char fType;
    unsigned fIndex;
    unsigned fValue;
    unsigned fOffset;
};

bool DecodeTrack(const unsigned char* record, unsigned length, unsigned fileOffset, AtpImage& image,
                 std::vector<bool>& seen, Adjustments& adjustments, const Report& report)
{
    if (length < cTrackHeaderLength) {
        return report.Fail("ATX track record at offset %u is too short (%u bytes)", fileOffset, length);
    }
    const unsigned track = record[8];
    const unsigned count = Le16(record + 10);
    const uint32_t flags = Le32(record + 16);
    const uint32_t chunkStart = Le32(record + 20);
    if (track >= cTracks) {
        return report.Fail("ATX track number %u out of range (0-39)", track);
    }
    if (seen[track]) {
        return report.Fail("ATX track %u appears twice", track);
    }
    seen[track] = true;
    if (count > cMaxSectorsPerTrack) {
        return report.Fail("ATX track %u lists %u sectors, more than a track can hold", track, count);
    }
    if (chunkStart < cTrackHeaderLength) {
        return report.Fail("ATX track %u: chunk offset %u points into the track header", track, chunkStart);
    }
    if (chunkStart > length) {
        return report.Fail("ATX track %u: chunk offset %u lies outside the track record", track, chunkStart);
    }

    // Walk the chunks; each one's length is checked before it is used, so a
    // damaged length can neither leave the record nor stand still.
    const unsigned char* list = nullptr;
    bool haveData = false;
    unsigned dataStart = 0;
    unsigned dataEnd = 0;
    std::vector<TrackChunk> extras;
    unsigned offset = chunkStart;
    while (offset < length) {
        if (length - offset < 4) {
            return report.Fail("ATX track %u: truncated chunk at offset %u", track, offset);
        }
        const uint32_t chunkLength = Le32(record + offset);
        if (chunkLength == 0) {
            break;
        }
        if (chunkLength < cChunkHeaderLength) {
            return report.Fail("ATX track %u: chunk at offset %u has an illegal length of %u bytes", track, offset,
                               chunkLength);
        }
        if (chunkLength > length - offset) {
            return report.Fail("ATX track %u: chunk at offset %u runs past the end of the track record", track,
                               offset);
        }
        const unsigned char type = record[offset + 4];
        if (type == cChunkSectorList) {
            if (list) {
                return report.Fail("ATX track %u has two sector lists", track);
            }
            if ((chunkLength - cChunkHeaderLength) / cSectorHeaderLength < count) {
                return report.Fail("ATX track %u: sector list too short for %u sectors", track, count);
            }
            list = record + offset + cChunkHeaderLength;
        } else if (type == cChunkSectorData) {
            if (haveData) {
                return report.Fail("ATX track %u has two sector data chunks", track);
            }
            haveData = true;
            dataStart = offset + cChunkHeaderLength;
            dataEnd = offset + chunkLength;
        } else if (type == cChunkWeakData || type == cChunkExtendedHeader) {
            extras.push_back({type, record[offset + 5], Le16(record + offset + 6), offset});
        }
        offset += chunkLength;
    }
    // Some preserved disks store their sector data after the chunk list's end
    // without a chunk of its own.
    if (!haveData) {
        dataStart = offset;
        dataEnd = length;
    }
    if (count > 0 && !list) {
        return report.Fail("ATX track %u has no sector list", track);
    }

    const EDensity density = (flags & cTrackFlagMFM) ? eMFM : eFM;
    image.SetTrackDensity(track, density);
    std::vector<RCPtr<AtpSector>> byIndex(count);
    for (unsigned i = 0; i < count; i++) {
        const unsigned char* header = list + i * cSectorHeaderLength;
        const unsigned id = header[0];
        const unsigned char fdc = header[1];
        unsigned position = Le16(header + 2);
        const uint32_t start = Le32(header + 4);
        if (id < 1 || id > cMaxSectorID) {
            adjustments.fUnaddressable++;
            continue;
        }
        if (position >= AtxCodec::cUnitsPerRotation) {
            adjustments.fWrappedPositions++;
            position %= AtxCodec::cUnitsPerRotation;
        }
        unsigned char data[cDataLength] = {};
        if (!(fdc & cFdcMissingData)) {
            if (start < dataStart || start > dataEnd || dataEnd - start < cDataLength) {
                return report.Fail("ATX track %u sector %u: data offset %u lies outside the sector data", track, id,
                                   start);
            }
            std::memcpy(data, record + start, cDataLength);
        }
        const unsigned char status = static_cast<unsigned char>(~(fdc & ~cFdcExtended));
        byIndex[i] = new AtpSector(id, cDataLength, data, AtxCodec::UnitsToMicroseconds(position),
                                   SectorTime(density, 0), status);
    }
    for (const TrackChunk& chunk : extras) {
        const bool weak = chunk.fType == cChunkWeakData;
        if (chunk.fIndex >= count) {
            return report.Fail("ATX track %u: %s chunk at offset %u for sector %u of %u", track,
                               weak ? "weak data" : "extended header", chunk.fOffset, chunk.fIndex, count);
        }
        const RCPtr<AtpSector>& sector = byIndex[chunk.fIndex];
        if (sector.IsNull()) {
            continue;
        }
        if (weak) {
            // Bytes past the first 128 never reach the computer.
            if (chunk.fValue != cNoWeakOffset && !sector->SetWeakOffset(chunk.fValue)) {
                adjustments.fIgnoredWeakRanges++;
            }
        } else {
            if (chunk.fValue > 3) {
                return report.Fail("ATX track %u sector %u: illegal extended sector size code %u", track,
                                   sector->GetID(), chunk.fValue);
            }
            sector->SetPhysicalLength(cDataLength << chunk.fValue);
            sector->SetTiming(sector->GetPosition(), SectorTime(density, sector->GetPhysicalLength()));
        }
    }
    std::vector<unsigned> positions;
    for (const RCPtr<AtpSector>& sector : byIndex) {
        if (sector.IsNotNull()) {
            positions.push_back(sector->GetPosition());
        }
    }
    std::sort(positions.begin(), positions.end());
    const auto same = std::adjacent_find(positions.begin(), positions.end());
    if (same != positions.end()) {
        return report.Fail("ATX track %u: two sectors at angular position %u", track,
                           AtxCodec::MicrosecondsToUnits(*same));
    }
    for (const RCPtr<AtpSector>& sector : byIndex) {
        if (sector.IsNotNull()) {
            image.AddSector(track, sector);
        }
    }
    return true;
}

} // namespace

unsigned AtxCodec::UnitsToMicroseconds(unsigned units)
{
    return static_cast<unsigned>((uint64_t(units) * AtpImage::cRotationTime + cUnitsPerRotation / 2) /
                                 cUnitsPerRotation);
}

unsigned AtxCodec::MicrosecondsToUnits(unsigned microseconds)
{
    const unsigned units = static_cast<unsigned>(
        (uint64_t(microseconds) * cUnitsPerRotation + AtpImage::cRotationTime / 2) / AtpImage::cRotationTime);
    // The last few microseconds of a rotation round up to a full turn.
    return units < cUnitsPerRotation ? units : cUnitsPerRotation - 1;
}

bool AtxCodec::IsAtxData(const unsigned char* data, unsigned length)
{
    return length >= 4 && std::memcmp(data, "AT8X", 4) == 0;
}

bool AtxCodec::Decode(const unsigned char* data, unsigned length, AtpImage& image, bool beQuiet)
{
    const Report report(beQuiet);
    if (length < cHeaderLength) {
        return report.Fail("ATX file too short for its header (%u bytes)", length);
    }
    if (!IsAtxData(data, length)) {
        return report.Fail("%s", "not an ATX file");
    }
    const unsigned density = data[18];
    if (density == cDensityDouble) {
        return report.Fail("%s", "double-density ATX images are not supported");
    }
    if (density != cDensitySingle && density != cDensityEnhanced) {
        return report.Fail("unknown ATX density %u", density);
    }
    const uint32_t start = Le32(data + 28);
    if (start < cHeaderLength) {
        return report.Fail("ATX track data offset %u points into the header", start);
    }
    if (start > length) {
        return report.Fail("ATX track data offset %u lies past the end of the file (%u bytes)", start, length);
    }
    image.SetNumberOfTracks(cTracks);
    image.SetDensity(density == cDensityEnhanced ? eMFM : eFM);
    std::vector<bool> seen(cTracks, false);
    Adjustments adjustments;
    // The records run to the end of the file; the header's end field is not
    // trusted, since some preserving tools leave records out of it.
    for (unsigned offset = start; offset < length;) {
        if (length - offset < 8) {
            return report.Fail("truncated ATX record at offset %u", offset);
        }
        const uint32_t recordLength = Le32(data + offset);
        const unsigned type = Le16(data + offset + 4);
        if (recordLength < 8) {
            return report.Fail("ATX record at offset %u has an illegal length of %u bytes", offset, recordLength);
        }
        if (recordLength > length - offset) {
            return report.Fail("ATX record at offset %u runs past the end of the file", offset);
        }
        if (type == cRecordTrack &&
            !DecodeTrack(data + offset, recordLength, offset, image, seen, adjustments, report)) {
            return false;
        }
        offset += recordLength;
    }
    if (adjustments.fUnaddressable > 0) {
        report.Warn("ATX image: %u sectors with IDs outside 1-26 left out (no drive can address them)",
                    adjustments.fUnaddressable);
    }
    if (adjustments.fWrappedPositions > 0) {
        report.Warn("ATX image: %u sector positions past one rotation taken modulo the rotation",
                    adjustments.fWrappedPositions);
    }
    if (adjustments.fIgnoredWeakRanges > 0) {
        report.Warn("ATX image: %u weak data ranges beyond the first 128 bytes ignored",
                    adjustments.fIgnoredWeakRanges);
    }
    return true;
}

bool AtxCodec::Encode(const AtpImage& image, std::vector<unsigned char>& file)
{
    const Report report(false);
    file.assign(cHeaderLength, 0);
    const unsigned tracks = image.GetNumberOfTracks();
    if (tracks > cTracks) {
        return report.Fail("an ATX image holds at most 40 tracks, this one has %u", tracks);
    }
    std::memcpy(file.data(), "AT8X", 4);
    Put16(file, 4, 1);
    Put16(file, 6, 1);
    Put16(file, 8, cCreator);
    Put16(file, 10, cCreatorVersion);
    file[18] = image.GetTrackDensity(0) == eMFM ? cDensityEnhanced : cDensitySingle;
    Put32(file, 28, cHeaderLength);

    unsigned droppedData = 0;
    unsigned durations = 0;
    for (unsigned t = 0; t < cTracks; t++) {
        const AtpTrack* track = t < tracks ? image.GetTrack(t) : nullptr;
        const unsigned count = track ? track->GetNumberOfSectors() : 0;
        if (count > cMaxSectorsPerTrack) {
            return report.Fail("track %u has %u sectors, more than an ATX track can hold", t, count);
        }
        const EDensity density = track ? track->GetDensity() : eFM;
        std::vector<unsigned char> fdc(count);
        std::vector<unsigned> units(count);
        unsigned withData = 0;
        unsigned extraChunks = 0;
        for (unsigned i = 0; i < count; i++) {
            const RCPtr<AtpSector> sector = track->GetSector(i);
            fdc[i] = static_cast<unsigned char>(~sector->GetStatus());
            if (fdc[i] & cFdcExtended) {
                return report.Fail("sector %u of track %u has status 0x%02x, which ATX cannot store",
                                   sector->GetID(), t, unsigned(sector->GetStatus()));
            }
            if (sector->GetPhysicalLength() != 0) {
                fdc[i] |= cFdcExtended;
                extraChunks++;
            }
            if (sector->HasWeakData()) {
                extraChunks++;
            }
            units[i] = MicrosecondsToUnits(sector->GetPosition());
            if (i > 0 && units[i] <= units[i - 1]) {
                return report.Fail("two sectors of track %u fall on ATX position %u", t, units[i]);
            }
            if (fdc[i] & cFdcMissingData) {
                std::vector<unsigned char> data(sector->GetDataLength());
                sector->GetData(data.data(), sector->GetDataLength());
                if (std::any_of(data.begin(), data.end(), [](unsigned char b) { return b != 0; })) {
                    droppedData++;
                }
            } else {
                withData++;
            }
            if (sector->GetTimeLength() != SectorTime(density, sector->GetPhysicalLength())) {
                durations++;
            }
        }
        const unsigned listLength = cChunkHeaderLength + count * cSectorHeaderLength;
        const unsigned dataLength = cChunkHeaderLength + withData * cDataLength;
        const unsigned recordLength =
            cTrackHeaderLength + listLength + dataLength + extraChunks * cChunkHeaderLength + cChunkHeaderLength;
        const size_t base = file.size();
        file.resize(base + recordLength, 0);
        Put32(file, base, recordLength);
        Put16(file, base + 4, cRecordTrack);
        file[base + 8] = static_cast<unsigned char>(t);
        Put16(file, base + 10, count);
        Put32(file, base + 16, density == eMFM ? cTrackFlagMFM : 0);
        Put32(file, base + 20, cTrackHeaderLength);

        size_t list = base + cTrackHeaderLength;
        PutChunkHeader(file, list, listLength, cChunkSectorList, 0, 0);
        const size_t dataChunk = list + listLength;
        PutChunkHeader(file, dataChunk, dataLength, cChunkSectorData, 0, 0);
        unsigned nextData = static_cast<unsigned>(dataChunk + cChunkHeaderLength - base);
        size_t extra = dataChunk + dataLength;
        for (unsigned i = 0; i < count; i++) {
            const RCPtr<AtpSector> sector = track->GetSector(i);
            const size_t header = list + cChunkHeaderLength + i * cSectorHeaderLength;
            file[header] = static_cast<unsigned char>(sector->GetID());
            file[header + 1] = fdc[i];
            Put16(file, header + 2, units[i]);
            if (!(fdc[i] & cFdcMissingData)) {
                Put32(file, header + 4, nextData);
                sector->GetData(file.data() + base + nextData, cDataLength);
                nextData += cDataLength;
            }
            if (sector->HasWeakData()) {
                PutChunkHeader(file, extra, cChunkHeaderLength, cChunkWeakData, static_cast<unsigned char>(i),
                               sector->GetWeakOffset());
                extra += cChunkHeaderLength;
            }
            if (sector->GetPhysicalLength() != 0) {
                unsigned code = 0;
                while ((cDataLength << code) < sector->GetPhysicalLength()) {
                    code++;
                }
                PutChunkHeader(file, extra, cChunkHeaderLength, cChunkExtendedHeader,
                               static_cast<unsigned char>(i), code);
                extra += cChunkHeaderLength;
            }
        }
        // The terminating chunk of length 0 is already zero.
    }
    Put32(file, 32, static_cast<uint32_t>(file.size()));
    if (droppedData > 0) {
        report.Warn("ATX keeps no data for sectors without a data field: the data of %u such sectors is not written",
                    droppedData);
    }
    if (durations > 0) {
        report.Warn("ATX keeps no sector durations: %u sectors will read back with their standard duration",
                    durations);
    }
    return true;
}
