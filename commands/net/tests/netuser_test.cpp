// net user against a scripted account store: the logon-hours grammar and display (in UTC, in a
// zone of +3 and in one with daylight saving), the switches applied to a level 3 record, the
// listing and the account display.
#include "netfake.h"

#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netuser.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/names.h"
#include "ledger/sam.h"
#include "netstub/netapi32.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <array>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace {

// Tests the user handlers and their helpers against an account store held in the global sc, with
// calls logged in fake.calls. The store returns sc.user to a handler; the record the handler sends
// back is copied into sc.set and its logon hours into sc.set_hours, where the tests compare them.
// NetUser::change takes the path of a typed command: line, switch validation, user_change,
// captured output. Zone, clock and net_api are process-wide, so SetUp sets them for each test, and
// the zone must be in place before hours are converted or shown.
void set_zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Hours h0..h1-1 of day d set in a week.
void set_hours(uint8_t *map, int d, int h0, int h1) {
    // The end hour is excluded. Bits are numbered from Sunday midnight, lowest bit of each byte
    // first: day 1, hour 8 is bit 32, which is byte 4, bit 0.
    for (int h = h0; h < h1; ++h) {
        int i = d * 24 + h;
        map[i / 8] |= (uint8_t)(1u << (i % 8));
    }
}

// Turns the map into seven groups of 24 marks, so that a failed comparison shows the day and hour
// that differ instead of raw bytes.
std::string week_text(const uint8_t *map) {
    std::string s;
    for (int d = 0; d < 7; ++d) {
        for (int h = 0; h < 24; ++h)
            s += bitval(map, d * 24 + h) ? '1' : '.';
        s += d < 6 ? "|" : "";
    }
    return s;
}

struct Script {
    // A list, because dup hands out pointers into its strings and later additions must not move
    // them.
    std::list<std::string> strings;
    USER_INFO_3 user{};
    uint8_t hours[21];
    uint32_t getinfo_err = 0, setinfo_err = 0, add_err = 0, del_err = 0, alias_err = 0;
    std::vector<USER_INFO_3> set; // records the set and add calls sent
    // Runs parallel to set: entry i belongs to record i, and is empty when that record carried no
    // hours.
    std::vector<std::vector<uint8_t>> set_hours;
    std::vector<std::string> names;
    std::vector<char *> name_ptrs;
    uint32_t enum_err = 0;
    std::vector<std::string> local_groups, global_groups;
    uint32_t local_err = 0, global_err = 0;
    // The password ages are in seconds: a maximum of 42 days and a minimum of one day. The
    // password date tests are computed from these.
    USER_MODALS_INFO_0 modals{0, 42 * 86400, 86400, 0xFFFFFFFF, 0};
    uint32_t sid_err = 0;
    std::string sid_name = "Domain Users";
    uint32_t lookup_name_err = 0;
    // Differs from the 513 in sc.user, so a test can tell a group taken from the lookup from one
    // left unchanged.
    uint32_t group_rid = 1105;
    std::vector<std::string> lookups;
    char *dup(const std::string &s) {
        strings.push_back(s);
        return strings.back().data();
    }
} sc;

uint32_t f_getinfo(const char *server, const char *name, uint32_t level, void **buf) {
    fake.calls.push_back("NetUserGetInfo32 " + std::string(server ? server : "-") + " " + name +
                         " " + std::to_string(level));
    *buf = &sc.user;
    return sc.getinfo_err;
}

// Copies the record and its 21 bytes of hours, since the record holds only a pointer to the hours
// and several changes may be compared later. The string members remain the handler's own pointers.
void keep_record(const void *buf) {
    USER_INFO_3 u;
    memcpy(&u, buf, sizeof u);
    sc.set.push_back(u);
    // An entry is added even for a record without hours, which keeps the indexes of set and
    // set_hours in step.
    sc.set_hours.emplace_back();
    if (u.usri3_logon_hours)
        sc.set_hours.back().assign(u.usri3_logon_hours, u.usri3_logon_hours + 21);
}

uint32_t f_setinfo(const char *server, const char *name, uint32_t, const void *buf, uint32_t *) {
    fake.calls.push_back("NetUserSetInfo32 " + std::string(server) + " " + name);
    keep_record(buf);
    return sc.setinfo_err;
}

uint32_t f_add(const char *server, uint32_t, const void *buf, uint32_t *) {
    fake.calls.push_back("NetUserAdd32 " + std::string(server));
    keep_record(buf);
    return sc.add_err;
}

uint32_t f_del(const char *server, const char *name) {
    fake.calls.push_back("NetUserDel32 " + std::string(server) + " " + name);
    return sc.del_err;
}

uint32_t f_alias(const char *name) {
    fake.calls.push_back("AddUserToDefaultAlias " + std::string(name));
    return sc.alias_err;
}

uint32_t f_enum(const char *, uint32_t level, uint32_t filter, void **buf, uint32_t, uint32_t *read,
                uint32_t *total, uint32_t *) {
    fake.calls.push_back("NetUserEnum32 " + std::to_string(level) + " " + std::to_string(filter));
    // These pointers lead straight into sc.names, so a test must not change that vector between
    // the call and the end of the handler.
    sc.name_ptrs.clear();
    for (auto &n : sc.names)
        sc.name_ptrs.push_back(n.data());
    *buf = sc.name_ptrs.data();
    *read = *total = (uint32_t)sc.names.size();
    return sc.enum_err;
}

// Lies outside Script and is not renewed by SetUp; groups_of rebuilds the array it needs on each
// call.
std::vector<char *> group_ptrs[2];
// Names are returned together with the scripted error, so a handler has to look at the error and
// not at the count.
uint32_t groups_of(int which, void **buf, uint32_t *read) {
    auto &names = which ? sc.global_groups : sc.local_groups;
    group_ptrs[which].clear();
    for (auto &n : names)
        group_ptrs[which].push_back(n.data());
    *buf = group_ptrs[which].data();
    *read = (uint32_t)names.size();
    return which ? sc.global_err : sc.local_err;
}

uint32_t f_local(const char *, const char *, uint32_t, uint32_t, void **buf, uint32_t,
                 uint32_t *read, uint32_t *total) {
    uint32_t e = groups_of(0, buf, read);
    *total = *read;
    return e;
}

uint32_t f_global(const char *, const char *, uint32_t, void **buf, uint32_t, uint32_t *read,
                  uint32_t *total) {
    uint32_t e = groups_of(1, buf, read);
    *total = *read;
    return e;
}

uint32_t f_modals32(const char *, uint32_t level, void **buf) {
    fake.calls.push_back("NetUserModalsGet32 " + std::to_string(level));
    *buf = &sc.modals;
    return 0;
}

alignas(8) uint8_t domain_sid[] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0,
                                   1, 0, 0, 0, 2, 0, 0, 0, 3,  0, 0, 0};
// A failure also gives a null pointer, so a handler that went on to use the SID would crash the
// test.
uint32_t f_domsid(const char *, void **sid) {
    *sid = sc.sid_err ? nullptr : domain_sid;
    return sc.sid_err;
}

uint32_t f_lookup_sid(const char *, void *sid, char *name, uint32_t *namesize, char *domain,
                      uint32_t *domainsize, uint32_t *use) {
    const uint8_t *s = static_cast<const uint8_t *>(sid);
    uint32_t rid;
    // The RID is the last sub-authority. s[1] holds their count and they begin at byte 8, so with
    // a count of 5 it is read from 8 + 4 * 4 = byte 24.
    memcpy(&rid, s + 8 + 4 * (s[1] - 1), 4);
    fake.calls.push_back("NetLookupAccountSid " + std::to_string(rid));
    // As the real call: bytes without a NUL, as many as the caller allows.
    uint32_t n = (uint32_t)sc.sid_name.size();
    // A name of exactly *namesize bytes is accepted, which leaves no room for a terminator; the
    // caller must go by the returned length.
    if (n > *namesize)
        return 2123;
    memcpy(name, sc.sid_name.data(), n);
    *namesize = n;
    memcpy(domain, "TESTDOM", 7);
    *domainsize = 7;
    *use = 2;
    return 0;
}

uint32_t f_lookup_name(const char *, const char *account, void *sid, uint32_t *sidsize,
                       char *domain, uint32_t *domainsize, uint32_t *use) {
    sc.lookups.push_back(account);
    // The scripted error applies only to a name without a backslash, so a second attempt in the
    // form domain\name succeeds. The domain is filled in even on failure, as bytes without a NUL,
    // so that the caller can build that form.
    if (sc.lookup_name_err && !strchr(account, '\\')) {
        memcpy(domain, "TESTDOM", 7);
        *domainsize = 7;
        return sc.lookup_name_err;
    }
    uint8_t s[28];
    memcpy(s, domain_sid, 24);
    // The group's SID is the domain's with one more sub-authority: the count becomes 5 and the RID
    // goes in bytes 24 to 27, 28 bytes in all.
    s[1] = 5;
    memcpy(s + 24, &sc.group_rid, 4);
    memcpy(sid, s, sizeof s);
    *sidsize = sizeof s;
    *domainsize = 0;
    *use = 2;
    return 0;
}

class NetUser : public testing::Test {
protected:
    std::string out;
    void SetUp() override {
        set_zone("UTC");
        net_test_setup();
        sc = Script();
        sc.user.usri3_name = sc.dup("bob");
        // 0x200 marks a normal account and 1 is the logon script flag, so the account starts
        // enabled and with a password that can expire.
        sc.user.usri3_flags = 0x201;
        sc.user.usri3_acct_expires = 0;
        sc.user.usri3_units_per_week = 168;
        // All hours are allowed at the start, so a map that a switch has changed stands out.
        memset(sc.hours, 0xFF, sizeof sc.hours);
        sc.user.usri3_logon_hours = sc.hours;
        sc.user.usri3_primary_group_id = 513;
        sc.user.usri3_password_age = 86400;
        net_api->NetUserGetInfo32 = f_getinfo;
        net_api->NetUserSetInfo32 = f_setinfo;
        net_api->NetUserAdd32 = f_add;
        net_api->NetUserDel32 = f_del;
        net_api->AddUserToDefaultAlias = f_alias;
        net_api->NetUserEnum32 = f_enum;
        net_api->NetUserGetLocalGroups = f_local;
        net_api->NetUserGetGroups32 = f_global;
        net_api->NetUserModalsGet32 = f_modals32;
        net_api->LsaAccountDomainSid = f_domsid;
        net_api->NetLookupAccountSid = f_lookup_sid;
        net_api->NetLookupAccountName = f_lookup_name;
        net_api->I_NetNameValidate = I_NetNameValidate;
        // Fixed, so that dates worked out from a password's age can be compared exactly.
        net_clock = [] { return (int64_t)1800000000; };
        // A primary controller: changes go to the target itself.
        fake.role = 3;
        Ini_kadd(INI_PRODUCTTYPE, "LanmanNT");
    }
    // Puts back the running clock and a plain zone, because both would last beyond this class.
    void TearDown() override {
        set_zone("UTC");
        net_clock = [] { return (int64_t)time(nullptr); };
    }
    // Does not clear printed, unlike the messages' use might suggest: a test that runs twice
    // clears it or calls SetUp between runs.
    int run(const std::function<void()> &fn) {
        testing::internal::CaptureStdout();
        int status = net_status(fn);
        out = testing::internal::GetCapturedStdout();
        return status == -1 ? 0 : status; // a handler that returned succeeded
    }
    // A change of bob with the switches given, as the command line would carry them.
    int change(const std::vector<std::string> &switches) {
        std::vector<std::string> line = {"user", "bob"};
        line.insert(line.end(), switches.begin(), switches.end());
        // The switches are read from this stored line and not passed to user_change, so it must be
        // set and validated first.
        net_set_line(line);
        ValidateSwitches(0, user_switches);
        char name[] = "bob";
        return run([&] { user_change(name, nullptr); });
    }
    // Looks for the message anywhere in the output, for checks where its position or its
    // neighbours do not matter.
    bool printed_msg(unsigned msg) {
        for (auto &p : printed)
            if (p.msg == msg)
                return true;
        return false;
    }
};

// ---- The /TIMES grammar ---------------------------------------------------------------------

struct TimesCase {
    const char *text;
    unsigned err;
    // The end hour is not included: {1, 8, 17} is Monday from 8 AM up to 5 PM, nine bits.
    std::vector<std::array<int, 3>> hours; // day, first hour, end hour
};

TEST_F(NetUser, TimesGrammar) {
    // A single hour means that hour alone, so 10 is 10 to 11. A range of days may wrap, F-M being
    // Friday, Saturday, Sunday, Monday. 12AM is 24 as an end and 0 as a start. Minutes other than
    // 00 give 3764, an end not after its start 3761, a bad day or missing part 3768, and a bad
    // time or a mix of 8AM with 17 gives 3769.
    const TimesCase cases[] = {
        {"M-F,8AM-5PM", 0, {{1, 8, 17}, {2, 8, 17}, {3, 8, 17}, {4, 8, 17}, {5, 8, 17}}},
        {"Monday-Friday,8:00-17:00",
         0,
         {{1, 8, 17}, {2, 8, 17}, {3, 8, 17}, {4, 8, 17}, {5, 8, 17}}},
        {"Sa,10", 0, {{6, 10, 11}}},
        {"Su,23", 0, {{0, 23, 24}}},
        {"F,8PM-12AM", 0, {{5, 20, 24}}},
        {"F-M,9-17", 0, {{5, 9, 17}, {6, 9, 17}, {0, 9, 17}, {1, 9, 17}}},
        {"M,W,F,9-12,13-17",
         0,
         {{1, 9, 12}, {1, 13, 17}, {3, 9, 12}, {3, 13, 17}, {5, 9, 12}, {5, 13, 17}}},
        {"M,8-10;M,14-16;T,0-24", 0, {{1, 8, 10}, {1, 14, 16}, {2, 0, 24}}},
        {"Th,12AM-1AM", 0, {{4, 0, 1}}},
        {"M,8:30-10", 3764, {}},
        {"M,8-10:15", 3764, {}},
        {"M,10-8", 3761, {}},
        {"M,10-10", 3761, {}},
        {"8-10", 3768, {}},
        {"M", 3768, {}},
        {"Xday,8-10", 3768, {}},
        {"M-Xday,8-10", 3768, {}},
        {"M,8-10;", 3768, {}},
        {"M,8AM-17", 3769, {}},
        {"M,8-10x", 3769, {}},
        {"M,25", 3769, {}},
    };
    for (const TimesCase &c : cases) {
        // The parser takes writable text, so it works on a copy and the failure messages can still
        // show the original.
        std::string text = c.text;
        // Left unset on purpose of the check: the comparison succeeds only if the parser writes
        // all 21 bytes itself.
        uint8_t map[21];
        uint8_t want[21] = {};
        for (auto &h : c.hours)
            set_hours(want, h[0], h[1], h[2]);
        unsigned err = parse_days_times(text.data(), map);
        EXPECT_EQ(err, c.err) << c.text;
        // The map is compared only after a success; what it holds after an error is not part of
        // the test.
        if (!c.err && !err) {
            EXPECT_EQ(week_text(map), week_text(want)) << c.text;
        }
    }
}

// All, the two empty forms and a parsed value, stored in UTC: in a zone of +3 the local 8 AM is
// 5 AM stored; in one with daylight saving the whole-hour offset of the day applies. No bit is
// lost by the rotation.
TEST_F(NetUser, TimesStoredInUtc) {
    // quotes holds two quotation mark characters and empty holds none; both must give a week
    // without any hour.
    char all[] = "all", quotes[] = "\"\"", empty[] = "";
    uint8_t *m = set_logon_hours(all, 1);
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(m[i], 0xFF);
    m = set_logon_hours(quotes, 1);
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(m[i], 0);
    // Fills the returned map with ones. Should the next call reuse that storage, its zeros must
    // then be newly written and cannot remain from the call with quotes.
    memset(set_logon_hours(all, 1), 0xFF, 21);
    m = set_logon_hours(empty, 1);
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(m[i], 0);

    struct Zone {
        const char *tz;
        int offset;
    };
    time_t now = time(nullptr);
    struct tm tm;
    set_zone("EST5EDT,M3.2.0,M11.1.0");
    localtime_r(&now, &tm);
    // The offset is taken for the day the test runs, so it is -5 hours in winter and -4 in summer.
    const int dst_offset = (int)(tm.tm_gmtoff / 3600);
    // In a TZ value the sign is reversed: ZZZ-3 is three hours ahead of UTC, hence the offset 3.
    for (Zone z : {Zone{"UTC", 0}, Zone{"ZZZ-3", 3}, Zone{"EST5EDT,M3.2.0,M11.1.0", dst_offset}}) {
        set_zone(z.tz);
        char value[] = "Su,1AM-3AM;Sa,10PM-12AM";
        m = set_logon_hours(value, 1);
        uint8_t want[21] = {};
        // The four local hours touch both ends of the week, Sunday 1 and 2 and Saturday 22 and 23,
        // which are bits 166 and 167.
        for (int h : {1, 2, 6 * 24 + 22, 6 * 24 + 23}) {
            // Adding 168 before the second remainder keeps the index positive. At +3, local hour 1
            // gives -2 and then 166; at -4, hour 167 gives 171 and then 3.
            int i = ((h - z.offset) % 168 + 168) % 168;
            want[i / 8] |= (uint8_t)(1u << (i % 8));
        }
        EXPECT_EQ(week_text(m), week_text(want)) << z.tz;
        // The display turns the stored week back into the local one.
        testing::internal::CaptureStdout();
        print_logon_hours(10, 168, m);
        std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_NE(shown.find("Sunday 01:00 AM - 03:00 AM"), std::string::npos) << z.tz << shown;
        EXPECT_NE(shown.find("Saturday 10:00 PM - Sunday 12:00 AM"), std::string::npos)
            << z.tz << shown;
    }
}

// Each change parses its own /TIMES; within one change the first /TIMES stands. Two changes in
// one process (as the remote-administration prompt runs them) store their own hours.
TEST_F(NetUser, TimesOfEachChangeStand) {
    // In the zone UTC set by SetUp nothing is shifted, so the expected maps hold the hours as
    // typed.
    ASSERT_EQ(change({"/TIMES:M,8-10", "/TIMES:T,1-2"}), 0) << out;
    ASSERT_EQ(change({"/TIMES:W,14-16"}), 0) << out;
    ASSERT_EQ(change({"/TIMES:Th,3-4"}), 0) << out;
    ASSERT_EQ(sc.set_hours.size(), 3u);
    uint8_t want[3][21] = {};
    set_hours(want[0], 1, 8, 10);
    set_hours(want[1], 3, 14, 16);
    set_hours(want[2], 4, 3, 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(week_text(sc.set_hours[i].data()), week_text(want[i])) << i;
}

TEST_F(NetUser, LogonHoursDisplay) {
    struct Case {
        std::vector<std::array<int, 3>> hours;
        unsigned units;
        bool null_map;
        std::vector<std::string> lines; // the values after the label column
        unsigned err;
    };
    // Hours that run past midnight join in one line, but not across the end of the week: Saturday
    // night and Sunday morning stay two lines, Sunday first. A missing map means All and an empty
    // one None. Units are refused when 0, when 170 does not divide by 7, when 175 gives 25 a day,
    // and when 1176 gives seven an hour.
    const Case cases[] = {
        {{}, 168, true, {"All"}, 0},
        {{{0, 0, 24}, {1, 0, 24}, {2, 0, 24}, {3, 0, 24}, {4, 0, 24}, {5, 0, 24}, {6, 0, 24}},
         168,
         false,
         {"All"},
         0},
        {{}, 168, false, {"None"}, 0},
        {{{1, 8, 17}, {2, 8, 17}},
         168,
         false,
         {"Monday 08:00 AM - 05:00 PM", "Tuesday 08:00 AM - 05:00 PM"},
         0},
        {{{5, 20, 24}, {6, 0, 2}}, 168, false, {"Friday 08:00 PM - Saturday 02:00 AM"}, 0},
        {{{6, 22, 24}, {0, 0, 1}},
         168,
         false,
         {"Sunday 12:00 AM - 01:00 AM", "Saturday 10:00 PM - Sunday 12:00 AM"},
         0},
        {{}, 0, false, {}, 3720},
        {{}, 170, false, {}, 3720},
        {{}, 7 * 25, false, {}, 3720},
        {{}, 168 * 7, false, {}, 3720},
    };
    for (const Case &c : cases) {
        uint8_t map[21] = {};
        for (auto &h : c.hours)
            set_hours(map, h[0], h[1], h[2]);
        printed.clear();
        // The column width 25 passed here is the same 25 at which the lines are cut below.
        int status = run([&] { print_logon_hours(25, c.units, c.null_map ? nullptr : map); });
        if (c.err) {
            EXPECT_EQ(status, 2);
            EXPECT_TRUE(printed_msg(c.err)) << c.units;
            continue;
        }
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < out.size()) {
            size_t nl = out.find('\n', pos);
            lines.push_back(out.substr(pos, nl - pos));
            pos = nl + 1;
        }
        ASSERT_EQ(lines.size(), c.lines.size()) << out;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].substr(25), c.lines[i]) << out;
            // Only the first row carries the label.
            EXPECT_EQ(lines[i].substr(0, 25).find_first_not_of(' ') == std::string::npos, i > 0);
        }
    }
    // Units of a finer week: two units an hour.
    uint8_t fine[42] = {};
    // Monday 9 AM is unit 2 * 33 = 66, and the loop stops before 69. The units 66, 67 and 68 are
    // three half hours, so the display must end at 10:30.
    for (int i = 2 * (24 + 9); i < 2 * (24 + 10) + 1; ++i)
        fine[i / 8] |= (uint8_t)(1u << (i % 8));
    run([&] { print_logon_hours(25, 336, fine); });
    EXPECT_NE(out.find("Monday 09:00 AM - 10:30 AM"), std::string::npos) << out;
}

// ---- Switches -------------------------------------------------------------------------------

TEST_F(NetUser, SwitchValues) {
    fake.path_types["\\\\srv\\home\\bob"] = 0x1000;
    fake.path_types["c:\\home"] = 0x2006;
    fake.path_types["logon.cmd"] = 0x2000;
    fake.path_types["\\\\srv\\profiles\\bob"] = 0x1000;
    // Pairs at the limit and one past it: 48 characters are accepted for a full name and 20 for a
    // user name, while 49 and 21 give 3952.
    const std::string f48(48, 'f'), f49(49, 'f'), n20(20, 'n'), n21(21, 'n');
    struct Case {
        // A case may hold more than one switch; the first one names it in failure messages and
        // also picks its starting flags.
        std::vector<std::string> sw;
        int status;
        unsigned msg;
        // Null means that the command must fail before any record is sent; otherwise the function
        // checks the single record sent.
        std::function<bool(const USER_INFO_3 &)> ok;
    };
    // Several flags have a negative sense, so YES clears them: 0x2 disabled, 0x20 no password
    // needed. 1/19/2038 is the last date accepted, since its midnight, 2147472000, is below
    // 0x7FFFFFFF, the value stored for NEVER, and the next midnight is above it. A network home
    // directory without a drive gets Z:, a local one gets no drive. Two switches, /OPERATOR and
    // /PRIVILEGE, are accepted but change nothing in flags or privilege.
    const Case cases[] = {
        {{"/FULLNAME:" + f48}, 0, 0, [&](auto &u) { return u.usri3_full_name == f48; }},
        {{"/FULLNAME:" + f49}, 2, 3952, nullptr},
        {{"/USERNAME:" + n20}, 0, 0, [&](auto &u) { return u.usri3_name == n20; }},
        {{"/USERNAME:" + n21}, 2, 3952, nullptr},
        {{"/COMMENT:c"}, 0, 0, [](auto &u) { return !strcmp(u.usri3_comment, "c"); }},
        {{"/REMARK:r"}, 0, 0, [](auto &u) { return !strcmp(u.usri3_comment, "r"); }},
        {{"/USERCOMMENT:" + f49}, 2, 3952, nullptr},
        {{"/ACTIVE"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x12) == 0; }},
        {{"/ACTIVE:N"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x2) != 0; }},
        {{"/ACTIVE:yes"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x12) == 0; }},
        {{"/ACTIVE:MAYBE"}, 2, 3952, nullptr},
        {{"/PASSWORDREQ:Y"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x20) == 0; }},
        {{"/PASSWORDREQ:N"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x20) != 0; }},
        {{"/PASSWORDCHG:NO"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x40) != 0; }},
        {{"/PASSWORDEXP:NO"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x10000) != 0; }},
        {{"/PASSWORDMUSTCHG:YES"}, 0, 0, [](auto &u) { return u.usri3_password_expired == 1; }},
        {{"/PASSWORDMUSTCHG:"}, 0, 0, [](auto &u) { return u.usri3_password_expired == 1; }},
        {{"/ENABLESCRIPT:YES"}, 0, 0, [](auto &u) { return (u.usri3_flags & 1) != 0; }},
        {{"/ENABLESCRIPT:NO"}, 2, 3771, nullptr},
        {{"/COUNTRYCODE:49"}, 0, 0, [](auto &u) { return u.usri3_country_code == 49; }},
        {{"/COUNTRYCODE:50"}, 2, 3773, nullptr},
        {{"/COUNTRYCODE:x"}, 2, 3952, nullptr},
        {{"/EXPIRES:NeVeR"},
         0,
         0,
         [](auto &u) { return u.usri3_acct_expires == (uint32_t)0x7FFFFFFF; }},
        {{"/EXPIRES:3/1/2030"}, 0, 0, [](auto &u) { return u.usri3_acct_expires == 1898553600u; }},
        {{"/EXPIRES:2/30/2030"}, 2, 3767, nullptr},
        {{"/EXPIRES:1/19/2038"}, 0, 0, [](auto &u) { return u.usri3_acct_expires == 2147472000u; }},
        {{"/EXPIRES:1/20/2038"}, 2, 3767, nullptr},
        {{"/EXPIRES:3/1/2030x"}, 2, 3767, nullptr},
        {{"/ACCOUNTTYPE:local"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x300) == 0x100; }},
        {{"/ACCOUNTTYPE:GLOBAL"}, 0, 0, [](auto &u) { return (u.usri3_flags & 0x300) == 0x200; }},
        {{"/ACCOUNTTYPE:other"}, 2, 3952, nullptr},
        {{"/ACCOUNTTYPE"}, 2, 3505, nullptr},
        {{"/PRIMARYGROUP:Domain Users"},
         0,
         0,
         [](auto &u) { return u.usri3_primary_group_id == 1105; }},
        {{"/PRIMARYGROUP:"}, 2, 3952, nullptr},
        {{"/WORKSTATIONS:*"}, 0, 0, [](auto &u) { return !*u.usri3_workstations; }},
        {{"/WORKSTATIONS:WS1,WS2"},
         0,
         0,
         [](auto &u) { return strstr(u.usri3_workstations, "WS2") != nullptr; }},
        {{"/WORKSTATIONS:A,B,C,D,E,F,G,H,I"}, 2, 3951, nullptr},
        {{"/HOMEDIR:\\\\srv\\home\\bob"},
         0,
         0,
         [](auto &u) { return !strcmp(u.usri3_home_dir_drive, "Z:"); }},
        {{"/HOMEDIR:\\\\srv\\home\\bob", "/HOMEDIRDRIVE:h:"},
         0,
         0,
         [](auto &u) { return !strcmp(u.usri3_home_dir_drive, "H:"); }},
        {{"/HOMEDIR:c:\\home"}, 0, 0, [](auto &u) { return !*u.usri3_home_dir_drive; }},
        {{"/HOMEDIR:c:\\home", "/HOMEDIRDRIVE:d:"}, 2, 6555, nullptr},
        {{"/HOMEDIR:\\\\srv\\home\\bob", "/HOMEDIRDRIVE:b:"}, 2, 3952, nullptr},
        {{"/HOMEDIR:\\\\srv\\home\\bob", "/HOMEDIRDRIVE:dd"}, 2, 3952, nullptr},
        {{"/SCRIPTPATH:logon.cmd"},
         0,
         0,
         [](auto &u) { return !strcmp(u.usri3_script_path, "logon.cmd"); }},
        {{"/SCRIPTPATH:"}, 0, 0, [](auto &u) { return !*u.usri3_script_path; }},
        {{"/SCRIPTPATH:\\\\srv\\home\\bob"}, 2, 3952, nullptr},
        {{"/PROFILEPATH:\\\\srv\\profiles\\bob"},
         0,
         0,
         [](auto &u) { return !strcmp(u.usri3_profile, "\\\\srv\\profiles\\bob"); }},
        {{"/PROFILEPATH:logon.cmd"}, 2, 3952, nullptr},
        {{"/OPERATOR:PRINT", "/PRIVILEGE:ADMIN"},
         0,
         0,
         [](auto &u) { return u.usri3_flags == 0x201 && u.usri3_priv == 0; }},
        {{"/ADD"}, 2, 3501, nullptr},
    };
    for (const Case &c : cases) {
        // Renews the script for each case, so a record sent by the previous one cannot satisfy the
        // checks on sc.set.
        SetUp();
        fake.path_types["\\\\srv\\home\\bob"] = 0x1000;
        fake.path_types["c:\\home"] = 0x2006;
        fake.path_types["logon.cmd"] = 0x2000;
        fake.path_types["\\\\srv\\profiles\\bob"] = 0x1000;
        // Bits 0x12 are set beforehand, as the check that /ACTIVE clears them would otherwise pass
        // without any change.
        sc.user.usri3_flags = 0x201 | (c.sw[0] == "/ACTIVE" ? 0x12 : 0);
        if (c.sw[0] == "/ACTIVE:yes")
            sc.user.usri3_flags |= 0x12;
        int status = change(c.sw);
        EXPECT_EQ(status, c.status) << c.sw[0] << out;
        if (c.msg) {
            EXPECT_TRUE(printed_msg(c.msg)) << c.sw[0];
        }
        if (c.ok) {
            // Stops here when no record was sent, because the next check reads sc.set[0].
            ASSERT_EQ(sc.set.size(), 1u) << c.sw[0];
            EXPECT_TRUE(c.ok(sc.set[0])) << c.sw[0];
        } else {
            EXPECT_TRUE(sc.set.empty()) << c.sw[0];
        }
    }
}

TEST_F(NetUser, PrimaryGroupRetriesWithTheDomain) {
    // Makes the bare group name fail while a name with a domain still resolves.
    sc.lookup_name_err = 2221;
    ASSERT_EQ(change({"/PRIMARYGROUP:Domain Users"}), 0) << out;
    ASSERT_EQ(sc.lookups.size(), 2u);
    // The domain in the second attempt comes from the failed first lookup, which had filled it in.
    EXPECT_EQ(sc.lookups[1], "TESTDOM\\Domain Users");
}

TEST_F(NetUser, Helpers) {
    char y[] = "y", yes[] = "YES", e[] = "", n[] = "No", bad[] = "yess";
    EXPECT_EQ(yes_or_no(y, "/X"), 1);
    EXPECT_EQ(yes_or_no(yes, "/X"), 1);
    // An empty value counts as yes, so a switch given with nothing after the colon turns its
    // setting on.
    EXPECT_EQ(yes_or_no(e, "/X"), 1);
    EXPECT_EQ(yes_or_no(n, "/X"), 0);
    // The whole word must match: yess begins with yes but ends the command with status 2.
    EXPECT_EQ(net_status([&] { yes_or_no(bad, "/X"); }), 2);
    EXPECT_STREQ(get_country(49), "049 (Germany)");
    EXPECT_STREQ(get_country(0), "000 (System default)");
    // Unknown codes give a null pointer and no text, so a caller must test the result before
    // printing it.
    EXPECT_EQ(get_country(50), nullptr);
    EXPECT_EQ(get_country(65535), nullptr);
    char star[] = "*";
    EXPECT_STREQ(get_wksta_list(star), "");
    // A null list and * both mean no restriction and give the same empty string.
    EXPECT_STREQ(get_wksta_list(nullptr), "");
    int64_t last = 0, exp = 0, chg = 0;
    // The first argument is the password's age in seconds. With the fixed clock an age of 3600
    // gives 1799996400 as last set, expiry 42 days later at 1803625200 and a change allowed from
    // 1800082800.
    EXPECT_EQ(get_password_dates(3600, &last, &exp, &chg), 0u);
    EXPECT_EQ(last, 1800000000 - 3600);
    EXPECT_EQ(exp, last + 42 * 86400);
    EXPECT_EQ(chg, last + 86400);
    // 0xFFFFFFFF means no limit; it must become -1 and not be added to the date as a number of
    // seconds.
    sc.modals.usrmod0_max_passwd_age = 0xFFFFFFFF;
    sc.modals.usrmod0_min_passwd_age = 0xFFFFFFFF;
    EXPECT_EQ(get_password_dates(0, &last, &exp, &chg), 0u);
    EXPECT_EQ(exp, -1);
    EXPECT_EQ(chg, -1);
}

// ---- Handlers -------------------------------------------------------------------------------

TEST_F(NetUser, ListsNamesWithoutMachineAccounts) {
    sc.names = {"tuser", "WS1$", "Administrator", "bob", "TRUSTDOM$", "alice", "Guest"};
    ASSERT_EQ(run([] { user_enum(); }), 0) << out;
    // Sorted without regard to case, so Guest follows bob although capitals come first in ASCII.
    // Three names of 25 columns fill a row: Administrator is 13 letters and 12 spaces.
    EXPECT_NE(out.find(std::string("Administrator") + std::string(12, ' ') + "alice" +
                       std::string(20, ' ') + "bob" + std::string(22, ' ') + "\n" + "Guest"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('$'), std::string::npos);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4380, 3500}));
    EXPECT_EQ(printed[0].ins, (std::vector<std::string>{"SRV"}));

    // A list cut short ends with status 1 and 3513, not with the status 2 of a failed command.
    sc.enum_err = 234;
    printed.clear();
    EXPECT_EQ(run([] { user_enum(); }), 1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4380, 3513}));

    sc.enum_err = 0;
    // A failing workstation query also gives status 1, with 3504 as the last message.
    fake.wksta_err = 2138;
    printed.clear();
    EXPECT_EQ(run([] { user_enum(); }), 1);
    EXPECT_EQ(printed_numbers(), (std::vector<unsigned>{4380, 3504}));
}

TEST_F(NetUser, DisplaysTheAccount) {
    sc.user.usri3_full_name = sc.dup("Bob Builder");
    sc.user.usri3_country_code = 49;
    // 0x10000 is the flag for a password that does not expire. It must win over the 42 days of the
    // modals, so the display says Never.
    sc.user.usri3_flags = 0x10201;
    memset(sc.hours, 0, sizeof sc.hours);
    set_hours(sc.hours, 1, 8, 17);
    sc.local_groups = {"Users", "Administrators", "Backup Operators"};
    sc.global_groups = {"Domain Users"};
    char name[] = "bob";
    ASSERT_EQ(run([&] { user_display(name); }), 0) << out;
    const char *order[] = {"User name",
                           "Full Name",
                           "Comment",
                           "User's comment",
                           "Country code",
                           "Account active",
                           "Account expires",
                           "Account type",
                           "Password last set",
                           "Password expires",
                           "Password changeable",
                           "Password required",
                           "User may change",
                           "Password must change",
                           "Workstations allowed",
                           "Logon script",
                           "User profile",
                           "Home directory",
                           "Home directory drive",
                           "Last logon",
                           "Logon hours allowed",
                           "Local Group Memberships",
                           "Global Group memberships",
                           "Primary group"};
    size_t pos = 0;
    // The added newline lets the first label be found like the others, at the start of a line.
    out = "\n" + out;
    for (const char *label : order) {
        size_t at = out.find(std::string("\n") + label, pos);
        ASSERT_NE(at, std::string::npos) << label << "\n" << out;
        // Moves past the newline just matched, so the next label has to start on a later line and
        // the loop checks the order as well as the presence.
        pos = at + 1;
    }
    // Labels padded to the longest of the 29 plus 5.
    const int width = 24 + 5;
    EXPECT_NE(
        out.find(std::string("Country code") + std::string(width - 12, ' ') + "049 (Germany)\n"),
        std::string::npos)
        << out;
    // The script leaves the expiry at 0, which is shown as Never and not as a date in 1970.
    EXPECT_NE(out.find("Account expires" + std::string(width - 15, ' ') + "Never\n"),
              std::string::npos);
    EXPECT_NE(out.find("Password expires" + std::string(width - 16, ' ') + "Never\n"),
              std::string::npos);
    EXPECT_NE(out.find("Account type" + std::string(width - 12, ' ') + "Global\n"),
              std::string::npos);
    EXPECT_NE(out.find("Monday 08:00 AM - 05:00 PM"), std::string::npos);
    // A group name takes 22 columns: the star and the name padded to 21. Two fit in a row, and the
    // next row is indented by the label width of 29.
    auto col = [](const std::string &n) { return "*" + n + std::string(21 - n.size(), ' '); };
    EXPECT_NE(out.find(col("Administrators") + col("Backup Operators") + "\n" +
                       std::string(width, ' ') + col("Users") + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Primary group" + std::string(width - 13, ' ') + "*Domain Users\n"),
              std::string::npos);
    EXPECT_EQ(printed_numbers().back(), 3500u);
}

// A failed membership or primary-group lookup still prints what it can, then 3504.
TEST_F(NetUser, DisplayWithFailedLookups) {
    char name[] = "bob";
    sc.local_err = 5;
    // The label of the primary group is printed even without its SID, while the failed local list
    // loses its label too.
    sc.sid_err = 0xC0000022;
    EXPECT_EQ(run([&] { user_display(name); }), 1);
    EXPECT_EQ(out.find("Local Group Memberships"), std::string::npos);
    EXPECT_NE(out.find("Primary group"), std::string::npos);
    EXPECT_EQ(printed_numbers().back(), 3504u);
    // A member server shows neither the global groups nor the primary group.
    SetUp();
    // Replaces the LanmanNT that SetUp has just entered, so it must come after that call.
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    EXPECT_EQ(run([&] { user_display(name); }), 0);
    EXPECT_EQ(out.find("Primary group"), std::string::npos);
    EXPECT_EQ(out.find("Global Group"), std::string::npos);
}

// A name that fills the lookup's whole buffer ends where the call says, not past it.
TEST_F(NetUser, PrimaryGroupNameFillingTheBuffer) {
    // The fake refuses only names longer than the buffer, so success here means that the handler
    // offers at least 256 bytes.
    sc.sid_name = std::string(256, 'g');
    char name[] = "bob";
    ASSERT_EQ(run([&] { user_display(name); }), 0) << out;
    EXPECT_NE(out.find("*" + sc.sid_name + "\n"), std::string::npos);
}

TEST_F(NetUser, AddsChangesAndDeletes) {
    net_set_line({"user", "bob", "pw1", "/ADD", "/TIMES:M,8-10"});
    ValidateSwitches(0, user_switches);
    char name[] = "bob", pw[] = "pw1";
    ASSERT_EQ(run([&] { user_add(name, pw); }), 0) << out;
    ASSERT_EQ(sc.set.size(), 1u);
    // Refers into sc.set, which the SetUp calls further down replace, so u may be used only before
    // them.
    const USER_INFO_3 &u = sc.set[0];
    EXPECT_STREQ(u.usri3_name, "bob");
    EXPECT_EQ(u.usri3_priv, 1u);
    // These values come from user_add itself and not from the stored account, whose flags are
    // 0x201 and whose expiry is 0.
    EXPECT_EQ(u.usri3_flags, 1u);
    EXPECT_EQ(u.usri3_acct_expires, 0xFFFFFFFFu);
    EXPECT_EQ(u.usri3_max_storage, 0xFFFFFFFFu);
    EXPECT_EQ(u.usri3_units_per_week, 168u);
    EXPECT_EQ(u.usri3_primary_group_id, 513u);
    EXPECT_STREQ(u.usri3_logon_server, "\\\\*");
    // The handler overwrites the caller's array, so the password does not stay in the command's
    // memory after the add.
    EXPECT_EQ(memcmp(pw, "\0\0\0", 3), 0) << "the password word is wiped";
    EXPECT_EQ(fake.calls.back(), "NetUserAdd32 \\\\SRV");

    // Add answers: an unreachable controller, a refused field; a member server also joins the
    // new user to its Users alias.
    struct Answer {
        uint32_t err;
        int status;
        unsigned msg;
    };
    // 53 and 87 are turned into 3713 and 3770, while 2224 has no mapping and is printed under its
    // own number.
    for (Answer a : {Answer{53, 2, 3713}, Answer{87, 2, 3770}, Answer{2224, 2, 2224}}) {
        SetUp();
        sc.add_err = a.err;
        net_set_line({"user", "bob", "/ADD"});
        ValidateSwitches(0, user_switches);
        EXPECT_EQ(run([&] { user_add(name, nullptr); }), a.status);
        EXPECT_TRUE(printed_msg(a.msg)) << a.err;
    }
    SetUp();
    Ini_kadd(INI_PRODUCTTYPE, "ServerNT");
    net_set_line({"user", "bob", "/ADD"});
    ValidateSwitches(0, user_switches);
    EXPECT_EQ(run([&] { user_add(name, nullptr); }), 0);
    // Being the last call shows that the alias is joined after the account exists.
    EXPECT_EQ(fake.calls.back(), "AddUserToDefaultAlias bob");

    // A password word must pass validation.
    SetUp();
    net_set_line({"user", "bob", "/ADD"});
    ValidateSwitches(0, user_switches);
    std::string longpw(300, 'p');
    EXPECT_EQ(run([&] { user_add(name, longpw.data()); }), 2);
    EXPECT_TRUE(printed_msg(3727));
    // The length is checked before the add call, so no record reaches the store.
    EXPECT_TRUE(sc.set.empty());

    // Never-expiring and must-change: warning 6544, the change still sent.
    SetUp();
    // The stored account already has the non-expiring flag, so asking for a password change at the
    // next logon conflicts with it.
    sc.user.usri3_flags = 0x10201;
    EXPECT_EQ(change({"/PASSWORDMUSTCHG:YES"}), 0);
    EXPECT_TRUE(printed_msg(6544));
    EXPECT_EQ(sc.set.size(), 1u);

    SetUp();
    // The account is read before it is changed, so an unreachable controller shows up at that
    // first call, with the same 3713 as for an add.
    sc.getinfo_err = 53;
    EXPECT_EQ(change({"/COMMENT:x"}), 2);
    EXPECT_TRUE(printed_msg(3713));

    SetUp();
    EXPECT_EQ(run([&] { user_del(name); }), 0);
    EXPECT_EQ(fake.calls.back(), "NetUserDel32 \\\\SRV bob");
    SetUp();
    sc.del_err = 2221;
    EXPECT_EQ(run([&] { user_del(name); }), 2);
    EXPECT_TRUE(printed_msg(2221));
}

} // namespace
