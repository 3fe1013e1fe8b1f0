// Loads arbitrary bytes as an ATX file. A refused file must leave the image
// empty; an accepted one must read through the sector interface, and come back
// unchanged from ATX and from ATP files written from it.
#include "core/Assert.h"
#include "image/AtpImage.h"
#include "image/AtpImageText.h"
#include "image/AtxCodec.h"
#include "ScratchTree.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Saves the image under the name and loads it again.
std::string SavedAndLoaded(const AtpImage& image, const std::string& name)
{
    const std::string path = ScratchTree::Root("atx") + "/" + name;
    MVX_ASSERT(image.WriteImageToFile(path.c_str()));
    RCPtr<AtpImage> again(new AtpImage(0));
    MVX_ASSERT(again->ReadImageFromFile(path.c_str(), true));
    unlink(path.c_str());
    return DescribeAtpImage(*again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > AtxCodec::cMaxFileLength) {
        return 0;
    }
    // Every input is taken as ATX, also when it lacks the signature.
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= 4) {
        bytes[0] = 'A';
        bytes[1] = 'T';
        bytes[2] = '8';
        bytes[3] = 'X';
    }
    const std::string in = ScratchTree::Root("atx") + "/in.atx";
    if (!ScratchTree::WriteBytes(in, bytes.data(), bytes.size())) {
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
    MVX_ASSERT(SavedAndLoaded(*image, "out.atx") == before);
    MVX_ASSERT(SavedAndLoaded(*image, "out.atp") == before);
    return 0;
}
