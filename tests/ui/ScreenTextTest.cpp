#include "ui/ScreenText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// The terminal's character set is the locale's; these cases are UTF-8.
class ScreenTextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(ScreenTextTest, CharactersColumnsAndBytes)
{
    struct Case {
        const char* text;
        size_t characters;
        unsigned columns;
    };
    const Case cases[] = {
        {"disk.atr", 8, 8},
        {"b\xc3\xbc" "cher", 6, 6},                    // two-byte letter, one column
        {"\xe6\x97\xa5\xe6\x9c\xac", 2, 4},             // two double-width characters
        {"e\xcc\x81", 2, 1},                            // combining accent takes no column
        {"m\xfcll", 4, 4},                              // a Latin-1 byte: one '?'
        {"a\tb\x7f", 4, 4},                             // control characters: '?'
        {"\xe6\x97", 2, 2},                             // a cut-off character: one '?' per byte
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        ScreenText text(c.text);
        EXPECT_EQ(text.GetLength(), c.characters) << c.text;
        EXPECT_EQ(text.GetWidth(), c.columns) << c.text;
        EXPECT_EQ(text.GetByteOffset(text.GetLength()), std::string(c.text).size()) << c.text;
    }

    // Offsets walk whole characters; a byte inside one belongs to it.
    ScreenText mixed("a\xc3\xbc\xe6\x97\xa5z");
    ASSERT_EQ(mixed.GetLength(), 4u);
    EXPECT_EQ(mixed.GetByteOffset(1), 1u);
    EXPECT_EQ(mixed.GetByteOffset(2), 3u);
    EXPECT_EQ(mixed.GetByteOffset(3), 6u);
    EXPECT_EQ(mixed.GetCharacterAt(2), 1u);
    EXPECT_EQ(mixed.GetCharacterAt(4), 2u);
    EXPECT_EQ(mixed.GetCharacterAt(7), 4u);
    EXPECT_EQ(mixed.GetWidth(1, 2), 3u);
}

TEST_F(ScreenTextTest, ShortenPathCountsColumns)
{
    struct Case {
        const char* path;
        unsigned columns;
        std::string expected;
    };
    const Case cases[] = {
        // The ASCII rule as it stands.
        {"/home/user/images/disk.atr", 20, ".../images/disk.atr"},
        {"/home/user/images/disk.atr", 26, "/home/user/images/disk.atr"},
        {"abcdefgh", 3, "abc"},
        // Two-byte letters count once: the whole path fits in 16 columns.
        {"/b\xc3\xbc" "cher/sp\xc3\xa4t.atr", 16, "/b\xc3\xbc" "cher/sp\xc3\xa4t.atr"},
        {"/b\xc3\xbc" "cher/sp\xc3\xa4t.atr", 12, ".../sp\xc3\xa4t.atr"},
        // Double-width characters: never cut in half, never past the field.
        {"/tmp/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.atr", 7, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e."},
        {"/tmp/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.atr", 5, "\xe6\x97\xa5\xe6\x9c\xac"},
        {"/tmp/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.atr", 14, ".../\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.atr"},
        {"x", 0, ""},
    };
    for (const Case& c : cases) {
        std::string shortened = ScreenText::ShortenPath(c.path, c.columns);
        EXPECT_EQ(shortened, c.expected) << c.path << " in " << c.columns;
        EXPECT_LE(ScreenText(shortened.c_str()).GetWidth(), c.columns) << c.path;
    }
    EXPECT_EQ(ScreenText::ShortenPath(nullptr, 10), "");
}

} // namespace
