// The terminal commands for DOS file systems and virtual drives: the virtual
// branch of loading, formatting, the DOS directory display and reloading.
#include "ui/CursesFrontend.h"

#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "dos/CalculateDiskSize.h"
#include "dos/Dos2xUtils.h"
#include "dos/VestrixDos.h"
#include "image/AtrImage.h"
#include "image/DiskImage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int cEntryWidth = 20;

SIOTracer* Tracer()
{
    return SIOTracer::GetInstance();
}

} // namespace

int CursesFrontend::GetVirtualDriveNumber(bool allowAll)
{
    for (;;) {
        const int drive = GetDriveNumber(allowAll);
        if (drive <= 0 || (fDeviceManager->DeviceInUse(drive) && fDeviceManager->DriveIsVirtualImage(drive))) {
            EndRefusal();
            return drive;
        }
        const char* reason = fDeviceManager->DeviceInUse(drive) ? ": is not a virtual drive" : ": is empty";
        RefuseKey("D" + std::to_string(drive) + reason);
    }
}

void CursesFrontend::LoadVirtualDrive(int drive, char* directory)
{
    const size_t length = std::strlen(directory);
    if (length > 1 && directory[length - 1] == '/') {
        directory[length - 1] = 0;
    }
    struct stat st;
    if (stat(directory, &st) != 0) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot stat directory \"%s\"", directory);
        AbortCommand();
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        Tracer()->TraceMessage(SIOTracer::eError, "not a directory: \"%s\"", directory);
        AbortCommand();
        return;
    }
    ClearInputLine();
    InputPrint("virtual drive");
    int size = 0;
    bool doubleDensity = false;
    bool withDos = false;
    if (!ProcessCreateImage(size, doubleDensity, true, &withDos)) {
        AbortCommand();
        return;
    }
    const unsigned sectorLength = doubleDensity ? 256 : 128;
    unsigned sectors = 0;
    if (size == -1) {
        sectors = CalculateDiskSize(directory, sectorLength, true);
    }
    if (size <= 0 && !GetNumberOfSectors(sectors, 720, size == -1)) {
        AbortCommand();
        return;
    }
    SetCursor(false);
    bool ok;
    if (size > 0) {
        static const char* const cSizes[] = {"", "90k", "130k", "180k", "360k"};
        InputPrint(cSizes[size]);
        ok = fDeviceManager->CreateVirtualDrive(drive, directory, EDiskFormat(size), withDos);
    } else {
        ok = fDeviceManager->CreateVirtualDrive(drive, directory, sectorLength, sectors, true);
    }
    if (!ok) {
        Tracer()->TraceMessage(SIOTracer::eError, "creating virtual drive failed");
        AbortCommand();
        return;
    }
    DisplayDriveStatus(drive);
    ShowMainHint();
    UpdateScreen();
}

void CursesFrontend::ProcessFormatDrive()
{
    ShowDriveHint(eDriveHintPlain);
    AskQuestion("format drive: ");
    const int drive = GetUsedDriveNumber(false);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    EchoDriveNumber(drive, false);
    if (fDeviceManager->DriveIsVirtualImage(drive)) {
        Tracer()->TraceMessage(SIOTracer::eError, "formatting virtual images is not allowed");
        AbortCommand();
        return;
    }
    RCPtr<AtrImage> image = fDeviceManager->GetAtrImage(drive);
    if (image.IsNull()) {
        Tracer()->TraceMessage(SIOTracer::eError, "Formatting ATP images is currently unsupported");
        AbortCommand();
        return;
    }
    // Refused before anything is written: the sector writes would each fail
    // and leave the drive looking changed.
    if (fDeviceManager->IsWriteProtected(drive)) {
        Tracer()->TraceMessage(SIOTracer::eError, "drive is write protected");
        AbortCommand();
        return;
    }
    ShowHint("'d' = DOS 2.x, 'm' = MyDOS, 'v' = Vestrix DOS 'q' = abort");
    InputPrint(" format type: ");
    UpdateScreen();
    int key;
    if (!ReadKeyFrom("dDmMvV", key)) {
        AbortCommand();
        return;
    }
    const bool withDos = key == 'v' || key == 'V';
    // The DOS goes on DOS 2.x where the geometry is one of its, MyDOS elsewhere.
    const unsigned sectors = image->GetNumberOfSectors();
    const bool dos2Geometry = sectors == 720 || (sectors == 1040 && image->GetDefaultSectorLength() == 128);
    const bool myDos = key == 'm' || key == 'M' || (withDos && !dos2Geometry);
    InputPrint(withDos ? "Vestrix DOS" : (myDos ? "MyDOS" : "DOS 2.x"));
    SetCursor(false);
    Dos2xUtils utils(image.GetRawPointer());
    if (!utils.SetDosFormat(myDos ? Dos2xUtils::eMyDos : Dos2xUtils::eDos2x) || !utils.CreateVTOC()) {
        Tracer()->TraceMessage(SIOTracer::eError, "formatting drive failed");
    } else if (withDos && !VestrixDos::InstallOnDisk(utils)) {
        Tracer()->TraceMessage(SIOTracer::eError, "no room for Vestrix DOS on the drive");
    }
    DisplayDriveStatus(drive);
    ShowMainHint();
    ShowCurrentDirectory();
    UpdateScreen();
}

void CursesFrontend::ProcessDisplayDirectory()
{
    ShowDriveHint(eDriveHintPlain);
    AskQuestion("directory of drive: ");
    const int drive = GetUsedDriveNumber(false);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    SetCursor(false);
    EchoDriveNumber(drive, false);
    DisplayDos2Directory(fDeviceManager->GetDiskImage(drive), false);
    ShowMainHint();
    ShowCurrentDirectory();
    UpdateScreen();
}

void CursesFrontend::ProcessReloadVirtualDrive()
{
    ShowDriveHint(eDriveHintAll);
    AskQuestion("reload virtual drive: ");
    const int drive = GetVirtualDriveNumber(true);
    if (drive < 0) {
        AbortCommand();
        return;
    }
    EchoDriveNumber(drive, false);
    // A rebuild reads the directory anew: what the Atari wrote but never got
    // to the host would be gone.
    if (fDeviceManager->VirtualDriveHasUnsavedData(drive)) {
        const std::string question =
            drive == 0 ? std::string("virtual drives hold Atari data not on the host - really reload? ")
                       : "D" + std::to_string(drive) + ": holds Atari data not on the host - really reload? ";
        if (!ConfirmOrEndCommand(question.c_str())) {
            return;
        }
    }
    SetCursor(false);
    fDeviceManager->ReloadVirtualDrive(drive);
    DisplayDriveStatus(drive);
    ShowMainHint();
    UpdateScreen();
}

bool CursesFrontend::DisplayDos2Directory(const RCPtr<DiskImage>& image, bool beQuiet)
{
    if (image.IsNull()) {
        return false;
    }
    Dos2xUtils utils(image.GetRawPointer());
    RCPtr<Dos2xUtils::Dos2Dir> dir = utils.GetDirectory(beQuiet, Dos2xUtils::cMainDirectorySector);
    if (dir.IsNull()) {
        return false;
    }
    const bool overlayWasShown = ShowOverlay(true);
    const bool cursorWasVisible = SetCursor(false);
    const unsigned count = dir->GetNumberOfFiles();
    int rows = 0;
    int width = 0;
    getmaxyx(fOverlayWindow, rows, width);
    int perRow = width / cEntryWidth > 1 ? width / cEntryWidth : 1;
    ShowTitlePath(image->GetFileName(), false);
    ShowContinueHint();

    unsigned pageStart = 0;
    for (;;) {
        werase(fOverlayWindow);
        unsigned next = pageStart;
        bool allShown = false;
        for (int row = 0; row < rows; row++) {
            if (next < count) {
                for (int k = 0; k < perRow && next < count; k++, next++) {
                    const int column = k * cEntryWidth;
                    const int room = width - column < cEntryWidth ? width - column : cEntryWidth;
                    if (room > 0) {
                        mvwaddnstr(fOverlayWindow, row, column, dir->GetEntryString(next), room);
                    }
                }
            } else {
                char text[32];
                std::snprintf(text, sizeof(text), "%u free sectors", dir->GetFreeSectors());
                mvwaddnstr(fOverlayWindow, row, 0, text, width);
                allShown = true;
                break;
            }
        }
        UpdateScreen();
        const int key = GetCh(false);
        if (key == KEY_RESIZE) {
            HandleResize(true);
            ShowContinueHint();
            ShowTitlePath(image->GetFileName(), false);
            ClearInputLine();
            getmaxyx(fOverlayWindow, rows, width);
            perRow = width / cEntryWidth > 1 ? width / cEntryWidth : 1;
            continue;
        }
        if (IsAbortKey(key) || allShown) {
            break;
        }
        pageStart = next;
    }
    werase(fOverlayWindow);
    ShowMainHint();
    ShowOverlay(overlayWasShown);
    SetCursor(cursorWasVisible);
    return true;
}
