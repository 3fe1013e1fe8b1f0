#include "ui/ScreenText.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

ScreenText::ScreenText(const char* text) : ScreenText(text, text ? std::strlen(text) : 0) {}

ScreenText::ScreenText(const char* text, size_t length) : fByteLength(text ? length : 0)
{
    std::mbstate_t state{};
    size_t offset = 0;
    while (offset < fByteLength) {
        wchar_t code = 0;
        size_t used = std::mbrtowc(&code, text + offset, fByteLength - offset, &state);
        int width = 0;
        if (used == size_t(-1) || used == size_t(-2) || used == 0) {
            // Not a character of this locale (or a cut-off one): one '?' per byte.
            state = std::mbstate_t{};
            used = 1;
            code = L'?';
            width = 1;
        } else {
            width = ::wcwidth(code);
            if (width < 0 || std::iswcntrl(std::wint_t(code))) {
                code = L'?';
                width = 1;
            }
        }
        fCharacters.push_back({code, unsigned(width), offset});
        offset += used;
    }
}

unsigned ScreenText::GetWidth(size_t first, size_t count) const
{
    unsigned width = 0;
    for (size_t i = first; i < fCharacters.size() && i - first < count; i++) {
        width += fCharacters[i].fWidth;
    }
    return width;
}

size_t ScreenText::GetByteOffset(size_t index) const
{
    return index < fCharacters.size() ? fCharacters[index].fOffset : fByteLength;
}

size_t ScreenText::GetCharacterAt(size_t offset) const
{
    if (offset >= fByteLength) {
        return fCharacters.size();
    }
    size_t i = 0;
    while (i + 1 < fCharacters.size() && fCharacters[i + 1].fOffset <= offset) {
        i++;
    }
    return i;
}

unsigned ScreenText::Draw(WINDOW* window, size_t first, unsigned maxColumns) const
{
    std::wstring shown;
    unsigned columns = 0;
    for (size_t i = first; i < fCharacters.size(); i++) {
        const Character& c = fCharacters[i];
        if (columns + c.fWidth > maxColumns) {
            break;
        }
        // A combining mark needs a character before it in the field.
        if (c.fWidth == 0 && shown.empty()) {
            continue;
        }
        shown += c.fCode;
        columns += c.fWidth;
    }
    if (!shown.empty()) {
        waddnwstr(window, shown.c_str(), int(shown.size()));
    }
    return columns;
}

std::vector<ShownCharacter> ScreenText::Measure(const char* text)
{
    const ScreenText shown(text);
    std::vector<ShownCharacter> characters;
    characters.reserve(shown.fCharacters.size());
    for (const Character& c : shown.fCharacters) {
        characters.push_back({c.fOffset, c.fWidth});
    }
    return characters;
}

std::string ScreenText::ShortenPath(const char* path, unsigned maxColumns)
{
    return ::ShortenPath(path, maxColumns, &Measure);
}
