#pragma once

#include "core/RefCounted.h"

// A host file opened for reading or writing as a stream of bytes. Every image
// reader and writer reaches the file system through this interface; the caller
// picks the implementation (plain stdio or zlib's gzip streams). A file object is
// created closed and may be opened and closed any number of times. Failures are
// returned, never reported: the caller knows what the bytes were for.
class FileIO : public RefCounted {
public:
    // Open and close require a closed file, every other stream operation an open one.
    virtual bool OpenRead(const char* name) = 0;
    virtual bool OpenWrite(const char* name) = 0;
    // True when the underlying close succeeded (buffered data reached the file).
    virtual bool Close() = 0;
    // Both return the number of bytes transferred.
    virtual unsigned ReadBlock(void* buffer, unsigned length) = 0;
    virtual unsigned WriteBlock(const void* buffer, unsigned length) = 0;
    // Length of the (uncompressed) contents; the position is kept.
    virtual unsigned GetFileLength() = 0;
    // Seeks from the start; false when the position cannot be reached.
    virtual bool Seek(unsigned position) = 0;
    virtual unsigned Tell() = 0;
    // Deletes the named host file; the object itself is not involved.
    virtual bool Unlink(const char* name);
    virtual bool IsOpen() = 0;

    // Each returns true only when all of its bytes were transferred.
    bool ReadByte(unsigned char& value);
    bool WriteByte(const unsigned char& value);
    bool ReadWordLE(unsigned& value);
    bool WriteWordLE(const unsigned& value);
    bool ReadWordBE(unsigned& value);
    bool WriteWordBE(const unsigned& value);

protected:
    // A blocking read descriptor for the named file, or -1. A FIFO without a
    // writer does not hold up the caller: it reads as an empty file.
    static int OpenReadDescriptor(const char* name);
};
