// Loads arbitrary bytes as a timed image file. A refused file must leave the
// image empty; an accepted one must read through the sector interface and come
// back unchanged from a save and a fresh load.
#include "core/Assert.h"
#include "image/AtpImage.h"
#include "image/AtpImageText.h"
#include "ScratchTree.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string& scratch = ScratchTree::Root("atp");
    const std::string in = scratch + "/in.atp";
    const std::string out = scratch + "/out.atp";
    if (!ScratchTree::WriteBytes(in, data, size)) {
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
