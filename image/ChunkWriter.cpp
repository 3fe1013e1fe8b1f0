/*
 * Builds a chunk in one growing buffer whose first eight bytes are the header. The write methods
 * all go through Append, which enforces the open state and the size limit. Nested chunks are built
 * from the inside out: fill and close the child, append it to the parent, then close the parent,
 * and write the outermost one to the file.
 */
#include "image/ChunkWriter.h"

#include <cstring>
#include <zlib.h>

namespace {

constexpr size_t cHeaderLength = 8;
// Keeps the whole chunk, header included, countable in 32 bits.
constexpr size_t cMaxChunkLength = 0xFFFFFFFFu;

} // namespace

ChunkWriter::ChunkWriter(const char* id)
{
    fBuffer.reserve(16);
    // The header space comes first, so data always starts at offset 8 and the length can be filled
    // in later without moving anything.
    fBuffer.assign(cHeaderLength, 0);
    size_t i = 0;
    for (; id && i < 4 && id[i]; i++) {
        fBuffer[i] = static_cast<unsigned char>(id[i]);
    }
    for (; i < 4; i++) {
        fBuffer[i] = ' ';
    }
}

bool ChunkWriter::Append(const void* data, size_t length)
{
    // Subtracting from the limit avoids an overflow that adding the two sizes could cause. The
    // buffer never exceeds the limit, so the difference cannot wrap.
    if (!fOpen || length > cMaxChunkLength - fBuffer.size()) {
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    fBuffer.insert(fBuffer.end(), bytes, bytes + length);
    return true;
}

bool ChunkWriter::Write8(unsigned char value)
{
    return Append(&value, 1);
}

bool ChunkWriter::Write16(unsigned short value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                    static_cast<unsigned char>((value >> 8) & 0xFF)};
    return Append(bytes, 2);
}

bool ChunkWriter::Write32(unsigned value)
{
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
        static_cast<unsigned char>((value >> 16) & 0xFF), static_cast<unsigned char>((value >> 24) & 0xFF)};
    return Append(bytes, 4);
}

bool ChunkWriter::WriteBlock(const void* data, unsigned length)
{
    if (length > 0 && !data) {
        return false;
    }
    return Append(data, length);
}

bool ChunkWriter::AppendChunk(const RCPtr<ChunkWriter>& sub)
{
    // Only a closed child has its final length in the header; copying it earlier would store a
    // length of 0.
    if (!fOpen || sub.IsNull() || sub->IsOpen() || sub.GetRawPointer() == this) {
        return false;
    }
    return Append(sub->GetBytes(), sub->GetLength());
}

bool ChunkWriter::CloseChunk()
{
    if (!fOpen) {
        return false;
    }
    // The header does not count itself, but appended sub-chunks count with theirs. 300 data bytes
    // are stored as 2C 01 00 00.
    const size_t length = fBuffer.size() - cHeaderLength;
    for (int i = 0; i < 4; i++) {
        fBuffer[4 + i] = static_cast<unsigned char>((length >> (8 * i)) & 0xFF);
    }
    fBuffer.shrink_to_fit();
    fOpen = false;
    return true;
}

unsigned ChunkWriter::CalculateCRC32() const
{
    // zlib's crc32 takes lengths as uInt; feed the data in bounded pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    const unsigned char* p = fBuffer.data() + cHeaderLength;
    size_t left = fBuffer.size() - cHeaderLength;
    while (left > 0) {
        const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        crc = crc32(crc, p, piece);
        p += piece;
        left -= piece;
    }
    return static_cast<unsigned>(crc);
}

bool ChunkWriter::WriteToFile(const RCPtr<FileIO>& file) const
{
    if (fOpen || file.IsNull()) {
        return false;
    }
    return file->WriteBlock(fBuffer.data(), GetLength()) == GetLength();
}
