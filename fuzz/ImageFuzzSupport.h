#pragma once

// Shared body of the image reader fuzz targets: the input becomes a file with
// the given suffix and is loaded; whatever loads must hold together, and must
// survive a save and a second load unchanged.
#include "image/AtrMemoryImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<unsigned char> Contents(const AtrMemoryImage& image)
{
    std::vector<unsigned char> all;
    unsigned char buf[256];
    for (unsigned s = 1; s <= image.GetNumberOfSectors(); s++) {
        const unsigned length = image.GetSectorLength(s);
        if (!image.ReadSector(s, buf, length)) {
            std::abort();
        }
        all.insert(all.end(), buf, buf + length);
    }
    return all;
}

int FuzzImageReader(const uint8_t* data, size_t size, const char* suffix)
{
    const std::string base = "/tmp/mvx-fuzz-" + std::to_string(getpid());
    const std::string in = base + "-in" + suffix;
    const std::string out = base + "-out" + suffix;
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        if (size > 0) {
            std::fwrite(data, 1, size, f);
        }
        std::fclose(f);
    } else {
        return 0;
    }
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (image->ReadImageFromFile(in.c_str(), true)) {
        const unsigned n = image->GetNumberOfSectors();
        if (n == 0 || n > 65535 || image->GetImageSize() == 0 || image->IsChanged()) {
            std::abort();
        }
        const std::vector<unsigned char> first = Contents(*image);
        if (image->WriteImageToFile(out.c_str())) {
            RCPtr<AtrMemoryImage> again(new AtrMemoryImage);
            if (!again->ReadImageFromFile(out.c_str(), true) || again->GetNumberOfSectors() != n ||
                Contents(*again) != first) {
                std::abort();
            }
        }
        unlink(out.c_str());
    } else if (image->GetNumberOfSectors() != 0 || image->GetDiskFormat() != eNoDisk) {
        std::abort();
    }
    unlink(in.c_str());
    return 0;
}

} // namespace
