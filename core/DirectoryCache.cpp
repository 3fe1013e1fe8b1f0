#include "core/DirectoryCache.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

DirectoryCache::~DirectoryCache()
{
    std::free(fPath);
}

void DirectoryCache::Flush()
{
    fDirectory = nullptr;
    std::free(fPath);
    fPath = nullptr;
}

RCPtr<Directory> DirectoryCache::GetDirectory(const char* path, int mode)
{
    if (!path) {
        return RCPtr<Directory>();
    }
    char* canonical = realpath(path, nullptr);
    if (!canonical) {
        return RCPtr<Directory>();
    }
    struct stat st;
    if (stat(canonical, &st) != 0) {
        std::free(canonical);
        return RCPtr<Directory>();
    }

    if (fPath && std::strcmp(fPath, canonical) == 0 && (mode == eAnyCached || mode == fMode)) {
        // The change time is compared as well so that a permission change (which
        // may turn a failed read into a good one) is noticed.
        if (SameTime(st.st_mtim, fModificationTime) && SameTime(st.st_ctim, fChangeTime)) {
            std::free(canonical);
            return fDirectory;
        }
        if (mode == eAnyCached) {
            mode = eSorted;
        }
    }

    std::free(fPath);
    fPath = canonical;
    fMode = mode;
    fModificationTime = st.st_mtim;
    fChangeTime = st.st_ctim;
    RCPtr<Directory> dir(new Directory);
    const bool full = (mode == eSorted);
    if (dir->Read(canonical, full, full) < 0) {
        fDirectory = nullptr;
    } else {
        fDirectory = dir;
    }
    return fDirectory;
}
