/*
 * Translates between disk layouts, ATR headers and byte offsets, with a single geometry object as
 * the shared state. The SetFormat forms fill in the layout first and calculate the image size
 * last; a refused format goes through ClearFormat, so no half-set layout stays behind.
 * SetFormatFromATRHeader reduces a header to a sector length and a count for the two-argument
 * SetFormat, and CreateATRHeaderFromFormat goes the other way. No sector data is held here, so a
 * format change does not resize a buffer.
 */
#include "image/AtrImage.h"

#include <cstdint>

namespace {

struct StandardFormat {
    EDiskFormat fFormat;
    unsigned fSectorLength;
    unsigned fSectors;
    unsigned fSectorsPerTrack;
    unsigned fTracks;
    unsigned fSides;
};

// In each row the sector count equals sectors per track * tracks * sides, for example 18 * 40 * 2
// = 1440.
const StandardFormat cStandardFormats[] = {
    {e90kDisk, 128, 720, 18, 40, 1},
    {e130kDisk, 128, 1040, 26, 40, 1},
    {e180kDisk, 256, 720, 18, 40, 1},
    {e360kDisk, 256, 1440, 18, 40, 2},
};

} // namespace

void AtrImage::ClearFormat()
{
    fGeometry.Clear();
    SetWriteProtect(false);
}

bool AtrImage::SetFormat(EDiskFormat format)
{
    fGeometry.fFormat = format;
    // Asking for no disk is a success, whereas a format that is missing from the table clears the
    // geometry too but returns false.
    if (format == eNoDisk) {
        ClearFormat();
        return true;
    }
    for (const StandardFormat& f : cStandardFormats) {
        if (f.fFormat == format) {
            fGeometry.fSectorLength = f.fSectorLength;
            fGeometry.fNumberOfSectors = f.fSectors;
            fGeometry.fSectorsPerTrack = f.fSectorsPerTrack;
            fGeometry.fTracks = f.fTracks;
            fGeometry.fSides = f.fSides;
            fGeometry.CalculateImageSize();
            return true;
        }
    }
    ClearFormat();
    return false;
}

bool AtrImage::SetFormat(unsigned sectorLength, unsigned numberOfSectors)
{
    // The sector length is not checked in this form; callers that need 128 or 256 test it
    // themselves.
    if (numberOfSectors == 0 || numberOfSectors > 65535) {
        ClearFormat();
        return false;
    }
    fGeometry.fSectorLength = sectorLength;
    fGeometry.fNumberOfSectors = numberOfSectors;
    fGeometry.fFormat = eUserDefDisk;
    // The default for counts without a usual layout: 1000 sectors become one track of 1000 on one
    // side, so the product still equals the count.
    unsigned perTrack = numberOfSectors;
    unsigned tracks = 1;
    unsigned sides = 1;
    switch (numberOfSectors) {
    case 720:
        perTrack = 18, tracks = 40, sides = 1;
        break;
    case 1040:
        perTrack = 26, tracks = 40, sides = 1;
        break;
    case 1440:
        perTrack = 18, tracks = 40, sides = 2;
        break;
    case 2880:
        perTrack = 18, tracks = 80, sides = 2;
        break;
    case 5760:
        perTrack = 36, tracks = 80, sides = 2;
        break;
    default:
        break;
    }
    fGeometry.fSectorsPerTrack = perTrack;
    fGeometry.fTracks = tracks;
    fGeometry.fSides = sides;
    fGeometry.DetermineDiskFormat();
    fGeometry.CalculateImageSize();
    return true;
}

bool AtrImage::SetFormat(unsigned sectorLength, unsigned sectorsPerTrack, unsigned tracks, unsigned sides)
{
    // 64 bits: three counts of up to 32 bits each must not wrap into a small product.
    const unsigned long long n = static_cast<unsigned long long>(sectorsPerTrack) * tracks * sides;
    // A zero in any of the three factors makes the product 0 and is refused here as well.
    if (n == 0 || n > 65535) {
        ClearFormat();
        return false;
    }
    fGeometry.fSectorLength = sectorLength;
    fGeometry.fSectorsPerTrack = sectorsPerTrack;
    fGeometry.fTracks = tracks;
    fGeometry.fSides = sides;
    fGeometry.fNumberOfSectors = static_cast<unsigned>(n);
    fGeometry.fFormat = eUserDefDisk;
    fGeometry.DetermineDiskFormat();
    fGeometry.CalculateImageSize();
    return true;
}

bool AtrImage::SetFormatFromATRHeader(const unsigned char header[16])
{
    const unsigned sectorLength = header[4] + 256u * header[5];
    if (header[0] != 0x96 || header[1] != 0x02 || (sectorLength != 128 && sectorLength != 256)) {
        ClearFormat();
        return false;
    }
    // The size is stored in units of 16 bytes, with its low half in bytes 2 and 3 and its high
    // half in bytes 6 and 7.
    const uint32_t paragraphs = header[2] + 256u * header[3] + 65536u * header[6] + 16777216u * header[7];
    const uint32_t bytes = paragraphs * 16u;
    uint32_t sectors;
    if (sectorLength == 128) {
        sectors = bytes / 128;
    } else {
        if (bytes <= 384) {
            ClearFormat();
            return false;
        }
        // The first three sectors hold 128 bytes each, 384 less than full ones, which leaves a
        // remainder of 128. For 183936 bytes, (183936 + 384) / 256 gives 720 sectors.
        if (bytes % 256 == 128) {
            sectors = (bytes + 384) / 256;
        } else if (bytes % 256 == 0) {
            // Here the size counts all sectors at full length: 184320 / 256 also gives 720.
            sectors = bytes / 256;
        } else {
            ClearFormat();
            return false;
        }
        // The header cannot describe a double-density disk of fewer than four
        // sectors: its size would be one that is refused above.
        if (sectors < 4) {
            ClearFormat();
            return false;
        }
    }
    // Must come before SetFormat, which leaves the flag alone on success but clears it on failure.
    SetWriteProtect((header[8] & 0x20) != 0);
    if (!SetFormat(sectorLength, sectors)) {
        return false;
    }
    return true;
}

bool AtrImage::CreateATRHeaderFromFormat(unsigned char header[16]) const
{
    for (int i = 0; i < 16; i++) {
        header[i] = 0;
    }
    if (fGeometry.fNumberOfSectors == 0 || (fGeometry.fSectorLength == 256 && fGeometry.fNumberOfSectors < 4)) {
        return false;
    }
    header[0] = 0x96;
    header[1] = 0x02;
    // For 720 sectors of 128 bytes the size is 92160 and the quotient 5760, or 0x1680, so byte 2
    // gets 0x80 and byte 3 gets 0x16.
    const unsigned paragraphs = fGeometry.fImageSize / 16;
    header[2] = paragraphs & 0xff;
    header[3] = (paragraphs >> 8) & 0xff;
    header[6] = (paragraphs >> 16) & 0xff;
    header[7] = (paragraphs >> 24) & 0xff;
    if (IsWriteProtected()) {
        header[8] |= 0x20;
    }
    if (fGeometry.fSectorLength == 256) {
        header[4] = 0x00;
        header[5] = 0x01;
    } else {
        header[4] = 0x80;
        header[5] = 0x00;
    }
    return true;
}

int AtrImage::GetSectorOffset(unsigned sector) const
{
    if (sector == 0 || sector > fGeometry.fNumberOfSectors) {
        return -1;
    }
    if (fGeometry.fSectorLength == 128) {
        return static_cast<int>((sector - 1) * 128);
    }
    if (fGeometry.fSectorLength == 256) {
        // Sectors 1 to 3 start at 0, 128 and 256. Sector 4 starts at 384 and is the first of full
        // length, so sector 5 starts at 640.
        if (sector <= 3) {
            return static_cast<int>((sector - 1) * 128);
        }
        return static_cast<int>((sector - 4) * 256 + 384);
    }
    return -1;
}
