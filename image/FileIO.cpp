#include "image/FileIO.h"

#include <fcntl.h>
#include <unistd.h>

bool FileIO::Unlink(const char* name)
{
    return name && unlink(name) == 0;
}

int FileIO::OpenReadDescriptor(const char* name)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer, and the server
    // would stop serving the Atari while it waits.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return -1;
    }
    return fd;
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
