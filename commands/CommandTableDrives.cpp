// The drive commands of the remote-control language: load, create, write,
// exchange and protect the drives.
#include "commands/CommandTable.h"

#include "commands/CommandArguments.h"
#include "core/PrintableText.h"
#include "devices/DeviceManager.h"
#include "dos/CalculateDiskSize.h"
#include "dos/VestrixDos.h"
#include "image/ImageFileName.h"

#include <cctype>
#include <cstring>
#include <string>

using CommandArguments::ReadOverwriteFlag;
using CommandArguments::SkipBlanks;

bool CommandTable::WrongArgument(const char* complaint)
{
    AddLine(complaint);
    AddUsage();
    return false;
}

int CommandTable::ReadDriveArgument(const char*& p, const char* complaint)
{
    const int drive = CommandArguments::ReadDrive(p);
    if (drive == 0) {
        if (complaint) {
            AddLine(complaint);
        }
        AddUsage();
    }
    return drive;
}

bool CommandTable::ReadDriveOrAll(const char*& p, int& drive)
{
    if (*p == 'a' || *p == 'A') {
        drive = 0;
        return true;
    }
    drive = ReadDriveArgument(p, "invalid drive number");
    return drive != 0;
}

bool CommandTable::DriveChanged(int drive, bool ok, const char* failure)
{
    // A drive another server serves says so, whatever else failed.
    if (!ok && !fDeviceManager->GetRefusal().empty()) {
        AddLine(fDeviceManager->GetRefusal().c_str());
    } else if (!ok && failure) {
        AddLine(failure);
    }
    RedrawDrive(drive);
    return ok;
}

bool CommandTable::ReadSectorCountArgument(const char*& p, long minimum, const char* outOfRange, unsigned& sectors,
                                           unsigned& sectorLength)
{
    switch (CommandArguments::ReadSectorCount(p, minimum, sectors, sectorLength)) {
    case CommandArguments::eCountOK:
        return true;
    case CommandArguments::eCountOutOfRange:
        return WrongArgument(outOfRange);
    case CommandArguments::eCountNoDensity:
        break;
    }
    return WrongArgument("density not specified");
}

bool CommandTable::LoadDrive(const char* p)
{
    const int drive = ReadDriveArgument(p, "invalid drive number");
    if (drive == 0) {
        return false;
    }
    // The Atari asked for it: a changed image is dropped without asking.
    fDeviceManager->UnloadDiskImage(drive);
    const bool ok = DriveChanged(drive, fDeviceManager->LoadDiskImage(drive, p, true), "loading disk image failed");
    // The load is quiet; the one cause nobody can see from here is said.
    std::string found;
    if (!ok && !DeviceManager::FindImageFile(p, found)) {
        AddLine(("file \"" + PrintableText::Escape(p) + "\" does not exist").c_str());
    }
    return ok;
}

namespace {

// "sv dir": the drive carries Vestrix DOS; "svdir" stays the directory "vdir".
bool CarriesDos(const char* afterDensity)
{
    return afterDensity[0] == 'v' && (afterDensity[1] == ' ' || afterDensity[1] == '\t');
}

} // namespace

bool CommandTable::LoadVirtualDrive(const char* p)
{
    const int drive = ReadDriveArgument(p, "invalid drive number");
    if (drive == 0) {
        return false;
    }
    const char density = *p;
    if (density == 's' || density == 'e' || density == 'd') {
        const bool withDos = CarriesDos(p + 1);
        const char* directory = SkipBlanks(p + (withDos ? 2 : 1));
        const EDiskFormat format = density == 's' ? e90kDisk : density == 'e' ? e130kDisk : e180kDisk;
        fDeviceManager->UnloadDiskImage(drive);
        return DriveChanged(drive, fDeviceManager->CreateVirtualDrive(drive, directory, format, withDos), nullptr);
    }
    if (density == 'S' || density == 'D') {
        // As large as the directory needs (with the DOS's files, "Sv dir").
        const bool withDos = CarriesDos(p + 1);
        const char* directory = SkipBlanks(p + (withDos ? 2 : 1));
        const unsigned sectorLength = density == 'S' ? 128 : 256;
        const unsigned sectors = withDos ? VestrixDos::GetDiskSizeFor(directory, sectorLength, true)
                                         : CalculateDiskSize(directory, sectorLength, true);
        fDeviceManager->UnloadDiskImage(drive);
        return DriveChanged(
            drive, fDeviceManager->CreateVirtualDrive(drive, directory, sectorLength, sectors, true, withDos), nullptr);
    }
    // "1440dv dir" carries the DOS: the 'v' right after the density letter.
    const char* afterDensity = p + std::strspn(p, "0123456789") + 1;
    unsigned sectors = 0;
    unsigned sectorLength = 0;
    if (!ReadSectorCountArgument(p, 720, "invalid number of sectors", sectors, sectorLength)) {
        return false;
    }
    const bool withDos = CarriesDos(afterDensity);
    if (withDos) {
        p = SkipBlanks(afterDensity + 1);
    }
    fDeviceManager->UnloadDiskImage(drive);
    return DriveChanged(drive, fDeviceManager->CreateVirtualDrive(drive, p, sectorLength, sectors, true, withDos),
                        "error creating virtual drive");
}

bool CommandTable::ReloadVirtualDrive(const char* p)
{
    int drive;
    if (!ReadDriveOrAll(p, drive)) {
        return false;
    }
    return DriveChanged(drive, fDeviceManager->ReloadVirtualDrive(drive), "error reloading virtual drive(s)");
}

bool CommandTable::CreateDrive(const char* p)
{
    const int drive = ReadDriveArgument(p, "invalid drive number");
    if (drive == 0) {
        return false;
    }
    const int density = toupper(static_cast<unsigned char>(*p));
    if (density == 'S' || density == 'E' || density == 'D') {
        const EDiskFormat format = density == 'S' ? e90kDisk : density == 'E' ? e130kDisk : e180kDisk;
        fDeviceManager->UnloadDiskImage(drive);
        return DriveChanged(drive, fDeviceManager->CreateImage(drive, format), nullptr);
    }
    unsigned sectors = 0;
    unsigned sectorLength = 0;
    if (!ReadSectorCountArgument(p, 1, "illegal number of sectors", sectors, sectorLength)) {
        return false;
    }
    fDeviceManager->UnloadDiskImage(drive);
    return DriveChanged(drive, fDeviceManager->CreateImage(drive, sectorLength, sectors), "error creating drive");
}

bool CommandTable::UnloadDrive(const char* p)
{
    int drive;
    if (!ReadDriveOrAll(p, drive)) {
        return false;
    }
    fDeviceManager->UnloadDiskImage(drive);
    return DriveChanged(drive, true, nullptr);
}

bool CommandTable::WriteDrive(const char* p)
{
    const int drive = ReadDriveArgument(p, nullptr);
    if (drive == 0) {
        return false;
    }
    const bool overwrite = ReadOverwriteFlag(p);
    // Nobody at the Atari can be asked, so another disk is only replaced on request.
    if (*p && !overwrite && fDeviceManager->WriteWouldReplaceOtherFile(drive, p)) {
        AddLine("file exists - use wr <driveno> -o <filename> to overwrite");
        return false;
    }
    if (!*p && !overwrite && fDeviceManager->DriveFileReplaced(drive)) {
        AddLine("file changed by another program since it was loaded - use wr <driveno> -o to overwrite");
        return false;
    }
    const bool ok = *p ? fDeviceManager->WriteDiskImage(drive, p) : fDeviceManager->WriteBackImage(drive, overwrite);
    DriveChanged(drive, ok, "error writing image");
    const std::string refused = !ok && *p ? UnwritableImageNameReason(p) : std::string();
    if (!refused.empty()) {
        AddLine(("cannot write \"" + PrintableText::Escape(p) + "\": " + refused).c_str());
    }
    return ok;
}

bool CommandTable::WriteChanged(const char*)
{
    if (!fDeviceManager->WriteBackChangedImages()) {
        AddLine("error writing back images");
    }
    RedrawDrive(0);
    return true;
}

bool CommandTable::ExchangeDrives(const char* p)
{
    const int first = ReadDriveArgument(p, "invalid first drive number");
    if (first == 0) {
        return false;
    }
    const int second = ReadDriveArgument(p, "invalid second drive number");
    if (second == 0) {
        return false;
    }
    const bool exchanged = fDeviceManager->ExchangeDrives(first, second);
    if (!exchanged && !fDeviceManager->GetRefusal().empty()) {
        AddLine(fDeviceManager->GetRefusal().c_str());
        return false;
    }
    RedrawDrive(first);
    RedrawDrive(second);
    return true;
}

bool CommandTable::WriteProtect(const char* p)
{
    const int drive = ReadDriveArgument(p, "invalid drive number");
    if (drive == 0) {
        return false;
    }
    if (!fDeviceManager->DeviceInUse(drive)) {
        AddLine("drive is empty");
        return false;
    }
    if (*p != '0' && *p != '1') {
        return WrongArgument("wrong write protect status");
    }
    return DriveChanged(drive, fDeviceManager->SetWriteProtect(drive, *p == '1'), "write protect failed");
}
