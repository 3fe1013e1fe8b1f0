#pragma once

// The 6502 binaries assembled from dos/asm at build time. Internal to dos/:
// callers use VestrixCode, HighSpeedSIOCode and BootSectorImages.
namespace AtariCodeData {

constexpr unsigned kVestrixBootSize = 384;
constexpr unsigned kVestrixMainSize = 5632;
constexpr unsigned kHighSpeedCodeSize = 545;
constexpr unsigned kHighSpeedRelocationCount = 27;
constexpr unsigned kBootImageSize = 384;

// Order of kDosBootImages.
enum EDosBootImage {
    eImageDos20,
    eImageDos25,
    eImageMyDos453,
    eImageTurboDos21,
    eImageTurboDos21HS,
    eImageVestrix403,
    eImageVestrix403HS,
    eImageVestrix404,
    eImageVestrix404R,
    eImageVestrixDos,
    kDosBootImageCount
};

extern const unsigned char kVestrixBoot[kVestrixBootSize];
extern const unsigned char kVestrixMain[kVestrixMainSize];
// The main program's DOS writer (code, Vestrix DOS's boot record and DOS.SYS),
// served after the main program's sectors.
extern const unsigned kVestrixDosWriterSize;
extern const unsigned char kVestrixDosWriter[];
extern const unsigned char kHighSpeedCode[kHighSpeedCodeSize];
// Vestrix DOS's DOS.SYS: the memory image from $07CB.
extern const unsigned kVestrixDosSize;
extern const unsigned char kVestrixDos[];
// Its menu's MENU.SYS: a binary load file.
extern const unsigned kVestrixDosMenuSize;
extern const unsigned char kVestrixDosMenu[];
extern const unsigned short kHighSpeedRelocations[kHighSpeedRelocationCount];
extern const unsigned char kDosBootImages[kDosBootImageCount][kBootImageSize];

} // namespace AtariCodeData
