#pragma once

#include "image/FileIO.h"

#include <zlib.h>

// A host file through zlib's gzip streams: written compressed, and read
// decompressed when it is a gzip file or passed through unchanged when it is not.
// Lengths and positions count uncompressed bytes. Destroying it while open is an
// internal error.
class GZFileIO : public FileIO {
public:
    GZFileIO() = default;
    GZFileIO(const GZFileIO&) = delete;
    GZFileIO& operator=(const GZFileIO&) = delete;
    ~GZFileIO() override;

    bool OpenRead(const char* name) override;
    bool OpenWrite(const char* name) override;
    bool Close() override;
    unsigned ReadBlock(void* buffer, unsigned length) override;
    unsigned WriteBlock(const void* buffer, unsigned length) override;
    // A file that is not compressed is measured on disk; otherwise the rest of
    // the stream is decompressed to count it and the position restored. A
    // damaged stream counts up to the damage.
    unsigned GetFileLength() override;
    bool Seek(unsigned position) override;
    unsigned Tell() override;
    bool IsOpen() override { return fFile != nullptr; }
    bool IsKnownLongerThan(unsigned length) override;

private:
    // The size on disk of a file that is not compressed, or -1.
    long long DirectSize();

    gzFile fFile = nullptr;
    int fDescriptor = -1;
};
