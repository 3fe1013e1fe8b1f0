#pragma once

// The stored 384-byte boot records of the DOS variants a disk can be given
// (boot types 1 to 12 of Dos2xUtils::EBootSectorType; types 8/9 and 10/11
// share one record; 12 is Vestrix DOS) and the patches that make a record find its DOS file.
// Type 0, the built-in loader, lives in VestrixCode.
class BootSectorImages {
public:
    enum { eImageSize = 384, eFirstType = 1, eLastType = 12 };

    // The unpatched record of boot type 1 to 12, or nullptr for any other type.
    static const unsigned char* GetImage(int bootType);

    // The 8+3 directory name (11 characters) of the file the type loads:
    // "DOS     SYS" for 1 to 5 and 12, "VESTRIX SYS" for 6 to 11; nullptr otherwise.
    static const char* GetDosFileName(int bootType);

    // Copies the record of bootType into image (384 bytes) and patches it for
    // a DOS file starting at firstSector on a disk with sectorLength (128 or
    // 256) byte sectors, with or without file numbers in the sector links.
    // False, image untouched, for a type outside 1 to 12.
    static bool MakePatchedImage(int bootType, unsigned firstSector, unsigned sectorLength, bool noFileNumbers,
                                 unsigned char* image);
};
