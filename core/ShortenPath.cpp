#include "core/ShortenPath.h"

#include <cstring>

namespace {

std::vector<ShownCharacter> Bytes(const char* text)
{
    std::vector<ShownCharacter> characters(std::strlen(text));
    for (size_t i = 0; i < characters.size(); i++) {
        characters[i] = {i, 1};
    }
    return characters;
}

} // namespace

std::string ShortenPath(const char* path, unsigned maxColumns, TextMeasure measure)
{
    if (!path || maxColumns == 0) {
        return std::string();
    }
    if (!measure) {
        measure = &Bytes;
    }
    const std::vector<ShownCharacter> characters = measure(path);
    const size_t length = characters.size();
    unsigned width = 0;
    for (const ShownCharacter& c : characters) {
        width += c.fColumns;
    }
    if (width <= maxColumns) {
        return path;
    }
    if (maxColumns > 3) {
        // The columns of the tail from character i on, walked from the end.
        unsigned tail = 0;
        size_t found = length;
        for (size_t i = length; i-- > 0;) {
            tail += characters[i].fColumns;
            if (tail > maxColumns - 3) {
                break;
            }
            if (path[characters[i].fOffset] == '/') {
                found = i;
            }
        }
        if (found < length) {
            return "..." + std::string(path + characters[found].fOffset);
        }
    }
    const char* last = std::strrchr(path, '/');
    const char* component = last ? last + 1 : path;
    const std::vector<ShownCharacter> name = measure(component);
    size_t count = 0;
    unsigned columns = 0;
    while (count < name.size() && columns + name[count].fColumns <= maxColumns) {
        columns += name[count].fColumns;
        count++;
    }
    return std::string(component, count < name.size() ? name[count].fOffset : std::strlen(component));
}
