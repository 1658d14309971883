// Wildcard matching: the documented cases, the old recursive matcher as a reference over random
// and exhaustive inputs, and a pattern that made the recursive form exponential.
#include "core/util.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

// Reference: the recursive, character-by-character matcher the iterative one must agree with.
int ref_char(const char *s) {
    unsigned char b = static_cast<unsigned char>(*s);
    return (b & 0x7F) == 0 && b != 0 ? 0x80 : (b & 0x7F);
}

int ref_upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

bool ref_class(const char *p, int c, const char **next) {
    bool neg = *p == '!';
    if (neg)
        p++;
    if (*p == ']')
        return false;
    bool any = false, hit = false;
    int last = -1;
    while (*p != ']') {
        if (*p == '\0')
            return false;
        if (*p == '-' && last < 0) {
            any = any || neg;
            p++;
        } else if (*p == '-' && p[1] != '\0' && p[1] != ']') {
            int hi = p[1] & 0x7F;
            if (last <= c) {
                if (c <= hi)
                    hit = true;
            } else if (c == hi) {
                hit = true;
            }
            any = true;
            last = hi;
            p += 2;
        } else {
            any = true;
            if ((*p & 0x7F) == c)
                hit = true;
            last = *p & 0x7F;
            p++;
        }
    }
    *next = p + 1;
    return neg ? any && !hit : hit;
}

int ref_match(const char *s, const char *p) {
    for (;;) {
        switch (*p) {
        case '\0':
            return *s == '\0';
        case '?':
            if (*s == '\0')
                return 0;
            s++;
            p++;
            break;
        case '*':
            if (p[1] == '\0')
                return 1;
            if (*s == '\0')
                return 0;
            for (; *s != '\0'; s++) {
                if (ref_match(s, p + 1))
                    return 1;
            }
            return 0;
        case '[': {
            const char *next;
            if (*s == '\0' || !ref_class(p + 1, ref_char(s), &next))
                return 0;
            s++;
            p = next;
            break;
        }
        default:
            if (*s == '\0' || ref_upper(*p & 0x7F) != ref_upper(ref_char(s)))
                return 0;
            s++;
            p++;
        }
    }
}

struct Case {
    const char *text;
    const char *pattern;
    int result;
};

TEST(Ematch, DocumentedCases) {
    const Case cases[] = {
        {"abc", "A*", 1},
        {"", "*", 1},
        {"", "*x", 0},
        {"b", "[a-c]", 1},
        {"B", "[a-c]", 0},
        {"x", "[!a-c]", 1},
        {"b", "[!a-c]", 0},
        {"x", "[]", 0},
        {"x", "[!]", 0},
        {"a", "[a", 0},
        {"abc", "ABC", 1},
        {"abc", "ab", 0},
        {"ab", "abc", 0},
        {"abc", "a?c", 1},
        {"ac", "a?c", 0},
        {"a", "a*", 1},
        {"a", "a**", 0},
        {"ab", "a**", 1},
        {"", "**", 0},
        {"ab", "*b", 1},
        {"ab", "*a", 0},
        {"-", "[-]", 0},
        {"-", "[!-]", 1},
        {"a", "[c-a]", 1},
        {"b", "[c-a]", 0},
        {"-", "[a-]", 1},
        {"\x80", "?", 1},
        {"\x80", "", 0},
        {"\xE1", "A", 1},
        {"a", "\x80", 0},
        {"]", "[]]", 0},
        {"x]", "[]x]", 0},
        {"shmem.c", "*.c", 1},
        {"mcp.c", "mcp*.c", 1},
        {"mcpsrv.c", "mcp*.c", 1},
        {"shmem.c", "mcp*.c", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ematch(c.text, c.pattern), c.result)
            << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
        EXPECT_EQ(ref_match(c.text, c.pattern), c.result)
            << "reference: text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
    }
}

TEST(Ematch, AgreesWithRecursiveFormOnRandomInput) {
    const char pchars[] = "ab*?[]!-A\x80\xC1";
    const char tchars[] = "abAB-]!*\x80\xE1";
    std::mt19937 rng(12345);
    for (int n = 0; n < 300000; n++) {
        std::string t, p;
        int tl = int(rng() % 9), pl = int(rng() % 8);
        for (int i = 0; i < tl; i++)
            t += tchars[rng() % (sizeof tchars - 1)];
        for (int i = 0; i < pl; i++)
            p += pchars[rng() % (sizeof pchars - 1)];
        ASSERT_EQ(ematch(t.c_str(), p.c_str()), ref_match(t.c_str(), p.c_str()))
            << "text \"" << t << "\" pattern \"" << p << "\"";
    }
}

TEST(Ematch, AgreesWithRecursiveFormOnAllShortInputs) {
    // Every text over {a,b} up to 6 characters against every pattern over {a,?,*} up to 6.
    std::vector<std::string> texts{""}, patterns{""};
    for (size_t i = 0; i < texts.size() && texts[i].size() < 6; i++)
        for (char c : {'a', 'b'})
            texts.push_back(texts[i] + c);
    for (size_t i = 0; i < patterns.size() && patterns[i].size() < 6; i++)
        for (char c : {'a', '?', '*'})
            patterns.push_back(patterns[i] + c);
    for (const auto &p : patterns)
        for (const auto &t : texts)
            ASSERT_EQ(ematch(t.c_str(), p.c_str()), ref_match(t.c_str(), p.c_str()))
                << "text \"" << t << "\" pattern \"" << p << "\"";
}

TEST(Ematch, ManyStarsAgainstLongTextStayPolynomial) {
    std::string text(10000, 'a');
    EXPECT_EQ(ematch(text.c_str(), "*a*a*a*a*a*a*a*a*b"), 0);
    EXPECT_EQ(ematch(text.c_str(), "*a*a*a*a*a*a*a*a*a"), 1);
    EXPECT_EQ(ematch((text + "b").c_str(), "*a*a*a*a*a*a*a*a*b"), 1);
}

TEST(Ematch, NullArgumentsMatchNothing) {
    EXPECT_EQ(ematch(nullptr, "*"), 0);
    EXPECT_EQ(ematch("a", nullptr), 0);
}

} // namespace
