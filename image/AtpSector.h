#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"
#include "image/ChunkReader.h"
#include "image/ChunkWriter.h"

#include <iosfwd>
#include <vector>

// One sector of a timed track as it passes under the head: the ID written in its
// header, its data, where in the rotation it begins and how long it takes to
// pass (both in microseconds), and the controller status the drive reports for
// it (0xFF: no error; the bits are active-low). A sector may also carry weak
// data (the bytes from an offset on read differently on every read) and the
// physical length of a long sector, as preserved copy-protected disks record.
class AtpSector : public RefCounted {
public:
    static constexpr unsigned cNoWeakData = 0xFFFFFFFFu;

    // ID 0, no data, no timing, status 0xFF.
    AtpSector() = default;
    // Copies dataLength bytes of data; a null data pointer gives zero bytes.
    AtpSector(unsigned id, unsigned dataLength, const unsigned char* data, unsigned position, unsigned timeLength,
              unsigned char status);
    ~AtpSector() override = default;

    unsigned GetID() const { return fID; }
    unsigned GetDataLength() const { return static_cast<unsigned>(fData.size()); }
    unsigned GetPosition() const { return fPosition; }
    unsigned GetTimeLength() const { return fTimeLength; }
    unsigned char GetStatus() const { return fStatus; }
    void SetStatus(unsigned char status) { fStatus = status; }
    void SetTiming(unsigned position, unsigned timeLength)
    {
        fPosition = position;
        fTimeLength = timeLength;
    }

    // The first byte that reads differently on every read, or cNoWeakData.
    unsigned GetWeakOffset() const { return fWeakOffset; }
    bool HasWeakData() const { return fWeakOffset != cNoWeakData; }
    // False, changing nothing, unless the offset lies inside the data (or is cNoWeakData).
    bool SetWeakOffset(unsigned offset);
    // The length the sector has on the disk when it was recorded (128 to 1024 in
    // powers of two), or 0 when nothing was recorded.
    unsigned GetPhysicalLength() const { return fPhysicalLength; }
    // False, changing nothing, for lengths other than 0, 128, 256, 512 and 1024.
    bool SetPhysicalLength(unsigned length);

    // Copy the data out or in; false, copying nothing, unless length equals the data length.
    bool GetData(unsigned char* buffer, unsigned length) const;
    bool SetData(const unsigned char* buffer, unsigned length);

    // The "SECT" chunk: ID, data length, status byte, data, then a "WEAK" sub-chunk
    // (offset) and a "LONG" sub-chunk (physical length) for a sector that has
    // them. Timing is not part of it.
    RCPtr<ChunkWriter> CreateSectChunk() const;
    // Replaces ID, status, data, weak offset and physical length from a "SECT"
    // chunk; accepts only IDs 1 to 26 and 128 data bytes. Unknown sub-chunks are
    // skipped. Leaves the timing alone.
    bool InitFromSectChunk(const RCPtr<ChunkReader>& reader, bool beQuiet);

    // One line at the indentation level.
    void Dump(std::ostream& out, unsigned indent) const;

private:
    unsigned fID = 0;
    std::vector<unsigned char> fData;
    unsigned fPosition = 0;
    unsigned fTimeLength = 0;
    unsigned char fStatus = 0xFF;
    unsigned fWeakOffset = cNoWeakData;
    unsigned fPhysicalLength = 0;
};
