// net perms and net auditing against a scripted access-list API: the entries SetPerms and
// SetAuditing append for each setting form, the settings each kind of resource takes, the
// folding and naming of the display, and the handlers' per-word answers, their endings and
// what they store.
#include "netfake.h"

#include "net/handlers.h"
#include "net/netperms.h"

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Expected and stored lists are compared as vectors of this type, so the order of the entries
// counts as well as their content. The name includes its domain.
struct Entry {
    std::string name;
    uint32_t access;
    uint32_t flags;
    bool operator==(const Entry &o) const {
        return name == o.name && access == o.access && flags == o.flags;
    }
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.name << " 0x" << std::hex << e.access << " 0x" << e.flags << std::dec
              << "}";
}

// perms and audits are what f_get serves; stored and the fields around it are what f_set last
// received. The two sides are not linked: a test that wants a second command to see the result of
// the first copies stored into perms or audits.
struct Script {
    uint32_t type = ACCESS_KIND_DIRECTORY;
    std::string owner = "DOM\\admin";
    std::vector<Entry> perms, audits;
    uint32_t get_err = 0, set_err = 0;
    bool corrupt = false;
    std::vector<std::string> calls;
    // What the last store held.
    int stores = 0;
    uint16_t stored_parts = 0;
    std::string stored_owner;
    std::vector<Entry> stored;
} sc;

// A record as the library builds it: the header, the permission entries, the audit entries.
uint32_t f_get(char *resource, uint32_t level, uint16_t parts, void **info) {
    sc.calls.push_back("Get " + std::string(resource) + " " + std::to_string(level) + " " +
                       std::to_string(parts));
    *info = nullptr;
    if (sc.get_err)
        return sc.get_err;
    BUFFER_DESCRIPTOR *st = nullptr;
    NetAccessInitBuffer(&st);
    // The counts cover just the parts asked for, and the same bits decide below which entries
    // follow. A header that counted entries left out of the record would not match it.
    ACCESS_INFO head{resource, sc.owner.data(),
                     (parts & ACCESS_PART_PERMISSIONS) ? (uint32_t)sc.perms.size() : 0,
                     (parts & ACCESS_PART_AUDITING) ? (uint32_t)sc.audits.size() : 0, sc.type};
    void *rec = nullptr;
    NetAccessFillBuffer(st, 1, &head, &rec);
    auto add = [&](const std::vector<Entry> &v) {
        for (const Entry &e : v) {
            ACCESS_LIST_ENTRY le{const_cast<char *>(e.name.c_str()), e.access, e.flags};
            NetAccessFillBuffer(st, 2, &le, &rec);
        }
    };
    if (parts & ACCESS_PART_PERMISSIONS)
        add(sc.perms);
    if (parts & ACCESS_PART_AUDITING)
        add(sc.audits);
    // Claims far more entries than the record holds, so code that believed the count would walk
    // off its end.
    if (sc.corrupt)
        static_cast<ACCESS_INFO *>(rec)->PermissionCount = 60000;
    *info = rec;
    // Detaches the record from the descriptor before the close, so that closing does not take it
    // along and the caller gets a live record.
    st->Buffer = nullptr;
    NetAccessCloseBuffer(&st);
    return 0;
}

uint32_t f_set(char *resource, uint32_t level, uint16_t parts, const void *info) {
    sc.calls.push_back("Set " + std::string(resource) + " " + std::to_string(level) + " " +
                       std::to_string(parts));
    sc.stores++;
    sc.stored_parts = parts;
    const auto *h = static_cast<const ACCESS_INFO *>(info);
    sc.stored_owner = h->OwnerName ? h->OwnerName : "";
    sc.stored.clear();
    const auto *e = reinterpret_cast<const ACCESS_LIST_ENTRY *>(h + 1);
    // Permission entries come first in a record, so the audit entries start after them: with two
    // permissions and three audits they are e[2] to e[4]. With no permissions counted they start
    // at 0.
    uint32_t first = parts == ACCESS_PART_AUDITING ? h->PermissionCount : 0;
    uint32_t n = parts == ACCESS_PART_AUDITING ? h->AuditCount : h->PermissionCount;
    for (uint32_t i = first; i < first + n; ++i)
        sc.stored.push_back({e[i].AccountName, e[i].Access, e[i].Flags});
    return sc.set_err;
}

// The entries one setting appends to a fresh record.
std::vector<Entry>
set_entries(const std::function<unsigned(char *, BUFFER_DESCRIPTOR *, void **)> &set) {
    BUFFER_DESCRIPTOR *st = nullptr;
    NetAccessInitBuffer(&st);
    ACCESS_INFO head{const_cast<char *>("r"), const_cast<char *>(""), 0, 0, 4};
    void *rec = nullptr;
    NetAccessFillBuffer(st, 1, &head, &rec);
    char name[] = "DOM\\bob";
    EXPECT_EQ(set(name, st, &rec), 0u);
    std::vector<Entry> out;
    // The count is worked out from the fixed data in use, less the header, and not from the
    // header's own counts, which start at 0 here. Two entries thus take sizeof(ACCESS_INFO) plus
    // twice sizeof(ACCESS_LIST_ENTRY).
    size_t n =
        (size_t)(st->FixedDataEnd - st->Buffer - sizeof(ACCESS_INFO)) / sizeof(ACCESS_LIST_ENTRY);
    auto *e = reinterpret_cast<ACCESS_LIST_ENTRY *>(static_cast<ACCESS_INFO *>(rec) + 1);
    // Names are copied into strings here because closing the buffer below ends the life of what
    // AccountName points to.
    for (size_t i = 0; i < n; ++i)
        out.push_back({e[i].AccountName, e[i].Access, e[i].Flags});
    NetAccessCloseBuffer(&st);
    return out;
}

// The numbers printed, without the pointer to more help (3514) that follows some errors.
std::vector<unsigned> shown() {
    std::vector<unsigned> n;
    for (unsigned m : printed_numbers())
        if (m != 3514)
            n.push_back(m);
    return n;
}

// Builds the 36-column name field of the display: column 0 holds "*" for a group, the name starts
// in column 1 and spaces fill the rest. field("Staff", true) is "*Staff" and 30 spaces.
std::string field(const std::string &name, bool group = false) {
    std::string f(36, ' ');
    if (group)
        f[0] = '*';
    f.replace(1, name.size(), name);
    return f;
}

class NetPerms : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        net_test_setup();
        sc = Script();
        // Entry names carry this server's name as their domain (a standalone ServerNT).
        Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
        net_api->NetAccessGetInfoAny = f_get;
        net_api->NetAccessSetInfoAny = f_set;
    }
    // Switches are checked against the handler's own table before it runs, and printed is cleared
    // after that, so tests see the handler's messages alone. A handler that returns without an
    // exit counts as status 0.
    int run(const std::vector<std::string> &line, const SwitchTab *table,
            const std::function<void()> &fn) {
        net_set_line(line);
        ValidateSwitches(0, table);
        printed.clear();
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status;
    }
    int perms(const std::vector<std::string> &line, void (*fn)(char *)) {
        // The lambda reads ArgList[1] when run calls it, and by then net_set_line has filled the
        // list. Read any earlier, it would not be this line's resource.
        return run(line, perms_switches, [&] { fn(ArgList[1]); });
    }
    int auditing(const std::vector<std::string> &line, void (*fn)(char *)) {
        return run(line, auditing_switches, [&] { fn(ArgList[1]); });
    }
};

TEST_F(NetPerms, SetPermsEntriesOfEachForm) {
    // On a directory a setting makes up to two entries. The first carries flags 0x02, or 0x00 when
    // "*" follows the letters; the one for the part after the colon carries 0x09. Without a
    // directory there is a single entry with flags 0x00.
    struct Case {
        const char *text;
        int directory;
        std::vector<std::pair<uint32_t, uint32_t>> entries; // mask, flags
    };
    // Traced through, RX*:R gives RX as 0x09 with flags 0x00, then R as 0x01 with flags 0x09.
    // AddRead is the name whose two masks differ, 0x0B and 0x09, while List and Add have no second
    // entry.
    const Case cases[] = {
        {"Read", 1, {{0x09, 0x02}, {0x09, 0x09}}},
        {"read", 1, {{0x09, 0x02}, {0x09, 0x09}}},
        {"List", 1, {{0x09, 0x02}}},
        {"NoAccess", 1, {{0x00, 0x02}, {0x00, 0x09}}},
        {"Add", 1, {{0x0A, 0x02}}},
        {"AddRead", 1, {{0x0B, 0x02}, {0x09, 0x09}}},
        {"Change", 1, {{0x1B, 0x02}, {0x1B, 0x09}}},
        {"FullControl", 1, {{0xDB, 0x02}, {0xDB, 0x09}}},
        {"RX*:R", 1, {{0x09, 0x00}, {0x01, 0x09}}},
        {"RX", 1, {{0x09, 0x02}}},
        {"rx*", 1, {{0x09, 0x00}}},
        {"RWXDPO:RW", 1, {{0xDB, 0x02}, {0x03, 0x09}}},
        {"N", 1, {{0x00, 0x02}}},
        {"N:R", 1, {{0x00, 0x02}, {0x01, 0x09}}},
        {"Read", 0, {{0x09, 0x00}}},
        {"FullControl", 0, {{0xDB, 0x00}}},
        {"WD", 0, {{0x12, 0x00}}},
        {"N", 0, {{0x00, 0x00}}},
    };
    for (const Case &c : cases) {
        // SetPerms writes into the text while it splits it, so every case needs a writable copy.
        std::string text = c.text;
        auto got = set_entries([&](char *name, BUFFER_DESCRIPTOR *st, void **rec) {
            return SetPerms(name, text.data(), c.directory, st, rec);
        });
        std::vector<Entry> want;
        for (auto &e : c.entries)
            want.push_back({"DOM\\bob", e.first, e.second});
        EXPECT_EQ(got, want) << c.text << " directory " << c.directory;
        // The "*" and the colon are put back.
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(NetPerms, SettingsEachResourceTakes) {
    struct Case {
        const char *word;
        unsigned type;
        bool ok;
    };
    // Files take letters or a standard name, but no "*" and no second part; shares take standard
    // names alone; directories also take the two-part form, though not after a standard name.
    // Twenty letters is the limit, even when they repeat. A word without a colon has no setting
    // and is refused.
    const Case cases[] = {
        {"bob:RWXDPO", ACCESS_KIND_FILE, true},
        {"bob:RWXDPOQ", ACCESS_KIND_FILE, false}, // Q is no letter
        {"bob:N", ACCESS_KIND_FILE, true},
        {"bob:Read", ACCESS_KIND_FILE, true},
        {"bob:List", ACCESS_KIND_FILE, false}, // a directory's name only
        {"bob:RX*:R", ACCESS_KIND_FILE, false},
        {"bob:RX:R", ACCESS_KIND_FILE, false},
        {"bob:RRRRRRRRRRRRRRRRRRRRR", ACCESS_KIND_FILE, false}, // 21 letters
        {"bob:RRRRRRRRRRRRRRRRRRRR", ACCESS_KIND_FILE, true},   // 20
        {"DOM\\bob:R", ACCESS_KIND_FILE, true},
        {"bob:Read", ACCESS_KIND_SHARE, true},
        {"bob:FullControl", ACCESS_KIND_SHARE, true},
        {"bob:R", ACCESS_KIND_SHARE, false},
        {"bob:List", ACCESS_KIND_SHARE, false},
        {"bob:RX*:R", ACCESS_KIND_DIRECTORY, true},
        {"bob:List", ACCESS_KIND_DIRECTORY, true},
        {"bob:Read:R", ACCESS_KIND_DIRECTORY, false},
        {"bob:RQ", ACCESS_KIND_DIRECTORY, false},
        {"bob:R", ACCESS_KIND_PRINTQ, false},
        {"bob", ACCESS_KIND_FILE, false},
    };
    for (const Case &c : cases) {
        std::string w = c.word;
        EXPECT_EQ(IsAppropriatePermsSetting(w.data(), c.type) != 0, c.ok)
            << c.word << " type " << c.type;
    }
}

TEST_F(NetPerms, StandardNamesOfTriples) {
    struct Case {
        // The three parts are the resource's own, the subdirectories' and the one a setting gives
        // after the colon. Each pairs a mask with a flag saying whether the part is there, which
        // separates NoAccess, a mask of 0 that is present, from a part not given at all.
        PermTriple t;
        int directory;
        const char *name;
    };
    // Read and List share the mask 0x09 and differ in the third part alone. Without a directory
    // just the first part is given: 0x1B is Change there, and 0x03 fits no name, so it falls to
    // SpecialAccess.
    const Case cases[] = {
        {{{0x09, 1}, {0x09, 1}, {0x09, 1}}, 1, "Read"},
        {{{0x09, 1}, {0x09, 1}, {0, 0}}, 1, "List"},
        // Without an own part, the subdirectory part decides.
        {{{0, 0}, {0x09, 1}, {0, 0}}, 1, "List"},
        {{{0x09, 1}, {0, 0}, {0x01, 1}}, 1, "SpecialAccess"},
        // Own parts that differ never match, whatever the subdirectories inherit.
        {{{0x1B, 1}, {0x09, 1}, {0x09, 1}}, 1, "SpecialAccess"},
        {{{0x00, 1}, {0x00, 1}, {0x00, 1}}, 1, "NoAccess"},
        {{{0xDB, 1}, {0xDB, 1}, {0xDB, 1}}, 1, "FullControl"},
        {{{0x09, 1}, {0, 0}, {0, 0}}, 0, "Read"},
        {{{0x1B, 1}, {0, 0}, {0, 0}}, 0, "Change"},
        {{{0x03, 1}, {0, 0}, {0, 0}}, 0, "SpecialAccess"},
    };
    for (const Case &c : cases) {
        char text[64] = "";
        MapStandardPerms(&c.t, c.directory, text, sizeof text);
        EXPECT_STREQ(text, c.name) << c.name;
    }
    // Lower-case letters count too, and N stands for an empty mask.
    EXPECT_EQ(IndividualPermsToMask("rwxdpo"), 0xDBu);
    EXPECT_EQ(IndividualPermsToMask("N"), 0u);
}

TEST_F(NetPerms, DisplayFoldsRunsGroupsFirst) {
    std::string long_name = "SRV\\" + std::string(40, 'a');
    // Entries of one name that follow each other fold into one line. Groups are expected first,
    // then users by displayed name without regard to case, so bob comes before Carl. 0x8000 marks
    // a group and does not show up among the letters.
    sc.perms = {
        {"SRV\\zed", 0x09, 0x02},
        {"SRV\\zed", 0x09, 0x09},
        {"SRV\\Staff", 0x8000 | 0x1B, 0x02},
        {"SRV\\Staff", 0x8000 | 0x1B, 0x09},
        {"SRV\\bob", 0x09, 0x00},
        {"SRV\\bob", 0x01, 0x09},
        {"SRV\\Carl", 0xDB, 0x02},
        {"OTHER\\dee", 0x00, 0x02},
        {long_name, 0x03, 0x02},
    };
    ASSERT_EQ(perms({"perms", "\\\\SRV\\disk\\dir"}, perms_display_resource), 0);
    auto l = lines_of(out);
    std::vector<std::string> runs;
    // Picks the entry lines out of the headings: at least a full name field wide, starting with
    // "*" or a space, and with a bracketed mask.
    for (auto &x : l)
        if (x.size() >= 36 && (x[0] == '*' || x[0] == ' ') && x.find('(') != std::string::npos)
            runs.push_back(x);
    std::string cut = std::string(33, 'a') + "~";
    std::vector<std::string> want = {
        field("Staff", true) + "Change(RWXD)(RWXD)",
        field(cut) + "SpecialAccess(RW)(NotSpecified)",
        field("bob") + "SpecialAccess(RX)*(R)",
        field("Carl") + "SpecialAccess(All)(NotSpecified)",
        field("OTHER\\dee") + "SpecialAccess(None)(NotSpecified)",
        field("zed") + "Read(RX)(RX)",
    };
    EXPECT_EQ(runs, want) << out;
    EXPECT_NE(out.find("    \\\\SRV\\disk\\dir   \n"), std::string::npos) << out;
    EXPECT_NE(out.find("       DOM\\admin\n"), std::string::npos) << out;
    EXPECT_EQ(sc.calls, std::vector<std::string>{"Get \\\\SRV\\disk\\dir 2 5"});
    EXPECT_EQ(shown(), (std::vector<unsigned>{6414, 6415, 6416, 3500}));
}

TEST_F(NetPerms, DisplayOfAFileUsesTheObjectNames) {
    sc.type = ACCESS_KIND_FILE;
    sc.perms = {{"SRV\\bob", 0x09, 0}, {"SRV\\eve", 0x1B, 0}, {"SRV\\fay", 0x12, 0}};
    ASSERT_EQ(perms({"perms", "c:\\f"}, perms_display_resource), 0);
    EXPECT_NE(out.find(field("bob") + "Read(RX)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(field("eve") + "Change(RWXD)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(field("fay") + "SpecialAccess(WD)\n"), std::string::npos) << out;
}

TEST_F(NetPerms, GrantAddsEntriesAndRefusesNamesWithEntries) {
    sc.perms = {{"SRV\\sue", 0xDB, 0x02}};
    ASSERT_EQ(perms({"perms", "\\\\SRV\\disk\\dir", "bob:RX*:R", "/GRANT"}, perms_grant), 0);
    EXPECT_EQ(sc.stored,
              (std::vector<Entry>{
                  {"SRV\\sue", 0xDB, 0x02}, {"SRV\\bob", 0x09, 0x00}, {"SRV\\bob", 0x01, 0x09}}));
    EXPECT_EQ(sc.stored_parts, ACCESS_PART_PERMISSIONS);
    EXPECT_EQ(shown(), std::vector<unsigned>{3500});

    // A second grant to a name with entries fails for that word; the others are stored.
    sc.perms = sc.stored;
    int st = perms({"perms", "\\\\SRV\\disk\\dir", "bob:Read", "kim:Read", "sue:R", "/GRANT"},
                   perms_grant);
    EXPECT_EQ(st, 1);
    // bob and sue give 6430 each, while kim's two entries join the three already there. 3504 with
    // status 1 then reports the partial success in place of 3500.
    EXPECT_EQ(shown(), (std::vector<unsigned>{6430, 6430, 3504}));
    EXPECT_EQ(printed[0].ins, std::vector<std::string>{"bob"});
    ASSERT_EQ(sc.stored.size(), 5u);
    EXPECT_EQ(sc.stored[3], (Entry{"SRV\\kim", 0x09, 0x02}));
    EXPECT_EQ(sc.stored[4], (Entry{"SRV\\kim", 0x09, 0x09}));
}

TEST_F(NetPerms, EveryWordFailingStoresNothing) {
    sc.type = ACCESS_KIND_FILE;
    sc.perms = {{"SRV\\bob", 0x09, 0}};
    int st = perms({"perms", "c:\\f", "bob:R", "kim:RWXDPOQ", "lee:RX*:R", "/GRANT"}, perms_grant);
    EXPECT_EQ(st, 1);
    // bob already has an entry, Q is no permission letter and "*" is not for files. With nothing
    // changed there is no store, and no 3504 either, as that number marks a command that was
    // partly done.
    EXPECT_EQ(shown(), (std::vector<unsigned>{6430, 6432, 6432}));
    EXPECT_EQ(sc.stores, 0);
}

TEST_F(NetPerms, ChangeReplacesInPlaceAndRevokeDrops) {
    sc.perms = {{"SRV\\eve", 0xDB, 0x02},
                {"SRV\\bob", 0x09, 0x02},
                {"SRV\\amy", 0x01, 0x00},
                {"SRV\\bob", 0x09, 0x09}};
    ASSERT_EQ(perms({"perms", "\\\\SRV\\disk\\dir", "BOB:Change", "/CHANGE"}, perms_change), 0);
    // The two new entries take the place of the first bob entry, ahead of amy, and the later bob
    // entry disappears. The match ignores letter case, but the name is stored as typed.
    EXPECT_EQ(sc.stored, (std::vector<Entry>{{"SRV\\eve", 0xDB, 0x02},
                                             {"SRV\\BOB", 0x1B, 0x02},
                                             {"SRV\\BOB", 0x1B, 0x09},
                                             {"SRV\\amy", 0x01, 0x00}}));
    sc.perms = sc.stored;
    sc.stores = 0;
    int st = perms({"perms", "\\\\SRV\\disk\\dir", "kim:R", "amy:RW", "/CHANGE"}, perms_change);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(shown(), (std::vector<unsigned>{6431, 3504}));
    EXPECT_EQ(sc.stores, 1);
    // The old flags 0x00 are not kept: RW without "*" gives 0x02.
    EXPECT_EQ(sc.stored.back(), (Entry{"SRV\\amy", 0x03, 0x02}));

    sc.perms = sc.stored;
    st = perms({"perms", "\\\\SRV\\disk\\dir", "bob", "kim", "bad/name", "/REVOKE"}, perms_revoke);
    EXPECT_EQ(st, 1);
    // 3742 belongs to bad/name and 6431 to kim, so the malformed name is reported ahead of the one
    // without entries although it stands last on the line.
    EXPECT_EQ(shown(), (std::vector<unsigned>{3742, 6431, 3504}));
    EXPECT_EQ(sc.stored, (std::vector<Entry>{{"SRV\\eve", 0xDB, 0x02}, {"SRV\\amy", 0x03, 0x02}}));

    // A name without entries alone: nothing stored, status 1 without 3504.
    sc.stores = 0;
    st = perms({"perms", "\\\\SRV\\disk\\dir", "kim", "/REVOKE"}, perms_revoke);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(shown(), std::vector<unsigned>{6431});
    EXPECT_EQ(sc.stores, 0);
}

TEST_F(NetPerms, ShareTakesStandardNamesOnly) {
    sc.type = ACCESS_KIND_SHARE;
    int st = perms({"perms", "\\\\SRV\\disk", "bob:Read", "kim:RX", "/GRANT"}, perms_grant);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(shown(), (std::vector<unsigned>{6432, 3504}));
    EXPECT_EQ(sc.stored, (std::vector<Entry>{{"SRV\\bob", 0x09, 0x00}}));
}

TEST_F(NetPerms, TakeOwnershipStoresTheLogonUser) {
    struct Case {
        std::string user, domain, owner;
        int status;
    };
    const Case cases[] = {{"tuser", "TESTDOM", "TESTDOM\\tuser", 0},
                          {"tuser", "", "tuser", 0},
                          {"", "TESTDOM", "", 2}};
    for (const Case &c : cases) {
        sc.stores = 0;
        fake.wk_user = c.user;
        fake.wk_domain = c.domain;
        int st = perms({"perms", "\\\\SRV\\disk\\dir", "/TAKE"}, perms_take_ownership);
        EXPECT_EQ(st, c.status) << c.owner;
        if (c.status == 0) {
            EXPECT_EQ(sc.stores, 1);
            EXPECT_EQ(sc.stored_parts, ACCESS_PART_OWNER);
            EXPECT_EQ(sc.stored_owner, c.owner);
        } else {
            EXPECT_EQ(sc.stores, 0);
            EXPECT_EQ(shown(), std::vector<unsigned>{6422});
        }
    }
}

TEST_F(NetPerms, AccessErrorsAndMalformedRecordsEndTheCommand) {
    sc.get_err = 5;
    EXPECT_EQ(perms({"perms", "\\\\SRV\\disk\\dir"}, perms_display_resource), 2);
    EXPECT_EQ(shown(), (std::vector<unsigned>{6455, 5}));
    sc.get_err = 0;
    // A record whose count does not fit it is refused with 2140 by the display. The grant ends
    // with status 2 as well and must not store a list built from such a record.
    sc.corrupt = true;
    sc.perms = {{"SRV\\bob", 0x09, 0}};
    EXPECT_EQ(perms({"perms", "\\\\SRV\\disk\\dir"}, perms_display_resource), 2);
    EXPECT_EQ(shown(), std::vector<unsigned>{2140});
    EXPECT_EQ(perms({"perms", "\\\\SRV\\disk\\dir", "kim:R", "/GRANT"}, perms_grant), 2);
    EXPECT_EQ(sc.stores, 0);
    sc.corrupt = false;
    sc.set_err = 1338;
    EXPECT_EQ(perms({"perms", "\\\\SRV\\disk\\dir", "kim:R", "/GRANT"}, perms_grant), 2);
    EXPECT_EQ(shown(), (std::vector<unsigned>{6455, 1338}));
}

TEST_F(NetPerms, ResourcesAreNamedWithTheTarget) {
    strcpy(Curr_server, "\\\\OTHER");
    fake.type = 0; // an NT server
    fake.shares = {"data"};
    ASSERT_EQ(perms({"perms", "c:/usr/x"}, perms_display_resource), 0);
    ASSERT_FALSE(sc.calls.empty());
    EXPECT_EQ(sc.calls[0], "Get \\\\OTHER\\c$\\usr\\x 2 5");
    // The typed text is shown.
    EXPECT_NE(out.find("    c:/usr/x   \n"), std::string::npos) << out;
    // This server's path of a share is named with this server's name too.
    strcpy(Curr_server, "\\\\SRV");
    net_util_reset();
    sc.calls.clear();
    ASSERT_EQ(perms({"perms", "\\data\\x"}, perms_display_resource), 0);
    ASSERT_FALSE(sc.calls.empty());
    EXPECT_EQ(sc.calls[0], "Get \\\\SRV\\data\\x 2 5");
}

TEST_F(NetPerms, SetAuditingEntries) {
    struct Case {
        const char *items;
        int directory;
        std::vector<std::pair<uint32_t, uint32_t>> entries;
    };
    // S items give an entry with flags 0x40 and F items one with 0x80; a directory adds 0x03. The
    // two join into a single 0xC0 entry when both sides name all six letters; equal masks alone
    // are not enough, since SR,FR stays two. Unknown items are passed over, so SZ,FQ,X makes no
    // entry at all.
    const Case cases[] = {
        {"SR,FR", 0, {{0x01, 0x40}, {0x01, 0x80}}},
        {"SR,FR", 1, {{0x01, 0x43}, {0x01, 0x83}}},
        {"sr,sw,sx,sd,sp,so,fr,fw,fx,fd,fp,fo", 0, {{0xDB, 0xC0}}},
        {"SR,SW,SX,SD,SP,SO,FR,FW,FX,FD,FP,FO", 1, {{0xDB, 0xC3}}},
        {"SR,SW,SX,SD,SP,SO,FR", 0, {{0xDB, 0x40}, {0x01, 0x80}}},
        {"SZ,FQ,X", 0, {}},
        {"SZ,SW", 0, {{0x02, 0x40}}},
        {"FO,FP", 0, {{0xC0, 0x80}}},
    };
    for (const Case &c : cases) {
        std::string items = c.items;
        auto got = set_entries([&](char *name, BUFFER_DESCRIPTOR *st, void **rec) {
            return SetAuditing(name, items.data(), c.directory, st, rec);
        });
        std::vector<Entry> want;
        for (auto &e : c.entries)
            want.push_back({"DOM\\bob", e.first, e.second});
        EXPECT_EQ(got, want) << c.items << " directory " << c.directory;
        EXPECT_EQ(items, c.items);
    }
}

TEST_F(NetPerms, AuditingDisplayAndEdits) {
    sc.type = ACCESS_KIND_FILE;
    sc.audits = {
        {"SRV\\bob", 0x01, 0x40}, {"SRV\\bob", 0x01, 0x80}, {"SRV\\Staff", 0x8000 | 0xDB, 0xC0}};
    ASSERT_EQ(auditing({"auditing", "c:\\f"}, auditing_display_resource), 0);
    // One search string covers both lines, so it also checks that the group's line stands directly
    // before bob's.
    EXPECT_NE(out.find(field("Staff", true) + "SR,SW,SX,SD,SP,SO,FR,FW,FX,FD,FP,FO\n" +
                       field("bob") + "SR,FR\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(shown(), (std::vector<unsigned>{6414, 6417, 3500}));
    EXPECT_EQ(sc.calls.back(), "Get \\\\SRV\\c$\\f 2 2");

    sc.audits = {};
    ASSERT_EQ(auditing({"auditing", "c:\\f", "bob:SR,FR", "/ADD"}, auditing_add), 0);
    EXPECT_EQ(sc.stored, (std::vector<Entry>{{"SRV\\bob", 0x01, 0x40}, {"SRV\\bob", 0x01, 0x80}}));
    EXPECT_EQ(sc.stored_parts, ACCESS_PART_AUDITING);

    sc.audits = sc.stored;
    EXPECT_EQ(auditing({"auditing", "c:\\f", "bob:SW", "kim:SQ", "/ADD"}, auditing_add), 1);
    EXPECT_EQ(shown(), (std::vector<unsigned>{6430, 6432}));
    EXPECT_EQ(auditing({"auditing", "c:\\f", "bob:SW", "/CHANGE"}, auditing_change), 0);
    EXPECT_EQ(sc.stored, (std::vector<Entry>{{"SRV\\bob", 0x02, 0x40}}));
    sc.audits = sc.stored;
    EXPECT_EQ(auditing({"auditing", "c:\\f", "bob", "kim", "/DELETE"}, auditing_delete), 1);
    EXPECT_EQ(shown(), (std::vector<unsigned>{6431, 3504}));
    // Removing bob's last entry still stores, this time an empty list, and kim's failure turns the
    // ending into 3504.
    EXPECT_TRUE(sc.stored.empty());
}

TEST_F(NetPerms, AuditingOfAShareShowsTheSyntax) {
    sc.type = ACCESS_KIND_SHARE;
    // run captures standard output alone, and the syntax text goes to standard error. The two
    // captures are of different streams, so they may overlap.
    testing::internal::CaptureStderr();
    int st = auditing({"auditing", "\\\\SRV\\disk", "bob:SR", "/ADD"}, auditing_add);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(st, 0);
    EXPECT_EQ(sc.stores, 0);
    EXPECT_NE(err.find("AUDITING"), std::string::npos) << err;
}

} // namespace
