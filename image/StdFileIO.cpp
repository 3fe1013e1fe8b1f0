#include "image/StdFileIO.h"

#include "core/Assert.h"

#include <cstdlib>
#include <stdio.h>
#include <unistd.h>

StdFileIO::~StdFileIO()
{
    if (fFile) {
        std::fclose(fFile);
        fFile = nullptr;
        std::fprintf(stderr, "Assertion failed: %s\n", "file not closed at ~StdFileIO!");
        std::fflush(stderr);
        std::abort();
    }
}

bool StdFileIO::OpenRead(const char* name)
{
    MVX_ASSERT(fFile == nullptr);
    const int fd = OpenReadDescriptor(name);
    if (fd < 0) {
        return false;
    }
    fFile = fdopen(fd, "rb");
    if (fFile == nullptr) {
        close(fd);
    }
    return IsOpen();
}

bool StdFileIO::OpenWrite(const char* name)
{
    MVX_ASSERT(fFile == nullptr);
    const int fd = OpenWriteDescriptor(name);
    if (fd < 0) {
        return false;
    }
    fFile = fdopen(fd, "wb");
    if (fFile == nullptr) {
        close(fd);
    }
    return IsOpen();
}

bool StdFileIO::Close()
{
    MVX_ASSERT(fFile != nullptr);
    const int result = std::fclose(fFile);
    fFile = nullptr;
    return result == 0;
}

unsigned StdFileIO::ReadBlock(void* buffer, unsigned length)
{
    MVX_ASSERT(fFile != nullptr);
    const long here = std::ftell(fFile);
    if (here < 0 || static_cast<unsigned long>(here) >= fLengthLimit) {
        return 0;
    }
    const unsigned long room = fLengthLimit - static_cast<unsigned long>(here);
    if (length > room) {
        length = static_cast<unsigned>(room);
    }
    return static_cast<unsigned>(std::fread(buffer, 1, length, fFile));
}

unsigned StdFileIO::WriteBlock(const void* buffer, unsigned length)
{
    MVX_ASSERT(fFile != nullptr);
    return static_cast<unsigned>(std::fwrite(buffer, 1, length, fFile));
}

bool StdFileIO::IsKnownLongerThan(unsigned length)
{
    MVX_ASSERT(fFile != nullptr);
    const long long size = StoredSize(fileno(fFile));
    return size >= 0 && static_cast<unsigned long long>(size) > length;
}

unsigned StdFileIO::GetFileLength()
{
    MVX_ASSERT(fFile != nullptr);
    const long here = std::ftell(fFile);
    if (here < 0 || std::fseek(fFile, 0, SEEK_END) != 0) {
        return 0;
    }
    const long end = std::ftell(fFile);
    std::fseek(fFile, here, SEEK_SET);
    if (end < 0) {
        return 0;
    }
    return static_cast<unsigned long>(end) > fLengthLimit ? fLengthLimit + 1 : static_cast<unsigned>(end);
}

bool StdFileIO::Seek(unsigned position)
{
    MVX_ASSERT(fFile != nullptr);
    if (position > fLengthLimit) {
        return false;
    }
    return std::fseek(fFile, static_cast<long>(position), SEEK_SET) == 0;
}

unsigned StdFileIO::Tell()
{
    MVX_ASSERT(fFile != nullptr);
    const long here = std::ftell(fFile);
    return here < 0 ? 0 : static_cast<unsigned>(here);
}
