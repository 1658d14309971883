// Extended attributes in side files: byte layout of header and records, in-place updates, moves,
// free slots and deleted records, replies that do not fit, damaged side files, and side files
// following their objects.
#include "fsitest.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

using namespace fsitest;

namespace {

// Path of the object the helpers work on. set() and get() resolve it afresh on each call, so a
// test may point it at another file midway, and setup() points it back.
std::string obj;
int bad_calls;
std::string bad_path;

// Copies the path, so a test can still compare it after the library call that reported the damage
// has returned.
void on_bad(const char *path) {
    bad_calls++;
    bad_path = path;
}

// The order matters: attach_defaults() zeroes the whole header, so SC_USEEAS must be set after it,
// or attributes would stay switched off. The directory is made anew, so no side file of an earlier
// test is found.
void setup() {
    start();
    attach_defaults();
    set_word(SC_USEEAS, 1);
    std::string t = ozktest::fresh_dir("ea");
    obj = t + "/obj";
    ozktest::write_file(obj, "content");
    FSI_setlogbadea(on_bad);
    bad_calls = 0;
}

// Reads the fixed name "obj" with the default prefix and does not look at the variable obj, so it
// is of use only while the object still has the name setup() gave it.
std::string side() {
    return ozktest::read_file(ozktest::root_path("ea/.EA@obj"));
}

// Writes the attributes in one request. It returns -2 when the object does not resolve, which
// keeps that apart from the library's own -1. Name lengths must fit 8 bits and value lengths 16
// bits, because the casts would cut them silently.
int set(const std::vector<std::pair<std::string, std::string>> &attrs, uint8_t flags = 0) {
    FSI_pathid p;
    if (resolve(obj, &p) != 0)
        return -2;
    // The names are all gathered before the first pointer into them is taken. Growing the vector
    // later would move short strings, and the descriptors would point at freed memory.
    std::vector<std::string> names;
    for (auto &a : attrs)
        names.push_back(a.first);
    std::vector<FSI_fea> feas;
    uint32_t sum = 0;
    for (size_t i = 0; i < attrs.size(); i++) {
        FSI_fea f{flags,
                  uint8_t(names[i].size()),
                  uint16_t(attrs[i].second.size()),
                  names[i].data(),
                  const_cast<char *>(attrs[i].second.data()),
                  0};
        feas.push_back(f);
        // The request must announce its exact size: 17 fixed bytes per attribute plus name and
        // value. {"A", "1"} and {"B", "2"} give 19 + 19 = 38. RequestsAreChecked shows that a
        // wrong sum is refused.
        sum += uint32_t(names[i].size() + attrs[i].second.size() + 17);
    }
    FSI_fealist fl{sum, 0, uint32_t(feas.size()), 0, feas.data()};
    FSI_eareq req{nullptr, &fl};
    return FSI_setextattr(&p, &req);
}

// Reply copied out of the request. The strings own their bytes, so they outlive the buffer that
// get() hands to the library.
struct Got {
    int result;
    uint32_t size, total, count, stored;
    std::vector<std::pair<std::string, std::string>> attrs;
};

// Asks for the listed names, or for everything when all is true, in which case names is ignored.
// The size and count fields are copied on failure too, since a reply that does not fit reports the
// size it needs there.
Got get(const std::vector<std::string> &names, uint32_t bufsize = 4096, bool all = false) {
    Got g{};
    FSI_pathid p;
    if (resolve(obj, &p) != 0) {
        g.result = -2;
        return g;
    }
    std::vector<FSI_gea> geas;
    for (auto &n : names)
        geas.push_back({uint8_t(n.size()), n.c_str()});
    FSI_gealist gl{0, uint32_t(geas.size()), geas.data()};
    // 64-bit words keep the descriptors, which hold pointers, aligned. The extra word covers sizes
    // that are not a multiple of 8, while the library is still told the exact bufsize.
    std::vector<uint64_t> buf(bufsize / 8 + 1);
    FSI_fealist fl{bufsize, 0, 0, 0, buf.data()};
    FSI_eareq req{all ? FSI_allfeas() : &gl, &fl};
    g.result = FSI_getextattr(&p, &req);
    g.size = fl.size;
    g.total = fl.total;
    g.count = fl.count;
    g.stored = fl.stored;
    auto *d = static_cast<FSI_fea *>(fl.buf);
    // The descriptors are read only after success; on an error the attribute list stays empty.
    for (uint32_t i = 0; g.result == 0 && i < fl.count; i++)
        g.attrs.push_back(
            {std::string(d[i].name, d[i].namelen), std::string(d[i].value, d[i].valuelen)});
    return g;
}

std::string hex(const std::string &s) {
    static const char *h = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a byte such as 0xFF taken as a signed char would give a negative
    // index into the digits.
    for (unsigned char c : s) {
        out += h[c >> 4];
        out += h[c & 15];
    }
    return out;
}

// Builds the expected header as hex: 4 bytes of version, 4 of count, ten slots of 8 and 4 of
// deleted count, 92 bytes in all. The slots therefore start at offset 8 and the deleted count lies
// at 88, offsets the tests below use directly.
std::string hdr(int count, int deleted, std::vector<std::pair<int, uint32_t>> slots = {}) {
    std::string h;
    // Least significant byte first, so 19 becomes 13 00 00 00 whatever the byte order of the
    // machine.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            h += char((v >> (8 * i)) & 0xFF);
    };
    put(1);
    put(uint32_t(count));
    for (int i = 0; i < 10; i++) {
        if (size_t(i) < slots.size()) {
            put(uint32_t(slots[size_t(i)].first));
            put(slots[size_t(i)].second);
        } else {
            // An unused slot has all bits set in both words. Zero could not mark it, as offset 0
            // is the first record.
            put(0xFFFFFFFF);
            put(0xFFFFFFFF);
        }
    }
    put(uint32_t(deleted));
    return hex(h);
}

// One record: flags, name length, value length, two zero words, record length, name, value.
std::string rec(uint8_t flags, const std::string &name, const std::string &value, uint32_t len,
                bool deleted = false) {
    std::string r;
    r += char(flags);
    // A deleted record is known by its name length of 0. Its value length, name and value bytes
    // stay as they were, so the expected bytes still contain them.
    r += char(deleted ? 0 : name.size());
    r += char(value.size() & 0xFF);
    r += char(value.size() >> 8);
    r += std::string(8, '\0');
    for (int i = 0; i < 4; i++)
        r += char((len >> (8 * i)) & 0xFF);
    r += name;
    r += '\0';
    r += value;
    // Zeroes fill a record that is longer than its contents. len must be at least 17 plus both
    // lengths; a smaller one would wrap the unsigned subtraction and make the string constructor
    // throw.
    r += std::string(len - 17 - name.size() - value.size(), '\0');
    return hex(r);
}

} // namespace

// The record takes 17 + 1 + 2 = 20 bytes, and the reply's total is that same 20. The flag byte
// 0x40 must reach the file unchanged.
TEST(FsiEa, FirstAttributeLayout) {
    setup();
    ASSERT_EQ(set({{"A", "xy"}}, 0x40), 0);
    EXPECT_EQ(hex(side()), hdr(1, 0) + rec(0x40, "A", "xy", 20));
    Got g = get({"A"});
    ASSERT_EQ(g.result, 0);
    EXPECT_EQ(g.stored, 1u);
    EXPECT_EQ(g.total, 20u);
    ASSERT_EQ(g.attrs.size(), 1u);
    EXPECT_EQ(g.attrs[0], std::make_pair(std::string("A"), std::string("xy")));
}

// An empty value has two meanings: for a name not yet stored it makes an 18-byte record, for a
// stored one it deletes. As the record was the last, it is cut off, and the side file remains with
// just its header.
TEST(FsiEa, EmptyValueStoresOneRecordAndEmptyAgainDeletesIt) {
    setup();
    ASSERT_EQ(set({{"E", ""}}), 0);
    EXPECT_EQ(hex(side()), hdr(1, 0) + rec(0, "E", "", 18));
    ASSERT_EQ(set({{"E", ""}}), 0);
    EXPECT_EQ(hex(side()), hdr(0, 0));
}

// Follows one file through each way of storing a value. Slot offsets count from the end of the
// header, so {0, 19} names the first record, whose length is 17 + 1 + 1.
TEST(FsiEa, LongerValuesMove) {
    setup();
    ASSERT_EQ(set({{"A", "1"}, {"B", "2"}}), 0);
    ASSERT_EQ(set({{"A", "longer"}}), 0); // not last: its record becomes free slot 0
    EXPECT_EQ(hex(side()), hdr(2, 0, {{0, 19}}) + rec(0, "A", "1", 19, true) +
                               rec(0, "B", "2", 19) + rec(0, "A", "longer", 24));
    ASSERT_EQ(set({{"A", "longest!"}}), 0); // last: cut off, then appended again
    EXPECT_EQ(hex(side()), hdr(2, 0, {{0, 19}}) + rec(0, "A", "1", 19, true) +
                               rec(0, "B", "2", 19) + rec(0, "A", "longest!", 26));
    ASSERT_EQ(set({{"C", "3"}}), 0); // fits the free slot, keeps its length
    EXPECT_EQ(hex(side()), hdr(3, 0) + rec(0, "C", "3", 19) + rec(0, "B", "2", 19) +
                               rec(0, "A", "longest!", 26));
    ASSERT_EQ(set({{"B", "9"}}), 0); // same size: in place
    EXPECT_EQ(get({"B"}).attrs[0].second, "9");
    // The full list comes back in file order, not in order of creation: C took over the first
    // record, so it leads.
    Got all = get({}, 4096, true);
    ASSERT_EQ(all.result, 0);
    EXPECT_EQ(all.count, 3u);
    EXPECT_EQ(all.attrs[0].first, "C");
}

// N0 to N9 take 20 bytes each and NX takes 29. Z stays behind them, so no deletion is at the end
// of the file and nothing can be cut off. Ten deletions fill the ten slots; the eleventh, NX, is
// only counted.
TEST(FsiEa, ElevenMiddleDeletionsFillTheSlotsAndCountTheRest) {
    setup();
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 10; i++)
        many.push_back({"N" + std::to_string(i), "v"});
    many.push_back({"NX", "0123456789"});
    many.push_back({"Z", "z"});
    ASSERT_EQ(set(many), 0);
    std::string before = side();
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(set({{"N" + std::to_string(i), ""}}), 0);
    ASSERT_EQ(set({{"NX", ""}}), 0);
    std::string h = side().substr(0, 92);
    EXPECT_EQ(hex(h.substr(88, 4)), "01000000");
    EXPECT_EQ(hex(h.substr(4, 4)), "01000000");
    // An unchanged size shows that the deleted records were kept in place.
    EXPECT_EQ(side().size(), before.size());
    // Too long for the 20-byte slots, short enough for NX's record.
    ASSERT_EQ(set({{"NEW", "12345"}}), 0);
    // NEW needs 17 + 3 + 5 = 25 bytes, so only NX's record can hold it. That record is in no slot,
    // so it has to be found among the records, and the deleted count drops back to 0.
    std::string after = side();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(hex(after.substr(88, 4)), "00000000");
    EXPECT_EQ(get({"NEW"}).attrs[0].second, "12345");
    EXPECT_EQ(get({}, 4096, true).count, 2u);
}

// A name that is not stored is no error: it comes back in its place with an empty value, so a
// caller can match replies to requests by position.
TEST(FsiEa, NamesAskedForComeBackInListOrder) {
    setup();
    ASSERT_EQ(set({{"B", "bee"}}), 0);
    Got g = get({"A", "B"});
    ASSERT_EQ(g.result, 0);
    ASSERT_EQ(g.attrs.size(), 2u);
    EXPECT_EQ(g.attrs[0], std::make_pair(std::string("A"), std::string()));
    EXPECT_EQ(g.attrs[1], std::make_pair(std::string("B"), std::string("bee")));
    // Without a side file every asked name is empty and the all-list gives nothing.
    ozktest::write_file(obj, "x");
    unlink(ozktest::root_path("ea/.EA@obj").c_str());
    g = get({"A"});
    ASSERT_EQ(g.result, 0);
    EXPECT_EQ(g.attrs.size(), 1u);
    g = get({}, 4096, true);
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(g.count, 0u);
    EXPECT_EQ(g.size, 0u);
}

// The exact size is taken from a reply that fits, so the test does not depend on the size of a
// descriptor.
TEST(FsiEa, ABufferOneByteShortReportsTheExactSize) {
    setup();
    ASSERT_EQ(set({{"A", "1234"}, {"BB", "5"}}), 0);
    Got g = get({"A", "BB"}, 4096);
    ASSERT_EQ(g.result, 0);
    uint32_t exact = g.size;
    g = get({"A", "BB"}, exact - 1);
    EXPECT_EQ(g.result, -1);
    EXPECT_EQ(FSI_errno, FSIE_BUFSMALL);
    EXPECT_EQ(g.size, exact);
    g = get({"A", "BB"}, exact);
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(g.attrs.size(), 2u);
}

// The intact file is 92 + 20 + 19 = 131 bytes. Each mutation starts again from it, so one kind of
// damage is tested at a time.
TEST(FsiEa, DamagedSideFilesAreReportedOnce) {
    setup();
    ASSERT_EQ(set({{"A", "xy"}, {"B", "z"}}), 0);
    std::string good = side();
    // bytes overwrites the same number of bytes at file offset at, so the file keeps its length.
    // The strings are built with explicit lengths because they contain NULs.
    struct Mutation {
        const char *what;
        size_t at;
        std::string bytes;
    } muts[] = {
        {"version 2", 0, std::string("\x02\0\0\0", 4)},
        {"negative count", 4, std::string("\xff\xff\xff\xff", 4)},
        {"negative deleted count", 88, std::string("\xff\xff\xff\xff", 4)},
        {"slot past the end", 8, std::string("\x00\x10\0\0\x01\0\0\0", 8)},
        {"record length 0", 92 + 12, std::string("\0\0\0\0", 4)},
        {"record shorter than its contents", 92 + 12, std::string("\x13\0\0\0", 4)},
        {"record past the data", 92 + 12, std::string("\x00\x01\0\0", 4)},
        {"name without its NUL", 92 + 16 + 1, std::string("Q", 1)},
        {"name length past the record", 92 + 1, std::string("\xf0", 1)},
    };
    std::string path = ozktest::root_path("ea/.EA@obj");
    for (const Mutation &m : muts) {
        std::string bad = good;
        bad.replace(m.at, m.bytes.size(), m.bytes);
        ozktest::write_file(path, bad);
        bad_calls = 0;
        // The callback count is checked before set() runs, as that call meets the same damage. The
        // write must be refused too.
        Got g = get({"A"});
        EXPECT_EQ(g.result, -1) << m.what;
        EXPECT_EQ(FSI_errno, FSIE_BADEA) << m.what;
        EXPECT_EQ(bad_calls, 1) << m.what;
        EXPECT_EQ(bad_path, path);
        EXPECT_EQ(set({{"A", "new"}}), -1) << m.what;
        EXPECT_EQ(FSI_errno, FSIE_BADEA) << m.what;
    }
    // 50 bytes end inside the 92-byte header.
    ozktest::write_file(path, good.substr(0, 50));
    EXPECT_EQ(get({"A"}).result, -1);
}

TEST(FsiEa, RequestsAreChecked) {
    setup();
    FSI_pathid p;
    ASSERT_EQ(resolve(obj, &p), 0);
    char name[] = "A";
    FSI_fea f{0, 1, 1, name, name, 0};
    FSI_fealist fl{100, 0, 1, 0, &f}; // size field disagrees with the descriptor
    FSI_eareq req{nullptr, &fl};
    EXPECT_EQ(FSI_setextattr(&p, &req), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    // The size 18 = 17 + 0 + 1 is right here, which leaves the empty name as the only reason for
    // refusal.
    FSI_fea zero{0, 0, 1, name, name, 0};
    FSI_fealist zl{18, 0, 1, 0, &zero};
    req.fea = &zl;
    EXPECT_EQ(FSI_setextattr(&p, &req), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    FSI_gea g{5, "A"}; // length disagrees with the name
    FSI_gealist gl{0, 1, &g};
    uint64_t buf[16];
    FSI_fealist out{sizeof buf, 0, 0, 0, buf};
    FSI_eareq r2{&gl, &out};
    EXPECT_EQ(FSI_getextattr(&p, &r2), -1);
    EXPECT_EQ(FSI_errno, FSIE_INVARG);
    // Refused requests must not leave an empty side file behind.
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("ea/.EA@obj")));
}

TEST(FsiEa, SwitchedOffOrStreamKind3) {
    setup();
    FSI_pathid p;
    ASSERT_EQ(resolve(obj, &p), 0);
    FSI_xstat st;
    EXPECT_EQ(UFS_funcptrs.stat(&p, 3, 1, &st), -1);
    EXPECT_EQ(FSI_errno, FSIE_NOSTREAMKIND);
    set_word(SC_USEEAS, 0);
    // With the word cleared a set reports success but creates nothing, so callers need not know
    // about the switch.
    EXPECT_EQ(set({{"A", "1"}}), 0);
    EXPECT_FALSE(ozktest::file_exists(ozktest::root_path("ea/.EA@obj")));
    ASSERT_EQ(resolve(obj, &p), 0);
    EXPECT_NE(p.xs.eaoff, 0u);
}

TEST(FsiEa, SideFilesFollowTheirObjects) {
    setup();
    ASSERT_EQ(set({{"A", "1"}}), 0);
    std::string dir = ozktest::root_path("ea");
    FSI_pathid src, dst;
    ASSERT_EQ(resolve(obj, &src), 0);
    // resolve() gives 1 here because the target does not exist yet. The result is still a usable
    // destination for the rename.
    ASSERT_EQ(resolve(dir + "/moved", &dst), 1);
    ASSERT_EQ(FSI_rename(&src, &dst), 0);
    EXPECT_TRUE(ozktest::file_exists(dir + "/.EA@moved"));
    EXPECT_FALSE(ozktest::file_exists(dir + "/.EA@obj"));
    ASSERT_EQ(resolve(dir + "/moved", &dst), 0);
    ASSERT_EQ(FSI_delete(&dst), 0);
    EXPECT_FALSE(ozktest::file_exists(dir + "/.EA@moved"));
    // A side-file name longer than the directory allows is cut to its maximum.
    obj = dir + "/" + std::string(253, 'n');
    ozktest::write_file(obj, "");
    ASSERT_EQ(set({{"A", "1"}}), 0);
    // The prefix and 253 letters would make 257 characters. Cut to 255, the name keeps 4 + 251.
    EXPECT_TRUE(ozktest::file_exists(dir + "/.EA@" + std::string(251, 'n')));
}
