// winreg key managers over a real registry: the name import and export rules, the allowed-path
// rule, the remote-access gate's four rules for a user without read control on the winreg key,
// the create privilege check, the descriptor size of a query-value-only handle, and the fixed
// answers. Every refused check leaves the registry unlocked.
#include "acltest.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "secstore/registry.h"
#include "srvsmb/srvmain.h"
#include "winreg/winregsvc.h"

// The server main's task records, which the share core refers to.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

constexpr uint32_t L3 = REG_LOCK | REG_UNLOCK;
constexpr const char *kWinreg = "SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg";

// A counted UTF-16 name as a client sends it: the terminator counted, room for more.
struct Wide {
    std::vector<uint16_t> units;
    MBSCHAR_STRING s{};
    explicit Wide(const char *text, size_t room = 64) {
        for (const char *p = text; *p; p++)
            units.push_back(uint8_t(*p));
        units.push_back(0);
        uint16_t length = uint16_t(units.size() * 2);
        if (units.size() < room)
            units.resize(room, 0);
        s = {length, uint16_t(units.size() * 2), reinterpret_cast<char *>(units.data())};
    }
};

MBSCHAR_STRING mb(const char *text) {
    MBSCHAR_STRING s;
    RtlInitMbsCharString(&s, text);
    return s;
}

std::vector<uint8_t> utf16_multi(std::initializer_list<const char *> entries) {
    std::vector<uint8_t> out;
    for (const char *e : entries) {
        for (const char *p = e; *p; p++)
            out.insert(out.end(), {uint8_t(*p), 0});
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 0});
    return out;
}

SUBJECT_CONTEXT *test_subject;
SUBJECT_CONTEXT *current() {
    return test_subject ? test_subject : &SeSystemSubject;
}

class Regmgr : public ::testing::Test {
protected:
    void SetUp() override {
        sectest::init_security();
        acltest::make_segment();
        ASSERT_EQ(RegInit(0), 0u);
        regmgr::subject = current;
        test_subject = nullptr;
        made = std::make_unique<sectest::User>(
            ozktest::sid(5, {21, 1, 2, 3, 1001}),
            std::vector<std::pair<std::vector<uint8_t>, uint32_t>>{{ozktest::sid(1, {0}), 7}});
        machine = RegpLocalMachineHandle;
        // The winreg key: administrators only; its allowed paths; two keys every user may read.
        REGISTRY_HANDLE *winreg_key = create(kWinreg);
        InternalRegCloseKey(&winreg_key);
        set_dacl(kWinreg, {{0, 0, 0xF003F, SeAliasAdminsSid}});
        REGISTRY_HANDLE *paths = create((std::string(kWinreg) + "\\AllowedPaths").c_str());
        std::vector<uint8_t> multi = utf16_multi(
            {"System\\CurrentControlSet\\Control\\ProductOptions", "Software\\Allowed\\"});
        MBSCHAR_STRING name = mb("Machine");
        ASSERT_EQ(InternalRegSetValue(L3, paths, &name, REG_MULTI_SZ, multi.data(),
                                      uint32_t(multi.size())),
                  0u);
        InternalRegCloseKey(&paths);
        for (const char *k : {"System\\CurrentControlSet\\Control\\ProductOptions",
                              "System\\CurrentControlSet\\Control\\ProductOptionsMore",
                              "Software\\Allowed\\Inner", "Software\\Other"}) {
            REGISTRY_HANDLE *h = create(k);
            InternalRegCloseKey(&h);
            set_dacl(k, {{0, 0, 0x20019, SeWorldSid}});
        }
    }
    void TearDown() override {
        test_subject = nullptr;
        acltest::drop_segment();
    }

    REGISTRY_HANDLE *create(const char *path) {
        MBSCHAR_STRING p = mb(path);
        REGISTRY_HANDLE *h = nullptr;
        EXPECT_EQ(InternalRegCreateKey(L3, nullptr, machine, &p, nullptr, 0, REG_KEY_ALL_ACCESS,
                                       nullptr, &h, nullptr),
                  0u)
            << path;
        return h;
    }
    void set_dacl(const char *path, std::initializer_list<sectest::AceSpec> aces) {
        auto dacl = sectest::acl(aces);
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        MBSCHAR_STRING p = mb(path);
        REGISTRY_HANDLE *h = nullptr;
        ASSERT_EQ(InternalRegOpenKey(L3, machine, &p, REG_KEY_ALL_ACCESS, &h), 0u) << path;
        ASSERT_EQ(InternalRegSetKeySecurity(L3, nullptr, h, 4, rel.data()), 0u);
        InternalRegCloseKey(&h);
    }
    uint32_t gate(REGISTRY_HANDLE *h, const char *subkey) {
        EXPECT_EQ(RegpLockRegistry(), 0u);
        uint32_t r = regmgr::remote_access_gate(h, subkey);
        RegpUnlockRegistry(0);
        return r;
    }

    REGISTRY_HANDLE *machine = nullptr;
    // A user who is only in World: no administrator, no privilege.
    std::unique_ptr<sectest::User> made;
    sectest::User &user_() { return *made; }
};

TEST(RegmgrNames, ImportRules) {
    struct Case {
        const char *text;
        uint16_t length, maximum;
        uint32_t status;
        const char *result; // null: untouched
        uint16_t out_length;
    } cases[] = {
        {"ab", 6, 8, 0, "ab", 2},      {"ab", 6, 4, 87, nullptr, 0}, // maximum below length
        {"ab", 5, 8, 123, nullptr, 0}, {"ab", 0, 8, 123, nullptr, 0},
        {"", 2, 2, 0, "", 0}, // only the terminator
    };
    for (const Case &c : cases) {
        Wide w(c.text, 4);
        w.s.Length = c.length;
        w.s.MaximumLength = c.maximum;
        EXPECT_EQ(regmgr::import_name(&w.s), c.status) << c.text << " " << c.length;
        if (c.result) {
            EXPECT_STREQ(w.s.Buffer, c.result);
            EXPECT_EQ(w.s.Length, c.out_length);
        }
    }
    MBSCHAR_STRING none{6, 8, nullptr};
    EXPECT_EQ(regmgr::import_name(&none), 0u);
    EXPECT_EQ(none.Length, 0u);
    EXPECT_EQ(none.MaximumLength, 0u);
    EXPECT_EQ(regmgr::import_name(nullptr), 0u);
}

TEST(RegmgrNames, ExportFitsOrKeepsTheText) {
    char room[16] = "abc";
    MBSCHAR_STRING s{3, 8, room}; // "abc" + terminator in UTF-16 is 8 bytes
    ASSERT_EQ(regmgr::export_name(&s), 0u);
    EXPECT_EQ(s.Length, 8u);
    const uint16_t want[4] = {'a', 'b', 'c', 0};
    EXPECT_EQ(memcmp(room, want, 8), 0);

    char small[16] = "abcd";
    MBSCHAR_STRING t{4, 8, small};
    EXPECT_EQ(regmgr::export_name(&t), 8u);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(t.Length, 4u);
}

TEST(RegmgrNames, AllowedPathIsAPrefixRule) {
    struct Case {
        const char *name, *entry;
        bool allowed;
    } cases[] = {
        {"\\Machine\\System\\Eventlog", "System\\Eventlog", true},
        {"\\MACHINE\\system\\eventlog", "System\\Eventlog", true},
        {"\\Machine\\System\\EventlogX", "System\\Eventlog", true}, // prefix rule
        {"\\Machine\\System\\Eventlog\\Sub", "System\\Eventlog\\", true},
        {"\\Machine\\System\\Event", "System\\Eventlog", false},
        {"\\Machine", "System", false},
        {"\\USER\\System\\Eventlog", "System\\Eventlog", false},
        {"\\Machine\\System", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(regmgr::allowed_path(c.name, c.entry), c.allowed) << c.name << " " << c.entry;
}

TEST_F(Regmgr, GateRules) {
    test_subject = &user_().subject;
    // Rule 2: an allowed path and a longer name beginning with it; outside every entry, rule 3
    // refuses for want of read control on the winreg key.
    EXPECT_EQ(gate(machine, "System\\CurrentControlSet\\Control\\ProductOptions"), 0u);
    EXPECT_EQ(gate(machine, "System\\CurrentControlSet\\Control\\ProductOptionsMore"), 0u);
    EXPECT_EQ(gate(machine, "Software\\Allowed\\Inner"), 0u);
    EXPECT_EQ(gate(machine, "Software\\Other"), 5u);
    // Rule 1: the default user's keys, whatever the winreg key says.
    EXPECT_EQ(gate(RegpCurrentUserHandle, "Software"), 0u);
    // Rule 3 for a user the winreg key grants read control.
    set_dacl(kWinreg, {{0, 0, 0x20000, SeWorldSid}});
    EXPECT_EQ(gate(machine, "Software\\Other"), 0u);
    EXPECT_FALSE(RegistryIsLocked);
}

TEST_F(Regmgr, GateWithoutTheWinregKeyChecksItsAncestor) {
    MBSCHAR_STRING sub = mb("SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg\\"
                            "AllowedPaths"),
                   key = mb(kWinreg);
    ASSERT_EQ(InternalRegDeleteKey(L3, machine, &sub), 0u);
    ASSERT_EQ(InternalRegDeleteKey(L3, machine, &key), 0u);
    const char *parent = "SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers";
    set_dacl(parent, {{0, 0, 0xF003F, SeAliasAdminsSid}});
    test_subject = &user_().subject;
    EXPECT_EQ(gate(machine, "System\\CurrentControlSet\\Control\\ProductOptions"), 5u);
    test_subject = nullptr;
    set_dacl(parent, {{0, 0, 0x20000, SeWorldSid}});
    test_subject = &user_().subject;
    EXPECT_EQ(gate(machine, "System\\CurrentControlSet\\Control\\ProductOptions"), 0u);
}

TEST_F(Regmgr, OpenKeyThroughTheGate) {
    test_subject = &user_().subject;
    REGISTRY_HANDLE *root = nullptr;
    ASSERT_EQ(InternalOpenLocalMachine(L3, 0x20019, &root), 0u);
    struct Case {
        const char *name;
        uint32_t status;
    } cases[] = {
        {"System\\CurrentControlSet\\Control\\ProductOptions", 0},
        {"Software\\Other", 5},
        {"\\Software", 161},
        {"System\\CurrentControlSet\\Control\\ProductOptions\\Absent", 2},
    };
    for (const Case &c : cases) {
        Wide w(c.name);
        void *key = reinterpret_cast<void *>(1);
        EXPECT_EQ(regmgr::BaseRegOpenKey(root, &w.s, 0, 0x20019, &key), c.status) << c.name;
        EXPECT_FALSE(RegistryIsLocked) << c.name;
        if (c.status == 0) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(regmgr::BaseRegCloseKey(&key), 0u);
            EXPECT_EQ(key, nullptr);
        } else {
            EXPECT_EQ(key, nullptr) << c.name;
        }
    }
    Wide odd("Software");
    odd.s.Length = 7;
    void *key = nullptr;
    EXPECT_EQ(regmgr::BaseRegOpenKey(root, &odd.s, 0, 0x20019, &key), 123u);
    InternalRegCloseKey(&root);
}

TEST_F(Regmgr, CreateTakesMaximumAsAllAndChecksThePrivilege) {
    void *root = nullptr;
    ASSERT_EQ(regmgr::OpenLocalMachine(nullptr, 0x02000000, &root), 0u);
    Wide name("Software\\Made"), cls("");
    void *key = nullptr;
    uint32_t disposition = 0;
    ASSERT_EQ(
        regmgr::BaseRegCreateKey(root, &name.s, &cls.s, 0, 0x02000000, nullptr, &key, &disposition),
        0u);
    EXPECT_EQ(disposition, 1u);
    EXPECT_EQ(static_cast<REGISTRY_HANDLE *>(key)->access, 0xF003Fu);
    EXPECT_EQ(regmgr::BaseRegCloseKey(&key), 0u);

    // A user without the security privilege asking for the system ACL: refused, nothing made.
    set_dacl("Software", {{0, 0, 0xF003F, SeWorldSid}});
    void *soft = nullptr;
    Wide sw("Software");
    ASSERT_EQ(regmgr::BaseRegOpenKey(root, &sw.s, 0, 0xF003F, &soft), 0u);
    test_subject = &user_().subject;
    Wide sacl("Audited"), cls2("");
    EXPECT_EQ(regmgr::BaseRegCreateKey(soft, &sacl.s, &cls2.s, 0, 0x01000000 | 0x20019, nullptr,
                                       &key, &disposition),
              5u);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(RegistryIsLocked);
    test_subject = nullptr;
    REGISTRY_HANDLE *probe = nullptr;
    MBSCHAR_STRING p = mb("Software\\Audited");
    EXPECT_EQ(InternalRegOpenKey(L3, machine, &p, 0x20019, &probe), 2u);
    regmgr::BaseRegCloseKey(&soft);
    regmgr::BaseRegCloseKey(&root);
}

TEST_F(Regmgr, ValuesAndInfo) {
    set_dacl("Software\\Other", {{0, 0, 0xF003F, SeWorldSid}});
    void *root = nullptr;
    ASSERT_EQ(regmgr::OpenLocalMachine(nullptr, 0xF003F, &root), 0u);
    Wide sub("Software\\Other"), cls("");
    void *key = nullptr;
    ASSERT_EQ(regmgr::BaseRegOpenKey(root, &sub.s, 0, 0xF003F, &key), 0u);
    uint32_t dword = 0x1234;
    Wide vname("Count");
    ASSERT_EQ(
        regmgr::BaseRegSetValue(key, &vname.s, REG_DWORD, reinterpret_cast<uint8_t *>(&dword), 4),
        0u);
    Wide qname("Count");
    uint32_t type = 0, size = 4, length = 0;
    uint8_t data[4] = {};
    ASSERT_EQ(regmgr::BaseRegQueryValue(key, &qname.s, &type, data, &size, &length), 0u);
    EXPECT_EQ(type, uint32_t(REG_DWORD));
    EXPECT_EQ(memcmp(data, &dword, 4), 0);
    // Enumeration exports the name in UTF-16 with its terminator.
    Wide out("", 32);
    out.s.Length = 0;
    type = 0, size = 4, length = 0;
    ASSERT_EQ(regmgr::BaseRegEnumValue(key, 0, &out.s, &type, data, &size, &length), 0u);
    EXPECT_EQ(out.s.Length, 12u);
    EXPECT_EQ(out.units[0], 'C');
    EXPECT_EQ(out.units[5], 0);
    EXPECT_EQ(regmgr::BaseRegEnumValue(key, 1, &out.s, &type, data, &size, &length), 259u);

    // A query-value-only handle reports no descriptor size.
    void *query_only = nullptr;
    Wide sub2("Software\\Other");
    ASSERT_EQ(regmgr::BaseRegOpenKey(root, &sub2.s, 0, 0x1, &query_only), 0u);
    uint32_t n[7];
    winreg::FILETIME t{};
    ASSERT_EQ(regmgr::BaseRegQueryInfoKey(query_only, &cls.s, &n[0], &n[1], &n[2], &n[3], &n[4],
                                          &n[5], &n[6], &t),
              0u);
    EXPECT_EQ(n[3], 1u) << "one value";
    EXPECT_EQ(n[6], 0u);
    ASSERT_EQ(regmgr::BaseRegQueryInfoKey(key, &cls.s, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5],
                                          &n[6], &t),
              0u);
    EXPECT_GT(n[6], 0u);
    EXPECT_NE(t.dwHighDateTime, 0u);
    // Setting a value needs set value.
    Wide again("Count");
    EXPECT_EQ(regmgr::BaseRegSetValue(query_only, &again.s, REG_DWORD,
                                      reinterpret_cast<uint8_t *>(&dword), 4),
              5u);
    Wide dname("Count");
    EXPECT_EQ(regmgr::BaseRegDeleteValue(key, &dname.s), 0u);
    regmgr::BaseRegCloseKey(&query_only);
    regmgr::BaseRegCloseKey(&key);
    regmgr::BaseRegCloseKey(&root);
}

TEST_F(Regmgr, KeySecurityRoundTrip) {
    void *root = nullptr;
    ASSERT_EQ(regmgr::OpenLocalMachine(nullptr, 0xF003F, &root), 0u);
    std::vector<uint8_t> room(512);
    RPC_SECURITY_DESCRIPTOR sd{room.data(), 512, 0};
    EXPECT_EQ(regmgr::BaseRegGetKeySecurity(root, 0x10, &sd), 87u);
    ASSERT_EQ(regmgr::BaseRegGetKeySecurity(root, 4, &sd), 0u);
    EXPECT_GT(sd.cbOutSecurityDescriptor, 0u);
    EXPECT_TRUE(RtlValidSelfRelativeSDLength(room.data(), sd.cbOutSecurityDescriptor));
    RPC_SECURITY_DESCRIPTOR small{room.data(), 8, 0};
    EXPECT_NE(regmgr::BaseRegGetKeySecurity(root, 4, &small), 0u);
    EXPECT_EQ(small.cbOutSecurityDescriptor, 0u);
    EXPECT_GT(small.cbInSecurityDescriptor, 8u) << "the size the registry needs";
    // A descriptor that does not fit its byte count is refused.
    RPC_SECURITY_DESCRIPTOR bad{room.data(), 512, 10};
    EXPECT_EQ(regmgr::BaseRegSetKeySecurity(root, 4, &bad), 87u);
    regmgr::BaseRegCloseKey(&root);
}

TEST(RegmgrFixed, Answers) {
    void *key = reinterpret_cast<void *>(perfdata::kData);
    uint32_t version = 0;
    EXPECT_EQ(regmgr::BaseRegGetVersion(key, &version), 0u);
    EXPECT_EQ(version, 5u);
    EXPECT_EQ(regmgr::BaseRegGetVersion(key, nullptr), 998u);
    EXPECT_EQ(regmgr::BaseRegSaveKey(key, nullptr, nullptr), 50u);
    EXPECT_EQ(regmgr::BaseRegLoadKey(key, nullptr, nullptr), 50u);
    EXPECT_EQ(regmgr::BaseRegRestoreKey(key, nullptr, 0), 50u);
    EXPECT_EQ(regmgr::BaseRegReplaceKey(key, nullptr, nullptr, nullptr), 50u);
    EXPECT_EQ(regmgr::BaseRegUnLoadKey(key, nullptr), 50u);
    EXPECT_EQ(regmgr::BaseRegNotifyChangeKeyValue(key, 0, 0, 0, nullptr, nullptr, nullptr), 87u);
    // No account here holds the remote shutdown privilege: refused, never a success.
    EXPECT_EQ(regmgr::BaseInitiateSystemShutdown(nullptr, nullptr, 0, 1, 1), 5);
    EXPECT_EQ(regmgr::BaseAbortSystemShutdown(nullptr), 5);
    EXPECT_EQ(regmgr::OpenDynData(nullptr, 0, &key), 120u);
    EXPECT_EQ(regmgr::BaseRegFlushKey(key), 0u);
    // The performance pseudo-handles.
    Wide name("x");
    uint8_t byte = 0;
    EXPECT_EQ(regmgr::BaseRegSetValue(key, &name.s, 1, &byte, 1), 1010u);
    void *text = reinterpret_cast<void *>(perfdata::kText);
    EXPECT_EQ(regmgr::BaseRegSetValue(text, &name.s, 1, &byte, 1), 0u);
    REG_VALUE_ENTRY e{&name.s, 0, 0, 0};
    uint32_t total = 0;
    EXPECT_EQ(regmgr::BaseRegQueryMultipleValues(key, &e, 1, nullptr, &total), 120u);
    EXPECT_EQ(regmgr::BaseRegCloseKey(&key), 0u);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(regmgr::BaseRegCloseKey(&key), 87u);
}

} // namespace
