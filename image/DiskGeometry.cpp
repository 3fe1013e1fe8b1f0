/*
 * Derives format, data size and sector lengths from a disk's layout fields, which the caller must
 * fill in first.
 */
#include "image/DiskGeometry.h"

void DiskGeometry::Clear()
{
    *this = DiskGeometry();
}

void DiskGeometry::DetermineDiskFormat()
{
    fFormat = eUserDefDisk;
    const bool oneSide40 = fSectorsPerTrack == 18 && fTracks == 40 && fSides == 1;
    if (fSectorLength == 128) {
        if (oneSide40) {
            fFormat = e90kDisk;
        } else if (fSectorsPerTrack == 26 && fTracks == 40 && fSides == 1) {
            fFormat = e130kDisk;
        }
    } else {
        if (oneSide40) {
            fFormat = e180kDisk;
        } else if (fSectorsPerTrack == 18 && fTracks == 40 && fSides == 2) {
            fFormat = e360kDisk;
        }
    }
}

void DiskGeometry::CalculateImageSize()
{
    if (fSectorLength == 256 && fNumberOfSectors > 3) {
        // The first three sectors are 128 bytes shorter, 384 in total: 720 sectors give 183936
        // bytes.
        fImageSize = 256 * fNumberOfSectors - 384;
    } else {
        fImageSize = 128 * fNumberOfSectors;
    }
}

unsigned DiskGeometry::GetSectorLength(unsigned sector) const
{
    // Sector numbers start at 1, and 0 as a length marks an invalid one.
    if (sector == 0 || sector > fNumberOfSectors) {
        return 0;
    }
    if (fSectorLength == 256 && sector > 3) {
        return 256;
    }
    return 128;
}
