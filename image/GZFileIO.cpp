#include "image/GZFileIO.h"

#include "core/Assert.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdio.h>
#include <unistd.h>

GZFileIO::~GZFileIO()
{
    if (fFile) {
        gzclose(fFile);
        fFile = nullptr;
        std::fprintf(stderr, "Assertion failed: %s\n", "file not closed at ~GZFileIO!");
        std::fflush(stderr);
        std::abort();
    }
}

bool GZFileIO::OpenRead(const char* name)
{
    MVX_ASSERT(fFile == nullptr);
    const int fd = OpenReadDescriptor(name);
    if (fd < 0) {
        return false;
    }
    fFile = gzdopen(fd, "rb");
    if (fFile == nullptr) {
        close(fd);
        return false;
    }
    fDescriptor = fd;
    return true;
}

bool GZFileIO::OpenWrite(const char* name)
{
    MVX_ASSERT(fFile == nullptr);
    const int fd = OpenWriteDescriptor(name);
    if (fd < 0) {
        return false;
    }
    fFile = gzdopen(fd, "wb");
    if (fFile == nullptr) {
        close(fd);
        return false;
    }
    fDescriptor = fd;
    return true;
}

bool GZFileIO::Close()
{
    MVX_ASSERT(fFile != nullptr);
    const int result = gzclose(fFile);
    fFile = nullptr;
    fDescriptor = -1;
    return result == Z_OK;
}

unsigned GZFileIO::ReadBlock(void* buffer, unsigned length)
{
    MVX_ASSERT(fFile != nullptr);
    const z_off_t here = gztell(fFile);
    if (here < 0 || static_cast<unsigned long long>(here) >= fLengthLimit) {
        return 0;
    }
    const unsigned long long room = fLengthLimit - static_cast<unsigned long long>(here);
    if (length > room) {
        length = static_cast<unsigned>(room);
    }
    if (length == 0) {
        return 0;
    }
    const int got = gzread(fFile, buffer, length);
    return got < 0 ? 0 : static_cast<unsigned>(got);
}

unsigned GZFileIO::WriteBlock(const void* buffer, unsigned length)
{
    MVX_ASSERT(fFile != nullptr);
    if (length == 0) {
        return 0;
    }
    const int put = gzwrite(fFile, buffer, length);
    return put < 0 ? 0 : static_cast<unsigned>(put);
}

long long GZFileIO::DirectSize()
{
    // gzdirect looks at the first bytes of a stream opened for reading; a
    // stream being written is compressed.
    return gzdirect(fFile) ? StoredSize(fDescriptor) : -1;
}

bool GZFileIO::IsKnownLongerThan(unsigned length)
{
    MVX_ASSERT(fFile != nullptr);
    const long long size = DirectSize();
    return size >= 0 && static_cast<unsigned long long>(size) > length;
}

unsigned GZFileIO::GetFileLength()
{
    MVX_ASSERT(fFile != nullptr);
    // A sparse file of gigabytes would otherwise be read up to the limit.
    const long long size = DirectSize();
    if (size >= 0) {
        return static_cast<unsigned long long>(size) > fLengthLimit ? fLengthLimit + 1 : static_cast<unsigned>(size);
    }
    const z_off_t start = gztell(fFile);
    if (start < 0) {
        return 0;
    }
    unsigned long long length = static_cast<unsigned long long>(start);
    unsigned char piece[16384];
    // Counting stops just past the limit: a stream of gigabytes of zeros
    // would otherwise take its full decompression time.
    while (length <= fLengthLimit) {
        const int got = gzread(fFile, piece, sizeof(piece));
        if (got <= 0) {
            break;
        }
        length += static_cast<unsigned>(got);
    }
    gzclearerr(fFile);
    gzseek(fFile, start, SEEK_SET);
    return length > fLengthLimit ? fLengthLimit + 1 : static_cast<unsigned>(length);
}

bool GZFileIO::Seek(unsigned position)
{
    MVX_ASSERT(fFile != nullptr);
    if (position > fLengthLimit) {
        return false;
    }
    gzclearerr(fFile);
    if (gzseek(fFile, static_cast<z_off_t>(position), SEEK_SET) != static_cast<z_off_t>(position)) {
        return false;
    }
    // A forward seek while reading is only carried out by the next read: make it
    // happen now, so that a position past the end is reported here.
    const int c = gzgetc(fFile);
    if (c >= 0) {
        gzungetc(c, fFile);
    }
    gzclearerr(fFile);
    return gztell(fFile) == static_cast<z_off_t>(position);
}

unsigned GZFileIO::Tell()
{
    MVX_ASSERT(fFile != nullptr);
    const z_off_t here = gztell(fFile);
    return here < 0 ? 0 : static_cast<unsigned>(here);
}
