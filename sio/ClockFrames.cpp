#include "sio/ClockFrames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ClockFrames {

unsigned Build(uint8_t command, uint64_t microseconds, uint8_t* answer)
{
    const time_t seconds = static_cast<time_t>(microseconds / 1000000u);
    struct tm local = {};
    struct tm utc = {};
    if (!localtime_r(&seconds, &local) || !gmtime_r(&seconds, &utc)) {
        return 0;
    }
    const int year = local.tm_year + 1900;
    switch (command) {
    case 0x93:
        answer[0] = static_cast<uint8_t>(local.tm_mday);
        answer[1] = static_cast<uint8_t>(local.tm_mon + 1);
        answer[2] = static_cast<uint8_t>(year % 100);
        answer[3] = static_cast<uint8_t>(local.tm_hour);
        answer[4] = static_cast<uint8_t>(local.tm_min);
        answer[5] = static_cast<uint8_t>(local.tm_sec);
        return 6;
    case 'T':
    case 'M':
        answer[0] = static_cast<uint8_t>(year / 100);
        answer[1] = static_cast<uint8_t>(year % 100);
        answer[2] = static_cast<uint8_t>(local.tm_mon + 1);
        answer[3] = static_cast<uint8_t>(local.tm_mday);
        answer[4] = static_cast<uint8_t>(local.tm_hour);
        answer[5] = static_cast<uint8_t>(local.tm_min);
        answer[6] = static_cast<uint8_t>(local.tm_sec);
        if (command == 'T') {
            return 7;
        }
        answer[7] = static_cast<uint8_t>(microseconds % 1000000u / 10000u);
        return 8;
    case 'I': {
        const long offset = local.tm_gmtoff / 60;
        const long magnitude = std::labs(offset);
        const int length = std::snprintf(reinterpret_cast<char*>(answer), cMaxLength,
                                         "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", year, local.tm_mon + 1,
                                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                         offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        return length > 0 && length < static_cast<int>(cMaxLength) ? static_cast<unsigned>(length) + 1 : 0;
    }
    case 'Z': {
        const int length = std::snprintf(reinterpret_cast<char*>(answer), cMaxLength, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                                         utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                         utc.tm_sec);
        return length > 0 && length < static_cast<int>(cMaxLength) ? static_cast<unsigned>(length) + 1 : 0;
    }
    default:
        return 0;
    }
}

} // namespace ClockFrames
