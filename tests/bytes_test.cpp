// The byte-string searches of platform/text/bytes.h give what the C library's
// strchr, strrchr, memchr and strnlen give, at the ends and in between.
#include <gtest/gtest.h>
#include <string.h>

#include "platform/text/bytes.h"

namespace {

const char* const kStrings[] = {"", "/", "a", "//", "/usr/bin:/bin", "C:\\DIR.EXT\\NAME.", ":::", "a:b", "no match here"};
const char kBytes[] = {'/', ':', '.', 'a', 'x'};

TEST(Bytes, SearchesAgreeWithTheCLibrary) {
    for (const char* z : kStrings) {
        for (char c : kBytes) {
            SCOPED_TRACE(std::string("\"") + z + "\" for '" + c + "'");
            EXPECT_EQ(tv::FirstByte(z, c), strchr(z, c));
            EXPECT_EQ(tv::LastByte(z, c), strrchr(z, c));
            const uint8_t* p = reinterpret_cast<const uint8_t*>(z);
            size_t n = strlen(z);
            for (size_t k = 0; k <= n; ++k)  // every prefix, the empty one included
                EXPECT_EQ(tv::HasByte(p, k, static_cast<uint8_t>(c)), memchr(p, c, k) != nullptr) << k;
        }
    }
}

TEST(Bytes, BoundedLengthStopsAtTheBoundOrTheEnd) {
    const char unterminated[4] = {'a', 'b', 'c', 'd'};  // read no further than the bound
    EXPECT_EQ(tv::BoundedLength(unterminated, 4), 4u);
    EXPECT_EQ(tv::BoundedLength(unterminated, 2), 2u);
    EXPECT_EQ(tv::BoundedLength(unterminated, 0), 0u);
    for (const char* z : kStrings)
        for (size_t most : {size_t{0}, size_t{1}, size_t{3}, size_t{255}})
            EXPECT_EQ(tv::BoundedLength(z, most), strnlen(z, most)) << z << " " << most;
}

}  // namespace
