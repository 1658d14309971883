// SESSION_SETUP_ANDX (0x73) and LOGOFF_ANDX (0x74). The client's responses go to the accounts
// library; a good logon maps the account to its UNIX user, builds the token, may start signing and
// is audited. Lengths and strings of the request are checked against its byte area.
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/crypto.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "core/ntlm.h"
#include "core/nttime.h"
#include "core/shmem.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "ledger/logontoken.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/closes.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/negotiate.h"
#include "srvsmb/sessions.h"
#include "srvsmb/sesssetup.h"
#include "srvsmb/logonwarn.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "tasks/queue.h"
#include "tasks/task.h"
#include "core/scnts.h"

namespace {

constexpr uint32_t kLogonFailure = 0xC000006D;
constexpr size_t kNameMax = 256;
constexpr uint32_t kSidArray = SE_MAX_TOKEN_SIDS;

MBSCHAR_STRING mbs(const char *s) {
    MBSCHAR_STRING m;
    RtlInitMbsCharString(&m, const_cast<char *>(s ? s : ""));
    return m;
}

void audit_failed(uint32_t event, const char *account, const char *domain, const char *client) {
    MBSCHAR_STRING a = mbs(account), d = mbs(domain), p = mbs("NTLanMan"), k = mbs("msv1_0");
    AdtAuditFailedLogon(event, &a, &d, &p, &k, 3, client);
}

int level_of(const SmbSession *s) {
    return s->dialect ? int(s->dialect->level) : -1;
}

// A string of the request at p inside [p, end): its length without the terminator, or -1.
long ascii_len(const unsigned char *p, const unsigned char *end) {
    if (p >= end)
        return -1;
    const void *z = memchr(p, 0, size_t(end - p));
    return z ? static_cast<const unsigned char *>(z) - p : -1;
}

// Takes the next string of the byte area into out (server code set); p advances past it.
bool take_string(SmbRequest *req, const unsigned char *&p, const unsigned char *end, char *out,
                 size_t outsize) {
    if (req->flags2 & SMB_FLAGS2_UNICODE) {
        if ((p - req->request) & 1)
            p++;
        const unsigned char *q = p;
        while (q + 1 < end && (q[0] || q[1]))
            q += 2;
        if (q + 1 >= end)
            return false;
        uint32_t outbytes = 0;
        uint32_t inbytes = uint32_t(q - p);
        uint16_t tmp[2 * kNameMax];
        if (inbytes > sizeof tmp - 2)
            inbytes = sizeof tmp - 2;
        memcpy(tmp, p, inbytes);
        if (NtFixedUnicodeBufferToMbsBuffer(tmp, inbytes, out, uint32_t(outsize - 1), &outbytes,
                                            0) != 0)
            return false;
        out[outbytes < outsize ? outbytes : outsize - 1] = 0;
        p = q + 2;
        return true;
    }
    long n = ascii_len(p, end);
    if (n < 0)
        return false;
    size_t k = size_t(n) < outsize - 1 ? size_t(n) : outsize - 1;
    memcpy(out, p, k);
    out[k] = 0;
    p += n + 1;
    return ClientToServerCodeSetConv(out, req->name2) == 0;
}

// The error of a refused logon, by dialect.
void report_refusal(SmbRequest *req, const LogonRefusal &r) {
    int lvl = level_of(req->session);
    if (r.errclass)
        seterror(r.status, r.errclass, r.errcode);
    else if (lvl < 0 || lvl > 2)
        seterror(r.status, 2, r.errcode);
    else
        seterror(r.status, 1, 5);
}

} // namespace

// The user entry of a refused logon names nobody: no token, UID 0.
void forget_entry(SmbSession *s) {
    SesUser *u = s->curuser;
    if (!u)
        return;
    ses_freetoken(u);
    u->ctx.OwnerWord = 0;
    u->flags = 0;
}

namespace {

struct SidList {
    SID_AND_ATTRIBUTES sids[kSidArray] = {};
    uint32_t count = 0;
    uint32_t owned = 0; // entries this side allocated; the alias SIDs belong to the library
    ~SidList() {
        for (uint32_t i = 0; i < owned; i++)
            lmfree(sids[i].Sid);
    }
    uint32_t groups_length() const {
        uint32_t n = count ? (count - 1) * 8 : 0;
        for (uint32_t i = 1; i < count; i++)
            n += 8 + 4 * static_cast<const uint8_t *>(sids[i].Sid)[1];
        return n;
    }
};

const char *computer_name(char out[SC_COMPUTERNAME_SIZE]) {
    memset(out, 0, SC_COMPUTERNAME_SIZE);
    if (Scnts && Scnts[SC_COMPUTERNAME])
        memcpy(out, Scnts + SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE - 1);
    else if (const char *n = getozkname())
        strncpy(out, n, SC_COMPUTERNAME_SIZE - 1);
    return out;
}

unsigned char *clientname_record(uint32_t i) {
    return Clientname + size_t(i) * CLIENTNAME_SIZE;
}
uint32_t clientname_count() {
    return Scnts && Clientname ? shm_get32(Scnts + SC_NUMCLIENTNAMES) : 0;
}
bool same_client(const unsigned char *rec, const char *name) {
    return strncmp(reinterpret_cast<const char *>(rec), name, 16) == 0;
}
uint32_t record_pid(const unsigned char *rec) {
    return smb_get32(rec + 20);
}
bool never_dropped(const char *name) {
    size_t n = strnlen(name, 16);
    return n >= 2 && name[n - 2] == '~' && name[n - 1] == 'X';
}

} // namespace

LogonRefusal logon_refusal(uint32_t st) {
    switch (st) {
    case 0xC0000064:
    case 0xC000006A:
        return {529, kLogonFailure, 1, 5};
    case 0xC000006F:
        return {530, st, 0, 2241};
    case 0xC0000072:
        return {531, st, 0, 2239};
    case 0xC0000193:
        return {532, st, 0, 2239};
    case 0xC0000070:
        return {533, st, 0, 2240};
    case 0xC0000071:
        return {535, st, 0, 2242};
    case 0xC0000224:
        return {537, st, 0, 2242};
    case 0xC0000192:
        return {536, st, 1, 5};
    case 0xC000005E:
        // A member server's pass-through that reached no controller: not the user's fault.
        return {537, st, 1, 5};
    case 0xC0000234:
        return {539, st, 1, 5};
    case 0xC0000198:
    case 0xC0000199:
    case 0xC000019A:
        return {537, st, 1, 5};
    case 0xC0000003:
        return {537, st, 1, 87};
    default:
        return {537, kLogonFailure, 1, 5};
    }
}

SECURITY_TOKEN *anon_token(const char *domain) {
    struct passwd *pw = lmgetpwnam("lmworld");
    if (!pw)
        return nullptr;
    uint32_t uid = pw->pw_uid, gid = pw->pw_gid;
    SidList l;
    l.sids[0].Sid = SeAnonymousSid;
    l.count = 1;
    if (AddStandardSidsToTokenSids(l.sids, &l.count, 0) != 0) {
        for (uint32_t i = 1; i < l.count; i++)
            lmfree(l.sids[i].Sid);
        return nullptr;
    }
    uint32_t *uids = nullptr;
    SECURITY_TOKEN *t = nullptr;
    if (GetMappedUnixUidsForSids(l.sids + 1, l.count - 1, &uids) == 0) {
        LUID luid;
        ExAllocateLocallyUniqueId(&luid);
        MBSCHAR_STRING d = mbs(domain);
        if (SepCreateToken(&t, 1, &luid, &l.sids[0], l.count - 1, l.sids + 1, l.groups_length(),
                           uids, SeWorldSid, nullptr, 0, uid, "", gid, &d, 0) != 0) {
            SepFreeToken(t);
            t = nullptr;
        }
    }
    lmfree(uids);
    for (uint32_t i = 1; i < l.count; i++)
        lmfree(l.sids[i].Sid);
    return t;
}

namespace {

// A redirector of this machine that the control daemon vouched for (autoadmin) answers, when it
// runs as root, with lanman.ini's trust password in place of the user's, and keeps the session
// key of that password. An NT response that proves it gives this side the same key; anything
// else leaves the logon keyless.
void trusted_session_key(const unsigned char challenge[8], const unsigned char *nt, uint32_t ntlen,
                         unsigned char key[16]) {
    if (!nt || ntlen != 24)
        return;
    const char *pw = Ini_str_value(INI_UXREDIRTRUSTPW);
    char text[16] = {};
    snprintf(text, sizeof text, "%s", pw ? pw : ""); // the redirector's 15 characters at most
    MBSCHAR_STRING t = {uint16_t(strlen(text)), uint16_t(strlen(text) + 1), text};
    BOOLEAN ntp = 0, lmp = 0;
    unsigned char ntowf[16], lmowf[16], r[24];
    if (ComputeOwfPasswords(&t, &ntp, ntowf, &lmp, lmowf) == 0 && ntp &&
        SystemFunction009(challenge, ntowf, r) == 0 && memcmp(r, nt, 24) == 0)
        SystemFunction011(ntowf, key);
    explicit_bzero(text, sizeof text);
    explicit_bzero(ntowf, sizeof ntowf);
    explicit_bzero(lmowf, sizeof lmowf);
    explicit_bzero(r, sizeof r);
}

} // namespace

int logon_user(SmbRequest *req, const char *account, const unsigned char *lm, uint32_t lmlen,
               const unsigned char *nt, uint32_t ntlen, const char *domain, int vouched,
               int signing) {
    SmbSession *s = req->session;
    char server[SC_COMPUTERNAME_SIZE];
    LEDGER_NETWORK_LOGON l{};
    l.ServerName = mbs(computer_name(server));
    l.LogonDomainName = mbs(domain);
    l.ParameterControl = 2;
    l.UserName = mbs(account);
    l.Workstation = mbs(s->clientname);
    memcpy(l.Challenge, s->challenge, 8);
    l.LmResponse = lm;
    l.LmResponseLength = lm ? lmlen : 0;
    l.NtResponse = nt;
    l.NtResponseLength = nt ? ntlen : 0;
    LEDGER_USER_INFO *info = nullptr;
    // A pass-through logon yields while it waits for the controller, and the process's tasks take
    // turns on the secure channel in the accounts library (its wait hook), so a logon that needs
    // no controller is not held up behind one that waits.
    NTSTATUS st = SampUserCheck(SeAccountDomainHandle, SeUasCompatibilityRequired, vouched ? 0 : 1,
                                &l, &SeAccountDomainName, SeAccountDomainSid, 2, &info);
    if (st != 0) {
        lmfree(info);
        LogonRefusal r = logon_refusal(st);
        audit_failed(r.event, account, domain, s->clientname);
        report_refusal(req, r);
        if (st == 0xC000006A)
            LogPasswdViolation();
        return -1;
    }
    auto refuse = [&](uint32_t event, uint32_t status, int cls, int code) {
        audit_failed(event, account, domain, s->clientname);
        seterror(status, cls, code);
        lmfree(info);
        return -1;
    };
    if (info->UserFlags & LEDGER_LOGON_CLEARTEXT)
        s->flags |= 0x80;
    if (vouched && (s->flags & SES_VOUCHED) && (info->UserFlags & LEDGER_LOGON_NOENCRYPTION))
        trusted_session_key(s->challenge, nt, ntlen, info->UserSessionKey);

    // The token, then the checks that need its SID list's aliases and system access.
    LOGON_TOKEN lt;
    NTSTATUS tst = 0;
    switch (LedgerBuildLogonToken(info, account, domain, uint32_t(vouched), &lt, &tst)) {
    case LOGON_TOKEN_OK:
        break;
    case LOGON_TOKEN_NO_UNIX:
        return refuse(537, kLogonFailure, 2, 6);
    case LOGON_TOKEN_SIDS:
        return refuse(537, tst, 1, 5);
    case LOGON_TOKEN_MAPPING:
        return refuse(537, kLogonFailure, 1, 5);
    default:
        seterror(tst, 2, 89);
        lmfree(info);
        return -1;
    }
    SECURITY_TOKEN *tok = lt.Token;
    auto refuse_token = [&](uint32_t event, uint32_t status, int cls, int code) {
        SepFreeToken(tok);
        return refuse(event, status, cls, code);
    };
    if (Scnts && (Scnts[SC_FLAGS] & 0x01) && level_of(s) < 5 && !lt.Administrators &&
        !lt.ServerOperators)
        return refuse_token(537, 0xC00000CF, 1, 70);
    if (VerifyLogonType(3, lt.SystemAccess) != 0)
        return refuse_token(534, 0xC000015B, 1, 5);
    LUID luid = lt.AuthenticationId;

    SesUser *u = s->curuser;
    uint16_t uidword = u->ctx.OwnerWord;
    ses_freetoken(u);
    SeSetupSubjectContext(tok, &u->ctx);
    u->ctx.OwnerWord = uidword;
    u->ctx.Reserved[0] = luid.LowPart;
    u->ctx.Reserved[1] = uint32_t(luid.HighPart);
    u->ctx.Reserved[2] = 3;
    u->flags = 0;
    if (info->UserFlags & LEDGER_LOGON_NOENCRYPTION)
        u->flags |= 0x02;
    ses_countlogon(u);

    if (signing && !(info->UserFlags & LEDGER_LOGON_NOENCRYPTION)) {
        bool lmkey = info->UserFlags & LEDGER_LOGON_LM_KEY;
        const unsigned char *resp = lmkey ? lm : nt;
        uint32_t resplen = lmkey ? lmlen : ntlen;
        BOOLEAN active = 0;
        lmfree(s->signkey);
        s->signkey = nullptr;
        NTSTATUS sst = SystemFunction034(info->UserSessionKey, resp, resp ? resplen : 0,
                                         &s->signseq, &active, &s->signkey);
        if (sst != 0) {
            forget_entry(s);
            seterror(sst, 2, 89);
            lmfree(info);
            return -1;
        }
        s->signstate = active ? 1 : 0;
    }
    MBSCHAR_STRING ld = info->LogonDomainName, p = mbs("NTLanMan"), k = mbs("msv1_0");
    AdtAuditSuccessfulLogonBySubject(&u->ctx, &ld, &p, &k, s->clientname);
    int rc = (info->UserFlags & LEDGER_LOGON_LM_KEY) ? 2 : 0;
    logon_warnstart(s, info->LogoffTime, info->KickoffTime);
    lmfree(info);
    return rc;
}

// ---- VC numbers -----------------------------------------------------------------------------

int vc_check(SmbRequest *req) {
    SmbSession *s = req->session;
    if (s->netidx[1] != 0xFF)
        return 0;
    uint8_t vc = uint8_t(req->words[4]);
    s->netidx[1] = vc;
    uint32_t me = uint32_t(getpid());
    for (uint32_t i = 0, n = clientname_count(); i < n; i++) {
        unsigned char *rec = clientname_record(i);
        if (!same_client(rec, s->clientname) || record_pid(rec) != me || rec[17] != 0xFF)
            continue;
        rec[17] = vc;
        break;
    }
    return vc == 0;
}

void vc_dropold(SmbRequest *req, unsigned char *rec) {
    SmbSession *self = req->session;
    if (never_dropped(self->clientname))
        return;
    if (record_pid(rec) == uint32_t(getpid())) {
        SmbSession *o = nullptr;
        while (sesnext(&o)) {
            if (o == self || (o->flags & SES_DISCONNECT) ||
                strncmp(o->clientname, self->clientname, 16) != 0 || o->netidx[0] != rec[16] ||
                o->netidx[1] != rec[17])
                continue;
            o->flags |= SES_DISCONNECT;
            task_signal(o->fd, 1);
            if (srv_smbq)
                queue_put(srv_smbq, reinterpret_cast<intptr_t>(o), 0);
            return;
        }
        return;
    }
    unsigned char msg[4 + 16 + 2];
    size_t n = strnlen(self->clientname, 15);
    smb_put32(msg, record_pid(rec));
    memcpy(msg + 4, self->clientname, n);
    msg[4 + n] = 0;
    msg[5 + n] = rec[16];
    msg[6 + n] = rec[17];
    McpPiece pieces[] = {{uint32_t(n + 7), msg}, {0, nullptr}};
    mcpsend(_mcp_DELSESS, pieces, nullptr);
}

void vc_dropolder(SmbRequest *req) {
    SmbSession *s = req->session;
    if (never_dropped(s->clientname))
        return;
    uint32_t me = uint32_t(getpid());
    for (uint32_t i = 0, n = clientname_count(); i < n; i++) {
        unsigned char *rec = clientname_record(i);
        if (!same_client(rec, s->clientname) || rec[17] == 0xFF)
            continue;
        if (record_pid(rec) != me) {
            vc_dropold(req, rec);
            continue;
        }
        // Every other session of this process that this client has.
        if (rec[17] != 0 || rec[16] != s->netidx[0])
            vc_dropold(req, rec);
    }
    // This process's older sessions of the client with VC 0 have the same record pair.
    SmbSession *o = nullptr;
    while (sesnext(&o)) {
        if (o == s || (o->flags & SES_DISCONNECT) ||
            strncmp(o->clientname, s->clientname, 16) != 0 || o->netidx[1] == 0xFF)
            continue;
        o->flags |= SES_DISCONNECT;
        task_signal(o->fd, 1);
        if (srv_smbq)
            queue_put(srv_smbq, reinterpret_cast<intptr_t>(o), 0);
    }
}

// ---- The handlers ---------------------------------------------------------------------------

void smb_sesssetup(SmbRequest *req) {
    // The logon follows lanman.ini as it is now (its LAN Manager compatibility level, the native
    // OS name).
    Ini_recheck();
    SmbSession *s = req->session;
    int dropdue = vc_check(req);
    uint16_t bc = 0;
    const unsigned char *p = smb_bytes(req, &bc);
    const unsigned char *end = p + bc;
    int lvl = level_of(s);
    const unsigned char *lm = nullptr, *nt = nullptr;
    uint32_t lmlen = 0, ntlen = 0;
    if (lvl >= 5) {
        if (req->nwords < 13) {
            seterror(0xC000000D, 2, 1);
            return;
        }
        lmlen = req->words[7];
        ntlen = req->words[8];
        if (uint32_t(end - p) < lmlen + ntlen) {
            seterror(0xC000000D, 2, 1);
            return;
        }
        if (lmlen > 1)
            lm = p;
        if (ntlen > 1)
            nt = p + lmlen;
        p += lmlen + ntlen;
    } else {
        if (req->nwords < 10) {
            seterror(0xC000000D, 2, 1);
            return;
        }
        lmlen = req->words[7];
        if (uint32_t(end - p) < lmlen) {
            seterror(0xC000000D, 2, 1);
            return;
        }
        if (lmlen > 1)
            lm = p;
        p += lmlen;
    }
    char account[kNameMax + 1] = "", domain[kNameMax + 1] = "", nativeos[kNameMax + 1] = "";
    if (bc && p < end) {
        // Account and domain; the native OS name after them is only compared.
        bool ok = take_string(req, p, end, account, sizeof account);
        if (ok && p < end)
            ok = take_string(req, p, end, domain, sizeof domain);
        if (ok && p < end && lvl >= 4 && !take_string(req, p, end, nativeos, sizeof nativeos))
            nativeos[0] = 0;
        if (!ok) {
            seterror(0xC000000D, 2, 1);
            return;
        }
    }
    strupper(account);
    if (req->nwords > 12)
        s->caps = uint32_t(req->words[11]) | uint32_t(req->words[12]) << 16;
    int uid = ses_newuid(s);
    if (uid == 0) {
        audit_failed(537, account, domain, s->clientname);
        seterror(0xC098205A, 2, 89);
        return;
    }
    smb_put16(req->reply + 28, uint16_t(uid));
    if (lvl >= 4) {
        const char *mine = Ini_str_value(INI_NATIVEOS);
        if (mine && *mine && strcmp(mine, nativeos) == 0)
            s->flags2 |= 0x04;
    }
    bool signing = srv_param(SC_ENABLESECURITYSIGNATURE, 0) && s->signstate == 0 &&
                   (srv_param(SC_REQUIRESECURITYSIGNATURE, 0) || (req->flags2 & 0x0004));
    uint8_t signbefore = s->signstate;
    int action = 0;
    if (account[0]) {
        action = logon_user(req, account, lm, lmlen, nt, ntlen, domain, s->flags & SES_NOPASSWORD,
                            signing);
        if (action < 0) {
            forget_entry(s);
            return;
        }
        if (dropdue)
            vc_dropolder(req);
    } else {
        SECURITY_TOKEN *tok = anon_token(domain);
        if (!tok) {
            seterror(kLogonFailure, 1, 5);
            forget_entry(s);
            return;
        }
        SesUser *u = s->curuser;
        uint16_t uidword = u->ctx.OwnerWord;
        SeSetupSubjectContext(tok, &u->ctx);
        u->ctx.OwnerWord = uidword;
        u->flags = SES_USER_ANON;
        memset(tok->UserSessionKey, 0, sizeof tok->UserSessionKey);
        memset(tok->LmKey, 0, sizeof tok->LmKey);
    }
    uint32_t cmax = req->words[2] < 1024 ? 1024 : req->words[2];
    if (cmax < s->maxmsg)
        s->maxmsg = cmax;
    if (signbefore == 0 && s->signstate != 0) {
        req->recvseq = 0;
        req->replyseq = 1;
        s->signseq = 2;
    }
    req->rwords[2] = uint16_t(action);
    smb_putwords();
    unsigned char *bcp = req->wp;
    req->wp += 2;
    unsigned char *limit = req->reply + req->replysize;
    if (lvl == 4) {
        const char *os = srvreg_nativeos(), *lmname = srvreg_nativelm();
        size_t a = strlen(os) + 1, b = strlen(lmname) + 1;
        if (size_t(limit - req->wp) < a + b)
            a = b = 0;
        memcpy(req->wp, os, a);
        memcpy(req->wp + a, lmname, b);
        req->wp += a + b;
        smb_put16(bcp, uint16_t(a + b));
    } else if (lvl >= 5) {
        bool uni = req->flags2 & SMB_FLAGS2_UNICODE;
        smb_put16(req->reply + SMBH_FLAGS2, uni ? 0x8003 : 0x0003);
        unsigned char *start = req->wp;
        if (uni)
            *req->wp++ = 0;
        char dom[kNameMax + 1] = "";
        size_t dn = SeAccountDomainName.Length < kNameMax ? SeAccountDomainName.Length : kNameMax;
        if (SeAccountDomainName.Buffer)
            memcpy(dom, SeAccountDomainName.Buffer, dn);
        for (const char *t : {srvreg_nativeos(), srvreg_nativelm(), (const char *)dom})
            req->wp += stocstring(req, req->wp, t, int(limit - req->wp));
        smb_put16(bcp, uint16_t(req->wp - start));
    } else
        smb_put16(bcp, 0);
}

void smb_logoff(SmbRequest *req) {
    SmbSession *s = req->session;
    if (ses_setuid(s, req->uid) == 1) {
        // What the UID opened goes with it, so a later UID of the connection cannot use it.
        uint16_t uid = uint16_t(s->curuser->ctx.OwnerWord);
        close_uid(req, uid);
        ses_droptrans(s, uid);
        ses_logoffuid(s);
        logon_warnstop(s);
    }
    smb_putwords();
    req->wp += 2;
}
