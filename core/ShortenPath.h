#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One character of a text as a display counts it: the offset of its first
// byte and the columns it takes.
struct ShownCharacter {
    size_t fOffset;
    unsigned fColumns;
};

// How a display splits a text into its characters, in order.
using TextMeasure = std::vector<ShownCharacter> (*)(const char* text);

// Shortens a path for display in at most maxColumns columns: a path that fits
// is returned whole; a longer one keeps its tail from the first "/" that
// leaves a tail short enough behind a leading "..."; failing that (or with no
// room for "..."), the start of its last component, as many whole characters
// as fit. Empty for a null path or maxColumns 0. measure splits a text into
// characters; without one every byte is a character of one column (the
// escaped ASCII names the Atari is shown).
std::string ShortenPath(const char* path, unsigned maxColumns, TextMeasure measure = nullptr);
