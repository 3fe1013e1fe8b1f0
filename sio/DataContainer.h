#pragma once

#include "core/RefCounted.h"

#include <cstdint>

// A growable byte buffer: the text result of a remote-control command frame,
// read back by the Atari in fixed-size blocks. Growth stops at a fixed limit so
// that a runaway command cannot exhaust the server's memory.
class DataContainer : public RefCounted {
public:
    // Appends beyond this many bytes are refused.
    static constexpr unsigned cMaxLength = 16u * 1024 * 1024;

    DataContainer();
    ~DataContainer() override;

    DataContainer(const DataContainer&) = delete;
    DataContainer& operator=(const DataContainer&) = delete;

    // The characters of text without its terminating zero. False (nothing
    // appended) when memory or the length limit would be exceeded.
    bool AppendString(const char* text);
    bool AppendByte(uint8_t byte);
    bool AppendData(const uint8_t* data, unsigned length);

    // Copies length bytes from offset; false, copying nothing, unless the whole
    // range lies within the valid bytes.
    bool CopyData(uint8_t* destination, unsigned offset, unsigned length) const;

    unsigned GetLength() const { return fLength; }
    const uint8_t* GetData() const { return fData; }

private:
    bool Reserve(unsigned needed);

    uint8_t* fData = nullptr;
    unsigned fCapacity = 0;
    unsigned fLength = 0;
};
