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
// it (0xFF: no error; the bits are active-low).
class AtpSector : public RefCounted {
public:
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

    // Copy the data out or in; false, copying nothing, unless length equals the data length.
    bool GetData(unsigned char* buffer, unsigned length) const;
    bool SetData(const unsigned char* buffer, unsigned length);

    // The "SECT" chunk: ID, data length, status byte, data. Timing is not part of it.
    RCPtr<ChunkWriter> CreateSectChunk() const;
    // Replaces ID, status and data from a "SECT" chunk; accepts only IDs 1 to 26 and
    // 128 data bytes. Leaves the timing alone.
    bool InitFromSectChunk(const RCPtr<ChunkReader>& reader, bool beQuiet);

    // One line at the indentation level.
    void Dump(std::ostream& out, unsigned indent) const;

private:
    unsigned fID = 0;
    std::vector<unsigned char> fData;
    unsigned fPosition = 0;
    unsigned fTimeLength = 0;
    unsigned char fStatus = 0xFF;
};
