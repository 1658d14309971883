// The samr description against impacket's samr encodings. Each of impacket's requests (with a
// live handle of ours in place of impacket's) reaches a recording manager with the values
// impacket sent, and so does the same request marshalled by our client frame. Each reply is
// compared by value: our server frame marshals the values gen_vectors.py gave impacket, our
// client frame reads impacket's reply, and the values it read, marshalled again by our server
// frame, give the same bytes (referent ids are our own counter, so only values decide).
// Enumeration buffers, look-up arrays, domain classes 1, 2, 3 and 12, user classes 1, 3, 5, 16
// and 21 (and 18 and 24 as sent), display classes 1 to 3 and security descriptors.
#include <gtest/gtest.h>

#include <string>

#include "rpcifs/samr.h"
#include "vectors.h"

using namespace samr;
using namespace ifsloop;
using ifsvec::Bytes;
using ifsvec::Canned;

namespace {

const Bytes &vec(const std::string &name) {
    return ifsvec::vector_of("samr", name);
}

using ifsvec::block;
using ifsvec::hex;
using ifsvec::narrow;
using ifsvec::u16;

OLD_LARGE_INTEGER old(uint32_t low) {
    return {low, 0};
}

const unsigned char Sd[] = {0x01, 0x00, 0x04, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00};

// Every [out] value an operation of this test returns, and its status.
struct Outs {
    uint32_t status = 0;
    uint32_t resume = 0, count = 0, total = 0, returned = 0;
    SAMPR_ENUMERATION_BUFFER *enumbuf = nullptr;
    SAMPR_ULONG_ARRAY a = {}, b = {};
    SAMPR_RETURNED_USTRING_ARRAY names = {};
    VOR_SAMPR_DOMAIN_INFO_BUFFER *domain = nullptr;
    VOR_SAMPR_USER_INFO_BUFFER *user = nullptr;
    SAMPR_DISPLAY_INFO_BUFFER display = {};
    SAMPR_SR_SECURITY_DESCRIPTOR *sd = nullptr;
};

SAMPR_ULONG_ARRAY ulongs(std::initializer_list<uint32_t> v) {
    std::vector<uint32_t> x(v);
    return {(uint32_t)x.size(),
            static_cast<uint32_t *>(block(x.data(), x.size() * sizeof(uint32_t)))};
}

// User class 21 as gen_vectors.py fills it.
void user_all(VOR_SAMPR_USER_ALL_INFORMATION &a) {
    OLD_LARGE_INTEGER *times[] = {&a.LastLogon,      &a.LastLogoff,        &a.PasswordLastSet,
                                  &a.AccountExpires, &a.PasswordCanChange, &a.PasswordMustChange};
    for (uint32_t i = 0; i < 6; i++)
        *times[i] = old(0x1000 + i);
#define NAMED(f) a.f = u16(#f)
    NAMED(UserName);
    NAMED(FullName);
    NAMED(HomeDirectory);
    NAMED(HomeDirectoryDrive);
    NAMED(ScriptPath);
    NAMED(ProfilePath);
    NAMED(AdminComment);
    NAMED(WorkStations);
    NAMED(UserComment);
    NAMED(Parameters);
    NAMED(PrivateData);
#undef NAMED
    a.SecurityDescriptor = {sizeof Sd, static_cast<uint8_t *>(block(Sd, sizeof Sd))};
    a.UserId = 1000;
    a.PrimaryGroupId = 513;
    a.UserAccountControl = 0x10;
    a.WhichFields = 0x00FFFFFF;
    std::vector<uint8_t> hours(1260, 0);
    memset(hours.data(), 0xFF, 21); // 168 units: 21 bytes travel of the 1260
    a.LogonHours = {168, static_cast<uint8_t *>(block(hours.data(), hours.size()))};
    a.BadPasswordCount = 2;
    a.LogonCount = 7;
    a.CountryCode = 1;
    a.CodePage = 437;
    a.NtPasswordPresent = 1;
    a.PrivateDataSensitive = 1;
}

// User classes 3 and 5 as gen_vectors.py fills them: strings their field names, times 0x1000 +
// their place among the times.
uint8_t *hours168() {
    std::vector<uint8_t> hours(1260, 0);
    memset(hours.data(), 0xFF, 21);
    return static_cast<uint8_t *>(block(hours.data(), hours.size()));
}

void user_logon(SAMPR_USER_LOGON_INFORMATION &r) {
#define NAMED(f) r.f = u16(#f)
    NAMED(UserName);
    NAMED(FullName);
    NAMED(HomeDirectory);
    NAMED(HomeDirectoryDrive);
    NAMED(ScriptPath);
    NAMED(ProfilePath);
    NAMED(WorkStations);
#undef NAMED
    OLD_LARGE_INTEGER *times[] = {&r.LastLogon, &r.LastLogoff, &r.PasswordLastSet,
                                  &r.PasswordCanChange, &r.PasswordMustChange};
    for (uint32_t i = 0; i < 5; i++)
        *times[i] = old(0x1000 + i);
    r.UserId = 1000;
    r.PrimaryGroupId = 513;
    r.LogonHours = {168, hours168()};
    r.BadPasswordCount = 2;
    r.LogonCount = 7;
    r.UserAccountControl = 0x10;
}

void user_account(SAMPR_USER_ACCOUNT_INFORMATION &r) {
#define NAMED(f) r.f = u16(#f)
    NAMED(UserName);
    NAMED(FullName);
    NAMED(HomeDirectory);
    NAMED(HomeDirectoryDrive);
    NAMED(ScriptPath);
    NAMED(ProfilePath);
    NAMED(AdminComment);
    NAMED(WorkStations);
#undef NAMED
    OLD_LARGE_INTEGER *times[] = {&r.LastLogon, &r.LastLogoff, &r.PasswordLastSet,
                                  &r.AccountExpires};
    for (uint32_t i = 0; i < 4; i++)
        *times[i] = old(0x1000 + i);
    r.UserId = 1000;
    r.PrimaryGroupId = 513;
    r.LogonHours = {168, hours168()};
    r.BadPasswordCount = 2;
    r.LogonCount = 7;
    r.UserAccountControl = 0x10;
}

template <class R> R *alloc_union() {
    return static_cast<R *>(lmcalloc(1, sizeof(R)));
}

// The values gen_vectors.py gives impacket's reply of the case.
Outs expected(uint32_t op, uint32_t cls) {
    Outs o;
    switch (op) {
    case SamrEnumerateUsersInDomain_op: {
        o.status = 0x105;
        o.resume = 3;
        o.count = 3;
        o.enumbuf = static_cast<SAMPR_ENUMERATION_BUFFER *>(block(nullptr, sizeof *o.enumbuf));
        o.enumbuf->EntriesRead = 3;
        o.enumbuf->Buffer =
            static_cast<SAMPR_RID_ENUMERATION *>(block(nullptr, 3 * sizeof(SAMPR_RID_ENUMERATION)));
        o.enumbuf->Buffer[0] = {500, u16("Administrator")};
        o.enumbuf->Buffer[1] = {501, u16("Guest")};
        o.enumbuf->Buffer[2] = {1000, u16("tuser")};
        break;
    }
    case SamrLookupNamesInDomain_op:
        o.a = ulongs({1000, 500});
        o.b = ulongs({1, 1});
        break;
    case SamrLookupIdsInDomain_op:
        o.names = {2, static_cast<MBSCHAR_STRING *>(block(nullptr, 2 * sizeof(MBSCHAR_STRING)))};
        o.names.Element[0] = u16("Administrator");
        o.names.Element[1] = u16("tuser");
        o.b = ulongs({1, 1});
        break;
    case SamrQueryInformationDomain_op: {
        auto *d = o.domain = alloc_union<VOR_SAMPR_DOMAIN_INFO_BUFFER>();
        if (cls == 1) {
            d->Password = {7, 3, 1, old(0x80000000), old(0)};
        } else if (cls == 2) {
            auto &g = d->General;
            g.ForceLogoff = old(0x7FFFFFFF);
            g.OemInformation = u16("oem");
            g.DomainName = u16("TESTDOM");
            g.ReplicaSource = u16("");
            g.ModifiedCount.QuadPart = 42;
            g.ServerState = 1;
            g.ServerRole = 3;
            g.UasCompatibilityRequired = 1;
            g.UserCount = 3;
            g.GroupCount = 1;
            g.AliasCount = 4;
        } else if (cls == 3) {
            d->Logoff = old(0x7FFFFFFF);
        } else {
            d->Lockout = {old(1800), old(900), 5};
        }
        break;
    }
    case SamrQueryInformationUser_op: {
        auto *u = o.user = alloc_union<VOR_SAMPR_USER_INFO_BUFFER>();
        if (cls == 1)
            u->General = {u16("tuser"), u16("Test User"), 513, u16("a comment"), u16("u")};
        else if (cls == 3)
            user_logon(u->Logon);
        else if (cls == 5)
            user_account(u->Account);
        else if (cls == 16)
            u->Control = 0x210;
        else
            user_all(u->All);
        break;
    }
    case SamrQueryDisplayInformation_op: {
        o.total = 100;
        o.returned = 60;
        o.display.EntriesRead = 2;
        if (cls == 1) {
            auto *e = static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(
                block(nullptr, 2 * sizeof(SAMPR_DOMAIN_DISPLAY_USER)));
            for (uint32_t k = 0; k < 2; k++)
                e[k] = {k + 1,
                        1000 + k,
                        0x10 + k,
                        u16("acct" + std::to_string(k)),
                        u16("c" + std::to_string(k)),
                        u16("Full " + std::to_string(k))};
            o.display.Buffer = e;
        } else {
            // Machines and groups have one layout: index, rid, a word, two strings.
            auto *e = static_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(
                block(nullptr, 2 * sizeof(SAMPR_DOMAIN_DISPLAY_MACHINE)));
            for (uint32_t k = 0; k < 2; k++)
                e[k] = {k + 1, 1000 + k, 0x10 + k, u16("acct" + std::to_string(k)),
                        u16("c" + std::to_string(k))};
            o.display.Buffer = e;
        }
        break;
    }
    case SamrQuerySecurityObject_op:
        o.sd = static_cast<SAMPR_SR_SECURITY_DESCRIPTOR *>(block(nullptr, sizeof *o.sd));
        *o.sd = {sizeof Sd, static_cast<uint8_t *>(block(Sd, sizeof Sd))};
        break;
    }
    return o;
}

// ---- Recording managers: the [in] values as text, the [out] values from the stash ---------

std::string Saw;
Outs Stash;

uint32_t m_connect(uint16_t *, void **h, uint32_t) {
    *h = reinterpret_cast<void *>(0x5A);
    return 0;
}
uint32_t m_close(void **h) {
    *h = nullptr;
    return 0;
}
uint32_t m_enum_users(void *, uint32_t *resume, uint32_t uac, SAMPR_ENUMERATION_BUFFER **buf,
                      uint32_t prefmax, uint32_t *count) {
    Saw = "resume=" + std::to_string(*resume) + " uac=" + std::to_string(uac) +
          " prefmax=" + std::to_string(prefmax);
    *resume = Stash.resume;
    *buf = Stash.enumbuf;
    *count = Stash.count;
    return Stash.status;
}
uint32_t m_lookup_names(void *, uint32_t count, MBSCHAR_STRING *names, SAMPR_ULONG_ARRAY *rids,
                        SAMPR_ULONG_ARRAY *use) {
    Saw = "count=" + std::to_string(count);
    for (uint32_t i = 0; i < count; i++)
        Saw += " " + narrow(names[i]);
    *rids = Stash.a;
    *use = Stash.b;
    return Stash.status;
}
uint32_t m_lookup_ids(void *, uint32_t count, uint32_t *rids, SAMPR_RETURNED_USTRING_ARRAY *names,
                      SAMPR_ULONG_ARRAY *use) {
    Saw = "count=" + std::to_string(count);
    for (uint32_t i = 0; i < count; i++)
        Saw += " " + std::to_string(rids[i]);
    *names = Stash.names;
    *use = Stash.b;
    return Stash.status;
}
uint32_t m_query_domain(void *, uint32_t cls, VOR_SAMPR_DOMAIN_INFO_BUFFER **b) {
    Saw = "class=" + std::to_string(cls);
    *b = Stash.domain;
    return Stash.status;
}
uint32_t m_query_user(void *, uint32_t cls, VOR_SAMPR_USER_INFO_BUFFER **b) {
    Saw = "class=" + std::to_string(cls);
    *b = Stash.user;
    return Stash.status;
}
uint32_t m_set_user(void *, uint32_t cls, VOR_SAMPR_USER_INFO_BUFFER *b) {
    Saw = "class=" + std::to_string(cls);
    if (cls == 18) {
        const SAMPR_USER_INTERNAL1_INFORMATION &i = b->Internal1;
        Saw += " nt=" + hex(i.EncryptedNtOwfPassword, 16) +
               " lm=" + hex(i.EncryptedLmOwfPassword, 16) +
               " present=" + hex(&i.NtPasswordPresent, 3);
    } else if (cls == 24) {
        Saw += " password=" + hex(b->Internal5.UserPassword.Buffer, 516) +
               " expired=" + std::to_string(b->Internal5.PasswordExpired);
    }
    return 0;
}
uint32_t m_query_display(void *, uint32_t cls, uint32_t index, uint32_t count, uint32_t prefmax,
                         uint32_t *total, uint32_t *returned, SAMPR_DISPLAY_INFO_BUFFER *buf) {
    Saw = "class=" + std::to_string(cls) + " index=" + std::to_string(index) +
          " count=" + std::to_string(count) + " prefmax=" + std::to_string(prefmax);
    *total = Stash.total;
    *returned = Stash.returned;
    *buf = Stash.display;
    return Stash.status;
}
uint32_t m_query_sd(void *, uint32_t info, SAMPR_SR_SECURITY_DESCRIPTOR **sd) {
    Saw = "info=" + std::to_string(info);
    *sd = Stash.sd;
    return Stash.status;
}
uint32_t m_set_sd(void *, uint32_t info, SAMPR_SR_SECURITY_DESCRIPTOR *sd) {
    Saw = "info=" + std::to_string(info) + " sd=" + hex(sd->SecurityDescriptor, sd->Length);
    return 0;
}

ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return ifsvec::binding(server());
}
void unbind_loop(void *, RPC_BINDING_HANDLE) {}
void rundown(void *) {}

ndrstub::Server &server() {
    static bool set =
        (set_handle_rundown(rundown), set_client_binding(bind_loop, unbind_loop), true);
    (void)set;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[SamrConnect_op] = ndrstub::manager<m_connect>;
    m[SamrCloseHandle_op] = ndrstub::manager<m_close>;
    m[SamrEnumerateUsersInDomain_op] = ndrstub::manager<m_enum_users>;
    m[SamrLookupNamesInDomain_op] = ndrstub::manager<m_lookup_names>;
    m[SamrLookupIdsInDomain_op] = ndrstub::manager<m_lookup_ids>;
    m[SamrQueryInformationDomain_op] = ndrstub::manager<m_query_domain>;
    m[SamrQueryInformationUser_op] = ndrstub::manager<m_query_user>;
    m[SamrSetInformationUser_op] = ndrstub::manager<m_set_user>;
    m[SamrQueryDisplayInformation_op] = ndrstub::manager<m_query_display>;
    m[SamrQuerySecurityObject_op] = ndrstub::manager<m_query_sd>;
    m[SamrSetSecurityObject_op] = ndrstub::manager<m_set_sd>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

uint32_t call(uint32_t op, std::vector<void *> args) {
    args.push_back(nullptr);
    return ndrstub::call(stubs(), op, args.data());
}

// The case's request made by our client frame on handle h; its [out] values land in o.
uint32_t client(uint32_t op, uint32_t cls, void *h, Outs &o) {
    static const uint16_t none = 0;
    (void)none;
    switch (op) {
    case SamrEnumerateUsersInDomain_op: {
        uint32_t *resume = &o.resume, uac = 0x10, prefmax = 0xFFFFFFFF;
        SAMPR_ENUMERATION_BUFFER **buf = &o.enumbuf;
        uint32_t *count = &o.count;
        return call(op, {&h, &resume, &uac, &buf, &prefmax, &count});
    }
    case SamrLookupNamesInDomain_op: {
        uint32_t count = 2;
        MBSCHAR_STRING names[] = {u16("tuser"), u16("Administrator")};
        MBSCHAR_STRING *p = names;
        SAMPR_ULONG_ARRAY *rids = &o.a, *use = &o.b;
        uint32_t st = call(op, {&h, &count, &p, &rids, &use});
        lmfree(names[0].Buffer);
        lmfree(names[1].Buffer);
        return st;
    }
    case SamrLookupIdsInDomain_op: {
        uint32_t count = 2, ids[] = {500, 1000}, *p = ids;
        SAMPR_RETURNED_USTRING_ARRAY *names = &o.names;
        SAMPR_ULONG_ARRAY *use = &o.b;
        return call(op, {&h, &count, &p, &names, &use});
    }
    case SamrQueryInformationDomain_op: {
        VOR_SAMPR_DOMAIN_INFO_BUFFER **b = &o.domain;
        return call(op, {&h, &cls, &b});
    }
    case SamrQueryInformationUser_op: {
        VOR_SAMPR_USER_INFO_BUFFER **b = &o.user;
        return call(op, {&h, &cls, &b});
    }
    case SamrQueryDisplayInformation_op: {
        uint32_t index = 0, count = 100, prefmax = 0xFFFF;
        uint32_t *total = &o.total, *returned = &o.returned;
        SAMPR_DISPLAY_INFO_BUFFER *b = &o.display;
        return call(op, {&h, &cls, &index, &count, &prefmax, &total, &returned, &b});
    }
    case SamrQuerySecurityObject_op: {
        uint32_t info = 4;
        SAMPR_SR_SECURITY_DESCRIPTOR **sd = &o.sd;
        return call(op, {&h, &info, &sd});
    }
    case SamrSetSecurityObject_op: {
        uint32_t info = 4;
        SAMPR_SR_SECURITY_DESCRIPTOR sd = {sizeof Sd, const_cast<uint8_t *>(Sd)}, *p = &sd;
        return call(op, {&h, &info, &p});
    }
    case SamrSetInformationUser_op: {
        VOR_SAMPR_USER_INFO_BUFFER b = {};
        if (cls == 18) {
            for (int i = 0; i < 16; i++)
                b.Internal1.EncryptedNtOwfPassword[i] = (uint8_t)i;
            b.Internal1.NtPasswordPresent = 1;
        } else {
            for (int i = 0; i < 516; i++)
                b.Internal5.UserPassword.Buffer[i] = (uint8_t)i;
            b.Internal5.PasswordExpired = 1;
        }
        VOR_SAMPR_USER_INFO_BUFFER *p = &b;
        return call(op, {&h, &cls, &p});
    }
    }
    return 0xFFFFFFFF;
}

struct Case {
    uint32_t op;
    uint32_t cls;
    const char *name; // of the vectors, without ".req"/".rep"
    std::string in;   // what the manager reads from either request
    bool reply;       // a reply vector to compare
};

std::string password_hex() {
    std::string h;
    char two[3];
    for (int i = 0; i < 516; i++) {
        snprintf(two, sizeof two, "%02x", i & 0xFF);
        h += two;
    }
    return h;
}

TEST(SamrVectors, RequestsAndRepliesByValue) {
    const Case cases[] = {
        {SamrEnumerateUsersInDomain_op, 0, "SamrEnumerateUsersInDomain",
         "resume=0 uac=16 prefmax=4294967295", true},
        {SamrLookupNamesInDomain_op, 0, "SamrLookupNamesInDomain", "count=2 tuser Administrator",
         true},
        {SamrLookupIdsInDomain_op, 0, "SamrLookupIdsInDomain", "count=2 500 1000", true},
        {SamrQueryInformationDomain_op, 1, "SamrQueryInformationDomain.%.1", "class=1", true},
        {SamrQueryInformationDomain_op, 2, "SamrQueryInformationDomain.%.2", "class=2", true},
        {SamrQueryInformationDomain_op, 3, "SamrQueryInformationDomain.%.3", "class=3", true},
        {SamrQueryInformationDomain_op, 12, "SamrQueryInformationDomain.%.12", "class=12", true},
        {SamrQueryInformationUser_op, 1, "SamrQueryInformationUser.%.1", "class=1", true},
        {SamrQueryInformationUser_op, 3, "SamrQueryInformationUser.%.3", "class=3", true},
        {SamrQueryInformationUser_op, 5, "SamrQueryInformationUser.%.5", "class=5", true},
        {SamrQueryInformationUser_op, 16, "SamrQueryInformationUser.%.16", "class=16", true},
        {SamrQueryInformationUser_op, 21, "SamrQueryInformationUser.%.21", "class=21", true},
        {SamrSetInformationUser_op, 18, "SamrSetInformationUser.%.18",
         "class=18 nt=000102030405060708090a0b0c0d0e0f lm=00000000000000000000000000000000 "
         "present=010000",
         false},
        {SamrSetInformationUser_op, 24, "SamrSetInformationUser.%.24",
         "class=24 password=" + password_hex() + " expired=1", false},
        {SamrQueryDisplayInformation_op, 1, "SamrQueryDisplayInformation.%.1",
         "class=1 index=0 count=100 prefmax=65535", true},
        {SamrQueryDisplayInformation_op, 2, "SamrQueryDisplayInformation.%.2",
         "class=2 index=0 count=100 prefmax=65535", true},
        {SamrQueryDisplayInformation_op, 3, "SamrQueryDisplayInformation.%.3",
         "class=3 index=0 count=100 prefmax=65535", true},
        {SamrQuerySecurityObject_op, 0, "SamrQuerySecurityObject", "info=4", true},
        {SamrSetSecurityObject_op, 0, "SamrSetSecurityObject", "info=4 sd=" + hex(Sd, sizeof Sd),
         false},
    };
    in_task([&] {
        ifsvec::binding(server());
        void *h = nullptr;
        uint16_t *none = nullptr;
        uint32_t access = 0;
        void **ph = &h;
        ASSERT_EQ(call(SamrConnect_op, {&none, &ph, &access}), 0u);
        ASSERT_NE(h, nullptr);
        for (const Case &c : cases) {
            std::string base = c.name;
            auto named = [&](const char *what) {
                std::string n = base;
                size_t at = n.find('%');
                return at == std::string::npos ? n + "." + what : n.replace(at, 1, what);
            };
            std::string what = base.substr(0, base.find(".%")) + " " + std::to_string(c.cls) + " ";
            // Our client's request; the values it reads from impacket's reply (or from a status
            // alone where impacket's reply is that).
            Outs got;
            Canned = c.reply ? vec(named("rep")) : le32(0);
            uint32_t got_status = client(c.op, c.cls, h, got);
            Canned.clear();
            Bytes ours = LastRequest;
            ASSERT_GE(ours.size(), 20u) << what;
            got.status = got_status;
            // impacket's request on our live handle, then our own request: the same values.
            Bytes theirs = vec(named("req"));
            ASSERT_GE(theirs.size(), 20u) << what;
            std::copy(ours.begin(), ours.begin() + 20, theirs.begin());
            Saw.clear();
            Stash = expected(c.op, c.cls);
            Served a = serve_raw(server(), c.op, theirs);
            ASSERT_EQ(a.status, 0u) << what << "impacket's request";
            EXPECT_EQ(Saw, c.in) << what << "impacket's request";
            Saw.clear();
            Stash = expected(c.op, c.cls);
            Served b = serve_raw(server(), c.op, ours);
            ASSERT_EQ(b.status, 0u) << what << "our request";
            EXPECT_EQ(Saw, c.in) << what << "our request";
            EXPECT_EQ(hex(a.reply.data(), a.reply.size()), hex(b.reply.data(), b.reply.size()))
                << what;
            if (!c.reply)
                continue;
            // impacket's reply as our client read it, marshalled again: our values.
            Stash = got;
            Served again = serve_raw(server(), c.op, ours);
            ASSERT_EQ(again.status, 0u) << what;
            EXPECT_EQ(hex(again.reply.data(), again.reply.size()),
                      hex(a.reply.data(), a.reply.size()))
                << what << "impacket's reply read back";
        }
        void **close = &h;
        EXPECT_EQ(call(SamrCloseHandle_op, {&close}), 0u);
    });
}

} // namespace
