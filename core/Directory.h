#pragma once

#include "core/RefCounted.h"

#include <cstdint>

// A snapshot of one host directory taken at one moment: the parent entry ".."
// first, then the directory's entries, optionally sorted by name and with the
// type and size of each. The snapshot never changes after Read returns.
class Directory : public RefCounted {
public:
    enum EEntryType {
        eNotExamined = 0,
        eFile = 1,
        eDirectory = 2,
        eParentDirectory = 3,
        eSymbolicLink = 4
    };

    struct Entry {
        char* fName;
        unsigned fNameLength;
        EEntryType fType;
        uint64_t fSize;

        // Directories and ".." count as directories for display and completion.
        bool IsDirectory() const { return fType == eDirectory || fType == eParentDirectory; }
    };

    Directory() = default;
    ~Directory() override;

    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Replaces the contents with the entries of path. Without sorted and examine
    // every entry has type eNotExamined and size 0; otherwise each entry is
    // lstat'ed: regular files, directories and symbolic links are kept, other
    // kinds and entries that cannot be examined are left out. Sorting is plain
    // byte order and leaves ".." first. Returns the count, or -1 when the
    // directory cannot be opened (the snapshot is then empty).
    int Read(const char* path, bool sorted, bool examine);

    // Null when index is out of range.
    const Entry* GetEntry(unsigned index) const;
    unsigned GetCount() const { return fCount; }

    // The first index >= start whose name begins with prefix; an empty prefix
    // matches any index in range. -1 when none matches or prefix is null.
    int Find(const char* prefix, unsigned start) const;

private:
    void Clear();
    bool Add(const char* name, EEntryType type, uint64_t size);

    Entry* fEntries = nullptr;
    unsigned fCount = 0;
    unsigned fCapacity = 0;
};
