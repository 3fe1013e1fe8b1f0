#include "core/ParseNumber.h"

bool ParseNumber(const char* text, unsigned long minimum, unsigned long maximum, unsigned long& value)
{
    if (!text || !*text) {
        return false;
    }
    unsigned long n = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // Anything past the maximum is out of range, however long it goes on.
        if (n > (maximum - digit) / 10) {
            return false;
        }
        n = n * 10 + digit;
    }
    if (n < minimum) {
        return false;
    }
    value = n;
    return true;
}
