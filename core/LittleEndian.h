#pragma once

#include <cstdint>

// Little-endian fields of the Atari's disk structures, read from and written to
// byte buffers.

inline unsigned ReadLittle16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

inline void WriteLittle16(uint8_t* p, unsigned value)
{
    p[0] = value & 0xFF;
    p[1] = (value >> 8) & 0xFF;
}

inline unsigned ReadLittle24(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

inline void WriteLittle24(uint8_t* p, uint64_t value)
{
    p[0] = value & 0xFF;
    p[1] = (value >> 8) & 0xFF;
    p[2] = (value >> 16) & 0xFF;
}
