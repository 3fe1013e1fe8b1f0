#include "devices/DeviceManager.h"

#include "bus/SIOSystemCalls.h"
#include "core/ErrorObject.h"
#include "core/SIOTracer.h"
#include "dos/AtrSearchPath.h"
#include "dos/HostFileImage.h"
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/ImageFileName.h"
#include "image/AtrImage.h"
#include "image/AtrMemoryImage.h"
#include "sio/AtpSIOHandler.h"
#include "sio/AtrSIOHandler.h"
#include "sio/ClockHandler.h"
#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

uint8_t DeviceId(int drive)
{
    return static_cast<uint8_t>(0x30 + drive);
}

SIOTracer* Tracer()
{
    return SIOTracer::GetInstance();
}

} // namespace

DeviceManager::DeviceManager(const char* deviceName) : DeviceManager(deviceName, new SIOSystemCalls)
{
}

DeviceManager::DeviceManager(const char* deviceName, const RCPtr<SIOSystemCalls>& calls)
{
    fSIOWrapper = new SIOWrapper(deviceName, calls);
    fSIOManager = new SIOManager(fSIOWrapper);
    if (!SetCableType(eCableRing)) {
        throw ErrorObject("unable to activate SIO server mode");
    }
    SetHighSpeedMode(eHighSpeedOn);
    SetXF551Mode(false);
    SetClockEnabled(true);
}

void DeviceManager::SetClockEnabled(bool on)
{
    if (on == IsClockEnabled()) {
        return;
    }
    if (on) {
        fSIOManager->RegisterHandler(ClockHandler::cDeviceId, new ClockHandler);
    } else {
        fSIOManager->UnregisterHandler(ClockHandler::cDeviceId);
    }
}

bool DeviceManager::IsClockEnabled() const
{
    return fSIOManager->GetHandler(ClockHandler::cDeviceId).IsNotNull();
}

DeviceManager::~DeviceManager()
{
    // The devices go before the driver they answer through.
    fSIOManager = RCPtr<SIOManager>();
    fSIOWrapper = RCPtr<SIOWrapper>();
}

bool DeviceManager::SetCableType(ECableType type)
{
    if (fSIOWrapper->SetSIOServerMode(type) != 0) {
        Tracer()->TraceDebug("cannot init SIO server mode!");
        return false;
    }
    fCableType = type;
    return true;
}

bool DeviceManager::SetHighSpeedMode(EHighSpeedMode mode)
{
    fHighSpeedMode = mode;
    if (mode != eHighSpeedOff && mode != eHighSpeedOn && mode != eHighSpeedWithPause) {
        return false;
    }
    const bool high = mode != eHighSpeedOff;
    if (fSIOWrapper->SetBaudrate(high ? cHighSpeedBaudrate : cStandardBaudrate) != 0) {
        return false;
    }
    if (fSIOWrapper->SetAutobaud(high ? 1 : 0) != 0) {
        return false;
    }
    if (high && fSIOWrapper->SetHighSpeedPause(mode == eHighSpeedWithPause ? 1 : 0) != 0) {
        return false;
    }
    fUseHighSpeed = high;
    for (int drive = eMinDriveNumber; drive <= eMaxDriveNumber; drive++) {
        RCPtr<AbstractSIOHandler> handler = GetHandler(drive);
        if (handler.IsNotNull()) {
            handler->EnableHighSpeed(fUseHighSpeed);
        }
    }
    return true;
}

bool DeviceManager::SetXF551Mode(bool on)
{
    fEnableXF551 = on;
    for (int drive = eMinDriveNumber; drive <= eMaxDriveNumber; drive++) {
        RCPtr<AbstractSIOHandler> handler = GetHandler(drive);
        if (handler.IsNotNull()) {
            handler->EnableXF551Mode(fEnableXF551);
        }
    }
    return true;
}

int DeviceManager::DoServing(int extraFd)
{
    return fSIOManager->DoServerLoop(extraFd);
}

bool DeviceManager::CheckDriveNumber(int drive) const
{
    if (drive < eMinDriveNumber || drive > eMaxDriveNumber) {
        Tracer()->TraceDebug("illegal drive number %d", drive);
        return false;
    }
    return true;
}

RCPtr<AbstractSIOHandler> DeviceManager::GetHandler(int drive) const
{
    return fSIOManager->GetHandler(DeviceId(drive));
}

bool DeviceManager::DeviceInUse(int drive) const
{
    if (drive == ePrinter) {
        return fSIOManager->GetHandler(SIOManager::ePrinterId).IsNotNull();
    }
    if (!CheckDriveNumber(drive)) {
        return true;
    }
    return GetHandler(drive).IsNotNull();
}

RCPtr<DiskImage> DeviceManager::GetDiskImage(int drive)
{
    if (!CheckDriveNumber(drive)) {
        return RCPtr<DiskImage>();
    }
    RCPtr<AbstractSIOHandler> handler = GetHandler(drive);
    return handler.IsNotNull() ? handler->GetDiskImage() : RCPtr<DiskImage>();
}

RCPtr<const DiskImage> DeviceManager::GetConstDiskImage(int drive) const
{
    if (!CheckDriveNumber(drive)) {
        return RCPtr<const DiskImage>();
    }
    RCPtr<AbstractSIOHandler> handler = GetHandler(drive);
    return handler.IsNotNull() ? handler->GetConstDiskImage() : RCPtr<const DiskImage>();
}

AtrSIOHandler* DeviceManager::GetSectorDrive(int drive) const
{
    if (!CheckDriveNumber(drive)) {
        return nullptr;
    }
    RCPtr<AbstractSIOHandler> handler = GetHandler(drive);
    if (handler.IsNull() || !handler->IsAtrSIOHandler()) {
        return nullptr;
    }
    return static_cast<AtrSIOHandler*>(handler.GetRawPointer());
}

RCPtr<AtrImage> DeviceManager::GetAtrImage(int drive) const
{
    AtrSIOHandler* sectorDrive = GetSectorDrive(drive);
    return sectorDrive ? sectorDrive->GetAtrImage() : RCPtr<AtrImage>();
}

const char* DeviceManager::GetImageFilename(int drive) const
{
    RCPtr<const DiskImage> image = GetConstDiskImage(drive);
    return image.IsNotNull() ? image->GetFileName() : nullptr;
}

bool DeviceManager::IsWriteProtected(int drive) const
{
    RCPtr<const DiskImage> image = GetConstDiskImage(drive);
    return image.IsNotNull() && image->IsWriteProtected();
}

bool DeviceManager::SingleDriveChanged(int drive) const
{
    RCPtr<const DiskImage> image = GetHandler(drive)->GetConstDiskImage();
    if (image.IsNull()) {
        Tracer()->TraceDebug("got null image in DriveIsChanged()");
        return false;
    }
    return !image->IsVirtualImage() && image->IsChanged();
}

bool DeviceManager::DriveIsChanged(int drive) const
{
    if (drive == eAllDrives) {
        for (int d = eMinDriveNumber; d <= eMaxDriveNumber; d++) {
            if (GetHandler(d).IsNotNull() && SingleDriveChanged(d)) {
                return true;
            }
        }
        return false;
    }
    if (!CheckDriveNumber(drive)) {
        return false;
    }
    if (GetHandler(drive).IsNull()) {
        Tracer()->TraceDebug("drive D%d: is empty", drive);
        return false;
    }
    return SingleDriveChanged(drive);
}

bool DeviceManager::DriveIsVirtualImage(int drive) const
{
    if (!CheckDriveNumber(drive)) {
        return false;
    }
    RCPtr<AbstractSIOHandler> handler = GetHandler(drive);
    if (handler.IsNull()) {
        Tracer()->TraceDebug("drive D%d: is empty", drive);
        return false;
    }
    RCPtr<const DiskImage> image = handler->GetConstDiskImage();
    if (image.IsNull()) {
        Tracer()->TraceDebug("got null image in DriveIsVirtualImage()");
        return false;
    }
    return image->IsVirtualImage();
}

bool DeviceManager::FindImageFile(const char* filename, std::string& path)
{
    char candidate[cPathBufferSize];
    bool found = false;
    if (std::strchr(filename, '/') == nullptr) {
        found = AtrSearchPath::GetInstance()->SearchForFile(filename, candidate, cPathBufferSize - 1, true);
    }
    if (!found) {
        std::strncpy(candidate, filename, cPathBufferSize - 2);
        candidate[cPathBufferSize - 2] = 0;
    }
    char resolved[PATH_MAX > cPathBufferSize ? PATH_MAX : cPathBufferSize];
    if (realpath(candidate, resolved) == nullptr) {
        return false;
    }
    path = resolved;
    return true;
}

RCPtr<DiskImage> DeviceManager::LoadImage(const char* filename, bool beQuiet)
{
    std::string found;
    if (!FindImageFile(filename, found)) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "cannot find \"%s\"", filename);
        }
        return RCPtr<DiskImage>();
    }
    const char* resolved = found.c_str();
    RCPtr<DiskImage> image;
    if (IsTimedImageFileName(resolved)) {
        image = new AtpImage(40);
    } else {
        image = new HostFileImage;
    }
    if (!image->ReadImageFromFile(resolved, beQuiet)) {
        return RCPtr<DiskImage>();
    }
    if (image->GetFileName() == nullptr) {
        image->SetFileName(resolved);
    }
    image->NoteFileOnDisk();
    return image;
}

bool DeviceManager::RegisterAtrDrive(int drive, const RCPtr<AtrImage>& image, bool beQuiet)
{
    RCPtr<AtrSIOHandler> handler(new AtrSIOHandler(image));
    handler->EnableHighSpeed(fUseHighSpeed);
    handler->EnableXF551Mode(fEnableXF551);
    if (!fSIOManager->RegisterHandler(DeviceId(drive), handler)) {
        if (!beQuiet) {
            Tracer()->TraceDebug("cannot register device %d!", DeviceId(drive));
        }
        return false;
    }
    return true;
}

bool DeviceManager::LoadDiskImage(int drive, const char* filename, bool beQuiet)
{
    fRefusal.clear();
    if (!CheckDriveNumber(drive)) {
        return false;
    }
    if (GetHandler(drive).IsNotNull()) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "already loaded image into D%d: - unload first", drive);
        }
        return false;
    }
    if (!MayLoadInto(drive, beQuiet)) {
        return false;
    }
    RCPtr<DiskImage> image = LoadImage(filename, beQuiet);
    if (image.IsNull()) {
        return false;
    }
    if (image->IsAtpImage()) {
        RCPtr<AbstractSIOHandler> handler(new AtpSIOHandler(static_cast<AtpImage*>(image.GetRawPointer())));
        if (!fSIOManager->RegisterHandler(DeviceId(drive), handler)) {
            if (!beQuiet) {
                Tracer()->TraceDebug("cannot register device %d!", DeviceId(drive));
            }
            return false;
        }
    } else if (image->IsAtrImage()) {
        if (!RegisterAtrDrive(drive, static_cast<AtrImage*>(image.GetRawPointer()), beQuiet)) {
            return false;
        }
    } else {
        return false;
    }
    if (!beQuiet) {
        Tracer()->TraceMessage(SIOTracer::eInfo, "loaded D%d: from \"%s\"", drive, image->GetFileName());
        WarnIfLoadedTwice(drive);
    }
    return true;
}

bool DeviceManager::MayLoadInto(int drive, bool beQuiet) const
{
    fRefusal.clear();
    if (!fDriveGuard || fRebuilding) {
        return true;
    }
    fRefusal = fDriveGuard(drive);
    if (!fRefusal.empty() && !beQuiet) {
        Tracer()->TraceMessage(SIOTracer::eError, "%s", fRefusal.c_str());
    }
    return fRefusal.empty();
}

void DeviceManager::WarnIfLoadedTwice(int drive) const
{
    const char* name = GetImageFilename(drive);
    if (!name) {
        return;
    }
    struct stat mine;
    const bool haveMine = stat(name, &mine) == 0;
    for (int other = 1; other <= 8; other++) {
        const char* otherName = other == drive ? nullptr : GetImageFilename(other);
        if (!otherName) {
            continue;
        }
        struct stat theirs;
        const bool same = haveMine && stat(otherName, &theirs) == 0
                              ? mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino
                              : std::strcmp(name, otherName) == 0;
        if (same) {
            Tracer()->TraceMessage(SIOTracer::eWarning, "\"%s\" is in D%d: as well", name, other);
        }
    }
}

bool DeviceManager::CreateImage(int drive, EDiskFormat format)
{
    fRefusal.clear();
    if (!CheckDriveNumber(drive) || GetHandler(drive).IsNotNull() || !MayLoadInto(drive)) {
        return false;
    }
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (!image->CreateImage(format)) {
        return false;
    }
    image->SetChanged(false);
    return RegisterAtrDrive(drive, image, false);
}

bool DeviceManager::CreateImage(int drive, unsigned sectorLength, unsigned numberOfSectors)
{
    fRefusal.clear();
    if (!CheckDriveNumber(drive) || GetHandler(drive).IsNotNull() || !MayLoadInto(drive)) {
        return false;
    }
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (!image->CreateImage(sectorLength, numberOfSectors)) {
        return false;
    }
    image->SetChanged(false);
    return RegisterAtrDrive(drive, image, false);
}

bool DeviceManager::UnloadDiskImage(int drive)
{
    if (drive == eAllDrives) {
        for (int d = eMinDriveNumber; d <= eMaxDriveNumber; d++) {
            fSIOManager->UnregisterHandler(DeviceId(d));
        }
        return true;
    }
    if (!CheckDriveNumber(drive)) {
        return false;
    }
    fSIOManager->UnregisterHandler(DeviceId(drive));
    return true;
}

bool DeviceManager::ExchangeDrives(int driveA, int driveB)
{
    fRefusal.clear();
    if (!CheckDriveNumber(driveA) || !CheckDriveNumber(driveB)) {
        return false;
    }
    if (driveA == driveB) {
        Tracer()->TraceDebug("exchanging a drive with itself is not allowed!");
        return false;
    }
    RCPtr<AbstractSIOHandler> a = GetHandler(driveA);
    RCPtr<AbstractSIOHandler> b = GetHandler(driveB);
    // A drive that was empty takes the other's image.
    if ((a.IsNull() && b.IsNotNull() && !MayLoadInto(driveA)) || (b.IsNull() && a.IsNotNull() && !MayLoadInto(driveB))) {
        return false;
    }
    fSIOManager->UnregisterHandler(DeviceId(driveA));
    fSIOManager->UnregisterHandler(DeviceId(driveB));
    if (b.IsNotNull()) {
        fSIOManager->RegisterHandler(DeviceId(driveA), b);
    }
    if (a.IsNotNull()) {
        fSIOManager->RegisterHandler(DeviceId(driveB), a);
    }
    return true;
}

bool DeviceManager::SetWriteProtect(int drive, bool on)
{
    if (drive != eAllDrives) {
        if (!CheckDriveNumber(drive)) {
            return false;
        }
        if (GetHandler(drive).IsNull()) {
            Tracer()->TraceDebug("drive D%d: is empty", drive);
            return false;
        }
    }
    const int first = drive == eAllDrives ? eMinDriveNumber : drive;
    const int last = drive == eAllDrives ? eMaxDriveNumber : drive;
    for (int d = first; d <= last; d++) {
        RCPtr<AbstractSIOHandler> handler = GetHandler(d);
        if (handler.IsNotNull()) {
            RCPtr<DiskImage> image = handler->GetDiskImage();
            if (image.IsNotNull()) {
                image->SetWriteProtect(on);
            }
        }
    }
    return true;
}

bool DeviceManager::WriteBackImage(int drive, bool overwriteReplaced)
{
    if (drive == eAllDrives) {
        return WriteBackChangedImages();
    }
    RCPtr<DiskImage> image = GetDiskImage(drive);
    if (image.IsNull() || image->IsVirtualImage() || image->GetFileName() == nullptr) {
        return false;
    }
    if (!overwriteReplaced && image->FileChangedOnDisk()) {
        return SaveAside(drive);
    }
    return image->WriteBackImage();
}

bool DeviceManager::WriteBackChangedImages()
{
    bool ok = true;
    for (int d = eMinDriveNumber; d <= eMaxDriveNumber; d++) {
        RCPtr<AbstractSIOHandler> handler = GetHandler(d);
        if (handler.IsNull()) {
            continue;
        }
        RCPtr<DiskImage> image = handler->GetDiskImage();
        if (image.IsNull() || image->IsVirtualImage() || image->GetFileName() == nullptr || !image->IsChanged()) {
            continue;
        }
        if (image->FileChangedOnDisk()) {
            ok = SaveAside(d) && ok;
        } else if (image->WriteBackImage()) {
            Tracer()->TraceMessage(SIOTracer::eInfo, "wrote D%d: to \"%s\"", d, image->GetFileName());
        } else {
            Tracer()->TraceMessage(SIOTracer::eInfo, "ERROR writing D%d: to \"%s\"", d, image->GetFileName());
            ok = false;
        }
    }
    return ok;
}

bool DeviceManager::DriveFileReplaced(int drive) const
{
    RCPtr<const DiskImage> image = CheckDriveNumber(drive) ? GetConstDiskImage(drive) : RCPtr<const DiskImage>();
    return image.IsNotNull() && !image->IsVirtualImage() && image->FileChangedOnDisk();
}

const char* DeviceManager::GetReplacedFileName(int drive) const
{
    RCPtr<const DiskImage> image = CheckDriveNumber(drive) ? GetConstDiskImage(drive) : RCPtr<const DiskImage>();
    return image.IsNotNull() ? image->GetReplacedFileName() : nullptr;
}

namespace {

// "dir/name-D1-2.atr.gz" for "dir/name.atr.gz": the image type stays in the
// name, the drive and a number make it new. Empty when none is free.
std::string AsideName(const std::string& name, int drive)
{
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > base && strcasecmp(name.c_str() + dot, ".gz") == 0) {
        const size_t inner = name.rfind('.', dot - 1);
        dot = inner != std::string::npos && inner > base ? inner : dot;
    }
    if (dot == std::string::npos || dot <= base) {
        dot = name.size();
    }
    for (int n = 1; n < 1000; n++) {
        const std::string candidate =
            name.substr(0, dot) + "-D" + std::to_string(drive) + "-" + std::to_string(n) + name.substr(dot);
        struct stat info;
        if (lstat(candidate.c_str(), &info) != 0 && errno == ENOENT) {
            return candidate;
        }
    }
    return std::string();
}

} // namespace

bool DeviceManager::SaveAside(int drive)
{
    RCPtr<DiskImage> image = GetDiskImage(drive);
    const std::string replaced = image->GetFileName();
    const std::string aside = AsideName(replaced, drive);
    if (aside.empty() || !WriteDiskImage(drive, aside.c_str())) {
        Tracer()->TraceMessage(SIOTracer::eError,
                               "\"%s\" was changed by another program since D%d: read it - kept it, but saving D%d: "
                               "under a new name failed",
                               replaced.c_str(), drive, drive);
        return false;
    }
    image = GetDiskImage(drive);
    image->SetReplacedFileName(replaced.c_str());
    Tracer()->TraceMessage(SIOTracer::eWarning,
                           "\"%s\" was changed by another program since D%d: read it - kept it, saved D%d: to "
                           "\"%s\" instead",
                           replaced.c_str(), drive, drive, image->GetFileName());
    return true;
}

bool DeviceManager::WriteWouldReplaceOtherFile(int drive, const char* filename) const
{
    struct stat target;
    if (!filename || stat(filename, &target) != 0 || S_ISDIR(target.st_mode)) {
        return false;
    }
    // Same file by device and inode, so another spelling or a link to the
    // drive's own file is not taken for another disk.
    const char* own = GetImageFilename(drive);
    struct stat current;
    return !own || stat(own, &current) != 0 || current.st_dev != target.st_dev || current.st_ino != target.st_ino ||
           DriveFileReplaced(drive);
}

bool DeviceManager::WriteDiskImage(int drive, const char* filename)
{
    if (!CheckDriveNumber(drive)) {
        return false;
    }
    if (GetHandler(drive).IsNull()) {
        Tracer()->TraceDebug("drive D%d: is empty", drive);
        return false;
    }
    if (filename == nullptr) {
        Tracer()->TraceDebug("filename is NULL!");
        return false;
    }
    RCPtr<AbstractSIOHandler> handler = GetHandler(drive);
    RCPtr<DiskImage> image = handler->GetDiskImage();
    if (image.IsNull()) {
        Tracer()->TraceDebug("internal error - can't get SIO handler!");
        return false;
    }

    if (!CheckWritableImageFileName(filename)) {
        return false;
    }
    if (IsTimedImageFileName(filename)) {
        if (!image->IsAtpImage()) {
            if (!image->IsAtrImage()) {
                return false;
            }
            RCPtr<AtpImage> converted = CreateAtpImageFromAtrImage(static_cast<AtrImage*>(image.GetRawPointer()));
            if (converted.IsNull() || !converted->WriteImageToFile(filename)) {
                return false;
            }
            const bool wasChanged = image->IsChanged();
            image->SetChanged(false);
            // Read the new file back before giving up the drive, so that a file
            // that does not load leaves the drive as it was.
            RCPtr<DiskImage> reloaded = LoadImage(filename, false);
            if (reloaded.IsNull() || !reloaded->IsAtpImage()) {
                image->SetChanged(wasChanged);
                return false;
            }
            Tracer()->TraceMessage(SIOTracer::eInfo, "changed image type to ATP - reloading drive D%d:", drive);
            fSIOManager->UnregisterHandler(DeviceId(drive));
            fSIOManager->RegisterHandler(DeviceId(drive),
                                         new AtpSIOHandler(static_cast<AtpImage*>(reloaded.GetRawPointer())));
            Tracer()->TraceMessage(SIOTracer::eInfo, "loaded D%d: from \"%s\"", drive, reloaded->GetFileName());
            image = reloaded;
        } else if (!image->WriteImageToFile(filename)) {
            return false;
        }
    } else {
        if (image->IsAtpImage()) {
            Tracer()->TraceMessage(SIOTracer::eError, "cannot convert ATP image into other image types!");
            return false;
        }
        if (!image->WriteImageToFile(filename)) {
            return false;
        }
    }

    if (image->IsVirtualImage()) {
        Tracer()->TraceMessage(SIOTracer::eInfo, "wrote D%d: to \"%s\"", drive, filename);
        return true;
    }
    char resolved[PATH_MAX > cPathBufferSize ? PATH_MAX : cPathBufferSize];
    if (realpath(filename, resolved) == nullptr) {
        Tracer()->TraceDebug("get realpath failed");
        return false;
    }
    image->SetFileName(resolved);
    image->NoteFileOnDisk();
    image->SetReplacedFileName(nullptr);
    Tracer()->TraceMessage(SIOTracer::eInfo, "wrote D%d: to \"%s\"", drive, resolved);
    WarnIfLoadedTwice(drive);
    return true;
}
