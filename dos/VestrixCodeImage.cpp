// Putting the loader's boot sectors onto an image.
#include "dos/VestrixCode.h"

#include "core/Assert.h"
#include "image/DiskImage.h"

bool VestrixCode::WriteBootCodeToImage(DiskImage* image) const
{
    MVX_ASSERT(image);
    unsigned char buffer[eSectorLength];
    for (unsigned s = 1; s <= eBootSectors; s++) {
        const bool ok = GetBootSector(s, buffer, eSectorLength);
        MVX_ASSERT(ok);
        if (!image->WriteSector(s, buffer, eSectorLength)) {
            return false;
        }
    }
    return true;
}
