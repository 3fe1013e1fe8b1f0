#pragma once

#include "core/RefCounted.h"

// A host file opened for reading or writing as a stream of bytes. Every image
// reader and writer reaches the file system through this interface; the caller
// picks the implementation (plain stdio or zlib's gzip streams). A file object is
// created closed and may be opened and closed any number of times. Failures are
// returned, never reported: the caller knows what the bytes were for. Only
// regular files are read, and never more of them than a length limit: a
// device, a FIFO or an endless compressed stream cannot hold up the caller.
class FileIO : public RefCounted {
public:
    // The default limit covers the largest image file of any format (a timed
    // image of 1024 tracks of 255 sectors of 256 bytes with its chunk headers).
    static const unsigned cDefaultLengthLimit = 80u * 1024 * 1024;

    // Open and close require a closed file, every other stream operation an open one.
    virtual bool OpenRead(const char* name) = 0;
    virtual bool OpenWrite(const char* name) = 0;
    // True when the underlying close succeeded (buffered data reached the file).
    virtual bool Close() = 0;
    // Both return the number of bytes transferred.
    virtual unsigned ReadBlock(void* buffer, unsigned length) = 0;
    virtual unsigned WriteBlock(const void* buffer, unsigned length) = 0;
    // Length of the (uncompressed) contents; the position is kept. Contents
    // longer than the length limit count as limit + 1, without reading on.
    virtual unsigned GetFileLength() = 0;
    // Seeks from the start; false when the position cannot be reached or lies
    // past the length limit.
    virtual bool Seek(unsigned position) = 0;
    virtual unsigned Tell() = 0;
    // Deletes the named host file; the object itself is not involved.
    virtual bool Unlink(const char* name);
    virtual bool IsOpen() = 0;
    // True when the open file is known without reading to hold more than
    // length bytes of contents (an uncompressed file, by its size on disk);
    // false when that is not known.
    virtual bool IsKnownLongerThan(unsigned length);

    // Each returns true only when all of its bytes were transferred.
    bool ReadByte(unsigned char& value);
    bool WriteByte(const unsigned char& value);
    bool ReadWordLE(unsigned& value);
    bool WriteWordLE(const unsigned& value);
    bool ReadWordBE(unsigned& value);
    bool WriteWordBE(const unsigned& value);

    // Reading stops at this many (uncompressed) bytes; a reader sets the
    // largest file its format can hold. Kept across opens.
    void SetLengthLimit(unsigned limit) { fLengthLimit = limit < 0xFFFFFFFEu ? limit : 0xFFFFFFFEu; }
    unsigned GetLengthLimit() const { return fLengthLimit; }

protected:
    // A blocking read descriptor for the named regular file, or -1 (errno
    // EINVAL for anything that is not a regular file). Opening never waits.
    static int OpenReadDescriptor(const char* name);
    // A blocking write descriptor, the file created or truncated as by fopen
    // "wb", or -1. A FIFO without a reader fails (ENXIO) instead of waiting.
    static int OpenWriteDescriptor(const char* name);
    // The size on disk of the regular file behind the descriptor, or -1.
    static long long StoredSize(int fd);

    unsigned fLengthLimit = cDefaultLengthLimit;
};
