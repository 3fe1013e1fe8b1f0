#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"
#include "image/FileIO.h"

#include <cstddef>
#include <vector>

// One chunk of a chunk file being built in memory: a four-character id, a
// little-endian 32-bit data length and the data, which may hold values and
// complete sub-chunks in any mix. A finished sub-chunk is copied into its parent;
// the outermost chunk is written to the file in one piece. All values are
// written little-endian, without any padding.
class ChunkWriter : public RefCounted {
public:
    // Uses the first four characters of the id; a shorter id is padded with blanks.
    explicit ChunkWriter(const char* id);

    // Append to the data; false, appending nothing, once the chunk is closed.
    bool Write8(unsigned char value);
    bool Write16(unsigned short value);
    bool Write32(unsigned value);
    bool WriteBlock(const void* data, unsigned length);

    // Copies the closed sub-chunk, header included. False, appending nothing, when
    // this chunk is closed or the sub-chunk is still open.
    bool AppendChunk(const RCPtr<ChunkWriter>& sub);

    // Stores the data length in the header and ends all writing; false when already closed.
    bool CloseChunk();
    bool IsOpen() const { return fOpen; }

    // CRC-32 of the data, the bytes after the 8-byte header.
    unsigned CalculateCRC32() const;

    // Writes the whole chunk, header included, at the file's position. False while
    // the chunk is open or when the file takes fewer bytes.
    bool WriteToFile(const RCPtr<FileIO>& file) const;

    // The chunk's bytes, header included (the length field is 0 until closed).
    const unsigned char* GetBytes() const { return fBuffer.data(); }
    unsigned GetLength() const { return static_cast<unsigned>(fBuffer.size()); }

private:
    bool Append(const void* data, std::size_t length);

    bool fOpen = true;
    std::vector<unsigned char> fBuffer;
};
