// Case-insensitive string routines and strtail.
#include "core/util.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(Strcmpi, NullRulesAndResults) {
    const char *same = "x";
    struct {
        const char *a, *b;
        int result;
    } cases[] = {
        {nullptr, nullptr, 0}, {same, same, 0},     {nullptr, "a", -1}, {"a", nullptr, 1},
        {"ABC", "abc", 0},     {"ab", "abc", -'c'}, {"abc", "ab", 'c'}, {"abd", "ABC", 1},
        {"a", "B", 'a' - 'b'}, {"", "", 0},         {"", "Q", -'Q'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strcmpi(c.a, c.b), c.result)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

TEST(Strncmpi, CountsAndNullRules) {
    struct {
        const char *a, *b;
        int n, result;
    } cases[] = {
        {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", 4, 'x' - 'y'},
        {"ab", "ab", 5, 0},     {"ab", "abc", 5, -'c'},
        {"ab", "abc", 2, 0},    {"a", "b", 0, 0},
        {"a", "b", -3, 0},      {nullptr, "a", 1, -1},
        {"a", nullptr, 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strncmpi(c.a, c.b, c.n), c.result)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << " n " << c.n;
}

TEST(Strstri, FindsInsideTheGivenText) {
    const char *text = "Hello World";
    EXPECT_EQ(strstri(text, "WORLD"), text + 6);
    EXPECT_EQ(strstri(text, "hello"), text);
    EXPECT_EQ(strstri(text, "xyz"), nullptr);
    EXPECT_EQ(strstri(text, ""), text);
}

TEST(StringCase, FoldAndClassify) {
    char buf[] = "MiXeD 1";
    EXPECT_STREQ(strupper(buf), "MIXED 1");
    EXPECT_STREQ(strlower(buf), "mixed 1");
    EXPECT_EQ(strupper(nullptr), nullptr);
    EXPECT_EQ(strlower(nullptr), nullptr);
    EXPECT_EQ(contains_upper("abC"), 1);
    EXPECT_EQ(contains_upper("abc1"), 0);
    EXPECT_EQ(contains_lower("ABc"), 1);
    EXPECT_EQ(contains_lower("ABC1"), 0);
    EXPECT_EQ(contains_upper(nullptr), 0);
    EXPECT_EQ(contains_lower(nullptr), 0);
}

TEST(Strtail, LongestSuffixOfSetBytes) {
    struct {
        const char *text, *set;
        size_t offset;
    } cases[] = {
        {"share. .", ". ", 5}, {"share", ". ", 5}, {"...", ".", 0},      {"", ".", 0},
        {"a\xAE.", ".", 2},    {"a.\xAE", ".", 3}, {"a\xAE", "\xAE", 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strtail(c.text, c.set), c.text + c.offset) << '"' << c.text << '"';
}

} // namespace
