// The LSA client against a fake lsarpc server on the loopback: the versioned calls' fallbacks,
// the emulations of the by-name calls over the older operations, the argument checks that send
// nothing, the lookups' checks of what comes back, and the secret encryption against impacket's.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

#include "core/alloc.h"
#include "netloop.h"
#include "netstub/lsa.h"
#include "netstub/lsastub.h"
#include "netstub/netstub.h"
#include "rpc/exception.h"

namespace {

using Bytes = std::string;

constexpr NTSTATUS kNotFound = 0xC0000034, kNoSuchPrivilege = 0xC0000060,
                   kNoMoreEntries = 0x8000001A;

// ---- The fake server's state ------------------------------------------------------------------

struct Account {
    std::vector<uint32_t> privileges; // LUID low parts
    uint32_t access = 0;
};

enum class Kind { Policy, Account, Secret };
struct Obj {
    Kind kind;
    Bytes key; // the account's SID bytes or the secret's UTF-16 name
};

std::map<Bytes, Account> Accounts;
std::map<Bytes, int> Secrets;
std::deque<Obj> Objects; // the handles' user pointers; never moved
uint16_t OpenPolicyFirstUnit;
uint32_t LookupMode; // 0 answer, 1 raise after send, 2 short array, 3 bad domain index

const std::map<std::string, uint32_t> Privileges = {{"SeBackupPrivilege", 17},
                                                    {"SeShutdownPrivilege", 19}};

Obj *make(Kind k, Bytes key) {
    Objects.push_back({k, std::move(key)});
    return &Objects.back();
}

Bytes sid_key(PSID sid) {
    auto *p = static_cast<const char *>(sid);
    return Bytes(p, 8 + 4 * (size_t)(uint8_t)p[1]);
}

Bytes wire_text(const MBSCHAR_STRING *s) {
    return s && s->Buffer ? Bytes(s->Buffer, s->Length) : Bytes();
}

std::string narrow(const Bytes &utf16) {
    std::string out;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2)
        out.push_back(utf16[i]);
    return out;
}

MBSCHAR_STRING *wire_record(const std::string &text) {
    auto *r = static_cast<MBSCHAR_STRING *>(lmcalloc(1, sizeof(MBSCHAR_STRING)));
    r->Length = r->MaximumLength = (uint16_t)(2 * text.size());
    r->Buffer = static_cast<char *>(lmcalloc(1, r->MaximumLength + 2));
    for (size_t i = 0; i < text.size(); i++)
        r->Buffer[2 * i] = text[i];
    return r;
}

// ---- Managers ---------------------------------------------------------------------------------

uint32_t m_close(LSAPR_HANDLE *h) {
    *h = nullptr;
    return 0;
}

void erase(Obj *o) {
    if (o->kind == Kind::Account)
        Accounts.erase(o->key);
    if (o->kind == Kind::Secret)
        Secrets.erase(o->key);
}

uint32_t m_delete(LSAPR_HANDLE h) {
    erase(static_cast<Obj *>(h));
    return 0;
}

uint32_t m_delete_object(LSAPR_HANDLE *h) {
    erase(static_cast<Obj *>(*h));
    *h = nullptr;
    return 0;
}

uint32_t m_open_policy(uint16_t *server, lsarpc::LSAPR_OBJECT_ATTRIBUTES *, uint32_t,
                       LSAPR_HANDLE *h) {
    OpenPolicyFirstUnit = server ? *server : 0;
    *h = make(Kind::Policy, "");
    return 0;
}

uint32_t m_open_policy2(char *, lsarpc::LSAPR_OBJECT_ATTRIBUTES *, uint32_t, LSAPR_HANDLE *h) {
    *h = make(Kind::Policy, "2");
    return 0;
}

uint32_t m_create_account(LSAPR_HANDLE, PSID sid, uint32_t, LSAPR_HANDLE *h) {
    Accounts[sid_key(sid)];
    *h = make(Kind::Account, sid_key(sid));
    return 0;
}

uint32_t m_open_account(LSAPR_HANDLE, PSID sid, uint32_t, LSAPR_HANDLE *h) {
    if (!Accounts.count(sid_key(sid)))
        return kNotFound;
    *h = make(Kind::Account, sid_key(sid));
    return 0;
}

uint32_t m_enum_accounts(LSAPR_HANDLE, uint32_t *context, LSAPR_ACCOUNT_ENUM_BUFFER *buffer,
                         uint32_t) {
    if (*context >= Accounts.size())
        return kNoMoreEntries;
    buffer->EntriesRead = (uint32_t)Accounts.size();
    buffer->Information = static_cast<LSAPR_ACCOUNT_INFORMATION *>(
        lmcalloc(Accounts.size(), sizeof(LSAPR_ACCOUNT_INFORMATION)));
    size_t i = 0;
    for (const auto &a : Accounts) {
        buffer->Information[i].Sid = lmmalloc(a.first.size());
        memcpy(buffer->Information[i++].Sid, a.first.data(), a.first.size());
    }
    *context = (uint32_t)Accounts.size();
    return 0;
}

Account *account_of(LSAPR_HANDLE h) {
    auto it = Accounts.find(static_cast<Obj *>(h)->key);
    return it == Accounts.end() ? nullptr : &it->second;
}

uint32_t m_enum_privileges(LSAPR_HANDLE h, LSAPR_PRIVILEGE_SET **set) {
    Account *a = account_of(h);
    size_t n = a->privileges.size();
    *set = static_cast<LSAPR_PRIVILEGE_SET *>(lmcalloc(1, LSAPR_PRIVILEGE_SET_SIZE(n)));
    (*set)->PrivilegeCount = (uint32_t)n;
    for (size_t i = 0; i < n; i++)
        (*set)->Privilege[i].Luid.LowPart = a->privileges[i];
    return 0;
}

uint32_t m_add_privileges(LSAPR_HANDLE h, LSAPR_PRIVILEGE_SET *set) {
    for (uint32_t i = 0; i < set->PrivilegeCount; i++)
        account_of(h)->privileges.push_back(set->Privilege[i].Luid.LowPart);
    return 0;
}

uint32_t m_remove_privileges(LSAPR_HANDLE h, uint8_t all, LSAPR_PRIVILEGE_SET *set) {
    auto &p = account_of(h)->privileges;
    if (all)
        p.clear();
    for (uint32_t i = 0; set && i < set->PrivilegeCount; i++)
        std::erase(p, set->Privilege[i].Luid.LowPart);
    return 0;
}

uint32_t m_get_access(LSAPR_HANDLE h, uint32_t *access) {
    *access = account_of(h)->access;
    return 0;
}

uint32_t m_set_access(LSAPR_HANDLE h, uint32_t access) {
    account_of(h)->access = access;
    return 0;
}

uint32_t m_create_secret(LSAPR_HANDLE, MBSCHAR_STRING *name, uint32_t, LSAPR_HANDLE *h) {
    Secrets[wire_text(name)];
    *h = make(Kind::Secret, wire_text(name));
    return 0;
}

uint32_t m_open_secret(LSAPR_HANDLE, MBSCHAR_STRING *name, uint32_t, LSAPR_HANDLE *h) {
    if (!Secrets.count(wire_text(name)))
        return kNotFound;
    *h = make(Kind::Secret, wire_text(name));
    return 0;
}

uint32_t m_privilege_value(LSAPR_HANDLE, MBSCHAR_STRING *name, LUID *value) {
    auto it = Privileges.find(narrow(wire_text(name)));
    if (it == Privileges.end())
        return kNoSuchPrivilege;
    *value = {it->second, 0};
    return 0;
}

uint32_t m_privilege_name(LSAPR_HANDLE, LUID *value, MBSCHAR_STRING **name) {
    for (const auto &p : Privileges)
        if (p.second == value->LowPart) {
            *name = wire_record(p.first);
            return 0;
        }
    return kNoSuchPrivilege;
}

LSAPR_REFERENCED_DOMAIN_LIST *one_domain() {
    auto *d = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
        lmcalloc(1, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
    d->Entries = d->MaxEntries = 1;
    d->Domains =
        static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(1, sizeof(LSAPR_TRUST_INFORMATION)));
    MBSCHAR_STRING *n = wire_record("DOM");
    d->Domains[0].Name = *n;
    lmfree(n);
    return d;
}

uint32_t m_lookup_names(LSAPR_HANDLE, uint32_t count, MBSCHAR_STRING *,
                        LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                        uint32_t, uint32_t *mapped) {
    if (LookupMode == 1)
        RpcRaiseException(1726);
    // The server writes its own array; what the client sent in goes back to the stub's frees.
    lmfree(sids->Sids);
    uint32_t n = LookupMode == 2 ? count - 1 : count;
    sids->Entries = n;
    sids->Sids = static_cast<LSA_TRANSLATED_SID *>(lmcalloc(n ? n : 1, sizeof(LSA_TRANSLATED_SID)));
    for (uint32_t i = 0; i < n; i++)
        sids->Sids[i] = {1, 1000 + i, LookupMode == 3 ? 5 : 0};
    *domains = one_domain();
    *mapped = n;
    return 0;
}

uint32_t m_lookup_sids(LSAPR_HANDLE, LSAPR_SID_ENUM_BUFFER *in,
                       LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAMES *names,
                       uint32_t, uint32_t *mapped) {
    if (LookupMode == 1)
        RpcRaiseException(1726);
    for (uint32_t i = 0; names->Names && i < names->Entries; i++)
        lmfree(names->Names[i].Name.Buffer);
    lmfree(names->Names);
    uint32_t n = in->Entries;
    names->Entries = n;
    names->Names = static_cast<LSAPR_TRANSLATED_NAME *>(lmcalloc(n, sizeof(LSAPR_TRANSLATED_NAME)));
    for (uint32_t i = 0; i < n; i++) {
        MBSCHAR_STRING *t = wire_record("user" + std::to_string(i));
        names->Names[i] = {1, *t, 0};
        lmfree(t);
    }
    *domains = one_domain();
    *mapped = n;
    return 0;
}

// The managers of a server that has the first `ops` operations.
std::vector<ndrstub::Manager> managers(uint32_t ops) {
    using ndrstub::manager;
    using namespace lsarpc;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[LsarClose_op] = manager<m_close>;
    m[LsarDelete_op] = manager<m_delete>;
    m[LsarOpenPolicy_op] = manager<m_open_policy>;
    m[LsarCreateAccount_op] = manager<m_create_account>;
    m[LsarEnumerateAccounts_op] = manager<m_enum_accounts>;
    m[LsarLookupNames_op] = manager<m_lookup_names>;
    m[LsarLookupSids_op] = manager<m_lookup_sids>;
    m[LsarCreateSecret_op] = manager<m_create_secret>;
    m[LsarOpenAccount_op] = manager<m_open_account>;
    m[LsarEnumeratePrivilegesAccount_op] = manager<m_enum_privileges>;
    m[LsarAddPrivilegesToAccount_op] = manager<m_add_privileges>;
    m[LsarRemovePrivilegesFromAccount_op] = manager<m_remove_privileges>;
    m[LsarGetSystemAccessAccount_op] = manager<m_get_access>;
    m[LsarSetSystemAccessAccount_op] = manager<m_set_access>;
    m[LsarOpenSecret_op] = manager<m_open_secret>;
    m[LsarLookupPrivilegeValue_op] = manager<m_privilege_value>;
    m[LsarLookupPrivilegeName_op] = manager<m_privilege_name>;
    m[LsarDeleteObject_op] = manager<m_delete_object>;
    m[LsarOpenPolicy2_op] = manager<m_open_policy2>;
    m.resize(ops); // the later operations answer 1745
    m.resize(OperationCount);
    return m;
}

ndrstub::Server &full_server() {
    static ndrstub::Server s(lsarpc::stubs(), lsarpc::ClientRecord, managers(46));
    return s;
}
ndrstub::Server &old_server() {
    static ndrstub::Server s(lsarpc::stubs(), lsarpc::ClientRecord, managers(34));
    return s;
}

struct LsaClient : ::testing::Test {
    void SetUp() override {
        netstub_test_binding("lsarpc", "ncacn_ip_tcp:127.0.0.1[1]");
        Accounts.clear();
        Secrets.clear();
        LookupMode = 0;
    }
    void TearDown() override { netstub_test_binding("lsarpc", nullptr); }
};

LSAPR_HANDLE open_policy() {
    LSA_OBJECT_ATTRIBUTES oa{};
    oa.Length = sizeof oa;
    LSAPR_HANDLE policy = nullptr;
    EXPECT_EQ(LsaOpenPolicy("\\\\srv", &oa, 0x800, &policy), 0u);
    return policy;
}

MBSCHAR_STRING text(const char *t) {
    MBSCHAR_STRING s;
    s.Length = (uint16_t)strlen(t);
    s.MaximumLength = (uint16_t)(s.Length + 1);
    s.Buffer = const_cast<char *>(t);
    return s;
}

uint8_t UserSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xE9, 3, 0, 0};

// ---- Versioned calls --------------------------------------------------------------------------

TEST_F(LsaClient, OpenPolicyAndDeleteFallBackToTheOlderOperations) {
    netloop::Use use(old_server());
    netloop::in_task([] {
        LSA_OBJECT_ATTRIBUTES oa{};
        oa.Length = sizeof oa;
        uint8_t root = 1;
        oa.RootDirectory = &root;
        LSAPR_HANDLE policy = nullptr;
        ASSERT_EQ(LsaOpenPolicy("\\\\srv", &oa, 0x800, &policy), 0u);
        ASSERT_NE(policy, nullptr);
        EXPECT_EQ(oa.RootDirectory, nullptr);
        EXPECT_EQ(netloop::calls(lsarpc::LsarOpenPolicy2_op), 1);
        EXPECT_EQ(netloop::calls(lsarpc::LsarOpenPolicy_op), 1);
        // Only the first character of the name travels.
        EXPECT_EQ(OpenPolicyFirstUnit, u'\\');

        LSAPR_HANDLE account = nullptr;
        ASSERT_EQ(LsaCreateAccount(policy, UserSid, 0xF, &account), 0u);
        ASSERT_EQ(Accounts.size(), 1u);
        ASSERT_EQ(LsaDelete(account), 0u);
        EXPECT_EQ(netloop::calls(lsarpc::LsarDeleteObject_op), 1);
        EXPECT_EQ(netloop::calls(lsarpc::LsarDelete_op), 1);
        EXPECT_TRUE(Accounts.empty());
        EXPECT_EQ(LsaClose(&policy), 0u);
        EXPECT_EQ(policy, nullptr);
    });
}

TEST_F(LsaClient, NewerOperationsAnswerWithoutFallback) {
    netloop::Use use(full_server());
    netloop::in_task([] {
        LSAPR_HANDLE policy = open_policy();
        EXPECT_EQ(netloop::calls(lsarpc::LsarOpenPolicy_op), 0);
        LSAPR_HANDLE account = nullptr;
        ASSERT_EQ(LsaCreateAccount(policy, UserSid, 0xF, &account), 0u);
        ASSERT_EQ(LsaDelete(account), 0u);
        EXPECT_EQ(netloop::calls(lsarpc::LsarDelete_op), 0);
        EXPECT_TRUE(Accounts.empty());
        LsaClose(&policy);
    });
}

// ---- Argument checks without a call -----------------------------------------------------------

TEST_F(LsaClient, RefusedArgumentsSendNothing) {
    netloop::Use use(full_server());
    netloop::in_task([] {
        LSAPR_HANDLE policy = open_policy();
        int before = netloop::total_calls();
        LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
        LSA_TRANSLATED_SID *sids = nullptr;
        LSAPR_TRANSLATED_NAME *names = nullptr;
        std::vector<MBSCHAR_STRING> many(20481, text("x"));
        uint32_t mapped = 0;
        EXPECT_EQ(LsaICLookupNames(policy, 20481, many.data(), &domains, &sids, 1, &mapped),
                  0xC00000CDu);
        PSID one[] = {UserSid};
        EXPECT_EQ(LsaICLookupSids(policy, 0, one, &domains, &names, 1, &mapped), 0xC000000Du);
        EXPECT_EQ(LsaICLookupSids(policy, 20481, one, &domains, &names, 1, &mapped), 0xC000017Eu);
        LSAPR_HANDLE secret = nullptr;
        MBSCHAR_STRING empty{0, 0, nullptr};
        EXPECT_EQ(LsaCreateSecret(policy, &empty, 1, &secret), 0xC000000Du);
        MBSCHAR_STRING longer{4, 2, const_cast<char *>("abcd")};
        EXPECT_EQ(LsaCreateSecret(policy, &longer, 1, &secret), 0xC000000Du);
        uint32_t word = 0;
        EXPECT_EQ(LsaGetSystemAccessAccount(nullptr, &word), 0xC0000008u);
        EXPECT_EQ(LsaSetSystemAccessAccount(nullptr, 1), 0xC0000008u);
        uint32_t context = 0, count = 0;
        EXPECT_EQ(LsaEnumerateTrustedDomains(policy, &context, nullptr, 100, &count), 0xC000000Du);
        EXPECT_EQ(netloop::total_calls(), before);
        LsaClose(&policy);
    });
}

TEST_F(LsaClient, SecretsNeedTheSessionKeyBeforeAnythingIsSent) {
    // The loopback is no SMB connection: there is no key to encrypt with.
    netloop::Use use(full_server());
    netloop::in_task([] {
        LSAPR_HANDLE policy = open_policy();
        LSAPR_HANDLE secret = nullptr;
        MBSCHAR_STRING name = text("S1");
        ASSERT_EQ(LsaCreateSecret(policy, &name, 0xF, &secret), 0u);
        MBSCHAR_STRING value = text("hush");
        EXPECT_EQ(LsaSetSecret(secret, &value, nullptr), 0xC0000001u);
        EXPECT_EQ(netloop::calls(lsarpc::LsarSetSecret_op), 0);
        EXPECT_EQ(LsaStorePrivateData(policy, &name, &value), 0xC0000001u);
        EXPECT_EQ(netloop::calls(lsarpc::LsarStorePrivateData_op), 0);
        LsaClose(&secret);
        LsaClose(&policy);
    });
}

// ---- Lookups ----------------------------------------------------------------------------------

TEST_F(LsaClient, LookupsConvertAndCheckWhatComesBack) {
    netloop::Use use(full_server());
    netloop::in_task([] {
        LSAPR_HANDLE policy = open_policy();
        MBSCHAR_STRING names[] = {text("alice"), text("bob")};
        struct Row {
            uint32_t mode;
            NTSTATUS want;
        } rows[] = {{0, 0}, {2, 0xC0000001}, {3, 0xC0000001}, {1, 0xC002001B}};
        for (const Row &r : rows) {
            LookupMode = r.mode;
            LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
            LSA_TRANSLATED_SID *sids = nullptr;
            uint32_t mapped = 0;
            EXPECT_EQ(LsaICLookupNames(policy, 2, names, &domains, &sids, 1, &mapped), r.want)
                << r.mode;
            if (r.want) {
                EXPECT_EQ(domains, nullptr);
                EXPECT_EQ(sids, nullptr);
                continue;
            }
            ASSERT_NE(domains, nullptr);
            EXPECT_EQ(std::string(domains->Domains[0].Name.Buffer, domains->Domains[0].Name.Length),
                      "DOM");
            EXPECT_EQ(sids[1].RelativeId, 1001u);
            EXPECT_EQ(mapped, 2u);
            LsaFreeMemory(sids);
            lmfree(domains->Domains[0].Name.Buffer);
            lmfree(domains->Domains);
            LsaFreeMemory(domains);
        }
        LookupMode = 0;
        PSID sids[] = {UserSid, UserSid};
        LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
        LSAPR_TRANSLATED_NAME *out = nullptr;
        uint32_t mapped = 0;
        ASSERT_EQ(LsaICLookupSids(policy, 2, sids, &domains, &out, 1, &mapped), 0u);
        EXPECT_EQ(std::string(out[1].Name.Buffer, out[1].Name.Length), "user1");
        EXPECT_EQ(out[1].Name.Buffer[out[1].Name.Length], 0);
        for (int i = 0; i < 2; i++)
            lmfree(out[i].Name.Buffer);
        lmfree(out);
        lmfree(domains->Domains[0].Name.Buffer);
        lmfree(domains->Domains);
        lmfree(domains);
        LsaClose(&policy);
    });
}

TEST_F(LsaClient, AnExceptionLeavesTheCallersOwnArrayAlone) {
    // Level 2 sends the caller's array as the in part; a raise after the send must neither
    // free it nor leave the caller pointing at freed memory (ASan watches).
    netloop::Use use(full_server());
    netloop::in_task([] {
        LSAPR_HANDLE policy = open_policy();
        LookupMode = 1;
        MBSCHAR_STRING names[] = {text("alice"), text("bob")};
        auto *mine = static_cast<LSA_TRANSLATED_SID *>(lmcalloc(2, sizeof(LSA_TRANSLATED_SID)));
        mine[0].RelativeId = 7;
        LSA_TRANSLATED_SID *sids = mine;
        LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
        uint32_t mapped = 0;
        EXPECT_EQ(LsaICLookupNames(policy, 2, names, &domains, &sids, 2, &mapped), 0xC002001Bu);
        EXPECT_EQ(sids, mine);
        EXPECT_EQ(mine[0].RelativeId, 7u);
        lmfree(mine);

        auto *given =
            static_cast<LSAPR_TRANSLATED_NAME *>(lmcalloc(2, sizeof(LSAPR_TRANSLATED_NAME)));
        LSAPR_TRANSLATED_NAME *out = given;
        PSID sids2[] = {UserSid, UserSid};
        EXPECT_EQ(LsaICLookupSids(policy, 2, sids2, &domains, &out, 2, &mapped), 0xC002001Bu);
        EXPECT_EQ(out, given);
        lmfree(given);
        LsaClose(&policy);
    });
}

// ---- Emulated rights over the older operations -----------------------------------------------

TEST_F(LsaClient, EmulatedAccountRights) {
    netloop::Use use(old_server());
    netloop::in_task([] {
        LSAPR_HANDLE policy = open_policy();
        MBSCHAR_STRING network = text("SeNetworkLogonRight");
        // The account does not exist: it is created with the logon right's bit.
        ASSERT_EQ(LsaAddAccountRights(policy, UserSid, &network, 1), 0u);
        EXPECT_EQ(netloop::calls(lsarpc::LsarAddAccountRights_op), 1);
        ASSERT_EQ(Accounts.size(), 1u);
        EXPECT_EQ(Accounts.begin()->second.access, 0x2u);
        MBSCHAR_STRING both[] = {text("SeBackupPrivilege"), text("SeInteractiveLogonRight")};
        ASSERT_EQ(LsaAddAccountRights(policy, UserSid, both, 2), 0u);
        EXPECT_EQ(Accounts.begin()->second.access, 0x3u);
        EXPECT_EQ(Accounts.begin()->second.privileges, std::vector<uint32_t>{17});

        // Privileges first, then the logon rights in table order, in one block.
        MBSCHAR_STRING *rights = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(LsaEnumerateAccountRights(policy, UserSid, &rights, &count), 0u);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(std::string(rights[0].Buffer, rights[0].Length), "SeBackupPrivilege");
        EXPECT_EQ(std::string(rights[1].Buffer, rights[1].Length), "SeInteractiveLogonRight");
        EXPECT_EQ(std::string(rights[2].Buffer, rights[2].Length), "SeNetworkLogonRight");
        LsaFreeMemory(rights);

        // Neither a privilege nor a logon right; and the match is case-sensitive.
        for (const char *bad : {"SeBogusRight", "senetworklogonright"}) {
            MBSCHAR_STRING b = text(bad);
            EXPECT_EQ(LsaAddAccountRights(policy, UserSid, &b, 1), 0xC0000060u) << bad;
        }

        PSID *sids = nullptr;
        MBSCHAR_STRING batch = text("SeBatchLogonRight");
        EXPECT_EQ(LsaEnumerateAccountsWithUserRight(policy, &batch, &sids, &count), kNoMoreEntries);
        EXPECT_EQ(sids, nullptr);
        EXPECT_EQ(count, 0u);
        MBSCHAR_STRING backup = text("SeBackupPrivilege");
        ASSERT_EQ(LsaEnumerateAccountsWithUserRight(policy, &backup, &sids, &count), 0u);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(memcmp(sids[0], UserSid, sizeof UserSid), 0);
        lmfree(sids[0]);
        lmfree(sids);

        // Removing rights leaves the account while it holds any; the last one deletes it.
        MBSCHAR_STRING some[] = {text("SeBackupPrivilege"), text("SeNetworkLogonRight")};
        ASSERT_EQ(LsaRemoveAccountRights(policy, UserSid, 0, some, 2), 0u);
        ASSERT_EQ(Accounts.size(), 1u);
        EXPECT_EQ(Accounts.begin()->second.access, 0x1u);
        MBSCHAR_STRING last = text("SeInteractiveLogonRight");
        ASSERT_EQ(LsaRemoveAccountRights(policy, UserSid, 0, &last, 1), 0u);
        EXPECT_TRUE(Accounts.empty());

        // The remove-all flag deletes whatever the account holds.
        ASSERT_EQ(LsaAddAccountRights(policy, UserSid, both, 2), 0u);
        ASSERT_EQ(LsaRemoveAccountRights(policy, UserSid, 1, nullptr, 0), 0u);
        EXPECT_TRUE(Accounts.empty());
        LsaClose(&policy);
    });
}

TEST_F(LsaClient, EmulatedTrustedDomainsAndPrivateData) {
    netloop::Use use(old_server());
    netloop::in_task([] {
        LSAPR_HANDLE policy = open_policy();
        void *info = nullptr;
        EXPECT_EQ(LsaQueryTrustedDomainInfo(policy, UserSid, 2, &info), 0xC0000002u);
        EXPECT_EQ(LsaQueryTrustedDomainInfo(policy, UserSid, 9, &info), 0xC000000Du);
        EXPECT_EQ(info, nullptr);

        // A null value deletes the secret of that name.
        LSAPR_HANDLE secret = nullptr;
        MBSCHAR_STRING name = text("PrivateKey");
        ASSERT_EQ(LsaCreateSecret(policy, &name, 0xF, &secret), 0u);
        LsaClose(&secret);
        ASSERT_EQ(Secrets.size(), 1u);
        ASSERT_EQ(LsaStorePrivateData(policy, &name, nullptr), 0u);
        EXPECT_EQ(netloop::calls(lsarpc::LsarStorePrivateData_op), 1);
        EXPECT_TRUE(Secrets.empty());
        EXPECT_EQ(LsaStorePrivateData(policy, &name, nullptr), kNotFound);
        LsaClose(&policy);
    });
}

// ---- Secret encryption ------------------------------------------------------------------------

Bytes unhex(const char *h) {
    Bytes b;
    for (; h[0] && h[1]; h += 2)
        b.push_back((char)std::stoi(std::string(h, 2), nullptr, 16));
    return b;
}

TEST(LsaSecretFormat, EncryptionMatchesImpacket) {
    // secret_vectors.py: impacket.crypto.encryptSecret under the key 10 11 ... 1F.
    struct Vector {
        const char *clear, *cipher;
    } vectors[] = {
        {"610062006300", "781fbc968df4e124590f6e2ca37bad39"},
        {"63006f0072007200650063007400200068006f007200730065002100",
         "4f4741d0da121bae97e39eae070b6ab5d439979f76556e2a3bd07425b27d03b529c9b5d5b03ec14e"},
    };
    uint8_t key_bytes[16];
    for (int i = 0; i < 16; i++)
        key_bytes[i] = (uint8_t)(0x10 + i);
    LSAPR_CR_CIPHER_VALUE key{16, 16, key_bytes};
    for (const Vector &v : vectors) {
        Bytes clear = unhex(v.clear), want = unhex(v.cipher);
        LSAPR_CR_CIPHER_VALUE in{(uint32_t)clear.size(), (uint32_t)clear.size(),
                                 reinterpret_cast<uint8_t *>(clear.data())};
        LSAPR_CR_CIPHER_VALUE *cipher = nullptr;
        ASSERT_EQ(LsapCrEncryptValue(&in, &key, &cipher), 0u);
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(Bytes(reinterpret_cast<char *>(cipher->Buffer), cipher->Length), want);
        LsapCrFreeMemoryValue(cipher);

        LSAPR_CR_CIPHER_VALUE back{(uint32_t)want.size(), (uint32_t)want.size(),
                                   reinterpret_cast<uint8_t *>(want.data())};
        LSAPR_CR_CIPHER_VALUE *out = nullptr;
        ASSERT_EQ(LsapCrDecryptValue(&back, &key, &out), 0u);
        EXPECT_EQ(Bytes(reinterpret_cast<char *>(out->Buffer), out->Length), clear);
        LsapCrFreeMemoryValue(out);
    }
    // A 6-byte value: the header block and one data block.
    Bytes six = unhex(vectors[0].clear);
    LSAPR_CR_CIPHER_VALUE in{6, 6, reinterpret_cast<uint8_t *>(six.data())};
    LSAPR_CR_CIPHER_VALUE *cipher = nullptr;
    ASSERT_EQ(LsapCrEncryptValue(&in, &key, &cipher), 0u);
    EXPECT_EQ(cipher->Length, 16u);
    LsapCrFreeMemoryValue(cipher);
    ASSERT_EQ(LsapCrEncryptValue(nullptr, &key, &cipher), 0u);
    EXPECT_EQ(cipher, nullptr);
}

TEST(LsaSecretFormat, DecryptionRefusals) {
    uint8_t key_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    LSAPR_CR_CIPHER_VALUE key{16, 16, key_bytes};
    // A header of version 2, made with the library's own DES.
    uint8_t header[8] = {0, 0, 0, 0, 2, 0, 0, 0}, block[8];
    ASSERT_EQ(SystemFunction001(header, key_bytes, block), 0u);
    LSAPR_CR_CIPHER_VALUE v2{8, 8, block};
    LSAPR_CR_CIPHER_VALUE *out = nullptr;
    EXPECT_EQ(LsapCrDecryptValue(&v2, &key, &out), 0xC0000058u);
    EXPECT_EQ(out, nullptr);
    LSAPR_CR_CIPHER_VALUE empty{0, 0, nullptr};
    EXPECT_EQ(LsapCrDecryptValue(&v2, &empty, &out), 0xC00000F0u);
    EXPECT_EQ(out, nullptr);
    // A header that announces more than the cipher holds.
    uint8_t big[8] = {64, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(SystemFunction001(big, key_bytes, block), 0u);
    EXPECT_NE(LsapCrDecryptValue(&v2, &key, &out), 0u);
    EXPECT_EQ(out, nullptr);
    // The length the record claims beyond its maximum is not read.
    LSAPR_CR_CIPHER_VALUE lying{4096, 8, block};
    EXPECT_NE(LsapCrDecryptValue(&lying, &key, &out), 0u);
    EXPECT_EQ(LsapApiReturnResult(0xC0000022), 0xC0000022u);
    EXPECT_EQ(LsapApiReturnResult(0), 0xC0000001u);
    EXPECT_EQ(LsapApiReturnResult(0x107), 0xC0000001u);
}

} // namespace
