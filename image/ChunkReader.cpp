/*
 * Gives bounds-checked read access to nested chunks held in one memory buffer. The two factory
 * functions load or copy the bytes once, and each sub-chunk reader then shares that buffer through
 * fBytes and differs only in its fStart to fEnd range. fPosition counts from fStart, so a
 * sub-reader starts at 0 and reading it does not move its parent. The walking and reading methods
 * of one reader do share its position, so the order of calls decides what comes next.
 */
#include "image/ChunkReader.h"

#include "image/ReadAll.h"

#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

// The bytes of one file, shared by every view into it.
class ChunkReader::Bytes : public RefCounted {
public:
    std::vector<unsigned char> fData;
};

// The id points at four raw header bytes without a terminator. Copying exactly four into the
// zeroed five-byte fId leaves the last byte as the terminating zero.
ChunkReader::ChunkReader(const RCPtr<Bytes>& bytes, unsigned start, unsigned end, const unsigned char* id)
    : fBytes(bytes), fStart(start), fEnd(end), fHasId(id != nullptr)
{
    if (id) {
        std::memcpy(fId, id, 4);
    }
}

RCPtr<ChunkReader> ChunkReader::CreateFileChunkReader(const RCPtr<FileIO>& file, unsigned maxLength)
{
    if (file.IsNull() || !file->IsOpen()) {
        return RCPtr<ChunkReader>();
    }
    RCPtr<Bytes> bytes(new Bytes());
    if (!ReadAllBounded(*file, maxLength, bytes->fData)) {
        return RCPtr<ChunkReader>();
    }
    const std::vector<unsigned char>& data = bytes->fData;
    return RCPtr<ChunkReader>(new ChunkReader(bytes, 0, static_cast<unsigned>(data.size()), nullptr));
}

RCPtr<ChunkReader> ChunkReader::CreateMemoryChunkReader(const unsigned char* data, unsigned length)
{
    RCPtr<Bytes> bytes(new Bytes());
    // An empty input never touches the data pointer, so it may be null when length is 0.
    if (length > 0) {
        bytes->fData.assign(data, data + length);
    }
    return RCPtr<ChunkReader>(new ChunkReader(bytes, 0, length, nullptr));
}

RCPtr<ChunkReader> ChunkReader::GetNextSubChunk()
{
    // The sum is made in 64 bits because start, position and a declared length near 4 GB could
    // wrap in 32 bits and pass the end check.
    const uint64_t headerStart = uint64_t(fStart) + fPosition;
    if (headerStart + 8 > fEnd) {
        return RCPtr<ChunkReader>();
    }
    const unsigned char* header = fBytes->fData.data() + headerStart;
    const uint32_t length = uint32_t(header[4]) | (uint32_t(header[5]) << 8) | (uint32_t(header[6]) << 16) |
                            (uint32_t(header[7]) << 24);
    const uint64_t dataStart = headerStart + 8;
    if (dataStart + length > fEnd) {
        return RCPtr<ChunkReader>();
    }
    RCPtr<ChunkReader> sub(new ChunkReader(fBytes, static_cast<unsigned>(dataStart),
                                           static_cast<unsigned>(dataStart + length), header));
    // The position moves by exactly header plus data, with no rounding to an even offset: a 5-byte
    // chunk advances it by 13. The sum fits in 32 bits because the chunk was just found to end
    // within fEnd.
    fPosition += 8 + length;
    return sub;
}

// Skipped chunks stay skipped even when the search fails, and the class has no rewind, so look for
// ids in file order. A null id searches for four blanks.
RCPtr<ChunkReader> ChunkReader::FindNextSubChunk(const char* id)
{
    char padded[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && id && id[i]; i++) {
        padded[i] = id[i];
    }
    // Skipped chunks are stepped over in place: no reader is made for them.
    for (;;) {
        const uint64_t headerStart = uint64_t(fStart) + fPosition;
        if (headerStart + 8 > fEnd) {
            return RCPtr<ChunkReader>();
        }
        const unsigned char* header = fBytes->fData.data() + headerStart;
        if (std::memcmp(header, padded, 4) == 0) {
            // The position still stands on the matching header, so GetNextSubChunk checks the
            // length and does the advance.
            return GetNextSubChunk();
        }
        const uint64_t length = uint64_t(header[4]) | (uint64_t(header[5]) << 8) | (uint64_t(header[6]) << 16) |
                                (uint64_t(header[7]) << 24);
        if (headerStart + 8 + length > fEnd) {
            return RCPtr<ChunkReader>();
        }
        fPosition += static_cast<unsigned>(8 + length);
    }
}

bool ChunkReader::HasChunkName(const char* name) const
{
    if (!fHasId || !name) {
        return false;
    }
    char padded[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && name[i]; i++) {
        padded[i] = name[i];
    }
    return std::memcmp(fId, padded, 4) == 0;
}

// All or nothing: a short chunk copies no bytes, which is why Read16 and Read32 leave their value
// untouched on failure.
bool ChunkReader::ReadBlock(void* buffer, unsigned length)
{
    const uint64_t from = uint64_t(fStart) + fPosition;
    if (from + length > fEnd) {
        return false;
    }
    if (length > 0) {
        std::memcpy(buffer, fBytes->fData.data() + from, length);
    }
    fPosition += length;
    return true;
}

bool ChunkReader::Read8(unsigned char& value)
{
    return ReadBlock(&value, 1);
}

bool ChunkReader::Read16(unsigned short& value)
{
    unsigned char b[2];
    if (!ReadBlock(b, 2)) {
        return false;
    }
    value = static_cast<unsigned short>(b[0] | (b[1] << 8));
    return true;
}

bool ChunkReader::Read32(unsigned& value)
{
    unsigned char b[4];
    if (!ReadBlock(b, 4)) {
        return false;
    }
    value = unsigned(b[0]) | (unsigned(b[1]) << 8) | (unsigned(b[2]) << 16) | (unsigned(b[3]) << 24);
    return true;
}

unsigned ChunkReader::CalculateCRC32()
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // Empty data yields zlib's start value, 0.
    if (fEnd > fStart) {
        crc = crc32(crc, fBytes->fData.data() + fStart, fEnd - fStart);
    }
    return static_cast<unsigned>(crc);
}
