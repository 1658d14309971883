// The lanman.ini keyword table, parser and API. Each test runs in a process of its own (ctest),
// so the table starts from its defaults and lanman.ini is read at the first value query.
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/initable.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using ozktest::read_file;
using ozktest::root;
using ozktest::root_path;
using ozktest::write_file;

namespace {

// The tests write the file here before their first value query, since that query is what loads it.
std::string ini_path() {
    return root_path("lanman.ini");
}

// One report to the error callback. A null text and an empty one both end up as "" in text, so
// null_text keeps them apart: a refused value arrives with its text, an unknown key or a line
// outside a section with null.
struct Call {
    std::string section, key, text;
    bool null_text;
    bool operator==(const Call &o) const {
        return section == o.section && key == o.key && text == o.text && null_text == o.null_text;
    }
};
// These live at namespace scope because the callbacks are plain functions without a context
// argument. Tests clear the lists just before the calls they want to judge.
std::vector<Call> errors;
// What record_error hands back. Sadd sets it to 42 to show that Ini_sadd passes on the callback's
// own result instead of its usual -1, and puts it back afterwards.
int err_result = -7;

// Null names are stored as "(null)", since building a std::string from a null pointer is
// undefined.
int record_error(const char *section, const char *key, const char *text) {
    errors.push_back(
        {section ? section : "(null)", key ? key : "(null)", text ? text : "", text == nullptr});
    return err_result;
}

// Key and argument of each callback run. Ini_kadd passes -1 as the argument, while Ini_call_funcs
// and Ini_call_all_funcs pass on the number they were given.
std::vector<std::pair<IniKeyId, int>> changes;
void record_change(IniKeyId id, int arg) {
    changes.push_back({id, arg});
}

} // namespace

TEST(IniDefaults, WithoutFile) {
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 100);
    EXPECT_EQ(Ini_int_value(INI_GETAPIPE), 10);
    EXPECT_EQ(Ini_int_value(INI_RESERVED1), 0); // default below its minimum stands
    EXPECT_EQ(Ini_int_min_value(INI_RESERVED1), 1);
    // A limit of -1 means there is none on that side: the IntegerTable test stores 2147483647 in
    // this key and -100 in INI_MULTICASTFORWARDRATE.
    EXPECT_EQ(Ini_int_max_value(INI_MAXCLIENTS), -1);
    EXPECT_EQ(Ini_int_max_value(INI_MAXFILESIZE), 4194303);
    EXPECT_EQ(Ini_int_min_value(INI_MULTICASTFORWARDRATE), -1);
    // A string key can have no value at all (null) or an empty one (""), and these are different
    // states. Code that compares the result must allow for null first.
    EXPECT_EQ(Ini_str_value(INI_DEBUGDIR), nullptr);
    ASSERT_NE(Ini_str_value(INI_LISTENEXTENSION), nullptr);
    EXPECT_STREQ(Ini_str_value(INI_LISTENEXTENSION), "");
    EXPECT_STREQ(Ini_str_value(INI_DEBUG), "no");
    EXPECT_STREQ(Ini_str_value(INI_ANNCMAILSLOT), "\\\\*\\MAILSLOT\\LANMAN");
    EXPECT_STREQ(Ini_str_value(INI_UXREDIRTRUSTPW), "KLOV");
    EXPECT_STREQ(Ini_str_value(INI_WINS), "ozk.wins");
    EXPECT_EQ(Ini_yes_value(INI_DEBUG), 0);
    EXPECT_EQ(Ini_yes_value(INI_MAPACLBLOB), 1);
    // A key without a value counts as not yes, so this query needs no null check by the caller.
    EXPECT_EQ(Ini_yes_value(INI_DEBUGDIR), 0);
    EXPECT_EQ(Ini_yes_value(INI_OBSOLETE_PERF), 0);
    EXPECT_EQ(Ini_int_value(INI_OBSOLETE_PERFSIZE), 1024);
    EXPECT_STREQ(Ini_str_value(INI_OBSOLETE_SERVICE), "ozk.ctrl");
    // The fixed start is 18 characters long. What follows is checked for length alone, at most 237
    // characters here and 9 + 1 + 9 after "UNIX " below, so the test does not depend on the
    // machine it runs on.
    EXPECT_EQ(strncmp(Ini_str_value(INI_LPTMPDIR), "/var/spool/lp/tmp/", 18), 0);
    EXPECT_LE(strlen(Ini_str_value(INI_LPTMPDIR)), 18u + 237u);
    EXPECT_EQ(strncmp(Ini_str_value(INI_NATIVEOS), "UNIX ", 5), 0);
    EXPECT_LE(strlen(Ini_str_value(INI_NATIVEOS)), 5u + 9u + 1u + 9u);
    // An integer key id without bit 14 still works; 0 and 0x7FFF are no key.
    EXPECT_EQ(Ini_int_value(INI_GETAPIPE & ~0x4000), 10);
    // An unknown id reads as 0, which looks the same as a key whose value is 0. Ini_kadd does tell
    // them apart by returning -1.
    EXPECT_EQ(Ini_int_value(0), 0);
    EXPECT_EQ(Ini_kadd(0, "5"), -1);
    // INI_MAXCLIENTS is section 0, index 0, so its id is the bare bit 14, 0x4000. Adding the
    // missing bit to id 0 would therefore land on it; the value still being 100 shows that the "5"
    // above did not get through.
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 100);
    EXPECT_EQ(Ini_str_value(INI_NOKEY), nullptr);
    // Both ids here are one past the end of section 4, which has 37 string and 18 integer keys:
    // 0x25 is index 37 and 0x12 is index 18. Indexes count from 0, so the last good ones are 36
    // and 17.
    EXPECT_EQ(Ini_str_value(0x2425), nullptr);
    EXPECT_EQ(Ini_int_value(0x4412), 0);
    EXPECT_EQ(Ini_kadd(INI_NOKEY, nullptr), 0);
}

TEST(IniDefaults, PathsFollowTheRoot) {
    const std::pair<IniKeyId, const char *> keys[] = {
        {INI_NETHELPFILE, "/msgfiles/net.hlp"}, {INI_SRVSTATHELPFILE, "/msgfiles/srvstat.hlp"},
        {INI_LMADDONPATH, "/addon/lmaddon"},    {INI_NETADDONPATH, "/addon/networks"},
        {INI_DLL_DIR, "/shares/qvu/system32"},  {INI_FSADDONPATH, "/addon/fsaddon"},
        {INI_PSADDONPATH, "/addon/psaddon"},
    };
    for (auto &[id, rest] : keys) {
        // The current value and the default must agree while nothing is set, and both must carry
        // the root in use, not a fixed directory.
        EXPECT_EQ(std::string(Ini_str_value(id)), root() + rest) << std::hex << id;
        EXPECT_EQ(std::string(Ini_str_def_value(id)), root() + rest) << std::hex << id;
    }
    // lmkwpath has no size argument and writes up to PATH_MAX bytes, so a buffer passed to it must
    // be at least that large.
    char buf[PATH_MAX];
    EXPECT_EQ(std::string(lmkwpath(INI_NETHELPFILE, buf)), root() + "/msgfiles/net.hlp");
    EXPECT_EQ(std::string(lmkwpath(INI_RPLDIR, buf)), root() + "/rpl");
    EXPECT_STREQ(lmkwpath(INI_FSLIBPATH, buf), "/usr/lib/fs");
    EXPECT_STREQ(lmkwpath(INI_DEBUGDIR, buf), "");
    // The new value starts with a slash, so lmkwpath now returns it as it is, without the root in
    // front.
    EXPECT_EQ(Ini_kadd(INI_RPLDIR, "/srv/rpl"), 0);
    EXPECT_STREQ(lmkwpath(INI_RPLDIR, buf), "/srv/rpl");
}

TEST(IniDefaults, Getozkpath) {
    // Kept as a std::string because the setenv calls below replace the variable's value. The last
    // line restores it, so that paths built afterwards are under the test root again.
    std::string saved = root();
    EXPECT_EQ(std::string(getozkpath()), saved);
    // An empty variable is treated like an unset one. The environment is looked at on each of
    // these calls, as the changes take effect at once.
    setenv("OZK_ROOT", "", 1);
    EXPECT_STREQ(getozkpath(), "/var/opt/lanman");
    unsetenv("OZK_ROOT");
    EXPECT_STREQ(getozkpath(), "/var/opt/lanman");
    setenv("OZK_ROOT", saved.c_str(), 1);
}

// Every section's keys are reachable by name and id, and the names give back the same id.
TEST(IniTable, NamesAndIds) {
    struct Sec {
        const char *name;
        int nints, nstrs;
    };
    // The position in this list is the section number used in the ids, so the order matters as
    // well as the counts. Adding a key to the built-in table means raising its count here and the
    // sum in CallOnlyChangedKeys.
    const Sec sections[] = {{"server", 1, 3},       {"workstation", 0, 1}, {"uidrules", 0, 0},
                            {"netlogon", 0, 0},     {"ozkserver", 18, 37}, {"ups", 0, 0},
                            {"replicator", 0, 0},   {"remoteboot", 1, 19}, {"fsi", 0, 6},
                            {"psi", 0, 1},          {"version", 0, 0},     {"services", 0, 15},
                            {"remoteaccess", 9, 4}, {"netrun", 0, 0},      {"browser", 0, 0}};
    int obsolete = 0;
    for (int s = 0; s < 15; s++) {
        EXPECT_EQ(Ini_is_valid_section(sections[s].name), 1);
        for (int kind = 0; kind < 2; kind++) {
            int count = kind ? sections[s].nstrs : sections[s].nints;
            for (int i = 0; i < 256; i++) {
                // An id is a kind bit (0x4000 integer, 0x2000 string), the section number from bit
                // 8 up and the key's index in the low 8 bits. The first string key of "ozkserver",
                // section 4, is 0x2000 | 0x400 | 0 = 0x2400.
                IniKeyId id = (IniKeyId)((kind ? 0x2000 : 0x4000) | (s << 8) | i);
                const char *sec = nullptr, *key = nullptr;
                const char *name = Ini_name(id, &sec, &key);
                // The index right after the last key must name nothing, then the loop stops. A
                // section without keys is thus still probed once for each kind, at index 0.
                if (i >= count) {
                    EXPECT_EQ(name, nullptr) << std::hex << id;
                    break;
                }
                ASSERT_NE(name, nullptr) << std::hex << id;
                EXPECT_STREQ(sec, sections[s].name);
                EXPECT_EQ(Ini_is_valid_keyword(name), 1);
                if (strcmp(name, "Obsolete") == 0) {
                    obsolete++;
                    // Several slots share this name, so it cannot pick out one key. Ini_mkey
                    // answers 0, no key, and such slots can be reached by id alone.
                    EXPECT_EQ(Ini_mkey(sec, name), 0);
                } else {
                    EXPECT_EQ(Ini_mkey(sec, name), id) << name;
                }
            }
        }
    }
    EXPECT_EQ(obsolete, 3);
    // The section and key outputs may be null when just the name is wanted.
    EXPECT_EQ(Ini_name(INI_OBSOLETE_PERF, nullptr, nullptr), std::string("Obsolete"));
    EXPECT_EQ(Ini_name(INI_OBSOLETE_PERFSIZE, nullptr, nullptr), std::string("Obsolete"));
    EXPECT_EQ(Ini_name(INI_OBSOLETE_SERVICE, nullptr, nullptr), std::string("Obsolete"));
}

TEST(IniTable, LookupsByName) {
    EXPECT_EQ(Ini_mkey("OZKSERVER", "Debug"), INI_DEBUG);
    EXPECT_EQ(Ini_mkey("server", "MAXCLIENTS"), INI_MAXCLIENTS);
    EXPECT_EQ(Ini_mkey("ozkserver", "Obsolete"), 0);
    EXPECT_EQ(Ini_mkey("services", "obsolete"), 0);
    // The same keyword exists in "ozkserver", but a lookup does not go beyond the section it is
    // given.
    EXPECT_EQ(Ini_mkey("server", "debug"), 0);
    EXPECT_EQ(Ini_mkey("nosuch", "debug"), 0);
    EXPECT_EQ(Ini_mkey(nullptr, "debug"), 0);
    EXPECT_EQ(Ini_is_valid_keyword("Obsolete"), 1);
    EXPECT_EQ(Ini_is_valid_keyword("nosuchkey"), 0);
    EXPECT_EQ(Ini_is_valid_section("NetRun"), 1);
    EXPECT_EQ(Ini_is_valid_section("nosuch"), 0);

    // This looks the other way, from a value to the keyword that holds it. Section and key names
    // ignore case, but the value must match exactly, as the next line shows.
    EXPECT_STREQ(Ini_get_keyword("services", "ozk.wins"), "wins");
    EXPECT_EQ(Ini_get_keyword("services", "OZK.WINS"), nullptr);
    EXPECT_STREQ(Ini_get_keyword("services", "ozk.ctrl"), "server"); // first of two
    EXPECT_EQ(Ini_get_keyword("nosuch", "ozk.ctrl"), nullptr);

    EXPECT_EQ(Ini_is_secret(INI_UXREDIRTRUSTPW), 1);
    EXPECT_EQ(Ini_is_secret(INI_DEBUG), 0);
    EXPECT_EQ(Ini_is_secret(INI_MAXCLIENTS), 0);
}

TEST(IniTable, IsValidValue) {
    // The result is 0 for a value that fits and -1 for one that does not. This check does not read
    // numbers the way Ini_kadd does: "x10" is refused here, while Ini_kadd takes it as hexadecimal
    // 16. "-1" passes despite the minimum of 1 because it equals "unlimited".
    const std::tuple<IniKeyId, const char *, int> cases[] = {
        {INI_GETAPIPE, "1000", 0},
        {INI_GETAPIPE, "1001", -1},
        {INI_GETAPIPE, "unlimited", 0},
        {INI_GETAPIPE, "UnLimited", 0},
        {INI_GETAPIPE, "x10", -1}, // plain decimal here: "x10" is 0
        {INI_GETAPIPE, "-1", 0},
        {INI_GETAPIPE, nullptr, -1},
        {INI_MAXCLIENTS, "0", -1},
        {INI_MAXCLIENTS, "999999", 0},
        {INI_DEBUG, "", -1},
        {INI_DEBUG, nullptr, -1},
        {INI_DEBUG, "y", 0},
        {INI_DEBUGDIR, "", 0},
        {INI_UXREDIRTRUSTPW, "abc", -1},
        {INI_UXREDIRTRUSTPW, "abcd", 0},
        {INI_RASLANNETS, "net", -1},
        {0x2425, "x", -1},
    };
    for (auto &[id, text, want] : cases)
        EXPECT_EQ(Ini_is_valid_value(id, text), want)
            << std::hex << id << " " << (text ? text : "null");
}

// Integer text forms and ranges, applied in turn: a refused value keeps the previous one.
TEST(IniKadd, IntegerTable) {
    struct Case {
        IniKeyId id;
        const char *text;
        int rc, value;
    };
    // The rows depend on their order, since a refused row expects the value left by an earlier
    // one. Octal "0777" goes 7, 7*8+7 = 63, 63*8+7 = 511, and "09" gives 0*8+9 = 9. A decimal too
    // large for an int stops at 2147483647. Text without digits reads as 0, so whether it is
    // refused depends on the key's minimum.
    const Case cases[] = {
        // hexadecimal
        {INI_MAXCLIENTS, "x1F", 0, 31},
        {INI_MAXCLIENTS, "X1f", 0, 31},
        {INI_MAXCLIENTS, "xff zz", 0, 255},
        {INI_MAXCLIENTS, "x", -1, 255}, // 0, below the minimum
        {INI_MAXCLIENTS, "xg1", -1, 255},
        // octal: each digit (8 and 9 too) times 8
        {INI_MAXCLIENTS, "010", 0, 8},
        {INI_MAXCLIENTS, "09", 0, 9},
        {INI_MAXCLIENTS, "0777", 0, 511},
        {INI_MAXCLIENTS, "0", -1, 511},
        {INI_MAXCLIENTS, "00", -1, 511},
        // signed decimal
        {INI_MAXCLIENTS, "42", 0, 42},
        {INI_MAXCLIENTS, "  +7", 0, 7},
        {INI_MAXCLIENTS, "12abc", 0, 12},
        {INI_MAXCLIENTS, "-5", -1, 12},
        {INI_MAXCLIENTS, "-1", 0, -1},
        {INI_MAXCLIENTS, "abc", -1, -1},
        {INI_MAXCLIENTS, "", -1, -1},
        {INI_MAXCLIENTS, nullptr, -1, -1},
        {INI_MAXCLIENTS, "99999999999", 0, 2147483647},
        // "unlimited" passes every range
        {INI_MAXCLIENTS, "5", 0, 5},
        {INI_MAXCLIENTS, "unlimited", 0, -1},
        {INI_GETAPIPE, "1000", 0, 1000},
        {INI_GETAPIPE, "1001", -1, 1000},
        {INI_GETAPIPE, "x3E9", -1, 1000},
        {INI_GETAPIPE, "1", 0, 1},
        {INI_GETAPIPE, "0", -1, 1},
        {INI_GETAPIPE, "UNLIMITED", 0, -1},
        {INI_MAXFILESIZE, "100", 0, 100},
        {INI_MAXFILESIZE, "99", -1, 100},
        {INI_MAXFILESIZE, "4194303", 0, 4194303},
        {INI_MAXFILESIZE, "4194304", -1, 4194303},
        {INI_MALCHECK, "0", 0, 0},
        {INI_MALCHECK, "4", 0, 4},
        {INI_MALCHECK, "5", -1, 4},
        {INI_MULTICASTFORWARDRATE, "-100", 0, -100}, // no minimum
        {INI_MULTICASTFORWARDRATE, "32767", 0, 32767},
        {INI_MULTICASTFORWARDRATE, "32768", -1, 32767},
        {INI_PROTOCOL, "65535", 0, 65535},
        {INI_PROTOCOL, "x10000", -1, 65535},
        // reserved1: default 0 stands below the minimum until a value is set
        {INI_RESERVED1, "0", -1, 0},
        {INI_RESERVED1, "30", 0, 30},
        {INI_RESERVED1, "31", -1, 30},
        {INI_RESERVED1, "1", 0, 1},
        {INI_STACKSIZE, "11999", -1, 20000},
        {INI_STACKSIZE, "12000", 0, 12000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Ini_kadd(c.id, c.text), c.rc)
            << std::hex << c.id << " " << (c.text ? c.text : "null");
        EXPECT_EQ(Ini_int_value(c.id), c.value)
            << std::hex << c.id << " " << (c.text ? c.text : "null");
    }
}

TEST(IniKadd, StringsAndCallbacks) {
    // INI_UXREDIRTRUSTPW gets no callback, which is why its rows below expect none even when its
    // value does change.
    Ini_set_func(INI_DEBUG, record_change);
    Ini_set_func(INI_LISTENEXTENSION, record_change);
    Ini_set_func(INI_GETAPIPE, record_change);
    struct Case {
        IniKeyId id;
        const char *text;
        int rc;
        const char *value; // null: no value
        bool callback;
    };
    // 512 characters is the longest value accepted and 513 the shortest refused. The rows hold
    // pointers into these strings, so they must live as long as the table.
    const std::string max(512, 'm'), over(513, 'o');
    const Case cases[] = {
        {INI_DEBUG, "NO", 0, "no", false}, // same text without case: nothing changes
        {INI_DEBUG, "yes", 0, "yes", true},
        {INI_DEBUG, "YES", 0, "yes", false},
        {INI_DEBUG, "", -1, "yes", false}, // minimum length 1
        {INI_DEBUG, nullptr, -1, "yes", false},
        {INI_DEBUG, "Oui", 0, "Oui", true},
        {INI_DEBUG, max.c_str(), 0, max.c_str(), true},
        {INI_DEBUG, over.c_str(), -1, max.c_str(), false},
        {INI_DEBUG, "yes\r", 0, "yes\r", true}, // CR kept
        {INI_LISTENEXTENSION, "", 0, "", false},
        {INI_LISTENEXTENSION, "abc", 0, "abc", true},
        {INI_LISTENEXTENSION, "", 0, nullptr, true}, // empty text becomes no value
        {INI_LISTENEXTENSION, nullptr, 0, nullptr, false},
        {INI_UXREDIRTRUSTPW, "abc", -1, "KLOV", false},
        {INI_UXREDIRTRUSTPW, "abcd", 0, "abcd", false},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so that a callback is credited to the call that caused it.
        changes.clear();
        std::string what =
            std::to_string(c.id) + " " + (c.text ? std::string(c.text).substr(0, 20) : "null");
        // The rows run in order on live values. After "yes", the text "YES" returns 0 but the
        // stored spelling stays "yes" and no callback runs, because strings that differ just in
        // case count as equal.
        EXPECT_EQ(Ini_kadd(c.id, c.text), c.rc) << what;
        const char *v = Ini_str_value(c.id);
        if (c.value)
            EXPECT_STREQ(v, c.value) << what;
        else
            EXPECT_EQ(v, nullptr) << what;
        if (c.callback) {
            ASSERT_EQ(changes.size(), 1u) << what;
            EXPECT_EQ(changes[0].first, c.id);
            EXPECT_EQ(changes[0].second, -1);
        } else {
            EXPECT_TRUE(changes.empty()) << what;
        }
    }
    changes.clear();
    // The two calls give one callback, as "07" is octal 7 and the comparison is between numbers,
    // not texts. The id reported has bit 14 set although the first call left it out, so a callback
    // can compare it with the INI_ constants.
    EXPECT_EQ(Ini_kadd(INI_GETAPIPE & ~0x4000, "7"), 0);
    EXPECT_EQ(Ini_kadd(INI_GETAPIPE, "07"), 0); // same value: no callback
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, INI_GETAPIPE); // with bit 14
}

TEST(IniKadd, YesWords) {
    // The whole value must be one of the known words, in upper or lower case. "yess", "ye" and
    // "yes " with a trailing blank are stored without complaint but count as no.
    const std::pair<const char *, int> words[] = {
        {"yes", 1}, {"Y", 1},  {"si", 1},   {"DA", 1}, {"Oui", 1},  {"nai", 1},
        {"ya", 1},  {"no", 0}, {"yess", 0}, {"ye", 0}, {"yes ", 0}, {"true", 0},
    };
    for (auto &[w, want] : words) {
        ASSERT_EQ(Ini_kadd(INI_MICRODEBUG, w), 0) << w;
        EXPECT_EQ(Ini_yes_value(INI_MICRODEBUG), want) << w;
    }
    // An integer key is never a yes, even with a value other than 0; this one is 100.
    EXPECT_EQ(Ini_yes_value(INI_MAXCLIENTS), 0);
}

TEST(IniFuncs, CallOnlyChangedKeys) {
    ASSERT_EQ(Ini_kadd(INI_MAXCLIENTS, "50"), 0);
    ASSERT_EQ(Ini_kadd(INI_DEBUGDIR, "/tmp/d"), 0);
    ASSERT_EQ(Ini_kadd(INI_GETAPIPE, "20"), 0);
    ASSERT_EQ(Ini_kadd(INI_GETAPIPE, "10"), 0); // back to its default
    ASSERT_EQ(Ini_kadd(INI_LISTENEXTENSION, "x"), 0);
    ASSERT_EQ(Ini_kadd(INI_LISTENEXTENSION, ""), 0); // no value equals the empty default
    ASSERT_EQ(Ini_kadd(INI_NETHELPFILE, "/x/net.hlp"), 0);
    // Set after the changes above, so those ran without this callback. Ini_call_funcs then works
    // from the state of the table: it compares current values with defaults, and a key that was
    // changed and changed back is left out.
    Ini_set_all_funcs(record_change);
    changes.clear();
    Ini_call_funcs(9);
    std::vector<std::pair<IniKeyId, int>> want = {
        {INI_MAXCLIENTS, 9}, {INI_DEBUGDIR, 9}, {INI_NETHELPFILE, 9}};
    // Both lists are sorted because the order in which keys are called is not being tested.
    std::sort(changes.begin(), changes.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(changes, want);

    changes.clear();
    Ini_call_all_funcs(3);
    // The terms are the key counts from NamesAndIds, 115 in total, less the 3 slots named
    // "Obsolete", which Ini_set_all_funcs passes over: 112 calls.
    EXPECT_EQ(changes.size(), 1u + 3 + 1 + 18 + 37 + 1 + 19 + 6 + 1 + 15 + 9 + 4 - 3);
    for (auto &[id, arg] : changes) {
        EXPECT_EQ(arg, 3);
        EXPECT_STRNE(Ini_name(id, nullptr, nullptr), "Obsolete");
    }
    // Obsolete keys keep no callback; one key's own callback can be set.
    Ini_set_func(INI_OBSOLETE_PERFSIZE, record_change);
    ASSERT_EQ(Ini_kadd(INI_OBSOLETE_PERFSIZE, "5"), 0);
    changes.clear();
    Ini_call_funcs(1);
    // A search, not a comparison of lists, because the keys changed earlier in this test are
    // called as well.
    EXPECT_NE(std::find(changes.begin(), changes.end(),
                        std::make_pair((IniKeyId)INI_OBSOLETE_PERFSIZE, 1)),
              changes.end());
}

TEST(IniSecGetall, EntriesAndRoom) {
    // Each entry is KEY=value with the key in capitals and a null byte after it. The null bytes
    // are added as characters because a literal would end at the first one. The four entries take
    // 15 + 37 + 12 + 21 = 85 bytes.
    std::string full = std::string("MAXCLIENTS=100") + '\0' +
                       "SRVSERVICES=alerter,netlogon,browser" + '\0' + "LISTENNAME=" + '\0' +
                       "PRODUCTTYPE=LanmanNT" + '\0';
    char buf[256];
    int needed = -1;
    int n = Ini_sec_getall("Server", buf, sizeof buf, &needed, 0);
    EXPECT_EQ(std::string(buf, n), full);
    EXPECT_EQ(needed, (int)full.size());

    std::string skipped = std::string("MAXCLIENTS=100") + '\0' +
                          "SRVSERVICES=alerter,netlogon,browser" + '\0' + "PRODUCTTYPE=LanmanNT" +
                          '\0';
    // With the last argument 1, keys with an empty value are left out, here LISTENNAME. The size
    // reported drops with them, to 73, so it depends on the flag.
    n = Ini_sec_getall("server", buf, sizeof buf, &needed, 1);
    EXPECT_EQ(std::string(buf, n), skipped);
    EXPECT_EQ(needed, (int)skipped.size());

    // Only entries that fit; a later, shorter one still goes in.
    memset(buf, 'Z', sizeof buf);
    // With room for 30 bytes, the first entry takes 15, the second (37) does not fit, the third
    // (12) brings the total to 27, and the fourth (21) does not fit. The call returns 27 but still
    // reports 85, so needed greater than the result means entries were left out.
    n = Ini_sec_getall("server", buf, 30, &needed, 0);
    std::string fit = std::string("MAXCLIENTS=100") + '\0' + "LISTENNAME=" + '\0';
    EXPECT_EQ(std::string(buf, n), fit);
    EXPECT_EQ(buf[30], 'Z');
    EXPECT_EQ(needed, (int)full.size());

    EXPECT_EQ(Ini_sec_getall("nosuch", buf, sizeof buf, &needed, 0), 0);
    EXPECT_EQ(Ini_sec_getall("uidrules", buf, sizeof buf, &needed, 0), 0);
    // No buffer and size 0 is a valid way to ask for the size needed.
    EXPECT_EQ(Ini_sec_getall("server", nullptr, 0, &needed, 0), 0);
    EXPECT_EQ(needed, (int)full.size());
}

// The trusted-logon password stays a setting, but only a root caller gets it from the section.
TEST(IniSecGetall, SecretOnlyForRoot) {
    ASSERT_EQ(Ini_kadd(INI_UXREDIRTRUSTPW, "Tr9stMe"), 0);
    // The buffer is larger than the section, so the text is complete and needed must equal its
    // length. Returning both lets the caller see if the size alone gives away a left-out entry.
    auto entries = [] {
        std::vector<char> buf(8192);
        int needed = 0;
        int n = Ini_sec_getall("ozkserver", buf.data(), int(buf.size()), &needed, 0);
        std::string all(buf.data(), size_t(n));
        return std::make_pair(all, needed);
    };
    auto has_secret = [](const std::string &all) {
        return all.find("UXREDIRTRUSTPW") != std::string::npos ||
               all.find("Tr9stMe") != std::string::npos;
    };
    auto [all, needed] = entries();
    EXPECT_EQ(needed, int(all.size()));
    EXPECT_NE(all.find(std::string("DEBUG=no") + '\0'), std::string::npos);
    if (!ozktest::is_root()) {
        EXPECT_FALSE(has_secret(all));
    } else {
        EXPECT_NE(all.find(std::string("UXREDIRTRUSTPW=Tr9stMe") + '\0'), std::string::npos);
        // This part needs a real unprivileged account and is passed over where there is none.
        if (ozktest::have_user("lmworld")) {
            struct passwd *pw = getpwnam("lmworld");
            // Giving up root cannot be undone, so it happens in a child process. Its exit code
            // tells what went wrong: 10 the change of user failed, 1 the password was listed, 2
            // another entry or the size differs, 0 is success.
            int st = ozktest::run_in_child([&] {
                // The group has to change first, because after setuid the process no longer has
                // the right to change it.
                if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
                    return 10;
                auto [theirs, their_needed] = entries();
                if (has_secret(theirs))
                    return 1;
                // Nothing else is missing, and the size asked for leaves no room for it.
                std::string want = all;
                std::string entry = std::string("UXREDIRTRUSTPW=Tr9stMe") + '\0';
                want.erase(want.find(entry), entry.size());
                return theirs == want && their_needed == int(want.size()) ? 0 : 2;
            });
            EXPECT_EQ(ozktest::exit_code(st), 0);
        }
    }
    // The restriction belongs to the section listing. A direct query by id returns the value
    // whatever user the process runs as.
    EXPECT_STREQ(Ini_str_value(INI_UXREDIRTRUSTPW), "Tr9stMe");
    ASSERT_EQ(Ini_kadd(INI_UXREDIRTRUSTPW, "KLOV"), 0);
}

// What Ini_nextline makes of each kind of line, and what reaches the error callback.
TEST(IniParser, LineTable) {
    // The lengths sit on the limits: a key of 29 characters is taken and one of 30 dropped, while
    // a value that is too long is cut to 511 and kept.
    const std::string k29(29, 'k'), k30(30, 'K'), v512(512, 'v'), v605(605, 'w');
    std::string text;
    text += "early = 1\n"; // before any section
    text += "; comment\n\n   \t\n";
    text += "[ ozkserver ]\n";
    text += "key=\n";     // "=" last: skipped
    text += "key =   \n"; // same after trimming
    text += "=value\n";   // empty key
    text += "noequals\n";
    text += k29 + "=a\n";
    text += k30 + "=b\n";                   // key too long
    text += "long=" + v512 + "\n";          // cut to 511
    // One read takes at most 611 bytes: 6 for "split=" and 605 for the value. The rest of the same
    // line then comes back as a line of its own, which is why "tail" appears as a key.
    text += "split=" + v605 + "tail=end\n"; // 611 bytes, then "tail=end"
    text += "  spaced  =  two words  \t\n";
    text += "cr = yes\r\n";
    text += "a=b=c\n";
    // The length 8 is given because the text holds a null byte, where a plain literal would end.
    // The parser stops at that byte too, so the value is "x" and the "y" is lost.
    text += std::string("nul=x\0y\n", 8);
    text += std::string("bin=\x01\xff\x80\x7f\n");
    // An ignored header does not end the section before it, so "still" below belongs to
    // "ozkserver". The empty "[]" is ignored in the same way.
    text += "[aaaaaaaaaaaaaaaaaaaa]\n"; // 20 characters: ignored
    text += "still=ozk\n";
    text += "[]\n";
    // A missing "]" is tolerated and the name trimmed to "open". Text after the "]", as in the "[
    // x ]" line below, is dropped.
    text += "[ open \n"; // no "]"
    text += "in=open\n";
    text += "[ x ] trailing\n";
    text += "last=1"; // no newline at the end
    ASSERT_TRUE(write_file(ini_path(), text));

    errors.clear();
    Ini_errfunc(record_error);
    FILE *f = Ini_open();
    ASSERT_NE(f, nullptr);
    // sec starts empty and is passed in again on each call, so that the section found by one call
    // still holds for the keys read by later ones. Clearing it inside the loop would lose that.
    char sec[INI_SECSIZE] = "", key[INI_KEYSIZE], val[INI_VALSIZE], line[INI_LINESIZE];
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    // The call returns 1 with a usable key and value, and passes over comments, headers and
    // malformed lines by itself.
    while (Ini_nextline(f, sec, key, val, line) == 1)
        got.emplace_back(sec, key, val);
    Ini_close(f);
    std::vector<std::tuple<std::string, std::string, std::string>> want = {
        {"ozkserver", k29, "a"},
        {"ozkserver", "long", v512.substr(0, 511)},
        {"ozkserver", "split", v605.substr(0, 511)},
        {"ozkserver", "tail", "end"},
        {"ozkserver", "spaced", "two words"},
        {"ozkserver", "cr", "yes\r"},
        {"ozkserver", "a", "b=c"},
        {"ozkserver", "nul", "x"},
        {"ozkserver", "bin", "\x01\xff\x80\x7f"},
        {"ozkserver", "still", "ozk"},
        {"open", "in", "open"},
        {"x", "last", "1"},
    };
    EXPECT_EQ(got, want);
    // Just the line before the first section is reported, whole, in place of the key and with a
    // null text. Malformed lines inside a section are dropped silently.
    std::vector<Call> want_errors = {{"", "early = 1", "", true}};
    EXPECT_EQ(errors, want_errors);
    Ini_errfunc(nullptr);
}

// Random bytes, null bytes and endless lines: the parser stays inside its buffers (the sanitizer
// build checks the rest) and keeps to the length limits.
TEST(IniParser, BinaryInput) {
    std::string junk;
    // A fixed seed and the arithmetic below give the same bytes on each run, so a failure can be
    // repeated.
    unsigned seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1103515245 + 12345;
        unsigned r = (seed >> 16) & 0xFF;
        // At the start of each block of 5000 bytes, 50 come from a 16-byte piece of valid text,
        // about three copies. Random bytes alone might never form a section and a key, and the
        // count of lines below must be above 0.
        if (i % 5000 < 50)
            junk += "[ozkserver]\nk=v\n"[i % 16];
        else
            junk += (char)r;
    }
    // These runs have no newline and are longer than a line the parser can read at once, so they
    // must be taken in several pieces.
    junk += std::string(10000, '=') + std::string(3000, '[') + std::string(5000, '\0');
    ASSERT_TRUE(write_file(ini_path(), junk));
    FILE *f = Ini_open();
    ASSERT_NE(f, nullptr);
    char sec[INI_SECSIZE] = "", key[INI_KEYSIZE], val[INI_VALSIZE], line[INI_LINESIZE];
    int lines = 0;
    while (Ini_nextline(f, sec, key, val, line) == 1) {
        lines++;
        EXPECT_LT(strlen(sec), (size_t)INI_SECSIZE);
        EXPECT_LT(strlen(key), (size_t)INI_KEYSIZE);
        EXPECT_LT(strlen(val), (size_t)INI_VALSIZE);
    }
    Ini_close(f);
    EXPECT_GT(lines, 0);
    // Loading the same file applies what it can and keeps the table sound.
    EXPECT_GE(Ini_int_value(INI_MAXCLIENTS), -1);
    EXPECT_NE(Ini_str_value(INI_DEBUG), nullptr);
}

TEST(IniFile, LoadAndReport) {
    // Names match in any case and the last valid line for a key wins, so stacksize ends at 14000.
    // A refused line leaves the earlier value, and "debugdir=" without a value is skipped, so that
    // key stays null.
    std::string text = "[SERVER]\n"
                       "maxclients = x1F\n"
                       "MaxClients = 0\n" // refused: the valid x1F stands
                       "nosuchkey = 3\n"
                       "[nosuchsection]\n"
                       "foo = bar\n"
                       "[OZKSERVER]\n"
                       "Debug = YES\n"
                       "debugdir=\n"
                       "debugdir =    \n"
                       "getapipe = 5\n"
                       "getapipe = 1001\n"
                       "getapipe = unlimited\n"
                       "stacksize = 13000\n"
                       "stacksize = 14000\n"
                       "Obsolete = 7\n"
                       "microdebug = Oui\n"
                       "[abcdefghijklmnopqrst]\n" // 20 characters: keys stay in [ozkserver]
                       "netmsgwait = 45\n"
                       "[workstation]\n"
                       "domain = WORK\r\n";
    ASSERT_TRUE(write_file(ini_path(), text));
    errors.clear();
    // The callback must be in place before the query on the next line, which loads the file and
    // sends the reports.
    Ini_errfunc(record_error);
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 31);
    EXPECT_EQ(Ini_yes_value(INI_DEBUG), 1);
    EXPECT_STREQ(Ini_str_value(INI_DEBUG), "YES");
    EXPECT_EQ(Ini_str_value(INI_DEBUGDIR), nullptr);
    EXPECT_EQ(Ini_int_value(INI_GETAPIPE), -1);
    EXPECT_EQ(Ini_int_value(INI_STACKSIZE), 14000);
    EXPECT_EQ(Ini_int_value(INI_OBSOLETE_PERFSIZE), 1024);
    EXPECT_EQ(Ini_yes_value(INI_MICRODEBUG), 1);
    EXPECT_EQ(Ini_int_value(INI_NETMSGWAIT), 45);
    EXPECT_STREQ(Ini_str_value(INI_DOMAIN), "WORK\r");
    // Reports come in file order with the names spelled as in the file. A null text marks an
    // unknown key, and "Obsolete" counts as one. The key under [nosuchsection] is not reported at
    // all.
    std::vector<Call> want = {
        {"SERVER", "MaxClients", "0", false},
        {"SERVER", "nosuchkey", "", true},
        {"OZKSERVER", "getapipe", "1001", false},
        {"OZKSERVER", "Obsolete", "", true},
    };
    EXPECT_EQ(errors, want);
    Ini_errfunc(nullptr);
    // The file is read once: later changes on disk are not seen.
    ASSERT_TRUE(write_file(ini_path(), "[server]\nmaxclients=77\n"));
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 31);
}

// Ini_recheck reads the file again once it is another file or its size or times changed:
// changed keys take their new values (with their callbacks), keys it no longer sets go back to
// their defaults, keys set in the process stay; an unchanged or missing file leaves the table.
TEST(IniFile, RecheckFollowsChanges) {
    ASSERT_TRUE(write_file(ini_path(), "[server]\nmaxclients=12\n[workstation]\ndomain=AAA\n"));
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 12);
    // 0 means the file was not read again, 1 that it was.
    EXPECT_EQ(Ini_recheck(), 0);
    // Set by the process and not by the file, so it must still be 7 after each reload below.
    ASSERT_EQ(Ini_kadd(INI_GETAPIPE, "7"), 0);
    changes.clear();
    Ini_set_func(INI_MAXCLIENTS, record_change);
    struct Row {
        const char *text;
        bool sametimes; // same size, only the times tell
        int maxclients;
        const char *domain;
    } rows[] = {
        {"[server]\nmaxclients=345\n[workstation]\ndomain=AAA\n", false, 345, "AAA"},
        {"[server]\nmaxclients=346\n[workstation]\ndomain=AAA\n", true, 346, "AAA"},
        {"[server]\nmaxclients=346\n", false, 346, "domain"},
        {"[workstation]\ndomain=BBB\n", false, 100, "BBB"},
    };
    long second = 1000000;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_TRUE(write_file(ini_path(), row.text));
        // 345 and 346 have the same length, so the size cannot show this change. The time is set
        // by hand because two quick writes may get the same timestamp.
        if (row.sametimes) {
            // Another second than the last write, whatever the clock's grain.
            struct timespec t[2] = {{second, 0}, {second, 0}};
            second++;
            ASSERT_EQ(utimensat(AT_FDCWD, ini_path().c_str(), t, 0), 0);
        }
        EXPECT_EQ(Ini_recheck(), 1);
        EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), row.maxclients);
        EXPECT_STREQ(Ini_str_value(INI_DOMAIN), row.domain);
        EXPECT_EQ(Ini_int_value(INI_GETAPIPE), 7);
        EXPECT_EQ(Ini_recheck(), 0);
    }
    // The third row sets 346 again, which is no change and runs no callback. The domain changes
    // are not counted, as no callback is set on that key.
    EXPECT_EQ(changes.size(), 3u); // 345, 346, back to 100
    ASSERT_EQ(unlink(ini_path().c_str()), 0);
    // A missing file is not an empty one: the values from the last load stay instead of going back
    // to defaults.
    EXPECT_EQ(Ini_recheck(), 0);
    EXPECT_STREQ(Ini_str_value(INI_DOMAIN), "BBB");
    Ini_set_func(INI_MAXCLIENTS, nullptr);
}

TEST(IniFile, MissingFileIsRetried) {
    // This query finds no file and gives the default, but the failure is not remembered, so the
    // next one tries again. Once a load succeeds, value queries no longer look at the file.
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 100);
    ASSERT_TRUE(write_file(ini_path(), "[server]\nmaxclients=12\n"));
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 12);
}

TEST(IniFile, Sadd) {
    errors.clear();
    // Without an error callback, these failures give -1.
    EXPECT_EQ(Ini_sadd("ozkserver", "getapipe", "1001"), -1); // refused, no callback
    EXPECT_EQ(Ini_sadd("ozkserver", "nokey", "1"), -1);
    EXPECT_EQ(Ini_sadd("nosuch", "getapipe", "5"), -1);
    EXPECT_EQ(Ini_sadd("OzkServer", "GetAPipe", "7"), 0);
    EXPECT_EQ(Ini_int_value(INI_GETAPIPE), 7);
    Ini_errfunc(record_error);
    err_result = 42;
    EXPECT_EQ(Ini_sadd("ozkserver", "getapipe", "1001"), 42);
    EXPECT_EQ(Ini_sadd("ozkserver", "nokey", "1"), 42);
    EXPECT_EQ(Ini_sadd("ozkserver", "Obsolete", "1"), 42);
    EXPECT_EQ(Ini_sadd("nosuch", "getapipe", "5"), -1); // unknown sections are not reported
    EXPECT_EQ(Ini_sadd("netlogon", "pulse", "5"), 42);  // known section without keys
    // Four of the five failing calls since the callback was set are counted; the unknown section
    // is the one left out.
    EXPECT_EQ(errors.size(), 4u);
    EXPECT_EQ(Ini_int_value(INI_GETAPIPE), 7);
    err_result = -7;
    Ini_errfunc(nullptr);
}

TEST(IniSecret, NeverTraced) {
    std::string dir = ozktest::fresh_dir("debug");
    // debug and debugdir in the same file turn on tracing into a fresh directory. The password has
    // 3 characters where 4 is the minimum, so this also covers the trace of a refused value.
    ASSERT_TRUE(write_file(ini_path(),
                           "[ozkserver]\ndebug=yes\ndebugdir=" + dir + "\nuxredirtrustpw=Zq9\n"));
    EXPECT_STREQ(Ini_str_value(INI_UXREDIRTRUSTPW), "KLOV"); // 3 characters refused
    EXPECT_EQ(Ini_kadd(INI_UXREDIRTRUSTPW, "Wv8"), -1);
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string log = read_file(dir + "/" + e->d_name);
        // One password came from the file and the other through Ini_kadd, so both ways in are
        // covered. The "(hidden)" check shows that the setting was traced, with its value masked.
        EXPECT_EQ(log.find("Zq9"), std::string::npos) << e->d_name;
        EXPECT_EQ(log.find("Wv8"), std::string::npos) << e->d_name;
        EXPECT_NE(log.find("(hidden)"), std::string::npos) << e->d_name;
    }
    closedir(d);
}

TEST(IniThreads, ConcurrentFirstQueries) {
    // Switched on before any thread starts, so that the first load, which the threads below race
    // for, runs in threaded mode.
    SetUseThread(1);
    EXPECT_EQ(GetUseThread(), 1);
    ASSERT_TRUE(write_file(ini_path(), "[server]\nmaxclients=33\n[ozkserver]\ndebugpat=*.c\n"));
    std::vector<std::thread> threads;
    // A vector of int and not of bool, because vector<bool> packs its elements into shared bytes
    // and threads writing to neighbours would disturb each other.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &ok] {
            // A thread that got past the load before it finished would still see the default 100.
            // Both values being right means it waited for the complete table.
            ok[t] = Ini_int_value(INI_MAXCLIENTS) == 33 &&
                    strcmp(Ini_str_value(INI_DEBUGPAT), "*.c") == 0;
        });
    for (auto &t : threads)
        t.join();
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(ok[t], 1) << t;
    SetUseThread(0);
}

TEST(IniCompanions, Locale) {
    ASSERT_EQ(Ini_kadd(INI_LANG, "C.UTF-8"), 0);
    EXPECT_EQ(SetServerLocale(), 1);
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    // Moved away by hand to show that the second call returns 1 without applying the locale again.
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(SetServerLocale(), 1); // once per process
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
}

TEST(IniCompanions, LocaleRefused) {
    ASSERT_EQ(Ini_kadd(INI_LANG, "xx_NOWHERE.nothing"), 0);
    EXPECT_EQ(SetServerLocale(), 0);
    EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    // The second call returns 1 although the locale was refused, so 1 does not prove that the
    // configured locale is in effect. The result of the first call is the one that tells.
    EXPECT_EQ(SetServerLocale(), 1);
}

TEST(IniCompanions, NumCpus) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf can fail with -1, and lm_numcpus then gives 1, so callers may divide by the result
    // or size a pool with it.
    EXPECT_EQ(lm_numcpus(), n > 0 ? (int)n : 1);
    EXPECT_GE(lm_numcpus(), 1);
}

TEST(IniCompanions, Perm) {
    OZK_REQUIRE_ROOT();
    OZK_REQUIRE_USER("lanman");
    if (!ozktest::have_group("DOS----"))
        GTEST_SKIP() << "needs the UNIX group DOS----";
    struct passwd *lm = getpwnam("lanman");
    ASSERT_NE(lm, nullptr);
    // The ids are copied out at once because getpwnam and getgrnam return shared storage that
    // later lookups, including those in lmstrperm, may overwrite.
    uid_t lm_uid = lm->pw_uid;
    gid_t dos_gid = getgrnam("DOS----")->gr_gid;
    std::string path = root_path("permfile");
    ASSERT_TRUE(write_file(path, "x"));
    struct stat st;

    struct passwd *pw = lmstrperm(path.c_str(), "lanman", "DOS----");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "lanman");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, lm_uid);
    EXPECT_EQ(st.st_gid, dos_gid);

    // Back to 0:0, so that the checks below can tell an untouched file from one that was given
    // away.
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    EXPECT_EQ(lmstrperm(path.c_str(), "no-such-user-x", "DOS----"), nullptr);
    // An unknown group still returns the user's entry, but the file keeps both its owner and its
    // group. A non-null result therefore does not prove that ownership changed.
    EXPECT_NE(lmstrperm(path.c_str(), "lanman", "no-such-group-x"), nullptr);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);

    ASSERT_EQ(Ini_kadd(INI_RPL1, "lanman"), 0);
    ASSERT_EQ(Ini_kadd(INI_RPL2, "DOS----"), 0);
    EXPECT_NE(lmkwperm(path.c_str(), INI_RPL1, INI_RPL2), nullptr);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, lm_uid);
    EXPECT_EQ(st.st_gid, dos_gid);
    EXPECT_EQ(lmkwperm(path.c_str(), INI_RPL3, INI_RPL2), nullptr); // key without a value
}

// A table of the program's own with its own file: the built-in table and lanman.ini are out of
// reach; only the first call before any other Ini_* call takes effect.
TEST(IniUseTable, TableAndFileOfTheCaller) {
    const IniIntDef ints[] = {{"maxclients", 1, 100, 100}, {"Obsolete", 0, -1, 7}};
    const IniStrDef strs[] = {{"oldkey", 2, "/var/opt/lanman/old"}, {"lptmpdir", 1, nullptr}};
    const IniSectionDef table[] = {{"server", ints, 2, nullptr, 0},
                                   {"ozkserver", nullptr, 0, strs, 2}};
    // Both sizes are one more than an id can number: bits 8 to 12 hold 32 section numbers and the
    // low 8 bits 256 indexes.
    IniSectionDef too_big[33];
    for (auto &s : too_big)
        s = table[0];
    // The count says 257 but the array has 2 entries, so the call must refuse on the count before
    // it reads the entries.
    IniSectionDef long_list = {"server", ints, 257, nullptr, 0};
    EXPECT_EQ(Ini_use_table(too_big, 33, "x.ini"), -1);
    EXPECT_EQ(Ini_use_table(&long_list, 1, "x.ini"), -1);
    // The file name may not lead out of the directory with a path. None of these refused calls
    // uses up the one chance to set a table, as the valid call below still succeeds.
    EXPECT_EQ(Ini_use_table(table, 2, "../lanman.ini"), -1);
    EXPECT_EQ(Ini_use_table(table, 0, "x.ini"), -1);

    // Both files exist with different values, so 40 proves that lanman.old was read and not
    // lanman.ini.
    ASSERT_TRUE(write_file(ini_path(), "[server]\nmaxclients = 30\n"));
    ASSERT_TRUE(write_file(root_path("lanman.old"), "[server]\nmaxclients = 40\nobsolete = 3\n"));
    ASSERT_EQ(Ini_use_table(table, 2, "lanman.old"), 0);
    EXPECT_EQ(Ini_int_value(INI_MAXCLIENTS), 40);
    EXPECT_EQ(Ini_int_max_value(INI_MAXCLIENTS), 100);
    EXPECT_EQ(Ini_mkey("server", "Obsolete"), 0);
    EXPECT_EQ(Ini_mkey("server", "srvservices"), 0);
    IniKeyId old = Ini_mkey("ozkserver", "oldkey");
    // 0x2000 for a string, section 1, index 0. Ids follow the table in force: "ozkserver" is
    // section 4 in the built-in one, so the INI_ constants fit here just where the positions
    // agree, as for INI_MAXCLIENTS at section 0, index 0.
    EXPECT_EQ(old, 0x2100);
    // The leading /var/opt/lanman of a default is replaced by the root in use. On the next line,
    // lptmpdir has a null default in the table and still gets one built for it.
    EXPECT_EQ(std::string(Ini_str_def_value(old)), root() + "/old");
    EXPECT_EQ(std::string(Ini_str_def_value(0x2101)).rfind("/var/spool/lp/tmp/", 0), 0u);
    EXPECT_EQ(Ini_use_table(table, 2, "x.ini"), -1);

    std::string ini = read_file(ini_path());
    // The update goes to the caller's file. It rewrites the one line, without blanks around "=",
    // and leaves the rest as it was, including "obsolete = 3" with its spacing.
    EXPECT_EQ(Ini_supd("server", "maxclients", "50"), 1);
    EXPECT_EQ(read_file(root_path("lanman.old")), "[server]\nmaxclients=50\nobsolete = 3\n");
    EXPECT_EQ(read_file(ini_path()), ini);
}
