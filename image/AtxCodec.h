#pragma once

#include <vector>

class AtpImage;

// The ATX preservation format ("AT8X", the VAPI format) as a timed-track image:
// a 48-byte header, then one record per track with its sector list (ID, FDC
// status, angular position in 8-microsecond units of a 26042-unit rotation,
// data offset), the sector data and optional chunks for weak data and long
// sectors. Reading fills an AtpImage; writing builds the file from one. Only
// single- and enhanced-density disks of up to 40 tracks fit the timed model.
class AtxCodec {
public:
    // Angular units per rotation.
    static constexpr unsigned cUnitsPerRotation = 26042;
    // The creator code this system writes into the header.
    static constexpr unsigned cCreator = 0x4D;
    static constexpr unsigned cCreatorVersion = 1;
    // The largest file the reader takes: 40 tracks of 255 sectors with all
    // their chunks, twice over for room for chunks it skips.
    static constexpr unsigned cMaxFileLength = 4u << 20;

    // True when the bytes start with the ATX signature.
    static bool IsAtxData(const unsigned char* data, unsigned length);

    // Replaces the image's tracks with the file's (40 of them, missing tracks
    // empty). Refuses, naming the first problem (unless beQuiet), any file that
    // is damaged or holds what the timed model cannot represent; the image is
    // then left for the caller to clear. Sectors the drive can never address
    // (IDs outside 1-26) are left out with a warning.
    static bool Decode(const unsigned char* data, unsigned length, AtpImage& image, bool beQuiet);

    // The file for the image; false, with an error message, when the image holds
    // something ATX cannot carry. What ATX has no place for (sector durations,
    // data of sectors whose data field is missing) gets a warning.
    static bool Encode(const AtpImage& image, std::vector<unsigned char>& file);

    // Microseconds from the start of the rotation for an angular position, and
    // back; exact inverses for every position below cUnitsPerRotation.
    static unsigned UnitsToMicroseconds(unsigned units);
    static unsigned MicrosecondsToUnits(unsigned microseconds);
};
