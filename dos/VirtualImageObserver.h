#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"
#include "dos/DirectoryWatch.h"
#include "dos/Dos2xUtils.h"

#include <cstdint>
#include <vector>

class AtrImage;

// Watches the sector writes of a virtual drive. It knows which sectors hold a
// directory and which directory object owns them, keeps the old and new
// contents of the directory sector being written, and hands the pair to the
// owner, which turns status changes into host files and directories. It owns
// the main directory's object and through it the whole tree.
class VirtualImageObserver : public RefCounted, public DirectoryWatch {
public:
    // The image must outlive the observer and have at least 720 sectors.
    explicit VirtualImageObserver(const RCPtr<AtrImage>& image);
    ~VirtualImageObserver() override;

    VirtualImageObserver(const VirtualImageObserver&) = delete;
    VirtualImageObserver& operator=(const VirtualImageObserver&) = delete;

    void SetDos2xUtils(const RCPtr<Dos2xUtils>& utils);
    RCPtr<Dos2xUtils> GetDos2xUtils() const override { return fDos2xUtils; }

    bool SetDirectoryObserver(unsigned int directorySector, Dos2xUtils* owner) override;
    bool DirectoryRangeIsFree(unsigned int directorySector) const override;
    void RemoveDirectoryObserver(unsigned int directorySector, Dos2xUtils* owner) override;
    // Null for a sector out of range or not part of a directory.
    Dos2xUtils* GetDirectoryOwner(unsigned int sector) const;

    // Called around each sector the Atari writes; the after call only when the
    // write succeeded. A directory sector's owner compares the two contents.
    void IndicateBeforeSectorWrite(unsigned int sector);
    void IndicateAfterSectorWrite(unsigned int sector);

    // Whether the Atari wrote sectors whose contents have not reached the host:
    // data of files not (or not recognisably) closed, raw sector writes. The
    // VTOC and directories do not count: a rebuild makes them anew.
    bool HasUnsavedData() const { return fUnsavedCount > 0; }
    void MarkChainSaved(unsigned int startSector, bool noFileNumbers) override;
    void MarkSectorSaved(unsigned int sector) override;

    const uint8_t* GetBeforeCopy() const override { return fBefore; }
    const uint8_t* GetAfterCopy() const override { return fAfter; }

private:
    bool RangeIsInImage(unsigned int directorySector) const;
    bool ReadCopy(unsigned int sector, uint8_t* copy) const;

    AtrImage* fImage;
    RCPtr<Dos2xUtils> fDos2xUtils;
    std::vector<Dos2xUtils*> fOwners;
    unsigned fNumberOfSectors;
    uint8_t fBefore[256] = {};
    uint8_t fAfter[256] = {};
    unsigned fPendingSector = 0;
    std::vector<bool> fUnsaved;
    unsigned fUnsavedCount = 0;
};
