// 8.3 patterns, 8.3 and long-name matching, rename targets and NT wildcards.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <random>
#include <string>

#include "srvsmb/wildcard.h"

namespace {

// Checks 8.3 pattern expansion, matching and renaming, long-name matching and wildcard conversion,
// mostly by running tables of inputs against expected results. Long-name matching is also compared
// with a second matcher kept here, on random short strings. That matcher has two stages:
// ref_dosmatch rejects bad names, settles the dot names and rewrites the pattern, then ref_walk
// compares what is left character by character.
TEST(Fcbpattern, Patterns) {
    struct Case {
        const char *in;
        const char *want; // null: invalid
    } cases[] = {
        {"*", "????????.???"},
        {"abc", "abc     .   "},
        {"abc.d*", "abc     .d??"},
        {"ABC.TxT", "abc     .txt"},
        {"*.txt", "????????.txt"},
        {"a*.t*", "a???????.t??"},
        {"12345678.123", "12345678.123"},
        {".", ".       .   "},
        {"..", "..      .   "},
        {"", "        .   "},
        {nullptr, "        .   "},
        {"a?c", "a?c     .   "},
        {"abcdefghi", nullptr},
        {"a.b.c", nullptr},
        {"abc.defg", nullptr},
        {".abc", nullptr},
        {"...", nullptr},
        {"abcdefgh*", nullptr},
        {"***", "????????.   "},
        {"*.*", "????????.???"},
    };
    for (const Case &c : cases) {
        char out[FCB_PATSIZE];
        int rc = fcbpattern(c.in, out);
        // A rejected pattern ends here, because the contents of out are not part of the
        // expectation when the result is -1.
        if (!c.want) {
            EXPECT_EQ(rc, -1) << c.in;
            continue;
        }
        // ASSERT rather than EXPECT, since out starts uninitialised and must not be read after a
        // failed call. The null row expects the same blank pattern as the empty string.
        ASSERT_EQ(rc, 0) << (c.in ? c.in : "(null)");
        // Taking exactly 12 bytes (8 name, dot, 3 extension) makes the padding spaces count and
        // does not rely on the terminator, which is checked separately.
        EXPECT_EQ(std::string(out, 12), c.want) << (c.in ? c.in : "(null)");
        EXPECT_EQ(out[12], 0);
    }
}

// Inputs at and over the reply's limits: a result or -1, inside the 13 bytes.
TEST(Fcbpattern, LongInputs) {
    std::string dots(300, '.'), stars(300, '*'), letters(300, 'a');
    std::string ext = "a." + letters;
    for (const std::string &in : {dots, stars, letters, ext}) {
        // Four extra bytes filled with 0x55 act as a guard zone: a write just past FCB_PATSIZE
        // changes one of them.
        char out[FCB_PATSIZE + 4];
        memset(out, 0x55, sizeof out);
        int rc = fcbpattern(in.c_str(), out);
        EXPECT_TRUE(rc == 0 || rc == -1);
        for (int i = FCB_PATSIZE; i < FCB_PATSIZE + 4; i++)
            EXPECT_EQ(out[i], 0x55);
        // Of the four inputs, the identical letters and the run of stars match the 300-letter
        // name. The 8.3 matcher must refuse that name for all of them, as it cannot fit eight
        // characters.
        EXPECT_EQ(dosmatch(letters.c_str(), in.c_str()), in == letters || in == stars ? 1 : 0);
        EXPECT_EQ(fcbmatch(letters.c_str(), in.c_str()), 0);
    }
}

TEST(Fcbmatch, Cases) {
    struct Case {
        const char *name, *pattern;
        int want;
    } cases[] = {
        {"readme.txt", "*.TXT", 1},
        {"long name.txt", "*.*", 0},
        {"README.TXT", "readme.txt", 1},
        {"readme.txt", "read????.txt", 1},
        {"readme.txt", "?eadme", 0},
        {"readme", "*.*", 1},
        {"readme.", "*.*", 0},
        {".", "*.*", 1},
        {"..", "????????.???", 1},
        {"a+b", "*", 0},
        {"a\x01"
         "b",
         "*", 0},
        {"toolongname.txt", "*.*", 0},
        {"x.txt", "a.b.c", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fcbmatch(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
}

TEST(Dosmatch, Cases) {
    struct Case {
        const char *name, *pattern;
        int want;
    } cases[] = {
        {"readme", "*.*", 1},
        {"a.b", "a?.b", 1},
        {"..", "*.*", 1},
        {"..", "*..*", 0},
        {"abc", "abc*?", 0},
        {"abc", "abc?", 1},
        {"abc", "abc*", 1},
        {"ABC.txt", "abc.TXT", 1},
        {"name", "name.???", 1},
        {"name.c", "name.???", 1},
        {"name.c", "name.", 0},
        {"name", "name.", 1},
        {"name", "*.", 1},
        {"name.txt", "*.", 0},
        {"name", "name...", 1},
        {"long file name.doc", "*.doc", 1},
        {"long file name.doc", "*file*", 1},
        {"a.b.c", "*.c", 1},
        {"a.b.c", "a*c", 1},
        {"trailing.", "*", 0},
        {"bad:name", "*", 0},
        {".", "*", 1},
        {".", "?", 1},
        {".", "*..", 1}, // the trailing dots of the pattern count as one
        {"x", "", 0},
        {"", "", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dosmatch(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
}

// A plain backtracking reference matcher of the same rules.
int ref_walk(const char *n, const char *p) {
    for (;;) {
        if (*p == '*') {
            if (!p[1])
                return 1;
            // The loop stops before the terminator, so a star followed by more pattern needs at
            // least one character left. With "abc" and "abc*?", the name is used up at the star,
            // no position is tried and the result is 0.
            for (const char *k = n; *k; k++)
                if (ref_walk(k, p + 1))
                    return 1;
            return 0;
        }
        // Once the name is used up, leftover question marks may match nothing, so "abc?" accepts
        // "abc".
        if (!*n) {
            while (*p == '?' || *p == '*')
                p++;
            return *p == 0;
        }
        if (!*p)
            return 0;
        if (*p == '?') {
            // A question mark does not consume a dot; the pattern advances alone. For "a.b" and
            // "a?.b", the mark is dropped at the dot and the literal dot then matches.
            if (*n != '.')
                n++;
            p++;
            continue;
        }
        if (tolower((unsigned char)*p) != tolower((unsigned char)*n))
            return 0;
        n++;
        p++;
    }
}

int ref_dosmatch(const std::string &name, std::string pat) {
    size_t nl = name.size();
    if (nl && name[nl - 1] == '.' && name != "." && name != "..")
        return 0;
    if (name.find_first_of("\"*/:<>?\\|") != std::string::npos)
        return 0;
    // Trailing dots shrink to one, so "name..." becomes "name." and "..." becomes ".". The pattern
    // ".." is exempt. This must precede the counting below, which relies on the reduced number of
    // dots.
    if (pat != "..") {
        size_t k = pat.find_last_not_of('.');
        k = k == std::string::npos ? 0 : k + 1;
        if (k < pat.size())
            pat = pat.substr(0, k) + ".";
    }
    size_t wild = 0, dots = 0;
    for (char c : pat) {
        wild += c == '?' || c == '*';
        dots += c == '.';
    }
    // The dot names are decided by the shape of the pattern. "*.*" has two wildcards and one dot,
    // filling its length of 3, so it matches; "*..*" has two dots and does not. Patterns with
    // other characters fall through to the walk.
    if (name == "." || name == "..") {
        if (wild && wild + dots == pat.size() && dots <= 1)
            return 1;
        if (wild + dots == pat.size() && dots == 2)
            return 0;
    }
    if (dots == 1 && name.find('.') == std::string::npos) {
        size_t last = pat.find_last_not_of("?*");
        if (last != std::string::npos && pat[last] == '.')
            pat = pat.substr(0, last);
    }
    return ref_walk(name.c_str(), pat.c_str());
}

TEST(Dosmatch, AgreesWithTheRules) {
    // The fixed seed repeats the same sequence on every run, so a reported mismatch can be
    // reproduced.
    std::mt19937 rng(20261221);
    const char nameset[] = "aAb.c";
    const char patset[] = "ab.?*A";
    for (int i = 0; i < 200000; i++) {
        std::string name, pat;
        // Names stay within 8 characters and patterns within 7, which keeps the backtracking
        // reference affordable over 200000 rounds. Zero lengths are included to cover empty
        // strings.
        int nl = rng() % 9, pl = rng() % 8;
        for (int k = 0; k < nl; k++)
            name += nameset[rng() % (sizeof nameset - 1)];
        for (int k = 0; k < pl; k++)
            pat += patset[rng() % (sizeof patset - 1)];
        // About one round in 16 uses a dot name, so their special rules are exercised often.
        if (rng() % 16 == 0)
            name = rng() % 2 ? "." : "..";
        ASSERT_EQ(dosmatch(name.c_str(), pat.c_str()), ref_dosmatch(name, pat))
            << "'" << name << "' ~ '" << pat << "'";
    }
}

// A pattern that makes a backtracking walk take exponential time finishes at once.
TEST(Dosmatch, BoundedWork) {
    std::string name(4000, 'a');
    std::string pat;
    for (int i = 0; i < 40; i++)
        pat += "*a";
    // The name has no b, so a naive walk would try every way to place forty "*a" pairs before
    // failing. The next two calls use patterns that do match, so a matcher that simply gave up
    // would fail them.
    EXPECT_EQ(dosmatch(name.c_str(), (pat + "*b").c_str()), 0);
    EXPECT_EQ(dosmatch(name.c_str(), (pat + "*").c_str()), 1);
    EXPECT_EQ(dosmatch((name + "b").c_str(), (pat + "*b").c_str()), 1);
}

TEST(Fcbrename, Cases) {
    struct Case {
        const char *name, *src, *dst;
        const char *want; // null: no match or invalid
    } cases[] = {
        {"a.txt", "*.txt", "*.bak", "a.bak"},   {"abc.txt", "a*.txt", "x*.txt", "xbc.txt"},
        {"abc.txt", "*.txt", "*", "abc.txt"},   {"abc.txt", "*.txt", "*.", "abc"},
        {"abc.doc", "*.txt", "*.bak", nullptr}, {"abc.txt", "a.b.c", "*.bak", nullptr},
        {"readme", "*", "*.old", "readme.old"}, {"ab.c", "??.c", "x?.?", "xb.c"},
    };
    for (const Case &c : cases) {
        // Question marks in the expanded target keep the character at that position: "x*.txt"
        // turns "abc.txt" into "xbc.txt". A blank extension, as in "*.", drops the old one.
        char *r = fcbrename(c.name, c.src, c.dst);
        if (!c.want)
            EXPECT_EQ(r, nullptr) << c.name;
        else
            EXPECT_STREQ(r, c.want) << c.name << " " << c.src << " " << c.dst;
    }
}

TEST(Ntwildtodos, Converts) {
    // A writable array, because the conversion happens in place. The quote becomes a dot, <
    // becomes * and > becomes ?, while existing * and ? stay.
    char p[] = "a\"b<c>d*e?";
    ntwildtodos(p);
    EXPECT_STREQ(p, "a.b*c?d*e?");
    // A null pointer must be accepted and simply return.
    ntwildtodos(nullptr);
}

} // namespace
