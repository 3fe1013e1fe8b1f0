#include "ui/History.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(History, NewestFirstAndBounded)
{
    History history(100);
    for (int i = 1; i <= 101; i++) {
        history.Add(("name" + std::to_string(i)).c_str());
    }
    ASSERT_EQ(history.GetCount(), 100u);
    EXPECT_STREQ(history.Get(0), "name101");
    EXPECT_STREQ(history.Get(99), "name2"); // name1 was dropped
    EXPECT_EQ(history.Get(100), nullptr);
}

TEST(History, EmptyTextsIgnoredDuplicatesKept)
{
    History history(3);
    history.Add("");
    history.Add(nullptr);
    EXPECT_EQ(history.GetCount(), 0u);
    EXPECT_EQ(history.Get(0), nullptr);
    history.Add("a");
    history.Add("a");
    EXPECT_EQ(history.GetCount(), 2u);
    EXPECT_STREQ(history.Get(1), "a");
}

TEST(History, SingleEntryReplaced)
{
    History history(0); // taken as 1
    history.Add("first");
    history.Add("second");
    ASSERT_EQ(history.GetCount(), 1u);
    EXPECT_STREQ(history.Get(0), "second");
}

} // namespace
