// Replicator checksums over an in-memory tree: rotations, counted names, and the properties both
// servers rely on (listing order, letter case, content, odd seconds, depth).
#include "replsum.h"

#include <gtest/gtest.h>
#include "core/util.h"
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The attributes, size and time go unchanged into the FindEntry that the checksum reads. In these
// trees 0x10 marks a directory and 0x20 a file.
struct Entry {
    std::string name;
    uint32_t attributes, size, time;
};

// Directories by path ("/"-joined); each a list of entries in listing order.
using Tree = std::map<std::string, std::vector<Entry>>;

// One open listing. It points into the tree instead of copying it, so the tree must outlive the
// listing; sum_of holds its tree by reference for the whole call.
struct Search {
    const std::vector<Entry> *entries;
    size_t next;
    std::string name;
};

// Hands out the entry at next and moves on. Past the last entry it returns 18, which ends a
// listing normally: the tests still expect rc 0 after it. The name pointer given out refers to the
// search's own string, so it holds only until the next call or the close.
int give(Search *s, FindEntry *e) {
    if (s->next >= s->entries->size())
        return 18;
    const Entry &x = (*s->entries)[s->next++];
    s->name = x.name;
    e->attributes = x.attributes;
    e->size = x.size;
    e->time = x.time;
    e->name = s->name.data();
    return 0;
}

// Looks the directory up by its full joined path. An unknown path returns 3 before anything is
// allocated; otherwise the new Search goes out through the handle and tclose deletes it.
int tfirst(void *ctx, const char *dir, FindEntry *e, void **out) {
    const Tree *t = (const Tree *)ctx;
    auto it = t->find(dir);
    if (it == t->end())
        return 3;
    Search *s = new Search{&it->second, 0, {}};
    *out = s;
    return give(s, e);
}
int tnext(void *s, FindEntry *e) {
    return give((Search *)s, e);
}
void tclose(void *s) {
    delete (Search *)s;
}

struct Sum {
    int rc;
    uint32_t sum;
    int16_t count;
};

// The cast drops const only to fit the lister's context pointer, and tfirst restores it. The '/'
// separator must match the way Tree keys are joined, or a subdirectory such as "r/s" would not be
// found.
Sum sum_of(const Tree &t, const char *dir, int extent, long z = 0, long zs = 0) {
    ReplLister l = {(void *)&t, tfirst, tnext, tclose, '/'};
    Sum s = {0, 0, 0};
    s.rc = repl_checksum(&l, dir, extent, z, zs, &s.sum, &s.count);
    return s;
}

// Pins the time zone to UTC, because the sums depend on local wall-clock time: 315532800 is
// midnight of 1 January 1980 only there.
class ReplSum : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        // The value is copied before setenv, which may invalidate the pointer from getenv. The had
        // flag separates an unset TZ from an empty one, so TearDown can restore either.
        saved = tz ? tz : "";
        had = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    bool had = false;
};

const uint32_t T0 = 1600000000; // an even second

TEST(ReplRotate, ZeroAndThirtyOne) {
    // A count of 0 is tested because a plain "32 - n" shift would then be 32, which is undefined
    // for a 32-bit value. Rotating left by 31 equals rotating right by 1, so 0x80000001 gives
    // 0xC0000000.
    struct {
        uint32_t x;
        unsigned n;
        uint32_t left, right;
    } rows[] = {
        {0x80000001u, 0, 0x80000001u, 0x80000001u},
        {0x80000001u, 31, 0xC0000000u, 0x00000003u},
        {0x12345678u, 4, 0x23456781u, 0x81234567u},
        {0xFFFFFFFFu, 31, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (auto &r : rows) {
        EXPECT_EQ(repl_rotl(r.x, r.n), r.left) << r.n;
        EXPECT_EQ(repl_rotr(r.x, r.n), r.right) << r.n;
    }
}

TEST(ReplCounted, Names) {
    // A name containing ".rp$" is left out when those letters are all lower or all upper case,
    // even with text after them; mixed case counts. "repl.ini" is left out in any case, but only
    // as the whole name.
    struct {
        const char *name;
        int counted;
    } rows[] = {
        {"a.rp$", 0},        {"A.RP$", 0},    {"x.rp$y", 0}, {"repl.ini", 0},
        {"REPL.Ini", 0},     {"a.Rp$", 1},    {"a.rP$", 1},  {"repl.in", 1},
        {"repl.ini.old", 1}, {"ordinary", 1}, {"", 1},
    };
    for (auto &r : rows)
        EXPECT_EQ(repl_file_counted(r.name), r.counted) << r.name;
}

TEST_F(ReplSum, OrderCaseAndContentChangeNothing) {
    Tree a = {{"d", {{"One.txt", 0x20, 10, T0}, {"two", 0x20, 20, T0 + 2}, {"s", 0x10, 0, T0}}}};
    Tree b = {{"d", {{"s", 0x10, 0, T0}, {"TWO", 0x20, 20, T0 + 2}, {"one.TXT", 0x20, 10, T0}}}};
    Sum x = sum_of(a, "d", REPL_EXTENT_FILE), y = sum_of(b, "d", REPL_EXTENT_FILE);
    ASSERT_EQ(x.rc, 0);
    EXPECT_EQ(x.sum, y.sum);
    EXPECT_EQ(x.count, 3);
    EXPECT_EQ(y.count, 3);
    // Each of size, time, attributes and name changes the sum.
    Tree c = a;
    // Each round starts from a fresh copy and alters one field of "two": size 20 to 21, time by a
    // whole two-second unit, attributes 0x20 to 0x21, name to "twp".
    for (int field = 0; field < 4; field++) {
        c = a;
        Entry &e = c["d"][1];
        if (field == 0)
            e.size++;
        else if (field == 1)
            e.time += 2;
        else if (field == 2)
            e.attributes |= 0x01;
        else
            e.name = "twp";
        EXPECT_NE(sum_of(c, "d", REPL_EXTENT_FILE).sum, x.sum) << field;
    }
}

TEST_F(ReplSum, OddSecondEqualsNextEven) {
    EXPECT_EQ(repl_entry_sum(0x20, 5, T0 + 1, "f", 0, 0),
              repl_entry_sum(0x20, 5, T0 + 2, "f", 0, 0));
    // T0 differs from T0 + 2, so the odd second in between is rounded up, not down.
    EXPECT_NE(repl_entry_sum(0x20, 5, T0, "f", 0, 0), repl_entry_sum(0x20, 5, T0 + 2, "f", 0, 0));
}

TEST_F(ReplSum, ZoneOffsetsShiftTheWallClock) {
    // An exporter one hour west whose listing is read here with its offset agrees with ours.
    EXPECT_EQ(repl_entry_sum(0x20, 5, T0, "f", 3600, 3600), repl_entry_sum(0x20, 5, T0, "f", 0, 0));
    // The first offset is subtracted and the second added: T0 + 3600 - 3600 + 0 gives T0, and
    // equal offsets cancel.
    EXPECT_EQ(repl_entry_sum(0x20, 5, T0 + 3600, "f", 3600, 0),
              repl_entry_sum(0x20, 5, T0, "f", 0, 0));
}

TEST_F(ReplSum, EightCharacterNameRotatesItsSecondGroupAgain) {
    // Hand-computed: "ABCDEFGH", attributes 0, size 0, 1 January 1980 00:00:00 local.
    const uint32_t d = 0x21, t = 0;
    // With d = 33 and t = 0 the rotation is 33 % 31 = 2.
    uint32_t c = repl_rotl((d << 16) + t, (d + t) % 31);
    c ^= repl_rotr(0, 23);
    c ^= repl_rotl(4, 13);
    uint32_t s = 0;
    const char *n = "ABCDEFGH";
    // The weights run 0, 7, 6, 5, 4, 3, 2, 1, so 'A' adds nothing and s is 1904. Then h = 1904 %
    // 13 + 1904 % 17 = 6 + 0 = 6.
    for (int i = 0; i < 8; i++)
        s += uint32_t(n[i]) * uint32_t((8 - i) % 8);
    unsigned h = (s & 0xFFFF) % 13 + (s & 0xFFFF) % 17;
    // Four name bytes form one word, first byte highest. The constants are upper case while the
    // call passes lower case, so the name is folded before summing.
    c ^= repl_rotl(0x41424344u, h);
    c ^= repl_rotl(0x45464748u, h);
    c ^= repl_rotr(0x45464748u, h);
    EXPECT_EQ(repl_entry_sum(0, 0, 315532800, "abcdefgh", 0, 0), c);
    // Before 1980 counts as its first second.
    EXPECT_EQ(repl_entry_sum(0, 0, 1000, "abcdefgh", 0, 0), c);
}

TEST_F(ReplSum, NamesOfEveryRemainderAndHighBytes) {
    // The empty name uses the attribute word; high bytes count negative (not 0x80..0xFF).
    const char *names[] = {"", "a", "ab", "abc", "abcd", "abcde", "\xe9", "\xe9\xe9\xe9\xe9"};
    std::vector<uint32_t> sums;
    for (const char *n : names)
        sums.push_back(repl_entry_sum(0x20, 7, T0, n, 0, 0));
    for (size_t i = 0; i < sums.size(); i++)
        for (size_t j = i + 1; j < sums.size(); j++)
            EXPECT_NE(sums[i], sums[j]) << i << " " << j;
    // "\xe9" alone: S = -23 x 1, S16 = 65513, h = 65513 % 13 + 65513 % 17.
    uint32_t d = 0, t = 0;
    uint16_t dw, tw;
    u_time_d(T0, &dw, &tw);
    d = dw;
    t = tw;
    uint32_t c = repl_rotl((d << 16) + t, (d + t) % 31) ^ repl_rotr(7, 23) ^
                 repl_rotl((0x20u << 16) + 4, 13);
    // This is 6 + 12 = 18. The word rotated below is the byte sign-extended to 32 bits.
    unsigned h = 65513 % 13 + 65513 % 17;
    c ^= repl_rotr(0xFFFFFFE9u, h);
    EXPECT_EQ(sums[6], c);
}

TEST_F(ReplSum, TreeAddsSubdirectoriesAndSkipsExcludedFiles) {
    Tree t = {{"r",
               {{".", 0x10, 0, T0},
                {"..", 0x10, 0, T0},
                {"s", 0x10, 0, T0},
                {"f", 0x20, 1, T0},
                {"skip.rp$", 0x20, 1, T0},
                {"repl.INI", 0x20, 1, T0}}},
              {"r/s", {{"g", 0x20, 2, T0}, {"h.Rp$", 0x20, 3, T0}}}};
    Sum file = sum_of(t, "r", REPL_EXTENT_FILE), tree = sum_of(t, "r", REPL_EXTENT_TREE),
        sub = sum_of(t, "r/s", REPL_EXTENT_FILE);
    // Only "s" and "f" count: the dot entries and the two excluded files drop out. In "r/s" the
    // mixed-case "h.Rp$" counts, which makes 4 for the tree.
    EXPECT_EQ(file.count, 2);
    EXPECT_EQ(sub.count, 2);
    EXPECT_EQ(tree.count, 4);
    // The subdirectory summed on its own gives the same value as inside the tree, so an entry's
    // path does not enter its sum.
    EXPECT_EQ(tree.sum, file.sum ^ sub.sum);
    EXPECT_EQ(file.sum,
              repl_entry_sum(0x10, 0, T0, "s", 0, 0) ^ repl_entry_sum(0x20, 1, T0, "f", 0, 0));
}

TEST_F(ReplSum, DepthThirtyThreeGivesMinusOne) {
    // With 32 levels there are 31 "d" entries and one leaf, hence a count of 32. One level more
    // gives -1 in the count while rc stays 0.
    for (int levels : {32, 33}) {
        Tree t;
        std::string p = "top";
        for (int i = 1; i < levels; i++) {
            t[p].push_back({"d", 0x10, 0, T0});
            p += "/d";
        }
        t[p].push_back({"leaf", 0x20, 1, T0});
        Sum s = sum_of(t, "top", REPL_EXTENT_TREE);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.count, levels == 32 ? 32 : -1) << levels;
    }
}

TEST_F(ReplSum, ListingFailureIsReturned) {
    Tree t = {{"r", {{"gone", 0x10, 0, T0}}}};
    EXPECT_EQ(sum_of(t, "missing", REPL_EXTENT_FILE).rc, 3);
    // "gone" is listed but has no key in the tree, so descending into it fails with 3. The FILE
    // extent does not descend and succeeds.
    EXPECT_EQ(sum_of(t, "r", REPL_EXTENT_TREE).rc, 3);
    EXPECT_EQ(sum_of(t, "r", REPL_EXTENT_FILE).rc, 0);
}

} // namespace
