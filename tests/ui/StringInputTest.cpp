#include "ScriptedHost.h"
#include "ui/History.h"
#include "ui/StringInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int cRet = 13;
constexpr int cTab = 9;

struct EditCase {
    const char* name;
    const char* initial;
    bool replace;
    std::vector<int> keys;
    int result;
    const char* text;
    int beeps;
};

TEST(StringInput, EditingKeys)
{
    const EditCase cases[] = {
        {"typed text", "", false, {'a', 'b', 'c', cRet}, 0, "abc", 0},
        {"prefill replaced by first printable", "old.atr", true, {'n', 'e', 'w', cRet}, 0, "new", 0},
        {"prefill kept when first key moves", "old.atr", true, {KEY_LEFT, 'x', cRet}, 0, "old.atxr", 0},
        {"no replace: appended", "ab", false, {'c', cRet}, 0, "abc", 0},
        {"left at start beeps", "", false, {KEY_LEFT, 'a', cRet}, 0, "a", 1},
        {"right at end beeps", "ab", false, {KEY_RIGHT, cRet}, 0, "ab", 1},
        {"home and end", "bc", false, {KEY_HOME, 'a', 5, 'd', 1, 'z', cRet}, 0, "zabcd", 0},
        {"backspace", "abc", false, {KEY_BACKSPACE, 8, cRet}, 0, "a", 0},
        {"backspace at start beeps", "abc", false, {KEY_HOME, KEY_BACKSPACE, cRet}, 0, "abc", 1},
        {"delete at cursor", "abc", false, {KEY_HOME, KEY_DC, 4, cRet}, 0, "c", 0},
        {"delete at end beeps", "abc", false, {KEY_DC, cRet}, 0, "abc", 1},
        {"ctrl-u empties", "abc", false, {21, 'x', cRet}, 0, "x", 0},
        {"control and function keys beep", "", false, {2, KEY_F(1), 'a', cRet}, 0, "a", 2},
        {"tab without completion beeps", "a", false, {cTab, cRet}, 0, "a", 1},
        {"KEY_ENTER finishes", "a", false, {KEY_ENTER}, 0, "a", 0},
        {"escape aborts", "keep", false, {'x', 27}, 1, "keep", 0},
        {"ctrl-g aborts", "keep", false, {'x', 7}, 1, "keep", 0},
        {"special key ignored by the plain editor", "", false, {6, cRet}, 0, "", 1},
    };
    for (const EditCase& c : cases) {
        ScriptedHost host;
        host.Type(c.keys);
        char buffer[32];
        std::strcpy(buffer, c.initial);
        StringInput input(&host);
        int result = input.ReadString(host.fWindow, 0, 0, 20, buffer, sizeof(buffer), 6, c.replace, nullptr);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_STREQ(buffer, c.text) << c.name;
        EXPECT_EQ(host.fBeeps, c.beeps) << c.name;
        EXPECT_FALSE(host.fRanOut) << c.name;
    }
}

TEST(StringInput, FullBufferBeepsAndKeepsText)
{
    ScriptedHost host;
    host.Type({'a', 'b', 'c', 'd', 'e', 'f', cRet});
    char buffer[6] = "";
    StringInput input(&host);
    EXPECT_EQ(input.ReadString(host.fWindow, 0, 0, 10, buffer, sizeof(buffer), -1, false, nullptr), 0);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(host.fBeeps, 1);
}

TEST(StringInput, ZeroBufferAbortsAtOnce)
{
    ScriptedHost host;
    host.Type({'a', cRet});
    char buffer[1] = {'x'};
    StringInput input(&host);
    EXPECT_EQ(input.ReadString(host.fWindow, 0, 0, 10, buffer, 0, -1, false, nullptr), 1);
    EXPECT_EQ(host.fKeys.size(), 2u);
}

TEST(StringInput, NarrowFieldScrollsOneCharacterAtATime)
{
    ScriptedHost host;
    char buffer[32] = "abcdefghij";
    // Home, then right past the 4-wide field edge: the view moves by one.
    host.Type({KEY_HOME, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, 'X', cRet});
    StringInput input(&host);
    ASSERT_EQ(input.ReadString(host.fWindow, 2, 0, 4, buffer, sizeof(buffer), -1, false, nullptr), 0);
    EXPECT_STREQ(buffer, "abcdXefghij");
    // After the last redraw the cursor sits at 5 and the view starts at 2.
    EXPECT_EQ(host.Row(0, 7), "  cdXe ");
}

TEST(StringInput, HistoryUpDownRestoresTheEditedLine)
{
    History history(100);
    history.Add("older.atr");
    history.Add("newer.atr");
    struct Case {
        std::vector<int> keys;
        const char* text;
        int beeps;
    } cases[] = {
        {{KEY_UP, cRet}, "newer.atr", 0},
        {{KEY_UP, KEY_UP, cRet}, "older.atr", 0},
        {{KEY_UP, KEY_UP, KEY_UP, cRet}, "older.atr", 1},
        {{KEY_UP, KEY_DOWN, cRet}, "draft", 0},
        {{KEY_DOWN, cRet}, "draft", 1},
        {{KEY_UP, KEY_UP, KEY_DOWN, cRet}, "newer.atr", 0},
    };
    for (const Case& c : cases) {
        ScriptedHost host;
        host.TypeText("draft");
        host.fKeys.insert(host.fKeys.end(), c.keys.begin(), c.keys.end());
        char buffer[64] = "";
        StringInput input(&host);
        ASSERT_EQ(input.ReadString(host.fWindow, 0, 0, 30, buffer, sizeof(buffer), -1, false, &history), 0);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(host.fBeeps, c.beeps) << c.text;
    }
    // Without a history Up and Down only beep.
    ScriptedHost host;
    host.Type({KEY_UP, KEY_DOWN, 'a', cRet});
    char buffer[8] = "";
    StringInput input(&host);
    EXPECT_EQ(input.ReadString(host.fWindow, 0, 0, 5, buffer, sizeof(buffer), -1, true, nullptr), 0);
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(host.fBeeps, 2);
}

} // namespace
