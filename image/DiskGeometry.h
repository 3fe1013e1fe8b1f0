#pragma once

// The standard Atari disk formats; everything else is eUserDefDisk.
enum EDiskFormat { eNoDisk = 0, e90kDisk, e130kDisk, e180kDisk, e360kDisk, eUserDefDisk };

// The shape of a sector disk: sector length, layout and derived data size. On a
// disk with 256-byte sectors, sectors 1 to 3 are 128 bytes long and are stored as
// 128 bytes each in the sector data.
struct DiskGeometry {
    EDiskFormat fFormat = eNoDisk;
    unsigned fSectorLength = 128;
    unsigned fSectorsPerTrack = 0;
    unsigned fTracks = 0;
    unsigned fSides = 0;
    unsigned fNumberOfSectors = 0;
    unsigned fImageSize = 0;

    // Back to eNoDisk with 128-byte sectors and all counts 0.
    void Clear();
    // Sets fFormat from sector length and layout (eUserDefDisk when no standard format matches).
    void DetermineDiskFormat();
    // Sets fImageSize from sector length and number of sectors.
    void CalculateImageSize();
    // 0 for sector 0 or beyond the last sector.
    unsigned GetSectorLength(unsigned sector) const;
};
