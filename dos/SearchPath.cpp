#include "dos/SearchPath.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

SearchPath::SearchPath(const char* path)
{
    if (!path) {
        return;
    }
    std::string piece;
    for (const char* p = path;; p++) {
        if (*p == ':' || *p == 0) {
            fPath.push_back(piece.empty() ? std::string(".") : piece);
            piece.clear();
            if (*p == 0) {
                break;
            }
        } else {
            piece += *p;
        }
    }
    fPathEntries = static_cast<int>(fPath.size());
}

bool SearchPath::SearchForFile(const char* name, char* result, int resultSize, bool tryPlainNameFirst) const
{
    if (!name || !result || resultSize <= 0) {
        return false;
    }
    result[0] = 0;
    auto tryCandidate = [&](const char* dir) {
        const int n = dir ? std::snprintf(result, resultSize, "%s/%s", dir, name)
                          : std::snprintf(result, resultSize, "%s", name);
        if (n < 0 || n >= resultSize) {
            result[0] = 0;
            return false;
        }
        struct stat st;
        return stat(result, &st) == 0;
    };
    if (tryPlainNameFirst && tryCandidate(nullptr)) {
        return true;
    }
    for (const std::string& dir : fPath) {
        if (tryCandidate(dir.c_str())) {
            return true;
        }
    }
    return false;
}
