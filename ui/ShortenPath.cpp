#include "ui/ShortenPath.h"

#include <cstring>

namespace {

char* CopyOf(const char* text, size_t length)
{
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

} // namespace

char* ShortenPath(const char* path, unsigned maxLength)
{
    if (!path || maxLength == 0) {
        return nullptr;
    }
    size_t length = std::strlen(path);
    if (length <= maxLength) {
        return CopyOf(path, length);
    }
    if (maxLength > 3) {
        // "..." plus the tail from position start on is exactly maxLength long.
        const char* slash = std::strchr(path + (length - maxLength + 3), '/');
        if (slash) {
            size_t tail = std::strlen(slash);
            char* result = new char[tail + 4];
            std::memcpy(result, "...", 3);
            std::memcpy(result + 3, slash, tail + 1);
            return result;
        }
    }
    const char* last = std::strrchr(path, '/');
    const char* component = last ? last + 1 : path;
    size_t componentLength = std::strlen(component);
    return CopyOf(component, componentLength < maxLength ? componentLength : maxLength);
}
