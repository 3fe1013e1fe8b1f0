#pragma once

#include <cstdint>

// The relocatable high-speed SIO routine that the Atari fetches from a drive
// and calls in place of the OS's SIO: 545 bytes built to run at $1000, with a
// table of the 27 offsets of its absolute self references. One process-wide
// instance, never destroyed; every call works on a fresh copy.
//
// Calling convention on the Atari: JSR load+0 with the DCB at $0300 set up as
// for SIOV (status in Y and DSTATS, N set on error); the byte at load+3 is the
// POKEY divisor used for every frame ($28 for the standard rate).
class HighSpeedSIOCode {
public:
    enum { eBaseAddress = 0x1000, eDivisorOffset = 3 };

    static HighSpeedSIOCode* GetInstance();

    unsigned GetCodeLength() const;

    // Fills buffer (at least GetCodeLength bytes) with the routine made ready
    // to run at address: every listed word gets address - $1000 added, modulo
    // 65536.
    void RelocateCode(unsigned char* buffer, uint16_t address) const;

    unsigned GetRelocationCount() const;
    // Offset of the first byte of the index-th relocated word.
    unsigned GetRelocationOffset(unsigned index) const;

private:
    HighSpeedSIOCode() = default;
    HighSpeedSIOCode(const HighSpeedSIOCode&) = delete;
    HighSpeedSIOCode& operator=(const HighSpeedSIOCode&) = delete;
};
