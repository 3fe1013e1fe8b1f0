#include "core/TailBuffer.h"

#include "core/Assert.h"

#include <algorithm>
#include <cstring>

TailBuffer::TailBuffer(size_t capacity) : fData(new uint8_t[capacity]), fCapacity(capacity)
{
    MVX_ASSERT(capacity > 0);
}

void TailBuffer::Append(const uint8_t* data, size_t length)
{
    // Of a piece longer than the ring, only its end can stay.
    if (length > fCapacity) {
        fTotal += length - fCapacity;
        data += length - fCapacity;
        length = fCapacity;
    }
    while (length > 0) {
        const size_t at = static_cast<size_t>(fTotal % fCapacity);
        const size_t count = std::min(length, fCapacity - at);
        std::memcpy(fData.get() + at, data, count);
        fTotal += count;
        data += count;
        length -= count;
    }
}

std::string TailBuffer::CopyFrom(uint64_t start) const
{
    const uint64_t oldest = fTotal > fCapacity ? fTotal - fCapacity : 0;
    start = std::max(start, oldest);
    std::string text;
    if (start >= fTotal) {
        return text;
    }
    text.reserve(static_cast<size_t>(fTotal - start));
    while (start < fTotal) {
        const size_t at = static_cast<size_t>(start % fCapacity);
        const size_t count = static_cast<size_t>(std::min<uint64_t>(fTotal - start, fCapacity - at));
        text.append(reinterpret_cast<const char*>(fData.get() + at), count);
        start += count;
    }
    return text;
}
