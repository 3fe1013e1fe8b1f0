#include "core/Assert.h"

#include <cstdio>
#include <cstdlib>

void MorvanixAssertFailed(const char* condition, const char* function, const char* unit)
{
    std::fprintf(stderr, "assertion \"%s\" failed in %s (%s)\n", condition, function, unit);
    std::fflush(stderr);
    std::abort();
}
