/*
 * Checks the texts that ErrorObject and the file errors derived from it build, that a copy has its
 * own text, and that SetMessage joins up to two parts. A null part counts as empty, and "unknown
 * error" appears only when no part is given.
 */
#include "core/ErrorObject.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ErrorObject, Messages)
{
    EXPECT_STREQ(ErrorObject().GetMessage(), "unknown error");
    EXPECT_STREQ(ErrorObject(nullptr).GetMessage(), "unknown error");
    EXPECT_STREQ(ErrorObject("boom").GetMessage(), "boom");
    EXPECT_STREQ(FileOpenError("/dev/morvanix0").GetMessage(), "error opening /dev/morvanix0");
    EXPECT_STREQ(FileCreateError("out.txt").GetMessage(), "error creating out.txt");
    EXPECT_STREQ(FileReadError("a").GetMessage(), "error reading a");
    EXPECT_STREQ(FileWriteError("b").GetMessage(), "error writing b");
}

TEST(ErrorObject, CopyIsDeepAndEqual)
{
    FileOpenError original("disk.atr");
    // Copying into the base type slices the FileOpenError, so the complete text has to be held by
    // the ErrorObject part.
    ErrorObject copy(original);
    EXPECT_STREQ(copy.GetMessage(), original.GetMessage());
    // Compares addresses, not texts: equal pointers would mean a shared buffer.
    EXPECT_NE(copy.GetMessage(), original.GetMessage());
    try {
        throw FileOpenError("x");
    } catch (ErrorObject& e) {
        EXPECT_STREQ(e.GetMessage(), "error opening x");
    }
}

TEST(ErrorObject, SetMessageWithTwoParts)
{
    ErrorObject e("old");
    e.SetMessage(nullptr, nullptr);
    EXPECT_STREQ(e.GetMessage(), "unknown error");
    e.SetMessage("only", nullptr);
    EXPECT_STREQ(e.GetMessage(), "only");
    e.SetMessage(nullptr, "second");
    EXPECT_STREQ(e.GetMessage(), "second");
    e.SetMessage("a", "b");
    EXPECT_STREQ(e.GetMessage(), "ab");
    e.SetMessage(nullptr);
    EXPECT_STREQ(e.GetMessage(), "unknown error");
}
