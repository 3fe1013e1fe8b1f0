#include "image/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileIO::Unlink(const char* name)
{
    return name && unlink(name) == 0;
}

bool FileIO::IsKnownLongerThan(unsigned)
{
    return false;
}

long long FileIO::StoredSize(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

namespace {

// Clears O_NONBLOCK again once the open is done; closes the descriptor on failure.
int MakeBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int FileIO::OpenReadDescriptor(const char* name)
{
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    // A FIFO, a terminal or /dev/zero may never end: only regular files hold
    // images. Checked before the open (opening some devices does something)
    // and again on the descriptor, in case the name changed meanwhile.
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return MakeBlocking(fd);
}

int FileIO::OpenWriteDescriptor(const char* name)
{
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    // A FIFO nobody reads would otherwise stop the caller in open().
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    return MakeBlocking(fd);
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
