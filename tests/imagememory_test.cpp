// The memory and string functions of the installer image
// (tools/imagetrim/memory.c) give what the C library's give: the same results,
// signs of comparisons over bytes of 80h and above, overlapping moves in both
// directions, the bounds of strncmp, and the direction flag clear afterwards.
// The image's functions are compiled in here under names of their own.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#if defined(__x86_64__)
#define TV_NAME(name) "tv_image_" #name
#include "tools/imagetrim/memory.c"

extern "C" {
void* tv_image_memcpy(void* d, const void* s, size_t n);
void* tv_image_memmove(void* d, const void* s, size_t n);
void* tv_image_memset(void* d, int c, size_t n);
int tv_image_memcmp(const void* a, const void* b, size_t n);
int tv_image_bcmp(const void* a, const void* b, size_t n);
size_t tv_image_strlen(const char* z);
int tv_image_strcmp(const char* a, const char* b);
int tv_image_strncmp(const char* a, const char* b, size_t n);
}

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

bool DirectionFlagClear() {
    uint64_t flags;
    __asm__ volatile("pushfq; popq %0" : "=r"(flags));
    return (flags & 0x400) == 0;
}

// A buffer of n bytes with a pattern that makes every offset distinct.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 37);
    return v;
}

const size_t kSizes[] = {0, 1, 2, 7, 8, 15, 16, 17, 255, 256, 4096, 65536 + 3};

TEST(ImageMemory, CopiesAndFillsLikeTheCLibrary) {
    for (size_t n : kSizes) {
        SCOPED_TRACE(n);
        // One byte more than copied, so that even an empty copy has a source.
        std::vector<uint8_t> src = Pattern(n + 1, 1), mine(n + 2, 0xEE), theirs(n + 2, 0xEE);
        EXPECT_EQ(tv_image_memcpy(mine.data() + 1, src.data(), n), mine.data() + 1);
        memcpy(theirs.data() + 1, src.data(), n);
        EXPECT_EQ(mine, theirs);  // no byte before or after touched
        EXPECT_EQ(tv_image_memset(mine.data() + 1, 0x1A5, n), mine.data() + 1);  // int c taken as a byte
        memset(theirs.data() + 1, 0x1A5, n);
        EXPECT_EQ(mine, theirs);
        EXPECT_TRUE(DirectionFlagClear());
    }
}

TEST(ImageMemory, MovesOverlappingRangesBothWays) {
    const size_t total = 800;  // room for every move below
    for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{255}, size_t{300}}) {
        for (long shift : {-100L, -1L, 0L, 1L, 3L, 100L, 299L}) {
            SCOPED_TRACE(std::to_string(n) + " bytes moved by " + std::to_string(shift));
            std::vector<uint8_t> mine = Pattern(total, 9), theirs = mine;
            size_t from = 150, to = static_cast<size_t>(static_cast<long>(from) + shift);
            EXPECT_EQ(tv_image_memmove(mine.data() + to, mine.data() + from, n), mine.data() + to);
            memmove(theirs.data() + to, theirs.data() + from, n);
            EXPECT_EQ(mine, theirs);
            EXPECT_TRUE(DirectionFlagClear());
        }
    }
}

TEST(ImageMemory, ComparesBytesAsUnsigned) {
    struct Case {
        std::string a, b;
    };
    const Case cases[] = {
        {"", ""}, {"a", "a"}, {"a", "b"}, {"b", "a"}, {"abc", "abd"}, {"abd", "abc"},
        {std::string("a\0b", 3), std::string("a\0c", 3)},  // past a NUL, memcmp goes on
        {"\x7f", "\x80"}, {"\x80", "\x7f"}, {"\xff", "\x01"}, {"x\xe9", "x\x45"},
        {std::string(255, 'z'), std::string(254, 'z') + "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.a + "\" against \"" + c.b + "\"");
        ASSERT_EQ(c.a.size(), c.b.size());
        for (size_t n = 0; n <= c.a.size(); ++n) {
            int theirs = Sign(memcmp(c.a.data(), c.b.data(), n));
            EXPECT_EQ(Sign(tv_image_memcmp(c.a.data(), c.b.data(), n)), theirs) << n;
            EXPECT_EQ(tv_image_bcmp(c.a.data(), c.b.data(), n) != 0, theirs != 0) << n;
        }
    }
}

TEST(ImageMemory, StringsLikeTheCLibrary) {
    const char* const strings[] = {"", "a", "ab", "abc", "abd", "abcd", "B", "\x80", "\x7f", "\xff\xfe",
                                   "TOLLVANE_DRIVE_C", "TOLLVANE_DRIVE_D", "vt100", "vt"};
    for (const char* a : strings) {
        EXPECT_EQ(tv_image_strlen(a), strlen(a)) << a;
        for (const char* b : strings) {
            SCOPED_TRACE(std::string("\"") + a + "\" against \"" + b + "\"");
            EXPECT_EQ(Sign(tv_image_strcmp(a, b)), Sign(strcmp(a, b)));
            for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{15}, size_t{16}, SIZE_MAX})
                EXPECT_EQ(Sign(tv_image_strncmp(a, b, n)), Sign(strncmp(a, b, n))) << n;
        }
    }
    std::string longer(70000, 'q');
    EXPECT_EQ(tv_image_strlen(longer.c_str()), longer.size());
    // strncmp reads no further than its bound: the bytes after it are not a string.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(tv_image_strncmp(unterminated, "abcd", 3), 0);
    EXPECT_TRUE(DirectionFlagClear());
}

}  // namespace
#endif
