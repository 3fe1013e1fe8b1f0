#pragma once

#include <cstddef>
#include <string>

// The leading blanks of a line of the timed-image text dump at that nesting level.
inline std::string AtpDumpIndent(unsigned level)
{
    return std::string(4 * std::size_t(level), ' ');
}
