#pragma once

#include "image/FileIO.h"

#include <cstdio>

// A host file through the C standard I/O library, read and written as is.
// Destroying it while open is an internal error.
class StdFileIO : public FileIO {
public:
    StdFileIO() = default;
    StdFileIO(const StdFileIO&) = delete;
    StdFileIO& operator=(const StdFileIO&) = delete;
    ~StdFileIO() override;

    bool OpenRead(const char* name) override;
    bool OpenWrite(const char* name) override;
    bool Close() override;
    unsigned ReadBlock(void* buffer, unsigned length) override;
    unsigned WriteBlock(const void* buffer, unsigned length) override;
    unsigned GetFileLength() override;
    bool Seek(unsigned position) override;
    unsigned Tell() override;
    bool IsOpen() override { return fFile != nullptr; }
    bool IsKnownLongerThan(unsigned length) override;

private:
    FILE* fFile = nullptr;
};
