#include "dos/AtariName.h"

#include <cstring>

std::vector<std::string> SplitAtariPath(const std::string& path)
{
    std::string rest = path;
    // "D:" or "D1:" names the drive, not a directory.
    if (rest.size() >= 2 && (rest[0] == 'D' || rest[0] == 'd')) {
        if (rest[1] == ':') {
            rest.erase(0, 2);
        } else if (rest.size() >= 3 && rest[1] >= '1' && rest[1] <= '9' && rest[2] == ':') {
            rest.erase(0, 3);
        }
    }
    std::vector<std::string> parts;
    std::string current;
    for (char c : rest) {
        if (c == '/' || c == '>' || c == ':' || c == '\\') {
            if (!current.empty()) {
                parts.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        parts.push_back(current);
    }
    return parts;
}

namespace {

bool FillPart(const std::string& text, unsigned width, bool allowWildcards, char* out, std::string& reason)
{
    unsigned used = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (allowWildcards && c == '*') {
            while (used < width) {
                out[used++] = '?';
            }
            if (i + 1 != text.size()) {
                reason = "characters after '*'";
                return false;
            }
            return true;
        }
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain && !(allowWildcards && c == '?')) {
            reason = std::string("character '") + (c >= 0x20 && c < 0x7F ? std::string(1, c) : std::string("?")) +
                     "' is not allowed in Atari names";
            return false;
        }
        if (used == width) {
            reason = width == 8 ? "more than 8 characters before the extension" : "extension longer than 3 characters";
            return false;
        }
        out[used++] = c;
    }
    return true;
}

} // namespace

bool ParseAtariName(const std::string& text, bool allowWildcards, char* name11, std::string& reason)
{
    std::memset(name11, ' ', 11);
    name11[11] = 0;
    if (text.empty() || text[0] == '.') {
        reason = "empty name";
        return false;
    }
    const size_t dot = text.find('.');
    const std::string stem = text.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (ext.find('.') != std::string::npos) {
        reason = "more than one '.'";
        return false;
    }
    return FillPart(stem, 8, allowWildcards, name11, reason) && FillPart(ext, 3, allowWildcards, name11 + 8, reason);
}

bool MatchAtariName(const char* pattern11, const char* name11)
{
    for (unsigned i = 0; i < 11; i++) {
        if (pattern11[i] != '?' && pattern11[i] != name11[i]) {
            return false;
        }
    }
    return true;
}

bool HasWildcard(const char* name11)
{
    return std::memchr(name11, '?', 11) != nullptr;
}
