#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"
#include "image/FileIO.h"

#include <cstddef>

// A read view of one chunk of a chunk file (four-character id, little-endian
// 32-bit data length, data), or of the whole file as the outermost level. The
// file's bytes are held in memory, shared by all views of one file, so walking
// past a chunk costs the same whatever its length. Nothing is read outside a
// view's own data: every offset is checked against the chunk's end, and a
// sub-chunk is only handed out when its declared length fits inside this one.
class ChunkReader : public RefCounted {
public:
    // A reader without id over the open file, from its current position to its
    // end; none when the file is not open or holds more than maxLength bytes
    // from there (so an endless or oversized input is never read in full).
    static RCPtr<ChunkReader> CreateFileChunkReader(const RCPtr<FileIO>& file,
                                                    unsigned maxLength = 0xFFFFFFFFu);
    // A reader without id over a copy of the bytes.
    static RCPtr<ChunkReader> CreateMemoryChunkReader(const unsigned char* data, unsigned length);

    // The sub-chunk that starts at the read position, and moves the position past
    // it; none when no complete header is left or the declared length runs past
    // this chunk's end (the position then stays where it was).
    RCPtr<ChunkReader> GetNextSubChunk();

    // Calls GetNextSubChunk until a chunk with the id comes (skipping all others)
    // or none is left.
    RCPtr<ChunkReader> FindNextSubChunk(const char* id);

    // The four id characters, zero-terminated; null for the reader of the whole file.
    const char* GetChunkName() const { return fHasId ? fId : nullptr; }
    // True when the id equals the name padded with blanks to four characters.
    bool HasChunkName(const char* name) const;

    // Little-endian reads at the read position. On a failure (too few bytes left
    // in the chunk) the position stays unchanged.
    bool Read8(unsigned char& value);
    bool Read16(unsigned short& value);
    bool Read32(unsigned& value);
    bool ReadBlock(void* buffer, unsigned length);

    // CRC-32 of the whole data, independent of the read position.
    unsigned CalculateCRC32();

    unsigned GetDataLength() const { return fEnd - fStart; }
    unsigned GetPosition() const { return fPosition; }

private:
    class Bytes;
    ChunkReader(const RCPtr<Bytes>& bytes, unsigned start, unsigned end, const unsigned char* id);

    RCPtr<Bytes> fBytes;
    unsigned fStart;
    unsigned fEnd;
    unsigned fPosition = 0;
    bool fHasId;
    char fId[5] = {};
};
