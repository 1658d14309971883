// Replicator configuration: parameter ranges and defaults, the guard check, account names, list
// and path values, the REPL_REG message and the role-switch table.
#include "replcnf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "regtest.h"
#include "secstore/eventlog.h"
#include "secstore/reghelper.h"
#include "testsupport/support.h"

namespace {

// A lower-case scratch directory (path values are lowered on reading).
std::string scratch(const char *leaf) {
    // The process id keeps parallel runs apart. The leaf names passed in are lower case too, so a
    // path read back from the registry still names the directory made here. TearDown removes the
    // per-process parent, leaves included.
    std::string d = "/tmp/replcnf" + std::to_string(getpid()) + "/" + leaf;
    EXPECT_EQ(system(("mkdir -p " + d).c_str()), 0);
    return d;
}

// Gives a test a registry made from a fixed ini text and an open machine key in hklm. The registry
// is set up before the key is opened, and the helpers below write through that key.
class ReplCnf : public ::testing::Test {
protected:
    REGISTRY_HANDLE *hklm = nullptr;
    void SetUp() override {
        // A controller's lanman.ini, so the accounts database of the secret tests has a name.
        regtest::init_registry("[server]\nProductType=LanmanNT\nlistenname=TESTSRV\n"
                               "[workstation]\ndomain=TESTDOM\n");
        // The directory is emptied and made again before InitElf runs, so no log files of an
        // earlier test are there when the event log starts.
        ozktest::remove_tree(ozktest::root_path("logs"));
        mkdir(ozktest::root_path("logs").c_str(), 0755);
        InitElf();
        ASSERT_EQ(T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm), 0u);
    }
    void TearDown() override {
        T_RegCloseKey(hklm);
        ozktest::remove_tree("/tmp/replcnf" + std::to_string(getpid()));
    }
    // An ASSERT inside a helper returns from the helper only: the test is marked as failed but its
    // body goes on. The same holds for text and raw.
    void dword(const char *name, uint32_t v) {
        ASSERT_EQ(QvuRegSetDword(hklm, REPL_PARAMS, name, v), 0u);
    }
    void text(const char *key, const char *name, const char *v) {
        ASSERT_EQ(QvuRegSetString(hklm, key, name, v), 0u);
    }
    // Type and bytes are passed separately and the length comes from the string object, so
    // embedded zeros, a missing terminator or a type that does not suit the data can be stored as
    // they are.
    void raw(const char *name, uint32_t type, const std::string &v) {
        ASSERT_EQ(QvuRegSetGeneric(hklm, REPL_PARAMS, name, type, v.data(), uint32_t(v.size())),
                  0u);
    }
};

TEST_F(ReplCnf, DefaultsWithoutValues) {
    ReplConfig c;
    ReplFatal f = replcnf_read(hklm, "testsrv", "testdom", &c);
    EXPECT_EQ(f.event, 0u);
    EXPECT_EQ(c.computer, "TESTSRV");
    EXPECT_EQ(c.domain, "TESTDOM");
    // Guard time and interval are held in seconds: with no values in the registry they are 2 and 5
    // minutes, hence 120 and 300. Computer and domain, given in lower case, come back in upper
    // case.
    EXPECT_EQ(c.guard, 120u);
    EXPECT_EQ(c.interval, 300u);
    EXPECT_EQ(c.role, 2u);
    EXPECT_EQ(c.try_user, 1u);
    EXPECT_EQ(c.random, 60u);
    EXPECT_EQ(c.pulse, 3u);
    EXPECT_TRUE(c.account.empty());
}

TEST_F(ReplCnf, RangesAndWrongTypesGiveDefaults) {
    // A row names a value, one number that must be accepted, one that must not, and the field to
    // look at. A bad number gives the default and is not clamped: Pulse 3601 reads as 3, not as
    // 3600.
    struct {
        const char *name;
        uint32_t in_range, out_of_range;
        uint32_t ReplConfig::*field;
        uint32_t def;
    } rows[] = {
        {"Replicate", 3, 4, &ReplConfig::role, 2},
        {"TryUser", 0, 2, &ReplConfig::try_user, 1},
        {"Random", 120, 0, &ReplConfig::random, 60},
        {"Pulse", 3600, 3601, &ReplConfig::pulse, 3},
        {"Interval", 60, 61, &ReplConfig::raw_interval, 5},
    };
    for (auto &r : rows) {
        ReplConfig c;
        dword(r.name, r.in_range);
        EXPECT_EQ(replcnf_read(hklm, "s", "d", &c).event, 0u);
        EXPECT_EQ(c.*r.field, r.in_range) << r.name;
        dword(r.name, r.out_of_range);
        replcnf_read(hklm, "s", "d", &c);
        EXPECT_EQ(c.*r.field, r.def) << r.name;
        // A text value has the wrong type even if it reads as a number. For Replicate a 3 would be
        // in range, so the 2 that comes back shows that the text is not converted.
        text(REPL_PARAMS, r.name, "3");
        replcnf_read(hklm, "s", "d", &c);
        EXPECT_EQ(c.*r.field, r.def) << r.name;
        // The default is put back as a number, so the next row reads a registry where only its own
        // value is unusual.
        ASSERT_EQ(QvuRegSetDword(hklm, REPL_PARAMS, r.name, r.def), 0u);
    }
}

TEST_F(ReplCnf, GuardAboveHalfTheIntervalIsFatal) {
    // The guard may be at most half the interval, and exactly half is allowed: 30 of 60 and 1 of 2
    // pass. With an interval of 5, a guard of 2 passes and 3 is fatal, since twice 3 is 6. An
    // interval of 1 leaves room for a guard of 0 only.
    struct {
        uint32_t interval, guard, event;
    } rows[] = {{5, 3, 3216}, {5, 2, 0}, {1, 0, 0}, {1, 1, 3216}, {60, 30, 0}, {2, 1, 0}};
    for (auto &r : rows) {
        dword("Interval", r.interval);
        dword("GuardTime", r.guard);
        ReplConfig c;
        ReplFatal f = replcnf_read(hklm, "s", "d", &c);
        EXPECT_EQ(f.event, r.event) << r.interval << " " << r.guard;
        if (r.event) {
            EXPECT_EQ(f.insert, "13");
        } else {
            // The registry holds minutes and the configuration seconds, so a guard of 30 is read
            // as 1800.
            EXPECT_EQ(c.guard, r.guard * 60);
        }
    }
}

TEST_F(ReplCnf, AccountNames) {
    struct {
        const char *name;
        int none;
    } rows[] = {{"LocalSystem", 1},   {".\\localsystem", 1}, {".\\LOCALSYSTEM", 1},
                {"localsystem2", 0},  {"./LocalSystem", 0},  {".\\repl", 0},
                {"x\\LocalSystem", 0}};
    for (auto &r : rows)
        EXPECT_EQ(replcnf_no_account(r.name), r.none) << r.name;
    EXPECT_EQ(replcnf_secret_name(), "_sc_replicator");
    // An account without a readable secret stops the service. The accounts library keeps
    // what it found in the process, so this runs in a child of its own.
    text(REPL_KEY, "ObjectName", ".\\repl");
    ReplConfig c;
    // The child changes its own copy of c and reports through its exit status. It leaves with
    // _exit, so the test framework's exit handlers do not run a second time.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(replcnf_read(hklm, "s", "d", &c).event == 6096 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a child
    // that crashed fails the test here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // With a name that needs no account the same read succeeds in the parent, without a password
    // and with the account left empty.
    text(REPL_KEY, "ObjectName", ".\\localsystem");
    EXPECT_EQ(replcnf_read(hklm, "s", "d", &c).event, 0u);
    EXPECT_TRUE(c.account.empty());
}

TEST_F(ReplCnf, PasswordFromTheSecret) {
    // An accounts database with the service's secret, stored by ledgerctl.
    std::string pwfile = ozktest::root_path("pw");
    // The database is provisioned before this process first reads the configuration, because the
    // accounts library keeps what it found.
    ASSERT_TRUE(ozktest::write_file(pwfile, "Adm1n-pass\n", 0600));
    ASSERT_EQ(system((std::string(LEDGERCTL) + " provision -d --password-file " + pwfile +
                      " >/dev/null 2>&1")
                         .c_str()),
              0);
    ReplConfig c;
    text(REPL_KEY, "ObjectName", ".\\repl");
    // The database exists by now but the service's secret does not, and that is as fatal as having
    // no database.
    EXPECT_EQ(replcnf_read(hklm, "s", "d", &c).event, 6096u);
    ASSERT_TRUE(ozktest::write_file(pwfile, "Repl-secret-42\n", 0600));
    ASSERT_EQ(
        system(
            (std::string(LEDGERCTL) + " secret _sc_replicator --password-file " + pwfile).c_str()),
        0);
    std::string pw;
    // The secret stored by another process is seen here without a restart. The newline that ends
    // the password file is not part of the password.
    EXPECT_EQ(replcnf_query_password(&pw), 0u);
    EXPECT_EQ(pw, "Repl-secret-42");
    EXPECT_EQ(replcnf_read(hklm, "s", "d", &c).event, 0u);
    // The account name is upper-cased while the password keeps its case.
    EXPECT_EQ(c.account, ".\\REPL");
    EXPECT_EQ(c.password, "Repl-secret-42");
    // Stored again, the new value replaces the old.
    ASSERT_TRUE(ozktest::write_file(pwfile, "second\n", 0600));
    // The secret's name is given in upper case this time and still reaches the same secret, so its
    // case does not matter.
    ASSERT_EQ(
        system(
            (std::string(LEDGERCTL) + " secret _SC_REPLICATOR --password-file " + pwfile).c_str()),
        0);
    EXPECT_EQ(replcnf_query_password(&pw), 0u);
    EXPECT_EQ(pw, "second");
}

TEST(ReplCnfList, Split) {
    // The raw strings are built with explicit lengths because zeros inside them count. Semicolon
    // and zero both separate items, empty items are dropped, and a zero at the very start gives an
    // empty list whatever follows it: \0abc has no items.
    struct {
        std::string raw;
        std::vector<std::string> items;
    } rows[] = {
        {std::string("a;B", 3), {"A", "B"}},
        {std::string("a\0b\0", 4), {"A", "B"}},
        {std::string("\0abc", 4), {}},
        {std::string(""), {}},
        {std::string("one;;two;", 9), {"ONE", "TWO"}},
        {std::string("TestSrv", 7), {"TESTSRV"}},
    };
    for (auto &r : rows)
        EXPECT_EQ(replcnf_split_list((const unsigned char *)r.raw.data(), r.raw.size()), r.items)
            << r.raw;
}

TEST_F(ReplCnf, ListsFromTheRegistry) {
    // The length includes the closing zero, as a registry string normally has it; it must not add
    // an empty third item.
    raw("ImportList", REG_SZ, std::string("a;B\0", 4));
    raw("ExportList", REG_MULTI_SZ, std::string("peersrv\0dom\0\0", 13));
    std::string imp = scratch("imp"), exp = scratch("exp");
    // One path has a drive and the other has none, and both forms are accepted. The directories
    // must exist beforehand, since a missing one makes the read fatal.
    text(REPL_PARAMS, "ImportPath", ("C:" + imp).c_str());
    text(REPL_PARAMS, "ExportPath", exp.c_str());
    ReplImportConfig ic;
    ReplExportConfig ec;
    EXPECT_EQ(replcnf_read_import(hklm, &ic).event, 0u);
    EXPECT_EQ(replcnf_read_export(hklm, &ec).event, 0u);
    EXPECT_EQ(ic.list, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ec.list, (std::vector<std::string>{"PEERSRV", "DOM"}));
    // No owner or group value was written, so these two are the built-in defaults.
    EXPECT_EQ(ic.dir_owner, "ozkadmin");
    EXPECT_EQ(ic.file_group, "DOS----");
    // The same ic is read again on purpose: the earlier A and B must be gone, so a read replaces
    // the list and does not add to it.
    raw("ImportList", REG_BINARY, std::string("\0A;B", 4));
    EXPECT_EQ(replcnf_read_import(hklm, &ic).event, 0u);
    EXPECT_TRUE(ic.list.empty());
}

TEST_F(ReplCnf, PathValues) {
    std::string d = scratch("export");
    // The drive is dropped, backslashes become slashes, letters are lowered and a closing slash is
    // removed. With process id 77, D:\TMP\REPLCNF77\EXPORT gives /tmp/replcnf77/export.
    struct {
        std::string value;
        uint32_t event;
        std::string unix_path, dos;
    } rows[] = {
        {"C:" + d, 0, d, ""},
        {d, 0, d, ""}, // no drive: the UNIX path itself
        {"c:" + d + "/", 0, d, ""},
        {"D:\\TMP\\REPLCNF" + std::to_string(getpid()) + "\\EXPORT", 0, d, ""},
        {"C:" + d + "/missing", 6106, d + "/missing", ""},
        {"C:", 6106, "", ""},
    };
    for (auto &r : rows) {
        ReplPath p;
        ReplFatal f = replcnf_path(r.value.c_str(), &p);
        EXPECT_EQ(f.event, r.event) << r.value;
        if (r.event) {
            // On failure the insert names the UNIX path that was looked for, without the drive;
            // for a bare C: nothing is left of it.
            EXPECT_EQ(f.insert, r.unix_path) << r.value;
            continue;
        }
        EXPECT_EQ(p.unix_path, r.unix_path) << r.value;
        // The expected DOS form is worked out from the UNIX path, in upper case with backslashes.
        // The drive letter itself is left out of the comparison, which starts at the colon.
        std::string dos = d;
        for (char &c : dos)
            c = c == '/' ? '\\' : char(toupper((unsigned char)c));
        EXPECT_EQ(p.dos.substr(1), ":" + dos) << r.value;
    }
    // The built-in defaults have no drive and are taken as they stand.
    ReplPath p;
    ReplFatal f = replcnf_path(REPL_DEFAULT_EXPORT, &p);
    // Whether the default directory exists depends on the machine that runs the test, so the
    // insert is checked only where it is missing.
    if (access(REPL_DEFAULT_EXPORT, F_OK) != 0) {
        EXPECT_EQ(f.insert, REPL_DEFAULT_EXPORT);
    }
    // A missing directory of the registry value is fatal at reading.
    text(REPL_PARAMS, "ImportPath", "C:/tmp/replcnf-none/nowhere");
    ReplImportConfig ic;
    EXPECT_EQ(replcnf_read_import(hklm, &ic).event, 6106u);
}

TEST(ReplCnfReg, RoleMessage) {
    // The message is exactly four bytes, lowest byte first. Result 1 is a valid role, -1 a message
    // to refuse and 0 an empty one. The bytes 1,0,0,1 make 0x01000001, which is out of range
    // although the first byte alone would pass.
    struct {
        std::string msg;
        int result;
        uint32_t role;
    } rows[] = {
        {std::string("\1\0\0\0", 4), 1, 1},    {std::string("\3\0\0\0", 4), 1, 3},
        {std::string("\0\0\0\0", 4), -1, 0},   {std::string("\4\0\0\0", 4), -1, 0},
        {std::string("\1\0\0\1", 4), -1, 0},   {std::string("\1\0\0", 3), -1, 0},
        {std::string("\1\0\0\0\0", 5), -1, 0}, {std::string(), 0, 0},
    };
    for (auto &r : rows) {
        uint32_t role = 0;
        EXPECT_EQ(replcnf_reg_message((const unsigned char *)r.msg.data(), r.msg.size(), &role),
                  r.result)
            << r.msg.size();
        if (r.result == 1) {
            // The role is compared for valid messages only; the other rows carry 0 just to fill
            // the field.
            EXPECT_EQ(role, r.role);
        }
    }
}

TEST(ReplCnfRole, SwitchTable) {
    // Role 1 exports, 2 imports and 3 does both, so a switch starts the parts that are new and
    // stops those no longer wanted. Going from 2 to 1 starts the export side and drops the client
    // poll; from 3 to 1 only the client poll goes. Staying in a role does nothing.
    const unsigned START_EXPORT = REPL_SW_POLL_MAS | REPL_SW_READ_EXPORT | REPL_SW_SCAN_TIMER;
    const unsigned STOP_EXPORT = REPL_SW_UNPOLL_MAS | REPL_SW_CANCEL_SCAN;
    struct {
        uint32_t from, to;
        unsigned actions;
    } rows[] = {
        {3, 1, REPL_SW_UNPOLL_CLI},
        {3, 2, STOP_EXPORT},
        {1, 3, REPL_SW_POLL_CLI},
        {2, 3, START_EXPORT},
        {2, 1, START_EXPORT | REPL_SW_UNPOLL_CLI},
        {1, 2, REPL_SW_POLL_CLI | STOP_EXPORT},
        {1, 1, 0},
        {2, 2, 0},
        {3, 3, 0},
    };
    for (auto &r : rows)
        EXPECT_EQ(replcnf_role_switch(r.from, r.to), r.actions) << r.from << "->" << r.to;
}

} // namespace
