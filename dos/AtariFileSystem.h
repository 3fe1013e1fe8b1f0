#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class DiskImage;

// One entry of an Atari directory, whatever the file system.
struct AtariFileEntry {
    char fName[12] = {};     // 8 + 3 characters, space padded, zero-terminated
    unsigned fIndex = 0;     // the entry's position within its directory
    uint8_t fStatus = 0;     // the status byte as stored
    bool fLocked = false;
    bool fDeleted = false;
    bool fDirectory = false;
    unsigned fSectors = 0;   // sectors the entry says it uses (data and maps)
    uint64_t fBytes = 0;     // length in bytes
    unsigned fStart = 0;     // first sector (SpartaDOS: first sector map)
    bool fHasDate = false;
    struct tm fDate = {};    // SpartaDOS only: the entry's date and time
};

// A file system on a disk image as the file tool uses it: directories named by
// a key (their first sector or first sector map; GetRootDirectory for the
// main one), files read and written whole. Every write changes the image in
// memory only; saving it is the caller's business. A write that cannot be
// done completely is refused before anything changes. Failures are reported
// through SIOTracer with the name of the file.
class AtariFileSystem : public RefCounted {
public:
    enum EKind { eDos2, eMyDos, eSparta };

    // The file system on image found by its contents, or null. The image must
    // outlive the result.
    static RCPtr<AtariFileSystem> Detect(DiskImage* image);
    // The file system of the given kind on image, or null when the image cannot
    // hold it at all.
    static RCPtr<AtariFileSystem> Open(DiskImage* image, EKind kind);

    virtual EKind GetKind() const = 0;
    // "DOS 2.0", "DOS 2.5", "MyDOS" or "SpartaDOS".
    virtual std::string GetDescription() const = 0;
    virtual unsigned GetRootDirectory() const = 0;
    virtual unsigned GetFreeSectors() const = 0;
    virtual bool HasDirectories() const = 0;

    // The entries of a directory in their order, deleted ones included. False
    // when the directory cannot be read.
    virtual bool List(unsigned directory, std::vector<AtariFileEntry>& entries) const = 0;
    virtual bool ReadFile(const AtariFileEntry& entry, std::vector<uint8_t>& data) const = 0;
    // Adds a file; an entry of the same name must not exist (the caller removes
    // it first). modified is kept where the file system records dates.
    virtual bool WriteFile(unsigned directory, const char* name, const std::vector<uint8_t>& data,
                           time_t modified) = 0;
    // Whether a file of length bytes would fit, once extra sectors are freed.
    virtual bool Fits(unsigned directory, uint64_t length, unsigned extraSectors) const = 0;
    // Marks the entry deleted and frees its sectors, as the DOS does.
    virtual bool Remove(unsigned directory, const AtariFileEntry& entry) = 0;
    virtual bool Rename(unsigned directory, const AtariFileEntry& entry, const char* name) = 0;
    // Moves an entry into another directory under name; its old entry is left
    // marked deleted. The caller makes sure a directory does not go into
    // itself.
    virtual bool Move(unsigned from, const AtariFileEntry& entry, unsigned to, const char* name) = 0;
    virtual bool SetLocked(unsigned directory, const AtariFileEntry& entry, bool locked) = 0;
    virtual bool MakeDirectory(unsigned directory, const char* name) = 0;
    // The key of the directory an entry stands for.
    virtual unsigned DirectoryOf(const AtariFileEntry& entry) const = 0;

    // Consistency: appends one line per finding; true when there is none.
    virtual bool Check(std::vector<std::string>& findings) const = 0;

protected:
    explicit AtariFileSystem(DiskImage* image) : fImage(image) {}
    DiskImage* fImage;
};

// The 11 name characters as a listing shows them: "NAME.EXT" without blanks.
std::string AtariDisplayName(const char* name11);
