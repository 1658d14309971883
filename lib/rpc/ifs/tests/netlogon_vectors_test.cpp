// The netlogon description against impacket's nrpc encodings of NetrLogonSamLogon: the
// interactive (1), network (2) and service (3) logon information of impacket's requests and of
// our client's reach the recording manager with the same values, and impacket's reply with a
// level 2 validation record, read by our client and marshalled again by our server frame, gives
// the bytes our server frame makes of the values gen_vectors.py gave impacket.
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

std::map<std::string, Bytes> &vectors() {
    static std::map<std::string, Bytes> v = ifsvec::read("netlogon");
    return v;
}
const Bytes &vec(const std::string &name) {
    static const Bytes none;
    auto it = vectors().find(name);
    EXPECT_NE(it, vectors().end()) << name;
    return it == vectors().end() ? none : it->second;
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

} // namespace
