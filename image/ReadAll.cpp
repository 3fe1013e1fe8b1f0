#include "image/ReadAll.h"

#include <cstdint>

bool ReadAllBounded(FileIO& file, unsigned maxLength, std::vector<unsigned char>& data)
{
    data.clear();
    // The length is only taken where the file system knows it: a gzip stream
    // only knows it after decompressing everything.
    if (file.IsKnownLongerThan(maxLength)) {
        return false;
    }
    const uint64_t limit = uint64_t(maxLength) + 1;
    unsigned char piece[65536];
    for (;;) {
        const uint64_t room = limit - data.size();
        const unsigned want = room < sizeof(piece) ? unsigned(room) : unsigned(sizeof(piece));
        const unsigned got = file.ReadBlock(piece, want);
        data.insert(data.end(), piece, piece + got);
        if (data.size() > maxLength) {
            return false;
        }
        if (got < want) {
            return true;
        }
    }
}
