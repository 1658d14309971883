// LP client calls: path mapping, the message records (every type, malformed records), the LP
// files (requests, printers, classes, default, allow lists, "all" walks, refused names) and the
// channel against a listener in the test.
#include "svr5/lp.h"

#include "testsupport/support.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A refusal becomes an empty string, so it shows as a mismatch instead of building a string from
// null. The copy is needed because the path may lie in the local buffer.
std::string mapped(const char *sys) {
    char buf[4096];
    const char *p = lp_path(sys, buf, sizeof buf);
    return p ? p : "";
}

// The result is still a system path; callers pass it through mapped() to reach the real directory.
std::string tmpdir() {
    char buf[1024];
    return lp_tmpdir(buf, sizeof buf) ? buf : "";
}

// Null and empty lists both give an empty vector, so tests that care about the difference look at
// the pointer itself.
std::vector<std::string> strings(char **list) {
    std::vector<std::string> v;
    for (char **p = list; p && *p; p++)
        v.push_back(*p);
    return v;
}

// A malloc'd list for the records.
char **list(const std::vector<std::string> &v) {
    // One slot more than the strings, zeroed by calloc, is the null that ends the list. The caller
    // releases the strings and the array with freelist.
    char **l = (char **)calloc(v.size() + 1, sizeof(char *));
    for (size_t i = 0; i < v.size(); i++)
        l[i] = strdup(v[i].c_str());
    return l;
}

} // namespace

TEST(Svr5LpPath, MapsLpTreesUnderTheRoot) {
    const std::string root = ozktest::root();
    // A prefix counts only when it ends at a path component: "/etc/lp/x" would move, while
    // "/etc/lpx/y" stays. Paths outside the two trees, and bare names such as "5-0", come back
    // unchanged.
    struct Row {
        const char *sys;
        std::string want;
    } rows[] = {
        {"/etc/lp", root + "/lp/etc"},
        {"/etc/lp/printers/p1/configuration", root + "/lp/etc/printers/p1/configuration"},
        {"/var/spool/lp/fifos/FIFO", root + "/lp/spool/fifos/FIFO"},
        {"/var/spool/lp/requests/node/5-0", root + "/lp/spool/requests/node/5-0"},
        {"/var/spool/lp", root + "/lp/spool"},
        {"/etc/lpx/y", "/etc/lpx/y"},
        {"/var/spool/lpd/x", "/var/spool/lpd/x"},
        {"/etc/passwd", "/etc/passwd"},
        {"5-0", "5-0"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(mapped(r.sys), r.want) << r.sys;

    char small[8];
    errno = 0;
    EXPECT_EQ(lp_path("/etc/lp/classes", small, sizeof small), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The size limit holds for unmapped paths too. "/etc/passwd" needs 12 bytes with its NUL,
    // while "/etc/pa" needs exactly the 8 there are.
    EXPECT_EQ(lp_path("/etc/passwd", small, sizeof small), nullptr);
    EXPECT_STREQ(lp_path("/etc/pa", small, sizeof small), "/etc/pa");

    std::string t = tmpdir();
    // Searching with rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t.rfind("/var/spool/lp/tmp/", 0), 0u) << t;
    EXPECT_STREQ(Lp_Requests, "/var/spool/lp/requests");
}

TEST(Svr5LpPath, NamesAndBrokenChannelErrors) {
    // Fourteen characters are the longest good name and fifteen are too many. Slashes, blanks,
    // control characters and a leading dot are refused; a dot further in and bytes above ASCII are
    // accepted.
    struct Row {
        const char *name;
        int good;
    } rows[] = {{"p1", 1},
                {"abcdefghijklmn", 1},
                {"abcdefghijklmno", 0},
                {"", 0},
                {"a/b", 0},
                {"..", 0},
                {".", 0},
                {".hidden", 0},
                {"with blank", 0},
                {"tab\tx", 0},
                {"nl\n", 0},
                {"\xe4x", 1},
                {"under_score", 1},
                {"a.b", 1}};
    for (const Row &r : rows)
        EXPECT_EQ(lp_goodname(r.name), r.good) << r.name;
    EXPECT_EQ(lp_goodname(nullptr), 0);

    // Three different Linux errors for a lost peer fold into LP_EGONE. The last three rows pass
    // through unchanged and leave the channel usable, so a caller may retry or report them without
    // reopening.
    struct Err {
        int linux_errno, want, broken;
    } errs[] = {{EPIPE, LP_EGONE, 1}, {ECONNRESET, LP_EGONE, 1}, {ENOTCONN, LP_EGONE, 1},
                {EBADF, LP_EBADF, 1}, {EIO, LP_EIO, 1},          {ENXIO, LP_ENXIO, 1},
                {EINTR, EINTR, 0},    {EACCES, EACCES, 0},       {EMSGSIZE, EMSGSIZE, 0}};
    for (const Err &e : errs) {
        EXPECT_EQ(lp_maperr(e.linux_errno), e.want) << e.linux_errno;
        EXPECT_EQ(lp_broken(lp_maperr(e.linux_errno)), e.broken) << e.linux_errno;
    }
    // Plain numbers are used here so that a changed constant in the header is noticed. Each call
    // adds at most 1, so a sum of 4 means that each of them counts as broken.
    EXPECT_EQ(lp_broken(36) + lp_broken(6) + lp_broken(9) + lp_broken(5), 4);
    EXPECT_EQ(lp_broken(EAGAIN), 0);
}

// --- messages ---

namespace {

// Field values for a message, by position; S fields use str, H and L num.
struct Vals {
    const char *str[10];
    long num[10];
};

// putmessage with the argument list that kinds asks for.
int encode(char *buf, int type, const char *k, const Vals &v) {
    const char *const *s = v.str;
    const long *n = v.num;
    std::string kinds = k;
    // An argument list cannot be put together at run time, so each field pattern has its own
    // written-out call. A new pattern in the message table needs a branch here and one in decode.
    if (kinds == "H")
        return putmessage(buf, type, (int)n[0]);
    if (kinds == "S")
        return putmessage(buf, type, s[0]);
    // Indexes follow the field's place in the pattern, not a count per kind: in "HS" the string is
    // s[1] and s[0] goes unused.
    if (kinds == "HS")
        return putmessage(buf, type, (int)n[0], s[1]);
    // An H value travels as int, the way short arguments are promoted, while an L value must
    // really be passed as long.
    if (kinds == "HSL")
        return putmessage(buf, type, (int)n[0], s[1], n[2]);
    if (kinds == "HL")
        return putmessage(buf, type, (int)n[0], n[1]);
    if (kinds == "SS")
        return putmessage(buf, type, s[0], s[1]);
    if (kinds == "SSH")
        return putmessage(buf, type, s[0], s[1], (int)n[2]);
    if (kinds == "SSSSS")
        return putmessage(buf, type, s[0], s[1], s[2], s[3], s[4]);
    if (kinds == "HSHSL")
        return putmessage(buf, type, (int)n[0], s[1], (int)n[2], s[3], n[4]);
    if (kinds == "HSSLLHSSS")
        return putmessage(buf, type, (int)n[0], s[1], s[2], n[3], n[4], (int)n[5], s[6], s[7],
                          s[8]);
    if (kinds == "HSSSSSHSLL")
        return putmessage(buf, type, (int)n[0], s[1], s[2], s[3], s[4], s[5], (int)n[6], s[7], n[8],
                          n[9]);
    // An unknown pattern fails the test here, and the -1 then stops the caller at its length
    // check.
    ADD_FAILURE() << "no encoder for " << kinds;
    return -1;
}

// Each field starts as null or zero, so one that decode did not fill cannot pass for a value.
// Slots follow the pattern's positions, as in Vals.
struct Out {
    char *str[10] = {};
    short h[10] = {};
    long l[10] = {};
};

// The pointer type has to fit the field: short for H, long for L and char pointer for S. A pointer
// to something narrower would let getmessage write past its target.
int decode(char *buf, int type, const char *k, Out &o) {
    char **s = o.str;
    short *h = o.h;
    long *l = o.l;
    std::string kinds = k;
    if (kinds == "H")
        return getmessage(buf, type, &h[0]);
    if (kinds == "S")
        return getmessage(buf, type, &s[0]);
    if (kinds == "HS")
        return getmessage(buf, type, &h[0], &s[1]);
    if (kinds == "HSL")
        return getmessage(buf, type, &h[0], &s[1], &l[2]);
    if (kinds == "HL")
        return getmessage(buf, type, &h[0], &l[1]);
    if (kinds == "SS")
        return getmessage(buf, type, &s[0], &s[1]);
    if (kinds == "SSH")
        return getmessage(buf, type, &s[0], &s[1], &h[2]);
    if (kinds == "SSSSS")
        return getmessage(buf, type, &s[0], &s[1], &s[2], &s[3], &s[4]);
    if (kinds == "HSHSL")
        return getmessage(buf, type, &h[0], &s[1], &h[2], &s[3], &l[4]);
    if (kinds == "HSSLLHSSS")
        return getmessage(buf, type, &h[0], &s[1], &s[2], &l[3], &l[4], &h[5], &s[6], &s[7], &s[8]);
    if (kinds == "HSSSSSHSLL")
        return getmessage(buf, type, &h[0], &s[1], &s[2], &s[3], &s[4], &s[5], &h[6], &s[7], &l[8],
                          &l[9]);
    ADD_FAILURE() << "no decoder for " << kinds;
    return -1;
}

// The low byte goes first, as in the records: 300 is 0x012C and is stored as 0x2C, 0x01.
void put16(char *p, unsigned v) {
    p[0] = (char)(v & 0xFF);
    p[1] = (char)(v >> 8);
}

} // namespace

TEST(Svr5LpMessage, EveryTypeRoundTrips) {
    const char *texts[] = {"lp1",   "",     "lp1-17", "a much longer text with blanks",
                           "\xe4ö", "x",    "form1",  "pw",
                           "last",  "tenth"};
    // The values include some that do not fit a field, so the round trip also pins down how they
    // are cut.
    const long nums[] = {1, -1, 0x7FFF, 4000000000L, 1734567890L, 0x8001, 65535, 0, 2, 77};
    int seen = 0;
    for (int type = 0; type < 64; type++) {
        const char *kinds = lp_msgkinds(type);
        // The two ranges hold 24 and 8 types, which gives the 32 counted in seen. The numbers
        // between and around them must have no pattern.
        bool in_table = (type >= 3 && type <= 26) || (type >= 35 && type <= 42);
        ASSERT_EQ(kinds != nullptr, in_table) << type;
        if (!kinds) {
            char buf[LP_MSGMAX];
            errno = 0;
            EXPECT_EQ(putmessage(buf, (short)type), -1);
            EXPECT_EQ(errno, EINVAL);
            continue;
        }
        seen++;
        // Every reply starts with its status.
        EXPECT_TRUE(type % 2 == 1 || kinds[0] == 'H') << type;
        Vals v;
        for (int i = 0; i < 10; i++) {
            // Adding the type shifts the values, so a given position gets different ones from type
            // to type: field 0 takes entry 3 for type 3 and entry 4 for type 4.
            v.str[i] = texts[(i + type) % 10];
            v.num[i] = nums[(i + type) % 10];
        }
        char buf[LP_MSGMAX];
        int len = encode(buf, type, kinds, v);
        // Each known type has at least one field, so a record is always longer than its bare
        // header.
        ASSERT_GT(len, LP_MSGHDR) << type;
        EXPECT_EQ(mlength(buf), len);
        EXPECT_EQ(mtype(buf), type);
        Out o;
        ASSERT_EQ(decode(buf, type, kinds, o), type) << type;
        for (int i = 0; kinds[i]; i++) {
            switch (kinds[i]) {
            case 'S':
                EXPECT_STREQ(o.str[i], v.str[i]) << type << " field " << i;
                // Strings point into the buffer.
                EXPECT_TRUE(o.str[i] >= buf && o.str[i] < buf + len);
                break;
            case 'H':
                // An H field keeps the low 16 bits and reads back signed: 4000000000 is 0xEE6B2800
                // and returns as 0x2800, or 10240.
                EXPECT_EQ(o.h[i], (short)v.num[i]) << type << " field " << i;
                break;
            case 'L':
                // An L field is 32 bits wide and is read back without a sign, so -1 returns as
                // 4294967295.
                EXPECT_EQ(o.l[i], (long)(uint32_t)v.num[i]) << type << " field " << i;
                break;
            }
        }
        // Asking for another type gives the type found and stores nothing.
        Out untouched;
        short h = 123;
        // The type asked for must differ from the record's own, hence 4 for a record of type 3 and
        // 3 for the others.
        EXPECT_EQ(getmessage(buf, (short)(type == 3 ? 4 : 3), &h, &untouched.str[0]), type);
        EXPECT_EQ(h, 123);
        EXPECT_EQ(untouched.str[0], nullptr);
    }
    EXPECT_EQ(seen, 32);
}

TEST(Svr5LpMessage, ByteLayoutAndNullStrings) {
    char buf[LP_MSGMAX];
    // Four header bytes, four for "p" with its length and NUL, three for the null string and two
    // for the number make 13. The null string is written like an empty one: length 1 and a NUL.
    ASSERT_EQ(putmessage(buf, S_DISABLE_DEST, "p", (const char *)nullptr, 0x0102), 13);
    const unsigned char want[] = {13, 0, 41, 0, 2, 0, 'p', 0, 1, 0, 0, 2, 1};
    EXPECT_EQ(memcmp(buf, want, sizeof want), 0);

    // The header takes 4 bytes, the status 2, the string 2 + 4 and the long 4, together 16. A
    // string's length counts its NUL, so "q-9" has length 4.
    ASSERT_EQ(putmessage(buf, R_PRINT_REQUEST, MOK, "q-9", 0x01020304L), 16);
    const unsigned char want2[] = {16, 0, 6, 0, 0, 0, 4, 0, 'q', '-', '9', 0, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(buf, want2, sizeof want2), 0);

    // Null output pointers are skipped.
    EXPECT_EQ(getmessage(buf, R_PRINT_REQUEST, (short *)nullptr, (char **)nullptr, (long *)nullptr),
              R_PRINT_REQUEST);
}

TEST(Svr5LpMessage, SizeBounds) {
    char buf[LP_MSGMAX];
    // S_REJECT_DEST: header 4, two strings with 2-byte lengths and NULs.
    std::string a(LP_MSGMAX - 4 - 2 - 1 - 2 - 1, 'a');
    // The first string takes up what the ten fixed bytes leave, so the record is exactly LP_MSGMAX
    // long. That size is still allowed, and the single "b" added below is too much.
    ASSERT_EQ(putmessage(buf, S_REJECT_DEST, a.c_str(), ""), LP_MSGMAX);
    char *s1 = nullptr, *s2 = nullptr;
    ASSERT_EQ(getmessage(buf, S_REJECT_DEST, &s1, &s2), S_REJECT_DEST);
    EXPECT_EQ(strlen(s1), a.size());
    a += "b";
    errno = 0;
    EXPECT_EQ(putmessage(buf, S_REJECT_DEST, a.c_str(), ""), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    // This length does not even fit the 16-bit length field, where 70000 would wrap to 4464. It
    // has to be refused before it is cut to size.
    std::string big(70000, 'x');
    EXPECT_EQ(putmessage(buf, S_LOAD_PRINTER, big.c_str()), -1);
}

TEST(Svr5LpMessage, MalformedRecordsAreRefused) {
    // A good S_REJECT_DEST record to damage: "p1", "why".
    auto good = [](char *buf) { return putmessage(buf, S_REJECT_DEST, "p1", "why"); };
    // The undamaged record is 15 bytes: header 0 to 3, length 3 at 4, "p1" and its NUL at 6 to 8,
    // length 4 at 9, "why" and its NUL at 11 to 14. The offsets in the rows rest on this.
    struct Row {
        const char *what;
        void (*damage)(char *buf, int len);
    } rows[] = {
        {"length below the header", [](char *b, int) { put16(b, 3); }},
        {"length above the maximum", [](char *b, int) { put16(b, LP_MSGMAX + 1); }},
        {"record cut before a string length", [](char *b, int) { put16(b, 5); }},
        {"record cut inside a string", [](char *b, int) { put16(b, 8); }},
        {"string length past the end", [](char *b, int) { put16(b + 4, 200); }},
        {"second string length past the end", [](char *b, int) { put16(b + 9, 5); }},
        {"string without its NUL", [](char *b, int) { b[8] = 'x'; }},
        {"zero string length",
         [](char *b, int len) {
             // "p1" becomes an empty field with no bytes; the rest shifts left.
             put16(b + 4, 0);
             // The six bytes from offset 9 on move down to 6, over the removed "p1", and the
             // record shrinks from 15 to 12. Its other lengths still agree, so only the zero
             // length can be the reason for refusal.
             memmove(b + 6, b + 9, (size_t)(len - 9));
             put16(b, (unsigned)(len - 3));
         }},
        {"bytes left over",
         [](char *b, int len) {
             b[len] = 0;
             put16(b, (unsigned)(len + 1));
         }},
    };
    for (const Row &r : rows) {
        // The spare bytes leave room for damage that makes the record longer than the one
        // putmessage built.
        char buf[LP_MSGMAX + 8];
        int len = good(buf);
        ASSERT_GT(len, 0);
        r.damage(buf, len);
        char *s1 = (char *)"untouched", *s2 = nullptr;
        errno = 0;
        EXPECT_EQ(getmessage(buf, S_REJECT_DEST, &s1, &s2), -1) << r.what;
        EXPECT_EQ(errno, EBADMSG) << r.what;
    }

    // A short H or L field.
    char buf[LP_MSGMAX];
    int len = putmessage(buf, R_END_CHANGE_REQUEST, MOK, 7L);
    // The whole record is 10 bytes: header 4, status 2, long 4. A length of 9 cuts the long, and
    // the 5 set below cuts the status.
    put16(buf, (unsigned)(len - 1));
    short st;
    long bits;
    EXPECT_EQ(getmessage(buf, R_END_CHANGE_REQUEST, &st, &bits), -1);
    put16(buf, 5);
    EXPECT_EQ(getmessage(buf, R_END_CHANGE_REQUEST, &st, &bits), -1);

    // A type not in the table, asked for by number.
    put16(buf, 4);
    // Type 30 falls in the gap of the table. Asking for it fails, while asking for another type
    // still reports 30, because the type is compared before any field is looked at.
    put16(buf + 2, 30);
    EXPECT_EQ(getmessage(buf, 30), -1);
    EXPECT_EQ(getmessage(buf, S_LOAD_PRINTER, (char **)nullptr), 30);
    EXPECT_EQ(mtype(buf), 30);
    // A length below the four header bytes means that there is no type to read, so both calls
    // refuse the record.
    put16(buf, 2);
    EXPECT_EQ(mtype(buf), -1);
    EXPECT_EQ(mlength(buf), -1);
}

// --- request files ---

TEST(Svr5LpRequest, EveryFieldRoundTrips) {
    REQUEST r = {};
    r.copies = 3;
    r.destination = (char *)"lp1";
    // The request borrows these literals and this array, so r is never given to freerequest; only
    // what getrequest returns is.
    const char *files[] = {"/a/first", "/var/spool/lp/tmp/n/7-1", nullptr};
    r.file_list = (char **)files;
    r.form = (char *)"letter";
    r.actions = ACT_HOLD;
    r.alert = (char *)"/bin/jobdone 7";
    r.options = (char *)"nobanner stty=-opost ";
    r.priority = 20;
    r.pages = (char *)"1-3,5";
    r.charset = (char *)"cs1";
    // A request file has one line per field, so a newline in a value is written as a backslash and
    // 'n', and a backslash is doubled. The check of the T line below looks for both.
    r.title = (char *)"two\nlines \\ and a backslash";
    r.modes = (char *)"m";
    r.input_type = (char *)"simple";
    r.user = (char *)"tuser";
    r.outcome = RS_HELD | RS_CANCELLED;
    ASSERT_EQ(putrequest("7-0", &r), 0);

    // The bare name is a file of the LP temporary directory, one line per field.
    std::string text = ozktest::read_file(mapped((tmpdir() + "/7-0").c_str()));
    // One search over several lines also fixes their order: each file has its own F line, and the
    // form is a small f.
    EXPECT_NE(text.find("C 3\nD lp1\nF /a/first\nF /var/spool/lp/tmp/n/7-1\nf letter\nH hold\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("T two\\nlines \\\\ and a backslash\n"), std::string::npos) << text;

    REQUEST *g = getrequest("7-0");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->copies, 3);
    EXPECT_STREQ(g->destination, "lp1");
    EXPECT_EQ(strings(g->file_list),
              (std::vector<std::string>{"/a/first", "/var/spool/lp/tmp/n/7-1"}));
    EXPECT_STREQ(g->form, "letter");
    EXPECT_EQ(g->actions, ACT_HOLD);
    EXPECT_STREQ(g->alert, "/bin/jobdone 7");
    EXPECT_STREQ(g->options, "nobanner stty=-opost ");
    EXPECT_EQ(g->priority, 20);
    EXPECT_STREQ(g->pages, "1-3,5");
    EXPECT_STREQ(g->charset, "cs1");
    EXPECT_STREQ(g->title, r.title);
    EXPECT_STREQ(g->modes, "m");
    EXPECT_STREQ(g->input_type, "simple");
    EXPECT_STREQ(g->user, "tuser");
    EXPECT_EQ(g->outcome, RS_HELD | RS_CANCELLED);
    freerequest(g);

    // Handling words, and null fields that stay null; empty strings stay empty.
    struct Handling {
        // A file holds one handling word, so when hold and resume are both set only hold comes
        // back.
        unsigned short actions, want;
    } hs[] = {{ACT_IMMEDIATE, ACT_IMMEDIATE},
              {ACT_RESUME, ACT_RESUME},
              {0, 0},
              {ACT_HOLD | ACT_RESUME, ACT_HOLD}};
    for (const Handling &h : hs) {
        REQUEST m = {};
        m.actions = h.actions;
        m.title = (char *)"";
        ASSERT_EQ(putrequest("8-0", &m), 0);
        REQUEST *back = getrequest("8-0");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->actions, h.want) << h.actions;
        EXPECT_EQ(back->destination, nullptr);
        // No F line at all gives a null list, not an empty one.
        EXPECT_EQ(back->file_list, nullptr);
        EXPECT_STREQ(back->title, "");
        freerequest(back);
    }
}

TEST(Svr5LpRequest, PathsNamesAndBadFiles) {
    REQUEST r = {};
    r.destination = (char *)"lp1";
    // A relative name must be a single component, and ".." is refused inside absolute paths as
    // well, even where it would stay in the LP tree. Reading and writing apply the same rule.
    const char *refused[] = {"", "a/b", "..", ".", "/var/spool/lp/../x", "/a/../b"};
    for (const char *name : refused) {
        errno = 0;
        EXPECT_EQ(putrequest(name, &r), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
        EXPECT_EQ(getrequest(name), nullptr) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    EXPECT_EQ(putrequest(nullptr, &r), -1);
    EXPECT_EQ(putrequest("9-0", nullptr), -1);

    errno = 0;
    // A good name without a file is ENOENT, which callers can tell from the EINVAL of a refused
    // name.
    EXPECT_EQ(getrequest("404-0"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    // An absolute system path is mapped; the scheduler's copy starts with its id line, skipped.
    std::string copy = mapped("/var/spool/lp/requests/node/12-0");
    // The file is written directly, not through putrequest, so its directory has to be made first.
    ASSERT_EQ(lp_makedir("/var/spool/lp/requests/node"), 0);
    ASSERT_TRUE(ozktest::write_file(copy, "lp1-12\nC 1\nD lp1\nF /x/12-1\nP 5\ns 0\n"));
    REQUEST *g = getrequest("/var/spool/lp/requests/node/12-0");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->destination, "lp1");
    EXPECT_EQ(g->priority, 5);
    freerequest(g);

    // Lines that do not parse are errors, not guesses.
    const char *bad[] = {"C x\n",     "C 99999\n",       "P \n",      "s -1\n",
                         "H later\n", "T bad\\escape\n", "T ends\\\n"};
    std::string dir = mapped(tmpdir().c_str());
    ASSERT_EQ(lp_makedir(tmpdir().c_str()), 0);
    for (const char *b : bad) {
        // The valid D line comes first, so a refusal must be due to the second line, and a
        // half-read request is not handed out.
        ASSERT_TRUE(ozktest::write_file(dir + "/13-0", std::string("D lp1\n") + b));
        errno = 0;
        EXPECT_EQ(getrequest("13-0"), nullptr) << b;
        EXPECT_EQ(errno, EINVAL) << b;
    }

    // A rewrite keeps the file's mode and group and leaves no temporary file behind.
    ASSERT_EQ(putrequest("14-0", &r), 0);
    std::string path = dir + "/14-0";
    // An unusual mode is chosen so that a kept mode cannot be mistaken for a default one.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    r.copies = 2;
    ASSERT_EQ(putrequest("14-0", &r), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A new inode number shows that the rewrite replaces the file instead of writing into it. That
    // is why mode, owner and group have to be carried over to the new file.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (ozktest::is_root()) {
        // The group carries the server's holds: a rewrite by root must keep another owner's
        // file as it was.
        ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
        // A file newly made by root would belong to root, so the old owner and group have to be
        // set on it again. The ids need no user or group entry.
        ASSERT_EQ(putrequest("14-0", &r), 0);
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 4322u);
    }
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    // Temporary names start with a dot, so any dot name besides "." and ".." is a leftover.
    while (struct dirent *e = readdir(d))
        EXPECT_TRUE(strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 ||
                    e->d_name[0] != '.')
            << e->d_name;
    closedir(d);
}

// --- printers and classes ---

TEST(Svr5LpPrinter, EveryFieldRoundTrips) {
    PRINTER p = {};
    // The name in the record plays no part in writing; the argument decides, and reading fills in
    // "lp1".
    p.name = (char *)"ignored";
    p.banner = BAN_ALWAYS;
    p.content_types = list({"simple", "postscript"});
    p.device = (char *)"/dev/lp0";
    p.fault_rec = (char *)"continue";
    p.interface = (char *)"/usr/lib/lp/model/standard";
    p.printer_type = (char *)"hplaser";
    p.remote = (char *)"otherhost";
    p.stty = (char *)"9600 -parity";
    p.description = (char *)"Second floor\nnear the lift";
    // The three values are the alert's command, count and interval, in that order.
    p.fault_alert = {(char *)"mail root", 3, 15};
    ASSERT_EQ(putprinter("lp1", &p), 0);
    // Only the content types came from the heap. The other fields point at literals, so
    // freeprinter would be wrong for p.
    freelist(p.content_types);

    PRINTER *g = getprinter("lp1");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "lp1");
    EXPECT_EQ(g->banner, BAN_ALWAYS);
    EXPECT_EQ(strings(g->content_types), (std::vector<std::string>{"simple", "postscript"}));
    EXPECT_STREQ(g->device, "/dev/lp0");
    EXPECT_STREQ(g->fault_rec, "continue");
    EXPECT_STREQ(g->interface, "/usr/lib/lp/model/standard");
    EXPECT_STREQ(g->printer_type, "hplaser");
    EXPECT_STREQ(g->remote, "otherhost");
    EXPECT_STREQ(g->stty, "9600 -parity");
    EXPECT_STREQ(g->description, "Second floor\nnear the lift");
    EXPECT_STREQ(g->fault_alert.command, "mail root");
    EXPECT_EQ(g->fault_alert.count, 3);
    EXPECT_EQ(g->fault_alert.interval, 15);
    freeprinter(g);

    std::string conf = ozktest::read_file(mapped("/etc/lp/printers/lp1/configuration"));
    // Content types share one line, joined by commas, which is why a type may not contain a comma
    // itself.
    EXPECT_NE(conf.find("Banner: on:Always\nContent types: simple,postscript\nDevice: /dev/lp0\n"),
              std::string::npos)
        << conf;

    // Rewriting with fewer fields drops the others (comment and alert files too).
    struct Banner {
        unsigned short bits;
        const char *line;
    } banners[] = {{0, "Banner: on\n"},
                   {BAN_OFF, "Banner: off\n"},
                   {BAN_ALWAYS | BAN_OFF, "Banner: off:Always\n"}};
    for (const Banner &b : banners) {
        PRINTER m = {};
        m.banner = b.bits;
        // A list that is present but empty still writes its line and reads back as an empty list,
        // while a null pointer field such as device stays null.
        char *empty[] = {nullptr};
        m.content_types = empty;
        ASSERT_EQ(putprinter("lp1", &m), 0);
        // Comparing the whole file shows that the null fields leave no line behind, not even an
        // empty one.
        EXPECT_EQ(ozktest::read_file(mapped("/etc/lp/printers/lp1/configuration")),
                  std::string(b.line) + "Content types: \n");
        PRINTER *back = getprinter("lp1");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->banner, b.bits);
        ASSERT_NE(back->content_types, nullptr);
        EXPECT_EQ(back->content_types[0], nullptr);
        EXPECT_EQ(back->device, nullptr);
        EXPECT_EQ(back->description, nullptr);
        EXPECT_EQ(back->fault_alert.command, nullptr);
        EXPECT_EQ(back->fault_alert.count, 0);
        freeprinter(back);
    }
    EXPECT_FALSE(ozktest::file_exists(mapped("/etc/lp/printers/lp1/comment")));

    // A configuration that does not parse.
    ASSERT_TRUE(
        ozktest::write_file(mapped("/etc/lp/printers/lp1/configuration"), "Banner: maybe\n"));
    errno = 0;
    // A configuration that exists but cannot be read as one gives EINVAL, to be told apart from
    // the ENOENT of a missing printer.
    EXPECT_EQ(getprinter("lp1"), nullptr);
    EXPECT_EQ(errno, EINVAL);

    // Deleting works although the configuration was just made unreadable, so a damaged printer can
    // still be removed.
    ASSERT_EQ(delprinter("lp1"), 0);
    errno = 0;
    EXPECT_EQ(getprinter("lp1"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(ozktest::file_exists(mapped("/etc/lp/printers/lp1")));
    EXPECT_EQ(delprinter("lp1"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Svr5LpPrinter, RefusedNamesAndValues) {
    PRINTER p = {};
    CLASS c = {};
    // "all" is a well-formed name, but it is reserved for walking the entries and so cannot be
    // created, deleted or made the default.
    const char *names[] = {"abcdefghijklmno", "a/b", "..", "all", "", "a b", ".x"};
    for (const char *n : names) {
        errno = 0;
        EXPECT_EQ(putprinter(n, &p), -1) << n;
        EXPECT_EQ(errno, EINVAL) << n;
        EXPECT_EQ(putclass(n, &c), -1) << n;
        EXPECT_EQ(delprinter(n), -1) << n;
        EXPECT_EQ(delclass(n), -1) << n;
        EXPECT_EQ(putdefault(n), -1) << n;
        // Reading "all" would begin a walk instead of failing, so that name is left out of these
        // checks.
        if (strcmp(n, "all") != 0) {
            EXPECT_EQ(getprinter(n), nullptr) << n;
            EXPECT_EQ(errno, EINVAL) << n;
            EXPECT_EQ(getclass(n), nullptr) << n;
        }
    }
    EXPECT_EQ(putprinter("abcdefghijklmn", &p), 0);
    EXPECT_EQ(putprinter("p", nullptr), -1);

    // Content types that would not read back.
    for (std::vector<std::string> types : {std::vector<std::string>{"a,b"}, {""}, {"ok", ""}}) {
        // Written to the file, "a,b" would read back as two types, and a single empty type would
        // look like an empty list.
        p.content_types = list(types);
        errno = 0;
        EXPECT_EQ(putprinter("p", &p), -1);
        EXPECT_EQ(errno, EINVAL);
        freelist(p.content_types);
    }
    // The list was freed in the loop, so the pointer is cleared.
    p.content_types = nullptr;

    // Members must be printer names.
    c.members = list({"p1", "bad/name"});
    // One bad member refuses the whole class, and the missing file below shows that nothing was
    // written before the check.
    EXPECT_EQ(putclass("c1", &c), -1);
    EXPECT_EQ(errno, EINVAL);
    freelist(c.members);
    EXPECT_FALSE(ozktest::file_exists(mapped("/etc/lp/classes/c1")));
}

TEST(Svr5LpPrinter, AllWalksInNameOrder) {
    PRINTER p = {};
    // The printers are made out of order, so the sorted result cannot come from the order of
    // creation.
    for (const char *n : {"pc", "pa", "pb"}) {
        // Each device is named after its printer, which lets the walk below check that name and
        // configuration belong together.
        p.device = (char *)n;
        ASSERT_EQ(putprinter(n, &p), 0);
    }
    // Not printers: a directory without a configuration, a plain file, a left-over temporary
    // file.
    ASSERT_EQ(lp_makedir("/etc/lp/printers/empty"), 0);
    ASSERT_TRUE(ozktest::write_file(mapped("/etc/lp/printers/pfile"), "junk"));
    ASSERT_TRUE(ozktest::write_file(mapped("/etc/lp/printers/.pa.Xy12zz"), "junk"));

    // The second round shows that reaching the end also rewinds, so the next "all" starts from the
    // first name.
    for (int round = 0; round < 2; round++) {
        std::vector<std::string> seen;
        // The position is kept between calls: each one returns the next printer, owned by the
        // caller, and null with ENOENT marks the end.
        while (PRINTER *g = getprinter("all")) {
            seen.push_back(g->name);
            EXPECT_STREQ(g->device, g->name);
            freeprinter(g);
        }
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(seen, (std::vector<std::string>{"pa", "pb", "pc"})) << round;
    }

    // A walk given up halfway starts again after a reset.
    PRINTER *first = getprinter("all");
    ASSERT_NE(first, nullptr);
    freeprinter(first);
    // A null name returns nothing and rewinds the walk. Without it the next call would go on with
    // "pb".
    EXPECT_EQ(getprinter(nullptr), nullptr);
    PRINTER *again = getprinter("all");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->name, "pa");
    freeprinter(again);
    EXPECT_EQ(getprinter(nullptr), nullptr);

    // Classes walk the same way; no classes at all is ENOENT at once.
    errno = 0;
    EXPECT_EQ(getclass("all"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    CLASS c = {};
    c.members = list({"pa", "pb"});
    for (const char *n : {"c2", "c1"})
        ASSERT_EQ(putclass(n, &c), 0);
    freelist(c.members);
    // A class is a plain file, so a directory among the classes must be passed over.
    ASSERT_EQ(lp_makedir("/etc/lp/classes/cdir"), 0);
    std::vector<std::string> seen;
    while (CLASS *g = getclass("all")) {
        seen.push_back(g->name);
        EXPECT_EQ(strings(g->members), (std::vector<std::string>{"pa", "pb"}));
        freeclass(g);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"c1", "c2"}));
}

TEST(Svr5LpClass, FileDefaultAndAllowList) {
    CLASS c = {};
    c.members = list({"p1", "p2", "p3"});
    ASSERT_EQ(putclass("c1", &c), 0);
    freelist(c.members);
    EXPECT_EQ(ozktest::read_file(mapped("/etc/lp/classes/c1")), "p1\np2\np3\n");
    CLASS *g = getclass("c1");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "c1");
    EXPECT_EQ(strings(g->members), (std::vector<std::string>{"p1", "p2", "p3"}));
    freeclass(g);

    // This empty list also takes the place of the freed one in c. It gives an empty file, and
    // reading that returns a list whose first entry is null, not a null list.
    char *none[] = {nullptr};
    c.members = none;
    ASSERT_EQ(putclass("c1", &c), 0);
    g = getclass("c1");
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->members, nullptr);
    EXPECT_EQ(g->members[0], nullptr);
    freeclass(g);

    ASSERT_EQ(delclass("c1"), 0);
    errno = 0;
    EXPECT_EQ(getclass("c1"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Deleting a class that is already gone is an error, unlike deleting the default further down.
    EXPECT_EQ(delclass("c1"), -1);
    EXPECT_EQ(errno, ENOENT);

    // Default destination.
    errno = 0;
    EXPECT_EQ(getdefault(), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The class "c1" was deleted above, yet it is accepted as the default: the name is checked,
    // not whether such a destination exists.
    ASSERT_EQ(putdefault("c1"), 0);
    char *d = getdefault();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "c1");
    // The name is a heap string that belongs to the caller.
    free(d);
    EXPECT_EQ(deldefault(), 0);
    EXPECT_EQ(getdefault(), nullptr);
    // Having no default is a normal state, so removing it twice succeeds both times.
    EXPECT_EQ(deldefault(), 0);

    // Allow list: users are added once; the printer must exist.
    char *u1[] = {(char *)"tuser", (char *)"alice", nullptr};
    errno = 0;
    EXPECT_EQ(allow_user_printer(u1, "p1"), -1);
    EXPECT_EQ(errno, ENOENT);
    PRINTER p = {};
    ASSERT_EQ(putprinter("p1", &p), 0);
    // A printer without an allow list gives an empty list, while null is left for failures.
    char **l = get_allowed_users("p1");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l[0], nullptr);
    freelist(l);
    ASSERT_EQ(allow_user_printer(u1, "p1"), 0);
    char *u2[] = {(char *)"alice", (char *)"bob", nullptr};
    // The second call adds to the list: "alice" is there already and keeps her place, and "bob"
    // goes to the end.
    ASSERT_EQ(allow_user_printer(u2, "p1"), 0);
    l = get_allowed_users("p1");
    EXPECT_EQ(strings(l), (std::vector<std::string>{"tuser", "alice", "bob"}));
    freelist(l);
    // The list file has one user per line, so a newline in a name would turn one user into two.
    char *bad[] = {(char *)"two\nlines", nullptr};
    EXPECT_EQ(allow_user_printer(bad, "p1"), -1);
    EXPECT_EQ(errno, EINVAL);
    // The allow list goes with its printer, so a later printer of the same name does not inherit
    // its users.
    ASSERT_EQ(delprinter("p1"), 0);
    EXPECT_FALSE(ozktest::file_exists(mapped("/etc/lp/printers/p1/users.allow")));
}

// --- channel ---

namespace {

// The listener owns its socket for one scope and closes it at the end. A failed mlisten leaves -1,
// which the tests check before going on.
struct Listener {
    int fd = -1;
    Listener() { fd = mlisten(LP_FIFO); }
    ~Listener() {
        if (fd >= 0)
            close(fd);
    }
    // Waits for and accepts one client.
    int accept_one() {
        // Only EAGAIN, meaning that no client is waiting yet, is tried again. With 500 rounds of
        // 10 ms the wait ends after about five seconds; any other error returns at once.
        for (int i = 0; i < 500; i++) {
            int c = maccept(fd);
            if (c >= 0 || errno != EAGAIN)
                return c;
            usleep(10000);
        }
        return -1;
    }
};

} // namespace

TEST(Svr5LpChannel, ExchangeAndBrokenPeer) {
    // The client channel is one per process, held in lp_Md, so a connection left by an earlier
    // test is closed first.
    mclose();
    EXPECT_EQ(mneeds(), 1);
    errno = 0;
    // Without a scheduler there is no socket file, hence ENOENT; a file whose scheduler has gone
    // gives ECONNREFUSED at the end of this test.
    EXPECT_EQ(mopen(), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(lp_Md, -1);

    char buf[LP_MSGMAX];
    ASSERT_GT(putmessage(buf, S_INQUIRE_CLASS, "null"), 0);
    // Using the channel before it is open reports the LP number for a bad descriptor, so lp_broken
    // recognises it.
    errno = 0;
    EXPECT_EQ(msend(buf), -1);
    EXPECT_EQ(errno, LP_EBADF);
    EXPECT_EQ(mrecv(buf, sizeof buf), -1);
    EXPECT_EQ(errno, LP_EBADF);
    EXPECT_EQ(mpeek(), -1);

    {
        // The block limits the listener's life: its end closes the socket but leaves the file,
        // which the last part of the test needs.
        Listener l;
        ASSERT_GE(l.fd, 0);
        ASSERT_EQ(mopen(), 0);
        int md = lp_Md;
        EXPECT_GE(md, 0);
        // Opening an open channel succeeds and keeps the same descriptor, so callers need not
        // track whether it was opened.
        EXPECT_EQ(mopen(), 0);
        EXPECT_EQ(lp_Md, md);
        // One thread can connect and then accept, because a connection waits in the listening
        // queue until it is taken.
        int server = l.accept_one();
        ASSERT_GE(server, 0);

        // This thread plays the scheduler and answers class inquiries until reading fails or
        // another message type arrives. It closes the server end itself, which is how the client
        // gets to see a hang-up.
        std::thread sched([&] {
            char in[LP_MSGMAX], out[LP_MSGMAX];
            for (;;) {
                int n = mread(server, in, sizeof in);
                if (n < 0)
                    break;
                char *cls = nullptr;
                // For any other message getmessage returns the type it found, so the comparison
                // ends the loop.
                if (getmessage(in, S_INQUIRE_CLASS, &cls) != S_INQUIRE_CLASS)
                    break;
                // Two replies for "all", one otherwise.
                if (!*cls && (putmessage(out, R_INQUIRE_CLASS, MOKMORE, "c1", 0, "", 0L) < 0 ||
                              mwrite(server, out) != 0))
                    break;
                // The class name still points into the input buffer, so the reply is built in a
                // separate one.
                if (putmessage(out, R_INQUIRE_CLASS, MOK, *cls ? cls : "c2", CS_REJECTED, "full",
                               99L) < 0 ||
                    mwrite(server, out) != 0)
                    break;
            }
            close(server);
        });

        // The inquiry built before the channel was open is still in buf and is sent now. "null" is
        // an ordinary name here.
        ASSERT_EQ(msend(buf), 0);
        int n = mrecv(buf, sizeof buf);
        ASSERT_GT(n, 0);
        short st, state;
        // After decoding, both pointers lead into buf, so they hold only until the next message is
        // built or received there.
        char *name, *reason;
        long when;
        ASSERT_EQ(getmessage(buf, R_INQUIRE_CLASS, &st, &name, &state, &reason, &when),
                  R_INQUIRE_CLASS);
        EXPECT_EQ(st, MOK);
        EXPECT_STREQ(name, "null");
        EXPECT_STREQ(reason, "full");
        EXPECT_EQ(when, 99);
        EXPECT_EQ(mpeek(), 0);

        // The second reply of "all" waits on the channel: peek sees it without taking it.
        ASSERT_GT(putmessage(buf, S_INQUIRE_CLASS, ""), 0);
        ASSERT_EQ(msend(buf), 0);
        ASSERT_GT(mrecv(buf, sizeof buf), 0);
        ASSERT_EQ(getmessage(buf, R_INQUIRE_CLASS, &st, &name, &state, &reason, &when),
                  R_INQUIRE_CLASS);
        EXPECT_EQ(st, MOKMORE);
        int waiting = 0;
        // The two replies are written separately, so the second may come a little later. Polling
        // 200 times at 5 ms gives it about a second.
        for (int i = 0; i < 200 && (waiting = mpeek()) == 0; i++)
            usleep(5000);
        EXPECT_GT(waiting, LP_MSGHDR);
        // Peeking twice gives the same size, and the receive after it returns that size too, so
        // nothing was taken off the channel.
        EXPECT_EQ(mpeek(), waiting);
        EXPECT_EQ(mrecv(buf, sizeof buf), waiting);
        ASSERT_EQ(getmessage(buf, R_INQUIRE_CLASS, &st, &name, &state, &reason, &when),
                  R_INQUIRE_CLASS);
        EXPECT_EQ(st, MOK);
        EXPECT_STREQ(name, "c2");

        // A message the scheduler does not expect makes it hang up: the client sees the
        // channel broken, on receive and then on send, with the driver's numbers.
        ASSERT_GT(putmessage(buf, S_LOAD_PRINTER, "p"), 0);
        ASSERT_EQ(msend(buf), 0);
        // Once the thread has ended, its close has surely happened, so the calls below cannot run
        // ahead of the hang-up.
        sched.join();
        errno = 0;
        EXPECT_EQ(mrecv(buf, sizeof buf), -1);
        EXPECT_EQ(errno, LP_EGONE);
        EXPECT_TRUE(lp_broken(errno));
        EXPECT_EQ(mpeek(), -1);
        EXPECT_TRUE(lp_broken(errno));
        errno = 0;
        EXPECT_EQ(msend(buf), -1);
        EXPECT_EQ(errno, LP_EGONE);
        // Closing succeeds although the peer has gone, and it resets lp_Md, which makes a later
        // mopen connect afresh.
        EXPECT_EQ(mclose(), 0);
        EXPECT_EQ(lp_Md, -1);

        // A second scheduler is refused while the first listens.
        errno = 0;
        EXPECT_EQ(mlisten(LP_FIFO), -1);
        EXPECT_EQ(errno, EADDRINUSE);
    }

    // The socket file of a scheduler that is gone: connection refused, and a new scheduler
    // replaces it.
    errno = 0;
    EXPECT_EQ(mopen(), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // The leftover socket file must not count as an address in use once nobody listens on it, in
    // contrast to the refusal above.
    Listener again;
    EXPECT_GE(again.fd, 0);
    EXPECT_EQ(mopen(), 0);
    mclose();
}

TEST(Svr5LpChannel, OversizedAndMalformedRecords) {
    Listener l;
    ASSERT_GE(l.fd, 0);
    ASSERT_EQ(mopen(), 0);
    int server = l.accept_one();
    ASSERT_GE(server, 0);

    char buf[LP_MSGMAX];
    // A record longer than the receive buffer is dropped with EMSGSIZE.
    std::string big(100, 'x');
    // The record is 4 + 2 + 100 + 1 = 107 bytes, far more than the 32 offered to mrecv.
    ASSERT_GT(putmessage(buf, S_LOAD_PRINTER, big.c_str()), 0);
    ASSERT_EQ(mwrite(server, buf), 0);
    char small[32];
    errno = 0;
    EXPECT_EQ(mrecv(small, sizeof small), -1);
    EXPECT_EQ(errno, EMSGSIZE);

    // A raw record whose length field disagrees with what arrived.
    ASSERT_GT(putmessage(buf, S_LOAD_PRINTER, "p1"), 0);
    // The record for "p1" is 4 + 2 + 3 = 9 bytes but now claims 50. It goes out with a plain send,
    // so that the false length reaches the client unchecked.
    buf[0] = 50;
    ASSERT_EQ(send(server, buf, 9, 0), 9);
    errno = 0;
    EXPECT_EQ(mrecv(buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADMSG);

    // msend refuses a buffer that holds no valid record.
    buf[0] = 1;
    buf[1] = 0;
    // A length of 1 is below the header size, so msend has no valid count of bytes to send and
    // must stop before writing.
    errno = 0;
    EXPECT_EQ(msend(buf), -1);
    EXPECT_EQ(errno, EBADMSG);

    // The channel still works.
    ASSERT_GT(putmessage(buf, R_LOAD_PRINTER, MOK), 0);
    ASSERT_EQ(mwrite(server, buf), 0);
    // Six bytes are the header and the status. Getting exactly these shows that the two refused
    // records were taken off the channel whole and that message boundaries still hold.
    EXPECT_EQ(mrecv(buf, sizeof buf), 6);
    EXPECT_EQ(mtype(buf), R_LOAD_PRINTER);
    close(server);
    mclose();
}
