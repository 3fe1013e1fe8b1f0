// Lists an arbitrary disk the way lsdisk does, in all three modes.
// Input: one byte choosing the geometry, then records of a little-endian
// sector number followed by that sector's bytes (the last one may be short).
#include "SectorRecordImage.h"
#include "tools/DiskListing.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::fopen("/dev/null", "w");
    RCPtr<AtrMemoryImage> image = ImageFromSectorRecords(data, size);
    if (!image || !sink) {
        return 0;
    }
    ListImageDirectory(image, eListColumns, 4, sink);
    ListImageDirectory(image, eListTree, 4, sink);
    ListImageDirectory(image, eListRaw, 4, sink);
    return 0;
}
