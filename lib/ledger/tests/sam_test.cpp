// The SAM operation set: access by caller and handle, handle validity, names and creates,
// deletes, the two-sided memberships with their counts, enumerations, display information and
// the domain and user information classes.
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "sam_fixture.h"

using namespace samtest;

namespace {

TEST_F(Sam, AccessByCallerAndRight) {
    uint32_t plain_rid = add_user("plain");
    ASSERT_EQ(set_clear(plain_rid, "Old-pass1"), 0u);
    Bytes world = sid_of(SeWorldSid);
    Caller admin(account_sid(500), {world, sid_of(SeAliasAdminsSid), account_sid(513)});
    Caller acctop(account_sid(7001), {world, sid_of(SeAliasAccountOpsSid), account_sid(513)});
    Caller plain(account_sid(plain_rid), {world, sid_of(SeAliasUsersSid), account_sid(513)});
    Caller anon(sid_of(SeAnonymousSid), {world});
    Caller *callers[5] = {nullptr, &admin, &acctop, &plain, &anon};
    int serial = 0;
    // Every step opens what it needs as the caller, from the connect on.
    auto domain = [&](uint32_t access, SAMPR_HANDLE *d) {
        SAMPR_HANDLE srv = nullptr;
        NTSTATUS s = VorSamrConnect(&srv, SAM_SERVER_CONNECT | SAM_SERVER_LOOKUP_DOMAIN);
        if (s == 0)
            s = VorSamrOpenDomain(srv, access, SeAccountDomainSid, d);
        VorSamrCloseHandle(&srv);
        return s;
    };
    auto create = [&]() -> NTSTATUS {
        SAMPR_HANDLE d = nullptr, u = nullptr;
        NTSTATUS s = domain(SAM_MAXIMUM_ALLOWED, &d);
        std::string name = "new" + std::to_string(serial++);
        MBSCHAR_STRING n = fixture::str(name.c_str());
        uint32_t rid;
        if (s == 0)
            s = VorSamrCreateUserInDomain(d, &n, 0xF07FF, &u, &rid);
        VorSamrCloseHandle(&u);
        VorSamrCloseHandle(&d);
        return s;
    };
    auto create_then_set21 = [&]() -> NTSTATUS {
        SAMPR_HANDLE d = nullptr, u = nullptr;
        NTSTATUS s = domain(DOMAIN_CREATE_USER | DOMAIN_LOOKUP, &d);
        std::string name = "op" + std::to_string(serial++);
        MBSCHAR_STRING n = fixture::str(name.c_str());
        uint32_t rid;
        if (s == 0)
            s = VorSamrCreateUserInDomain(d, &n, 0xF07FF, &u, &rid);
        if (s == 0) {
            VOR_SAMPR_USER_INFO_BUFFER b{};
            b.All.WhichFields = USER_ALL_FULLNAME | USER_ALL_USERACCOUNTCONTROL;
            b.All.FullName = fixture::str("Made by an operator");
            b.All.UserAccountControl = USER_NORMAL_ACCOUNT;
            s = VorSamrSetInformationUser(u, 21, &b);
        }
        VorSamrCloseHandle(&u);
        VorSamrCloseHandle(&d);
        return s;
    };
    auto own_password = [&]() -> NTSTATUS {
        SAMPR_HANDLE d = nullptr, u = nullptr;
        NTSTATUS s = domain(DOMAIN_LOOKUP, &d);
        if (s == 0)
            s = VorSamrOpenUser(d, USER_CHANGE_PASSWORD, plain_rid, &u);
        uint8_t ont[16], olm[16], nnt[16], nlm[16];
        fixture::owfs("Old-pass1", ont, olm);
        fixture::owfs("New-pass2", nnt, nlm);
        if (s == 0)
            s = SamiChangePasswordUser(u, 1, olm, nlm, 1, ont, nnt);
        // Back to the old one for the next caller.
        if (s == 0)
            s = SamiChangePasswordUser(u, 1, nlm, olm, 1, nnt, ont);
        VorSamrCloseHandle(&u);
        VorSamrCloseHandle(&d);
        return s;
    };
    auto control = [&]() -> NTSTATUS {
        SAMPR_HANDLE d = nullptr, u = nullptr;
        NTSTATUS s = domain(DOMAIN_LOOKUP, &d);
        if (s == 0)
            s = VorSamrOpenUser(d, 0x60030, plain_rid, &u);
        VOR_SAMPR_USER_INFO_BUFFER b{};
        b.Control = USER_NORMAL_ACCOUNT;
        if (s == 0)
            s = VorSamrSetInformationUser(u, 16, &b);
        VorSamrCloseHandle(&u);
        VorSamrCloseHandle(&d);
        return s;
    };
    auto read_policy = [&]() -> NTSTATUS {
        SAMPR_HANDLE d = nullptr;
        VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
        NTSTATUS s = domain(DOMAIN_READ_PASSWORD_PARAMETERS, &d);
        if (s == 0)
            s = VorSamrQueryInformationDomain(d, 1, &b);
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 1);
        VorSamrCloseHandle(&d);
        return s;
    };
    auto write_policy = [&]() -> NTSTATUS {
        SAMPR_HANDLE d = nullptr;
        NTSTATUS s = domain(DOMAIN_WRITE_PASSWORD_PARAMS, &d);
        VOR_SAMPR_DOMAIN_INFO_BUFFER b{};
        b.Password.MinPasswordLength = 0;
        if (s == 0)
            s = VorSamrSetInformationDomain(d, 1, &b);
        VorSamrCloseHandle(&d);
        return s;
    };
    auto delete_new = [&]() -> NTSTATUS {
        SUBJECT_CONTEXT *caller = current_subject();
        current_subject() = nullptr;
        uint32_t rid = add_user(("del" + std::to_string(serial++)).c_str());
        current_subject() = caller;
        SAMPR_HANDLE d = nullptr, u = nullptr;
        NTSTATUS s = domain(DOMAIN_LOOKUP, &d);
        if (s == 0)
            s = VorSamrOpenUser(d, SAM_DELETE, rid, &u);
        if (s == 0)
            s = VorSamrDeleteUser(&u);
        VorSamrCloseHandle(&u);
        VorSamrCloseHandle(&d);
        return s;
    };
    const NTSTATUS D = 0xC0000022;
    struct Row {
        const char *what;
        std::function<NTSTATUS()> fn;
        NTSTATUS want[5]; // system, administrator, account operator, plain user, anonymous
    } rows[] = {
        {"create user", create, {0, 0, 0, D, D}},
        {"create then class 21", create_then_set21, {0, 0, 0, D, D}},
        {"own password", own_password, {0, 0, 0, 0, 0}},
        {"account control", control, {0, 0, 0, D, D}},
        {"read policy", read_policy, {0, 0, 0, 0, 0}},
        {"write policy", write_policy, {0, 0, D, D, D}},
        {"delete a user", delete_new, {0, 0, 0, D, D}},
    };
    for (const Row &r : rows)
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(as(callers[c], r.fn), r.want[c]) << r.what << ", caller " << c;

    // The anonymous change is refused once the domain says so.
    VOR_SAMPR_DOMAIN_INFO_BUFFER b{};
    b.Password.PasswordProperties = DOMAIN_PASSWORD_NO_ANON_CHANGE;
    ASSERT_EQ(VorSamrSetInformationDomain(account, 1, &b), 0u);
    EXPECT_EQ(as(&anon, own_password), D);
    EXPECT_EQ(as(&plain, own_password), 0u);
    // MAXIMUM_ALLOWED gives what the descriptor grants the caller.
    SAMPR_HANDLE d = nullptr;
    EXPECT_EQ(as(&plain, [&]() { return domain(SAM_MAXIMUM_ALLOWED, &d); }), 0u);
    VOR_SAMPR_DOMAIN_INFO_BUFFER *q = nullptr;
    EXPECT_EQ(VorSamrQueryInformationDomain(d, 2, &q), 0u);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(q, 2);
    MBSCHAR_STRING n = fixture::str("nope");
    SAMPR_HANDLE u = nullptr;
    uint32_t rid;
    EXPECT_EQ(VorSamrCreateUserInDomain(d, &n, 0xF07FF, &u, &rid), D);
    VorSamrCloseHandle(&d);
    expect_clean_db();
}

TEST_F(Sam, SessionKeyOfTheCaller) {
    uint8_t key[16];
    EXPECT_EQ(SystemFunction029(key), 0xC0000001u); // the system has none
    Caller c(account_sid(500), {sid_of(SeWorldSid)}, 0x33);
    EXPECT_EQ(as(&c, [&]() { return SystemFunction029(key); }), 0u);
    EXPECT_EQ(key[0], 0x33);
    Caller none(account_sid(500), {sid_of(SeWorldSid)}, 0);
    EXPECT_EQ(as(&none, [&]() { return SystemFunction029(key); }), 0xC0000001u);
}

TEST_F(Sam, WrongKindStaleAndRundownHandles) {
    uint32_t rid = add_user("victim");
    uint32_t grid = add_group("Crew");
    SAMPR_HANDLE user = open_user(rid), group = nullptr, alias = nullptr;
    ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, grid, &group), 0u);
    ASSERT_EQ(VorSamrOpenAlias(builtin, 0xF001F, 544, &alias), 0u);
    enum { S, D, G, A, U };
    SAMPR_HANDLE of_kind[5] = {server, account, group, alias, user};
    Bytes member = account_sid(rid);
    MBSCHAR_STRING name = fixture::str("x");
    uint32_t ctx, count, u32v;
    SAMPR_ENUMERATION_BUFFER *eb;
    SAMPR_ULONG_ARRAY ua, ub;
    SAMPR_PSID_ARRAY pa{};
    SAMPR_SID_INFORMATION one{member.data()};
    SAMPR_PSID_ARRAY list{1, &one};
    SAMPR_DISPLAY_INFO_BUFFER disp;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *dib;
    VOR_SAMPR_USER_INFO_BUFFER *uib;
    SAMPR_GROUP_INFO_BUFFER *gib;
    SAMPR_ALIAS_INFO_BUFFER *aib;
    SAMPR_GET_MEMBERS_BUFFER *gm;
    SAMPR_GET_GROUPS_BUFFER *gg;
    USER_DOMAIN_PASSWORD_INFORMATION pi;
    PSID psid;
    SAMPR_HANDLE out;
    uint8_t z[16] = {};
    struct Call {
        const char *what;
        int kind;
        std::function<NTSTATUS(SAMPR_HANDLE)> fn;
    } calls[] = {
        {"shutdown", S, [&](SAMPR_HANDLE h) { return VorSamrShutdownSamServer(h); }},
        {"lookup domain", S,
         [&](SAMPR_HANDLE h) { return VorSamrLookupDomainInSamServer(h, &name, &psid); }},
        {"enum domains", S,
         [&](SAMPR_HANDLE h) {
             ctx = 0;
             return VorSamrEnumerateDomainsInSamServer(h, &ctx, &eb, 100, &count);
         }},
        {"open domain", S,
         [&](SAMPR_HANDLE h) { return VorSamrOpenDomain(h, 0x200, SeAccountDomainSid, &out); }},
        {"query domain", D,
         [&](SAMPR_HANDLE h) { return VorSamrQueryInformationDomain(h, 2, &dib); }},
        {"set domain", D,
         [&](SAMPR_HANDLE h) { return VorSamrSetInformationDomain(h, 3, nullptr); }},
        {"create group", D,
         [&](SAMPR_HANDLE h) { return VorSamrCreateGroupInDomain(h, &name, 0, &out, &u32v); }},
        {"enum users", D,
         [&](SAMPR_HANDLE h) {
             ctx = 0;
             return VorSamrEnumerateUsersInDomain(h, &ctx, 0, &eb, 100, &count);
         }},
        {"alias membership", D,
         [&](SAMPR_HANDLE h) { return VorSamrGetAliasMembership(h, &list, &ua); }},
        {"lookup names", D,
         [&](SAMPR_HANDLE h) { return VorSamrLookupNamesInDomain(h, 1, &name, &ua, &ub); }},
        {"display", D,
         [&](SAMPR_HANDLE h) {
             return VorSamrQueryDisplayInformation(h, 1, 0, 10, 1000, &u32v, &count, &disp);
         }},
        {"open user", D, [&](SAMPR_HANDLE h) { return VorSamrOpenUser(h, 1, rid, &out); }},
        {"foreign removal", D,
         [&](SAMPR_HANDLE h) { return VorSamrRemoveMemberFromForeignDomain(h, member.data()); }},
        {"query group", G,
         [&](SAMPR_HANDLE h) { return VorSamrQueryInformationGroup(h, 1, &gib); }},
        {"add to group", G, [&](SAMPR_HANDLE h) { return VorSamrAddMemberToGroup(h, rid, 7); }},
        {"group members", G, [&](SAMPR_HANDLE h) { return VorSamrGetMembersInGroup(h, &gm); }},
        {"delete group", G,
         [&](SAMPR_HANDLE h) {
             SAMPR_HANDLE c = h;
             return VorSamrDeleteGroup(&c);
         }},
        {"query alias", A,
         [&](SAMPR_HANDLE h) { return VorSamrQueryInformationAlias(h, 1, &aib); }},
        {"add to alias", A,
         [&](SAMPR_HANDLE h) { return VorSamrAddMemberToAlias(h, member.data()); }},
        {"alias members", A, [&](SAMPR_HANDLE h) { return VorSamrGetMembersInAlias(h, &pa); }},
        {"add many", A, [&](SAMPR_HANDLE h) { return VorSamrAddMultipleMembersToAlias(h, &list); }},
        {"query user", U, [&](SAMPR_HANDLE h) { return VorSamrQueryInformationUser(h, 1, &uib); }},
        {"set user", U,
         [&](SAMPR_HANDLE h) {
             VOR_SAMPR_USER_INFO_BUFFER b{};
             return VorSamrSetInformationUser(h, 16, &b);
         }},
        {"user groups", U, [&](SAMPR_HANDLE h) { return VorSamrGetGroupsForUser(h, &gg); }},
        {"change password", U,
         [&](SAMPR_HANDLE h) {
             return VorSamrChangePasswordUser(h, 0, nullptr, nullptr, 1, z, z, 0, nullptr, 0,
                                              nullptr);
         }},
        {"password info", U,
         [&](SAMPR_HANDLE h) { return VorSamrGetUserDomainPasswordInformation(h, &pi); }},
        {"delete user", U,
         [&](SAMPR_HANDLE h) {
             SAMPR_HANDLE c = h;
             return VorSamrDeleteUser(&c);
         }},
    };
    for (const Call &c : calls)
        for (int k = 0; k < 5; k++)
            if (k != c.kind) {
                EXPECT_EQ(c.fn(of_kind[k]), 0xC0000008u) << c.what << " with kind " << k;
            }
    // Closed and run-down handles are stale; a forged value names nothing.
    SAMPR_HANDLE closed[5], rundown[5];
    for (int k = 0; k < 5; k++) {
        SAMPR_HANDLE copy = of_kind[k];
        SAMPR_HANDLE again = nullptr;
        switch (k) {
        case S:
            ASSERT_EQ(VorSamrConnect(&again, 0x31), 0u);
            break;
        case D:
            ASSERT_EQ(VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &again), 0u);
            break;
        case G:
            ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, grid, &again), 0u);
            break;
        case A:
            ASSERT_EQ(VorSamrOpenAlias(builtin, 0xF001F, 544, &again), 0u);
            break;
        case U:
            again = open_user(rid);
            break;
        }
        (void)copy;
        closed[k] = again;
        SAMPR_HANDLE c = again;
        ASSERT_EQ(VorSamrCloseHandle(&c), 0u);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(VorSamrCloseHandle(&closed[k]), 0xC0000008u);
        switch (k) {
        case S:
            VorSamrConnect(&rundown[k], 0x31);
            break;
        case D:
            VorSamrOpenDomain(server, 0xF07FF, SeAccountDomainSid, &rundown[k]);
            break;
        case G:
            VorSamrOpenGroup(account, 0xF001F, grid, &rundown[k]);
            break;
        case A:
            VorSamrOpenAlias(builtin, 0xF001F, 544, &rundown[k]);
            break;
        case U:
            rundown[k] = open_user(rid);
            break;
        }
        VorSamLsaPR_HANDLE_rundown(rundown[k]);
    }
    for (const Call &c : calls) {
        EXPECT_EQ(c.fn(closed[c.kind]), 0xC0000008u) << c.what << " closed";
        EXPECT_EQ(c.fn(rundown[c.kind]), 0xC0000008u) << c.what << " run down";
        EXPECT_EQ(c.fn(reinterpret_cast<SAMPR_HANDLE>(uintptr_t(0x7777777))), 0xC0000008u)
            << c.what << " forged";
    }
    // A handle without the right is refused with access denied, not as invalid.
    Caller admin(account_sid(500), {sid_of(SeWorldSid), sid_of(SeAliasAdminsSid)});
    SAMPR_HANDLE weak = open_user_as(&admin, rid, USER_READ_GENERAL);
    VOR_SAMPR_USER_INFO_BUFFER b{};
    EXPECT_EQ(VorSamrSetInformationUser(weak, 16, &b), 0xC0000022u);
    EXPECT_EQ(VorSamrShutdownSamServer(server), 0u);
    VorSamrCloseHandle(&weak);
    VorSamrCloseHandle(&user);
    VorSamrCloseHandle(&group);
    VorSamrCloseHandle(&alias);
}

TEST_F(Sam, FullHandleTable) {
    std::vector<SAMPR_HANDLE> hs;
    NTSTATUS s = 0;
    while (s == 0 && hs.size() < 5000) {
        SAMPR_HANDLE h = nullptr;
        s = VorSamrOpenDomain(server, 0x200, SeAccountDomainSid, &h);
        if (s == 0)
            hs.push_back(h);
    }
    EXPECT_EQ(s, 0xC0000017u);
    EXPECT_LE(hs.size(), 4096u);
    for (SAMPR_HANDLE &h : hs)
        VorSamrCloseHandle(&h);
    SAMPR_HANDLE h = nullptr;
    EXPECT_EQ(VorSamrOpenDomain(server, 0x200, SeAccountDomainSid, &h), 0u);
}

TEST_F(Sam, NamesCreatesAndDefaults) {
    MBSCHAR_STRING n = fixture::str("Helpers");
    SAMPR_HANDLE h = nullptr;
    uint32_t rid = 0, granted = 0;
    ASSERT_EQ(VorSamrCreateAliasInDomain(account, &n, 0xF001F, &h, &rid), 0u);
    VorSamrCloseHandle(&h);
    struct Clash {
        const char *name;
        NTSTATUS want;
    } clashes[] = {
        {"ADMINISTRATOR", 0xC0000063}, {"domain users", 0xC0000065}, {"HELPERS", 0xC0000154}};
    for (const Clash &c : clashes) {
        MBSCHAR_STRING x = fixture::str(c.name);
        EXPECT_EQ(VorSamrCreateUserInDomain(account, &x, 0xF07FF, &h, &rid), c.want) << c.name;
        EXPECT_EQ(VorSamrCreateGroupInDomain(account, &x, 0xF001F, &h, &rid), c.want) << c.name;
    }
    std::string longname(257, 'a');
    MBSCHAR_STRING ln{257, 258, longname.data()};
    EXPECT_EQ(VorSamrCreateUserInDomain(account, &ln, 0xF07FF, &h, &rid), 0xC000000Du);
    ln.Length = 256;
    EXPECT_EQ(VorSamrCreateUserInDomain(account, &ln, 0xF07FF, &h, &rid), 0u);
    VorSamrCloseHandle(&h);

    ledger::Obj before;
    {
        ledger::StoreLock lk(false);
        ASSERT_EQ(ledger::load(1, 0, SampDomainObjectType, before), 0u);
    }
    uint32_t next = before.u32(SAMP_DOMAIN_NEXT_RID);
    MBSCHAR_STRING ws = fixture::str("WS1$");
    ASSERT_EQ(VorSamrCreateUser2InDomain(account, &ws, USER_WORKSTATION_TRUST_ACCOUNT, 0xF07FF, &h,
                                         &granted, &rid),
              0u);
    EXPECT_EQ(rid, next);
    EXPECT_EQ(granted, 0xF07FFu);
    VorSamrCloseHandle(&h);
    ledger::Obj u = user_obj(rid);
    EXPECT_EQ(u.u32(SAMP_USER_ACCOUNT_CONTROL), 0x85u);
    EXPECT_EQ(u.u32(SAMP_USER_PRIMARY_GROUP), 513u);
    EXPECT_EQ(u.u32(SAMP_USER_ACCOUNT_EXPIRES), 0x7FFFFFFFu);
    EXPECT_EQ(u.u32(SAMP_USER_PASSWORD_LAST_SET), 0u);
    EXPECT_EQ(u.vals[SAMP_USER_ATTR_LOGON_HOURS], Bytes(21, 0xFF));
    EXPECT_EQ(u.quals[SAMP_USER_ATTR_LOGON_HOURS], 168u);
    ASSERT_EQ(ledger::groups_of(u).size(), 1u);
    EXPECT_EQ(ledger::groups_of(u)[0].rid, 513u);
    EXPECT_EQ(ledger::groups_of(u)[0].attributes, 7u);
    EXPECT_TRUE(u.vals[SAMP_USER_ATTR_MBSCHAR_PWD].empty());
    Bytes usid = account_sid(rid);
    MBSCHAR_STRING un{};
    EXPECT_NE(VorSamrMapSidToUnixName(server, usid.data(), &un), 0u); // no mapping made
    uint32_t plain = add_user("plainuser");
    EXPECT_EQ(user_obj(plain).u32(SAMP_USER_ACCOUNT_CONTROL), 0x15u);
    MBSCHAR_STRING one = fixture::str("old style");
    ASSERT_EQ(VorSamrCreateUserInDomain(account, &one, 0xF07FF, &h, &rid), 0u);
    EXPECT_EQ(user_obj(rid).u32(SAMP_USER_ACCOUNT_CONTROL), 0x15u);
    VorSamrCloseHandle(&h);
    uint32_t g = add_group("Team");
    SAMPR_HANDLE gh = nullptr;
    ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, g, &gh), 0u);
    SAMPR_GROUP_INFO_BUFFER *gi = nullptr;
    ASSERT_EQ(VorSamrQueryInformationGroup(gh, 3, &gi), 0u);
    EXPECT_EQ(gi->Attributes, 7u);
    lmfree(gi);
    VorSamrCloseHandle(&gh);
    // The special accounts cannot be deleted.
    SAMPR_HANDLE adm = open_user(500);
    EXPECT_EQ(VorSamrDeleteUser(&adm), 0xC0000124u);
    EXPECT_NE(adm, nullptr);
    VorSamrCloseHandle(&adm);
    SAMPR_HANDLE admins = nullptr;
    ASSERT_EQ(VorSamrOpenAlias(builtin, 0xF001F, 544, &admins), 0u);
    EXPECT_EQ(VorSamrDeleteAlias(&admins), 0xC0000124u);
    VorSamrCloseHandle(&admins);
    expect_clean_db();
}

TEST_F(Sam, DeletesRemoveBothSidesOfEveryMembership) {
    uint32_t rid = add_user("leaver");
    uint32_t g = add_group("Leavers");
    SAMPR_HANDLE gh = nullptr, ah = nullptr, bh = nullptr;
    ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, g, &gh), 0u);
    ASSERT_EQ(VorSamrAddMemberToGroup(gh, rid, 7), 0u);
    ASSERT_EQ(VorSamrOpenAlias(builtin, 0xF001F, 544, &ah), 0u);
    Bytes usid = account_sid(rid), gsid = account_sid(g);
    ASSERT_EQ(VorSamrAddMemberToAlias(ah, usid.data()), 0u);
    ASSERT_EQ(VorSamrAddMemberToAlias(ah, gsid.data()), 0u);
    MBSCHAR_STRING an = fixture::str("Local helpers");
    uint32_t arid;
    ASSERT_EQ(VorSamrCreateAliasInDomain(account, &an, 0xF001F, &bh, &arid), 0u);
    ASSERT_EQ(VorSamrAddMemberToAlias(bh, usid.data()), 0u);
    MBSCHAR_STRING unix_name = fixture::str("lmworld");
    ASSERT_EQ(VorSamrAddSidUnixNamePair(server, &unix_name, usid.data()), 0u);
    EXPECT_EQ(user_obj(rid).u16(SAMP_USER_ADMIN_COUNT), 2u); // direct and through the group
    SAMPR_HANDLE uh = open_user(rid);
    ASSERT_EQ(VorSamrDeleteUser(&uh), 0u);
    EXPECT_EQ(uh, nullptr);
    SAMPR_GET_MEMBERS_BUFFER *gm = nullptr;
    ASSERT_EQ(VorSamrGetMembersInGroup(gh, &gm), 0u);
    EXPECT_EQ(gm->MemberCount, 0u);
    lmfree(gm->Members);
    lmfree(gm->Attributes);
    lmfree(gm);
    SAMPR_PSID_ARRAY pa{};
    ASSERT_EQ(VorSamrGetMembersInAlias(ah, &pa), 0u);
    for (uint32_t i = 0; i < pa.Count; i++)
        EXPECT_FALSE(RtlEqualSid(pa.Sids[i].SidPointer, usid.data()));
    lmfree(pa.Sids);
    MBSCHAR_STRING mapped{};
    EXPECT_NE(VorSamrMapSidToUnixName(server, usid.data(), &mapped), 0u);
    // The group goes with its alias membership; its handle and other handles become stale.
    SAMPR_HANDLE other = nullptr;
    ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, g, &other), 0u);
    ASSERT_EQ(VorSamrDeleteGroup(&gh), 0u);
    SAMPR_GROUP_INFO_BUFFER *gi = nullptr;
    EXPECT_EQ(VorSamrQueryInformationGroup(other, 1, &gi), 0xC0000008u);
    ASSERT_EQ(VorSamrGetMembersInAlias(ah, &pa), 0u);
    EXPECT_EQ(pa.Count, 2u); // the controller's Administrator and Domain Admins
    lmfree(pa.Sids);
    ASSERT_EQ(VorSamrDeleteAlias(&bh), 0u);
    VorSamrCloseHandle(&ah);
    expect_clean_db();
}

// Administrator and operator counts as the library's rule defines them, from what the handles
// report: direct builtin memberships, plus one per group that has them.
void recomputed_counts(SAMPR_HANDLE builtin, uint32_t rid, const std::vector<uint32_t> &groups,
                       uint32_t *admin, uint32_t *ops, bool group) {
    auto direct = [&](uint32_t r, uint32_t *a, uint32_t *o) {
        Bytes s = account_sid(r);
        SAMPR_SID_INFORMATION one{s.data()};
        SAMPR_PSID_ARRAY list{1, &one};
        SAMPR_ULONG_ARRAY m{};
        ASSERT_EQ(VorSamrGetAliasMembership(builtin, &list, &m), 0u);
        *a = *o = 0;
        for (uint32_t i = 0; i < m.Count; i++) {
            *a += m.Element[i] == 544;
            *o += m.Element[i] >= 548 && m.Element[i] <= 551;
        }
        lmfree(m.Element);
    };
    direct(rid, admin, ops);
    if (group)
        return;
    for (uint32_t g : groups) {
        uint32_t a, o;
        direct(g, &a, &o);
        *admin += a != 0;
        *ops += o != 0;
    }
}

TEST_F(Sam, RandomMembershipRunKeepsBothSidesAndCounts) {
    std::mt19937 rng(47);
    std::vector<uint32_t> users, groups = {512, 513, 514};
    for (int i = 0; i < 12; i++)
        users.push_back(add_user(("member" + std::to_string(i)).c_str()));
    for (int i = 0; i < 4; i++)
        groups.push_back(add_group(("team" + std::to_string(i)).c_str()));
    std::vector<std::pair<SAMPR_HANDLE, uint32_t>> aliases; // handle, domain index
    for (uint32_t r : {544u, 545u, 546u, 548u, 549u, 550u, 551u}) {
        SAMPR_HANDLE h = nullptr;
        ASSERT_EQ(VorSamrOpenAlias(builtin, 0xF001F, r, &h), 0u);
        aliases.push_back({h, 0});
    }
    for (int i = 0; i < 2; i++) {
        MBSCHAR_STRING n = fixture::str(i ? "local two" : "local one");
        SAMPR_HANDLE h = nullptr;
        uint32_t rid;
        ASSERT_EQ(VorSamrCreateAliasInDomain(account, &n, 0xF001F, &h, &rid), 0u);
        aliases.push_back({h, 1});
    }
    std::vector<Bytes> foreign;
    for (uint32_t i = 0; i < 4; i++)
        foreign.push_back(sid({21, 9, 9, 9, 1000 + i}));
    std::set<uint32_t> deleted;
    const std::set<NTSTATUS> expected = {0,          0xC0000067, 0xC0000068, 0xC0000153,
                                         0xC0000152, 0xC000017A, 0xC0000127, 0xC0000008};
    int deletes = 0;
    for (int step = 0; step < 2000; step++) {
        int op = (int)(rng() % 10);
        uint32_t u = users[rng() % users.size()];
        NTSTATUS s = 0;
        if (op < 3) {
            uint32_t g = groups[rng() % groups.size()];
            SAMPR_HANDLE gh = nullptr;
            if (VorSamrOpenGroup(account, 0xF001F, g, &gh) != 0)
                continue;
            s = op == 0 ? VorSamrRemoveMemberFromGroup(gh, u) : VorSamrAddMemberToGroup(gh, u, 7);
            VorSamrCloseHandle(&gh);
        } else if (op < 8) {
            auto &a = aliases[rng() % aliases.size()];
            int pick = (int)(rng() % 3);
            Bytes m = pick == 0   ? account_sid(u)
                      : pick == 1 ? account_sid(groups[rng() % groups.size()])
                                  : foreign[rng() % foreign.size()];
            s = op < 5 ? VorSamrRemoveMemberFromAlias(a.first, m.data())
                       : VorSamrAddMemberToAlias(a.first, m.data());
        } else if (op == 8) {
            Bytes m = rng() % 2 ? foreign[rng() % foreign.size()] : account_sid(u);
            s = VorSamrRemoveMemberFromForeignDomain(rng() % 2 ? builtin : account, m.data());
        } else if (deletes < 40 && !deleted.count(u)) {
            SAMPR_HANDLE uh = open_user(u);
            s = VorSamrDeleteUser(&uh);
            deleted.insert(u);
            deletes++;
            users.erase(std::find(users.begin(), users.end(), u));
            users.push_back(add_user(("late" + std::to_string(step)).c_str()));
        }
        ASSERT_TRUE(expected.count(s))
            << "step " << step << " op " << op << " status " << std::hex << s;
    }
    expect_clean_db();
    for (uint32_t u : users) {
        ledger::Obj o = user_obj(u);
        std::vector<uint32_t> gs;
        for (const ledger::RidAttr &g : ledger::groups_of(o))
            gs.push_back(g.rid);
        uint32_t a, p;
        recomputed_counts(builtin, u, gs, &a, &p, false);
        EXPECT_EQ(o.u16(SAMP_USER_ADMIN_COUNT), a) << u;
        EXPECT_EQ(o.u16(SAMP_USER_OPERATOR_COUNT), p) << u;
    }
    for (uint32_t g : groups) {
        ledger::StoreLock lk(false);
        ledger::Obj o;
        ASSERT_EQ(ledger::load(1, g, SampGroupObjectType, o), 0u);
        uint32_t a, p;
        recomputed_counts(builtin, g, {}, &a, &p, true);
        EXPECT_EQ(o.fixed[SAMP_GROUP_ADMIN_COUNT], a) << g;
        EXPECT_EQ(o.fixed[SAMP_GROUP_OPERATOR_COUNT], p) << g;
    }
    for (auto &a : aliases)
        VorSamrCloseHandle(&a.first);
}

TEST_F(Sam, GroupMemberAttributes) {
    uint32_t u = add_user("attr");
    uint32_t g = add_group("NoMandatory");
    SAMPR_HANDLE gh = nullptr;
    ASSERT_EQ(VorSamrOpenGroup(account, 0xF001F, g, &gh), 0u);
    SAMPR_GROUP_INFO_BUFFER b{};
    b.Attributes = 6;
    ASSERT_EQ(VorSamrSetInformationGroup(gh, 3, &b), 0u);
    // The 7-then-6 retry of the downlevel handlers.
    EXPECT_EQ(VorSamrAddMemberToGroup(gh, u, 7), 0xC00000A4u);
    EXPECT_EQ(VorSamrAddMemberToGroup(gh, u, 8), 0xC00000A4u);
    EXPECT_EQ(VorSamrAddMemberToGroup(gh, u, 6), 0u);
    EXPECT_EQ(VorSamrAddMemberToGroup(gh, u, 6), 0xC0000067u);
    EXPECT_EQ(VorSamrAddMemberToGroup(gh, 4242, 6), 0xC000017Au);
    EXPECT_EQ(VorSamrSetMemberAttributesOfGroup(gh, u, 7), 0xC00000A4u);
    EXPECT_EQ(VorSamrSetMemberAttributesOfGroup(gh, u, 2), 0u);
    SAMPR_GET_GROUPS_BUFFER *gg = nullptr;
    SAMPR_HANDLE uh = open_user(u);
    ASSERT_EQ(VorSamrGetGroupsForUser(uh, &gg), 0u);
    ASSERT_EQ(gg->MembershipCount, 2u);
    EXPECT_EQ(gg->Groups[1].RelativeId, g);
    EXPECT_EQ(gg->Groups[1].Attributes, 2u);
    lmfree(gg->Groups);
    lmfree(gg);
    EXPECT_EQ(VorSamrRemoveMemberFromGroup(gh, u), 0u);
    EXPECT_EQ(VorSamrRemoveMemberFromGroup(gh, u), 0xC0000068u);
    VorSamrCloseHandle(&uh);
    VorSamrCloseHandle(&gh);
    expect_clean_db();
}

std::vector<ledger::EnumEntry> walk(SAMPR_HANDLE d, uint32_t filter, uint32_t pref,
                                    std::vector<NTSTATUS> &statuses,
                                    std::vector<uint32_t> &contexts) {
    std::vector<ledger::EnumEntry> got;
    uint32_t ctx = 0;
    for (int i = 0; i < 100; i++) {
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        uint32_t n = 0;
        NTSTATUS s = VorSamrEnumerateUsersInDomain(d, &ctx, filter, &b, pref, &n);
        statuses.push_back(s);
        contexts.push_back(ctx);
        if (b) {
            for (uint32_t k = 0; k < b->EntriesRead; k++) {
                got.push_back({b->Buffer[k].RelativeId, b->Buffer[k].Name.Buffer});
                lmfree(b->Buffer[k].Name.Buffer);
            }
            lmfree(b->Buffer);
            lmfree(b);
        }
        if (s != 0x105)
            break;
    }
    return got;
}

TEST_F(Sam, EnumerationBatchesResumeAndFilters) {
    // Names of one length: three entries fill the buffer.
    for (const char *n : {"user01", "user02", "user03", "user04", "user05", "user06", "user07"})
        add_user(n);
    add_user("mach1$", USER_WORKSTATION_TRUST_ACCOUNT);
    add_user("mach2$", USER_WORKSTATION_TRUST_ACCOUNT);
    uint32_t entry = (uint32_t)sizeof(SAMPR_RID_ENUMERATION) + 7;
    std::vector<NTSTATUS> st;
    std::vector<uint32_t> ctx;
    // Administrator and Guest (0x10) come first in RID order; the machines are filtered out.
    std::vector<ledger::EnumEntry> got = walk(account, USER_NORMAL_ACCOUNT, 3 * entry - 1, st, ctx);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0].rid, 500u);
    EXPECT_EQ(got[2].name, "user01");
    EXPECT_TRUE(
        std::is_sorted(got.begin(), got.end(), [](auto &a, auto &b) { return a.rid < b.rid; }));
    EXPECT_EQ(st, (std::vector<NTSTATUS>{0x105, 0x105, 0}));
    EXPECT_EQ(ctx, (std::vector<uint32_t>{3, 6, 9}));
    // Resumed from each returned context, a walk gives the rest.
    for (uint32_t c : {3u, 6u}) {
        uint32_t at = c, n = 0;
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        NTSTATUS s =
            VorSamrEnumerateUsersInDomain(account, &at, USER_NORMAL_ACCOUNT, &b, 1 << 20, &n);
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(n, 9 - c);
        EXPECT_EQ(b->Buffer[0].RelativeId, got[c].rid);
        for (uint32_t k = 0; k < n; k++)
            lmfree(b->Buffer[k].Name.Buffer);
        lmfree(b->Buffer);
        lmfree(b);
    }
    uint32_t past = 9, n = 0;
    SAMPR_ENUMERATION_BUFFER *b = nullptr;
    EXPECT_EQ(VorSamrEnumerateUsersInDomain(account, &past, USER_NORMAL_ACCOUNT, &b, 100, &n),
              0x8000001Au);
    EXPECT_EQ(b, nullptr);
    // A preferred length of 0 still returns one entry.
    st.clear();
    ctx.clear();
    got = walk(account, USER_WORKSTATION_TRUST_ACCOUNT, 0, st, ctx);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "mach1$");
    EXPECT_EQ(st, (std::vector<NTSTATUS>{0x105, 0}));
}

TEST_F(Sam, DisplayInformationAndIndex) {
    for (const char *n : {"Carol", "alice", "Bob", "dave", "Bobby"})
        add_user(n);
    add_user("m1$", USER_WORKSTATION_TRUST_ACCOUNT);
    SAMPR_DISPLAY_INFO_BUFFER d{};
    uint32_t avail = 0, ret = 0;
    ASSERT_EQ(VorSamrQueryDisplayInformation(account, 1, 0, 100, 1 << 20, &avail, &ret, &d), 0u);
    ASSERT_EQ(d.EntriesRead, 7u); // Administrator, Guest and the five
    auto *e = static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(d.Buffer);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < d.EntriesRead; i++) {
        names.push_back(e[i].AccountName.Buffer);
        EXPECT_EQ(e[i].Index, i);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Administrator", "alice", "Bob", "Bobby", "Carol",
                                               "dave", "Guest"}));
    SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&d, 1);
    // Two at a time from index 2: more follow.
    ASSERT_EQ(VorSamrQueryDisplayInformation(account, 1, 2, 2, 1 << 20, &avail, &ret, &d), 0x105u);
    EXPECT_EQ(d.EntriesRead, 2u);
    EXPECT_STREQ(static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(d.Buffer)[0].AccountName.Buffer, "Bob");
    SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&d, 1);
    ASSERT_EQ(VorSamrQueryDisplayInformation(account, 2, 0, 100, 1 << 20, &avail, &ret, &d), 0u);
    EXPECT_EQ(d.EntriesRead, 1u);
    SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&d, 2);
    ASSERT_EQ(VorSamrQueryDisplayInformation(account, 3, 0, 100, 1 << 20, &avail, &ret, &d), 0u);
    EXPECT_EQ(d.EntriesRead, 3u); // the three default groups
    SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&d, 3);
    EXPECT_EQ(VorSamrQueryDisplayInformation(account, 6, 0, 100, 1 << 20, &avail, &ret, &d),
              0xC0000003u);
    struct Prefix {
        const char *prefix;
        NTSTATUS status;
        uint32_t index;
    } prefixes[] = {{"Bob", 0, 2},   {"bobb", 0, 3}, {"alice", 0, 1}, {"ALICEX", 0, 2},
                    {"Carol", 0, 4}, {"c", 0, 4},    {"", 0, 0},      {"zz", 0x8000001A, 0}};
    for (const Prefix &p : prefixes) {
        MBSCHAR_STRING s = fixture::str(p.prefix);
        uint32_t idx = 0;
        EXPECT_EQ(VorSamrGetDisplayEnumerationIndex(account, 1, &s, &idx), p.status) << p.prefix;
        if (p.status == 0) {
            EXPECT_EQ(idx, p.index) << p.prefix;
        }
    }
}

TEST_F(Sam, LookupsAndAliasMembership) {
    uint32_t u = add_user("looked");
    MBSCHAR_STRING names[4] = {fixture::str("LOOKED"), fixture::str("Domain Users"),
                               fixture::str("nobody"), fixture::str("administrator")};
    SAMPR_ULONG_ARRAY rids{}, use{};
    ASSERT_EQ(VorSamrLookupNamesInDomain(account, 4, names, &rids, &use), 0x107u);
    EXPECT_EQ(rids.Element[0], u);
    EXPECT_EQ(use.Element[0], 1u);
    EXPECT_EQ(use.Element[1], 2u);
    EXPECT_EQ(use.Element[2], 8u);
    lmfree(rids.Element);
    lmfree(use.Element);
    ASSERT_EQ(VorSamrLookupNamesInDomain(account, 1, &names[2], &rids, &use), 0xC0000073u);
    lmfree(rids.Element);
    lmfree(use.Element);
    EXPECT_EQ(VorSamrLookupNamesInDomain(account, 1001, names, &rids, &use), 0xC00000CDu);
    MBSCHAR_STRING users = fixture::str("users");
    ASSERT_EQ(VorSamrLookupNamesInDomain(builtin, 1, &users, &rids, &use), 0u);
    EXPECT_EQ(use.Element[0], 4u);
    lmfree(rids.Element);
    lmfree(use.Element);
    uint32_t ids[3] = {u, 513, 77};
    SAMPR_RETURNED_USTRING_ARRAY rn{};
    ASSERT_EQ(VorSamrLookupIdsInDomain(account, 3, ids, &rn, &use), 0x107u);
    EXPECT_STREQ(rn.Element[0].Buffer, "looked");
    EXPECT_EQ(rn.Element[2].Buffer, nullptr);
    for (uint32_t i = 0; i < rn.Count; i++)
        lmfree(rn.Element[i].Buffer);
    lmfree(rn.Element);
    lmfree(use.Element);
    // Alias RIDs of a SID list in one domain.
    Bytes s1 = account_sid(u), s2 = account_sid(513), bad = {1, 16, 0, 0, 0, 0, 0, 5};
    SAMPR_SID_INFORMATION arr[2] = {{s1.data()}, {s2.data()}};
    SAMPR_PSID_ARRAY list{2, arr};
    SAMPR_ULONG_ARRAY m{};
    ASSERT_EQ(VorSamrGetAliasMembership(builtin, &list, &m), 0u);
    EXPECT_EQ(std::vector<uint32_t>(m.Element, m.Element + m.Count), (std::vector<uint32_t>{545}));
    lmfree(m.Element);
    SAMPR_SID_INFORMATION b1{bad.data()};
    SAMPR_PSID_ARRAY badlist{1, &b1};
    EXPECT_EQ(VorSamrGetAliasMembership(builtin, &badlist, &m), 0xC000000Du);
    SAMPR_HANDLE al = nullptr;
    ASSERT_EQ(VorSamrOpenAlias(builtin, 0xF001F, 551, &al), 0u);
    EXPECT_EQ(VorSamrAddMemberToAlias(al, bad.data()), 0xC000000Du);
    Bytes ghost = account_sid(4321);
    EXPECT_EQ(VorSamrAddMemberToAlias(al, ghost.data()), 0xC000017Au);
    EXPECT_EQ(VorSamrRemoveMemberFromAlias(al, s1.data()), 0xC0000152u);
    EXPECT_EQ(VorSamrAddMemberToAlias(al, s1.data()), 0u);
    EXPECT_EQ(VorSamrAddMemberToAlias(al, s1.data()), 0xC0000153u);
    SAMPR_PSID_ARRAY mem{};
    ASSERT_EQ(VorSamrGetMembersInAlias(al, &mem), 0u);
    ASSERT_EQ(mem.Count, 1u);
    EXPECT_TRUE(RtlEqualSid(mem.Sids[0].SidPointer, s1.data()));
    lmfree(mem.Sids); // one block
    EXPECT_EQ(user_obj(u).u16(SAMP_USER_OPERATOR_COUNT), 1u);
    VorSamrCloseHandle(&al);
    expect_clean_db();
}

TEST_F(Sam, DomainClasses) {
    for (uint32_t c : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 11u, 12u, 13u}) {
        VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
        EXPECT_EQ(VorSamrQueryInformationDomain(account, c, &b), 0u) << c;
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, c);
    }
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
    for (uint32_t c : {0u, 10u, 14u})
        EXPECT_EQ(VorSamrQueryInformationDomain(account, c, &b), 0xC0000003u) << c;
    ASSERT_EQ(VorSamrQueryInformationDomain(account, 5, &b), 0u);
    EXPECT_STREQ(b->Name.Buffer, "TESTDOM");
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 5);
    ASSERT_EQ(VorSamrQueryInformationDomain(builtin, 2, &b), 0u);
    EXPECT_STREQ(b->General.DomainName.Buffer, "Builtin");
    EXPECT_EQ(b->General.AliasCount, 8u);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 2);
    VOR_SAMPR_DOMAIN_INFO_BUFFER set{};
    for (uint32_t c : {2u, 5u, 8u, 10u, 11u, 13u})
        EXPECT_EQ(VorSamrSetInformationDomain(account, c, &set), 0xC0000003u) << c;
    ASSERT_EQ(VorSamrQueryInformationDomain(account, 8, &b), 0u);
    int64_t mc = b->Modified.DomainModifiedCount.QuadPart;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 8);
    set.Role = 2;
    ASSERT_EQ(VorSamrSetInformationDomain(account, 7, &set), 0u);
    set.Role = 4;
    EXPECT_EQ(VorSamrSetInformationDomain(account, 7, &set), 0xC000000Du);
    set.Role = 3;
    ASSERT_EQ(VorSamrSetInformationDomain(account, 7, &set), 0u);
    ASSERT_EQ(VorSamrQueryInformationDomain(account, 13, &b), 0u);
    EXPECT_EQ(b->Modified2.DomainModifiedCount.QuadPart, mc + 2);
    EXPECT_EQ(b->Modified2.ModifiedCountAtLastPromotion.QuadPart, mc + 1);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 13);
    set = {};
    set.Oem = fixture::str("Our domain");
    ASSERT_EQ(VorSamrSetInformationDomain(account, 4, &set), 0u);
    ASSERT_EQ(VorSamrQueryInformationDomain(account, 4, &b), 0u);
    EXPECT_STREQ(b->Oem.Buffer, "Our domain");
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, 4);
    MBSCHAR_STRING nn = fixture::str("NEWDOM");
    ASSERT_EQ(VorSamrSetAccountDomainName(server, &nn), 0u);
    EXPECT_EQ(std::string(SeAccountDomainName.Buffer, SeAccountDomainName.Length), "NEWDOM");
    PSID found = nullptr;
    ASSERT_EQ(VorSamrLookupDomainInSamServer(server, &nn, &found), 0u);
    EXPECT_TRUE(RtlEqualSid(found, SeAccountDomainSid));
    lmfree(found);
    EXPECT_TRUE(ozktest::file_exists(fixture::account_path(true)));
    expect_clean_db();
}

TEST_F(Sam, UserClassesQueryAndControlRules) {
    uint32_t u = add_user("classy");
    ASSERT_EQ(set_clear(u, "Secret-1"), 0u);
    SAMPR_HANDLE h = open_user(u);
    for (uint32_t c : {1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,  10u,
                       11u, 12u, 13u, 14u, 16u, 17u, 19u, 20u, 21u, 22u}) {
        VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
        EXPECT_EQ(VorSamrQueryInformationUser(h, c, &b), 0u) << c;
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, c);
    }
    VOR_SAMPR_USER_INFO_BUFFER *b = nullptr;
    for (uint32_t c : {0u, 15u, 18u, 23u, 24u, 25u, 26u})
        EXPECT_EQ(VorSamrQueryInformationUser(h, c, &b), 0xC0000003u) << c;
    // No query hands out a password form.
    ASSERT_EQ(VorSamrQueryInformationUser(h, 21, &b), 0u);
    EXPECT_EQ(b->All.WhichFields & 0x23000000u, 0u);
    EXPECT_EQ(b->All.NtOwfPassword.Length, 0u);
    EXPECT_EQ(b->All.LmOwfPassword.Length, 0u);
    EXPECT_STREQ(b->All.UserName.Buffer, "classy");
    EXPECT_EQ(b->All.LogonHours.UnitsPerWeek, 168u);
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, 21);
    // Fields follow the access of the handle.
    Caller admin(account_sid(500), {sid_of(SeWorldSid), sid_of(SeAliasAdminsSid)});
    SAMPR_HANDLE weak = open_user_as(&admin, u, USER_READ_GENERAL);
    ASSERT_EQ(VorSamrQueryInformationUser(weak, 21, &b), 0u);
    EXPECT_EQ(b->All.WhichFields, 0x3Fu);
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, 21);
    VorSamrCloseHandle(&weak);
    struct ControlCase {
        uint32_t set, want;
        NTSTATUS status;
    } controls[] = {
        {0x0, 0x10, 0},           // no type keeps the current one
        {0x81, 0x81, 0},          // one type bit
        {0x90, 0x81, 0xC000000D}, // two: refused, nothing changes
        {0x411, 0x11, 0},         // the lock-out bit cannot be set
    };
    for (const ControlCase &c : controls) {
        VOR_SAMPR_USER_INFO_BUFFER s{};
        s.Control = c.set;
        EXPECT_EQ(VorSamrSetInformationUser(h, 16, &s), c.status) << c.set;
        EXPECT_EQ(user_obj(u).u32(SAMP_USER_ACCOUNT_CONTROL), c.want) << c.set;
    }
    // An unlock clears the bad-password count.
    {
        ledger::StoreLock lk(true);
        ledger::Obj o;
        ASSERT_EQ(ledger::load(1, u, SampUserObjectType, o), 0u);
        o.put32(SAMP_USER_ACCOUNT_CONTROL, 0x410);
        o.put16(SAMP_USER_BAD_PASSWORD_COUNT, 5);
        ASSERT_EQ(o.save(), 0u);
    }
    VOR_SAMPR_USER_INFO_BUFFER s{};
    s.Control = 0x10;
    ASSERT_EQ(VorSamrSetInformationUser(h, 16, &s), 0u);
    EXPECT_EQ(user_obj(u).u16(SAMP_USER_BAD_PASSWORD_COUNT), 0u);
    // Class 19 sets the statistics it names; PasswordExpired 1 clears PasswordLastSet.
    s = {};
    s.Internal2.StatisticsToApply = USER_LOGON_STAT_LOGON_COUNT | USER_LOGON_STAT_LAST_LOGON;
    s.Internal2.LogonCount = 9;
    s.Internal2.LastLogon.LowPart = 1234;
    s.Internal2.BadPasswordCount = 3;
    ASSERT_EQ(VorSamrSetInformationUser(h, 19, &s), 0u);
    ledger::Obj o = user_obj(u);
    EXPECT_EQ(o.u16(SAMP_USER_LOGON_COUNT), 9u);
    EXPECT_EQ(o.u32(SAMP_USER_LAST_LOGON), 1234u);
    EXPECT_EQ(o.u16(SAMP_USER_BAD_PASSWORD_COUNT), 0u);
    EXPECT_NE(o.u32(SAMP_USER_PASSWORD_LAST_SET), 0u);
    s = {};
    s.All.WhichFields = USER_ALL_PASSWORDEXPIRED | USER_ALL_FULLNAME | USER_ALL_USERNAME;
    s.All.PasswordExpired = 1;
    s.All.FullName = fixture::str("Classy Person");
    s.All.UserName = fixture::str("renamed");
    ASSERT_EQ(VorSamrSetInformationUser(h, 21, &s), 0u);
    o = user_obj(u);
    EXPECT_EQ(o.u32(SAMP_USER_PASSWORD_LAST_SET), 0u);
    EXPECT_EQ(o.text(SAMP_USER_ATTR_FULL_NAME), "Classy Person");
    MBSCHAR_STRING rn = fixture::str("RENAMED");
    SAMPR_ULONG_ARRAY r{}, us{};
    ASSERT_EQ(VorSamrLookupNamesInDomain(account, 1, &rn, &r, &us), 0u);
    EXPECT_EQ(r.Element[0], u);
    lmfree(r.Element);
    lmfree(us.Element);
    s = {};
    s.PrimaryGroupId = 512;
    EXPECT_EQ(VorSamrSetInformationUser(h, 9, &s), 0xC0000068u);
    VorSamrCloseHandle(&h);
    expect_clean_db();
}

TEST_F(Sam, SecurityObjectMergesOnlyTheNamedParts) {
    uint32_t u = add_user("secured");
    SAMPR_HANDLE h = open_user(u);
    SAMPR_SR_SECURITY_DESCRIPTOR *sd = nullptr;
    ASSERT_EQ(
        VorSamrQuerySecurityObject(h, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &sd),
        0u);
    ASSERT_TRUE(RtlValidSecurityDescriptor(sd->SecurityDescriptor));
    // A descriptor with only a new owner: the DACL stays.
    Bytes self = sid_of(SeAliasAdminsSid);
    SECURITY_DESCRIPTOR abs;
    RtlCreateSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
    RtlSetOwnerSecurityDescriptor(&abs, self.data(), 0);
    uint32_t len = 0;
    RtlMakeSelfRelativeSD(&abs, nullptr, &len);
    Bytes rel(len);
    ASSERT_EQ(RtlMakeSelfRelativeSD(&abs, rel.data(), &len), 0u);
    SAMPR_SR_SECURITY_DESCRIPTOR in{len, rel.data()};
    ASSERT_EQ(VorSamrSetSecurityObject(h, OWNER_SECURITY_INFORMATION, &in), 0u);
    SAMPR_SR_SECURITY_DESCRIPTOR *after = nullptr;
    ASSERT_EQ(VorSamrQuerySecurityObject(h, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                         &after),
              0u);
    EXPECT_EQ(Bytes(after->SecurityDescriptor, after->SecurityDescriptor + after->Length),
              Bytes(sd->SecurityDescriptor, sd->SecurityDescriptor + sd->Length));
    // Absolute or broken descriptors are refused; the SACL needs the privilege.
    SAMPR_SR_SECURITY_DESCRIPTOR absd{(uint32_t)sizeof abs, (uint8_t *)&abs};
    EXPECT_EQ(VorSamrSetSecurityObject(h, OWNER_SECURITY_INFORMATION, &absd), 0xC0000079u);
    Bytes broken = rel;
    broken[0] = 9;
    SAMPR_SR_SECURITY_DESCRIPTOR br{len, broken.data()};
    EXPECT_EQ(VorSamrSetSecurityObject(h, OWNER_SECURITY_INFORMATION, &br), 0xC0000079u);
    Caller plain(account_sid(u), {sid_of(SeWorldSid)});
    SAMPR_HANDLE nodac = open_user_as(&plain, u, USER_READ_GENERAL);
    EXPECT_EQ(VorSamrSetSecurityObject(nodac, DACL_SECURITY_INFORMATION, &in), 0xC0000022u);
    EXPECT_EQ(as(&plain,
                 [&]() { return VorSamrSetSecurityObject(nodac, SACL_SECURITY_INFORMATION, &in); }),
              0xC0000061u);
    VorSamrCloseHandle(&nodac);
    for (auto *p : {sd, after}) {
        lmfree(p->SecurityDescriptor);
        lmfree(p);
    }
    VorSamrCloseHandle(&h);
}

TEST_F(Sam, DownlevelHelpers) {
    uint32_t pr, af;
    struct PrivCase {
        std::vector<uint32_t> aliases;
        uint32_t priv, flags;
    } cases[] = {{{}, 0, 0},           {{546}, 0, 0},   {{545}, 1, 0},       {{547}, 1, 0},
                 {{550, 549}, 1, 0x5}, {{548}, 1, 0x8}, {{544, 548}, 2, 0x8}};
    for (const PrivCase &c : cases) {
        AliasMemberToPriv((uint32_t)c.aliases.size(), c.aliases.data(), &pr, &af);
        EXPECT_EQ(pr, c.priv);
        EXPECT_EQ(af, c.flags);
    }
    LEDGER_GROUP_MEMBERSHIP g[1] = {{512, 7}};
    ASSERT_EQ(GetUserPriv(1234, 1, g, &pr, &af), 0u);
    EXPECT_EQ(pr, 2u); // Domain Admins is in Administrators on a controller
    ASSERT_EQ(GetUserPriv(1234, 0, nullptr, &pr, &af), 0u);
    EXPECT_EQ(pr, 0u);
    EXPECT_EQ(ImportTimeFromDownlevel(0xFFFFFFFFu), 0x7FFFFFFFu);
    EXPECT_EQ(ExportTimeAsDownlevel(0x7FFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(ImportTimeFromDownlevel(1000), 1000u);
    uint8_t hours[21] = {};
    hours[0] = 1; // Sunday 00:00 local
    ImportLogonHours(hours);
    ExportLogonHours(hours);
    EXPECT_EQ(hours[0], 1);
    uint32_t u = add_user("wks");
    MBSCHAR_STRING name = fixture::str("wks");
    MBSCHAR_STRING ws = fixture::str("PC1");
    LEDGER_USER_INFO *ui = nullptr;
    ASSERT_EQ(MsvSamValidate(SeAccountDomainHandle, 1, nullptr, &name, &ws, &SeAccountDomainName,
                             SeAccountDomainSid, &ui),
              0xC0000072u); // created disabled
    VOR_SAMPR_USER_INFO_BUFFER s{};
    s.Control = 0x10;
    SAMPR_HANDLE h = open_user(u);
    ASSERT_EQ(VorSamrSetInformationUser(h, 16, &s), 0u);
    ASSERT_EQ(set_clear(u, "abc"), 0u);
    ASSERT_EQ(MsvSamValidate(SeAccountDomainHandle, 1, nullptr, &name, &ws, &SeAccountDomainName,
                             SeAccountDomainSid, &ui),
              0u);
    EXPECT_EQ(ui->UserId, u);
    lmfree(ui);
    ASSERT_EQ(MsvSamLogoff(SeAccountDomainHandle, 1, &name, &ws), 0u);
    EXPECT_NE(user_obj(u).u32(SAMP_USER_LAST_LOGOFF), 0u);
    VorSamrCloseHandle(&h);
}

} // namespace
