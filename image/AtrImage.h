#pragma once

#include "image/DiskGeometry.h"
#include "image/DiskImage.h"

// The base of every sector image: a DiskImage with a DiskGeometry, the rules that
// map sector numbers to lengths and offsets, and the 16-byte ATR header. A new
// image has no format (eNoDisk).
class AtrImage : public DiskImage {
public:
    unsigned GetDefaultSectorLength() const override { return fGeometry.fSectorLength; }
    unsigned GetNumberOfSectors() const override { return fGeometry.fNumberOfSectors; }
    unsigned GetImageSize() const override { return fGeometry.fImageSize; }
    bool IsAtrImage() const override { return true; }

    // 0 for sector 0 or beyond the last sector; 128 for sectors 1 to 3 of a
    // 256-byte-sector disk.
    virtual unsigned GetSectorLength(unsigned sector) const { return fGeometry.GetSectorLength(sector); }
    // Each form formats the image afresh, all sectors zero; false leaves it empty.
    virtual bool CreateImage(EDiskFormat format) = 0;
    virtual bool CreateImage(unsigned sectorLength, unsigned numberOfSectors) = 0;
    virtual bool CreateImage(unsigned sectorLength, unsigned sectorsPerTrack, unsigned tracks, unsigned sides) = 0;
    virtual bool IsAtrMemoryImage() const { return false; }

    // Each form only changes the geometry; a false result leaves the format
    // cleared (eNoDisk, not write protected).
    bool SetFormat(EDiskFormat format);
    // The layout follows from the count: 720, 1040, 1440, 2880 and 5760 sectors
    // get their usual tracks and sides, any other count is one track.
    bool SetFormat(unsigned sectorLength, unsigned numberOfSectors);
    bool SetFormat(unsigned sectorLength, unsigned sectorsPerTrack, unsigned tracks, unsigned sides);
    // Also takes the write-protected flag from the header.
    bool SetFormatFromATRHeader(const unsigned char header[16]);
    // False (and 16 zero bytes) when the image has no sectors, or is a
    // double-density disk of fewer than four sectors, which no header describes.
    bool CreateATRHeaderFromFormat(unsigned char header[16]) const;

    EDiskFormat GetDiskFormat() const { return fGeometry.fFormat; }
    unsigned GetSectorsPerTrack() const { return fGeometry.fSectorsPerTrack; }
    unsigned GetTracks() const { return fGeometry.fTracks; }
    unsigned GetSides() const { return fGeometry.fSides; }
    // Byte offset of the sector in the sector data, -1 for no such sector.
    int GetSectorOffset(unsigned sector) const;
    const DiskGeometry& GetDiskGeometry() const { return fGeometry; }

private:
    void ClearFormat();

    DiskGeometry fGeometry;
};
