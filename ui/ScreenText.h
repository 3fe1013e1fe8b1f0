#pragma once

#include "core/ShortenPath.h"

#include <curses.h>

#include <cstddef>
#include <string>
#include <vector>

// A host text (a file or directory name, a path) as the terminal shows it: the
// bytes decoded in the locale's character set, each character with the columns
// it takes and the bytes it came from. A byte that does not decode and a
// control character each show as one '?', so a name in another character set
// still keeps the columns it is given. The screen and the line editor measure,
// cut and move through host names by these characters; the Atari-side names
// are plain ASCII and need none of this.
class ScreenText {
public:
    ScreenText(const char* text, size_t length);
    explicit ScreenText(const char* text);

    // Characters, not bytes.
    size_t GetLength() const { return fCharacters.size(); }
    // Columns of count characters from first (clipped to the text).
    unsigned GetWidth(size_t first = 0, size_t count = size_t(-1)) const;
    // The first byte of character index; GetLength() gives the byte length.
    size_t GetByteOffset(size_t index) const;
    // The character that holds byte offset (GetLength() at or past the end).
    size_t GetCharacterAt(size_t offset) const;

    // Draws the characters from first on at the window's cursor, as many whole
    // characters as fit into maxColumns, in the window's current attribute.
    // Returns the columns drawn.
    unsigned Draw(WINDOW* window, size_t first, unsigned maxColumns) const;

    // ShortenPath counted in terminal columns: the bytes of the shortened
    // text, cut at character boundaries.
    static std::string ShortenPath(const char* path, unsigned maxColumns);
    // The characters of text as the terminal shows them (a TextMeasure).
    static std::vector<ShownCharacter> Measure(const char* text);

private:
    struct Character {
        wchar_t fCode;
        unsigned fWidth;
        size_t fOffset;
    };
    std::vector<Character> fCharacters;
    size_t fByteLength = 0;
};
