// The virtual drives of the drive table: disks built from a host directory,
// whose files the Atari reads and writes.
#include "devices/DeviceManager.h"

#include "core/SIOTracer.h"
#include "dos/CalculateDiskSize.h"
#include "dos/Dos2xUtils.h"
#include "dos/VestrixCode.h"
#include "dos/VestrixDos.h"
#include "dos/VirtualImageObserver.h"
#include "image/AtrImage.h"
#include "sio/AtrSIOHandler.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

SIOTracer* Tracer()
{
    return SIOTracer::GetInstance();
}

} // namespace

bool DeviceManager::CreateVirtualDrive(int drive, const char* directory, EDiskFormat format, bool withDos)
{
    switch (format) {
    case e90kDisk:
        return CreateVirtualDrive(drive, directory, 128, 720, false, withDos);
    case e130kDisk:
        return CreateVirtualDrive(drive, directory, 128, 1040, false, withDos);
    case e180kDisk:
        return CreateVirtualDrive(drive, directory, 256, 720, false, withDos);
    case e360kDisk:
        return CreateVirtualDrive(drive, directory, 256, 1440, true, withDos);
    default:
        Tracer()->TraceMessage(SIOTracer::eError, "illegal format in CreateVirtualDrive");
        return false;
    }
}

bool DeviceManager::CreateVirtualDrive(int drive, const char* directory, unsigned sectorLength,
                                       unsigned numberOfSectors, bool useMyDos, bool withDos)
{
    fRefusal.clear();
    if (directory == nullptr) {
        Tracer()->TraceDebug("directory is NULL!");
        return false;
    }
    if (!MayLoadInto(drive)) {
        return false;
    }
    // The observer and the file systems need a full single-density disk at least.
    if (numberOfSectors < 720 || numberOfSectors > 65535 || (sectorLength != 128 && sectorLength != 256)) {
        Tracer()->TraceMessage(SIOTracer::eError, "illegal size for a virtual drive: %d sectors of %d bytes",
                               numberOfSectors, sectorLength);
        return false;
    }
    char resolved[PATH_MAX > cPathBufferSize ? PATH_MAX : cPathBufferSize];
    if (realpath(directory, resolved) == nullptr) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot locate directory \"%s\"", directory);
        return false;
    }
    struct stat st;
    if (stat(resolved, &st) != 0) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot stat \"%s\"", resolved);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        Tracer()->TraceMessage(SIOTracer::eError, "\"%s\" is not a directory", resolved);
        return false;
    }
    size_t length = std::strlen(resolved);
    if (length + 1 >= cPathBufferSize - 1) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot locate directory \"%s\"", directory);
        return false;
    }
    if (resolved[length - 1] != '/') {
        resolved[length] = '/';
        resolved[length + 1] = 0;
    }
    if (!CreateImage(drive, sectorLength, numberOfSectors)) {
        return false;
    }
    RCPtr<AtrImage> image = GetAtrImage(drive);
    if (image.IsNull()) {
        UnloadDiskImage(drive);
        return false;
    }
    image->SetVirtualImage(true);
    RCPtr<VirtualImageObserver> observer(new VirtualImageObserver(image));
    RCPtr<Dos2xUtils> utils(new Dos2xUtils(image.GetRawPointer(), resolved, observer.GetRawPointer()));
    observer->SetDos2xUtils(utils);
    image->SetFileName(resolved);

    if (!utils->SetDosFormat(useMyDos ? Dos2xUtils::eMyDos : Dos2xUtils::eDos2x)) {
        Tracer()->TraceMessage(SIOTracer::eError, "unable to set DOS format");
        UnloadDiskImage(drive);
        return false;
    }
    if (!utils->CreateVTOC()) {
        Tracer()->TraceMessage(SIOTracer::eError, "unable to blank-init disk");
        UnloadDiskImage(drive);
        return false;
    }
    if (!VestrixCode::GetInstance()->WriteBootCodeToImage(image.GetRawPointer())) {
        Tracer()->TraceMessage(SIOTracer::eError, "unable to write Vestrix boot sector code to image");
        UnloadDiskImage(drive);
        return false;
    }
    if (withDos && !VestrixDos::InstallOnDisk(*utils)) {
        Tracer()->TraceMessage(SIOTracer::eError, "no room for Vestrix DOS on the virtual drive");
        UnloadDiskImage(drive);
        return false;
    }
    utils->AddFiles(true);
    GetSectorDrive(drive)->SetVirtualImageObserver(observer);
    WarnIfLoadedTwice(drive);
    return true;
}

bool DeviceManager::ReloadVirtualDrive(int drive)
{
    if (drive == eAllDrives) {
        bool ok = true;
        for (int d = eMinDriveNumber; d <= eMaxDriveNumber; d++) {
            RCPtr<const DiskImage> image = GetHandler(d).IsNotNull() ? GetHandler(d)->GetConstDiskImage()
                                                                     : RCPtr<const DiskImage>();
            if (image.IsNull() || !image->IsVirtualImage()) {
                continue;
            }
            Tracer()->TraceMessage(SIOTracer::eInfo, "Reloading virtual drive D%d:", d);
            if (!ReloadVirtualDrive(d)) {
                Tracer()->TraceMessage(SIOTracer::eInfo, "ERROR reloading virtual drive D%d:", d);
                ok = false;
            }
        }
        return ok;
    }
    AtrSIOHandler* atrHandler = GetSectorDrive(drive);
    if (!atrHandler) {
        return false;
    }
    RCPtr<AtrImage> image = atrHandler->GetAtrImage();
    RCPtr<VirtualImageObserver> observer = atrHandler->GetVirtualImageObserver();
    if (image.IsNull() || !image->IsVirtualImage() || observer.IsNull() || observer->GetDos2xUtils().IsNull() ||
        image->GetFileName() == nullptr) {
        return false;
    }
    EDiskFormat format = image->GetDiskFormat();
    const bool useMyDos = observer->GetDos2xUtils()->GetDosFormat() == Dos2xUtils::eMyDos;
    if (useMyDos) {
        format = eUserDefDisk;
    }
    const std::string directory = image->GetFileName();
    const bool withDos = VestrixDos::IsOnDisk(*image);
    const unsigned sectorLength = image->GetDefaultSectorLength();
    const unsigned oldSectors = image->GetNumberOfSectors();
    observer = RCPtr<VirtualImageObserver>();
    image = RCPtr<AtrImage>();
    UnloadDiskImage(drive);
    // The drive was this server's all along: the guard is not asked again.
    struct Rebuilding {
        bool& fFlag;
        explicit Rebuilding(bool& flag) : fFlag(flag) { fFlag = true; }
        ~Rebuilding() { fFlag = false; }
    } rebuilding(fRebuilding);
    bool rebuilt;
    if (format == eUserDefDisk && !useMyDos) {
        // A custom-sized DOS 2.x drive keeps its size and its DOS.
        rebuilt = CreateVirtualDrive(drive, directory.c_str(), sectorLength, oldSectors, false, withDos);
    } else if (format == eUserDefDisk) {
        const unsigned needed = withDos ? VestrixDos::GetDiskSizeFor(directory.c_str(), sectorLength, true)
                                        : CalculateDiskSize(directory.c_str(), sectorLength, true);
        rebuilt = CreateVirtualDrive(drive, directory.c_str(), sectorLength, std::max(oldSectors, needed), true,
                                     withDos);
    } else {
        rebuilt = CreateVirtualDrive(drive, directory.c_str(), format, withDos);
    }
    return rebuilt;
}

bool DeviceManager::VirtualDriveHasUnsavedData(int drive) const
{
    if (drive == eAllDrives) {
        for (int d = eMinDriveNumber; d <= eMaxDriveNumber; d++) {
            if (VirtualDriveHasUnsavedData(d)) {
                return true;
            }
        }
        return false;
    }
    const AtrSIOHandler* sectorDrive = GetSectorDrive(drive);
    const RCPtr<VirtualImageObserver> observer =
        sectorDrive ? sectorDrive->GetVirtualImageObserver() : RCPtr<VirtualImageObserver>();
    return observer.IsNotNull() && observer->HasUnsavedData();
}
