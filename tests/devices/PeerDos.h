#pragma once

// The Atari side of a virtual drive for tests: a minimal DOS 2.x / MyDOS that
// works only through sector reads and writes over the NetSIO bus, the way the
// real DOS changes directories, bitmaps and data sectors. It shares no code
// with dos/.
#include "support/AtariPeer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class PeerDos {
public:
    struct DirEntry {
        uint8_t fFlag = 0;
        unsigned fCount = 0;
        unsigned fStart = 0;
        std::string fName; // the 11 raw name characters
    };

    struct SaveOptions {
        uint8_t fOpenFlag = 0x43;
        uint8_t fCloseFlag = 0x42;
        bool fFileNumbers = true;
        // Sectors to use instead of the bitmap's lowest free ones.
        std::vector<unsigned> fSectors;
        // Index into the file's sectors the last one links back to (-1: none).
        int fLoopTo = -1;
        // Entry to use (-1: the first free or deleted one).
        int fEntry = -1;
    };

    PeerDos(AtariPeer& peer, unsigned sectorLength, int drive = 1)
        : fPeer(peer), fLength(sectorLength), fDevice(uint8_t(0x30 + drive))
    {
    }

    unsigned Length(unsigned sector) const { return sector <= 3 ? 128 : fLength; }

    std::vector<uint8_t> Read(unsigned sector)
    {
        AtariPeer::Command c;
        c.fDevice = fDevice;
        c.fCommand = 0x52;
        c.fAux1 = uint8_t(sector & 0xFF);
        c.fAux2 = uint8_t(sector >> 8);
        c.fReadLength = Length(sector);
        AtariPeer::Result r = fPeer.Transact(c);
        EXPECT_EQ(r.fStatus, 'C') << "read sector " << sector;
        EXPECT_TRUE(r.fHaveData && r.fChecksumOk) << "read sector " << sector;
        r.fData.resize(Length(sector), 0);
        return r.fData;
    }

    // True when the drive completed the write.
    bool Write(unsigned sector, std::vector<uint8_t> data)
    {
        data.resize(Length(sector), 0);
        AtariPeer::Command c;
        c.fDevice = fDevice;
        c.fCommand = 0x57;
        c.fAux1 = uint8_t(sector & 0xFF);
        c.fAux2 = uint8_t(sector >> 8);
        c.fWriteData = data;
        AtariPeer::Result r = fPeer.Transact(c);
        EXPECT_EQ(r.fStatus, 'C') << "write sector " << sector;
        return r.fStatus == 'C';
    }

    std::vector<DirEntry> Directory(unsigned dirSector = 361)
    {
        std::vector<DirEntry> entries;
        for (unsigned s = 0; s < 8; s++) {
            std::vector<uint8_t> d = Read(dirSector + s);
            for (unsigned i = 0; i < 8; i++) {
                const uint8_t* e = d.data() + i * 16;
                DirEntry entry;
                entry.fFlag = e[0];
                entry.fCount = e[1] | (e[2] << 8);
                entry.fStart = e[3] | (e[4] << 8);
                entry.fName.assign(reinterpret_cast<const char*>(e + 5), 11);
                entries.push_back(entry);
            }
        }
        return entries;
    }

    std::vector<uint8_t> ReadFile(unsigned start, bool fileNumbers)
    {
        std::vector<uint8_t> data;
        unsigned s = start;
        for (unsigned guard = 0; s != 0 && guard < 70000; guard++) {
            std::vector<uint8_t> d = Read(s);
            data.insert(data.end(), d.begin(), d.begin() + d[fLength - 1]);
            s = (d[fLength - 3] << 8) | d[fLength - 2];
            if (fileNumbers) {
                s &= 0x3FF;
            }
        }
        return data;
    }

    // Changes one directory entry in place with a single sector write.
    void SetEntry(unsigned dirSector, unsigned index, uint8_t flag, unsigned count, unsigned start,
                  const std::string& name11)
    {
        const unsigned sector = dirSector + index / 8;
        std::vector<uint8_t> d = Read(sector);
        uint8_t* e = d.data() + (index % 8) * 16;
        e[0] = flag;
        e[1] = uint8_t(count & 0xFF);
        e[2] = uint8_t(count >> 8);
        e[3] = uint8_t(start & 0xFF);
        e[4] = uint8_t(start >> 8);
        for (unsigned i = 0; i < 11; i++) {
            e[5 + i] = uint8_t(i < name11.size() ? name11[i] : ' ');
        }
        Write(sector, d);
    }

    void SetFlag(unsigned dirSector, unsigned index, uint8_t flag)
    {
        const unsigned sector = dirSector + index / 8;
        std::vector<uint8_t> d = Read(sector);
        d[(index % 8) * 16] = flag;
        Write(sector, d);
    }

    // Takes the lowest free sectors of the bitmap at sector 360 (with MyDOS's
    // extra bitmap sectors below it) and writes the bitmap back.
    std::vector<unsigned> Allocate(unsigned count, bool contiguous8 = false)
    {
        std::vector<uint8_t> vtoc = Read(360);
        std::vector<unsigned> got;
        const unsigned limit = (fLength - 10) * 8;
        for (unsigned s = 4; s < limit && got.size() < count; s++) {
            if (contiguous8) {
                bool all = s % 8 == 0;
                for (unsigned k = 0; all && k < 8; k++) {
                    all = IsFree(vtoc, s + k);
                }
                if (!all) {
                    continue;
                }
                for (unsigned k = 0; k < 8; k++) {
                    got.push_back(s + k);
                }
                break;
            }
            if (IsFree(vtoc, s)) {
                got.push_back(s);
            }
        }
        EXPECT_EQ(got.size(), count);
        for (unsigned s : got) {
            vtoc[10 + s / 8] &= uint8_t(~(0x80 >> (s % 8)));
        }
        const unsigned freeCount = (vtoc[3] | (vtoc[4] << 8)) - unsigned(got.size());
        vtoc[3] = uint8_t(freeCount & 0xFF);
        vtoc[4] = uint8_t(freeCount >> 8);
        Write(360, vtoc);
        return got;
    }

    // Saves a file the DOS 2.x way: entry opened (flag 0x43), sectors taken,
    // data written with links, entry closed. Returns the entry index.
    unsigned Save(unsigned dirSector, const std::string& name11, const std::vector<uint8_t>& data,
                  const SaveOptions& options)
    {
        unsigned index = 0;
        if (options.fEntry >= 0) {
            index = unsigned(options.fEntry);
        } else {
            std::vector<DirEntry> dir = Directory(dirSector);
            while (index < 64 && dir[index].fFlag != 0 && !(dir[index].fFlag & 0x80)) {
                index++;
            }
            EXPECT_LT(index, 64u);
        }
        const unsigned perSector = fLength - 3;
        unsigned count = unsigned((data.size() + perSector - 1) / perSector);
        if (count == 0) {
            count = 1;
        }
        std::vector<unsigned> sectors = options.fSectors.empty() ? Allocate(count) : options.fSectors;
        EXPECT_EQ(sectors.size(), count);
        SetEntry(dirSector, index, options.fOpenFlag, 0, sectors[0], name11);
        for (unsigned i = 0; i < count; i++) {
            std::vector<uint8_t> d(fLength, 0);
            const size_t from = size_t(i) * perSector;
            const size_t n = std::min<size_t>(perSector, data.size() - std::min(from, data.size()));
            std::copy(data.begin() + from, data.begin() + from + n, d.begin());
            unsigned next = i + 1 < count ? sectors[i + 1] : 0;
            if (i + 1 == count && options.fLoopTo >= 0) {
                next = sectors[unsigned(options.fLoopTo)];
            }
            if (options.fFileNumbers) {
                next |= index << 10;
            }
            d[fLength - 3] = uint8_t(next >> 8);
            d[fLength - 2] = uint8_t(next & 0xFF);
            d[fLength - 1] = uint8_t(n);
            Write(sectors[i], d);
        }
        SetEntry(dirSector, index, options.fCloseFlag, count, sectors[0], name11);
        return index;
    }

    unsigned Save(unsigned dirSector, const std::string& name11, const std::vector<uint8_t>& data)
    {
        return Save(dirSector, name11, data, SaveOptions());
    }

    // A MyDOS sub-directory: 8 contiguous cleared sectors and an entry with
    // flag 0x10. Returns its first sector.
    unsigned MakeDirectory(unsigned dirSector, const std::string& name11)
    {
        std::vector<DirEntry> dir = Directory(dirSector);
        unsigned index = 0;
        while (index < 64 && dir[index].fFlag != 0 && !(dir[index].fFlag & 0x80)) {
            index++;
        }
        std::vector<unsigned> sectors = Allocate(8, true);
        for (unsigned s : sectors) {
            Write(s, std::vector<uint8_t>(fLength, 0));
        }
        SetEntry(dirSector, index, 0x10, 8, sectors[0], name11);
        return sectors[0];
    }

private:
    static bool IsFree(const std::vector<uint8_t>& vtoc, unsigned s)
    {
        return 10 + s / 8 < vtoc.size() && (vtoc[10 + s / 8] & (0x80 >> (s % 8))) != 0;
    }

    AtariPeer& fPeer;
    unsigned fLength;
    uint8_t fDevice;
};
