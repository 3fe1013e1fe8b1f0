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

void CountDirectorySectors(const std::string& path, unsigned sectorLength, bool withLongNames, unsigned long long& n)
{
    n += 8;
    if (n > cEnough) {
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
            n += SectorsFor(e->fSize, sectorLength);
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
        n += (text + sectorLength - 4) / (sectorLength - 3);
    }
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
    unsigned long long n = 0;
    if (directory) {
        CountDirectorySectors(directory, sectorLength, withLongNames, n);
    } else {
        n = 8;
    }
    n += 3;
    unsigned long long v = CountVtocSectors(n, sectorLength);
    v = CountVtocSectors(n + v, sectorLength);
    n += v;
    if (n < 720) {
        n = 720;
    }
    if (n > 65535) {
        n = 65535;
    }
    return static_cast<unsigned>(n);
}
