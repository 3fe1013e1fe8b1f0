#include "core/ShortenPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* path;
    unsigned max;
    const char* expected;
};

TEST(ShortenPath, Cases)
{
    const Case cases[] = {
        {"/home/user/images/disk.atr", 26, "/home/user/images/disk.atr"},
        {"/home/user/images/disk.atr", 40, "/home/user/images/disk.atr"},
        // The search starts at 26 - 20 + 3 = 9 and finds the "/" at 10.
        {"/home/user/images/disk.atr", 20, ".../images/disk.atr"},
        {"/home/user/images/disk.atr", 25, ".../user/images/disk.atr"},
        // No "/" in the tail: the start of the last component.
        {"/home/user/images/averyveryverylongname.atr", 12, "averyveryver"},
        {"nodirectoryatall.atr", 8, "nodirect"},
        // Too short for "...": the last component is cut.
        {"/a/b/cdefgh", 3, "cde"},
        {"/a/b/cdefgh", 1, "c"},
        {"/x/", 2, ""},
    };
    for (const Case& c : cases) {
        const std::string result = ShortenPath(c.path, c.max);
        EXPECT_EQ(result, c.expected) << c.path << " to " << c.max;
        EXPECT_LE(result.size(), c.max);
    }
}

TEST(ShortenPath, NullPathOrZeroLength)
{
    EXPECT_EQ(ShortenPath(nullptr, 10), "");
    EXPECT_EQ(ShortenPath("/a", 0), "");
}

} // namespace
