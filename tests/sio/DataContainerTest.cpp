#include "sio/DataContainer.h"

#include "core/RCPtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DataContainer, AppendsKeepEveryByteInOrderAcrossGrowth)
{
    RCPtr<DataContainer> c(new DataContainer);
    std::string expected;
    for (int i = 0; i < 300; i++) {
        const std::string piece = "line " + std::to_string(i);
        ASSERT_TRUE(c->AppendString(piece.c_str()));
        ASSERT_TRUE(c->AppendByte(0));
        expected += piece;
        expected += '\0';
    }
    ASSERT_EQ(c->GetLength(), expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->GetData()), c->GetLength()), expected);
    EXPECT_TRUE(c->AppendString(""));
    EXPECT_EQ(c->GetLength(), expected.size());
}

TEST(DataContainer, CopyDataOnlyWithinTheValidBytes)
{
    RCPtr<DataContainer> c(new DataContainer);
    ASSERT_TRUE(c->AppendString("0123456789"));
    struct Case {
        unsigned offset, length;
        bool ok;
        const char* bytes;
    };
    const Case cases[] = {
        {0, 10, true, "0123456789"}, {7, 3, true, "789"}, {10, 0, true, ""},  {0, 0, true, ""},
        {8, 3, false, nullptr},      {10, 1, false, nullptr}, {11, 0, false, nullptr},
        {1, 0xFFFFFFFFu, false, nullptr}, {0xFFFFFFFFu, 2, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.offset) + "+" + std::to_string(k.length));
        std::vector<uint8_t> out(16, 0xEE);
        EXPECT_EQ(c->CopyData(out.data(), k.offset, k.length), k.ok);
        const std::string got(out.begin(), out.begin() + (k.ok ? k.length : 0));
        if (k.ok) {
            EXPECT_EQ(got, k.bytes);
        }
        // Nothing past the copied range is touched, and a refusal touches nothing.
        EXPECT_EQ(out[k.ok ? k.length : 0], 0xEE);
    }
}

TEST(DataContainer, RefusesToGrowPastItsLimit)
{
    RCPtr<DataContainer> c(new DataContainer);
    std::vector<uint8_t> block(1024 * 1024, 'x');
    unsigned appended = 0;
    while (c->AppendData(block.data(), static_cast<unsigned>(block.size()))) {
        appended += static_cast<unsigned>(block.size());
        ASSERT_LE(appended, DataContainer::cMaxLength);
    }
    EXPECT_EQ(c->GetLength(), DataContainer::cMaxLength);
    EXPECT_FALSE(c->AppendByte('y'));
    EXPECT_EQ(c->GetLength(), DataContainer::cMaxLength);
}

} // namespace
