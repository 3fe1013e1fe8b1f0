#pragma once

#include "core/RefCounted.h"

#include <sys/types.h>
#include <ctime>

// A disk as the drives see it: a numbered array of sectors, starting at 1, with
// the name of the file it came from and its write-protected, changed and virtual
// flags. The concrete images are the sector image and the timed-track image.
class DiskImage : public RefCounted {
public:
    DiskImage() = default;
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    ~DiskImage() override;

    virtual unsigned GetDefaultSectorLength() const = 0;
    virtual unsigned GetNumberOfSectors() const = 0;
    // Bytes of sector data.
    virtual unsigned GetImageSize() const = 0;
    // Replaces the whole contents; on failure the image is empty. beQuiet
    // suppresses the user-level messages.
    virtual bool ReadImageFromFile(const char* filename, bool beQuiet = false) = 0;
    // On failure the file named keeps its previous contents.
    virtual bool WriteImageToFile(const char* filename) const = 0;
    virtual bool IsAtrImage() const { return false; }
    virtual bool IsAtpImage() const { return false; }
    // True only when bufferLength equals the sector's length.
    virtual bool ReadSector(unsigned sector, unsigned char* buffer, unsigned bufferLength) const = 0;
    virtual bool WriteSector(unsigned sector, const unsigned char* buffer, unsigned length) = 0;
    virtual void SetWriteProtect(bool on) { fWriteProtect = on; }

    // Null when no name is stored.
    const char* GetFileName() const { return fFileName; }
    // A null name clears the stored one.
    void SetFileName(const char* name);
    // Writes to the stored name; false when there is none.
    bool WriteBackImage();

    // Remembers what the stored file looks like now (device, inode, size,
    // modification time): the image has just read or written it.
    void NoteFileOnDisk();
    // The stored file was changed or replaced by someone else since the image
    // last read or wrote it. A file that is gone does not count (saving
    // brings it back and destroys nothing).
    bool FileChangedOnDisk() const;
    // The name of a file this image left alone because it had been replaced,
    // saving to its current name instead; null when there is none.
    const char* GetReplacedFileName() const { return fReplacedFileName; }
    void SetReplacedFileName(const char* name);

    bool IsWriteProtected() const { return fWriteProtect; }
    bool IsChanged() const { return fChanged; }
    void SetChanged(bool changed)
    {
        fChanged = changed;
        fChangeCount += changed ? 1 : 0;
    }
    // Counts the changes made to the contents, so that a watcher sees a further
    // change to an image that was already changed.
    unsigned GetChangeCount() const { return fChangeCount; }
    bool IsVirtualImage() const { return fVirtualImage; }
    void SetVirtualImage(bool on) { fVirtualImage = on; }

protected:
    // A successful save lowers the changed flag of a const image.
    void MarkSaved() const { fChanged = false; }

private:
    struct FileState {
        bool fKnown = false;
        dev_t fDevice = 0;
        ino_t fInode = 0;
        off_t fSize = 0;
        timespec fModified = {};
    };

    char* fFileName = nullptr;
    char* fReplacedFileName = nullptr;
    FileState fOnDisk;
    bool fWriteProtect = false;
    mutable bool fChanged = false;
    unsigned fChangeCount = 0;
    bool fVirtualImage = false;
};
