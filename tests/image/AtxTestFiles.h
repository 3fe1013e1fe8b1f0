#pragma once

// ATX files built byte by byte from the documented layout, independent of the
// codec under test: a 48-byte header, then per track a record with a 32-byte
// header, a sector list, a sector data chunk, optional weak-data and
// extended-header chunks and the terminating empty chunk.
#include <cstddef>
#include <cstdint>
#include <vector>

struct AtxTestSector {
    unsigned fID;
    unsigned fFdcStatus;   // as stored: a set bit is an error
    unsigned fPosition;    // angular units, 26042 a turn
    unsigned char fFill;   // the 128 data bytes (unless the data field is missing)
    int fWeakOffset = -1;  // -1: no weak-data chunk
    int fSizeCode = -1;    // -1: no extended-header chunk
};

struct AtxTestTrack {
    unsigned fNumber;
    bool fMFM = false;
    std::vector<AtxTestSector> fSectors;
};

inline void AtxPut16(std::vector<uint8_t>& b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void AtxPut32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = uint8_t(v >> (8 * i));
    }
}

// The whole file; density 0 single, 1 enhanced.
inline std::vector<uint8_t> BuildAtx(const std::vector<AtxTestTrack>& tracks, unsigned density = 0)
{
    std::vector<uint8_t> file(48, 0);
    file[0] = 'A';
    file[1] = 'T';
    file[2] = '8';
    file[3] = 'X';
    AtxPut16(file, 4, 1);
    AtxPut16(file, 6, 1);
    AtxPut16(file, 8, 0x03);
    file[18] = uint8_t(density);
    AtxPut32(file, 28, 48);
    for (const AtxTestTrack& t : tracks) {
        const size_t n = t.fSectors.size();
        size_t withData = 0, extras = 0;
        for (const AtxTestSector& s : t.fSectors) {
            withData += (s.fFdcStatus & 0x10) ? 0 : 1;
            extras += (s.fWeakOffset >= 0) + (s.fSizeCode >= 0);
        }
        const size_t list = 32, listLength = 8 + 8 * n;
        const size_t data = list + listLength, dataLength = 8 + 128 * withData;
        const size_t length = data + dataLength + 8 * extras + 8;
        std::vector<uint8_t> r(length, 0);
        AtxPut32(r, 0, uint32_t(length));
        r[8] = uint8_t(t.fNumber);
        AtxPut16(r, 10, unsigned(n));
        AtxPut32(r, 16, t.fMFM ? 2 : 0);
        AtxPut32(r, 20, 32);
        AtxPut32(r, list, uint32_t(listLength));
        r[list + 4] = 0x01;
        AtxPut32(r, data, uint32_t(dataLength));
        size_t next = data + 8, extra = data + dataLength;
        for (size_t i = 0; i < n; i++) {
            const AtxTestSector& s = t.fSectors[i];
            const size_t h = list + 8 + 8 * i;
            r[h] = uint8_t(s.fID);
            r[h + 1] = uint8_t(s.fFdcStatus);
            AtxPut16(r, h + 2, s.fPosition);
            if (!(s.fFdcStatus & 0x10)) {
                AtxPut32(r, h + 4, uint32_t(next));
                for (int k = 0; k < 128; k++) {
                    r[next + k] = s.fFill;
                }
                next += 128;
            }
            if (s.fWeakOffset >= 0) {
                AtxPut32(r, extra, 8);
                r[extra + 4] = 0x10;
                r[extra + 5] = uint8_t(i);
                AtxPut16(r, extra + 6, unsigned(s.fWeakOffset));
                extra += 8;
            }
            if (s.fSizeCode >= 0) {
                AtxPut32(r, extra, 8);
                r[extra + 4] = 0x11;
                r[extra + 5] = uint8_t(i);
                AtxPut16(r, extra + 6, unsigned(s.fSizeCode));
                extra += 8;
            }
        }
        file.insert(file.end(), r.begin(), r.end());
    }
    AtxPut32(file, 32, uint32_t(file.size()));
    return file;
}

// One single-density track 0 with what copy protections use: two sectors 1
// (phantoms) with different data, a CRC error, a deleted sector, a sector
// without data field, a long sector, a weak sector; sector 3 is not there.
inline std::vector<AtxTestTrack> ProtectedTrack()
{
    AtxTestTrack t{0, false, {}};
    t.fSectors = {
        {1, 0x00, 100, 0x11},
        {2, 0x08, 3000, 0x22},             // CRC error
        {4, 0x20, 6000, 0x44},             // deleted data
        {5, 0x10, 9000, 0},                // record without data field
        {6, 0x44, 12000, 0x66, -1, 1},     // long sector, 256 bytes
        {7, 0x00, 15000, 0x77, 100},       // weak from byte 100
        {1, 0x00, 18000, 0x12},            // the second sector 1
    };
    return {t};
}
