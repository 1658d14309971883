// Privilege accounts and rights: create and open by SID, privilege sets kept by LUID, bad sets,
// system access words, quotas, enumerations with their contexts, the rights view with its
// creates and deletes, the privilege table, and what the next logon sees.
#include <string.h>

#include <set>

#include "lsa_fixture.h"

using namespace lsatest;
using ledger::text_of;

namespace {

LSAPR_PRIVILEGE_SET *make_set(std::vector<uint32_t> lows, std::vector<uint8_t> &store) {
    store.assign(LSAPR_PRIVILEGE_SET_SIZE(lows.size() ? lows.size() : 1), 0);
    auto *p = reinterpret_cast<LSAPR_PRIVILEGE_SET *>(store.data());
    p->PrivilegeCount = (uint32_t)lows.size();
    for (size_t i = 0; i < lows.size(); i++)
        p->Privilege[i].Luid = {lows[i], 0};
    return p;
}

struct Rights {
    std::vector<std::string> names;
    std::vector<MBSCHAR_STRING> strs;
    LSAPR_USER_RIGHT_SET set{};
    explicit Rights(std::vector<std::string> n) : names(std::move(n)) {
        for (const std::string &s : names)
            strs.push_back(str(s));
        set.Entries = (uint32_t)strs.size();
        set.UserRights = strs.data();
    }
};

std::set<std::string> rights_of(LSAPR_HANDLE policy, const Bytes &sid, NTSTATUS *st = nullptr) {
    LSAPR_USER_RIGHT_SET r{};
    NTSTATUS s = VorSamrEnumerateAccountRights(policy, (PSID)sid.data(), &r);
    if (st)
        *st = s;
    std::set<std::string> out;
    for (uint32_t i = 0; i < r.Entries; i++) {
        out.insert(text_of(r.UserRights[i]));
        lmfree(r.UserRights[i].Buffer);
    }
    lmfree(r.UserRights);
    return out;
}

std::vector<Bytes> with_right(LSAPR_HANDLE policy, const char *right, NTSTATUS *st) {
    LSAPR_ACCOUNT_ENUM_BUFFER b{};
    MBSCHAR_STRING r = str(right);
    *st = VorSamrEnumerateAccountsWithUserRight(policy, right ? &r : nullptr, &b);
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < b.EntriesRead; i++)
        out.push_back(samtest::sid_of(b.Information[i].Sid));
    LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(&b);
    return out;
}

TEST_F(Lsa, AccountsAndPrivilegeSets) {
    Bytes sid = samtest::account_sid(1234);
    LSAPR_HANDLE a = nullptr;
    ASSERT_EQ(VorSamrCreateAccount(policy, sid.data(), 0xF000F, &a), 0u);
    LSAPR_HANDLE dup = nullptr;
    EXPECT_EQ(VorSamrCreateAccount(policy, sid.data(), 0xF000F, &dup), 0xC0000035u);
    uint32_t access = 99;
    ASSERT_EQ(VorSamrGetSystemAccessAccount(a, &access), 0u);
    EXPECT_EQ(access, 0u);
    std::vector<uint8_t> st;
    // Added out of order, kept ascending.
    ASSERT_EQ(VorSamrAddPrivilegesToAccount(a, make_set({23, 17, 8}, st)), 0u);
    LSAPR_PRIVILEGE_SET *got = nullptr;
    ASSERT_EQ(VorSamrEnumeratePrivilegesAccount(a, &got), 0u);
    ASSERT_EQ(got->PrivilegeCount, 3u);
    EXPECT_EQ(got->Privilege[0].Luid.LowPart, 8u);
    EXPECT_EQ(got->Privilege[1].Luid.LowPart, 17u);
    EXPECT_EQ(got->Privilege[2].Luid.LowPart, 23u);
    lmfree(got);
    // A LUID outside the table, or more entries than the table, change nothing.
    EXPECT_EQ(VorSamrAddPrivilegesToAccount(a, make_set({17, 99}, st)), 0xC0000060u);
    EXPECT_EQ(VorSamrAddPrivilegesToAccount(a, make_set({1}, st)), 0xC0000060u);
    std::vector<uint32_t> many(26, 17);
    EXPECT_EQ(VorSamrAddPrivilegesToAccount(a, make_set(many, st)), 0xC000000Du);
    EXPECT_EQ(VorSamrRemovePrivilegesFromAccount(a, 0, nullptr), 0xC000000Du);
    ASSERT_EQ(VorSamrRemovePrivilegesFromAccount(a, 0, make_set({17}, st)), 0u);
    EXPECT_EQ(rights_of(policy, sid),
              (std::set<std::string>{"SeSecurityPrivilege", "SeChangeNotifyPrivilege"}));
    // System access: the four logon bits only.
    EXPECT_EQ(VorSamrSetSystemAccessAccount(a, 0x8), 0xC000000Du);
    EXPECT_EQ(VorSamrSetSystemAccessAccount(a, 0x20), 0xC000000Du);
    ASSERT_EQ(VorSamrSetSystemAccessAccount(a, 0x13), 0u);
    ASSERT_EQ(VorSamrGetSystemAccessAccount(a, &access), 0u);
    EXPECT_EQ(access, 0x13u);
    QUOTA_LIMITS q{1, 2, 3, 4, 5, {600, 0}};
    ASSERT_EQ(VorSamrSetQuotasForAccount(a, &q), 0u);
    QUOTA_LIMITS r{};
    ASSERT_EQ(VorSamrGetQuotasForAccount(a, &r), 0u);
    EXPECT_EQ(memcmp(&q, &r, sizeof q), 0);
    // The next logon of a holder sees the change.
    SID_AND_ATTRIBUTES sa = {sid.data(), 0};
    uint16_t privs[7];
    uint32_t sys = 0;
    ASSERT_EQ(SamIGetPrivilegesAndSystemAccessForSids(1, &sa, privs, &sys, 0), 0u);
    EXPECT_EQ(sys, 0x13u);
    EXPECT_EQ(privs[SE_LM_SECURITY], 3u);
    EXPECT_EQ(privs[SE_LM_BACKUP], 0u);
    // A handle without the right.
    LSAPR_HANDLE view = nullptr;
    ASSERT_EQ(VorSamrOpenAccount(policy, sid.data(), ACCOUNT_VIEW, &view), 0u);
    EXPECT_EQ(VorSamrSetSystemAccessAccount(view, 1), 0xC0000022u);
    EXPECT_EQ(VorSamrDeleteObject(&view), 0xC0000022u);
    // Delete: the object goes, every handle of it with it.
    ASSERT_EQ(VorSamrDeleteObject(&a), 0u);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(VorSamrGetSystemAccessAccount(view, &access), 0xC0000008u);
    LSAPR_HANDLE gone = nullptr;
    EXPECT_EQ(VorSamrOpenAccount(policy, sid.data(), ACCOUNT_VIEW, &gone), 0xC0000034u);
    ASSERT_EQ(SamIGetPrivilegesAndSystemAccessForSids(1, &sa, privs, &sys, 0), 0u);
    EXPECT_EQ(sys, 0u);
    LSAPR_HANDLE p = policy;
    EXPECT_EQ(VorSamrDeleteObject(&p), 0xC000000Du);
    auto log = samtest::read_chglog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().type, (uint32_t)ledger::DELTA_DELETE_ACCOUNT);
    EXPECT_EQ(log.back().db, 2u);
    EXPECT_EQ(log.back().sid, sid);
    samtest::expect_clean_db();
}

TEST_F(Lsa, EnumerateAccountsWithContext) {
    // The controller's five default accounts and one more, in IID order.
    Bytes extra = samtest::account_sid(4321);
    LSAPR_HANDLE a = nullptr;
    ASSERT_EQ(VorSamrCreateAccount(policy, extra.data(), 0, &a), 0u);
    VorSamrCloseHandle(&a);
    std::vector<Bytes> seen;
    uint32_t ctx = 0;
    NTSTATUS s;
    int batches = 0;
    do {
        LSAPR_ACCOUNT_ENUM_BUFFER b{};
        s = VorSamrEnumerateAccounts(policy, &ctx, &b, 1);
        ASSERT_TRUE(s == 0 || s == 0x105) << std::hex << s;
        ASSERT_EQ(b.EntriesRead, 1u);
        seen.push_back(samtest::sid_of(b.Information[0].Sid));
        LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(&b);
        batches++;
    } while (s == 0x105);
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen.front(), world);
    EXPECT_EQ(seen.back(), extra);
    LSAPR_ACCOUNT_ENUM_BUFFER b{};
    EXPECT_EQ(VorSamrEnumerateAccounts(policy, &ctx, &b, 0xFFFFFFFF), 0x8000001Au);
    ctx = 0;
    ASSERT_EQ(VorSamrEnumerateAccounts(policy, &ctx, &b, 0xFFFFFFFF), 0u);
    EXPECT_EQ(b.EntriesRead, 7u);
    LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(&b);
}

TEST_F(Lsa, RightsEdgeCases) {
    Bytes missing = samtest::account_sid(7777);
    NTSTATUS st;
    // Adding to a missing account makes it, with the logon bit.
    Rights net({"SeNetworkLogonRight"});
    ASSERT_EQ(VorSamrAddAccountRights(policy, missing.data(), &net.set), 0u);
    LSAPR_HANDLE a = nullptr;
    ASSERT_EQ(VorSamrOpenAccount(policy, missing.data(), ACCOUNT_VIEW, &a), 0u);
    uint32_t access = 0;
    ASSERT_EQ(VorSamrGetSystemAccessAccount(a, &access), 0u);
    EXPECT_EQ(access, 0x2u);
    VorSamrCloseHandle(&a);
    // Unknown or inexact names change nothing.
    for (const char *bad : {"SeBogusRight", "senetworklogonright", "SeNetworkLogonRight "}) {
        Rights r({"SeBackupPrivilege", bad});
        EXPECT_EQ(VorSamrAddAccountRights(policy, missing.data(), &r.set), 0xC0000060u) << bad;
    }
    EXPECT_EQ(rights_of(policy, missing), std::set<std::string>{"SeNetworkLogonRight"});
    // Removing the only right deletes the account.
    ASSERT_EQ(VorSamrRemoveAccountRights(policy, missing.data(), 0, &net.set), 0u);
    rights_of(policy, missing, &st);
    EXPECT_EQ(st, 0xC0000034u);
    // Remove-all deletes an account that still holds rights.
    Rights two({"SeBackupPrivilege", "SeBatchLogonRight"});
    ASSERT_EQ(VorSamrAddAccountRights(policy, missing.data(), &two.set), 0u);
    EXPECT_EQ(rights_of(policy, missing),
              (std::set<std::string>{"SeBackupPrivilege", "SeBatchLogonRight"}));
    ASSERT_EQ(VorSamrRemoveAccountRights(policy, missing.data(), 1, nullptr), 0u);
    rights_of(policy, missing, &st);
    EXPECT_EQ(st, 0xC0000034u);
    // Holders of a right on a controller.
    std::vector<Bytes> backup = with_right(policy, "SeBackupPrivilege", &st);
    ASSERT_EQ(st, 0u);
    std::set<Bytes> got(backup.begin(), backup.end());
    EXPECT_EQ(got, (std::set<Bytes>{admins, samtest::sid_of(SeAliasBackupOpsSid),
                                    samtest::sid_of(SeAliasSystemOpsSid)}));
    with_right(policy, "SeTcbPrivilege", &st);
    EXPECT_EQ(st, 0x8000001Au);
    with_right(policy, "SeBogusRight", &st);
    EXPECT_EQ(st, 0xC0000060u);
    // World and Administrators hold the network logon by default.
    EXPECT_EQ(with_right(policy, "SeNetworkLogonRight", &st), (std::vector<Bytes>{world, admins}));
    // A caller without the account rights.
    LSAPR_HANDLE h = nullptr;
    ASSERT_EQ(open_as(tuser(), 0x801, &h), 0u);
    EXPECT_EQ(samtest::as(tuser(),
                          [&]() { return VorSamrAddAccountRights(h, missing.data(), &net.set); }),
              0xC0000022u);
    VorSamrCloseHandle(&h);
    samtest::expect_clean_db();
}

TEST_F(Lsa, AccountDescriptorThroughTheSharedCalls) {
    Bytes sid = samtest::account_sid(2468);
    LSAPR_HANDLE a = nullptr;
    ASSERT_EQ(VorSamrCreateAccount(policy, sid.data(), 0xF000F, &a), 0u);
    SAMPR_SR_SECURITY_DESCRIPTOR *sd = nullptr;
    ASSERT_EQ(VorSamrQuerySecurityObject(a, 4, &sd), 0u);
    ASSERT_NE(sd, nullptr);
    // Written back unchanged: the write is an account change with the account's SID.
    ASSERT_EQ(VorSamrSetSecurityObject(a, 4, sd), 0u);
    lmfree(sd->SecurityDescriptor);
    lmfree(sd);
    auto log = samtest::read_chglog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().db, 2u);
    EXPECT_EQ(log.back().type, (uint32_t)ledger::DELTA_ACCOUNT);
    EXPECT_EQ(log.back().sid, sid);
    // A caller outside Administrators cannot open it for change.
    LSAPR_HANDLE h = nullptr, u = nullptr;
    ASSERT_EQ(open_as(tuser(), 0x801, &h), 0u);
    EXPECT_EQ(samtest::as(tuser(),
                          [&]() {
                              return VorSamrOpenAccount(h, sid.data(), ACCOUNT_ADJUST_PRIVILEGES,
                                                        &u);
                          }),
              0xC0000022u);
    EXPECT_EQ(u, nullptr);
    VorSamrCloseHandle(&h);
    VorSamrCloseHandle(&a);
    samtest::expect_clean_db();
}

TEST_F(Lsa, PrivilegeTable) {
    uint32_t ctx = 0;
    LSAPR_PRIVILEGE_ENUM_BUFFER b{};
    ASSERT_EQ(VorSamrEnumeratePrivileges(policy, &ctx, &b), 0u);
    EXPECT_EQ(b.Entries, 23u);
    EXPECT_EQ(text_of(b.Privileges[0].Name), "SeCreateTokenPrivilege");
    EXPECT_EQ(b.Privileges[0].LocalValue.LowPart, 2u);
    for (uint32_t i = 0; i < b.Entries; i++)
        lmfree(b.Privileges[i].Name.Buffer);
    lmfree(b.Privileges);
    EXPECT_EQ(VorSamrEnumeratePrivileges(policy, &ctx, &b), 0x8000001Au);
    ctx = 20;
    ASSERT_EQ(VorSamrEnumeratePrivileges(policy, &ctx, &b), 0u);
    EXPECT_EQ(b.Entries, 3u);
    for (uint32_t i = 0; i < b.Entries; i++)
        lmfree(b.Privileges[i].Name.Buffer);
    lmfree(b.Privileges);

    MBSCHAR_STRING n = str("SeBackupPrivilege");
    LUID l{};
    ASSERT_EQ(VorSamrLookupPrivilegeValue(policy, &n, &l), 0u);
    EXPECT_EQ(l.LowPart, 17u);
    MBSCHAR_STRING *name = nullptr;
    ASSERT_EQ(VorSamrLookupPrivilegeName(policy, &l, &name), 0u);
    EXPECT_EQ(text_of(*name), "SeBackupPrivilege");
    lmfree(name->Buffer);
    lmfree(name);
    uint16_t lang = 0;
    ASSERT_EQ(VorSamrLookupPrivilegeDisplayName(policy, &n, 0, 0, &name, &lang), 0u);
    EXPECT_EQ(text_of(*name), "Back up files and directories");
    EXPECT_EQ(lang, 0x409u);
    lmfree(name->Buffer);
    lmfree(name);
    LUID bad{99, 0};
    EXPECT_EQ(VorSamrLookupPrivilegeName(policy, &bad, &name), 0xC0000060u);
    MBSCHAR_STRING none = str("SeBogusPrivilege");
    EXPECT_EQ(VorSamrLookupPrivilegeValue(policy, &none, &l), 0xC0000060u);
}

} // namespace
