/*
 * Keeps appended bytes in one heap block that grows on demand. AppendString and AppendByte pass
 * through AppendData, which checks the limit and lets Reserve enlarge the block before it copies,
 * so a refused append leaves the contents as they were.
 */
#include "sio/DataContainer.h"

#include <cstdlib>
#include <cstring>

DataContainer::DataContainer()
{
    Reserve(16);
}

DataContainer::~DataContainer()
{
    free(fData);
}

bool DataContainer::Reserve(unsigned needed)
{
    if (needed <= fCapacity) {
        return true;
    }
    // Twice what is needed, so that many small appends stay cheap.
    const uint64_t wanted = static_cast<uint64_t>(needed) * 2;
    const unsigned capacity = static_cast<unsigned>(wanted > cMaxLength ? cMaxLength : wanted);
    void* grown = realloc(fData, capacity);
    if (!grown) {
        return false;
    }
    // Assigned only after realloc succeeded: on failure the old block stays valid and owned.
    // Growth may move the block, so a pointer from GetData holds only until the next append.
    fData = static_cast<uint8_t*>(grown);
    fCapacity = capacity;
    return true;
}

bool DataContainer::AppendData(const uint8_t* data, unsigned length)
{
    if (length == 0) {
        return true;
    }
    // The limit is checked by subtraction so that fLength + length cannot wrap.
    if (!data || length > cMaxLength - fLength || !Reserve(fLength + length)) {
        return false;
    }
    memcpy(fData + fLength, data, length);
    fLength += length;
    return true;
}

bool DataContainer::AppendString(const char* text)
{
    if (!text) {
        return false;
    }
    const size_t length = strlen(text);
    if (length > cMaxLength) {
        return false;
    }
    return AppendData(reinterpret_cast<const uint8_t*>(text), static_cast<unsigned>(length));
}

bool DataContainer::AppendByte(uint8_t byte)
{
    return AppendData(&byte, 1);
}

bool DataContainer::CopyData(uint8_t* destination, unsigned offset, unsigned length) const
{
    if (!destination || offset > fLength || length > fLength - offset) {
        return false;
    }
    if (length > 0) {
        memcpy(destination, fData + offset, length);
    }
    return true;
}
