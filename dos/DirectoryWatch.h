#pragma once

#include "core/RCPtr.h"

#include <cstdint>

class Dos2xUtils;

// What a virtual drive's directories need of the watcher of its sector writes
// (VirtualImageObserver): claiming the sectors of a directory, the contents of
// the directory sector just written, and telling which written sectors have
// reached the host. Kept apart so that the file system does not depend on the
// watcher that owns it.
class DirectoryWatch {
public:
    // The main directory: the root of the tree the watcher owns.
    virtual RCPtr<Dos2xUtils> GetDos2xUtils() const = 0;

    // Makes owner the watcher of the 8 sectors from directorySector on. False,
    // changing nothing, when they leave the image or another object watches
    // any of them.
    virtual bool SetDirectoryObserver(unsigned int directorySector, Dos2xUtils* owner) = 0;
    // True when SetDirectoryObserver would accept the range.
    virtual bool DirectoryRangeIsFree(unsigned int directorySector) const = 0;
    // Releases a range registered by the same owner.
    virtual void RemoveDirectoryObserver(unsigned int directorySector, Dos2xUtils* owner) = 0;

    // The file whose chain starts at startSector is on the host (or deleted):
    // its sectors no longer count as unsaved.
    virtual void MarkChainSaved(unsigned int startSector, bool noFileNumbers) = 0;
    virtual void MarkSectorSaved(unsigned int sector) = 0;

    // The directory sector's contents before and after the last write (256 bytes).
    virtual const uint8_t* GetBeforeCopy() const = 0;
    virtual const uint8_t* GetAfterCopy() const = 0;

protected:
    ~DirectoryWatch() = default;
};
