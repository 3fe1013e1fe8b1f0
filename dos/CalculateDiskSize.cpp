#include "dos/CalculateDiskSize.h"

#include "core/Directory.h"
#include "core/RCPtr.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr unsigned cMaxEntries = 64;
constexpr size_t cMaxPathLength = 4094;
// Far beyond any image: stops counting early for huge trees.
constexpr unsigned long long cEnough = 1ULL << 40;

unsigned long long SectorsFor(unsigned long long bytes, unsigned sectorLength)
{
    return std::max<unsigned long long>(1, (bytes + sectorLength - 4) / (sectorLength - 3));
}

// What a tree needs: sectors of file data (long-name files included) and the
// number of directories (the main one included).
struct TreeCount {
    unsigned long long fFileSectors = 0;
    unsigned long long fDirectories = 0;
    bool Enough() const { return fFileSectors + 8 * fDirectories > cEnough; }
};

void CountDirectorySectors(const std::string& path, unsigned sectorLength, bool withLongNames, TreeCount& n)
{
    n.fDirectories++;
    if (n.Enough()) {
        return;
    }
    RCPtr<Directory> dir(new Directory);
    dir->Read(path.c_str(), true, true);

    size_t last = path.rfind('/');
    std::string component = (last == std::string::npos) ? path : path.substr(last + 1);
    unsigned long long text = (path == "/") ? 2 : 1 + std::min<size_t>(component.size(), 40);

    unsigned counted = 0;
    for (unsigned i = 0; i < dir->GetCount() && counted < cMaxEntries; i++) {
        const Directory::Entry* e = dir->GetEntry(i);
        if (e->fType == Directory::eFile) {
            n.fFileSectors += SectorsFor(e->fSize, sectorLength);
            text += 13 + std::min<unsigned>(e->fNameLength, 38);
            counted++;
        } else if (e->fType == Directory::eDirectory) {
            const std::string sub = (path == "/" ? std::string() : path) + "/" + e->fName;
            // A path the fill cannot use is not descended into, but counted as an entry.
            if (sub.size() <= cMaxPathLength) {
                CountDirectorySectors(sub, sectorLength, withLongNames, n);
            }
            text += 15 + std::min<unsigned>(e->fNameLength, 36);
            counted++;
        }
    }
    if (withLongNames && counted < cMaxEntries) {
        n.fFileSectors += (text + sectorLength - 4) / (sectorLength - 3);
    }
}

// The smallest image (from at least sectors) that holds the tree as the fill
// lays it out: file data takes the lowest free sectors, each sub-directory a
// whole free group of 8 from sector 376 on, so file data beyond the sectors
// below 376 uses up whole groups as well.
unsigned long long SizeForLayout(const TreeCount& n, unsigned sectorLength)
{
    // Enough sectors in all: data, directories, boot sectors and the VTOC.
    const unsigned long long used = 8 * n.fDirectories + n.fFileSectors + 3;
    unsigned long long v = CountVtocSectors(used, sectorLength);
    v = CountVtocSectors(used + v, sectorLength);
    unsigned long long size = std::max<unsigned long long>(720, used + v);
    for (int round = 0; round < 3 && size <= cEnough; round++) {
        const unsigned long long vtoc = CountVtocSectors(size, sectorLength);
        // Sectors 4 up to the lowest VTOC sector, and 369 to 375.
        const unsigned long long low = (vtoc < 357 ? 357 - vtoc : 0) + 7;
        const unsigned long long high = n.fFileSectors > low ? n.fFileSectors - low : 0;
        // Without sub-directories the data simply fills the disk.
        if (n.fDirectories > 1) {
            size = std::max(size, 375 + 8 * ((n.fDirectories - 1) + (high + 7) / 8));
        }
    }
    return size;
}

} // namespace

unsigned CountVtocSectors(unsigned long long n, unsigned sectorLength)
{
    unsigned long long v = (n + 80) / (sectorLength * 8ULL) + 1;
    if (sectorLength == 128 && v > 1 && (v & 1)) {
        v++;
    }
    return v > 0xFFFF ? 0xFFFF : static_cast<unsigned>(v);
}

unsigned CalculateDiskSize(const char* directory, unsigned sectorLength, bool withLongNames)
{
    if (sectorLength != 128 && sectorLength != 256) {
        sectorLength = 128;
    }
    TreeCount count;
    if (directory) {
        CountDirectorySectors(directory, sectorLength, withLongNames, count);
    } else {
        count.fDirectories = 1;
    }
    unsigned long long n = SizeForLayout(count, sectorLength);
    if (n > 65535) {
        n = 65535;
    }
    return static_cast<unsigned>(n);
}
