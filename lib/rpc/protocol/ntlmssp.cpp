// NTLMSSP authentication of binds: the negotiate message of a bind is answered with a challenge
// in the bind_ack, the client's auth3 carries the authenticate message, the accounts calls the
// program installed check its responses, and the caller's token is built for the managers to
// inquire. Requests
// run whether or not the exchange succeeded. No key, challenge or response is ever traced.
#include <string.h>

#include <algorithm>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/netbios.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "ncacn.h"
#include "rpc/ntlmcheck.h"
#include "rpcpriv.h"
#include "secstore/security.h"

namespace rpc {

namespace {

// How long a bind's exchange waits for the client's auth3.
constexpr int kAuth3WaitSeconds = 30;
constexpr size_t kPrincipalMax = 80;
constexpr uint32_t kNameMax = 256;

// Negotiate flags.
constexpr uint32_t kUnicode = 0x01, kOem = 0x02, kSign = 0x10, kSeal = 0x20, kLmKey = 0x80;
constexpr uint32_t kNtlm = 0x200, kNtOnly = 0x100, kAlwaysSign = 0x8000;
constexpr uint32_t kTargetDomain = 0x10000, kTargetServer = 0x20000, kTargetInfo = 0x00800000;

enum State : int { kFailed = 0, kChallenged = 2, kAuthenticated = 4 };

struct ServerAuthInfo {
    char principal[kPrincipalMax + 1];
    uint32_t service; // 0: nothing registered, every authenticated bind is refused
    RpcAuthKeyFn key_fn;
    void *arg;
};
ServerAuthInfo AuthInfo;
// The accounts calls the program installed; none refuses authenticated binds.
const RPC_NTLMSSP_CHECK *Check;

struct NtlmsspContext {
    uint8_t type, level;
    uint32_t context_id;
    int32_t expiry;
    uint32_t flags;
    uint32_t protection;
    int state;
    SUBJECT_CONTEXT subject;
    uint8_t challenge[8];
    uint8_t session_key[16];
    uint32_t session_key_len;
    LEDGER_USER_INFO *info;
    char *user;
};

// Associations whose worker is inside an exchange: a bind arriving in place of the auth3 is not
// authenticated again (that would nest the exchange without bound).
std::vector<RpcAssociation *> InExchange;

const char NtlmSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

uint16_t le16(const unsigned char *p) {
    return rd16(p, true);
}
uint32_t le32(const unsigned char *p) {
    return rd32(p, true);
}

void ssp_context_free(void *p) {
    auto *c = static_cast<NtlmsspContext *>(p);
    if (!c)
        return;
    if (c->subject.Token)
        SepFreeToken(c->subject.Token);
    lmfree(c->info);
    lmfree(c->user);
    memset(c->session_key, 0, sizeof c->session_key);
    memset(c->challenge, 0, sizeof c->challenge);
    lmfree(c);
}

// The security trailer of a received PDU whose lengths have been checked.
const unsigned char *trailer_of(const RpcMsgBuffer *in, const RpcCoHeader *h) {
    return in->data + h->frag_len - h->auth_len - 8;
}

// Appends text as UTF-16LE (unicode) or as it is.
void put_text(std::vector<unsigned char> &out, const char *s, bool unicode) {
    for (; *s; s++) {
        out.push_back((unsigned char)*s);
        if (unicode)
            out.push_back(0);
    }
}

void put_av(std::vector<unsigned char> &out, uint16_t id, const char *s) {
    std::vector<unsigned char> v;
    put_text(v, s, true);
    unsigned char hdr[4];
    wr16(hdr, id);
    wr16(hdr + 2, (uint16_t)v.size());
    out.insert(out.end(), hdr, hdr + 4);
    out.insert(out.end(), v.begin(), v.end());
}

void account_domain(char out[kNameMax + 1]) {
    size_t n = SeAccountDomainName.Length < kNameMax ? SeAccountDomainName.Length : kNameMax;
    if (SeAccountDomainName.Buffer)
        memcpy(out, SeAccountDomainName.Buffer, n);
    else
        n = 0;
    out[n] = 0;
}

bool is_controller() {
    int32_t role = 3;
    if (Scnts)
        memcpy(&role, Scnts + SC_DOMAINROLE, sizeof role);
    return role == 1 || role == 2;
}

// The challenge message: fixed part, target name (the account domain), target info {NetBIOS
// domain name, NetBIOS computer name, end}.
std::vector<unsigned char> challenge_message(const NtlmsspContext *c) {
    constexpr uint32_t kFixed = 48;
    char domain[kNameMax + 1];
    account_domain(domain);
    const char *computer = getozkname();
    std::vector<unsigned char> name, info;
    put_text(name, domain, c->flags & kUnicode);
    put_av(info, 2, domain);
    put_av(info, 1, computer ? computer : "");
    put_av(info, 0, "");
    std::vector<unsigned char> m(kFixed, 0);
    memcpy(m.data(), NtlmSignature, 8);
    wr32(m.data() + 8, 2);
    wr16(m.data() + 12, (uint16_t)name.size());
    wr16(m.data() + 14, (uint16_t)name.size());
    wr32(m.data() + 16, kFixed);
    wr32(m.data() + 20, c->flags);
    memcpy(m.data() + 24, c->challenge, 8);
    wr16(m.data() + 40, (uint16_t)info.size());
    wr16(m.data() + 42, (uint16_t)info.size());
    wr32(m.data() + 44, kFixed + (uint32_t)name.size());
    m.insert(m.end(), name.begin(), name.end());
    m.insert(m.end(), info.begin(), info.end());
    return m;
}

// Negotiate: a refusal reason (bind_nak), or -1 with the bind_ack in *reply extended by the
// trailer and the challenge.
int accept_first_time(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer *in,
                      RpcMsgBuffer **reply) {
    const unsigned char *t = trailer_of(in, h);
    uint8_t type = t[0], level = t[1] == 3 ? 4 : t[1];
    if (AuthInfo.service == 0 || type != AuthInfo.service || !Check)
        return RPC_NAK_AUTH_TYPE;
    // Integrity and privacy would need signing and sealing of every PDU, which is not done.
    if (level < RPC_C_AUTHN_LEVEL_CONNECT || level > RPC_C_AUTHN_LEVEL_PKT)
        return RPC_NAK_NOT_SPECIFIED;
    if (h->auth_len < 16 || std::find(InExchange.begin(), InExchange.end(), a) != InExchange.end())
        return RPC_NAK_NOT_SPECIFIED;
    const unsigned char *m = t + 8;
    uint32_t asked = le32(m + 12);
    if (memcmp(m, NtlmSignature, 8) != 0 || le32(m + 8) != 1 ||
        ((asked & kNtOnly) && !(asked & kNtlm)))
        return RPC_NAK_NOT_SPECIFIED;
    uint32_t flags = kNtlm | kTargetInfo | (is_controller() ? kTargetDomain : kTargetServer);
    flags |= asked & (kLmKey | kAlwaysSign | kSign | kSeal);
    if (asked & kUnicode)
        flags |= kUnicode;
    else if (asked & kOem)
        flags |= kOem;
    else
        return RPC_NAK_NOT_SPECIFIED;

    auto *c = static_cast<NtlmsspContext *>(lmcalloc(1, sizeof(NtlmsspContext)));
    if (!c)
        return RPC_NAK_LOCAL_LIMIT;
    if (a->sec_context && rpc_g_sec_context_free)
        rpc_g_sec_context_free(a->sec_context);
    a->sec_context = c;
    c->type = type;
    c->level = level;
    c->context_id = rd32(t + 4, drep_le(h->drep));
    c->flags = flags;
    Check->challenge(c->challenge);
    c->state = kChallenged;
    c->protection = level == 4 ? 8 : 0;

    std::vector<unsigned char> msg = challenge_message(c);
    RpcMsgBuffer *r = *reply;
    uint32_t body = r->length, pad = (4 - body % 4) % 4;
    uint32_t len = body + pad + 8 + (uint32_t)msg.size();
    if (len > a->max_xmit)
        return RPC_NAK_LOCAL_LIMIT;
    if (r->capacity < len) {
        RpcMsgBuffer *n = rpc__msg_alloc(len);
        if (!n)
            return RPC_NAK_LOCAL_LIMIT;
        memcpy(n->data, r->data, body);
        rpc__msg_free(r);
        *reply = r = n;
    }
    unsigned char *p = r->data + body;
    memset(p, 0, pad);
    p += pad;
    p[0] = type;
    p[1] = level;
    p[2] = (uint8_t)pad;
    p[3] = 0;
    wr32(p + 4, c->context_id); // the bind_ack is little-endian
    memcpy(p + 8, msg.data(), msg.size());
    r->length = len;
    wr16(r->data + 8, (uint16_t)len);
    wr16(r->data + 10, (uint16_t)msg.size());
    return -1;
}

// One name of the authenticate message into a new terminated string, converted from UTF-16
// when Unicode was negotiated; null when the field lies outside the message or is too long.
char *take_name(const unsigned char *m, uint32_t mlen, uint32_t at, bool unicode) {
    uint32_t len = le16(m + at), off = le32(m + at + 4);
    if (len > kNameMax || off > mlen || len > mlen - off)
        return nullptr;
    auto *buf = static_cast<char *>(lmcalloc(1, len + 2));
    if (!buf)
        return nullptr;
    memcpy(buf, m + off, len);
    if (unicode) {
        if (len % 2) {
            lmfree(buf);
            return nullptr;
        }
        std::vector<uint16_t> w(len / 2 + 1, 0);
        memcpy(w.data(), buf, len);
        uint32_t used = 0;
        if (InplaceUnicodeToMbsChar(w.data(), &used) != 0) {
            lmfree(buf);
            return nullptr;
        }
        size_t n = strnlen(reinterpret_cast<const char *>(w.data()), len);
        memcpy(buf, w.data(), n);
        buf[n] = 0;
    }
    return buf;
}

MBSCHAR_STRING mbs(const char *s) {
    MBSCHAR_STRING m;
    RtlInitMbsCharString(&m, const_cast<char *>(s ? s : ""));
    return m;
}

// The token of the validated user; false leaves the context unauthenticated.
bool build_context(NtlmsspContext *c, LEDGER_USER_INFO *info, const char *user) {
    char domain[kNameMax + 1] = "";
    if (info->LogonDomainName.Buffer) {
        size_t n =
            info->LogonDomainName.Length < kNameMax ? info->LogonDomainName.Length : kNameMax;
        memcpy(domain, info->LogonDomainName.Buffer, n);
        domain[n] = 0;
    }
    LOGON_TOKEN lt;
    NTSTATUS st = 0;
    if (Check->token(info, user, domain, &lt, &st) != LOGON_TOKEN_OK)
        return false;
    SeSetupSubjectContext(lt.Token, &c->subject);
    c->subject.Reserved[0] = lt.AuthenticationId.LowPart;
    c->subject.Reserved[1] = uint32_t(lt.AuthenticationId.HighPart);
    c->subject.Reserved[2] = 3;
    if (c->flags & kLmKey) {
        memcpy(c->session_key, info->LmKey, 8);
        c->session_key_len = 8;
    } else {
        memcpy(c->session_key, info->UserSessionKey, 16);
        c->session_key_len = 16;
    }
    return true;
}

// Authenticate: the auth3's message checked by the installed accounts calls.
void accept_third_leg(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer *in) {
    auto *c = static_cast<NtlmsspContext *>(a->sec_context);
    if (!c || !Check || h->auth_len == 0 || (uint32_t)h->auth_len + 8 + 20 > h->frag_len ||
        h->frag_len > in->length)
        return;
    const unsigned char *t = trailer_of(in, h);
    if (t[0] != c->type || t[1] != c->level || rd32(t + 4, drep_le(h->drep)) != c->context_id)
        return;
    if (c->state != kChallenged)
        return;
    const unsigned char *m = t + 8;
    uint32_t mlen = h->auth_len;
    if (mlen < 52 || memcmp(m, NtlmSignature, 8) != 0 || le32(m + 8) != 3)
        return;
    uint32_t lmlen = le16(m + 12), lmoff = le32(m + 16);
    uint32_t ntlen = le16(m + 20), ntoff = le32(m + 24);
    if (lmoff > mlen || lmlen > mlen - lmoff || ntoff > mlen || ntlen > mlen - ntoff) {
        c->state = kFailed;
        return;
    }
    bool unicode = c->flags & kUnicode;
    char *domain = take_name(m, mlen, 28, unicode);
    char *user = take_name(m, mlen, 36, unicode);
    char *ws = take_name(m, mlen, 44, unicode);
    if (!domain || !user || !ws) {
        lmfree(domain);
        lmfree(user);
        lmfree(ws);
        c->state = kFailed;
        return;
    }
    strupper(user);
    const char *me = getozkname();
    LEDGER_NETWORK_LOGON l{};
    l.ServerName = mbs(me);
    l.LogonDomainName = mbs(domain);
    l.ParameterControl = 2;
    l.UserName = mbs(user);
    l.Workstation = mbs(ws);
    memcpy(l.Challenge, c->challenge, 8);
    l.LmResponse = lmlen ? m + lmoff : nullptr;
    l.LmResponseLength = lmlen;
    l.NtResponse = ntlen ? m + ntoff : nullptr;
    l.NtResponseLength = ntlen;
    LEDGER_USER_INFO *info = nullptr;
    NTSTATUS st = Check->check(&l, &info);
    lmfree(domain);
    lmfree(ws);
    if (st != 0 || !info) {
        lmfree(info);
        lmfree(user);
        c->state = kFailed;
        return;
    }
    if (info->UserFlags & LEDGER_LOGON_CLEARTEXT || !build_context(c, info, user)) {
        lmfree(info);
        lmfree(user);
        return; // stays challenged: not authenticated
    }
    c->expiry = info->KickoffTime == LEDGER_TIME_NEVER ? -1 : info->KickoffTime;
    c->info = info;
    c->user = user;
    c->state = kAuthenticated;
}

bool send_pdu(RpcAssociation *a, RpcMsgBuffer *r) {
    if (a->xport->send(a->fd, r->data, r->length) != RPC_S_OK)
        return false;
    rpc_g_server_pkts_out++;
    return true;
}

// The exchange of a bind with a negotiate message, run by the bind's worker.
int process_auth(RpcAssociation *a, const RpcCoHeader *h, RpcMsgBuffer *in, RpcMsgBuffer **reply) {
    int nak = accept_first_time(a, h, in, reply);
    if (nak >= 0)
        return rpc__ncacn_marshall_bind_nak(reply, (uint16_t)nak) == 0 ? 0 : -1;
    bool sent = send_pdu(a, *reply);
    rpc__msg_free(*reply);
    *reply = nullptr;
    if (!sent)
        return -1;
    InExchange.push_back(a);
    RpcCoHeader h3;
    RpcMsgBuffer *next = nullptr;
    int rc = rpc__ncacn_wait_pdu(a, kAuth3WaitSeconds, &h3, &next);
    InExchange.erase(std::find(InExchange.begin(), InExchange.end(), a));
    if (rc <= 0)
        return -1; // no auth3 in time, or the association ended
    if (h3.type == RPC_PDU_AUTH3 && h3.version == 5) {
        accept_third_leg(a, &h3, next);
        rpc__msg_free(next);
        return 1;
    }
    // Anything else is served as usual; the association stays unauthenticated.
    rpc__ncacn_handle_pdu(a, &h3, next);
    return 1;
}

RPC_STATUS inq_auth_client(RpcBindingRecord *b, void **privileges, char **server_principal,
                           uint32_t *level, uint32_t *service, uint32_t *authz_service) {
    auto *a = static_cast<RpcAssociation *>(b->proto_object);
    auto *c = a ? static_cast<NtlmsspContext *>(a->sec_context) : nullptr;
    if (!c || c->state != kAuthenticated)
        return RPC_S_BINDING_HAS_NO_AUTH;
    if (privileges)
        *privileges = &c->subject;
    if (server_principal)
        *server_principal = AuthInfo.principal;
    if (level)
        *level = c->level;
    if (service)
        *service = c->type;
    if (authz_service)
        *authz_service = 1;
    return RPC_S_OK;
}

} // namespace

} // namespace rpc

using namespace rpc;

extern "C" {

RPC_STATUS rpc__server_register_auth_info(const char *principal, uint32_t service,
                                          RpcAuthKeyFn key_fn, void *arg) {
    memset(AuthInfo.principal, 0, sizeof AuthInfo.principal);
    if (principal)
        strncpy(AuthInfo.principal, principal, kPrincipalMax);
    AuthInfo.service = service;
    AuthInfo.key_fn = key_fn;
    AuthInfo.arg = arg;
    rpc_g_sec_context_free = ssp_context_free;
    rpc_g_auth_process = process_auth;
    rpc__ncacn_info.inq_auth_client = inq_auth_client;
    return RPC_S_OK;
}

void RpcServerSetNtlmsspCheck(const RPC_NTLMSSP_CHECK *check) {
    Check = check;
}

RPC_STATUS RpcServerRegisterAuthInfo(const char *principal, uint32_t service, RpcAuthKeyFn key_fn,
                                     void *arg) {
    RPC_INIT();
    return rpc__server_register_auth_info(principal, service, key_fn, arg);
}

// The session key of the association's authenticated caller: 8 bytes (LM key) or 16.
uint32_t rpc__ncacn_session_key(RpcAssociation *a, uint8_t key[16]) {
    auto *c = a ? static_cast<NtlmsspContext *>(a->sec_context) : nullptr;
    if (!c || c->state != kAuthenticated)
        return 0;
    memcpy(key, c->session_key, c->session_key_len);
    return c->session_key_len;
}

} // extern "C"
