#include "core/Directory.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr unsigned cInitialCapacity = 10;
constexpr size_t cMaxPathLength = 4094;

int CompareEntries(const void* a, const void* b)
{
    return std::strcmp(static_cast<const Directory::Entry*>(a)->fName,
                       static_cast<const Directory::Entry*>(b)->fName);
}

// RAII for the open directory stream.
class DirHandle {
public:
    explicit DirHandle(const char* path) : fDir(opendir(path)) {}
    ~DirHandle()
    {
        if (fDir) {
            closedir(fDir);
        }
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* Get() const { return fDir; }

private:
    DIR* fDir;
};

} // namespace

Directory::~Directory()
{
    Clear();
}

void Directory::Clear()
{
    for (unsigned i = 0; i < fCount; i++) {
        std::free(fEntries[i].fName);
    }
    std::free(fEntries);
    fEntries = nullptr;
    fCount = 0;
    fCapacity = 0;
}

bool Directory::Add(const char* name, EEntryType type, uint64_t size)
{
    if (fCount == fCapacity) {
        unsigned newCapacity = fCapacity ? fCapacity * 2 : cInitialCapacity;
        void* grown = std::realloc(fEntries, newCapacity * sizeof(Entry));
        if (!grown) {
            return false;
        }
        fEntries = static_cast<Entry*>(grown);
        fCapacity = newCapacity;
    }
    char* copy = strdup(name);
    if (!copy) {
        return false;
    }
    fEntries[fCount].fName = copy;
    fEntries[fCount].fNameLength = static_cast<unsigned>(std::strlen(copy));
    fEntries[fCount].fType = type;
    fEntries[fCount].fSize = size;
    fCount++;
    return true;
}

int Directory::Read(const char* path, bool sorted, bool examine)
{
    Clear();
    if (!path) {
        return -1;
    }
    DirHandle dir(path);
    if (!dir.Get()) {
        return -1;
    }
    Add("..", eParentDirectory, 0);

    const size_t pathLength = std::strlen(path);
    char fullPath[cMaxPathLength + 2];
    while (struct dirent* de = readdir(dir.Get())) {
        const char* name = de->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (!sorted && !examine) {
            Add(name, eNotExamined, 0);
            continue;
        }
        // An entry whose full path would be too long cannot be examined: left out.
        if (pathLength + 1 + std::strlen(name) > cMaxPathLength) {
            continue;
        }
        std::memcpy(fullPath, path, pathLength);
        fullPath[pathLength] = '/';
        std::strcpy(fullPath + pathLength + 1, name);
        struct stat st;
        if (lstat(fullPath, &st) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            Add(name, eFile, static_cast<uint64_t>(st.st_size));
        } else if (S_ISDIR(st.st_mode)) {
            Add(name, eDirectory, static_cast<uint64_t>(st.st_size));
        } else if (S_ISLNK(st.st_mode)) {
            Add(name, eSymbolicLink, static_cast<uint64_t>(st.st_size));
        }
    }

    if (fCount < fCapacity && fCount > 0) {
        void* shrunk = std::realloc(fEntries, fCount * sizeof(Entry));
        if (shrunk) {
            fEntries = static_cast<Entry*>(shrunk);
            fCapacity = fCount;
        }
    }
    if (sorted && fCount > 2) {
        std::qsort(fEntries + 1, fCount - 1, sizeof(Entry), CompareEntries);
    }
    return static_cast<int>(fCount);
}

const Directory::Entry* Directory::GetEntry(unsigned index) const
{
    return index < fCount ? &fEntries[index] : nullptr;
}

int Directory::Find(const char* prefix, unsigned start) const
{
    if (!prefix) {
        return -1;
    }
    const size_t length = std::strlen(prefix);
    for (unsigned i = start; i < fCount; i++) {
        if (std::strncmp(fEntries[i].fName, prefix, length) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
