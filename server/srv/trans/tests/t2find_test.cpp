// TRANSACTION2 find first and find next over a scratch share: the entry levels byte by byte, the
// attribute and name filters, the close flags, every way of resuming, the room and EA warnings,
// search ids, and the requests that must be refused.
#include "t2bed.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/alloc.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvtrans/t2find.h"
#include "srvtrans/transreq.h"
#include "tasks/queue.h"
#include "core/scnts.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {
int share_type;          // of the test tree
std::string deny_suffix; // the ACL check refuses paths ending so
} // namespace

extern "C" {
int tree_sharetype(const TreeConnect *) {
    return share_type;
}
BOOLEAN AclAccessCheck(const char *path, FSI_pathid *, SUBJECT_CONTEXT *, ACCESS_MASK desired,
                       BOOLEAN, const GENERIC_MAPPING *, ACCESS_MASK, ACCESS_MASK *granted,
                       NTSTATUS *status, uint8_t audit[2]) {
    std::string p = path ? path : "";
    bool refuse = !deny_suffix.empty() && p.size() >= deny_suffix.size() &&
                  p.compare(p.size() - deny_suffix.size(), deny_suffix.size(), deny_suffix) == 0;
    *granted = refuse ? 0 : desired;
    *status = refuse ? 0xC0000022 : 0;
    audit[0] = audit[1] = 0;
    return !refuse;
}
}

namespace {

using namespace t2bed;
using files::FileRequest;

std::string from_wire(const unsigned char *p, uint32_t len, bool unicode) {
    std::string s;
    for (uint32_t i = 0; i < len; i += unicode ? 2 : 1)
        s.push_back(char(p[i]));
    return s;
}

struct Entry {
    std::string name;
    uint32_t key = 0;  // resume key (levels 1-3 with 0x04) or file index
    uint32_t next = 0; // next entry offset (NT levels)
    uint64_t eof = 0, alloc = 0;
    uint32_t attr = 0;
    uint32_t easize = 0;
    std::string alias;
    uint32_t offset = 0; // of the entry in the data
    uint32_t size = 0;
};

// The entries of a reply as a client reads them.
std::vector<Entry> parse(const Bytes &d, int level, bool keys, bool unicode, int count) {
    std::vector<Entry> out;
    uint32_t at = 0;
    for (int i = 0; i < count; i++) {
        Entry e;
        e.offset = at;
        const unsigned char *p = d.data() + at;
        if (level < 0x101) {
            uint32_t q = 0;
            if (keys) {
                e.key = g32(p);
                q = 4;
            }
            e.eof = g32(p + q + 12);
            e.alloc = g32(p + q + 16);
            e.attr = g16(p + q + 20);
            q += 22;
            if (level == 2) {
                e.easize = g32(p + q);
                q += 4;
            } else if (level == 3) {
                e.easize = g32(p + q);
                q += e.easize;
            }
            uint8_t n = p[q];
            e.name = from_wire(p + q + 1, n, unicode);
            e.size = q + 1 + n + (unicode ? 2 : 1);
        } else {
            e.next = g32(p);
            e.key = g32(p + 4);
            if (level == 0x103) {
                e.name = from_wire(p + 12, g32(p + 8), unicode);
            } else {
                e.eof = g64(p + 40);
                e.alloc = g64(p + 48);
                e.attr = g32(p + 56);
                uint32_t at_name = level == 0x101 ? 64 : level == 0x102 ? 68 : 94;
                e.name = from_wire(p + at_name, g32(p + 60), unicode);
                if (level != 0x101)
                    e.easize = g32(p + 64);
                if (level == 0x104)
                    e.alias = from_wire(p + 70, unicode ? p[68] : 2u * p[68], true);
            }
            e.size = e.next;
        }
        out.push_back(e);
        at += e.size;
    }
    return out;
}

std::set<std::string> names(const std::vector<Entry> &v) {
    std::set<std::string> s;
    for (const Entry &e : v)
        s.insert(e.name);
    return s;
}

struct T2Find : ::testing::Test {
    FileRequest *f = nullptr;
    SECURITY_TOKEN token{};
    SesUser user{};
    SearchTable *table = nullptr;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        shm_put32(Scnts + SC_NAMESPACEMAPPING, 3);
        shm_put32(Scnts + SC_UNIQUESUFFIXLENGTH, 1);
        shm_put32(Scnts + SC_MIXEDCASESUPPORT, 1);
        shm_put32(Scnts + SC_MAXDIRECTORYBUFFERSIZE, 32768);
        share_type = 0;
        deny_suffix.clear();
        f = new FileRequest();
        token.Uid = 0;
        user.ctx.Token = &token;
        f->ses.curuser = &user;
        table = static_cast<SearchTable *>(dirsearch_newtable());
        ASSERT_NE(table, nullptr);
        f->ses.searchtab = table;
        files::clear_share();
    }
    void TearDown() override {
        dirsearch_freetable(table);
        delete f;
        Shmem_detach();
        Shmem_destroy();
    }

    void file(const std::string &rel, size_t size = 1, time_t mtime = 0) {
        ASSERT_TRUE(ozktest::write_file(f->path(rel), std::string(size, 'x'))) << rel;
        if (mtime) {
            struct utimbuf u = {mtime, mtime};
            ASSERT_EQ(utime(f->path(rel).c_str(), &u), 0);
        }
    }
    void dir(const std::string &rel) { ASSERT_EQ(mkdir(f->path(rel).c_str(), 0777), 0) << rel; }
    void dosattr(const std::string &rel, uint16_t a) {
        FSI_pathid p;
        ASSERT_EQ(FSI_getpathid(f->path(rel).c_str(), FSI_nullstr, 0, &p), 0);
        ASSERT_EQ(setdosattr(&p, a), 0) << rel;
    }
    uint32_t ino(const std::string &rel) {
        struct stat st;
        EXPECT_EQ(stat(f->path(rel).c_str(), &st), 0);
        return uint32_t(st.st_ino);
    }
    int open_searches() {
        int n = 0;
        for (DirSearch *s = table->head; s; s = s->snext)
            n++;
        return n;
    }

    // Runs one request as the dispatch does, then the after-reply work.
    Result run(uint16_t sub, const Bytes &params, uint16_t maxparam, uint16_t maxdata, bool unicode,
               const Bytes &data = {}, bool longnames = true) {
        return call(f, t2_find, sub, params, maxparam, maxdata,
                    uint16_t((unicode ? 0x8000 : 0) | (longnames ? 0x0001 : 0)), data, true);
    }
    Result first(const std::string &name, uint16_t level = 0x104, uint16_t attrs = 0x16,
                 uint16_t count = 100, uint16_t flags = 0, uint16_t maxdata = 65535,
                 bool unicode = false, uint16_t maxparam = 10, const Bytes &data = {},
                 bool longnames = true) {
        Bytes p;
        p16(p, attrs);
        p16(p, count);
        p16(p, flags);
        p16(p, level);
        p32(p, 0);
        Bytes n = wire(name, unicode);
        p.insert(p.end(), n.begin(), n.end());
        return run(1, p, maxparam, maxdata, unicode, data, longnames);
    }
    Result next(uint16_t sid, uint32_t key, const std::string &name, uint16_t level = 0x104,
                uint16_t count = 100, uint16_t flags = 0, uint16_t maxdata = 65535,
                bool unicode = false, uint16_t maxparam = 8) {
        Bytes p;
        p16(p, sid);
        p16(p, count);
        p16(p, level);
        p32(p, key);
        p16(p, flags);
        Bytes n = wire(name, unicode);
        p.insert(p.end(), n.begin(), n.end());
        return run(2, p, maxparam, maxdata, unicode);
    }
    // With DOS errors instead of NT status codes.
    void dos_client() { f->ses.caps &= ~0x40u; }
};

// One file with fixed times, size and attributes, read back in every level and in both forms
// of names, field by field at the offsets clients read.
TEST_F(T2Find, LevelsByteByByte) {
    dir("d");
    const time_t mtime = 1600000000; // 2020-09-13 12:26:40 UTC
    file("d/Report.txt", 5000, mtime);
    uint32_t inode = ino("d/Report.txt");
    struct Row {
        uint16_t level;
        uint32_t fixed;
    } rows[] = {{1, 23}, {2, 27}, {3, 27}, {0x101, 66}, {0x102, 70}, {0x103, 14}, {0x104, 94}};
    for (bool uni : {false, true})
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << "level " << r.level << " unicode " << uni);
            Result res = first("\\d\\Report.txt", r.level, 0x16, 10, 0, 65535, uni);
            ASSERT_EQ(res.status, 0u);
            ASSERT_EQ(res.param.size(), 10u);
            EXPECT_EQ(res.word(0, true), 1); // entries
            EXPECT_EQ(res.word(1, true), 1); // end of search: a single name
            EXPECT_EQ(res.word(2, true), 0);
            EXPECT_EQ(res.word(3, true), 0); // the only entry is at 0
            uint32_t namelen = uni ? 20 : 10;
            uint32_t full = namelen + (uni ? 2 : 1);
            ASSERT_EQ(res.data.size(), r.fixed + full);
            const unsigned char *e = res.data.data();
            std::string back;
            if (r.level < 0x101) {
                // DOS write date and time of 2020-09-13 12:26:40.
                uint16_t date = uint16_t((2020 - 1980) << 9 | 9 << 5 | 13);
                uint16_t tm = uint16_t(12 << 11 | 26 << 5 | 40 / 2);
                EXPECT_EQ(g16(e + 8), date);
                EXPECT_EQ(g16(e + 10), tm);
                EXPECT_EQ(g32(e + 12), 5000u);
                EXPECT_EQ(g32(e + 16), 5120u);
                uint32_t q = 22;
                if (r.level != 1) {
                    EXPECT_EQ(g32(e + q), 4u); // no EAs: the empty list
                    q += 4;
                }
                EXPECT_EQ(e[q], namelen);
                back = from_wire(e + q + 1, namelen, uni);
                EXPECT_EQ(e[q + 1 + namelen], 0);
            } else {
                EXPECT_EQ(g32(e), 0u); // the last entry
                EXPECT_EQ(g32(e + 4), inode);
                if (r.level == 0x103) {
                    EXPECT_EQ(g32(e + 8), namelen);
                    back = from_wire(e + 12, namelen, uni);
                } else {
                    EXPECT_EQ(g64(e + 24), nttime(mtime)); // last write
                    EXPECT_EQ(g64(e + 16), nttime(mtime)); // last access
                    EXPECT_EQ(g64(e + 40), 5000u);
                    EXPECT_EQ(g64(e + 48), 5120u);
                    EXPECT_EQ(g32(e + 60), namelen);
                    uint32_t at = r.level == 0x101 ? 64 : r.level == 0x102 ? 68 : 94;
                    back = from_wire(e + at, namelen, uni);
                    if (r.level != 0x101) {
                        EXPECT_EQ(g32(e + 64), 0u); // EA size 0 for the empty list
                    }
                }
            }
            EXPECT_EQ(back, "Report.txt");
        }
}

// Level 0x104 carries the 8.3 alias in UTF-16; its length counts characters for clients
// without Unicode and bytes for Unicode ones. Level 1 for a client without long names gets the
// alias as the name, upper-cased.
TEST_F(T2Find, ShortNames) {
    dir("d");
    file("d/longfilename.text");
    file("d/short.txt");
    for (bool uni : {false, true}) {
        Result r = first("\\d\\*", 0x104, 0x16, 100, 0, 65535, uni);
        ASSERT_EQ(r.status, 0u);
        std::vector<Entry> v = parse(r.data, 0x104, false, uni, r.word(0, true));
        std::map<std::string, Entry> by;
        for (const Entry &e : v)
            by[e.name] = e;
        ASSERT_EQ(by.count("longfilename.text"), 1u) << testing::PrintToString(names(v));
        const Entry &l = by["longfilename.text"];
        EXPECT_FALSE(l.alias.empty());
        EXPECT_NE(l.alias.find('~'), std::string::npos);
        EXPECT_LE(l.alias.size(), 12u);
        // The length byte.
        EXPECT_EQ(r.data[l.offset + 68], uni ? 2 * l.alias.size() : l.alias.size());
        EXPECT_EQ(by["short.txt"].alias, "");
        EXPECT_EQ(r.data[by["short.txt"].offset + 68], 0);
    }
    Result old = first("\\d\\*.*", 1, 0x16, 100, 0, 65535, false, 10, {}, false);
    ASSERT_EQ(old.status, 0u);
    std::set<std::string> got = names(parse(old.data, 1, false, false, old.word(0, true)));
    EXPECT_EQ(got.count("SHORT.TXT"), 1u);
    EXPECT_EQ(got.count("longfilename.text"), 0u);
    bool alias = false;
    for (const std::string &n : got)
        alias |= n.find('~') != std::string::npos && std::none_of(n.begin(), n.end(), ::islower);
    EXPECT_TRUE(alias);
}

// Which entries the search attributes let through: directories need 0x10, hidden files 0x02,
// system files 0x04; archive files are always listed. "." and ".." appear below the root only.
TEST_F(T2Find, AttributeFilter) {
    if (!ozktest::is_root() || !getgrnam("DOS---h"))
        GTEST_SKIP() << "needs root and the DOS attribute groups";
    dir("t");
    file("t/plain");
    file("t/arch");
    file("t/hid");
    file("t/sys");
    dir("t/sub");
    dosattr("t/arch", DOSATTR_ARCHIVE);
    dosattr("t/hid", DOSATTR_HIDDEN);
    dosattr("t/sys", DOSATTR_SYSTEM);
    struct Row {
        uint16_t attrs;
        std::set<std::string> want;
    } rows[] = {
        {0x00, {"plain", "arch"}},
        {0x02, {"plain", "arch", "hid"}},
        {0x04, {"plain", "arch", "sys"}},
        {0x10, {"plain", "arch", "sub", ".", ".."}},
        {0x16, {"plain", "arch", "hid", "sys", "sub", ".", ".."}},
        {0x20, {"plain", "arch"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.attrs);
        Result res = first("\\t\\*", 0x104, r.attrs);
        ASSERT_EQ(res.status, 0u);
        EXPECT_EQ(names(parse(res.data, 0x104, false, false, res.word(0, true))), r.want);
    }
    // At the root the dots are left out, and the entry count says so.
    file("top");
    Result root = first("\\*", 0x104, 0x16);
    ASSERT_EQ(root.status, 0u);
    std::set<std::string> got = names(parse(root.data, 0x104, false, false, root.word(0, true)));
    EXPECT_EQ(got, (std::set<std::string>{"t", "top"}));
    EXPECT_EQ(root.word(0, true), 2);
    // Directories carry 0x10, the hidden file 0x02.
    Result a = first("\\t\\*", 0x104, 0x16);
    for (const Entry &e : parse(a.data, 0x104, false, false, a.word(0, true))) {
        if (e.name == "sub" || e.name == "." || e.name == "..") {
            EXPECT_TRUE(e.attr & 0x10) << e.name;
        }
        if (e.name == "hid") {
            EXPECT_TRUE(e.attr & 0x02);
        }
    }
}

// DOS and NT wildcards, the dot limit of a trailing '<', and single-name searches.
TEST_F(T2Find, Patterns) {
    dir("p");
    for (const char *n : {"a", "a.b", "a.b.c", "x.txt", "y.TXT"})
        file(std::string("p/") + n);
    struct Row {
        const char *pattern;
        std::set<std::string> want;
        bool eos;
    } rows[] = {
        {"*", {".", "..", "a", "a.b", "a.b.c", "x.txt", "y.TXT"}, true},
        {"*.txt", {"x.txt", "y.TXT"}, true},
        {"<.<", {".", "a", "a.b", "x.txt", "y.TXT"}, true}, // *.* with at most one dot
        {"a\">", {"a", "a.b"}, true},                       // a.?
        {"x.txt", {"x.txt"}, true},
        {"X.TXT", {"x.txt"}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pattern);
        Result res = first(std::string("\\p\\") + r.pattern, 0x101);
        ASSERT_EQ(res.status, 0u);
        EXPECT_EQ(names(parse(res.data, 0x101, false, false, res.word(0, true))), r.want);
        EXPECT_EQ(res.word(1, true), r.eos);
    }
    for (bool dos : {false, true}) {
        if (dos)
            dos_client();
        Result none = first("\\p\\nope.txt", 0x101);
        if (dos) {
            EXPECT_EQ(none.cls, 1);
            EXPECT_EQ(none.code, 18);
        } else {
            EXPECT_EQ(none.status, 0xC000000Fu);
        }
    }
}

// Flags 0x01 and 0x02: which searches are left open after a partial and after a full listing.
TEST_F(T2Find, CloseFlags) {
    dir("c");
    for (int i = 0; i < 10; i++)
        file("c/f" + std::to_string(i));
    struct Row {
        uint16_t flags;
        bool partial;
        bool open;
    } rows[] = {
        {0x00, true, true}, {0x00, false, true},  {0x01, true, false}, {0x01, false, false},
        {0x02, true, true}, {0x02, false, false}, {0x03, true, true},  {0x03, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " partial " << r.partial);
        Result res = first("\\c\\*", 0x104, 0x16, r.partial ? 3 : 100, r.flags);
        ASSERT_EQ(res.status, 0u);
        EXPECT_EQ(res.word(1, true), r.partial ? 0 : 1);
        Result again = next(res.sid(), 0, "", 0x104, 5, 0x08);
        if (r.open) {
            EXPECT_EQ(again.status, 0u);
        } else {
            EXPECT_EQ(again.status, 0xC0000008u);
        }
        dirsearch_freetable(table);
        table = static_cast<SearchTable *>(dirsearch_newtable());
        f->ses.searchtab = table;
    }
}

// Lists a directory in pieces the way each kind of client resumes; every name comes exactly once.
TEST_F(T2Find, ResumeEveryWay) {
    dir("r");
    std::set<std::string> want = {".", ".."};
    for (int i = 0; i < 600; i++) {
        std::string n = "file" + std::to_string(i) + ".dat";
        file("r/" + n);
        want.insert(n);
    }
    // ROOM: the reply room, not the count, ends each reply.
    enum Way { CONTINUE, FILEINDEX, BYNAME, RESUMEKEY, INTEGERKEY, ROOM };
    for (Way way : {CONTINUE, FILEINDEX, BYNAME, RESUMEKEY, INTEGERKEY, ROOM}) {
        SCOPED_TRACE(way);
        bool old = way == RESUMEKEY || way == INTEGERKEY;
        uint16_t level = old ? 1 : 0x104;
        uint16_t flags = old ? 0x04 : 0;
        uint16_t count = way == ROOM ? 100 : 7;
        uint16_t room = way == ROOM ? 700 : 65535;
        if (way == INTEGERKEY)
            Ini_kadd(INI_PROTOCOL, "1");
        Result r = first("\\r\\*", level, 0x16, count, flags, room);
        ASSERT_EQ(r.status, 0u);
        uint16_t sid = r.sid();
        std::vector<std::string> got;
        std::vector<Entry> v = parse(r.data, level, old, false, r.word(0, true));
        bool eos = r.word(1, true);
        for (int round = 0; !eos && round < 1000; round++) {
            for (const Entry &e : v)
                got.push_back(e.name);
            ASSERT_FALSE(v.empty());
            const Entry &last = v.back();
            Result n;
            switch (way) {
            case CONTINUE:
                n = next(sid, 0, "", level, 7, 0x08);
                break;
            case ROOM:
                n = next(sid, 0, "", level, count, 0x08, room);
                EXPECT_LT(n.word(0, false), count);
                break;
            case FILEINDEX:
                n = next(sid, last.key, last.name, level, 7, 0x06);
                break;
            case BYNAME:
                n = next(sid, 0, last.name, level, 7, 0x02);
                break;
            case RESUMEKEY:
            case INTEGERKEY:
                n = next(sid, last.key, "", level, 7, flags);
                break;
            }
            ASSERT_EQ(n.status, 0u);
            ASSERT_EQ(n.param.size(), 8u);
            v = parse(n.data, level, old, false, n.word(0, false));
            eos = n.word(1, false);
            // The key of the entry that ends the search is 0.
            if (eos && old && !v.empty()) {
                EXPECT_EQ(v.back().key, 0u);
            }
        }
        for (const Entry &e : v)
            got.push_back(e.name);
        std::multiset<std::string> ms(got.begin(), got.end());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
        if (way == INTEGERKEY)
            Ini_kadd(INI_PROTOCOL, "0");
    }
}

// Resume key 0 without 0x08 and with a name that is not the last one handed out: no entries,
// end of search. A search count above 255 still hands out at most 255 entries per reply, and
// smbclient's way (count 1366, key = file index) lists 2000 names once each.
TEST_F(T2Find, KeyZeroAndBigCounts) {
    dir("z");
    std::set<std::string> want = {".", ".."};
    for (int i = 0; i < 2000; i++) {
        std::string n = "n" + std::to_string(i);
        file("z/" + n);
        want.insert(n);
    }
    Result r = first("\\z\\*", 0x104, 0x16, 1366, 0x06);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.word(0, true), 255);
    std::vector<Entry> v = parse(r.data, 0x104, false, false, 255);
    Result other = next(r.sid(), 0, v.front().name, 0x104, 10, 0x02);
    ASSERT_EQ(other.status, 0u);
    EXPECT_EQ(other.word(0, false), 0);
    EXPECT_EQ(other.word(1, false), 1);

    r = first("\\z\\*", 0x104, 0x16, 1366, 0x06);
    std::vector<std::string> got;
    v = parse(r.data, 0x104, false, false, r.word(0, true));
    bool eos = r.word(1, true);
    int replies = 1;
    while (!eos && replies < 100) {
        for (const Entry &e : v)
            got.push_back(e.name);
        Result n = next(r.sid(), v.back().key, v.back().name, 0x104, 1366, 0x06);
        ASSERT_EQ(n.status, 0u);
        EXPECT_LE(n.word(0, false), 255);
        v = parse(n.data, 0x104, false, false, n.word(0, false));
        eos = n.word(1, false);
        replies++;
    }
    for (const Entry &e : v)
        got.push_back(e.name);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_GE(replies, 8);
}

// Two recorded entries whose inodes share the low 32 bits: the name decides.
TEST_F(T2Find, SharedLowInodeBitsTakeTheName) {
    dir("s");
    for (const char *n : {"one", "two", "three", "four"})
        file(std::string("s/") + n);
    Result r = first("\\s\\*", 0x104, 0x16, 4, 0);
    ASSERT_EQ(r.status, 0u);
    std::vector<Entry> v = parse(r.data, 0x104, false, false, r.word(0, true));
    ASSERT_EQ(v.size(), 4u);
    DirSearch *s = dirsearch_find(table, r.sid(), nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->rindex & 0xFF, 3);
    // Make the first and third recorded entries share their low bits, as on a file system with
    // 64-bit inode numbers.
    uint64_t low = 0x12345678;
    s->resume[0].gave = (1ull << 32) | low;
    s->resume[0].gavecrc = dirsearch_crc(s->resume[0].gave, v[0].name.c_str());
    s->resume[2].gave = (2ull << 32) | low;
    s->resume[2].gavecrc = dirsearch_crc(s->resume[2].gave, v[2].name.c_str());
    EXPECT_EQ(dirsearch_findkey(s, low, v[0].name.c_str()) & 0xFF, 1);
    EXPECT_EQ(dirsearch_findkey(s, low, v[2].name.c_str()) & 0xFF, 3);
    // Without a matching name the newest wins.
    EXPECT_EQ(dirsearch_findkey(s, low, "other") & 0xFF, 3);
    EXPECT_EQ(dirsearch_findkey(s, low) & 0xFF, 3);
    EXPECT_EQ(dirsearch_findkey(s, low + 1, v[0].name.c_str()), 0);
    // Resuming after the first by its key and name gives the second entry next.
    Result n = next(r.sid(), uint32_t(low), v[0].name, 0x104, 1, 0);
    ASSERT_EQ(n.status, 0u);
    std::vector<Entry> w = parse(n.data, 0x104, false, false, n.word(0, false));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].name, v[1].name);
}

// The reply room: parameters below 10 (find first) or 8 (find next), data below one fixed entry,
// or a first entry whose name does not fit: the warning 0x80000005 (1, 111) and no search left.
TEST_F(T2Find, RoomWarnings) {
    dir("w");
    file("w/a-rather-long-name.txt");
    struct Row {
        uint16_t maxparam, maxdata;
    } rows[] = {{9, 4096}, {0, 4096}, {10, 93}, {10, 94 + 5}};
    for (bool dos : {false, true}) {
        if (dos)
            dos_client();
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << r.maxparam << " " << r.maxdata << " dos " << dos);
            Result res = first("\\w\\*.txt", 0x104, 0x16, 10, 0, r.maxdata, false, r.maxparam);
            if (dos) {
                EXPECT_EQ(res.cls, 1);
                EXPECT_EQ(res.code, 111);
            } else {
                EXPECT_EQ(res.status, 0x80000005u);
            }
            EXPECT_EQ(open_searches(), 0);
        }
    }
    Result ok = first("\\w\\*", 0x104, 0x16, 10, 0);
    ASSERT_EQ(ok.status, 0u);
    f->ses.caps |= 0x40;
    Result n = next(ok.sid(), 0, "", 0x104, 10, 0x08, 4096, false, 7);
    EXPECT_EQ(n.status, 0x80000005u);
    // The early reply of key 0 checks the room too.
    n = next(ok.sid(), 0, "x", 0x104, 10, 0, 4096, false, 7);
    EXPECT_EQ(n.status, 0x80000005u);
}

// Level 3: the first entry whose EA list does not fit goes without it, with 0xC0000023 (1, 275)
// and the reply still made; a later one ends the listing.
TEST_F(T2Find, EaListOverflow) {
    dir("e");
    file("e/aa");
    file("e/bb");
    // A GEA list naming one long attribute: its FEA entry holds the name with an empty value.
    std::string ea(200, 'q');
    Bytes gea;
    p32(gea, uint32_t(4 + 1 + ea.size() + 1));
    gea.push_back(uint8_t(ea.size()));
    gea.insert(gea.end(), ea.begin(), ea.end());
    gea.push_back(0);
    uint16_t room = 4 + 22 + 1 + 3 + 100; // a key, the block, the name; not the list
    Result r = first("\\e\\a*", 3, 0x16, 10, 0x04, room, false, 10, gea);
    EXPECT_EQ(r.status, 0xC0000023u);
    ASSERT_EQ(r.word(0, true), 1);
    std::vector<Entry> v = parse(r.data, 3, true, false, 1);
    EXPECT_EQ(v[0].name, "aa");
    EXPECT_EQ(v[0].easize, 4u);
    // With room for one list, the second entry's list ends the listing without an error.
    Result big =
        first("\\e\\*", 3, 0x06, 10, 0, 4 + 22 + 1 + 3 + 4 + 1 + 200 + 1 + 40, false, 10, gea);
    EXPECT_EQ(big.status, 0u);
    EXPECT_EQ(big.word(0, true), 1);
    EXPECT_EQ(big.word(1, true), 0);
    // A list that passes the data received is refused.
    Bytes bad = gea;
    bad[0] = 0xFF;
    int before = open_searches();
    Result refused = first("\\e\\*", 3, 0x06, 10, 0, 4096, false, 10, bad);
    EXPECT_EQ(refused.status, 0x80000014u);
    EXPECT_EQ(open_searches(), before);
}

// Search ids: low nibble 15 is no slot, a reused slot's old id is stale, an unknown one is
// unknown; all are 0xC0000008 (1, 6).
TEST_F(T2Find, SearchIds) {
    dir("i");
    file("i/x");
    std::vector<uint16_t> sids;
    for (int i = 0; i < 16; i++) {
        Result r = first("\\i\\*", 0x104, 0x16, 1, 0);
        ASSERT_EQ(r.status, 0u);
        sids.push_back(r.sid());
    }
    EXPECT_EQ(sids[15] & 0x0F, sids[0] & 0x0F);
    EXPECT_NE(sids[15], sids[0]);
    dos_client();
    for (uint16_t id : {uint16_t(0x0F), uint16_t(0x1F), sids[0]}) {
        SCOPED_TRACE(id);
        Result r = next(id, 0, "", 0x104, 10, 0x08);
        EXPECT_EQ(r.cls, 1);
        EXPECT_EQ(r.code, 6);
    }
    Result ok = next(sids[15], 0, "", 0x104, 10, 0x08);
    EXPECT_EQ(ok.cls, 0);
}

// Requests refused before any search is made, with their NT status and DOS error.
TEST_F(T2Find, Refusals) {
    dir("q");
    dir("q/locked");
    file("q/f");
    struct Row {
        const char *what;
        std::function<Result(T2Find &)> req;
        uint32_t status;
        int cls, code;
    };
    std::vector<Row> rows = {
        {"short parameters", [](T2Find &t) { return t.run(1, Bytes(11, 0), 10, 4096, false); },
         0xC0982001, 2, 1},
        {"short find next", [](T2Find &t) { return t.run(2, Bytes(11, 0), 10, 4096, false); },
         0xC0982001, 2, 1},
        {"level 0x105", [](T2Find &t) { return t.first("\\q\\*", 0x105); }, 0xC0000148, 1, 124},
        {"level 4", [](T2Find &t) { return t.first("\\q\\*", 4); }, 0xC0000148, 1, 124},
        {"volume only", [](T2Find &t) { return t.first("\\q\\*", 0x104, 0x08); }, 0xC000000D, 1,
         87},
        {"count 0", [](T2Find &t) { return t.first("\\q\\*", 0x104, 0x16, 0); }, 0xC000000D, 1, 87},
        {"empty name", [](T2Find &t) { return t.first(""); }, 0xC0000039, 2, 7},
        {"missing directory", [](T2Find &t) { return t.first("\\nodir\\*"); }, 0xC000003A, 1, 3},
        {"file as directory", [](T2Find &t) { return t.first("\\q\\f\\*"); }, 0xC000003A, 1, 3},
        {"the root itself", [](T2Find &t) { return t.first("\\"); }, 0xC000003A, 1, 3},
        {"above the root", [](T2Find &t) { return t.first("\\..\\*"); }, 0xC000003B, 0, 0},
        {"list refused", [](T2Find &t) { return t.first("\\q\\locked\\*"); }, 0xC0000022, 1, 5},
        {"missing name", [](T2Find &t) { return t.first("\\q\\none"); }, 0xC000000F, 1, 18},
    };
    deny_suffix = "/q/locked";
    for (bool dos : {false, true}) {
        if (dos)
            dos_client();
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << " dos " << dos);
            Result res = r.req(*this);
            // Statuses of facility 0x98 always travel as their DOS error.
            if (dos || ((r.status >> 16) & 0x1FFF) == 0x98) {
                if (r.cls) {
                    EXPECT_EQ(res.cls, r.cls);
                    EXPECT_EQ(res.code, r.code);
                } else {
                    EXPECT_NE(res.cls, 0);
                }
            } else {
                EXPECT_EQ(res.status, r.status);
            }
            EXPECT_EQ(open_searches(), 0);
        }
    }
    // A tree on IPC$.
    share_type = 3;
    f->ses.caps |= 0x40;
    EXPECT_EQ(first("\\q\\*").status, 0xC00000CBu);
    dos_client();
    Result ipc = first("\\q\\*");
    EXPECT_EQ(ipc.cls, 2);
    EXPECT_EQ(ipc.code, 7);
}

// Flag 0x10 lets the backup privilege stand in for a refused list right; without the privilege,
// or without the flag, the refusal stands.
TEST_F(T2Find, BackupIntent) {
    dir("b");
    file("b/x");
    deny_suffix = "/b";
    struct Row {
        bool privilege;
        uint16_t flags;
        uint32_t status;
    } rows[] = {{false, 0x10, 0xC0000022}, {true, 0x00, 0xC0000022}, {true, 0x10, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.privilege << " " << r.flags);
        token.Privileges[SE_LM_BACKUP] = r.privilege ? 1 : 0;
        Result res = first("\\b\\*", 0x104, 0x16, 10, r.flags);
        EXPECT_EQ(res.status, r.status);
        if (!r.status) {
            EXPECT_EQ(names(parse(res.data, 0x104, false, false, res.word(0, true))),
                      (std::set<std::string>{".", "..", "x"}));
        }
    }
}

// A name without a terminator ends at the end of the parameters.
TEST_F(T2Find, NameWithoutTerminator) {
    dir("u");
    file("u/abc");
    for (bool uni : {false, true}) {
        Bytes p;
        p16(p, 0x16);
        p16(p, 10);
        p16(p, 0);
        p16(p, 0x104);
        p32(p, 0);
        Bytes n = wire("\\u\\abc", uni, false);
        p.insert(p.end(), n.begin(), n.end());
        Result r = run(1, p, 10, 4096, uni);
        ASSERT_EQ(r.status, 0u) << uni;
        EXPECT_EQ(names(parse(r.data, 0x104, false, uni, r.word(0, true))),
                  std::set<std::string>{"abc"});
    }
}

// Seeded mutations of well-formed find first and find next requests: whatever the bytes say,
// the reply stays inside the client's limits and nothing is read or written out of bounds.
TEST_F(T2Find, MutatedRequestsStayInBounds) {
    dir("m");
    for (int i = 0; i < 30; i++)
        file("m/entry" + std::to_string(i) + ".txt");
    Bytes ff;
    p16(ff, 0x16);
    p16(ff, 20);
    p16(ff, 0x06);
    p16(ff, 0x104);
    p32(ff, 0);
    Bytes n = wire("\\m\\*.txt", false);
    ff.insert(ff.end(), n.begin(), n.end());
    Result seed = first("\\m\\*", 0x104, 0x16, 5, 0);
    ASSERT_EQ(seed.status, 0u);
    Bytes fn;
    p16(fn, seed.sid());
    p16(fn, 5);
    p16(fn, 0x104);
    p32(fn, 0);
    p16(fn, 0x08);
    Bytes ln = wire("entry3.txt", false);
    fn.insert(fn.end(), ln.begin(), ln.end());
    uint32_t rng = 12345;
    auto rnd = [&rng]() {
        rng = rng * 1103515245u + 12345u;
        return rng >> 8;
    };
    for (int iter = 0; iter < 3000; iter++) {
        bool nxt = iter & 1;
        Bytes p = nxt ? fn : ff;
        int edits = 1 + int(rnd() % 4);
        for (int k = 0; k < edits; k++) {
            switch (rnd() % 4) {
            case 0:
                p[rnd() % p.size()] = uint8_t(rnd());
                break;
            case 1:
                p.resize(rnd() % (p.size() + 1));
                break;
            case 2:
                p.push_back(uint8_t(rnd()));
                break;
            default:
                if (p.size() > 7)
                    p[6] = uint8_t(rnd() % 4 == 0 ? 0 : rnd()); // level or key low byte
                break;
            }
            if (p.empty())
                break;
        }
        uint16_t maxparam = uint16_t(rnd() % 14);
        uint16_t maxdata = uint16_t(rnd() % 3 == 0 ? rnd() % 200 : rnd() % 5000);
        Bytes data;
        if (rnd() % 3 == 0)
            for (uint32_t k = rnd() % 40; k > 0; k--)
                data.push_back(uint8_t(rnd()));
        Result r = run(nxt ? 2 : 1, p, maxparam, maxdata, rnd() % 2, data, rnd() % 4 != 0);
        EXPECT_LE(r.paramlen, maxparam);
        EXPECT_LE(r.datalen, maxdata);
        EXPECT_LE(open_searches(), DIRSEARCH_SLOTS);
    }
}

} // namespace
