#pragma once

#include "core/RCPtr.h"

class DiskImage;

// The Vestrix loader as the Atari receives it: three boot sectors that go onto
// every disk this system formats and a 44-sector main program (a file menu
// for the boot disk) that the boot sectors fetch from the drive with the
// loader-sector command. The loader sectors after the main program's hold
// its DOS writer, which the menu fetches for a format with Vestrix DOS. One
// process-wide instance, never destroyed.
class VestrixCode {
public:
    enum {
        eSectorLength = 128,
        eMainSectors = 44,
        eBootSectors = 3
    };

    static VestrixCode* GetInstance();

    // The loader sectors the drive serves: the main program's 44, then the
    // DOS writer's.
    unsigned GetLoaderSectorCount() const;

    // Sector 1 to GetLoaderSectorCount() and length exactly 128: copies that
    // piece of the main program or of the DOS writer (its last sector padded
    // with zeros) into buffer, true. Otherwise false and buffer untouched.
    bool GetVestrixSector(unsigned sector, unsigned char* buffer, unsigned length) const;

    // Sector 1 to 3 and length exactly 128: copies that boot sector, true.
    // Otherwise false and buffer untouched.
    bool GetBootSector(unsigned sector, unsigned char* buffer, unsigned length) const;

    // The main program as one block (also the content of VESTRIX.SYS).
    const unsigned char* GetMainProgram() const;
    unsigned GetMainProgramLength() const;

    // Writes the three boot sectors to sectors 1 to 3 of image (128 bytes
    // each); false at the first write that fails, later sectors not written.
    bool WriteBootCodeToImage(DiskImage* image) const;
    bool WriteBootCodeToImage(const RCPtr<DiskImage>& image) const
    {
        return WriteBootCodeToImage(image.GetRawPointer());
    }

private:
    VestrixCode() = default;
    VestrixCode(const VestrixCode&) = delete;
    VestrixCode& operator=(const VestrixCode&) = delete;
};
