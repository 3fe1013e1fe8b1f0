/*
 * Gives ParseNumber a text with a lower and an upper limit and checks both the returned success
 * and the output value. Accepted text is plain decimal digits within the inclusive range, and
 * refused text leaves the output as it was.
 */
#include "core/ParseNumber.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseNumber, StrictDigitsWithinTheRange)
{
    const struct {
        const char* fText;
        bool fOk;
        unsigned long fValue;
    } cases[] = {
        {"720", true, 720},           {"65535", true, 65535},      {"0720", true, 720},
        {"719", false, 0},            {"65536", false, 0},         {"720abc", false, 0},
        {"abc", false, 0},            {"", false, 0},              {"-720", false, 0},
        {"+720", false, 0},           {" 720", false, 0},          {"720 ", false, 0},
        {"4294967296720", false, 0},  {"18446744073709552336", false, 0},
        {"99999999999999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // 7 lies outside 720 to 65535, so a write on failure would show.
        unsigned long value = 7;
        EXPECT_EQ(ParseNumber(c.fText, 720, 65535, value), c.fOk) << c.fText;
        EXPECT_EQ(value, c.fOk ? c.fValue : 7ul) << c.fText;
    }
    unsigned long value = 0;
    EXPECT_TRUE(ParseNumber("1", 1, 64, value));
    // This is 2^32 + 1, which would wrap to a valid 1 in 32 bits.
    EXPECT_FALSE(ParseNumber("4294967297", 1, 64, value));
    EXPECT_FALSE(ParseNumber(nullptr, 1, 64, value));
}

} // namespace
