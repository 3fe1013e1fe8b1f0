#include "dos/VirtualImageObserver.h"

#include "core/Assert.h"
#include "core/SIOTracer.h"
#include "dos/Dos2xUtils.h"
#include "image/AtrImage.h"

#include <cstring>

namespace {

constexpr unsigned cDirectorySectors = 8;

} // namespace

VirtualImageObserver::VirtualImageObserver(const RCPtr<AtrImage>& image)
    : fImage(image.GetRawPointer()), fNumberOfSectors(0)
{
    MVX_ASSERT(image.IsNotNull());
    fNumberOfSectors = fImage->GetNumberOfSectors();
    MVX_ASSERT(fNumberOfSectors >= 720);
    fOwners.assign(fNumberOfSectors, nullptr);
    fUnsaved.assign(fNumberOfSectors, false);
}

VirtualImageObserver::~VirtualImageObserver()
{
    // Each directory object unregisters itself as the tree goes away.
    fDos2xUtils = RCPtr<Dos2xUtils>();
    for (Dos2xUtils* owner : fOwners) {
        MVX_ASSERT(owner == nullptr);
    }
}

void VirtualImageObserver::SetDos2xUtils(const RCPtr<Dos2xUtils>& utils)
{
    fDos2xUtils = utils;
}

bool VirtualImageObserver::RangeIsInImage(unsigned int directorySector) const
{
    return directorySector >= 1 && directorySector <= fNumberOfSectors &&
           fNumberOfSectors - directorySector >= cDirectorySectors - 1;
}

bool VirtualImageObserver::DirectoryRangeIsFree(unsigned int directorySector) const
{
    if (!RangeIsInImage(directorySector)) {
        return false;
    }
    for (unsigned i = 0; i < cDirectorySectors; i++) {
        if (fOwners[directorySector - 1 + i]) {
            return false;
        }
    }
    return true;
}

bool VirtualImageObserver::SetDirectoryObserver(unsigned int directorySector, Dos2xUtils* owner)
{
    MVX_ASSERT(owner);
    if (!DirectoryRangeIsFree(directorySector)) {
        SIOTracer::GetInstance()->TraceDebug("cannot watch directory at sector %d", directorySector);
        return false;
    }
    for (unsigned i = 0; i < cDirectorySectors; i++) {
        fOwners[directorySector - 1 + i] = owner;
    }
    return true;
}

void VirtualImageObserver::RemoveDirectoryObserver(unsigned int directorySector, Dos2xUtils* owner)
{
    MVX_ASSERT(RangeIsInImage(directorySector));
    for (unsigned i = 0; i < cDirectorySectors; i++) {
        MVX_ASSERT(fOwners[directorySector - 1 + i] == owner);
        fOwners[directorySector - 1 + i] = nullptr;
    }
}

Dos2xUtils* VirtualImageObserver::GetDirectoryOwner(unsigned int sector) const
{
    if (sector == 0 || sector > fNumberOfSectors) {
        return nullptr;
    }
    return fOwners[sector - 1];
}

bool VirtualImageObserver::ReadCopy(unsigned int sector, uint8_t* copy) const
{
    const unsigned length = fImage->GetSectorLength(sector);
    std::memset(copy, 0, 256);
    return length > 0 && length <= 256 && fImage->ReadSector(sector, copy, length);
}

void VirtualImageObserver::IndicateBeforeSectorWrite(unsigned int sector)
{
    if (sector == 0 || sector > fNumberOfSectors) {
        SIOTracer::GetInstance()->TraceDebug("illegal sector number in IndicateBeforeSectorWrite: %d\n", sector);
        return;
    }
    if (fOwners[sector - 1]) {
        fPendingSector = sector;
        ReadCopy(sector, fBefore);
    }
}

void VirtualImageObserver::MarkSectorSaved(unsigned int sector)
{
    if (sector >= 1 && sector <= fNumberOfSectors && fUnsaved[sector - 1]) {
        fUnsaved[sector - 1] = false;
        fUnsavedCount--;
    }
}

void VirtualImageObserver::MarkChainSaved(unsigned int startSector, bool noFileNumbers)
{
    const unsigned length = fImage->GetDefaultSectorLength();
    if (length < 4 || length > 256) {
        return;
    }
    uint8_t buffer[256];
    // A chain never holds more sectors than the disk; that bounds a looping one.
    unsigned sector = startSector;
    for (unsigned steps = 0; steps < fNumberOfSectors && sector >= 1 && sector <= fNumberOfSectors; steps++) {
        MarkSectorSaved(sector);
        if (fImage->GetSectorLength(sector) != length || !fImage->ReadSector(sector, buffer, length)) {
            return;
        }
        unsigned next = buffer[length - 3] * 256u + buffer[length - 2];
        if (!noFileNumbers) {
            next &= 0x3FF;
        }
        if (next == 0) {
            return;
        }
        sector = next;
    }
}

void VirtualImageObserver::IndicateAfterSectorWrite(unsigned int sector)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (sector == 0 || sector > fNumberOfSectors) {
        tracer->TraceDebug("illegal sector number in IndicateAfterSectorWrite: %d\n", sector);
        return;
    }
    Dos2xUtils* owner = fOwners[sector - 1];
    if (!owner && !fUnsaved[sector - 1] && (fDos2xUtils.IsNull() || !fDos2xUtils->IsVtocSector(sector))) {
        fUnsaved[sector - 1] = true;
        fUnsavedCount++;
    }
    if (!owner) {
        return;
    }
    if (sector != fPendingSector) {
        tracer->TraceDebug("sector number mismatch in IndicateAfterSectorWrite");
        return;
    }
    ReadCopy(sector, fAfter);
    owner->IndicateDirectoryChange(sector);
}
