#pragma once

#include <cstdint>

// The bits of the first byte of a disk drive's 4-byte status reply, as the
// Atari's OS and DOSes read them (the byte lands in DVSTAT). Bit 7 is a 1050's
// enhanced density (26 sectors a track, 1040 sectors); an XF551 sets it for a
// double-sided disk (1440 sectors of 256 bytes).
enum EDriveStatusBit : uint8_t {
    eStatusWriteProtected = 0x08,       // bit 3
    eStatusMotorOn = 0x10,              // bit 4: the drive is active
    eStatusDoubleDensity = 0x20,        // bit 5: 256-byte sectors
    eStatusEnhancedOrDoubleSided = 0x80 // bit 7
};
