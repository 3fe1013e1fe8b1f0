#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The last bytes of a stream that nobody else keeps (what went to a print
// command, say): a ring whose size is fixed when it is made, and the count of
// every byte ever added, so that a reader can ask for what came after a point
// it saw before. Adding never allocates, so it may run while a frame is
// answered; the oldest bytes give way to new ones.
class TailBuffer {
public:
    // capacity > 0: the most bytes kept.
    explicit TailBuffer(size_t capacity);

    TailBuffer(const TailBuffer&) = delete;
    TailBuffer& operator=(const TailBuffer&) = delete;

    void Append(const uint8_t* data, size_t length);

    size_t GetCapacity() const { return fCapacity; }
    // Every byte added since it was made, also those no longer kept.
    uint64_t GetTotal() const { return fTotal; }
    // The kept bytes from stream position start to the end: from the oldest
    // one kept when start lies before it, nothing when start is at or past the end.
    std::string CopyFrom(uint64_t start) const;

private:
    std::unique_ptr<uint8_t[]> fData;
    size_t fCapacity;
    uint64_t fTotal = 0;
};
