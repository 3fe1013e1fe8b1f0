/*
 * Runs byte strings through PrintableText and compares what comes out. Control characters and
 * bytes that form no valid UTF-8 become \x with two hex digits, while printable multi-byte
 * characters pass unchanged. Output of Write goes to a temporary stream and is read back from
 * there.
 */
#include "core/PrintableText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(PrintableText, ControlsAndBrokenUtf8AreEscaped)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain name.atr", "plain name.atr"},
        {"", ""},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"line\nfake", "line\\x0afake"},
        {"tab\there\r", "tab\\x09here\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa4\xc3\xb6.txt", "\xc3\xa4\xc3\xb6.txt"},         // UTF-8 stays
        {"\xe2\x82\xac and \xf0\x9f\x98\x80", "\xe2\x82\xac and \xf0\x9f\x98\x80"},
        {"csi\x9b" "2J", "csi\\x9b2J"},                           // 8-bit CSI alone
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                        // CSI encoded as UTF-8
        {"atari\x9b\xff", "atari\\x9b\\xff"},
        {"\xc0\xaf", "\\xc0\\xaf"},                               // overlong '/'
        {"cut\xe2\x82", "cut\\xe2\\x82"},                         // truncated sequence
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                      // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableText::Escape(c.first), c.second) << c.second;
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        const std::string in = c.first;
        PrintableText::Write(f, in.data(), in.size());
        // A stream used for both writing and reading needs a reposition in between, which rewind
        // also does.
        std::rewind(f);
        char buffer[256] = {};
        const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buffer, got), c.second) << c.second;
    }
}

TEST(PrintableText, OnlyFinalLineEndsStayWhenKept)
{
    const std::string in = "Error: cannot open \"x\nError: fake\"\n\n";
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The newline after x has text behind it and becomes \x0a, while the two at the end stay.
    PrintableText::Write(f, in.data(), in.size(), true);
    // A text that is nothing but a line end keeps it too, which gives the third newline.
    PrintableText::Write(f, "\n", 1, true);
    std::rewind(f);
    char buffer[256] = {};
    const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, got), "Error: cannot open \"x\\x0aError: fake\"\n\n\n");
}

} // namespace
