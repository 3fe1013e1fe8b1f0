#pragma once

#include "core/Directory.h"
#include "core/RCPtr.h"

#include <ctime>

// Keeps the last host directory snapshot with the directory's canonical path,
// the mode it was read with and its change times, so that repeated completions
// and the file selector do not read an unchanged directory again.
class DirectoryCache : public RefCounted {
public:
    enum EMode {
        eUnsorted = 0, // neither sorted nor examined
        eSorted = 1,   // sorted and examined
        eAnyCached = 2 // whatever is cached; a changed directory is read sorted
    };

    DirectoryCache() = default;
    ~DirectoryCache() override;

    DirectoryCache(const DirectoryCache&) = delete;
    DirectoryCache& operator=(const DirectoryCache&) = delete;

    // The snapshot of path in the given mode, read again only when the path,
    // the mode or the directory has changed since the cached read. Null when the
    // path cannot be resolved or the directory cannot be read; a failed read is
    // remembered like a successful one.
    RCPtr<Directory> GetDirectory(const char* path, int mode);

    // Forgets the cached snapshot, so the next request reads the disk.
    void Flush();

private:
    RCPtr<Directory> fDirectory;
    char* fPath = nullptr;
    int fMode = 0;
    struct timespec fModificationTime = {};
    struct timespec fChangeTime = {};
};
