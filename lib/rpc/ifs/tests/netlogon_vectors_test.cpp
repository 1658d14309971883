// The netlogon description against impacket's nrpc encodings: the interactive (1), network (2)
// and service (3) logon information of impacket's NetrLogonSamLogon requests and of our
// client's reach the recording manager with the same values, and impacket's reply with a level
// 2 validation record, read by our client and marshalled again by our server frame, gives the
// bytes our server frame makes of the values gen_vectors.py gave impacket; so do NetrDatabaseSync
// and its delta array of a domain (1), a group (2), a user (5), an alias (9), a policy (13), a
// trusted domain (14), an account (16) and a secret (18).
#include <gtest/gtest.h>

#include <string>

#include "rpcifs/netlogon.h"
#include "vectors.h"

using namespace netlogon;
using namespace ifsloop;
using ifsvec::Block;
using ifsvec::Bytes;
using ifsvec::Canned;
using ifsvec::hex;
using ifsvec::narrow;
using ifsvec::u16;

namespace {

const Bytes &vec(const std::string &name) {
    return ifsvec::vector_of("netlogon", name);
}

NETLOGON_AUTHENTICATOR authenticator(uint8_t seed) {
    NETLOGON_AUTHENTICATOR a;
    for (int i = 0; i < 8; i++)
        a.Credential.data[i] = uint8_t(seed + i);
    a.Timestamp = 0x5F5E100 + seed;
    return a;
}

// A counted UTF-16 string inside the block.
MBSCHAR_STRING in_block(Block &b, const std::string &text) {
    std::string w;
    for (char c : text)
        w += std::string{c, '\0'};
    char *p = b.take<char>(w.size() ? w.size() : 1);
    memcpy(p, w.data(), w.size());
    return {(uint16_t)w.size(), (uint16_t)w.size(), p};
}

// The level 2 validation record gen_vectors.py fills, as one block (allocate-all-nodes).
NETLOGON_VALIDATION_SAM_INFO *validation() {
    Block b(1024);
    auto *v = b.take<NETLOGON_VALIDATION_SAM_INFO>();
    OLD_LARGE_INTEGER *times[] = {&v->LogonTime,         &v->LogoffTime,
                                  &v->KickOffTime,       &v->PasswordLastSet,
                                  &v->PasswordCanChange, &v->PasswordMustChange};
    for (uint32_t i = 0; i < 6; i++)
        *times[i] = {0x2000 + i, 0};
    v->EffectiveName = in_block(b, "tuser");
    v->FullName = in_block(b, "Test User");
    v->LogonScript = in_block(b, "");
    v->ProfilePath = in_block(b, "");
    v->HomeDirectory = in_block(b, "");
    v->HomeDirectoryDrive = in_block(b, "");
    v->LogonCount = 3;
    v->BadPasswordCount = 1;
    v->UserId = 1000;
    v->PrimaryGroupId = 513;
    v->GroupCount = 2;
    v->GroupIds = b.take<SAMPR_GROUP_MEMBERSHIP>(2);
    v->GroupIds[0] = {513, 7};
    v->GroupIds[1] = {1001, 7};
    v->UserFlags = 0x20;
    for (int i = 0; i < 16; i++)
        v->UserSessionKey[i] = uint8_t(0x60 + i);
    v->LogonServer = in_block(b, "TESTSRV");
    v->LogonDomainName = in_block(b, "TESTDOM");
    auto *sid = reinterpret_cast<SID *>(b.take<uint32_t>(6));
    sid->Revision = 1;
    sid->SubAuthorityCount = 4;
    sid->IdentifierAuthority.Value[5] = 5;
    uint32_t subs[] = {21, 1, 2, 3};
    memcpy(sid->SubAuthority, subs, sizeof subs);
    v->LogonDomainId = sid;
    for (uint32_t k = 0; k < 10; k++)
        v->ExpansionRoom[k] = k;
    return v;
}

struct Outs {
    uint32_t status = 0;
    NETLOGON_AUTHENTICATOR ret = {};
    NETLOGON_VALIDATION validation = {};
    uint8_t authoritative = 0;
} Stash;
std::string Saw;

std::string identity(const NETLOGON_LOGON_IDENTITY_INFO &i) {
    return narrow(i.LogonDomainName) + " control=" + std::to_string(i.ParameterControl) +
           " id=" + std::to_string(i.LogonId.LowPart) + "/" + std::to_string(i.LogonId.HighPart) +
           " " + narrow(i.UserName) + " " + narrow(i.Workstation);
}

uint32_t m_logon(char *server, char *computer, NETLOGON_AUTHENTICATOR *auth,
                 NETLOGON_AUTHENTICATOR *ret, uint16_t level, NETLOGON_LEVEL *logon,
                 uint16_t vlevel, NETLOGON_VALIDATION *v, uint8_t *authoritative) {
    Saw = ifsvec::text(server) + " " + ifsvec::text(computer) +
          " auth=" + (auth ? hex(auth, sizeof *auth) : "none") +
          " ret=" + (ret ? hex(ret, sizeof *ret) : "none") + " level=" + std::to_string(level) +
          " validation=" + std::to_string(vlevel) + " ";
    if (level == 2 && logon->LogonNetwork) {
        const NETLOGON_NETWORK_INFO &n = *logon->LogonNetwork;
        Saw += identity(n.Identity) + " challenge=" + hex(n.LmChallenge, 8) +
               " nt=" + hex(n.NtChallengeResponse.Buffer, n.NtChallengeResponse.Length) +
               " lm=" + hex(n.LmChallengeResponse.Buffer, n.LmChallengeResponse.Length);
    } else if ((level == 1 || level == 3) && logon->LogonInteractive) {
        const NETLOGON_INTERACTIVE_INFO &i = *logon->LogonInteractive;
        Saw += identity(i.Identity) + " lm=" + hex(i.LmOwfPassword, 16) +
               " nt=" + hex(i.NtOwfPassword, 16);
    }
    if (ret)
        *ret = Stash.ret;
    *v = Stash.validation;
    *authoritative = Stash.authoritative;
    return Stash.status;
}

ndrstub::Server &server();
RPC_BINDING_HANDLE bind_loop(void *) {
    return ifsvec::binding(server());
}
void unbind_loop(void *, RPC_BINDING_HANDLE) {}

ndrstub::Server &server() {
    static bool set = (set_client_binding(bind_loop, unbind_loop), true);
    (void)set;
    std::vector<ndrstub::Manager> m(OperationCount);
    m[NetrLogonSamLogon_op] = ndrstub::manager<m_logon>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

NETLOGON_LOGON_IDENTITY_INFO ident(std::vector<void *> &frees) {
    NETLOGON_LOGON_IDENTITY_INFO i = {};
    i.LogonDomainName = u16("TESTDOM");
    i.ParameterControl = 0x20;
    i.UserName = u16("tuser");
    i.Workstation = u16("WKS1");
    frees.insert(frees.end(), {i.LogonDomainName.Buffer, i.UserName.Buffer, i.Workstation.Buffer});
    return i;
}

// Our client's NetrLogonSamLogon at the level with the values gen_vectors.py gives impacket.
uint32_t client(uint16_t level, Outs &o) {
    std::vector<void *> frees;
    NETLOGON_INTERACTIVE_INFO interactive = {};
    NETLOGON_NETWORK_INFO network = {};
    NETLOGON_LEVEL logon = {};
    std::string nt;
    if (level == 2) {
        network.Identity = ident(frees);
        for (int i = 0; i < 8; i++)
            network.LmChallenge[i] = uint8_t(0x11 + i);
        for (int i = 0; i < 24; i++)
            nt += char(0x40 + i);
        network.NtChallengeResponse = {24, 24, nt.data()};
        logon.LogonNetwork = &network;
    } else {
        interactive.Identity = ident(frees);
        for (int i = 0; i < 16; i++) {
            interactive.LmOwfPassword[i] = uint8_t(0x20 + i);
            interactive.NtOwfPassword[i] = uint8_t(0x30 + i);
        }
        logon.LogonInteractive = &interactive;
    }
    const char *server = "\\\\TESTSRV", *computer = "WKS1";
    NETLOGON_AUTHENTICATOR auth = authenticator(1), *pa = &auth, *pr = &o.ret;
    o.ret = authenticator(0);
    uint16_t vlevel = 2;
    NETLOGON_LEVEL *pl = &logon;
    NETLOGON_VALIDATION *pv = &o.validation;
    uint8_t *pauth = &o.authoritative;
    void *args[] = {&server, &computer, &pa, &pr, &level, &pl, &vlevel, &pv, &pauth, nullptr};
    uint32_t st = ndrstub::call(stubs(), NetrLogonSamLogon_op, args);
    for (void *p : frees)
        lmfree(p);
    return st;
}

TEST(NetlogonVectors, SamLogonByValue) {
    const NETLOGON_AUTHENTICATOR one = authenticator(1), zero = authenticator(0);
    const std::string head =
        "\\\\TESTSRV WKS1 auth=" + hex(&one, sizeof one) + " ret=" + hex(&zero, sizeof zero);
    const std::string who = "TESTDOM control=32 id=0/0 tuser WKS1";
    const std::string owf =
        " lm=202122232425262728292a2b2c2d2e2f nt=303132333435363738393a3b3c3d3e3f";
    struct {
        uint16_t level;
        std::string in;
    } cases[] = {
        {1, head + " level=1 validation=2 " + who + owf},
        {2, head + " level=2 validation=2 " + who +
                " challenge=1112131415161718 nt=" + hex("@ABCDEFGHIJKLMNOPQRSTUVW", 24) + " lm="},
        {3, head + " level=3 validation=2 " + who + owf},
    };
    ifsvec::binding(server());
    for (const auto &c : cases) {
        std::string what = "level " + std::to_string(c.level) + " ";
        Outs got;
        Canned = vec("NetrLogonSamLogon.rep");
        got.status = client(c.level, got);
        Canned.clear();
        Bytes ours = LastRequest;
        auto expected = [] {
            Outs o;
            o.ret = authenticator(9);
            o.validation.ValidationSam = validation();
            o.authoritative = 1;
            return o;
        };
        Saw.clear();
        Stash = expected();
        Served a = serve_raw(server(), NetrLogonSamLogon_op,
                             vec("NetrLogonSamLogon.req." + std::to_string(c.level)));
        ASSERT_EQ(a.status, 0u) << what << "impacket's request";
        EXPECT_EQ(Saw, c.in) << what << "impacket's request";
        Saw.clear();
        Stash = expected();
        Served b = serve_raw(server(), NetrLogonSamLogon_op, ours);
        ASSERT_EQ(b.status, 0u) << what << "our request";
        EXPECT_EQ(Saw, c.in) << what << "our request";
        EXPECT_EQ(hex(a.reply.data(), a.reply.size()), hex(b.reply.data(), b.reply.size())) << what;
        ASSERT_NE(got.validation.ValidationSam, nullptr) << what;
        Stash = got;
        Served again = serve_raw(server(), NetrLogonSamLogon_op, ours);
        ASSERT_EQ(again.status, 0u) << what;
        EXPECT_EQ(hex(again.reply.data(), again.reply.size()), hex(b.reply.data(), b.reply.size()))
            << what << "impacket's reply read back";
    }
}

// A network logon written by hand in both byte orders (with a logon id of two distinct words)
// reaches the manager with the same values, each word in its place.
TEST(NetlogonVectors, BigEndianLogonDecodesAlike) {
    const NETLOGON_AUTHENTICATOR one = authenticator(1), zero = authenticator(0);
    const std::string in =
        "\\\\TESTSRV WKS1 auth=" + hex(&one, sizeof one) + " ret=" + hex(&zero, sizeof zero) +
        " level=2 validation=2 TESTDOM control=32 id=" + std::to_string(0x11223344u) + "/" +
        std::to_string(0x55667788) +
        " tuser WKS1 challenge=1112131415161718 nt=" + hex("@ABCDEFGHIJKLMNOPQRSTUVW", 24) + " lm=";
    ifsvec::binding(server());
    std::string replies[2];
    for (int big = 0; big < 2; big++) {
        std::string what = big ? "big-endian" : "little-endian";
        Saw.clear();
        Stash = {};
        Stash.validation.ValidationSam = validation();
        Served s =
            serve_raw(server(), NetrLogonSamLogon_op,
                      vec(std::string("NetrLogonSamLogon.req.2.") + (big ? "big" : "little")),
                      big ? 0x00 : 0x10);
        ASSERT_EQ(s.status, 0u) << what;
        EXPECT_EQ(Saw, in) << what;
        replies[big] = hex(s.reply.data(), s.reply.size());
    }
    EXPECT_EQ(replies[0], replies[1]) << "the reply is little-endian either way";
}

// ---- NetrDatabaseSync ---------------------------------------------------------------------

NETLOGON_DELTA_ENUM_ARRAY *SyncStash;
uint32_t SyncContext;

using ifsvec::block;

// The four spare strings (empty) and words (1 to 4) of a delta record.
template <class R> void fill_spares(R &r, bool first_is_comment = false) {
    r.DummyString1 = u16(first_is_comment ? "comment" : "");
    r.DummyString2 = u16("");
    r.DummyString3 = u16("");
    r.DummyString4 = u16("");
    r.DummyLong1 = 1;
    r.DummyLong2 = 2;
    r.DummyLong3 = 3;
    r.DummyLong4 = 4;
}

const unsigned char Sd[] = {0x01, 0x00, 0x04, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00};

template <class R> void fill_sd(R &r) {
    r.SecurityInformation = 4;
    r.SecurityDescriptor = {sizeof Sd, static_cast<uint8_t *>(block(Sd, sizeof Sd))};
}

NLPR_CR_CIPHER_VALUE cipher(const std::string &v) {
    return {(uint32_t)v.size(), (uint32_t)v.size(),
            static_cast<uint8_t *>(block(v.data(), v.size()))};
}

PSID sid_of(std::initializer_list<uint32_t> subs) {
    auto *sid = static_cast<SID *>(block(nullptr, 8 + 4 * subs.size()));
    sid->Revision = 1;
    sid->SubAuthorityCount = (uint8_t)subs.size();
    sid->IdentifierAuthority.Value[5] = 5;
    size_t i = 0;
    for (uint32_t v : subs)
        sid->SubAuthority[i++] = v;
    return sid;
}

QUOTA_LIMITS quota() {
    return {1, 2, 3, 4, 5, {6, 0}};
}

uint32_t *ulongs(std::initializer_list<uint32_t> v) {
    std::vector<uint32_t> x(v);
    return static_cast<uint32_t *>(block(x.data(), x.size() * 4));
}

NETLOGON_DELTA_ENUM_ARRAY *sync_deltas() {
    auto *a =
        static_cast<NETLOGON_DELTA_ENUM_ARRAY *>(block(nullptr, sizeof(NETLOGON_DELTA_ENUM_ARRAY)));
    a->CountReturned = 8;
    a->Deltas = static_cast<NETLOGON_DELTA_ENUM *>(block(nullptr, 8 * sizeof(NETLOGON_DELTA_ENUM)));
    NETLOGON_DELTA_ENUM *e = a->Deltas;
    auto *dm = static_cast<NETLOGON_DELTA_DOMAIN *>(block(nullptr, sizeof(NETLOGON_DELTA_DOMAIN)));
    dm->DomainName = u16("TESTDOM");
    dm->OemInformation = u16("");
    dm->ForceLogoff = {0x7FFFFFFF, 0};
    dm->MinPasswordLength = 7;
    dm->PasswordHistoryLength = 3;
    dm->MaxPasswordAge = {0x1000, 0};
    dm->MinPasswordAge = {0, 0};
    dm->DomainModifiedCount.QuadPart = 42;
    dm->DomainCreationTime = {0x1234, 0};
    fill_sd(*dm);
    fill_spares(*dm); // the lock-out record (DummyString1) empty, PasswordProperties 1
    e->DeltaType = AddOrChangeDomain;
    e->DeltaID.Rid = 0;
    e->DeltaUnion.DeltaDomain = dm;
    e++;
    auto *g = static_cast<NETLOGON_DELTA_GROUP *>(block(nullptr, sizeof(NETLOGON_DELTA_GROUP)));
    g->Name = u16("Domain Users");
    g->RelativeId = 513;
    g->Attributes = 7;
    g->AdminComment = u16("all users");
    fill_sd(*g);
    fill_spares(*g);
    e->DeltaType = AddOrChangeGroup;
    e->DeltaID.Rid = 513;
    e->DeltaUnion.DeltaGroup = g;
    e++;
    auto *u = static_cast<NETLOGON_DELTA_USER *>(block(nullptr, sizeof(NETLOGON_DELTA_USER)));
    u->UserName = u16("tuser");
    u->FullName = u16("Test User");
    u->UserId = 1000;
    u->PrimaryGroupId = 513;
    u->HomeDirectory = u16("");
    u->HomeDirectoryDrive = u16("");
    u->ScriptPath = u16("");
    u->Description = u16("d");
    u->WorkStations = u16("");
    u->LastLogon = {0x100, 0};
    u->LastLogoff = {0, 0};
    std::vector<uint8_t> hours(1260, 0);
    memset(hours.data(), 0xFF, 21); // 168 units: 21 of the 1260 bytes travel
    u->LogonHours = {168, static_cast<uint8_t *>(block(hours.data(), hours.size()))};
    u->BadPasswordCount = 1;
    u->LogonCount = 2;
    u->PasswordLastSet = {0x200, 0};
    u->AccountExpires = {0x7FFFFFFF, 0};
    u->UserAccountControl = 0x10;
    for (int i = 0; i < 16; i++) {
        u->EncryptedNtOwfPassword[i] = uint8_t(i);
        u->EncryptedLmOwfPassword[i] = uint8_t(16 + i);
    }
    u->NtPasswordPresent = 1;
    u->LmPasswordPresent = 1;
    u->UserComment = u16("");
    u->Parameters = u16("");
    fill_sd(*u);
    fill_spares(*u); // the profile path (DummyString1) empty
    e->DeltaType = AddOrChangeUser;
    e->DeltaID.Rid = 1000;
    e->DeltaUnion.DeltaUser = u;
    e++;
    auto *al = static_cast<NETLOGON_DELTA_ALIAS *>(block(nullptr, sizeof(NETLOGON_DELTA_ALIAS)));
    al->Name = u16("Administrators");
    al->RelativeId = 544;
    fill_sd(*al);
    fill_spares(*al, true);
    e->DeltaType = AddOrChangeAlias;
    e->DeltaID.Rid = 544;
    e->DeltaUnion.DeltaAlias = al;
    e++;
    auto *po = static_cast<NETLOGON_DELTA_POLICY *>(block(nullptr, sizeof(NETLOGON_DELTA_POLICY)));
    po->MaximumLogSize = 512;
    po->AuditRetentionPeriod = {0x10, 0};
    po->AuditingMode = 1;
    po->MaximumAuditEventCount = 7;
    po->EventAuditingOptions = ulongs({0, 1, 2, 3, 1, 2, 3});
    po->PrimaryDomainName = u16("TESTDOM");
    po->PrimaryDomainSid = sid_of({21, 1, 2, 3});
    po->QuotaLimits = quota();
    po->ModifiedId.QuadPart = 99;
    po->DatabaseCreationTime = {0x1234, 0};
    fill_sd(*po);
    fill_spares(*po);
    e->DeltaType = AddOrChangeLsaPolicy;
    e->DeltaID.Sid = sid_of({21, 1, 2, 3});
    e->DeltaUnion.DeltaPolicy = po;
    e++;
    auto *t = static_cast<NETLOGON_DELTA_TRUSTED_DOMAINS *>(
        block(nullptr, sizeof(NETLOGON_DELTA_TRUSTED_DOMAINS)));
    t->DomainName = u16("OTHERDOM");
    t->NumControllerEntries = 2;
    t->ControllerNames = static_cast<MBSCHAR_STRING *>(block(nullptr, 2 * sizeof(MBSCHAR_STRING)));
    t->ControllerNames[0] = u16("DC1");
    t->ControllerNames[1] = u16("DC2");
    fill_sd(*t);
    fill_spares(*t);
    auto *sid = static_cast<SID *>(block(nullptr, 8 + 16));
    sid->Revision = 1;
    sid->SubAuthorityCount = 4;
    sid->IdentifierAuthority.Value[5] = 5;
    uint32_t subs[] = {21, 7, 8, 9};
    memcpy(sid->SubAuthority, subs, sizeof subs);
    e->DeltaType = AddOrChangeLsaTDomain;
    e->DeltaID.Sid = sid;
    e->DeltaUnion.DeltaTDomains = t;
    e++;
    auto *ac =
        static_cast<NETLOGON_DELTA_ACCOUNTS *>(block(nullptr, sizeof(NETLOGON_DELTA_ACCOUNTS)));
    ac->PrivilegeEntries = 2;
    ac->PrivilegeControl = 1;
    ac->PrivilegeAttributes = ulongs({3, 0});
    ac->PrivilegeNames = static_cast<MBSCHAR_STRING *>(block(nullptr, 2 * sizeof(MBSCHAR_STRING)));
    ac->PrivilegeNames[0] = u16("SeBackupPrivilege");
    ac->PrivilegeNames[1] = u16("SeRestorePrivilege");
    ac->QuotaLimits = quota();
    ac->SystemAccessFlags = 0x10;
    fill_sd(*ac);
    fill_spares(*ac);
    e->DeltaType = AddOrChangeLsaAccount;
    e->DeltaID.Sid = sid_of({32, 544});
    e->DeltaUnion.DeltaAccounts = ac;
    e++;
    auto *sec = static_cast<NETLOGON_DELTA_SECRET *>(block(nullptr, sizeof(NETLOGON_DELTA_SECRET)));
    sec->CurrentValue = cipher("current");
    sec->CurrentValueSetTime = {0x3000, 0};
    sec->OldValue = cipher("old");
    sec->OldValueSetTime = {0x2FFF, 0};
    fill_sd(*sec);
    fill_spares(*sec);
    e->DeltaType = AddOrChangeLsaSecret;
    e->DeltaID.Name = static_cast<char *>(block("G$OzkSecret", 12));
    e->DeltaUnion.DeltaSecret = sec;
    return a;
}

uint32_t m_sync(char *primary, char *computer, NETLOGON_AUTHENTICATOR *auth,
                NETLOGON_AUTHENTICATOR *ret, uint32_t db, uint32_t *context,
                NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred) {
    Saw = ifsvec::text(primary) + " " + ifsvec::text(computer) +
          " auth=" + (auth ? hex(auth, sizeof *auth) : "none") +
          " ret=" + (ret ? hex(ret, sizeof *ret) : "none") + " db=" + std::to_string(db) +
          " context=" + std::to_string(*context) + " preferred=" + std::to_string(preferred);
    if (ret)
        *ret = Stash.ret;
    *context = SyncContext;
    *deltas = SyncStash;
    return 0;
}

ndrstub::Server &sync_server() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[NetrDatabaseSync_op] = ndrstub::manager<m_sync>;
    static ndrstub::Server s(stubs(), ClientRecord, m);
    return s;
}

TEST(NetlogonVectors, DatabaseSyncDeltasByValue) {
    server(); // the client binding
    ifsvec::binding(sync_server());
    const NETLOGON_AUTHENTICATOR one = authenticator(1), zero = authenticator(0);
    const std::string in = "\\\\TESTSRV BDC1 auth=" + hex(&one, sizeof one) +
                           " ret=" + hex(&zero, sizeof zero) + " db=0 context=0 preferred=65535";
    // Our client's request, reading impacket's reply.
    const char *primary = "\\\\TESTSRV", *computer = "BDC1";
    NETLOGON_AUTHENTICATOR auth = one, ret = zero, *pa = &auth, *pr = &ret;
    uint32_t db = 0, context = 0, *pc = &context, preferred = 0xFFFF;
    NETLOGON_DELTA_ENUM_ARRAY *got = nullptr, **pg = &got;
    Canned = vec("NetrDatabaseSync.rep");
    void *args[] = {&primary, &computer, &pa, &pr, &db, &pc, &pg, &preferred, nullptr};
    EXPECT_EQ(ndrstub::call(stubs(), NetrDatabaseSync_op, args), 0u);
    Canned.clear();
    Bytes ours = LastRequest;
    EXPECT_EQ(context, 4u);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->CountReturned, 8u);
    Stash.ret = authenticator(9);
    SyncContext = 4;
    Saw.clear();
    SyncStash = sync_deltas();
    Served a = serve_raw(sync_server(), NetrDatabaseSync_op, vec("NetrDatabaseSync.req"));
    ASSERT_EQ(a.status, 0u) << "impacket's request";
    EXPECT_EQ(Saw, in) << "impacket's request";
    Saw.clear();
    SyncStash = sync_deltas();
    Served b = serve_raw(sync_server(), NetrDatabaseSync_op, ours);
    ASSERT_EQ(b.status, 0u) << "our request";
    EXPECT_EQ(Saw, in) << "our request";
    EXPECT_EQ(hex(a.reply.data(), a.reply.size()), hex(b.reply.data(), b.reply.size()));
    SyncStash = got;
    Served again = serve_raw(sync_server(), NetrDatabaseSync_op, ours);
    ASSERT_EQ(again.status, 0u);
    EXPECT_EQ(hex(again.reply.data(), again.reply.size()), hex(b.reply.data(), b.reply.size()))
        << "impacket's reply read back";
}

} // namespace
