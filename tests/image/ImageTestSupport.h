#pragma once

#include "core/RCPtr.h"
#include "image/AtrMemoryImage.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using Bytes = std::vector<unsigned char>;

// A fresh directory under /tmp, removed with its files at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/mvx-image-XXXXXX";
        fPath = mkdtemp(templ);
    }
    // Also removes sub-folders a test made, so that no run leaves any behind.
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(fPath, ignored);
    }
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }
    // Names in the directory, without "." and "..".
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(fPath.c_str())) {
            while (struct dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") {
                    names.push_back(n);
                }
            }
            closedir(d);
        }
        return names;
    }
    std::string fPath;
};

inline void WriteFile(const std::string& path, const Bytes& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!data.empty()) {
        std::fwrite(data.data(), 1, data.size(), f);
    }
    std::fclose(f);
}

inline void WriteGzFile(const std::string& path, const Bytes& data)
{
    gzFile f = gzopen(path.c_str(), "wb");
    if (!data.empty()) {
        gzwrite(f, data.data(), static_cast<unsigned>(data.size()));
    }
    gzclose(f);
}

// gzread passes uncompressed files through unchanged, so a match here does not prove that the file
// was compressed.
inline Bytes Gunzip(const std::string& path)
{
    Bytes data;
    gzFile f = gzopen(path.c_str(), "rb");
    unsigned char buf[4096];
    int n;
    while ((n = gzread(f, buf, sizeof(buf))) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    gzclose(f);
    return data;
}

// Deterministic sector contents that differ per sector and byte, with some
// all-zero and some repeating sectors, like a used disk.
inline Bytes SectorPattern(unsigned sector, unsigned length)
{
    Bytes b(length, 0);
    // Sectors 5, 12, 19 and so on are zero. This test comes first, so sector 26 is zero although
    // 26 % 5 == 1 would make it all 0xE5.
    if (sector % 7 == 5) {
        return b;
    }
    for (unsigned i = 0; i < length; i++) {
        b[i] = static_cast<unsigned char>(sector % 5 == 1 ? 0xE5 : (sector * 31 + i * 7 + (i >> 4)) & 0xff);
    }
    return b;
}

inline void FillImage(AtrMemoryImage& image)
{
    for (unsigned s = 1; s <= image.GetNumberOfSectors(); s++) {
        Bytes b = SectorPattern(s, image.GetSectorLength(s));
        image.WriteSector(s, b.data(), static_cast<unsigned>(b.size()));
    }
}

// A new image of the format, filled with SectorPattern.
inline RCPtr<AtrMemoryImage> FilledImage(EDiskFormat format)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage());
    EXPECT_TRUE(image->CreateImage(format));
    FillImage(*image);
    return image;
}

// The whole sector data, sector by sector.
inline Bytes ImageContents(const AtrMemoryImage& image)
{
    Bytes all;
    for (unsigned s = 1; s <= image.GetNumberOfSectors(); s++) {
        Bytes b(image.GetSectorLength(s));
        image.ReadSector(s, b.data(), static_cast<unsigned>(b.size()));
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}
