#pragma once

#include "core/RefCounted.h"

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
    char* fFileName = nullptr;
    bool fWriteProtect = false;
    mutable bool fChanged = false;
    unsigned fChangeCount = 0;
    bool fVirtualImage = false;
};
