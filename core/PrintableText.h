#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Text from outside (host file names, Atari names) shown on a terminal or used
// as a host name: every byte that a terminal could take as a control (C0 and C1
// controls, DEL, bytes that are not part of valid UTF-8) is written as "\xHH"
// with two lower-case hex digits; printable ASCII and valid UTF-8 characters stay.
namespace PrintableText {

// The escaped form of text.
std::string Escape(const char* text);
// Writes the escaped form of length bytes to out without allocating. With
// keepFinalNewlines, the line ends that end the text stay line ends (a
// message's own); any other line end is escaped.
void Write(FILE* out, const char* text, size_t length, bool keepFinalNewlines = false);

} // namespace PrintableText
