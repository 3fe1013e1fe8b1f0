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
    kDosBootImageCount
};

extern const unsigned char kVestrixBoot[kVestrixBootSize];
extern const unsigned char kVestrixMain[kVestrixMainSize];
extern const unsigned char kHighSpeedCode[kHighSpeedCodeSize];
extern const unsigned short kHighSpeedRelocations[kHighSpeedRelocationCount];
extern const unsigned char kDosBootImages[kDosBootImageCount][kBootImageSize];

} // namespace AtariCodeData
