#pragma once

#include <cstdint>

// The bits of the first byte of a disk drive's 4-byte status reply, as the
// Atari's OS and DOSes read them (the byte lands in DVSTAT).
namespace DriveStatusBits {

// Bit 3: the disk is write protected.
constexpr uint8_t cWriteProtected = 0x08;
// Bit 4: the motor is on (the drive is active).
constexpr uint8_t cMotorOn = 0x10;
// Bit 5: 256-byte sectors (double density).
constexpr uint8_t cDoubleDensity = 0x20;
// Bit 7: a 1050 in enhanced density (26 sectors a track, 1040 sectors); an
// XF551 sets it for a double-sided disk (1440 sectors of 256 bytes).
constexpr uint8_t cEnhancedOrDoubleSided = 0x80;

} // namespace DriveStatusBits
