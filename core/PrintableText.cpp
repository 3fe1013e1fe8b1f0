#include "core/PrintableText.h"

#include <cstring>

namespace {

// Length of the valid, non-control UTF-8 character at p (at most n bytes
// available), or 0 when the byte there must be escaped.
size_t SafeCharacterLength(const unsigned char* p, size_t n)
{
    const unsigned char c = p[0];
    if (c >= 0x20 && c < 0x7F) {
        return 1;
    }
    size_t length;
    unsigned value;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    if (n < length) {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates, values past Unicode and the C1 controls.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF) || (value >= 0x80 && value <= 0x9F)) {
        return 0;
    }
    return length;
}

const char cHex[] = "0123456789abcdef";

} // namespace

std::string PrintableText::Escape(const char* text)
{
    std::string out;
    if (!text) {
        return out;
    }
    const size_t n = std::strlen(text);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const size_t k = SafeCharacterLength(p + i, n - i);
        if (k > 0) {
            out.append(text + i, k);
            i += k;
        } else {
            out += "\\x";
            out += cHex[p[i] >> 4];
            out += cHex[p[i] & 15];
            i++;
        }
    }
    return out;
}

void PrintableText::Write(FILE* out, const char* text, size_t length, bool keepFinalNewlines)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t end = length;
    while (keepFinalNewlines && end > 0 && p[end - 1] == '\n') {
        end--;
    }
    size_t run = 0; // start of the bytes not yet written
    for (size_t i = 0; i < length;) {
        const size_t k = (i >= end) ? 1 : SafeCharacterLength(p + i, length - i);
        if (k > 0) {
            i += k;
            continue;
        }
        std::fwrite(text + run, 1, i - run, out);
        const char escape[4] = {'\\', 'x', cHex[p[i] >> 4], cHex[p[i] & 15]};
        std::fwrite(escape, 1, sizeof(escape), out);
        i++;
        run = i;
    }
    std::fwrite(text + run, 1, length - run, out);
}
