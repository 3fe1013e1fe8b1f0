#include "core/TailBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void Add(TailBuffer& tail, const std::string& text)
{
    tail.Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Pieces added to a ring of 8 bytes: the total counts them all, the ring keeps
// the last 8, and a reader gets what came after the point it names.
TEST(TailBuffer, KeepsTheLastBytesAndCountsThemAll)
{
    struct Case {
        std::vector<std::string> fPieces;
        uint64_t fTotal;
        uint64_t fFrom;
        std::string fExpected;
    };
    const Case cases[] = {
        {{}, 0, 0, ""},
        {{"abc", "de"}, 5, 0, "abcde"},
        {{"abc", "de"}, 5, 3, "de"},
        {{"abc", "de"}, 5, 5, ""},
        {{"abc", "de"}, 5, 9, ""},                 // past the end: nothing
        {{"abcdef", "ghij"}, 10, 0, "cdefghij"},   // wrapped: the oldest two gave way
        {{"abcdef", "ghij"}, 10, 7, "hij"},        // read across the wrap
        {{"abcdefgh"}, 8, 0, "abcdefgh"},          // exactly full
        {{"ab", "0123456789xyz"}, 15, 0, "56789xyz"},     // one piece longer than the ring
        {{"abcde", "fghij", "klmno"}, 15, 12, "mno"},
    };
    for (const Case& c : cases) {
        TailBuffer tail(8);
        for (const std::string& piece : c.fPieces) {
            Add(tail, piece);
        }
        EXPECT_EQ(tail.GetTotal(), c.fTotal);
        EXPECT_EQ(tail.CopyFrom(c.fFrom), c.fExpected) << c.fPieces.size() << " pieces, from " << c.fFrom;
    }
}

} // namespace
