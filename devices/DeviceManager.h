#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"
#include "image/DiskGeometry.h"
#include "sio/PrinterHandler.h"
#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"

#include <functional>
#include <string>

class AbstractSIOHandler;
class AtrImage;
class AtrSIOHandler;
class DiskImage;

// The one object through which the user interface and the remote-control device
// act on the emulated peripherals. It owns the driver and the dispatcher, whose
// handler table is the drive table: drive n is device id 0x30 + n and is in use
// exactly when a device is registered there. It chooses the device for an image
// (the timed drive for ATP files, the sector drive otherwise), and holds the bus
// settings that every drive receives.
class DeviceManager : public RefCounted {
public:
    // 1 to 8 are D1: to D8:; 0 means every drive where an operation allows it.
    enum EDriveNumber { eAllDrives = 0, eMinDriveNumber = 1, eMaxDriveNumber = 8, ePrinter = 9 };

    enum ECableType { eCableRing = 0, eCableDSR = 1, eCableCTS = 2 };

    enum EHighSpeedMode { eHighSpeedOff = 0, eHighSpeedOn = 1, eHighSpeedWithPause = 2 };
    // The rates the drives answer at: standard, and the high-speed one offered.
    static constexpr unsigned cStandardBaudrate = 19200;
    static constexpr unsigned cHighSpeedBaudrate = 57600;

    // Opens the driver (null: the default device) and starts server mode at high
    // speed, XF551 off, cable RING. Throws ErrorObject when the driver cannot be
    // opened or put into server mode.
    explicit DeviceManager(const char* deviceName = nullptr);
    // With the system calls of the driver routed through a seam (tests).
    DeviceManager(const char* deviceName, const RCPtr<SIOSystemCalls>& calls);
    ~DeviceManager() override;

    // Asked before an image goes into an empty drive: empty when it may, else
    // why not (another server on the bus serves that drive). Not asked when a
    // virtual drive is rebuilt in place.
    using DriveGuard = std::function<std::string(int drive)>;
    void SetDriveGuard(const DriveGuard& guard) { fDriveGuard = guard; }
    // Why the guard refused the last load it was asked about (empty: it did not).
    const std::string& GetRefusal() const { return fRefusal; }

    // False, keeping the previous value, when the driver refuses the mode.
    bool SetCableType(ECableType type);
    ECableType GetCableType() const { return fCableType; }
    // The mode is recorded even when the driver refuses it; the drives then keep
    // their previous setting and the result is false.
    bool SetHighSpeedMode(EHighSpeedMode mode);
    EHighSpeedMode GetHighSpeedMode() const { return fHighSpeedMode; }
    bool SetXF551Mode(bool on);
    bool GetXF551Mode() const { return fEnableXF551; }
    // The real-time clock device (0x45), on from the start; off for a bus that
    // has another clock on it.
    void SetClockEnabled(bool on);
    bool IsClockEnabled() const;

    // Serves the bus until extraFd is readable; the result of SIOManager::DoServerLoop.
    int DoServing(int extraFd);

    RCPtr<SIOWrapper> GetSIOWrapper() const { return fSIOWrapper; }
    RCPtr<SIOManager> GetSIOManager() const { return fSIOManager; }

    bool CheckDriveNumber(int drive) const;
    // 9 asks for the printer; an illegal number counts as in use.
    bool DeviceInUse(int drive) const;
    RCPtr<DiskImage> GetDiskImage(int drive);
    RCPtr<const DiskImage> GetConstDiskImage(int drive) const;
    // Null unless the drive is served by the sector drive.
    RCPtr<AtrImage> GetAtrImage(int drive) const;
    // Owned by the image; null for an illegal or empty drive or a nameless image.
    const char* GetImageFilename(int drive) const;
    bool IsWriteProtected(int drive) const;
    // 0 asks whether any drive is changed; virtual images never count.
    bool DriveIsChanged(int drive) const;
    bool AnyDriveIsChanged() const { return DriveIsChanged(eAllDrives); }
    bool DriveIsVirtualImage(int drive) const;

    // Reads an image file, looking a name without '/' up along ATRPATH first; the
    // name decides between a timed ATP image and a sector image. Null on failure.
    static RCPtr<DiskImage> LoadImage(const char* filename, bool beQuiet = false);
    // The file LoadImage would read for the name (ATRPATH first for a name
    // without '/'), as a full path; false when there is none.
    static bool FindImageFile(const char* filename, std::string& path);
    // Loads into an empty drive.
    bool LoadDiskImage(int drive, const char* filename, bool beQuiet = false);
    // A blank, unchanged, nameless sector image in an empty drive.
    bool CreateImage(int drive, EDiskFormat format);
    bool CreateImage(int drive, unsigned sectorLength, unsigned numberOfSectors);
    // A virtual drive: a blank image in an empty drive, formatted (DOS 2.x for
    // e90kDisk, e130kDisk, e180kDisk; MyDOS for e360kDisk) and filled from the
    // host directory; files the Atari writes to it appear there. A directory
    // that does not fit still gives a drive with what fitted. withDos puts
    // Vestrix DOS on it first (DOS 2.x or MyDOS), so that it boots into the DOS.
    bool CreateVirtualDrive(int drive, const char* directory, EDiskFormat format, bool withDos = false);
    bool CreateVirtualDrive(int drive, const char* directory, unsigned sectorLength, unsigned numberOfSectors,
                            bool useMyDos, bool withDos = false);
    // Rebuilds a virtual drive (0: every one) from its directory's current
    // contents; DOS 2.x drives keep their format and Vestrix DOS, MyDOS
    // drives grow to fit but never shrink. A failed rebuild leaves the drive
    // empty; false also for a drive that is not virtual, which stays as it was.
    bool ReloadVirtualDrive(int drive);
    // Whether a virtual drive (0: any) holds sectors the Atari wrote whose
    // contents are not on the host; a reload or unload would lose them.
    bool VirtualDriveHasUnsavedData(int drive) const;

    // Changed images are dropped unsaved.
    bool UnloadDiskImage(int drive);
    // Either drive may be empty; the images are not touched.
    bool ExchangeDrives(int driveA, int driveB);
    bool SetWriteProtect(int drive, bool on);

    // Rewrites one drive's image to its own file whether or not it is changed;
    // 0 means WriteBackChangedImages. A file that another program changed or
    // replaced since the drive read or wrote it is kept unless
    // overwriteReplaced: the drive is saved under a new name next to it (see
    // SaveAside) instead.
    bool WriteBackImage(int drive, bool overwriteReplaced = false);
    // Writes every changed, named, non-virtual image (a replaced file is kept
    // as by WriteBackImage); false if any write failed.
    bool WriteBackChangedImages();
    // The drive's file was changed or replaced by another program since the
    // drive last read or wrote it.
    bool DriveFileReplaced(int drive) const;
    // The file a drive left alone because it had been replaced (its image now
    // has a new name), or null.
    const char* GetReplacedFileName(int drive) const;
    // Writes a drive's image to a new file, which becomes its file name. An ATP
    // name converts a sector image and reloads the drive as a timed drive.
    bool WriteDiskImage(int drive, const char* filename);
    // True when filename names an existing file other than the drive's own
    // image file (or its directory, for a virtual drive), or the own file when
    // another program has replaced it since: writing there would replace
    // another disk. False for a name that does not exist or a directory.
    bool WriteWouldReplaceOtherFile(int drive, const char* filename) const;

    // The printer (device 0x40). False when one is installed already or the
    // target is refused (its reason is reported as an error).
    bool InstallPrinterHandler(const char* target, PrinterHandler::EEOLConversion conversion);
    // The same with a printer model drawing into a document (refused, with the
    // model's message as an error, for a path it cannot write).
    bool InstallPrinterHandler(PrinterModels::EModel model, const char* path);
    // A running print job ends first.
    bool RemovePrinterHandler();
    // Ends a running print job and writes buffered file output out; false without a printer.
    bool FlushPrinterData();
    // These require an installed printer.
    PrinterHandler::EEOLConversion GetPrinterEOLConversion() const;
    PrinterHandler::EPrinterStatus GetPrinterRunningStatus() const;
    const char* GetPrinterFilename() const;
    // The printer's model ("1027"), or null for a file or command target.
    const char* GetPrinterModelName() const;
    // The file the printer writes now: a model's current document, else the target.
    const char* GetPrinterDocumentName() const;
    // The end of what went to a print command; null for a file or a model.
    const TailBuffer* GetPrinterCommandOutput() const;

private:
    // Room for a resolved path.
    static constexpr unsigned cPathBufferSize = 4096;

    PrinterHandler* GetPrinter() const;
    // Installs the printer that create makes (it may throw ErrorObject).
    bool InstallPrinter(const std::function<PrinterHandler*()>& create);
    RCPtr<AbstractSIOHandler> GetHandler(int drive) const;
    // The drive's device when it is the sector drive; null for an illegal or
    // empty drive or a timed one.
    AtrSIOHandler* GetSectorDrive(int drive) const;
    // Registers a new sector drive over the image with the current settings.
    bool RegisterAtrDrive(int drive, const RCPtr<AtrImage>& image, bool beQuiet);
    bool SingleDriveChanged(int drive) const;
    // Warns when another drive holds the same file or directory as this one
    // (each drive keeps its own copy, so one's changes undo the other's).
    void WarnIfLoadedTwice(int drive) const;
    // Writes the drive under a new name next to its file, which another
    // program replaced, and warns; the drive then uses the new name.
    bool SaveAside(int drive);
    // Asks the drive guard; a refusal is traced as an error unless beQuiet.
    bool MayLoadInto(int drive, bool beQuiet = false) const;

    RCPtr<SIOWrapper> fSIOWrapper;
    RCPtr<SIOManager> fSIOManager;
    EHighSpeedMode fHighSpeedMode = eHighSpeedOff;
    bool fUseHighSpeed = false;
    bool fEnableXF551 = false;
    ECableType fCableType = eCableRing;
    DriveGuard fDriveGuard;
    mutable std::string fRefusal;
    // Set while a virtual drive is rebuilt: it stays in its drive.
    bool fRebuilding = false;
};
