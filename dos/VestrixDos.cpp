#include "dos/VestrixDos.h"

#include "dos/AtariCodeData.h"
#include "dos/Dos2xUtils.h"

namespace {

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

bool VestrixDos::InstallOnDisk(Dos2xUtils& dos)
{
    if (!dos.AddDataFile("DOS     SYS", GetDosFile(), GetDosFileLength())) {
        return false;
    }
    return dos.WriteBootSectors(Dos2xUtils::eBootVestrixDos);
}
