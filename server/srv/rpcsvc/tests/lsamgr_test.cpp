// lsarpc managers over a fake accounts library (the Vor* entry points defined here take the
// library's place): what each "before" step hands the library, what each "after" step makes of
// its answer, and the operations answered without it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "lsarpc/lsarpc.h"
#include "secstore/security.h"

namespace {

struct Library {
    int calls = 0;
    std::string name;             // the last text the library got
    std::vector<std::string> all; // every text of the last call
    uint8_t all_flag = 0;
    const LSAPR_PRIVILEGE_SET *privileges = reinterpret_cast<const LSAPR_PRIVILEGE_SET *>(1);
    NTSTATUS answer = 0;
} Lib;

std::string text(const MBSCHAR_STRING &s) {
    return std::string(s.Buffer ? s.Buffer : "", s.Length);
}
std::u16string wide(const MBSCHAR_STRING &s) {
    return std::u16string(reinterpret_cast<const char16_t *>(s.Buffer), s.Length / 2);
}
// A wire string in a block of its own, as the stub hands it over.
MBSCHAR_STRING wire(const char16_t *t) {
    std::u16string s(t);
    MBSCHAR_STRING m;
    m.Length = m.MaximumLength = (uint16_t)(2 * s.size());
    m.Buffer = static_cast<char *>(lmcalloc(1, m.MaximumLength + 2));
    memcpy(m.Buffer, s.data(), m.Length);
    return m;
}
// A library string: multibyte text in a block of its own.
MBSCHAR_STRING local(const char *t) {
    MBSCHAR_STRING m;
    m.Length = (uint16_t)strlen(t);
    m.MaximumLength = (uint16_t)(m.Length + 1);
    m.Buffer = static_cast<char *>(lmcalloc(1, m.MaximumLength));
    memcpy(m.Buffer, t, m.Length);
    return m;
}

// The counting allocator: the allocation FailAt from now on fails (0: none does).
int FailAt;

} // namespace

extern "C" void *lmcalloc(size_t count, size_t size) {
    if (FailAt && --FailAt == 0)
        return nullptr;
    return calloc(count, size);
}

// ---- The fake library ---------------------------------------------------------------------------

extern "C" {

NTSTATUS VorSamrSetInformationPolicy(LSAPR_HANDLE, uint32_t cls,
                                     const VOR_LSAPR_POLICY_INFORMATION *b) {
    Lib.calls++;
    if (cls == PolicyPrimaryDomainInformation)
        Lib.name = text(b->PolicyPrimaryDomainInfo.Name);
    return Lib.answer;
}

NTSTATUS VorSamrQueryInformationPolicy(LSAPR_HANDLE, uint32_t cls,
                                       VOR_LSAPR_POLICY_INFORMATION **b) {
    Lib.calls++;
    auto *r = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(lmcalloc(1, sizeof **b));
    if (cls == PolicyModificationInformation) {
        r->PolicyModificationInfo.ModifiedId.QuadPart = 0x123456789;
        r->PolicyModificationInfo.DatabaseCreationTime = {1000000000, 0};
    } else if (cls == PolicyAccountDomainInformation) {
        r->PolicyAccountDomainInfo.DomainName = local("TESTDOM");
    }
    *b = r;
    return Lib.answer;
}

NTSTATUS VorSamrSetInformationTrustedDomain(LSAPR_HANDLE, uint32_t cls,
                                            const VOR_LSAPR_TRUSTED_DOMAIN_INFO *b) {
    Lib.calls++;
    Lib.all.clear();
    if (cls == TrustedControllersInformation)
        for (uint32_t i = 0; i < b->TrustedControllersInfo.Entries; i++)
            Lib.all.push_back(text(b->TrustedControllersInfo.Names[i]));
    return 0;
}

NTSTATUS VorSamrSetTrustedDomainInfo(LSAPR_HANDLE, PSID, uint32_t,
                                     const VOR_LSAPR_TRUSTED_DOMAIN_INFO *b) {
    Lib.calls++;
    Lib.name = text(b->TrustedDomainNameInfo.Name);
    return 0;
}

NTSTATUS VorSamrLookupNames(LSAPR_HANDLE, uint32_t count, const MBSCHAR_STRING *names,
                            LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                            uint32_t, uint32_t *mapped) {
    Lib.calls++;
    Lib.all.clear();
    for (uint32_t i = 0; i < count; i++)
        Lib.all.push_back(text(names[i]));
    auto *d = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(lmcalloc(1, sizeof **domains));
    d->Entries = 1;
    d->MaxEntries = 32;
    d->Domains =
        static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(1, sizeof(LSAPR_TRUST_INFORMATION)));
    d->Domains[0].Name = local("TESTDOM");
    *domains = d;
    sids->Entries = count;
    sids->Sids = static_cast<LSA_TRANSLATED_SID *>(lmcalloc(count, sizeof(LSA_TRANSLATED_SID)));
    sids->Sids[0] = {1, 1000, 0};
    for (uint32_t i = 1; i < count; i++)
        sids->Sids[i] = {8, 0, -1};
    *mapped = 1;
    return Lib.answer;
}

NTSTATUS VorSamrRemovePrivilegesFromAccount(LSAPR_HANDLE, uint8_t all,
                                            const LSAPR_PRIVILEGE_SET *privileges) {
    Lib.calls++;
    Lib.all_flag = all;
    Lib.privileges = privileges;
    return 0;
}

NTSTATUS VorSamrQuerySecret(LSAPR_HANDLE, LSAPR_CR_CIPHER_VALUE **current,
                            OLD_LARGE_INTEGER *current_set, LSAPR_CR_CIPHER_VALUE **,
                            OLD_LARGE_INTEGER *old_set) {
    Lib.calls++;
    if (current) {
        // One block: the record and its bytes.
        auto *v = static_cast<LSAPR_CR_CIPHER_VALUE *>(lmcalloc(1, sizeof **current + 8));
        v->Length = v->MaximumLength = 8;
        v->Buffer = reinterpret_cast<uint8_t *>(v + 1);
        memcpy(v->Buffer, "ciphered", 8);
        *current = v;
    }
    if (current_set)
        *current_set = {1000000000, 0};
    if (old_set)
        *old_set = {0, 0};
    return 0;
}

} // extern "C"

namespace {

TEST(LsaManagers, AnsweredWithoutTheLibrary) {
    Lib = {};
    MBSCHAR_STRING s = {0, 0, nullptr};
    EXPECT_EQ(LsarDelete(nullptr), 0xC00000BBu);
    EXPECT_EQ(LsarChangePassword(&s, &s, &s, &s, &s), 0xC00000BBu);
    EXPECT_EQ(LsarClearAuditLog(nullptr), 0xC00000BBu);
    EXPECT_EQ(Lib.calls, 0);
}

TEST(LsaManagers, PrimaryDomainNameIsCheckedBeforeTheLibrary) {
    struct Row {
        const char16_t *name;
        uint32_t want;
        int calls;
    } rows[] = {
        {u"ABCDEFGHIJKLMNOP", 0xC0000062, 0}, // 16 characters: not a domain name
        {u"ABCDEFGHIJKLMNO", 0, 1},           // 15 reach the library, as multibyte text
        {u"", 0, 1},                          // an empty name passes
    };
    for (const Row &r : rows) {
        Lib = {};
        VOR_LSAPR_POLICY_INFORMATION info = {};
        info.PolicyPrimaryDomainInfo.Name = wire(r.name);
        EXPECT_EQ(LsarSetInformationPolicy(nullptr, PolicyPrimaryDomainInformation, &info), r.want);
        EXPECT_EQ(Lib.calls, r.calls);
        if (r.calls && *r.name) {
            EXPECT_EQ(Lib.name, "ABCDEFGHIJKLMNO");
        }
        lmfree(info.PolicyPrimaryDomainInfo.Name.Buffer);
    }
}

TEST(LsaManagers, TrustedDomainNamesAndTheirChecks) {
    // Class 2 of LsarSetInformationTrustedDomain checks each controller as a computer name.
    Lib = {};
    MBSCHAR_STRING names[2] = {wire(u"DC1"), wire(u"A_COMPUTER_NAME_TOO_LONG")};
    VOR_LSAPR_TRUSTED_DOMAIN_INFO info = {};
    info.TrustedControllersInfo = {2, names};
    EXPECT_EQ(LsarSetInformationTrustedDomain(nullptr, TrustedControllersInformation, &info),
              0xC0000062u);
    EXPECT_EQ(Lib.calls, 0);
    lmfree(names[1].Buffer);
    names[1] = wire(u"DC2");
    lmfree(names[0].Buffer);
    names[0] = wire(u"DC1");
    EXPECT_EQ(LsarSetInformationTrustedDomain(nullptr, TrustedControllersInformation, &info), 0u);
    EXPECT_EQ(Lib.all, (std::vector<std::string>{"DC1", "DC2"}));
    // Class 1 of LsarSetTrustedDomainInfo converts the name and checks nothing.
    Lib = {};
    info = {};
    info.TrustedDomainNameInfo.Name = wire(u"A_DOMAIN_NAME_TOO_LONG");
    EXPECT_EQ(LsarSetTrustedDomainInfo(nullptr, nullptr, TrustedDomainNameInformation, &info), 0u);
    EXPECT_EQ(Lib.name, "A_DOMAIN_NAME_TOO_LONG");
    for (MBSCHAR_STRING *s : {&names[0], &names[1], &info.TrustedDomainNameInfo.Name})
        lmfree(s->Buffer);
}

TEST(LsaManagers, PolicyQueryConvertsByClass) {
    Lib = {};
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    ASSERT_EQ(LsarQueryInformationPolicy(nullptr, PolicyModificationInformation, &info), 0u);
    ASSERT_NE(info, nullptr);
    // 1000000000 seconds after 1970 in 100 ns units since 1601; the modified id unchanged.
    EXPECT_EQ(info->PolicyModificationInfo.ModifiedId.QuadPart, 0x123456789);
    uint64_t nt = (uint64_t)info->PolicyModificationInfo.DatabaseCreationTime.LowPart |
                  (uint64_t)(uint32_t)info->PolicyModificationInfo.DatabaseCreationTime.HighPart
                      << 32;
    EXPECT_EQ(nt, (1000000000ull + 11644473600ull) * 10000000ull);
    lmfree(info);
    ASSERT_EQ(LsarQueryInformationPolicy(nullptr, PolicyAccountDomainInformation, &info), 0u);
    EXPECT_EQ(wide(info->PolicyAccountDomainInfo.DomainName), u"TESTDOM");
    lmfree(info->PolicyAccountDomainInfo.DomainName.Buffer);
    lmfree(info);
    // A library failure comes back as it is.
    Lib.answer = 0xC0000022;
    info = nullptr;
    EXPECT_EQ(LsarQueryInformationPolicy(nullptr, PolicyAccountDomainInformation, &info),
              0xC0000022u);
    ASSERT_NE(info, nullptr) << "the result as the library left it";
    lmfree(info->PolicyAccountDomainInfo.DomainName.Buffer);
    lmfree(info);
}

TEST(LsaManagers, LookupNamesSomeMapped) {
    Lib = {};
    Lib.answer = 0x107;
    MBSCHAR_STRING names[2] = {wire(u"tuser"), wire(u"nobody")};
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSAPR_TRANSLATED_SIDS sids = {0, nullptr};
    uint32_t mapped = 0;
    EXPECT_EQ(LsarLookupNames(nullptr, 2, names, &domains, &sids, 1, &mapped), 0x107u);
    EXPECT_EQ(Lib.all, (std::vector<std::string>{"tuser", "nobody"}));
    ASSERT_NE(domains, nullptr);
    EXPECT_EQ(wide(domains->Domains[0].Name), u"TESTDOM") << "referenced domains in UTF-16";
    EXPECT_EQ(mapped, 1u);
    lmfree(domains->Domains[0].Name.Buffer);
    lmfree(domains->Domains);
    lmfree(domains);
    lmfree(sids.Sids);
    for (MBSCHAR_STRING &n : names)
        lmfree(n.Buffer);
}

TEST(LsaManagers, RemoveAllPrivilegesWithoutASet) {
    Lib = {};
    EXPECT_EQ(LsarRemovePrivilegesFromAccount(nullptr, 1, nullptr), 0u);
    EXPECT_EQ(Lib.calls, 1);
    EXPECT_EQ(Lib.all_flag, 1u);
    EXPECT_EQ(Lib.privileges, nullptr);
}

TEST(LsaManagers, QuerySecretSplitsTheValueAndConvertsTheTimeAskedFor) {
    Lib = {};
    // The client sent a value in the slot: it is freed, not read.
    auto *sent = static_cast<LSAPR_CR_CIPHER_VALUE *>(lmcalloc(1, sizeof(LSAPR_CR_CIPHER_VALUE)));
    sent->Buffer = static_cast<uint8_t *>(lmcalloc(1, 4));
    LSAPR_CR_CIPHER_VALUE *current = sent;
    OLD_LARGE_INTEGER set = {};
    ASSERT_EQ(LsarQuerySecret(nullptr, &current, &set, nullptr, nullptr), 0u);
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(current->Length, 8u);
    EXPECT_EQ(memcmp(current->Buffer, "ciphered", 8), 0);
    EXPECT_NE(current->Buffer, reinterpret_cast<uint8_t *>(current + 1)) << "two nodes";
    EXPECT_NE(set.HighPart, 0) << "an NT time";
    lmfree(current->Buffer);
    lmfree(current);
}

TEST(LsaManagers, UserNameFromTheCallersToken) {
    // With no session the caller is the system subject: its token's names.
    SECURITY_TOKEN token = {};
    token.AccountName = {5, 6, const_cast<char *>("TUSER")};
    token.DomainName = {7, 8, const_cast<char *>("TESTDOM")};
    SECURITY_TOKEN *saved = SeSystemSubject.Token;
    SeSystemSubject.Token = &token;
    MBSCHAR_STRING *user = nullptr, *domain = nullptr;
    ASSERT_EQ(LsarGetUserName(nullptr, &user, nullptr), 0u);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(wide(*user), u"TUSER");
    lmfree(user->Buffer);
    lmfree(user);
    user = nullptr;
    ASSERT_EQ(LsarGetUserName(nullptr, &user, &domain), 0u);
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(wide(*user), u"TUSER");
    EXPECT_EQ(wide(*domain), u"TESTDOM");
    for (MBSCHAR_STRING *m : {user, domain}) {
        lmfree(m->Buffer);
        lmfree(m);
    }
    SeSystemSubject.Token = saved;
}

// Each allocation of LsarGetUserName failing in turn: 0xC000009A and both results null.
TEST(LsaManagers, UserNameAllocationFailures) {
    SECURITY_TOKEN token = {};
    token.AccountName = {5, 6, const_cast<char *>("TUSER")};
    token.DomainName = {7, 8, const_cast<char *>("TESTDOM")};
    SECURITY_TOKEN *saved = SeSystemSubject.Token;
    SeSystemSubject.Token = &token;
    for (int k = 1; k <= 4; k++) {
        MBSCHAR_STRING *user = nullptr, *domain = nullptr;
        FailAt = k;
        EXPECT_EQ(LsarGetUserName(nullptr, &user, &domain), 0xC000009Au) << "allocation " << k;
        FailAt = 0;
        EXPECT_EQ(user, nullptr);
        EXPECT_EQ(domain, nullptr);
    }
    SeSystemSubject.Token = saved;
}

TEST(LsaManagers, DispatchTableInOperationOrder) {
    ndrstub::Server &s = lsarpc_server();
    EXPECT_EQ(s.record()->dispatch->count, 46u);
    EXPECT_NE(s.manager(lsarpc::LsarGetUserName_op), nullptr);
    EXPECT_EQ(s.manager(46), nullptr);
    EXPECT_EQ(s.stubs().built().error, "");
}

} // namespace
