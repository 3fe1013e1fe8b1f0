#include "dos/VestrixCode.h"

#include <algorithm>
#include <cstring>

#include "dos/AtariCodeData.h"

VestrixCode* VestrixCode::GetInstance()
{
    static VestrixCode* instance = new VestrixCode;
    return instance;
}

unsigned VestrixCode::GetLoaderSectorCount() const
{
    return eMainSectors + (AtariCodeData::kVestrixDosWriterSize + eSectorLength - 1) / eSectorLength;
}

bool VestrixCode::GetVestrixSector(unsigned sector, unsigned char* buffer, unsigned length) const
{
    if (sector < 1 || sector > GetLoaderSectorCount() || length != eSectorLength) {
        return false;
    }
    if (sector <= eMainSectors) {
        memcpy(buffer, AtariCodeData::kVestrixMain + (sector - 1) * eSectorLength, eSectorLength);
        return true;
    }
    const unsigned offset = (sector - eMainSectors - 1) * eSectorLength;
    const unsigned n = std::min<unsigned>(eSectorLength, AtariCodeData::kVestrixDosWriterSize - offset);
    memcpy(buffer, AtariCodeData::kVestrixDosWriter + offset, n);
    memset(buffer + n, 0, eSectorLength - n);
    return true;
}

bool VestrixCode::GetBootSector(unsigned sector, unsigned char* buffer, unsigned length) const
{
    if (sector < 1 || sector > eBootSectors || length != eSectorLength) {
        return false;
    }
    memcpy(buffer, AtariCodeData::kVestrixBoot + (sector - 1) * eSectorLength, eSectorLength);
    return true;
}

const unsigned char* VestrixCode::GetMainProgram() const
{
    return AtariCodeData::kVestrixMain;
}

unsigned VestrixCode::GetMainProgramLength() const
{
    return AtariCodeData::kVestrixMainSize;
}
