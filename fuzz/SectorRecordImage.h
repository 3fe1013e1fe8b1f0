#pragma once

// The input form of the fuzz targets that read file systems: one byte choosing
// the geometry, then records of a little-endian sector number followed by that
// sector's bytes (the last one may be short).
#include "image/AtrMemoryImage.h"

#include <cstdint>
#include <cstring>

namespace {

struct FuzzGeometry {
    unsigned fSectorLength;
    unsigned fSectors;
};

const FuzzGeometry cFuzzGeometries[] = {
    {128, 720}, {128, 1040}, {256, 720}, {256, 1440}, {128, 2000}, {128, 367}, {256, 4000}, {128, 368},
};

// The image the input describes, or null for an empty input.
RCPtr<AtrMemoryImage> ImageFromSectorRecords(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return RCPtr<AtrMemoryImage>();
    }
    const FuzzGeometry& g = cFuzzGeometries[data[0] % (sizeof(cFuzzGeometries) / sizeof(cFuzzGeometries[0]))];
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (!image->CreateImage(g.fSectorLength, g.fSectors)) {
        return RCPtr<AtrMemoryImage>();
    }
    size_t pos = 1;
    uint8_t sector[256];
    while (pos + 2 <= size) {
        const unsigned number = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        const unsigned length = image->GetSectorLength(number);
        const size_t take = length ? (size - pos < length ? size - pos : length) : 0;
        std::memset(sector, 0, sizeof(sector));
        std::memcpy(sector, data + pos, take);
        pos += take;
        if (length) {
            image->WriteSector(number, sector, length);
        }
    }
    return image;
}

} // namespace
