#include "image/FileIO.h"

#include <unistd.h>

bool FileIO::Unlink(const char* name)
{
    return name && unlink(name) == 0;
}

bool FileIO::ReadByte(unsigned char& value)
{
    return ReadBlock(&value, 1) == 1;
}

bool FileIO::WriteByte(const unsigned char& value)
{
    return WriteBlock(&value, 1) == 1;
}

bool FileIO::ReadWordLE(unsigned& value)
{
    unsigned char b[2];
    if (ReadBlock(b, 2) != 2) {
        return false;
    }
    value = b[0] + 256u * b[1];
    return true;
}

bool FileIO::WriteWordLE(const unsigned& value)
{
    const unsigned char b[2] = {static_cast<unsigned char>(value & 0xff),
                                static_cast<unsigned char>((value >> 8) & 0xff)};
    return WriteBlock(b, 2) == 2;
}

bool FileIO::ReadWordBE(unsigned& value)
{
    unsigned char b[2];
    if (ReadBlock(b, 2) != 2) {
        return false;
    }
    value = 256u * b[0] + b[1];
    return true;
}

bool FileIO::WriteWordBE(const unsigned& value)
{
    const unsigned char b[2] = {static_cast<unsigned char>((value >> 8) & 0xff),
                                static_cast<unsigned char>(value & 0xff)};
    return WriteBlock(b, 2) == 2;
}
