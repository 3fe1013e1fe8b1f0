// Loads arbitrary bytes as a timed image file. A refused file must leave the
// image empty; an accepted one must read through the sector interface and come
// back unchanged from a save and a fresh load.
#include "core/Assert.h"
#include "image/AtpImage.h"
#include "image/AtpImageText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string gScratch;

void RemoveScratch()
{
    rmdir(gScratch.c_str());
}

const std::string& Scratch()
{
    if (gScratch.empty()) {
        char name[] = "/tmp/mvx-fuzz-atp-XXXXXX";
        const char* made = mkdtemp(name);
        MVX_ASSERT(made != nullptr);
        gScratch = made;
        std::atexit(RemoveScratch);
    }
    return gScratch;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = Scratch() + "/in.atp";
    const std::string out = Scratch() + "/out.atp";
    if (!WriteAll(in, data, size)) {
        return 0;
    }
    RCPtr<AtpImage> image(new AtpImage(40));
    const bool loaded = image->ReadImageFromFile(in.c_str(), true);
    unlink(in.c_str());
    if (!loaded) {
        MVX_ASSERT(image->GetNumberOfTracks() == 0);
        return 0;
    }
    MVX_ASSERT(!image->IsChanged());
    unsigned char buffer[128];
    for (unsigned s = 0; s <= image->GetNumberOfSectors() + 1; s++) {
        image->ReadSector(s, buffer, sizeof(buffer));
    }
    const std::string before = DescribeAtpImage(*image);
    MVX_ASSERT(image->WriteImageToFile(out.c_str()));
    RCPtr<AtpImage> again(new AtpImage(0));
    MVX_ASSERT(again->ReadImageFromFile(out.c_str(), true));
    unlink(out.c_str());
    MVX_ASSERT(DescribeAtpImage(*again) == before);
    return 0;
}
