#include "dos/VestrixCode.h"

#include <cstring>

#include "dos/AtariCodeData.h"

VestrixCode* VestrixCode::GetInstance()
{
    static VestrixCode* instance = new VestrixCode;
    return instance;
}

bool VestrixCode::GetVestrixSector(unsigned sector, unsigned char* buffer, unsigned length) const
{
    if (sector < 1 || sector > eMainSectors || length != eSectorLength) {
        return false;
    }
    memcpy(buffer, AtariCodeData::kVestrixMain + (sector - 1) * eSectorLength, eSectorLength);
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
