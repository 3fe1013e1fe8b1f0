#include "commands/CommandArguments.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace CommandArguments {

const char* SkipBlanks(const char* p)
{
    while (*p == ' ') {
        p++;
    }
    return p;
}

int ReadDrive(const char*& p)
{
    if (*p >= '1' && *p <= '8') {
        const int drive = *p - '0';
        p = SkipBlanks(p + 1);
        return drive;
    }
    return 0;
}

bool ReadOverwriteFlag(const char*& p)
{
    if (p[0] == '-' && p[1] == 'o' && (p[2] == ' ' || p[2] == 0)) {
        p = SkipBlanks(p + 2);
        return true;
    }
    return false;
}

ECountResult ReadSectorCount(const char*& p, long minimum, unsigned& sectors, unsigned& sectorLength)
{
    char* end = nullptr;
    errno = 0;
    const long value = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || value < minimum || value > 65535) {
        return eCountOutOfRange;
    }
    const int density = toupper(static_cast<unsigned char>(*end));
    if (density == 'S') {
        sectorLength = 128;
    } else if (density == 'D') {
        sectorLength = 256;
    } else {
        return eCountNoDensity;
    }
    sectors = static_cast<unsigned>(value);
    p = SkipBlanks(end + 1);
    return eCountOK;
}

} // namespace CommandArguments
