#include "dos/BootSectorImages.h"

#include <cstring>

#include "dos/AtariCodeData.h"

namespace {

const AtariCodeData::EDosBootImage kImageOfType[13] = {
    AtariCodeData::kDosBootImageCount, // 0: the built-in loader, not stored here
    AtariCodeData::eImageDos20,
    AtariCodeData::eImageDos25,
    AtariCodeData::eImageMyDos453,
    AtariCodeData::eImageTurboDos21,
    AtariCodeData::eImageTurboDos21HS,
    AtariCodeData::eImageVestrix403,
    AtariCodeData::eImageVestrix403HS,
    AtariCodeData::eImageVestrix404,
    AtariCodeData::eImageVestrix404,
    AtariCodeData::eImageVestrix404R,
    AtariCodeData::eImageVestrix404R,
    AtariCodeData::eImageVestrixDos,
};

} // namespace

const unsigned char* BootSectorImages::GetImage(int bootType)
{
    if (bootType < eFirstType || bootType > eLastType) {
        return nullptr;
    }
    return AtariCodeData::kDosBootImages[kImageOfType[bootType]];
}

const char* BootSectorImages::GetDosFileName(int bootType)
{
    if (bootType < eFirstType || bootType > eLastType) {
        return nullptr;
    }
    return (bootType <= 5 || bootType == 12) ? "DOS     SYS" : "VESTRIX SYS";
}

bool BootSectorImages::MakePatchedImage(int bootType, unsigned firstSector, unsigned sectorLength,
                                        bool noFileNumbers, unsigned char* image)
{
    const unsigned char* source = GetImage(bootType);
    if (!source) {
        return false;
    }
    memcpy(image, source, eImageSize);
    const bool dd = sectorLength == 256;
    const unsigned char lo = firstSector & 0xFF;
    const unsigned char hi = (firstSector >> 8) & 0xFF;
    const unsigned char linkOffset = dd ? 0xFD : 0x7D;
    const unsigned char mask = noFileNumbers ? 0xFF : 0x03;
    switch (bootType) {
    case 1:
    case 2:
        image[15] = lo;
        image[16] = hi;
        break;
    case 3:
    case 12: // Vestrix DOS reads its file as the MyDOS record does
        image[14] = dd ? 2 : 1;
        image[15] = lo;
        image[16] = hi;
        image[17] = linkOffset;
        image[52] = mask;
        image[196] = dd ? 2 : 1;
        image[368] = linkOffset;
        break;
    case 4:
    case 5:
        image[33] = hi;
        image[35] = lo;
        break;
    default: // 6 to 11
        image[9] = lo;
        image[10] = hi;
        image[11] = linkOffset;
        image[12] = mask;
        image[13] = dd ? 0x00 : 0x80;
        image[14] = dd ? 1 : 0;
        if (bootType >= 8) {
            image[15] = (bootType == 8 || bootType == 10) ? 1 : 0;
        }
        break;
    }
    return true;
}
