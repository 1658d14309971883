// The registry parameter loader over a scratch registry: every table's defaults, minimum,
// maximum and one step outside; wrong types and sizes; the string fields; the administrator ids;
// LMCompatibilityLevel written back into lanman.ini.
#include "secstore/regparm.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "secstore/registry.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <string>
#include <vector>

// The events written, recorded instead of going to the System log.
struct Event {
    uint32_t id;
    std::vector<std::string> strings;
};
static std::vector<Event> Events;
// The definition has C linkage and default visibility so that a call made by this name from a
// shared library can bind to it. Tests read Events after a load to see what was logged.
extern "C" __attribute__((visibility("default"))) void
SrvErrorLogWrite(uint32_t id, const void *, uint32_t, const char *strings, uint32_t count) {
    Event e{id, {}};
    const char *p = strings;
    // The strings lie back to back, each ended by its own NUL, so the pointer steps over one
    // terminator per round. With "Pulse\0Key\0" and a count of 2 the event holds "Pulse" and
    // "Key"; a null pointer gives an event without strings.
    for (uint32_t i = 0; p && i < count; i++) {
        e.strings.push_back(p);
        p += strlen(p) + 1;
    }
    Events.push_back(e);
}

namespace {

// Stands in for the control block: SetUp points Scnts here, the loader writes its fields by
// offset, and word() and text() read them back from the same bytes.
unsigned char Header[SCNTS_SIZE];

uint32_t word(uint32_t off) {
    return shm_get32(Header + off);
}
// The length is bounded by the field size, so a field without a NUL gives at most size characters
// instead of running into its neighbour.
std::string text(uint32_t off, size_t size) {
    const char *p = reinterpret_cast<const char *>(Header + off);
    return std::string(p, strnlen(p, size));
}

class Regparm : public ::testing::Test {
protected:
    // An ASSERT that fails here skips the test body, but TearDown still runs, so TearDown has to
    // cope with a handle that was never opened.
    void SetUp() override {
        std::string dir = ozktest::root_path("shares/qvu/system32");
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        for (const char *name : {"lsasrv.dll", "qvumsg.dll", "samsrv.dll"}) {
            std::string data = ozktest::read_file(std::string(REG_MSG_DLL_DIR) + "/" + name);
            ASSERT_FALSE(data.empty()) << name;
            ASSERT_TRUE(ozktest::write_file(dir + "/" + name, data));
        }
        // The country, timex and domain values reappear as expected results in
        // EmptyRegistryGivesEveryDefault, so change both places together. Each later load may also
        // rewrite this file, which is why it is written afresh for every test.
        ASSERT_TRUE(ozktest::write_file(ozktest::root_path("lanman.ini"),
                                        "[ozkserver]\ndll_dir = " + dir +
                                            "\ncountry = 49\ntimex = 7\n"
                                            "[workstation]\ndomain = TESTDOMAIN\n"));
        ASSERT_EQ(RegInit(0), 0u);
        ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &regparm_hklm), 0u);
        memset(Header, 0, sizeof Header);
        Scnts = Header;
        Events.clear();
    }
    void TearDown() override {
        Scnts = nullptr;
        // OneTableAndMissingPieces closes the handle itself and sets it to null; the check keeps
        // it from being closed twice.
        if (regparm_hklm)
            T_RegCloseKey(regparm_hklm);
        regparm_hklm = nullptr;
    }
    // Type and size are passed through unchecked so that a test can store a value whose type and
    // length do not agree. The key is created when it does not exist. A failed ASSERT leaves only
    // this helper, not the calling test.
    static void set(const char *key, const char *name, uint32_t type, const void *data,
                    uint32_t size) {
        REGISTRY_HANDLE *h = nullptr;
        uint32_t disp;
        ASSERT_EQ(T_RegCreateKeyEx(regparm_hklm, key, 0, nullptr, 0, REG_KEY_ALL_ACCESS, nullptr,
                                   &h, &disp),
                  0u)
            << key;
        ASSERT_EQ(T_RegSetValueEx(h, name, 0, type, data, size), 0u) << name;
        T_RegCloseKey(h);
    }
    // Opens the key rather than creating it, so removing a value from a key that does not exist
    // does nothing and is no failure.
    static void unset(const char *key, const char *name) {
        REGISTRY_HANDLE *h = nullptr;
        if (T_RegOpenKeyEx(regparm_hklm, key, 0, REG_KEY_ALL_ACCESS, &h) == 0) {
            T_RegDeleteValue(h, name);
            T_RegCloseKey(h);
        }
    }
    static void set_dword(const char *key, const char *name, uint32_t v) {
        set(key, name, REG_DWORD, &v, 4);
    }
    // The stored size counts the terminating NUL: 48 characters are stored as 49 bytes, which is
    // what the limits in StringFields are measured against.
    static void set_sz(const char *key, const char *name, const std::string &s) {
        set(key, name, REG_SZ, s.c_str(), uint32_t(s.size() + 1));
    }
};

const char kFileService[] =
    "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters";
const char kLanmanServer[] = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters";
const char kNetAdmin[] = "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\NetAdminParameters";
const char kNetlogon[] = "SYSTEM\\CurrentControlSet\\Services\\Netlogon\\Parameters";
const char kParameters[] = "SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters";
const char kLsa[] = "SYSTEM\\CurrentControlSet\\Control\\Lsa";

// The search begins at the [ozkserver] heading, so a line of the same name further up is not
// found. The result runs up to the newline, or to the end of the file if there is none, and is
// empty when the key is missing.
std::string ini_line(const std::string &key) {
    std::string ini = ozktest::read_file(ozktest::root_path("lanman.ini"));
    size_t sec = ini.find("[ozkserver]");
    size_t at = ini.find(key, sec == std::string::npos ? 0 : sec);
    if (at == std::string::npos)
        return "";
    return ini.substr(at, ini.find('\n', at) - at);
}

// An unknown group gives all ones, the value AdministratorIds also expects the loader to store for
// a name it cannot resolve.
uint32_t gid_of(const char *name) {
    struct group *g = getgrnam(name);
    return g ? uint32_t(g->gr_gid) : 0xFFFFFFFFu;
}
uint32_t uid_of(const char *name) {
    struct passwd *p = getpwnam(name);
    return p ? uint32_t(p->pw_uid) : 0xFFFFFFFFu;
}

TEST_F(Regparm, EmptyRegistryGivesEveryDefault) {
    EXPECT_EQ(&regparams_load, &regparm_load) << "one function under both names";
    ASSERT_EQ(regparams_load(), 0);
    uint32_t rows = 0;
    for (uint32_t t = 0; t < regparm_table_count; t++)
        for (uint32_t i = 0; i < regparm_tables[t].count; i++, rows++) {
            const REGPARM_ENTRY &r = regparm_tables[t].rows[i];
            EXPECT_EQ(word(r.offset), r.def) << regparm_tables[t].key << " " << r.name;
        }
    // These totals are fixed on purpose: adding or removing a table or a row makes the test fail
    // until the numbers are changed too.
    EXPECT_EQ(regparm_table_count, 15u);
    EXPECT_EQ(rows, 95u);
    EXPECT_EQ(text(SC_SRVCOMMENT, 49), "Quorvane Server");
    EXPECT_EQ(text(SC_EAFILEPREFIX, 8), ".EA@");
    EXPECT_EQ(text(SC_MAPPINGSEPARATOR, 8), "~");
    EXPECT_EQ(text(SC_DOMAINNAME, 16), "TESTDOMAIN");
    EXPECT_FALSE(text(SC_COMPUTERNAME, 16).empty());
    EXPECT_EQ(word(SC_COUNTRY), 49u);
    EXPECT_EQ(word(SC_TIMEX), 7u);
    // The expected ids are looked up on the machine running the test. Where the group or user does
    // not exist, both sides are 0xFFFFFFFF and the test still holds.
    EXPECT_EQ(word(SC_ADMINGID), gid_of("DOS----"));
    EXPECT_EQ(word(SC_ADMINUID), uid_of("ozkadmin"));
    // The message is evaluated only when the expectation fails, that is, when Events has a first
    // entry to index.
    EXPECT_TRUE(Events.empty()) << Events.size() << " events, first " << Events[0].id;
    // SetUp wrote no such line, so the loader must have added it. The second check shows that the
    // value is also visible through Ini_int_value in the running process.
    EXPECT_EQ(ini_line("LMCompatibilityLevel"), "LMCompatibilityLevel=0");
    EXPECT_EQ(Ini_int_value(INI_LMCOMPATIBILITYLEVEL), 0);
}

// Each phase stores one value in every row of every table and loads once: the row's minimum,
// its maximum, one below the minimum, one above the maximum.
TEST_F(Regparm, EveryRowAtItsLimitsAndOneStepOutside) {
    enum Phase { Min, Max, Below, Above };
    for (Phase phase : {Min, Max, Below, Above}) {
        Events.clear();
        memset(Header, 0, sizeof Header);
        struct Want {
            const char *key;
            const REGPARM_ENTRY *row;
            uint32_t stored;
            bool bad;
        };
        std::vector<Want> wants;
        for (uint32_t t = 0; t < regparm_table_count; t++)
            for (uint32_t i = 0; i < regparm_tables[t].count; i++) {
                const REGPARM_ENTRY &r = regparm_tables[t].rows[i];
                uint32_t v;
                bool bad = false;
                if (phase == Min) {
                    v = r.minimum;
                } else if (phase == Max) {
                    v = r.maximum;
                } else if (phase == Below) {
                    // Nothing lies below an unsigned 0: subtracting 1 would wrap to 0xFFFFFFFF and
                    // test the wrong end of the range. The Above phase skips a maximum of
                    // 0xFFFFFFFF for the same reason, as adding 1 would wrap to 0.
                    if (r.minimum == 0)
                        continue;
                    v = r.minimum - 1;
                    bad = true;
                } else {
                    if (r.maximum == 0xFFFFFFFFu)
                        continue;
                    v = r.maximum + 1;
                    bad = true;
                }
                set_dword(regparm_tables[t].key, r.name, v);
                wants.push_back({regparm_tables[t].key, &r, v, bad});
            }
        // All rows are loaded in one go, so a refused value in one row must not disturb the rows
        // after it.
        ASSERT_EQ(regparm_load(), 0);
        size_t bad_count = 0;
        for (const Want &w : wants) {
            // A value outside the range is replaced by the row's default and not moved to the
            // nearest limit.
            EXPECT_EQ(word(w.row->offset), w.bad ? w.row->def : w.stored)
                << "phase " << phase << " " << w.key << " " << w.row->name << " = " << w.stored;
            if (!w.bad)
                continue;
            bad_count++;
            // Name and key are compared together, so an event for an equally named value under
            // another key does not count. The remaining strings are the minimum, the maximum and
            // the default in decimal.
            bool found = false;
            for (const Event &e : Events)
                if (e.id == 6502 && e.strings.size() == 5 && e.strings[0] == w.row->name &&
                    e.strings[1] == w.key)
                    found = e.strings[2] == std::to_string(w.row->minimum) &&
                            e.strings[3] == std::to_string(w.row->maximum) &&
                            e.strings[4] == std::to_string(w.row->def);
            EXPECT_TRUE(found) << "event 6502 for " << w.key << " " << w.row->name;
        }
        // Together with the search above, this rules out surplus events. In the Min and Max phases
        // it means that there are none at all.
        EXPECT_EQ(Events.size(), bad_count) << "phase " << phase;
        // Clear the values for the next phase.
        for (uint32_t t = 0; t < regparm_table_count; t++) {
            REGISTRY_HANDLE *h = nullptr;
            if (T_RegOpenKeyEx(regparm_hklm, regparm_tables[t].key, 0, REG_KEY_ALL_ACCESS, &h) ==
                0) {
                for (uint32_t i = 0; i < regparm_tables[t].count; i++)
                    T_RegDeleteValue(h, regparm_tables[t].rows[i].name);
                T_RegCloseKey(h);
            }
        }
    }
}

// The limits are written out as numbers here, whereas the test before takes them from the tables.
// A wrong limit in a table would pass there but fails here: 65536 for MaxMessageSize must give the
// default 4356, not 65535.
TEST_F(Regparm, NamedLimits) {
    const struct {
        const char *key;
        const char *name;
        uint32_t stored;
        uint32_t offset;
        uint32_t result;
        uint32_t event;
    } cases[] = {
        {kParameters, "MaxMessageSize", 65535, SC_MAXMESSAGESIZE, 65535, 0},
        {kParameters, "MaxMessageSize", 65536, SC_MAXMESSAGESIZE, 4356, 6502},
        {kNetlogon, "Pulse", 60, SC_PULSE, 60, 0},
        {kNetlogon, "Pulse", 3600, SC_PULSE, 3600, 0},
        {kNetlogon, "Pulse", 59, SC_PULSE, 300, 6502},
        {kParameters, "MaxIpcReadCount", 0, SC_MAXIPCREADCOUNT, 50, 6502},
        {kParameters, "MaxIpcReadCount", 0xFFFFFFFFu, SC_MAXIPCREADCOUNT, 0xFFFFFFFFu, 0},
    };
    for (const auto &c : cases) {
        // Header is not cleared between cases, so the field still holds the previous result and
        // the load has to overwrite it.
        Events.clear();
        set_dword(c.key, c.name, c.stored);
        regparm_load();
        EXPECT_EQ(word(c.offset), c.result) << c.name << " " << c.stored;
        if (c.event) {
            ASSERT_EQ(Events.size(), 1u) << c.name << " " << c.stored;
            EXPECT_EQ(Events[0].id, c.event);
            EXPECT_EQ(Events[0].strings[0], c.name);
        } else {
            EXPECT_TRUE(Events.empty()) << c.name << " " << c.stored;
        }
        // A bad value left behind would log a further event in the next case and break its count.
        unset(c.key, c.name);
    }
}

TEST_F(Regparm, WrongTypeOrSize) {
    // 100 lies within the 60 to 3600 that Pulse accepts, so a refusal can only come from the type
    // or the size. The REG_SZ case is the reverse check: "120" with its NUL is exactly four bytes,
    // but of the wrong type.
    const uint32_t four = 100;
    const struct {
        const char *name;
        uint32_t type;
        const void *data;
        uint32_t size;
    } cases[] = {
        {"Pulse", REG_SZ, "120", 4},
        {"Pulse", REG_BINARY, &four, 4},
        {"Pulse", REG_DWORD, &four, 2},
        {"Pulse", REG_DWORD_BIG_ENDIAN, &four, 4},
    };
    for (const auto &c : cases) {
        Events.clear();
        set(kNetlogon, c.name, c.type, c.data, c.size);
        regparm_load();
        EXPECT_EQ(word(SC_PULSE), 300u) << c.type << "/" << c.size;
        ASSERT_EQ(Events.size(), 1u) << c.type << "/" << c.size;
        EXPECT_EQ(Events[0].id, 6503u);
        // This event carries only the value's name and its key, without the limits and default
        // that come with event 6502.
        EXPECT_EQ(Events[0].strings, (std::vector<std::string>{"Pulse", kNetlogon}));
    }
}

TEST_F(Regparm, StringFields) {
    // The field size includes the NUL, so the longest text that fits is one shorter: 48 characters
    // for the 49-byte comment, 7 for an 8-byte field. One more gives the default and event 6504.
    // An empty EAFilePrefix gives the default without an event, while a refused separator
    // character gives 6535.
    const struct {
        const char *key;
        const char *name;
        std::string stored;
        uint32_t offset;
        size_t size;
        const char *result;
        uint32_t event;
    } cases[] = {
        {kLanmanServer, "SrvComment", "The file server", SC_SRVCOMMENT, 49, "The file server", 0},
        {kLanmanServer, "SrvComment", std::string(48, 'c'), SC_SRVCOMMENT, 49,
         "cccccccccccccccccccccccccccccccccccccccccccccccc", 0},
        {kLanmanServer, "SrvComment", std::string(49, 'c'), SC_SRVCOMMENT, 49, "Quorvane Server",
         6504},
        {kFileService, "EAFilePrefix", ".X@", SC_EAFILEPREFIX, 8, ".X@", 0},
        {kFileService, "EAFilePrefix", "", SC_EAFILEPREFIX, 8, ".EA@", 0},
        {kFileService, "EAFilePrefix", "1234567", SC_EAFILEPREFIX, 8, "1234567", 0},
        {kFileService, "EAFilePrefix", "12345678", SC_EAFILEPREFIX, 8, ".EA@", 6504},
        {kFileService, "MappingSeparator", "_", SC_MAPPINGSEPARATOR, 8, "_", 0},
        {kFileService, "MappingSeparator", ".", SC_MAPPINGSEPARATOR, 8, "~", 6535},
        {kFileService, "MappingSeparator", "a*b", SC_MAPPINGSEPARATOR, 8, "~", 6535},
        {kFileService, "MappingSeparator", "123456789", SC_MAPPINGSEPARATOR, 8, "~", 6504},
    };
    for (const auto &c : cases) {
        Events.clear();
        // Filling with a nonzero byte shows whether the loader ends the text itself. In a zeroed
        // block a missing NUL would go unnoticed.
        memset(Header, 0x77, sizeof Header);
        set_sz(c.key, c.name, c.stored);
        regparm_load();
        EXPECT_EQ(text(c.offset, c.size), c.result) << c.name << " '" << c.stored << "'";
        EXPECT_EQ(Header[c.offset + c.size - 1], 0) << "the field ends with a NUL";
        if (c.event) {
            ASSERT_EQ(Events.size(), 1u) << c.name << " '" << c.stored << "'";
            EXPECT_EQ(Events[0].id, c.event);
            EXPECT_EQ(Events[0].strings[0], c.name);
            EXPECT_EQ(Events[0].strings[1], c.key);
        } else {
            EXPECT_TRUE(Events.empty()) << c.name << " '" << c.stored << "'";
        }
        unset(c.key, c.name);
    }
    // Fields next to each other stay apart.
    memset(Header, 0x77, sizeof Header);
    // The longest comment that fits must still leave a NUL right before the computer name, or the
    // two texts would read as one.
    set_sz(kLanmanServer, "SrvComment", std::string(48, 'c'));
    regparm_load();
    EXPECT_EQ(Header[SC_COMPUTERNAME - 1], 0);
}

TEST_F(Regparm, AdministratorIds) {
    const struct {
        const char *group;
        const char *user;
    } cases[] = {
        {"root", "root"},
        {"no-such-group-xq", "no-such-user-xq"},
        {"DOS----", "ozkadmin"},
    };
    for (const auto &c : cases) {
        // Both values are overwritten in every case, so nothing needs removing in between. The
        // last case stores the names that apply by default.
        set_sz(kNetAdmin, "NetAdminGroupName", c.group);
        set_sz(kNetAdmin, "NetAdminUserName", c.user);
        regparm_load();
        EXPECT_EQ(word(SC_ADMINGID), gid_of(c.group)) << c.group;
        EXPECT_EQ(word(SC_ADMINUID), uid_of(c.user)) << c.user;
    }
    // Confirms that the invented group really is absent on this machine; otherwise the second case
    // would not have tested a failed lookup.
    EXPECT_EQ(gid_of("no-such-group-xq"), 0xFFFFFFFFu);
}

TEST_F(Regparm, LmCompatibilityLevelGoesIntoLanmanIni) {
    set_dword(kLsa, "LMCompatibilityLevel", 3);
    regparm_load();
    EXPECT_EQ(word(SC_LMCOMPATIBILITYLEVEL), 3u);
    EXPECT_EQ(ini_line("LMCompatibilityLevel"), "LMCompatibilityLevel=3");
    EXPECT_EQ(Ini_int_value(INI_LMCOMPATIBILITYLEVEL), 3);
    // 6 is refused, so the default 0 must replace the 3 that the first load wrote to the file.
    set_dword(kLsa, "LMCompatibilityLevel", 6);
    regparm_load();
    EXPECT_EQ(ini_line("LMCompatibilityLevel"), "LMCompatibilityLevel=0");
    std::string ini = ozktest::read_file(ozktest::root_path("lanman.ini"));
    // The first and last occurrence are the same, so the second load replaced the line instead of
    // adding another.
    EXPECT_EQ(ini.find("LMCompatibilityLevel"), ini.rfind("LMCompatibilityLevel")) << ini;
    EXPECT_NE(ini.find("domain = TESTDOMAIN"), std::string::npos) << "other lines kept";
}

TEST_F(Regparm, OneTableAndMissingPieces) {
    // Two words of the gap after the administrator ids, which no entry names.
    constexpr uint32_t alpha = SC_ADMINGID + 4, beta = alpha + 4;
    static_assert(beta + 4 <= SC_SRVCOMMENT);
    // The numbers in a row are minimum, maximum, default and offset: Alpha accepts 1 to 10 and
    // falls back to 5.
    const REGPARM_ENTRY rows[] = {
        {"Alpha", 1, 10, 5, alpha},
        {"Beta", 0, 0xFFFFFFFFu, 77, beta},
    };
    set_dword("SOFTWARE\\Test", "Alpha", 9);
    regparm_load_table("SOFTWARE\\Test", rows, 2);
    EXPECT_EQ(word(alpha), 9u);
    EXPECT_EQ(word(beta), 77u);
    regparm_load_table("SOFTWARE\\Missing", rows, 2);
    // Alpha held 9 from the load before, so a missing key must write the default and not leave the
    // field alone.
    EXPECT_EQ(word(alpha), 5u);
    // Without a HKEY_LOCAL_MACHINE handle: defaults everywhere, no event.
    set_dword(kNetlogon, "Pulse", 59);
    T_RegCloseKey(regparm_hklm);
    regparm_hklm = nullptr;
    memset(Header, 0, sizeof Header);
    regparm_load();
    EXPECT_EQ(word(SC_PULSE), 300u);
    EXPECT_EQ(text(SC_SRVCOMMENT, 49), "Quorvane Server");
    EXPECT_TRUE(Events.empty());
    // Without a control block nothing is written.
    Scnts = nullptr;
    memset(Header, 0, sizeof Header);
    // Having no block is not an error: the load returns 0, and Pulse stays 0 in Header where a
    // normal load would have put 300.
    EXPECT_EQ(regparm_load(), 0);
    EXPECT_EQ(word(SC_PULSE), 0u);
}

// The private block of a tool without shared memory: refused while a block is set, else a fresh
// block with the start time and the registry's values, over a handle of its own.
TEST_F(Regparm, PrivateBlock) {
    // 60 differs from the default of 300, so finding it in the new block proves that the registry
    // was read.
    set_dword(kNetlogon, "Pulse", 60);
    EXPECT_EQ(regparm_private_init(), -1);
    EXPECT_EQ(Scnts, Header);
    Scnts = nullptr;
    // Taken before the call, so the start time in the block cannot be earlier than this.
    time_t before = time(nullptr);
    ASSERT_EQ(regparm_private_init(), 0);
    ASSERT_NE(Scnts, nullptr);
    EXPECT_NE(Scnts, Header);
    // Read through Scnts because word() looks at Header, which is no longer the current block.
    EXPECT_GE(shm_get32(Scnts + SC_STATSTIME), uint32_t(before));
    EXPECT_EQ(shm_get32(Scnts + SC_PULSE), 60u);
    EXPECT_EQ(shm_get32(Scnts + SC_MAXMESSAGESIZE), 4356u);
    // The caller's handle is left as it was.
    EXPECT_NE(regparm_hklm, nullptr);
    regparm_private_free();
    EXPECT_EQ(Scnts, nullptr);
}

} // namespace
