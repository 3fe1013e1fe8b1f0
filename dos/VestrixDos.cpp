#include "dos/VestrixDos.h"

#include "dos/AtariCodeData.h"
#include "dos/BootSectorImages.h"
#include "dos/CalculateDiskSize.h"
#include "dos/Dos2xUtils.h"
#include "image/DiskImage.h"

#include <algorithm>
#include <cstring>

namespace {

// The boot record's header (flags, sector count, load and start address)
// tells it from the other records; its patched fields come after it.
constexpr unsigned cHeaderLength = 6;

// The DOS keeps the value it gives MEMLO in its first bytes, after the
// entry jump and the handler table.
constexpr unsigned cMemLoOffset = 18;

} // namespace

const unsigned char* VestrixDos::GetDosFile()
{
    return AtariCodeData::kVestrixDos;
}

unsigned VestrixDos::GetDosFileLength()
{
    return AtariCodeData::kVestrixDosSize;
}

unsigned VestrixDos::GetMemLo()
{
    return AtariCodeData::kVestrixDos[cMemLoOffset] | (AtariCodeData::kVestrixDos[cMemLoOffset + 1] << 8);
}

const unsigned char* VestrixDos::GetMenuFile()
{
    return AtariCodeData::kVestrixDosMenu;
}

unsigned VestrixDos::GetMenuFileLength()
{
    return AtariCodeData::kVestrixDosMenuSize;
}

unsigned VestrixDos::GetSectorsOnDisk(unsigned sectorLength)
{
    const unsigned perSector = sectorLength - 3;
    return (GetDosFileLength() + perSector - 1) / perSector + (GetMenuFileLength() + perSector - 1) / perSector;
}

unsigned VestrixDos::GetDiskSizeFor(const char* directory, unsigned sectorLength, bool withLongNames)
{
    return std::min(65535u, CalculateDiskSize(directory, sectorLength, withLongNames) + GetSectorsOnDisk(sectorLength));
}

bool VestrixDos::InstallOnDisk(Dos2xUtils& dos)
{
    if (!dos.AddDataFile("DOS     SYS", GetDosFile(), GetDosFileLength()) ||
        !dos.AddDataFile("MENU    SYS", GetMenuFile(), GetMenuFileLength())) {
        return false;
    }
    return dos.WriteBootSectors(Dos2xUtils::eBootVestrixDos);
}

bool VestrixDos::IsOnDisk(DiskImage& image)
{
    unsigned char sector[128];
    if (image.GetNumberOfSectors() < 1 || !image.ReadSector(1, sector, sizeof sector)) {
        return false;
    }
    return memcmp(sector, BootSectorImages::GetImage(Dos2xUtils::eBootVestrixDos), cHeaderLength) == 0;
}
