#include "printer/AtasciiText.h"

namespace AtasciiText {

namespace {

// Codes 0x00 to 0x1F: the graphics characters of the keyboard's control keys.
constexpr uint16_t cControlGlyphs[32] = {
    0x2665, 0x2523, 0x2503, 0x251B, 0x252B, 0x2513, 0x2571, 0x2572, // heart, box pieces, diagonals
    0x25E2, 0x2597, 0x25E3, 0x259D, 0x2598, 0x2594, 0x2581, 0x2596, // triangles, quarter blocks, bars
    0x2663, 0x250F, 0x2501, 0x254B, 0x25CF, 0x2584, 0x258E, 0x2533, // club, box pieces, ball, blocks
    0x253B, 0x258C, 0x2517, 0x241B, 0x2191, 0x2193, 0x2190, 0x2192  // box pieces, escape, arrows
};

} // namespace

uint32_t ToUnicode(uint8_t code)
{
    code &= 0x7F;
    if (code < 0x20) {
        return cControlGlyphs[code];
    }
    switch (code) {
    case 0x60: return 0x2666; // diamond
    case 0x7B: return 0x2660; // spade
    case 0x7C: return 0x007C;
    case 0x7D: return 0x2196; // clear screen
    case 0x7E: return 0x25C0; // backspace
    case 0x7F: return 0x25B6; // tab
    default: return code;
    }
}

void AppendUtf8(std::string& text, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace AtasciiText
