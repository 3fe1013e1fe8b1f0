// Lists an arbitrary disk the way lsdisk does, in all three modes.
// Input: one byte choosing the geometry, then records of a little-endian
// sector number followed by that sector's bytes (the last one may be short).
#include "image/AtrMemoryImage.h"
#include "tools/DiskListing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Geometry {
    unsigned fSectorLength;
    unsigned fSectors;
};

const Geometry cGeometries[] = {
    {128, 720}, {128, 1040}, {256, 720}, {256, 1440}, {128, 2000}, {128, 367}, {256, 4000}, {128, 368},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::fopen("/dev/null", "w");
    if (size < 1 || !sink) {
        return 0;
    }
    const Geometry& g = cGeometries[data[0] % (sizeof(cGeometries) / sizeof(cGeometries[0]))];
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (!image->CreateImage(g.fSectorLength, g.fSectors)) {
        return 0;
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
    ListImageDirectory(image, eListColumns, 4, sink);
    ListImageDirectory(image, eListTree, 4, sink);
    ListImageDirectory(image, eListRaw, 4, sink);
    return 0;
}
