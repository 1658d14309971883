// net access against a scripted access-list API: the audit words and switches, the permission
// letters, the redirected drives, the display of one record and of a tree, and the changes,
// each bad word ending the command before anything is stored.
#include "netfake.h"

#include "net/handlers.h"
#include "net/netaccess.h"

#include "core/alloc.h"
#include "core/lmaccess.h"
#include "core/redir.h"

#include <gtest/gtest.h>

#include <string.h>
#include <strings.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Equality compares the name with its case and the whole permission word, group bit 0x8000
// included. Vectors of entries compare in order too, so a test that compares whole lists also
// checks positions.
struct Entry {
    std::string name;
    uint16_t perms;
    bool operator==(const Entry &o) const { return name == o.name && perms == o.perms; }
};

struct Rec {
    uint16_t attr = 0;
    std::vector<Entry> entries;
};

// The state shared by the fake calls and the tests: the tests fill in records and errors, the
// fakes change recs and log to ops. Each call logs itself before it looks at its error, so a
// failed call still shows in ops. A nonzero error comes back at once and leaves recs alone; only
// enum_err 234 goes on to deliver records.
struct AccScript {
    std::map<std::string, Rec> recs;               // by network name
    std::vector<std::pair<std::string, Rec>> tree; // what NetAccessEnum lists, names as given
    unsigned get_err = 0, set_err = 0, add_err = 0, del_err = 0, enum_err = 0;
    int bad_count = 0; // a record that claims more entries than the buffer holds
    std::vector<std::string> ops;
    // A nonzero first value is returned as the error of the lookup; zero makes it succeed with the
    // second value as the remote name.
    std::map<std::string, std::pair<int, std::string>> uses; // drive: answer, remote name
} as;

// Packs records as NetAccessEnum places them: each at a multiple of 8, the names behind.
unsigned pack(const std::vector<std::pair<std::string, Rec>> &recs, char *buf, unsigned buflen,
              bool *cut) {
    // w is the end of the records written so far. The names wait in a list with the offset of
    // their record, because their place is known only once the last record is down.
    size_t w = 0;
    std::vector<std::pair<size_t, std::string>> names;
    unsigned n = 0;
    *cut = false;
    // Room promised to the names of the records already accepted. Without it the records could
    // fill the buffer and the names copied afterwards would run past its end.
    size_t need_names = 0;
    for (auto &r : recs) {
        // Rounds up to the next multiple of 8: 0 stays 0, 20 becomes (27 / 8) * 8 = 24.
        size_t at = (w + 7) / 8 * 8;
        size_t size = sizeof(access_info_1) + r.second.entries.size() * sizeof(access_list);
        // A record goes in whole or not at all: the padding, header, entries, earlier names and
        // its own name with its terminator must all fit. The first that does not fit ends the
        // packing, and those before it remain valid.
        if (at + size + need_names + r.first.size() + 1 > buflen) {
            *cut = true;
            break;
        }
        access_info_1 h = {};
        h.acc1_attr = r.second.attr;
        // Only the first record gets the false count. The entries written below are still the real
        // ones, so a reader that trusts the count would walk beyond them.
        h.acc1_count = (uint16_t)(r.second.entries.size() + (n == 0 ? as.bad_count : 0));
        memcpy(buf + at, &h, sizeof h);
        size_t e = at + sizeof h;
        for (auto &x : r.second.entries) {
            access_list l = {};
            snprintf(l.acl_ugname, sizeof l.acl_ugname, "%s", x.name.c_str());
            l.acl_access = x.perms;
            memcpy(buf + e, &l, sizeof l);
            e += sizeof l;
        }
        names.push_back({at, r.first});
        need_names += r.first.size() + 1;
        w = e;
        ++n;
    }
    // w now stands just behind the last record. Each name is copied there and its address patched
    // into the header written earlier, so the pointers lead into the caller's own buffer and last
    // as long as it does.
    for (auto &p : names) {
        char *name = buf + w;
        memcpy(name, p.second.c_str(), p.second.size() + 1);
        memcpy(buf + p.first + offsetof(access_info_1, acc1_resource_name), &name, sizeof name);
        w += p.second.size() + 1;
    }
    return n;
}

// Answers for the exact spelling of the resource, since the map lookup respects case. An unknown
// name gives 2222, and a buffer too small for the one record gives 2123 with nothing packed.
unsigned f_get(const char *server, const char *res, unsigned level, char *buf, unsigned buflen,
               uint16_t *) {
    as.ops.push_back("get " + std::string(server) + " " + res + " " + std::to_string(level));
    if (as.get_err)
        return as.get_err;
    auto it = as.recs.find(res);
    if (it == as.recs.end())
        return 2222;
    bool cut = false;
    pack({{res, it->second}}, buf, buflen, &cut);
    return cut ? 2123 : 0;
}

// Turns a buffer from the code under test back into a Rec. The length must be exactly the header
// plus the counted entries, so a handler that passes its whole work buffer, or a count that
// disagrees with its entries, fails the test here.
Rec unpack(const char *buf, unsigned buflen) {
    Rec r;
    access_info_1 h;
    EXPECT_GE(buflen, sizeof h);
    memcpy(&h, buf, sizeof h);
    r.attr = h.acc1_attr;
    EXPECT_EQ(buflen, sizeof h + h.acc1_count * sizeof(access_list));
    for (unsigned i = 0; i < h.acc1_count; ++i) {
        access_list l;
        memcpy(&l, buf + sizeof h + i * sizeof l, sizeof l);
        r.entries.push_back({l.acl_ugname, l.acl_access});
    }
    return r;
}

// With parmnum 2 the buffer is just the two-byte attribute and the entries stay; with any other
// value the whole record is replaced. A later comparison of entries therefore shows whether an
// attribute change left them alone.
unsigned f_set(const char *, const char *res, unsigned level, const char *buf, unsigned buflen,
               int parmnum) {
    as.ops.push_back("set " + std::string(res) + " " + std::to_string(level) + " " +
                     std::to_string(parmnum));
    if (as.set_err)
        return as.set_err;
    if (parmnum == 2) {
        EXPECT_EQ(buflen, 2u);
        // Joins the bytes low first: 0x30 and 0x0F give 0xF30. The casts to uint8_t matter because
        // a plain char holding 0xF0 may be negative and would spread ones over the high byte.
        as.recs[res].attr = (uint16_t)((uint8_t)buf[0] | (uint8_t)buf[1] << 8);
        return 0;
    }
    as.recs[res] = unpack(buf, buflen);
    return 0;
}

// The resource name comes from the record itself, not from a parameter, so the handler must have
// set that pointer. A name already present gives 2225 and the old record stays as it was.
unsigned f_add(const char *, unsigned level, const char *buf, unsigned buflen) {
    access_info_1 h;
    memcpy(&h, buf, sizeof h);
    as.ops.push_back("add " + std::string(h.acc1_resource_name) + " " + std::to_string(level));
    if (as.add_err)
        return as.add_err;
    if (as.recs.count(h.acc1_resource_name))
        return 2225;
    as.recs[h.acc1_resource_name] = unpack(buf, buflen);
    return 0;
}

unsigned f_del(const char *, const char *res) {
    as.ops.push_back("del " + std::string(res));
    if (as.del_err)
        return as.del_err;
    // erase returns how many records it removed, so deleting the same name twice gives 0 and then
    // 2222.
    return as.recs.erase(res) ? 0 : 2222;
}

// Lists the scripted tree whatever the base is; the base and the recursive flag are only logged
// for the test to check. read counts the records that fitted and total all of them, and both stay
// zero on a plain error.
unsigned f_enum(const char *, const char *base, unsigned recursive, unsigned level, char *buf,
                unsigned buflen, uint16_t *read, uint16_t *total) {
    as.ops.push_back("enum " + std::string(base) + " " + std::to_string(recursive) + " " +
                     std::to_string(level));
    *read = *total = 0;
    // 234 passes this test because it comes with data: the records are packed as usual and the
    // code is returned at the end, as it is when the buffer really is too small.
    if (as.enum_err && as.enum_err != 234)
        return as.enum_err;
    bool cut = false;
    *read = (uint16_t)pack(as.tree, buf, buflen, &cut);
    *total = (uint16_t)as.tree.size();
    return cut || as.enum_err == 234 ? 234 : 0;
}

char use_remote[64];
// Looks the drive up by its exact text, so the caller must cut "x:\\data" down to "x:" first. A
// drive that is not scripted gives 2250, which is how the tests stand for a local drive such as
// C:.
int f_use(const char *, const char *name, int level, char *buf, unsigned, uint16_t *) {
    as.ops.push_back("use " + std::string(name) + " " + std::to_string(level));
    auto it = as.uses.find(name);
    if (it == as.uses.end())
        return 2250;
    if (it->second.first)
        return it->second.first;
    use_info_0 u = {};
    snprintf(u.ui0_local, sizeof u.ui0_local, "%s", name);
    snprintf(use_remote, sizeof use_remote, "%s", it->second.second.c_str());
    // The remote name inside the answer's buffer, as the call places it.
    char *remote = buf + sizeof u;
    strcpy(remote, use_remote);
    u.ui0_remote = remote;
    memcpy(buf, &u, sizeof u);
    return 0;
}

const char RES[] = "\\\\SRV\\disk\\dir";

// Every test starts from an empty script, so errors and records set by one cannot reach the next.
// The six calls are then pointed at the fakes above, and whatever a handler does through them can
// be read back from as.
class NetAccess : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        as = AccScript();
        net_api->NetAccessGetInfo = f_get;
        net_api->NetAccessSetInfo = f_set;
        net_api->NetAccessAdd = f_add;
        net_api->NetAccessDel = f_del;
        net_api->NetAccessEnum = f_enum;
        net_api->NetUseGetInfo = f_use;
    }
    // Runs fn as the body of a command on the given line. printed is cleared after the switches
    // are validated, so the numbers checked later come from fn alone. net_status gives -1 when fn
    // returns normally; that becomes 0 here, while a command that ended itself keeps its status, 2
    // in these tests.
    int run(const std::vector<std::string> &line, const std::function<void()> &fn) {
        net_set_line(line);
        ValidateSwitches(0, access_switches);
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status;
    }
    // A handler on the resource word of the line (ArgList[1]).
    int handler(const std::vector<std::string> &line, void (*h)(char *)) {
        // ArgList[1] is read inside the lambda, after run has set the new line. Read any earlier,
        // it would still belong to the line before.
        return run(line, [h] { h(ArgList[1]); });
    }
    // True once a set or an add was attempted, even one that failed, since the log is written
    // before the error is returned. Reads, drive lookups and deletes do not count. rfind with
    // position 0 is a test for the start of the string.
    bool stored() const {
        for (auto &o : as.ops)
            if (o.rfind("set ", 0) == 0 || o.rfind("add ", 0) == 0)
                return true;
        return false;
    }
};

// Semicolon and comma both separate, and case does not matter. ALL and NONE must stand alone, a
// word may not repeat, and an empty item is an error, even after a trailing separator. The failure
// table puts the same words four bits higher: DELETE;ACL is 0x400 + 0x800 = 0xC00 there.
TEST_F(NetAccess, AuditWordLists) {
    struct Case {
        const char *list;
        bool failure;
        unsigned bits; // or the message the command ends with
        int status;
    };
    const Case cases[] = {
        {"OPEN;WRITE", false, 0x30, -1},
        {"open,Write", false, 0x30, -1},
        {"ALL", false, 0xF0, -1},
        {"none", false, 0, -1},
        {"DELETE;ACL", true, 0xC00, -1},
        {"ALL", true, 0xF00, -1},
        {"ALL,OPEN", false, 3505, 2},
        {"OPEN,ALL", false, 3505, 2},
        {"NONE;NONE", false, 3505, 2},
        {"OPEN,OPEN", false, 3505, 2},
        {"OPEN;BOGUS", false, 3505, 2},
        {"OPEN;", false, 3505, 2},
        {"", false, 3505, 2},
        {"OPENWRITE", false, 3505, 2},
    };
    for (const Case &c : cases) {
        printed.clear();
        unsigned bits = 0;
        int st = net_status(
            [&] { bits = parse_acc_args(c.list, c.failure ? failure_table : success_table); });
        EXPECT_EQ(st, c.status) << c.list;
        if (c.status == -1) {
            EXPECT_EQ(bits, c.bits) << c.list;
        } else {
            // For the failing rows bits holds the message number instead, and it must be the only
            // one printed.
            EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{c.bits})) << c.list;
        }
    }
}

// check_audit gives 1 for /TRAIL alone or with yes, -1 for no and 0 when the switch is absent, so
// absent and no stay apart. A bare or empty audit switch counts as ALL: /SUCCESS:OPEN;WRITE with
// /FAILURE is 0x30 + 0xF00 = 0xF30.
TEST_F(NetAccess, TrailAndAuditSwitches) {
    struct Case {
        std::vector<std::string> switches;
        int trail;
        unsigned audit;
        unsigned msg; // the message check_audit or assemble_audit ends with
    };
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{"/TRAIL"}, 1, 0, 0},
        {{"/TRAIL:yes"}, 1, 0, 0},
        {{"/TRAIL:NO"}, -1, 0, 0},
        {{"/TRAIL:MAYBE"}, 0, 0, 3952},
        {{"/SUCCESS"}, 0, 0xF0, 0},
        {{"/SUCCESS:OPEN;WRITE", "/FAILURE"}, 0, 0xF30, 0},
        {{"/FAILURE:ACL", "/SUCCESS:"}, 0, 0x8F0, 0},
        {{"/SUCCESS:ALL,OPEN"}, 0, 0, 3505},
    };
    for (const Case &c : cases) {
        std::vector<std::string> line = {"access", RES};
        line.insert(line.end(), c.switches.begin(), c.switches.end());
        int trail = 0;
        unsigned audit = 0;
        // Both calls share one net_status, so whichever meets a bad word ends the run and the row
        // needs only one message.
        int st = run(line, [&] {
            trail = check_audit();
            audit = assemble_audit();
        });
        if (c.msg) {
            EXPECT_EQ(st, 2);
            EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{c.msg}));
            continue;
        }
        EXPECT_EQ(st, 0);
        EXPECT_EQ(trail, c.trail) << line.back();
        EXPECT_EQ(audit, c.audit) << line.back();
    }
}

// The reverse of the word lists. 0xA50 splits into 0x50, OPEN and DELETE, and 0xA00, WRITE and
// ACL. A side with all four bits reads ALL, a side with none is left out, and each side shown ends
// in two spaces.
TEST_F(NetAccess, AuditText) {
    const std::pair<unsigned, const char *> cases[] = {
        {0, ""},
        {0xF0, "SUCCESS:ALL  "},
        {0x130, "SUCCESS:OPEN;WRITE  FAILURE:OPEN  "},
        {0xF80, "SUCCESS:ACL  FAILURE:ALL  "},
        {0xA50, "SUCCESS:OPEN;DELETE  FAILURE:WRITE;ACL  "},
    };
    for (auto &c : cases) {
        // audit_str hands over a buffer that the caller must release with lmfree, so the text is
        // compared before that.
        char *t = audit_str(c.first);
        EXPECT_EQ(std::string(t), c.second) << std::hex << c.first;
        lmfree(t);
    }
}

// Letters work in either case, and both an empty value and n give no permissions. Y depends on the
// type of the resource: 0x37 for the path scripted as 0x2006, but only 0x03 for the one scripted
// as 0x2B02. That is why the path types are set before the loop.
TEST_F(NetAccess, PermissionWords) {
    fake.path_types["C:\\data"] = 0x2006;
    fake.path_types["\\PIPE\\x"] = 0x2B02;
    struct Case {
        const char *res;
        const char *value;
        unsigned bits;
    };
    const Case cases[] = {
        {"C:\\data", "", 0},           {"C:\\data", "n", 0},    {"C:\\data", "rw", 0x03},
        {"C:\\data", "RWCXDAP", 0x7F}, {"C:\\data", "y", 0x37}, {"\\PIPE\\x", "Y", 0x03},
    };
    for (const Case &c : cases) {
        // Starts at a value no row expects, so a call that never assigns bits cannot pass as the
        // zero of the first two rows.
        unsigned bits = 99;
        EXPECT_EQ(net_status([&] { bits = set_perm_bits(c.res, c.value); }), -1) << c.value;
        EXPECT_EQ(bits, c.bits) << c.res << " " << c.value;
    }
}

// A drive with a remote name is replaced by it and the rest of the path follows. The answers 2102,
// 2138 and 2250 (c: is not scripted) leave the drive as typed, while 53 ends the command. Slashes
// become backslashes in each case, and paths that start with a slash or backslash are not looked
// up.
TEST_F(NetAccess, RedirectedDrives) {
    as.uses["x:"] = {0, "\\\\srv\\share"};
    as.uses["y:"] = {2102, ""};
    as.uses["z:"] = {2138, ""};
    as.uses["w:"] = {53, ""};
    struct Case {
        const char *typed;
        const char *net; // null: the command ends with 53
        bool looked_up;
    };
    const Case cases[] = {
        {"x:\\data", "\\\\srv\\share\\data", true},
        {"x:/data/sub", "\\\\srv\\share\\data\\sub", true},
        {"x:", "\\\\srv\\share", true},
        {"x:\\", "\\\\srv\\share", true},
        {"c:/dir/f", "c:\\dir\\f", true},
        {"y:\\a", "y:\\a", true},
        {"z:\\a", "z:\\a", true},
        {"\\\\srv\\share\\d", "\\\\srv\\share\\d", false},
        {"/PIPE/x", "\\PIPE\\x", false},
        {"w:\\a", nullptr, true},
    };
    for (const Case &c : cases) {
        as.ops.clear();
        printed.clear();
        // expand_path takes a plain char pointer, so it gets a writable copy and not the literal
        // in the table.
        std::string typed = c.typed;
        char netname[256] = "";
        int st = net_status([&] { expand_path(typed.data(), netname, sizeof netname); });
        // Checked before the failing row leaves the loop, so w: too must have reached the lookup
        // and not been refused earlier.
        EXPECT_EQ(!as.ops.empty(), c.looked_up) << c.typed;
        if (!c.net) {
            EXPECT_EQ(st, 2);
            EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455, 53}));
            continue;
        }
        EXPECT_EQ(st, -1) << c.typed;
        EXPECT_STREQ(netname, c.net) << c.typed;
    }
}

// The entries are scripted out of order, so the expected text also proves the sort. admins carries
// the group bit 0x8000, which shows as a star and puts it first; the users follow by name. A
// permission word of 0 is shown as (none).
TEST_F(NetAccess, ShowsOneRecordGroupsFirstTwoToALine) {
    as.recs[RES] = {
        0x130,
        {{"bob", 0x03}, {"admins", 0x807F}, {"averyveryverylongusername", 0x01}, {"Anne", 0}}};
    ASSERT_EQ(handler({"access", RES}, access_display_resource), 0) << out;
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6464, 3500}));
    std::string ten(10, ' ');
    // Pads a cell to 29 characters. The longest here has 22: the 25-letter name is cut to 19
    // letters and a tilde, then :R follows.
    auto col = [](const std::string &s) { return s + std::string(29 - s.size(), ' '); };
    std::string want = std::string(RES) + "   Audited: SUCCESS:OPEN;WRITE  FAILURE:OPEN  \n" + ten +
                       col("*admins:RWCXDAP") + ten + col("Anne:(none)") + "\n" + ten +
                       col("averyveryverylongus~:R") + ten + col("bob:RW") + "\n";
    EXPECT_NE(out.find(want), std::string::npos) << out;
    // Showing a record costs one read at level 1. The server passed along is the first part of the
    // resource name.
    EXPECT_EQ(as.ops, (std::vector<std::string>{"get \\\\SRV " + std::string(RES) + " 1"}));

    // Everything audited, and an odd count closing its line.
    as.recs[RES] = {1, {{"bob", 0x03}}};
    ASSERT_EQ(handler({"access", RES}, access_display_resource), 0);
    EXPECT_NE(
        out.find(std::string(RES) + "   All access is audited.\n" + ten + col("bob:RW") + "\n"),
        std::string::npos)
        << out;

    as.get_err = 2222;
    EXPECT_EQ(handler({"access", RES}, access_display_resource), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2222}));
}

// A count from outside must be checked against the buffer before the entries are walked: 301 * 260
// = 78260 bytes, more than 65535. bad_count stays set for the second half, so the same bad count
// arrives once through the single read and once through the tree.
TEST_F(NetAccess, MalformedRecordsEndWith2140) {
    as.recs[RES] = {0, {{"bob", 3}}};
    as.bad_count = 300; // 301 entries of 260 bytes do not fit in 65535
    EXPECT_EQ(handler({"access", RES}, access_display_resource), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2140}));
    as.tree = {{"\\a", {0, {{"bob", 3}}}}};
    EXPECT_EQ(handler({"access", "C:\\", "/TREE"}, access_display), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2140}));
}

TEST_F(NetAccess, TreeSortedWithoutRegardToCase) {
    as.tree = {{"\\b", {0, {{"bob", 3}}}},
               {"\\A", {0xF0, {}}},
               {"\\a\\x", {0, {{"x", 1}, {"y", 2}, {"z", 4}}}}};
    ASSERT_EQ(handler({"access", "C:\\", "/TREE"}, access_display), 0) << out;
    // The drive is checked for redirection first; only then is the tree read, recursively and at
    // level 1.
    EXPECT_EQ(as.ops, (std::vector<std::string>{"use C: 0", "enum C:\\ 1 1"}));
    // The script lists \\b first, so finding it last shows the sort. "C:\\" and "\\A" join with a
    // single backslash, and a record without audit bits ends its line right after three spaces.
    size_t a = out.find("C:\\A   Audited: SUCCESS:ALL"), ax = out.find("C:\\a\\x   \n"),
           b = out.find("C:\\b   \n");
    EXPECT_TRUE(a != std::string::npos && ax != std::string::npos && b != std::string::npos) << out;
    EXPECT_TRUE(a < ax && ax < b) << out;
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6464, 3500}));

    // Another typed resource comes before each record's name.
    ASSERT_EQ(handler({"access", "C:\\data", "/TREE"}, access_display), 0) << out;
    EXPECT_NE(out.find("C:\\data\\a\\x   \n"), std::string::npos) << out;

    // 234 is not a failure: the status is still 0 and the header is printed, but the closing
    // message is 3513 in place of 3500.
    as.enum_err = 234;
    ASSERT_EQ(handler({"access", "C:\\", "/TREE"}, access_display), 0);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6464, 3513}));

    // An empty tree is no error either: 3683 stands alone, without header or closing line. Another
    // error such as 53 ends the command with 6455 followed by the code.
    as.tree.clear();
    as.enum_err = 0;
    EXPECT_EQ(handler({"access", "C:\\", "/TREE"}, access_display), 0);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3683}));
    as.enum_err = 53;
    EXPECT_EQ(handler({"access", "C:\\", "/TREE"}, access_display), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455, 53}));
}

TEST_F(NetAccess, AddsRecordsWithTheirAudit) {
    fake.path_types["C:\\new"] = 0x2006;
    ASSERT_EQ(handler({"access", "C:\\new", "bob:RW", "tuser:Y", "/ADD"}, access_add), 0) << out;
    EXPECT_EQ(as.recs["C:\\new"].attr, 0);
    EXPECT_EQ(as.recs["C:\\new"].entries, (std::vector<Entry>{{"bob", 0x03}, {"tuser", 0x37}}));
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3500}));

    // Without name words the record is still created, with no entries.
    ASSERT_EQ(handler({"access", "C:\\t", "/ADD", "/TRAIL"}, access_add), 0);
    EXPECT_EQ(as.recs["C:\\t"].attr, 1);
    EXPECT_TRUE(as.recs["C:\\t"].entries.empty());

    // The audit switches follow the add with the attribute alone.
    as.ops.clear();
    ASSERT_EQ(handler({"access", "C:\\s", "/ADD", "/SUCCESS:OPEN"}, access_add), 0);
    EXPECT_EQ(as.ops, (std::vector<std::string>{"use C: 0", "add C:\\s 1", "set C:\\s 1 2"}));
    EXPECT_EQ(as.recs["C:\\s"].attr, 0x10);

    // An existing record, and a bad word before anything is stored.
    EXPECT_EQ(handler({"access", "C:\\new", "/ADD"}, access_add), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2225}));
    as.ops.clear();
    // The first bob:RW is good, but Q is not a permission letter. The whole list has to be parsed
    // before the add, or a partly built record would be stored.
    EXPECT_EQ(handler({"access", "C:\\z", "bob:RW", "bob:RQ", "/ADD"}, access_add), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6432}));
    EXPECT_FALSE(stored());
}

// The steps build on one another: each starts from the record the last one stored. The grant puts
// dora at the end with R, W and C, 0x07, and leaves the attribute alone because no audit switch
// was typed.
TEST_F(NetAccess, GrantChangeRevoke) {
    as.recs[RES] = {0x30, {{"admins", 0x807F}, {"bob", 0x01}, {"carl", 0x03}}};
    ASSERT_EQ(handler({"access", RES, "dora:RWC", "/GRANT"}, access_grant), 0) << out;
    EXPECT_EQ(as.recs[RES].entries.back(), (Entry{"dora", 0x07}));
    EXPECT_EQ(as.recs[RES].attr, 0x30);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3500}));

    // A change keeps the group mark; /TRAIL:NO clears the attribute.
    ASSERT_EQ(handler({"access", RES, "ADMINS:R", "bob:n", "/CHANGE", "/TRAIL:NO"}, access_change),
              0);
    // ADMINS finds admins without regard to case, the stored spelling stays, and 0x807F becomes
    // 0x8001: new letters, old group bit. bob:n sets 0 but keeps the entry, since only a revoke
    // removes it.
    EXPECT_EQ(as.recs[RES].entries[0], (Entry{"admins", 0x8001}));
    EXPECT_EQ(as.recs[RES].entries[1], (Entry{"bob", 0}));
    EXPECT_EQ(as.recs[RES].attr, 0);

    // A revoke moves the following entries up.
    ASSERT_EQ(handler({"access", RES, "bob", "/REVOKE"}, access_revoke), 0);
    EXPECT_EQ(as.recs[RES].entries,
              (std::vector<Entry>{{"admins", 0x8001}, {"carl", 0x03}, {"dora", 0x07}}));
}

// Every bad word ends the command with its message, status 2, and nothing is stored, even when
// earlier words were good.
TEST_F(NetAccess, BadWordsStoreNothing) {
    struct Case {
        std::vector<std::string> words;
        void (*h)(char *);
        unsigned msg;
    };
    // 6430 means the name is already listed, whether in the record or earlier on the same line.
    // 6431 means it is not in the record. 6432 covers a wrong letter as well as a missing colon,
    // and 3742 a name with a character that is not allowed.
    const Case cases[] = {
        {{"eve:R", "bob:R", "/GRANT"}, access_grant, 6430},
        {{"eve:R", "eve:W", "/GRANT"}, access_grant, 6430},
        {{"eve:R", "bob:RQ", "/GRANT"}, access_grant, 6432},
        {{"bob:R", "eve:R", "/CHANGE"}, access_change, 6431},
        {{"bob:R", "nocolon", "/CHANGE"}, access_change, 6432},
        {{"bob", "eve", "/REVOKE"}, access_revoke, 6431},
        {{"bob", "bad*name", "/REVOKE"}, access_revoke, 3742},
        {{"bob:R", "/GRANT", "/TRAIL:MAYBE"}, access_change, 3952},
    };
    for (const Case &c : cases) {
        as.recs[RES] = {0, {{"bob", 0x01}}};
        as.ops.clear();
        std::vector<std::string> line = {"access", RES};
        line.insert(line.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(handler(line, c.h), 2) << c.words[1];
        EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{c.msg})) << c.words[1];
        EXPECT_FALSE(stored()) << c.words[1];
        // Looks at the record itself besides the log, so a change made in any other way would show
        // as well.
        EXPECT_EQ(as.recs[RES].entries, (std::vector<Entry>{{"bob", 0x01}}));
    }
}

TEST_F(NetAccess, TrailAuditAndDelete) {
    as.recs[RES] = {0x130, {{"bob", 0x01}}};
    ASSERT_EQ(handler({"access", RES, "/TRAIL:YES"}, access_trail), 0);
    EXPECT_EQ(as.recs[RES].attr, 1); // the success and failure bits dropped
    EXPECT_EQ(as.recs[RES].entries, (std::vector<Entry>{{"bob", 0x01}}));
    ASSERT_EQ(handler({"access", RES, "/TRAIL:NO"}, access_trail), 0);
    EXPECT_EQ(as.recs[RES].attr, 0);
    as.ops.clear();
    EXPECT_EQ(handler({"access", RES, "/TRAIL:MAYBE"}, access_trail), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3952}));
    EXPECT_FALSE(stored());

    ASSERT_EQ(handler({"access", RES, "/SUCCESS:OPEN;WRITE", "/FAILURE"}, access_audit), 0);
    // The new bits replace the attribute: 0x30 for the two success words plus 0xF00 for the bare
    // /FAILURE.
    EXPECT_EQ(as.recs[RES].attr, 0xF30);
    as.ops.clear();
    EXPECT_EQ(handler({"access", RES, "/SUCCESS:OPEN,OPEN"}, access_audit), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{3505}));
    EXPECT_FALSE(stored());
    // set_err stays set for the rest of the test. The deletes below are not affected, since f_del
    // looks only at del_err.
    as.set_err = 50;
    EXPECT_EQ(handler({"access", RES, "/FAILURE:ACL"}, access_audit), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{6455, 50}));

    ASSERT_EQ(handler({"access", RES, "/DELETE"}, access_del), 0);
    EXPECT_FALSE(as.recs.count(RES));
    EXPECT_EQ(handler({"access", RES, "/DELETE"}, access_del), 2);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{2222}));
}

// The grammar sends each form to its handler.
TEST_F(NetAccess, FormsReachTheirHandlers) {
    fake.path_types[RES] = 0x2002;
    as.tree = {{"", {0, {}}}};
    struct Case {
        std::vector<std::string> line;
        const char *op;
    };
    const Case cases[] = {
        {{"access", RES}, "get"},
        {{"access", RES, "/TREE"}, "enum"},
        {{"access", RES, "/TRAIL"}, "set"},
        {{"access", RES, "/SUCCESS:ACL"}, "set"},
        {{"access", RES, "eve:R", "/GRANT"}, "set"},
        {{"access", RES, "bob:RW", "/CHANGE"}, "set"},
        {{"access", RES, "bob", "/REVOKE"}, "set"},
        {{"access", RES, "/DELETE"}, "del"},
    };
    for (const Case &c : cases) {
        // The record is put back for every form, because earlier rows change or delete it and
        // CHANGE and REVOKE need bob to be there.
        as.recs[RES] = {0, {{"bob", 0x01}}};
        as.ops.clear();
        net_set_line(c.line);
        testing::internal::CaptureStdout();
        int st = net_status([] { os2cmd(); });
        std::string o = testing::internal::GetCapturedStdout();
        // The status comes straight from net_status here, without the mapping in run, so normal
        // completion is -1.
        EXPECT_EQ(st, -1) << c.line.back() << o;
        ASSERT_FALSE(as.ops.empty()) << c.line.back();
        // Only the last call is compared, by its first word, since a form that stores may look up
        // or read something before.
        EXPECT_EQ(as.ops.back().substr(0, strlen(c.op)), c.op) << c.line.back();
    }
}

} // namespace
