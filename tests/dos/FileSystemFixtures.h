#pragma once

// Disk images built byte by byte from the documented layouts of DOS 2.x,
// MyDOS and SpartaDOS, without any of the system's own DOS code, so that the
// readers and writers are measured against the layouts and not against
// themselves.
#include "dos/DosTestSupport.h"

#include <string>
#include <vector>

// A file as a fixture holds it.
struct FixtureFile {
    std::string fPath; // "NAME.EXT" or "DIR/NAME.EXT"
    std::vector<uint8_t> fData;
    unsigned fStart = 0;
    unsigned fSectors = 0;
};

inline std::vector<uint8_t> Pattern(size_t size, unsigned seed)
{
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; i++) {
        d[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    }
    return d;
}

// "PACMAN  COM" from "PACMAN.COM".
inline std::string Name11(const std::string& shown)
{
    std::string n(11, ' ');
    const size_t dot = shown.find('.');
    const std::string stem = shown.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : shown.substr(dot + 1);
    n.replace(0, stem.size(), stem);
    n.replace(8, ext.size(), ext);
    return n;
}

// DOS 2.0 / 2.5 / MyDOS: VTOC at 360 (and below), directories of 8 sectors of
// 8 entries, data sectors linked by their last three bytes.
class Dos2Fixture {
public:
    enum EKind { eDos20, eDos25, eMyDos };

    Dos2Fixture(EKind kind, unsigned sectorLength, unsigned sectors)
        : fKind(kind), fLength(sectorLength), fSectors(sectors), fImage(MakeImage(sectorLength, sectors))
    {
        fLast = kind == eDos20 ? 719 : (kind == eDos25 ? 1023 : sectors);
        // MyDOS: one VTOC sector per sectorLength*8 bitmap bits, pairs in single density.
        fVtocs = 1;
        if (kind == eMyDos) {
            fVtocs = (sectors + 80) / (sectorLength * 8) + 1;
            if (sectorLength == 128 && fVtocs > 1 && (fVtocs & 1)) {
                fVtocs++;
            }
        }
        fLinks16 = kind == eMyDos && fVtocs > 1;
        std::vector<uint8_t> vtoc(sectorLength, 0);
        vtoc[0] = fVtocs == 1 ? 2 : static_cast<uint8_t>(sectorLength == 128 ? (fVtocs + 1) / 2 + 2 : fVtocs + 2);
        WriteSectorBytes(fImage, 360, vtoc);
        if (kind == eDos25) {
            WriteSectorBytes(fImage, 1024, std::vector<uint8_t>(128, 0));
        }
        for (unsigned s = 4; s <= fLast; s++) {
            if (s >= 361 - fVtocs && s <= 368) {
                continue;
            }
            if (kind == eDos25 && (s == 720 || s == 1024)) {
                continue;
            }
            SetFree(s, true);
        }
        fNext = 4;
        fUsable = fFree + fFreeHigh;
        WriteFree();
    }

    bool Links16() const { return fLinks16; }

    void SetFree(unsigned s, bool free)
    {
        auto flip = [&](unsigned sector, unsigned byte) {
            std::vector<uint8_t> d = ReadSectorBytes(fImage, sector);
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (s % 8));
            d[byte] = free ? (d[byte] | bit) : (d[byte] & ~bit);
            WriteSectorBytes(fImage, sector, d);
        };
        if (fKind == eDos25 && s >= 48) {
            flip(1024, s / 8 - 6);
        }
        if (fKind != eDos25 || s < 720) {
            const unsigned byte = s / 8 + 10;
            flip(360 - byte / fLength, byte % fLength);
        }
        if (free) {
            fFree += (fKind == eDos25 && s >= 720) ? 0 : 1;
            fFreeHigh += (fKind == eDos25 && s >= 720) ? 1 : 0;
        } else {
            fFree -= (fKind == eDos25 && s >= 720) ? 0 : 1;
            fFreeHigh -= (fKind == eDos25 && s >= 720) ? 1 : 0;
        }
    }

    void WriteFree()
    {
        std::vector<uint8_t> vtoc = ReadSectorBytes(fImage, 360);
        const unsigned total = fKind == eDos20 ? 707 : (fKind == eDos25 ? 1010 : fUsable);
        vtoc[1] = total & 0xFF;
        vtoc[2] = total >> 8;
        vtoc[3] = fFree & 0xFF;
        vtoc[4] = fFree >> 8;
        WriteSectorBytes(fImage, 360, vtoc);
        if (fKind == eDos25) {
            std::vector<uint8_t> high = ReadSectorBytes(fImage, 1024);
            high[122] = fFreeHigh & 0xFF;
            high[123] = fFreeHigh >> 8;
            WriteSectorBytes(fImage, 1024, high);
        }
    }

    // The next free sector from fNext on, taken.
    unsigned Take()
    {
        while (!BitmapIsFree(fNext)) {
            fNext++;
        }
        SetFree(fNext, false);
        return fNext++;
    }

    bool BitmapIsFree(unsigned s) const
    {
        if (fKind == eDos25 && s >= 720) {
            return SecondBitmapFree(fImage, s);
        }
        return s <= fLast && BitmapFree(fImage, s);
    }

    void PutEntry(unsigned dirSector, unsigned slot, uint8_t flag, unsigned count, unsigned start,
                  const std::string& name11)
    {
        std::vector<uint8_t> d = ReadSectorBytes(fImage, dirSector + slot / 8);
        const std::vector<uint8_t> e = Entry(flag, count, start, name11.c_str());
        std::copy(e.begin(), e.end(), d.begin() + (slot % 8) * 16);
        WriteSectorBytes(fImage, dirSector + slot / 8, d);
    }

    // A file in slot of the directory at dirSector; sectors taken lowest first.
    FixtureFile AddFile(unsigned dirSector, unsigned slot, const std::string& shown, const std::vector<uint8_t>& data,
                        const std::string& prefix = "", uint8_t extraFlags = 0)
    {
        const unsigned room = fLength - 3;
        const unsigned k = data.empty() ? 1 : static_cast<unsigned>((data.size() + room - 1) / room);
        std::vector<unsigned> list;
        for (unsigned i = 0; i < k; i++) {
            list.push_back(Take());
        }
        for (unsigned i = 0; i < k; i++) {
            std::vector<uint8_t> d(fLength, 0);
            const size_t offset = static_cast<size_t>(i) * room;
            const size_t n = std::min<size_t>(room, data.size() - std::min(data.size(), offset));
            std::copy(data.begin() + offset, data.begin() + offset + n, d.begin());
            const unsigned next = i + 1 < k ? list[i + 1] : 0;
            if (fLinks16) {
                d[fLength - 3] = static_cast<uint8_t>(next >> 8);
            } else {
                d[fLength - 3] = static_cast<uint8_t>((slot << 2) | (next >> 8));
            }
            d[fLength - 2] = next & 0xFF;
            d[fLength - 1] = static_cast<uint8_t>(n);
            WriteSectorBytes(fImage, list[i], d);
        }
        uint8_t flag = fLinks16 ? 0x46 : 0x42;
        if (fKind == eDos25 && list.back() > 719) {
            flag = 0x03;
        }
        PutEntry(dirSector, slot, flag | extraFlags, k, list[0], Name11(shown));
        WriteFree();
        return FixtureFile{prefix + shown, data, list[0], k};
    }

    // A MyDOS sub-directory: 8 free sectors in a row.
    unsigned AddDirectory(unsigned dirSector, unsigned slot, const std::string& shown)
    {
        unsigned first = fNext;
        for (;;) {
            bool ok = true;
            for (unsigned s = first; s < first + 8; s++) {
                ok = ok && BitmapIsFree(s);
            }
            if (ok) {
                break;
            }
            first++;
        }
        for (unsigned s = first; s < first + 8; s++) {
            SetFree(s, false);
            WriteSectorBytes(fImage, s, std::vector<uint8_t>(fLength, 0));
        }
        PutEntry(dirSector, slot, 0x10, 8, first, Name11(shown));
        WriteFree();
        return first;
    }

    EKind fKind;
    unsigned fLength;
    unsigned fSectors;
    RCPtr<AtrMemoryImage> fImage;
    unsigned fLast = 0;
    unsigned fVtocs = 1;
    bool fLinks16 = false;
    unsigned fFree = 0;
    unsigned fFreeHigh = 0;
    unsigned fUsable = 0;
    unsigned fNext = 4;
};

// SpartaDOS 2.x: sector 1 fields, a bitmap after the boot sectors, sector maps
// (next, previous, data sector numbers) and directories of 23-byte entries.
class SpartaFixture {
public:
    SpartaFixture(unsigned sectorLength, unsigned sectors)
        : fLength(sectorLength), fSectors(sectors), fImage(MakeImage(sectorLength, sectors))
    {
        fBitmaps = (sectors + 1 + sectorLength * 8 - 1) / (sectorLength * 8);
        fBitmapFirst = 4;
        for (unsigned s = 1; s <= sectors; s++) {
            if (s >= fBitmapFirst + fBitmaps) {
                SetFree(s, true);
            }
        }
        fNext = fBitmapFirst + fBitmaps;
        // The main directory: entry 0 only.
        std::vector<uint8_t> self(23, 0);
        self[0] = 0x28;
        Put24(self, 3, 23);
        Copy(self, 6, "MAIN    ");
        fRootMap = WriteContents(self, fRootData);
        WriteBoot();
    }

    static void Put24(std::vector<uint8_t>& d, size_t at, uint64_t v)
    {
        d[at] = v & 0xFF;
        d[at + 1] = (v >> 8) & 0xFF;
        d[at + 2] = (v >> 16) & 0xFF;
    }
    static void Copy(std::vector<uint8_t>& d, size_t at, const std::string& s)
    {
        std::copy(s.begin(), s.end(), d.begin() + at);
    }

    void SetFree(unsigned s, bool free)
    {
        const unsigned per = fLength * 8;
        std::vector<uint8_t> d = ReadSectorBytes(fImage, fBitmapFirst + s / per);
        const unsigned bit = s % per;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
        d[bit >> 3] = free ? (d[bit >> 3] | mask) : (d[bit >> 3] & ~mask);
        WriteSectorBytes(fImage, fBitmapFirst + s / per, d);
        fFree += free ? 1 : -1;
    }
    bool IsFree(unsigned s) const
    {
        const unsigned per = fLength * 8;
        std::vector<uint8_t> d = ReadSectorBytes(fImage, fBitmapFirst + s / per);
        return (d[(s % per) >> 3] & (0x80 >> (s % 8))) != 0;
    }
    unsigned Take()
    {
        while (!IsFree(fNext)) {
            fNext++;
        }
        SetFree(fNext, false);
        return fNext++;
    }

    void WriteBoot()
    {
        std::vector<uint8_t> b(128, 0);
        b[0] = 0;
        b[1] = 3;
        b[6] = 0x4C;
        b[7] = 0x80;
        b[9] = fRootMap & 0xFF;
        b[10] = fRootMap >> 8;
        b[11] = fSectors & 0xFF;
        b[12] = fSectors >> 8;
        b[13] = fFree & 0xFF;
        b[14] = fFree >> 8;
        b[15] = static_cast<uint8_t>(fBitmaps);
        b[16] = fBitmapFirst & 0xFF;
        b[17] = fBitmapFirst >> 8;
        Copy(b, 22, "FIXTURE ");
        b[30] = 40;
        b[31] = fLength == 128 ? 0x80 : 0x00;
        b[32] = 0x20;
        WriteSectorBytes(fImage, 1, b);
    }

    // Writes contents into fresh sectors with one or more maps; returns the first map.
    unsigned WriteContents(const std::vector<uint8_t>& contents, std::vector<unsigned>& dataSectors,
                           std::vector<unsigned>* mapSectors = nullptr)
    {
        const unsigned k = static_cast<unsigned>((contents.size() + fLength - 1) / fLength);
        const unsigned per = (fLength - 4) / 2;
        const unsigned maps = k == 0 ? 1 : (k + per - 1) / per;
        std::vector<unsigned> mapList;
        for (unsigned m = 0; m < maps; m++) {
            mapList.push_back(Take());
        }
        dataSectors.clear();
        for (unsigned i = 0; i < k; i++) {
            dataSectors.push_back(Take());
            std::vector<uint8_t> d(fLength, 0);
            const size_t offset = static_cast<size_t>(i) * fLength;
            std::copy(contents.begin() + offset,
                      contents.begin() + offset + std::min<size_t>(fLength, contents.size() - offset), d.begin());
            WriteSectorBytes(fImage, dataSectors.back(), d);
        }
        for (unsigned m = 0; m < maps; m++) {
            std::vector<uint8_t> d(fLength, 0);
            const unsigned next = m + 1 < maps ? mapList[m + 1] : 0;
            const unsigned prev = m > 0 ? mapList[m - 1] : 0;
            d[0] = next & 0xFF;
            d[1] = next >> 8;
            d[2] = prev & 0xFF;
            d[3] = prev >> 8;
            for (unsigned j = 0; j < per && m * per + j < k; j++) {
                d[4 + 2 * j] = dataSectors[m * per + j] & 0xFF;
                d[5 + 2 * j] = dataSectors[m * per + j] >> 8;
            }
            WriteSectorBytes(fImage, mapList[m], d);
        }
        if (mapSectors) {
            *mapSectors = mapList;
        }
        return mapList[0];
    }

    // Rewrites a directory's contents in place (its sectors must suffice).
    void Rewrite(const std::vector<unsigned>& data, const std::vector<uint8_t>& contents)
    {
        for (size_t i = 0; i < data.size(); i++) {
            std::vector<uint8_t> d(fLength, 0);
            const size_t offset = i * fLength;
            if (offset < contents.size()) {
                std::copy(contents.begin() + offset,
                          contents.begin() + offset + std::min<size_t>(fLength, contents.size() - offset), d.begin());
            }
            WriteSectorBytes(fImage, data[i], d);
        }
    }

    struct Dir {
        std::vector<uint8_t> fContents;
        std::vector<unsigned> fData;
        unsigned fMap;
    };

    std::vector<uint8_t> MakeEntry(uint8_t status, unsigned map, uint64_t length, const std::string& shown)
    {
        std::vector<uint8_t> e(23, 0);
        e[0] = status;
        e[1] = map & 0xFF;
        e[2] = map >> 8;
        Put24(e, 3, length);
        Copy(e, 6, Name11(shown));
        e[17] = 24; // 24 December 1999, 13:45:10
        e[18] = 12;
        e[19] = 99;
        e[20] = 13;
        e[21] = 45;
        e[22] = 10;
        return e;
    }

    // Sectors for directory contents: one spare data sector each so entries can be added.
    FixtureFile AddFile(Dir& dir, const std::string& shown, const std::vector<uint8_t>& data,
                        const std::string& prefix = "", uint8_t status = 0x08)
    {
        std::vector<unsigned> sectors;
        const unsigned map = WriteContents(data, sectors);
        const std::vector<uint8_t> e = MakeEntry(status, map, data.size(), shown);
        Append(dir, e);
        WriteBoot();
        return FixtureFile{prefix + shown, data, map, static_cast<unsigned>(sectors.size()) + 1};
    }

    void Append(Dir& dir, const std::vector<uint8_t>& e)
    {
        dir.fContents.insert(dir.fContents.end(), e.begin(), e.end());
        Put24(dir.fContents, 3, dir.fContents.size());
        if (dir.fContents.size() > dir.fData.size() * fLength) {
            ADD_FAILURE() << "fixture directory too small";
            return;
        }
        Rewrite(dir.fData, dir.fContents);
    }

    // The main directory with room for count entries.
    Dir Root(unsigned count)
    {
        Dir root{ReadBack(fRootData, 23), fRootData, fRootMap};
        GrowTo(root, count);
        return root;
    }

    // A sub-directory of parent, with room for count entries.
    Dir AddDirectory(Dir& parent, const std::string& shown, unsigned count)
    {
        std::vector<uint8_t> self(23, 0);
        self[0] = 0x28;
        self[1] = parent.fMap & 0xFF;
        self[2] = parent.fMap >> 8;
        Put24(self, 3, 23);
        Copy(self, 6, Name11(shown).substr(0, 8));
        std::vector<uint8_t> room((count + 1) * 23, 0);
        std::copy(self.begin(), self.end(), room.begin());
        Dir dir;
        dir.fMap = WriteContents(room, dir.fData);
        dir.fContents = self;
        Rewrite(dir.fData, dir.fContents);
        Append(parent, MakeEntry(0x28, dir.fMap, 23, shown));
        WriteBoot();
        return dir;
    }

    // Makes a directory's length field in its parent match.
    void FixLength(Dir& parent, const Dir& child)
    {
        for (size_t at = 23; at + 23 <= parent.fContents.size(); at += 23) {
            if (unsigned(parent.fContents[at + 1] | (parent.fContents[at + 2] << 8)) == child.fMap) {
                Put24(parent.fContents, at + 3, child.fContents.size());
            }
        }
        Rewrite(parent.fData, parent.fContents);
    }

    std::vector<uint8_t> ReadBack(const std::vector<unsigned>& data, size_t length) const
    {
        std::vector<uint8_t> all;
        for (unsigned s : data) {
            const std::vector<uint8_t> d = ReadSectorBytes(fImage, s);
            all.insert(all.end(), d.begin(), d.end());
        }
        all.resize(length);
        return all;
    }

    void GrowTo(Dir& dir, unsigned count)
    {
        // The main directory was written with one data sector: add more to its map.
        const unsigned needed = static_cast<unsigned>(((count + 1) * 23 + fLength - 1) / fLength);
        while (dir.fData.size() < needed) {
            dir.fData.push_back(Take());
        }
        std::vector<uint8_t> map = ReadSectorBytes(fImage, dir.fMap);
        for (size_t j = 0; j < dir.fData.size(); j++) {
            map[4 + 2 * j] = dir.fData[j] & 0xFF;
            map[5 + 2 * j] = dir.fData[j] >> 8;
        }
        WriteSectorBytes(fImage, dir.fMap, map);
        Rewrite(dir.fData, dir.fContents);
        WriteBoot();
    }

    unsigned fLength;
    unsigned fSectors;
    RCPtr<AtrMemoryImage> fImage;
    unsigned fBitmaps = 1;
    unsigned fBitmapFirst = 4;
    unsigned fFree = 0;
    unsigned fNext = 0;
    unsigned fRootMap = 0;
    std::vector<unsigned> fRootData;
};
