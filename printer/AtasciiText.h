#pragma once

#include <cstdint>
#include <string>

// ATASCII as Unicode text: the Atari's own character set mapped to the code
// points that look like it (box drawing, card suits, arrows), so that a listing
// with graphics characters reads the same in any UTF-8 editor. Codes 0x80 to
// 0xFF are the inverse video forms of 0x00 to 0x7F and map like them; the
// caller marks them. 0x9B, the Atari end of line, is not a character here.
namespace AtasciiText {

// The code point of an ATASCII code; bit 7 (inverse video) is ignored.
uint32_t ToUnicode(uint8_t code);

// Appends the UTF-8 form of a code point (up to U+10FFFF) to text.
void AppendUtf8(std::string& text, uint32_t codePoint);

} // namespace AtasciiText
