// The configuration unit over the real registry in the test's root: the keys made on a first
// start, every Parameters rule with the events it writes, the version start and next-time values,
// the interval checks and merges, the next-time write with and without the registry-write lock,
// the key queries and the wake-up pipes.
#include "cnftest.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/ini.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "sectest.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "testsupport/support.h"
#include "wins/winspipe.h"

using namespace cnftest;

namespace {

class Cnf : public ::testing::Test {
protected:
    void SetUp() override {
        ozktest::fresh_dir("wins");
        reset_unit();
        wipe_wins();
        clear_events();
    }
    void TearDown() override { reset_unit(); }
    // A fresh block filled by a parameter read, as a re-read does.
    CnfBlock *read_parameters() {
        CnfBlock *b = cnf_new_block();
        cnf_read_parameters(b);
        return b;
    }
};

std::string wins_dir() {
    return ozktest::root_path("wins");
}

// ---- First start -------------------------------------------------------------------------------

TEST_F(Cnf, FirstStartMakesTheKeysWithDefaults) {
    ASSERT_EQ(cnf_init(), 0u);
    struct {
        const char *name;
        uint32_t value;
    } params[] = {
        {"DoBackupOnTerm", 0},
        {"LogDetailedEvents", 0},
        {"LoggingOn", 1},
        {"MigrateOn", 0},
        {"RefreshInterval", 518400},
        {"RplOnlyWCnfPnrs", 1},
        {"TombstoneInterval", 4800},
        {"TombstoneTimeout", 86400},
        {"VerifyInterval", 2073600},
        {"VersCounterStartVal_LowWord", 1},
        {"VersCounterStartVal_HighWord", 0},
    };
    for (const auto &p : params) {
        uint32_t v = 0xDEAD;
        EXPECT_TRUE(get_dword("Parameters", p.name, &v)) << p.name;
        EXPECT_EQ(v, p.value) << p.name;
    }
    std::string dir;
    uint32_t type = 0;
    ASSERT_TRUE(get_string("Parameters", "BackupDirPath", &dir, &type));
    EXPECT_EQ(type, (uint32_t)REG_SZ);
    EXPECT_EQ(dir, wins_dir());
    {
        // Stored without its NUL: two bytes a character in the registry's own form.
        REGISTRY_HANDLE *k = create("Parameters");
        uint32_t t = 0, size = 0;
        EXPECT_EQ(T_RegQueryValueInMicrosoftFormat(k, "BackupDirPath", nullptr, &t, nullptr, &size),
                  0u);
        EXPECT_EQ(size, 2 * wins_dir().size());
        close(k);
    }
    uint32_t v = 0;
    EXPECT_TRUE(get_dword("Partners\\Pull", "InitTimeReplication", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(get_dword("Partners\\Pull", "CommRetryCount", &v));
    EXPECT_EQ(v, 3u);
    EXPECT_TRUE(get_dword("Partners\\Push", "InitTimeReplication", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(get_dword("Partners\\Push", "RplOnAddressChg", &v));
    EXPECT_EQ(v, 0u);

    struct stat st;
    ASSERT_EQ(stat((wins_dir() + "/wins_bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (ozktest::is_root() && ozktest::have_user("lanman") && ozktest::have_group("DOS----")) {
        EXPECT_EQ(st.st_uid, getpwnam("lanman")->pw_uid);
        EXPECT_EQ(st.st_gid, getgrnam("DOS----")->gr_gid);
    }
    EXPECT_STREQ(WinsCnf.BackupDirPath, (wins_dir() + "/wins_bak").c_str());

    // TombstoneInterval 4800 read back: raised to min(518400, 345600).
    EXPECT_EQ(WinsCnf.TombstoneInterval, 345600u);
    EXPECT_EQ(WinsCnf.RefreshInterval, 518400u);
    EXPECT_EQ(WinsCnf.TombstoneTimeout, 518400u);
    EXPECT_EQ(WinsCnf.VerifyInterval, 2073600u);
    const Event *e = find_event(0x8001102B);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, EVT_TYPE_INFORMATION);
    EXPECT_EQ(e->strings, std::vector<std::string>{"TombstoneInterval"});
    ASSERT_EQ(e->data.size(), 3u); // line, then the new value twice
    EXPECT_EQ(e->data[1], 345600u);
    EXPECT_EQ(e->data[2], 345600u);
    EXPECT_TRUE(CnfParametersExist && CnfPartnersExist);
    EXPECT_NE(WinsCnf.WinsKeyChangedEvt, nullptr);
    EXPECT_NE(WinsCnf.ParametersChangedEvt, nullptr);
    EXPECT_NE(WinsCnf.PartnersChangedEvt, nullptr);
    EXPECT_NE(WinsCnf.ReReadDoneEvt, nullptr);
    EXPECT_EQ(WinsCnf.PullPartnerCount, 0u);
    EXPECT_EQ(WinsCnf.Generation, 1u);
}

TEST_F(Cnf, AFailedRegistryOpenFailsTheStart) {
    // No registry file: RegInit(1) does not make one.
    std::string reg = ozktest::root_path("datafiles/registry");
    int st = ozktest::run_in_child([&] {
        if (rename(reg.c_str(), (reg + ".away").c_str()) != 0)
            return 10;
        uint32_t r = cnf_init();
        rename((reg + ".away").c_str(), reg.c_str());
        const Event *e = find_event(0xC001103E);
        return r == WINS_EXC_BAD_HANDLE && e && e->type == EVT_TYPE_ERROR ? 0 : 1;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
    EXPECT_TRUE(ozktest::file_exists(reg));
}

// The same events as the System log holds them, read back with the event-log reader.
struct LogRecord {
    uint32_t id;
    uint16_t type;
    std::string source;
    std::vector<std::string> strings;
    std::vector<uint32_t> data;
};

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string utf16_text(const uint8_t *p, const uint8_t *end) {
    std::string s;
    for (; p + 1 < end && (p[0] || p[1]); p += 2)
        s += char(p[0]);
    return s;
}

std::vector<LogRecord> wins_log() {
    ELF_LOG_HANDLE *h = nullptr;
    EXPECT_EQ(AdtOpenEL(nullptr, GetLogModuleName("Wins"), "", 1, 1, &h, 1), 0u);
    std::vector<LogRecord> all;
    std::vector<uint8_t> buf(0x40000);
    for (;;) {
        uint32_t got = 0, need = 0;
        if (read_event_log(1, h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                           uint32_t(buf.size()), buf.data(), &got, &need) != 0 ||
            got == 0)
            break;
        for (uint32_t off = 0; off + 56 <= got;) {
            const uint8_t *r = buf.data() + off;
            uint32_t len = le32(r);
            if (len < 56 || off + len > got)
                break;
            LogRecord x;
            x.id = le32(r + 20);
            x.type = uint16_t(r[24] | r[25] << 8);
            uint16_t n = uint16_t(r[26] | r[27] << 8);
            x.source = utf16_text(r + 56, r + len);
            const uint8_t *sp = r + le32(r + 36);
            for (uint16_t i = 0; i < n && sp < r + len; i++) {
                std::string t = utf16_text(sp, r + len);
                x.strings.push_back(t);
                sp += 2 * (t.size() + 1);
            }
            const uint8_t *d = r + le32(r + 52);
            for (uint32_t i = 0; i + 4 <= le32(r + 48); i += 4)
                x.data.push_back(le32(d + i));
            all.push_back(x);
            off += len;
        }
    }
    AdtCloseEL(&h);
    return all;
}

TEST_F(Cnf, EventsReachTheSystemLog) {
    std::vector<unsigned char> sc(SCNTS_SIZE);
    Scnts = sc.data();
    for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
        shm_put32(Scnts + off, 0x400000);
    ozktest::remove_tree(ozktest::root_path("logs"));
    mkdir(ozktest::root_path("logs").c_str(), 0755);
    ASSERT_EQ(AclOpen(1), 0u);
    auto world = sectest::sid(1, {0});
    auto dacl = sectest::acl({{0, 0, 0xF001F, SeLocalSystemSid}, {0, 0, 0x3, (PSID)world.data()}});
    sectest::AbsSD sd(SeLocalSystemSid, SeLocalSystemSid, &dacl);
    auto rel = sectest::self_relative(sd.get());
    for (const char *m : {"System", "Application"}) {
        VapfDeleteSD(GetLogFileName(m));
        ASSERT_EQ(VapfStoreSD(GetLogFileName(m), rel.data(), uint32_t(rel.size()), 0), 0u);
    }
    ASSERT_EQ(InitElf(), 0u);
    UxRegisterEventSource(0);

    // A first start with detailed events and values below their minimums.
    set_dword("Parameters", "LogDetailedEvents", 1);
    set_dword("Parameters", "RefreshInterval", 100);
    set_dword("Parameters", "NoOfWrkThds", 50);
    close(create("Partners"));
    ASSERT_EQ(cnf_init(), 0u);
    std::vector<Event> want = events();
    std::vector<LogRecord> got = wins_log();
    Scnts = nullptr;
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].source, "Wins");
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].strings, want[i].strings);
        EXPECT_EQ(got[i].data, want[i].data);
    }
    // What this start writes: RefreshInterval raised, TombstoneTimeout raised by the interval
    // check, the missing values, and the missing partner lists.
    std::vector<uint32_t> ids;
    for (const LogRecord &r : got)
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x8001102B, 0x4001100E, 0x40011011, 0x4001100F,
                                          0xC001103F, 0xC0011040, 0x8001102A}));
}

TEST_F(Cnf, EventsThatCannotBeMadeFailTheStart) {
    // With descriptors for the registry but not for the events' pipes, at some limit above the
    // descriptors in use.
    bool seen = false;
    for (int extra = 0; extra < 40 && !seen; extra++) {
        int st = ozktest::run_in_child([extra] {
            int top = dup(0);
            if (top < 0)
                return 10;
            ::close(top);
            struct rlimit lim = {rlim_t(top + extra), rlim_t(top + extra)};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                return 11;
            uint32_t r = cnf_init();
            if (r == WINS_EXC_FAILURE) {
                const Event *e = find_event(0xC0011042);
                return e && e->type == EVT_TYPE_ERROR && e->data.at(1) == WINS_EXC_OUT_OF_RSRC ? 0
                                                                                               : 2;
            }
            return r == 0 || r == WINS_EXC_BAD_HANDLE ? 3 : 4;
        });
        int code = ozktest::exit_code(st);
        ASSERT_TRUE(code == 0 || code == 3) << code;
        seen = code == 0;
    }
    EXPECT_TRUE(seen);
}

// ---- Keys --------------------------------------------------------------------------------------

TEST_F(Cnf, OpenKeysFindsOnlyTheExactNames) {
    struct Case {
        std::vector<std::string> keys;
        uint32_t parameters, partners;
    } cases[] = {
        {{"Parameters", "Partners"}, 1, 1},
        {{"parameters", "PARTNERS"}, 0, 0},
        {{"Parameters_with_a_long_tail", "Partners"}, 0, 1},
        {{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Parameters"}, 1, 0}, // a long name passed over
        {{}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys.size() ? c.keys[0] : "none");
        reset_unit();
        wipe_wins();
        for (const std::string &k : c.keys)
            close(create(k));
        open_wins_key();
        EXPECT_EQ(CnfParametersExist, c.parameters);
        EXPECT_EQ(CnfParametersOpened, c.parameters);
        EXPECT_EQ(CnfPartnersExist, c.partners);
        EXPECT_EQ(CnfPartnersOpened, c.partners);
        EXPECT_EQ(CnfParametersKey != nullptr, c.parameters != 0);
    }
}

TEST_F(Cnf, AVanishedKeyLosesBothFlags) {
    close(create("Parameters"));
    close(create("Partners"));
    open_wins_key();
    ASSERT_TRUE(CnfPartnersOpened && CnfParametersOpened);
    remove_key("Partners");
    cnf_open_keys();
    EXPECT_EQ(CnfPartnersExist, 0u);
    EXPECT_EQ(CnfPartnersOpened, 0u);
    EXPECT_EQ(CnfPartnersKey, nullptr);
    EXPECT_EQ(CnfParametersOpened, 1u);
    close(create("Partners"));
    cnf_open_keys();
    EXPECT_EQ(CnfPartnersOpened, 1u);
    cnf_close_keys();
    EXPECT_EQ(CnfParametersKey, nullptr);
    EXPECT_EQ(CnfPartnersKey, nullptr);
    EXPECT_EQ(CnfParametersOpened + CnfPartnersOpened, 0u);
}

// ---- Parameters --------------------------------------------------------------------------------

const uint32_t SHORT_DWORD = 0x104; // a REG_DWORD of two bytes

struct Value {
    const char *name;
    uint32_t type; // REG_DWORD, REG_SZ, REG_EXPAND_SZ, REG_BINARY
    uint32_t number;
    const char *text;
};

void put(const std::vector<Value> &values) {
    for (const Value &v : values) {
        if (v.type == REG_DWORD)
            set_dword("Parameters", v.name, v.number);
        else if (v.type == REG_BINARY || v.type == REG_DWORD_BIG_ENDIAN)
            set_value("Parameters", v.name, v.type, &v.number, 4);
        else if (v.type == SHORT_DWORD)
            set_value("Parameters", v.name, REG_DWORD, &v.number, 2);
        else
            set_string("Parameters", v.name, v.text, v.type);
    }
}

TEST_F(Cnf, ParameterRules) {
    const uint32_t D = REG_DWORD;
    struct Case {
        const char *what;
        std::vector<Value> values;
        uint32_t refresh, tombstone, timeout, verify, workers, relaxed;
        std::vector<uint32_t> events;
    } cases[] = {
        {"all missing, detailed",
         {{"LogDetailedEvents", D, 1, nullptr}},
         518400,
         345600,
         518400,
         2073600,
         0,
         0,
         {0x4001100D, 0x4001100E, 0x40011011, 0x4001100F}},
        {"all missing, quiet", {}, 518400, 345600, 518400, 2073600, 0, 0, {}},
        {"refresh below its minimum",
         {{"RefreshInterval", D, 100, nullptr}},
         2400,
         2400,
         2400,
         2073600,
         0,
         0,
         {0x8001102B}},
        {"relaxed limits",
         {{"NoOfWrkThds", D, 0x80000002, nullptr}, {"RefreshInterval", D, 100, nullptr}},
         100,
         100,
         100,
         2073600,
         2,
         1,
         {0xC00110C7}},
        {"relaxed minimum 60",
         {{"NoOfWrkThds", D, 0x80000000, nullptr},
          {"RefreshInterval", D, 10, nullptr},
          {"TombstoneInterval", D, 5, nullptr},
          {"TombstoneTimeout", D, 59, nullptr},
          {"VerifyInterval", D, 1, nullptr}},
         60,
         60,
         60,
         60,
         0,
         1,
         {0xC00110C7}},
        {"workers at most 40",
         {{"NoOfWrkThds", D, 50, nullptr}},
         518400,
         345600,
         518400,
         2073600,
         40,
         0,
         {}},
        {"verify from a large tombstone interval",
         {{"TombstoneInterval", D, 1000000, nullptr}},
         518400,
         1000000,
         518400,
         3000000,
         0,
         0,
         {}},
        {"verify at its floor",
         {{"TombstoneInterval", D, 345600, nullptr}},
         518400,
         345600,
         518400,
         2073600,
         0,
         0,
         {}},
        {"each raised to its minimum",
         {{"TombstoneInterval", D, 100, nullptr},
          {"TombstoneTimeout", D, 100, nullptr},
          {"VerifyInterval", D, 100, nullptr}},
         518400,
         345600,
         518400,
         2073600,
         0,
         0,
         {0x8001102B, 0x8001102B, 0x8001102B}},
        {"values of the wrong type are missing",
         {{"LogDetailedEvents", D, 1, nullptr},
          {"RefreshInterval", REG_SZ, 0, "100"},
          {"TombstoneInterval", REG_BINARY, 100, nullptr},
          {"TombstoneTimeout", REG_DWORD_BIG_ENDIAN, 100, nullptr},
          {"VerifyInterval", SHORT_DWORD, 100, nullptr}},
         518400,
         345600,
         518400,
         2073600,
         0,
         0,
         {0x4001100D, 0x4001100E, 0x40011011, 0x4001100F}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_unit();
        wipe_wins();
        close(create("Parameters"));
        put(c.values);
        open_wins_key();
        clear_events();
        CnfBlock *b = read_parameters();
        EXPECT_EQ(b->RefreshInterval, c.refresh);
        EXPECT_EQ(b->TombstoneInterval, c.tombstone);
        EXPECT_EQ(b->TombstoneTimeout, c.timeout);
        EXPECT_EQ(b->VerifyInterval, c.verify);
        EXPECT_EQ(b->NoOfWrkThds, c.workers);
        EXPECT_EQ(CnfRelaxedLimits, c.relaxed);
        EXPECT_EQ(event_ids(), c.events);
        for (const Event &e : events()) {
            if (e.id == 0x8001102B) {
                EXPECT_EQ(e.type, EVT_TYPE_INFORMATION);
                ASSERT_EQ(e.strings.size(), 1u);
                ASSERT_EQ(e.data.size(), 3u);
                EXPECT_EQ(e.data[1], e.data[2]);
            } else if (e.id == 0xC00110C7) {
                EXPECT_EQ(e.type, EVT_TYPE_ERROR);
            } else {
                EXPECT_EQ(e.type, EVT_TYPE_INFORMATION);
            }
        }
        cnf_free(b);
    }
}

TEST_F(Cnf, RaisedValueEventNamesTheValue) {
    close(create("Parameters"));
    put({{"RefreshInterval", REG_DWORD, 100, nullptr}});
    open_wins_key();
    clear_events();
    cnf_free(read_parameters());
    const Event *e = find_event(0x8001102B);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->strings, std::vector<std::string>{"RefreshInterval"});
    EXPECT_EQ(e->data[1], 2400u);
}

TEST_F(Cnf, FlagsPathsAndFirstReadOnlyValues) {
    setenv("CNFTEST_DIR", wins_dir().c_str(), 1);
    std::string bak = wins_dir() + "/elsewhere";
    ASSERT_EQ(mkdir(bak.c_str(), 0755), 0);
    close(create("Parameters"));
    put({{"RplOnlyWCnfPnrs", REG_DWORD, 7, nullptr},
         {"DbFileNm", REG_EXPAND_SZ, 0, "$CNFTEST_DIR/names.gdb"},
         {"LogFilePath", REG_SZ, 0, "/var/tmp/winslog"},
         {"InitTimePause", REG_DWORD, 1, nullptr},
         {"LoggingOn", REG_DWORD, 5, nullptr},
         {"PortNo", REG_DWORD, 4242, nullptr},
         {"NoRplOnErr", REG_DWORD, 0, nullptr},
         {"PriorityClassHigh", REG_DWORD, 1, nullptr},
         {"DoBackupOnTerm", REG_DWORD, 1, nullptr},
         {"MigrateOn", REG_DWORD, 1, nullptr},
         {"BackupDirPath", REG_EXPAND_SZ, 0, "$CNFTEST_DIR/elsewhere"}});
    open_wins_key();
    CnfBlock *b = read_parameters();
    EXPECT_EQ(b->RplOnlyWCnfPnrs, 1u);
    EXPECT_STREQ(b->DbFileName, (wins_dir() + "/names.gdb").c_str());
    EXPECT_STREQ(b->LogFilePath, "/var/tmp/winslog");
    EXPECT_EQ(CnfInitTimePause, 1u);
    EXPECT_EQ(b->LoggingOn, 1u);
    EXPECT_EQ(CnfPortNo, 4242u);
    EXPECT_EQ(WinsCnf.NoRplOnErr, 0u);
    EXPECT_EQ(b->PriorityClassHigh, 1u);
    EXPECT_EQ(b->DoBackupOnTerm, 1u);
    EXPECT_EQ(b->MigrateOn, 1u);
    EXPECT_STREQ(b->BackupDirPath, (bak + "/wins_bak").c_str());
    struct stat st;
    EXPECT_EQ(stat((bak + "/wins_bak").c_str(), &st), 0);
    cnf_free(b);

    // A re-read in steady state keeps the first-read values, whatever the registry holds now.
    WinsCnf.ServerState = WINS_SERVER_STEADY;
    put({{"DbFileNm", REG_SZ, 0, "/other.gdb"},
         {"InitTimePause", REG_DWORD, 0, nullptr},
         {"PortNo", REG_DWORD, 1, nullptr},
         {"NoRplOnErr", REG_DWORD, 1, nullptr},
         {"LoggingOn", REG_DWORD, 0, nullptr},
         {"RplOnlyWCnfPnrs", REG_DWORD, 0, nullptr}});
    set_dword("", "WinsInternalVersNoNextTime_LW", 90000);
    b = read_parameters();
    EXPECT_EQ(b->DbFileName, nullptr);
    EXPECT_EQ(b->LogFilePath, nullptr);
    EXPECT_EQ(b->LoggingOn, 0u); // the fresh block's zero: not read
    EXPECT_EQ(CnfInitTimePause, 1u);
    EXPECT_EQ(CnfPortNo, 4242u);
    EXPECT_EQ(WinsCnf.NoRplOnErr, 0u);
    EXPECT_EQ(NmsDbGetVersionCounter(), 1u);
    EXPECT_FALSE(NmsDbGetReservationFound());
    EXPECT_EQ(b->RplOnlyWCnfPnrs, 0u);
    cnf_free(b);
    unsetenv("CNFTEST_DIR");
}

TEST_F(Cnf, DatabaseFileNameRules) {
    std::string deflt = wins_dir() + "/wins.gdb";
    std::string long_name = "/" + std::string(260, 'n');
    std::string k254(254, 'k');
    setenv("CNFTEST_LONG", std::string(250, 'x').c_str(), 1);
    struct Case {
        Value value;
        std::string expect;
        bool too_long_event;
    } cases[] = {
        {{"DbFileNm", REG_SZ, 0, "/srv/w.gdb"}, "/srv/w.gdb", false},
        {{"DbFileNm", REG_SZ, 0, ""}, deflt, false},
        {{"DbFileNm", REG_DWORD, 5, nullptr}, deflt, false},
        {{"DbFileNm", REG_SZ, 0, long_name.c_str()}, deflt, true},
        {{"DbFileNm", REG_EXPAND_SZ, 0, "/a/$CNFTEST_LONG/b.gdb"}, deflt, true},
        {{"DbFileNm", REG_SZ, 0, k254.c_str()}, k254, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect.substr(0, 20));
        reset_unit();
        wipe_wins();
        close(create("Parameters"));
        put({c.value});
        open_wins_key();
        clear_events();
        CnfBlock *b = read_parameters();
        ASSERT_NE(b->DbFileName, nullptr);
        EXPECT_EQ(std::string(b->DbFileName), c.expect);
        EXPECT_EQ(find_event(0xC00110A1) != nullptr, c.too_long_event);
        cnf_free(b);
    }
    unsetenv("CNFTEST_LONG");
}

TEST_F(Cnf, StaticDataInitReadsTheFileList) {
    close(create("Parameters"));
    put({{"DoStaticDataInit", REG_DWORD, 5, nullptr}});
    open_wins_key();
    clear_events();
    CnfBlock *b = read_parameters();
    EXPECT_EQ(b->DoStaticDataInit, 1u);
    ASSERT_EQ(b->StaticFileCount, 1u);
    EXPECT_STREQ(b->StaticFiles[0].Path, "/etc/lmhosts");
    EXPECT_EQ(b->StaticFiles[0].Type, (uint32_t)REG_EXPAND_SZ);
    EXPECT_NE(find_event(0x4001101A), nullptr);
    cnf_free(b);
}

// ---- Version start and next-time values --------------------------------------------------------

TEST_F(Cnf, VersionStartValues) {
    struct Case {
        const char *what;
        uint32_t low, high, state;
        uint64_t counter_before;
        uint32_t next_low, next_high;
        uint64_t counter, scan_start, n, r;
        bool restored, raised_event;
    } cases[] = {
        {"start value at start-up", 1000, 0, 0, 1, 0, 0, 1000, 1000, 1500, 1400, false, false},
        {"high word ignored", 1000, 1, 0, 1, 0, 0, 1, 1, 501, 401, false, false},
        {"low word 0x0FFFFFFF ignored", 0x0FFFFFFF, 0, 0, 1, 0, 0, 1, 1, 501, 401, false, false},
        {"low word 0x0FFFFFFE used", 0x0FFFFFFE, 0, 0, 1, 0, 0, 0x0FFFFFFE, 0x0FFFFFFE,
         0x0FFFFFFEull + 500, 0x0FFFFFFEull + 400, false, false},
        {"steady: a smaller value leaves the counter", 1000, 0, 3, 5000, 0, 0, 5000, 1, 5500, 5400,
         false, false},
        {"steady: a larger value raises it", 9000, 0, 3, 5000, 0, 0, 9000, 1, 9500, 9400, false,
         true},
        {"next-time above the mark", 0, 0, 0, 1, 3000, 0, 3000, 3000, 3500, 3400, true, false},
        {"next-time at the mark", 0, 0, 0, 1, 401, 0, 1, 1, 501, 401, false, false},
        {"next-time above the start value's mark", 1000, 0, 0, 1, 2000, 0, 2000, 2000, 2500, 2400,
         true, false},
        {"next-time below the start value's mark", 1000, 0, 0, 1, 1200, 0, 1000, 1000, 1500, 1400,
         false, false},
        {"next-time with a high word", 0, 0, 0, 1, 5, 1, (1ull << 32) + 5, (1ull << 32) + 5,
         (1ull << 32) + 505, (1ull << 32) + 405, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_unit();
        wipe_wins();
        close(create("Parameters"));
        if (c.low)
            set_dword("Parameters", "VersCounterStartVal_LowWord", c.low);
        if (c.high)
            set_dword("Parameters", "VersCounterStartVal_HighWord", c.high);
        if (c.next_low)
            set_dword("", "WinsInternalVersNoNextTime_LW", c.next_low);
        if (c.next_high)
            set_dword("", "WinsInternalVersNoNextTime_HW", c.next_high);
        NmsDbSetVersionCounter(c.counter_before);
        CnfNextTimeVersion = c.counter_before + CNF_STEP_S1;
        CnfRewriteMark = c.counter_before + CNF_STEP_S2;
        WinsCnf.ServerState = c.state;
        open_wins_key();
        clear_events();
        cnf_free(read_parameters());
        EXPECT_EQ(NmsDbGetVersionCounter(), c.counter);
        EXPECT_EQ(NmsDbGetLocalScanStart(), c.scan_start);
        EXPECT_EQ(CnfNextTimeVersion, c.n);
        EXPECT_EQ(CnfRewriteMark, c.r);
        EXPECT_EQ(NmsDbGetReservationFound(), c.restored);
        EXPECT_EQ(find_event(0x40011025) != nullptr, c.raised_event);
    }
}

// ---- Intervals and merges ----------------------------------------------------------------------

TEST_F(Cnf, PullIntervalRaisesTombstoneValues) {
    close(create("Parameters"));
    set_dword("Partners\\Pull\\10.0.0.9", "TimeInterval", 400000);
    close(create("Partners\\Push"));
    ASSERT_EQ(cnf_init(), 0u);
    EXPECT_EQ(WinsCnf.MaxPullInterval, 400000u);
    EXPECT_EQ(WinsCnf.TombstoneInterval, 345600u); // capped
    EXPECT_EQ(WinsCnf.TombstoneTimeout, 1600000u);
    const Event *e = find_event(0x8001102A);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->strings, std::vector<std::string>{"TombstoneTimeout"});
    EXPECT_EQ(e->data[1], 1600000u);
}

TEST_F(Cnf, CheckIntervals) {
    struct Case {
        const char *what;
        uint32_t max_pull, refresh, tombstone, timeout, verify, relaxed;
        uint32_t live_refresh, live_tombstone, live_timeout;
        uint32_t changed, tombstone_after, timeout_after, verify_after;
        std::vector<std::string> raised;
    } cases[] = {
        {"both raised",
         3600,
         2400,
         2400,
         2400,
         3000000,
         0,
         2400,
         2400,
         2400,
         1,
         7200,
         86400,
         2073600,
         {"TombstoneInterval", "TombstoneTimeout"}},
        {"only the timeout",
         30000,
         518400,
         345600,
         86400,
         3000000,
         0,
         518400,
         345600,
         86400,
         1,
         345600,
         120000,
         3000000,
         {"TombstoneTimeout"}},
        {"nothing to raise, same as live",
         600,
         518400,
         345600,
         518400,
         2073600,
         0,
         518400,
         345600,
         518400,
         0,
         345600,
         518400,
         2073600,
         {}},
        {"nothing to raise, differs from live",
         600,
         518400,
         345600,
         518400,
         2073600,
         0,
         2400,
         345600,
         518400,
         1,
         345600,
         518400,
         2073600,
         {}},
        {"relaxed: not raised", 3600, 100, 100, 100, 100, 1, 100, 100, 100, 0, 100, 100, 100, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_events();
        CnfRelaxedLimits = c.relaxed;
        WinsCnf.RefreshInterval = c.live_refresh;
        WinsCnf.TombstoneInterval = c.live_tombstone;
        WinsCnf.TombstoneTimeout = c.live_timeout;
        CnfBlock b{};
        b.MaxPullInterval = c.max_pull;
        b.RefreshInterval = c.refresh;
        b.TombstoneInterval = c.tombstone;
        b.TombstoneTimeout = c.timeout;
        b.VerifyInterval = c.verify;
        EXPECT_EQ(cnf_check_intervals(&b), c.changed);
        EXPECT_EQ(b.TombstoneInterval, c.tombstone_after);
        EXPECT_EQ(b.TombstoneTimeout, c.timeout_after);
        EXPECT_EQ(b.VerifyInterval, c.verify_after);
        std::vector<std::string> raised;
        for (const Event &e : events()) {
            EXPECT_EQ(e.id, 0x8001102Au);
            raised.push_back(e.strings.at(0));
        }
        EXPECT_EQ(raised, c.raised);
    }
}

TEST_F(Cnf, ApplyPartnersRaisesTheLiveIntervals) {
    MscCreateEvent(nullptr, 0, &WinsCnf.ReReadDoneEvt);
    WinsCnf.RefreshInterval = 2400;
    WinsCnf.TombstoneInterval = 2400;
    WinsCnf.TombstoneTimeout = 86400;
    WinsCnf.VerifyInterval = 3000000;
    CnfBlock b{};
    b.MaxPullInterval = 3600;
    cnf_apply(CNF_APPLY_PARTNERS, &b);
    EXPECT_EQ(WinsCnf.TombstoneInterval, 7200u);
    EXPECT_EQ(WinsCnf.VerifyInterval, 2073600u);
    EXPECT_EQ(WinsCnf.TombstoneTimeout, 86400u);
    EXPECT_EQ(WinsCnf.MaxPullInterval, 3600u);
    EXPECT_EQ(UxWaitForObject(WinsCnf.ReReadDoneEvt, 0), 0);

    // A re-read that raises only the timeout leaves VerifyInterval.
    WinsCnf.RefreshInterval = 518400;
    WinsCnf.TombstoneInterval = 345600;
    WinsCnf.VerifyInterval = 3000000;
    CnfBlock c{};
    c.MaxPullInterval = 30000;
    cnf_apply(CNF_APPLY_PARTNERS, &c);
    EXPECT_EQ(WinsCnf.TombstoneTimeout, 120000u);
    EXPECT_EQ(WinsCnf.VerifyInterval, 3000000u);
    EXPECT_EQ(UxWaitForObject(WinsCnf.ReReadDoneEvt, 0), 0);

    // Nothing raised: no re-read-done event.
    CnfBlock d{};
    d.MaxPullInterval = 600;
    cnf_apply(CNF_APPLY_PARTNERS, &d);
    EXPECT_EQ(UxWaitForObject(WinsCnf.ReReadDoneEvt, 0), UX_WAIT_TIMEOUT);
    EXPECT_EQ(WinsCnf.MaxPullInterval, 600u);
}

TEST_F(Cnf, ApplyParametersCopiesWhatItShould) {
    MscCreateEvent(nullptr, 0, &WinsCnf.ReReadDoneEvt);
    WinsCnf.MaxPullInterval = 600;
    CnfBlock *b = cnf_new_block();
    b->RefreshInterval = WinsCnf.RefreshInterval;
    b->TombstoneInterval = WinsCnf.TombstoneInterval = 345600;
    b->TombstoneTimeout = WinsCnf.TombstoneTimeout;
    b->VerifyInterval = 5000000;
    b->RplOnlyWCnfPnrs = 0;
    b->LogDetailedEvents = 1;
    b->MigrateOn = 1;
    b->NoOfWrkThds = 7;
    b->DoBackupOnTerm = 1;
    const char dir[] = "/srv/wins_bak";
    b->BackupDirPath = static_cast<char *>(MscAlloc(sizeof dir, nullptr));
    memcpy(b->BackupDirPath, dir, sizeof dir);
    cnf_apply(CNF_APPLY_PARAMETERS, b);
    EXPECT_EQ(WinsCnf.VerifyInterval, 5000000u);
    EXPECT_EQ(WinsCnf.RplOnlyWCnfPnrs, 0u);
    EXPECT_EQ(WinsCnf.LogDetailedEvents, 1u);
    EXPECT_EQ(WinsCnf.MigrateOn, 1u);
    EXPECT_EQ(WinsCnf.NoOfWrkThds, 7u);
    EXPECT_EQ(WinsCnf.DoBackupOnTerm, 1u);
    EXPECT_STREQ(WinsCnf.BackupDirPath, dir);
    EXPECT_EQ(b->BackupDirPath, nullptr); // moved, not copied
    EXPECT_EQ(UxWaitForObject(WinsCnf.ReReadDoneEvt, 0), UX_WAIT_TIMEOUT);

    b->RefreshInterval = 600000;
    b->TombstoneInterval = 345600;
    b->TombstoneTimeout = 600000;
    cnf_apply(CNF_APPLY_PARAMETERS, b);
    EXPECT_EQ(WinsCnf.RefreshInterval, 600000u);
    EXPECT_EQ(WinsCnf.TombstoneTimeout, 600000u);
    EXPECT_EQ(UxWaitForObject(WinsCnf.ReReadDoneEvt, 0), 0);

    // Other kinds change nothing.
    b->VerifyInterval = 1;
    b->RefreshInterval = 1;
    cnf_apply(3, b);
    EXPECT_EQ(WinsCnf.VerifyInterval, 5000000u);
    EXPECT_EQ(WinsCnf.RefreshInterval, 600000u);
    cnf_free(b);
}

// ---- Next-time value ---------------------------------------------------------------------------

uint32_t stored_next_time() {
    uint32_t low = 0, high = 0;
    get_dword("", "WinsInternalVersNoNextTime_LW", &low);
    get_dword("", "WinsInternalVersNoNextTime_HW", &high);
    return high ? 0xFFFFFFFFu : low;
}

size_t pipe_bytes() {
    size_t n = 0;
    char c;
    while (read(WinsVersionPipe[0], &c, 1) == 1) {
        EXPECT_EQ(c, 'l');
        n++;
    }
    return n;
}

TEST_F(Cnf, WriteNextVersion) {
    ASSERT_EQ(version_pipe_create(), 0u);
    ASSERT_EQ(cnf_init(), 0u);
    ASSERT_EQ(CnfNextTimeVersion, 501u);
    ASSERT_EQ(cnf_write_next_version(0), 0u);
    EXPECT_EQ(CnfRewriteMark, 901u);
    EXPECT_EQ(CnfNextTimeVersion, 1001u);
    EXPECT_EQ(stored_next_time(), 1001u);
    EXPECT_EQ(CnfWritingNextTime, 0u);

    // From the poll loop with the mark not yet passed: the value is stored again, unchanged.
    NmsDbSetVersionCounter(900);
    ASSERT_EQ(cnf_write_next_version(1), 0u);
    EXPECT_EQ(CnfNextTimeVersion, 1001u);
    EXPECT_EQ(CnfRewriteMark, 901u);
    // Passed: it moves on.
    NmsDbSetVersionCounter(902);
    ASSERT_EQ(cnf_write_next_version(1), 0u);
    EXPECT_EQ(CnfNextTimeVersion, 1501u);
    EXPECT_EQ(CnfRewriteMark, 1401u);
    EXPECT_EQ(stored_next_time(), 1501u);

    // The RPC listener holds the registry-write lock: the write is handed to it through the
    // version pipe, and its poll call drains the pipe and stores the value.
    std::atomic<int> stage{0};
    std::thread listener([&] {
        UxEnterCriticalSection(&CnfRegistryWriteLock);
        stage = 1;
        while (stage != 2)
            ozktest::wait_event(WinsVersionPipe[0], POLLIN, 100);
        EXPECT_TRUE(ozktest::wait_event(WinsVersionPipe[0], POLLIN));
        cnf_write_next_version(1);
        UxLeaveCriticalSection(&CnfRegistryWriteLock);
        stage = 3;
    });
    while (stage != 1)
        std::this_thread::yield();
    ASSERT_EQ(cnf_write_next_version(0), 0u);
    EXPECT_EQ(CnfNextTimeVersion, 2001u);
    EXPECT_EQ(stored_next_time(), 1501u); // not written here
    EXPECT_EQ(CnfWritingNextTime, 0u);
    stage = 2;
    listener.join();
    EXPECT_EQ(stage.load(), 3);
    EXPECT_EQ(stored_next_time(), 2001u);
    EXPECT_EQ(CnfNextTimeVersion, 2001u); // the mark was not passed
    EXPECT_EQ(pipe_bytes(), 0u);          // drained by the listener's call
    ::close(WinsVersionPipe[0]);
    ::close(WinsVersionPipe[1]);
    WinsVersionPipe[0] = WinsVersionPipe[1] = -1;
}

TEST_F(Cnf, TheDatabaseLayerStartsTheWriteOnceTheMarkIsPassed) {
    ASSERT_EQ(cnf_init(), 0u);
    ASSERT_EQ(CnfRewriteMark, 401u);
    {
        UxLockHolder hold(NmsDbRegistrationLock());
        NmsDbSetVersionCounter(401);
        NmsDbLocalVersionUsed(); // 401: not past the mark
        NmsDbLocalVersionUsed(); // 402: past it, the write starts in a thread of its own
    }
    EXPECT_TRUE(ozktest::wait_until([] { return stored_next_time() == 1001; }));
    EXPECT_TRUE(ozktest::wait_until([] {
        UxLockHolder hold(NmsDbRegistrationLock());
        return CnfWritingNextTime == 0 && CnfRewriteMark == 901;
    }));
}

// ---- Key queries and freeing -------------------------------------------------------------------

TEST_F(Cnf, QueryKeyInfoFailuresRaise) {
    struct Case {
        uint32_t what, event;
    } cases[] = {{5, 0xC0011073}, {6, 0xC0011074}, {3, 0xC0011075}, {1, 0xC0011076}};
    for (const Case &c : cases) {
        clear_events();
        uint32_t code = 0, sub = 0, values = 0;
        ExcEnter {
            cnf_query_key_info(HKEY_LOCAL_MACHINE, c.what, &sub, &values);
        }
        ExcLeave {
            code = ExcGetCode();
        }
        EXPECT_EQ(code, CNF_EXC_KEY_INFO);
        EXPECT_EQ(event_ids(), std::vector<uint32_t>{c.event});
        EXPECT_EQ(events().at(0).type, EVT_TYPE_ERROR);
    }
    close(create("Partners\\Pull\\10.0.0.1"));
    REGISTRY_HANDLE *k = create("Partners\\Pull");
    set_dword("Partners\\Pull", "CommRetryCount", 3);
    uint32_t sub = 0, values = 0;
    cnf_query_key_info(k, 5, &sub, &values);
    EXPECT_EQ(sub, 1u);
    EXPECT_EQ(values, 1u);
    close(k);
}

TEST_F(Cnf, FreeTakesTheBlockAndItsLists) {
    CnfBlock *b = cnf_new_block();
    b->StaticFiles = static_cast<DataFileEntry *>(MscAlloc(2 * sizeof(DataFileEntry), nullptr));
    b->StaticFileCount = 2;
    cnf_free(b); // the sanitizer reports what stays behind
    cnf_free(nullptr);
    EXPECT_EQ(find_event(0xC00110A3), nullptr);
    cnf_notify_request(1); // nothing to do in this system
}

// ---- Wake-up pipes -----------------------------------------------------------------------------

TEST(WakePipes, StopAndVersionPipes) {
    ASSERT_EQ(rpc_stop_pipe_create(), 0u);
    ASSERT_EQ(version_pipe_create(), 0u);
    EXPECT_TRUE(fcntl(WinsVersionPipe[0], F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(WinsVersionPipe[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(WinsRpcStopPipe[1], F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(rpc_stop_request(), 0u);
    char buf[8];
    EXPECT_EQ(read(WinsRpcStopPipe[0], buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'l');
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(version_pipe_wake(), 0u);
    version_pipe_drain();
    EXPECT_EQ(read(WinsVersionPipe[0], buf, 1), -1); // empty, and the read does not block
    EXPECT_EQ(errno, EAGAIN);
    version_pipe_drain(); // an empty pipe
    // A wake-up that cannot be written.
    signal(SIGPIPE, SIG_IGN);
    ::close(WinsVersionPipe[0]);
    ::close(WinsRpcStopPipe[0]);
    EXPECT_EQ(version_pipe_wake(), WINS_PIPE_FAILED);
    EXPECT_EQ(rpc_stop_request(), WINS_PIPE_FAILED);
    ::close(WinsVersionPipe[1]);
    ::close(WinsRpcStopPipe[1]);
    WinsVersionPipe[0] = WinsVersionPipe[1] = WinsRpcStopPipe[0] = WinsRpcStopPipe[1] = -1;
    EXPECT_EQ(version_pipe_wake(), WINS_PIPE_FAILED);
    EXPECT_EQ(rpc_stop_request(), WINS_PIPE_FAILED);
}

TEST(WakePipes, CreationFailsWithoutDescriptors) {
    int st = ozktest::run_in_child([] {
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0)
            return 10;
        int r = 0;
        if (rpc_stop_pipe_create() != WINS_PIPE_FAILED)
            r |= 1;
        if (version_pipe_create() != WINS_PIPE_FAILED)
            r |= 2;
        return r;
    });
    EXPECT_EQ(ozktest::exit_code(st), 0);
}

} // namespace
