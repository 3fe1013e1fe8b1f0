#pragma once

class DiskImage;
class Dos2xUtils;

// Vestrix DOS as the Atari receives it: DOS.SYS, the memory image of a small
// resident file manager (the D: device for DOS 2.0 / 2.5 and MyDOS disks) that its boot
// record (boot type Dos2xUtils::eBootVestrixDos) loads to $07CB and starts
// at its first byte through DOSINI, at boot and after every RESET; and its
// menu, MENU.SYS, a binary load file the DOS loads from D1: through DOSVEC
// (BASIC's DOS command, or a boot without a cartridge).
class VestrixDos {
public:
    enum { eLoadAddress = 0x07CB };

    static const unsigned char* GetDosFile();
    static unsigned GetDosFileLength();
    // MEMLO while the DOS is resident: the end of its buffers (the fetched
    // high-speed SIO routine, when D1:'s server has one, goes there and
    // raises it by the routine's length).
    static unsigned GetMemLo();

    static const unsigned char* GetMenuFile();
    static unsigned GetMenuFileLength();
    // The data sectors DOS.SYS and MENU.SYS take on a disk of the given sector
    // length: what a disk sized for a directory must add to carry the DOS.
    static unsigned GetSectorsOnDisk(unsigned sectorLength);
    // The size (at most 65535 sectors) of a MyDOS disk that holds the
    // directory tree (as CalculateDiskSize counts it) and the DOS's files.
    static unsigned GetDiskSizeFor(const char* directory, unsigned sectorLength, bool withLongNames);

    // Adds DOS.SYS and MENU.SYS (in this order) to the disk's main directory
    // and writes the boot record that loads DOS.SYS. False when the files do
    // not fit; the boot sectors are not touched then.
    static bool InstallOnDisk(Dos2xUtils& dos);
    // Whether the disk's boot record is Vestrix DOS's (as InstallOnDisk
    // writes it); false when sector 1 cannot be read.
    static bool IsOnDisk(DiskImage& image);
};
