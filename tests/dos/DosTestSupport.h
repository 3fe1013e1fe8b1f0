#pragma once

#include "dos/Dos2xUtils.h"
#include "dos/VestrixDos.h"
#include "image/AtrMemoryImage.h"
#include "sio/DriveStatusBits.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <sys/stat.h>
#include <string>
#include <vector>

// A fresh in-memory image of the given geometry.
inline RCPtr<AtrMemoryImage> MakeImage(unsigned sectorLength, unsigned sectors)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    EXPECT_TRUE(image->CreateImage(sectorLength, sectors));
    return image;
}

// 64 KiB of Atari memory for a sim65 run of Vestrix DOS: DOS.SYS at its load
// address and the harness file at harnessAddress, whose bytes 3-4 tell the
// harness where the DOS starts.
inline std::vector<uint8_t> MemoryWithVestrixDos(const char* harnessFile, unsigned harnessAddress)
{
    const std::vector<uint8_t> harness = ReadFileBytes(harnessFile);
    EXPECT_FALSE(harness.empty()) << "missing " << harnessFile;
    std::vector<uint8_t> mem(0x10000, 0);
    std::copy(VestrixDos::GetDosFile(), VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength(),
              mem.begin() + VestrixDos::eLoadAddress);
    std::copy(harness.begin(), harness.end(), mem.begin() + harnessAddress);
    mem[harnessAddress + 3] = VestrixDos::eLoadAddress & 0xFF;
    mem[harnessAddress + 4] = VestrixDos::eLoadAddress >> 8;
    return mem;
}

// Status byte 0 as a drive gives it for the image (motor on, and the density).
inline uint8_t DriveDensityStatus(const RCPtr<AtrMemoryImage>& image)
{
    if (image->GetDefaultSectorLength() == 256) {
        return eStatusMotorOn | eStatusDoubleDensity;
    }
    return image->GetNumberOfSectors() == 1040 ? eStatusMotorOn | eStatusEnhancedOrDoubleSided : eStatusMotorOn;
}

inline std::vector<uint8_t> ReadSectorBytes(const RCPtr<AtrMemoryImage>& image, unsigned sector)
{
    std::vector<uint8_t> data(image->GetSectorLength(sector));
    EXPECT_TRUE(image->ReadSector(sector, data.data(), static_cast<unsigned>(data.size()))) << sector;
    return data;
}

inline void WriteSectorBytes(const RCPtr<AtrMemoryImage>& image, unsigned sector, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> data(image->GetSectorLength(sector), 0);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), data.size()), data.begin());
    ASSERT_TRUE(image->WriteSector(sector, data.data(), static_cast<unsigned>(data.size()))) << sector;
}

inline unsigned Word(const std::vector<uint8_t>& d, unsigned offset)
{
    return d[offset] | (d[offset + 1] << 8);
}

// The free bit of sector s in the main bitmap (sector 360 and the ones below).
inline bool BitmapFree(const RCPtr<AtrMemoryImage>& image, unsigned s)
{
    const unsigned length = image->GetDefaultSectorLength();
    const unsigned byte = s / 8 + 10;
    std::vector<uint8_t> vtoc = ReadSectorBytes(image, 360 - byte / length);
    return (vtoc[byte % length] & (0x80 >> (s % 8))) != 0;
}

// The second bitmap of a DOS 2.5 enhanced-density disk.
inline bool SecondBitmapFree(const RCPtr<AtrMemoryImage>& image, unsigned s)
{
    std::vector<uint8_t> vtoc = ReadSectorBytes(image, 1024);
    return (vtoc[s / 8 - 6] & (0x80 >> (s % 8))) != 0;
}

// A 16-byte directory entry.
inline std::vector<uint8_t> Entry(uint8_t flag, unsigned count, unsigned start, const char* name11)
{
    std::vector<uint8_t> e = {flag, uint8_t(count & 0xFF), uint8_t(count >> 8), uint8_t(start & 0xFF),
                              uint8_t(start >> 8)};
    for (int i = 0; i < 11; i++) {
        e.push_back(static_cast<uint8_t>(name11[i]));
    }
    return e;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Follows a file's sector links and returns its data; fails the test on a
// broken chain. fileNumber < 0 means links without file numbers.
inline std::vector<uint8_t> ReadFileChain(const RCPtr<AtrMemoryImage>& image, unsigned first, int fileNumber,
                                          unsigned expectedSectors, std::vector<unsigned>* chain = nullptr)
{
    std::vector<uint8_t> data;
    const unsigned length = image->GetDefaultSectorLength();
    unsigned s = first;
    unsigned visited = 0;
    while (s != 0 && visited <= expectedSectors) {
        if (chain) {
            chain->push_back(s);
        }
        std::vector<uint8_t> d = ReadSectorBytes(image, s);
        if (d.size() != length) {
            ADD_FAILURE() << "short sector " << s;
            break;
        }
        const unsigned count = d[length - 1];
        EXPECT_LE(count, length - 3);
        data.insert(data.end(), d.begin(), d.begin() + std::min(count, length - 3));
        if (fileNumber >= 0) {
            EXPECT_EQ(d[length - 3] >> 2, unsigned(fileNumber)) << "sector " << s;
            s = ((d[length - 3] & 3) << 8) | d[length - 2];
        } else {
            s = (d[length - 3] << 8) | d[length - 2];
        }
        visited++;
    }
    EXPECT_EQ(visited, expectedSectors);
    return data;
}

class TempTree {
public:
    TempTree()
    {
        char templ[] = "/tmp/mvx-dos-XXXXXX";
        fPath = mkdtemp(templ);
    }
    ~TempTree() { std::system(("chmod -R u+rwx '" + fPath + "' 2>/dev/null; rm -rf '" + fPath + "'").c_str()); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    std::string Path(const std::string& rel) const { return rel.empty() ? fPath : fPath + "/" + rel; }
    void File(const std::string& rel, const std::string& content) const
    {
        FILE* f = std::fopen(Path(rel).c_str(), "wb");
        ASSERT_NE(f, nullptr) << rel;
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    void File(const std::string& rel, size_t size, unsigned seed = 1) const
    {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; i++) {
            content[i] = static_cast<char>((i * 7 + seed * 13) & 0xFF);
        }
        File(rel, content);
    }
    void Dir(const std::string& rel) const { ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel; }

    std::string fPath;
};
