#pragma once

#include <string>
#include <vector>

// Atari file names as users type them: "GAMES/PACMAN.COM", with '>' and ':'
// accepted as separators as the DOSes write them, an optional drive prefix
// ("D:", "D1:"), and the wildcards '*' and '?'.

// Splits a path into its components; empty components are dropped.
std::vector<std::string> SplitAtariPath(const std::string& path);

// Makes the 11-character, space-padded form of one component (upper case,
// 8 + 3). With wildcards, '?' stays and '*' fills the rest of its part with
// '?'. False, with a reason, for an empty name, a part that is too long or a
// character the DOSes do not allow in names.
bool ParseAtariName(const std::string& text, bool allowWildcards, char* name11, std::string& reason);

// Whether name11 matches pattern11 ('?' matches any character).
bool MatchAtariName(const char* pattern11, const char* name11);

// Whether a parsed name holds a wildcard.
bool HasWildcard(const char* name11);
