// Remote administration of workstation logons: the logon record a LAN Manager client asks for
// after its session setup, and the logoff that records the time. Both are for the session's own
// user at the session's own workstation only. The handle calls are accepted without effect.
#include "srvtrans/wkstaapi.h"

#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/names.h"
#include "core/netapi.h"
#include "core/ntacl.h"
#include "core/ntstatus.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/netlogon.h"
#include "ledger/sam.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/accounts.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"
#include "rapvalues.h"

namespace {

constexpr uint32_t kLogonBlock = 54, kLogoffBlock = 38;
constexpr uint32_t kLogonFixed = 78, kLogoffFixed = 8;
constexpr uint32_t kNever = 0xFFFFFFFF;
constexpr uint32_t kUserRead = USER_READ_GENERAL | USER_READ_LOGON | USER_READ_ACCOUNT;

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}
int nomem() {
    seterror(0xC0000205, 1, 8);
    return -1;
}
int status_only(SmbRequest *req, int status) {
    if (!req->tr_reply && rap_replyalloc(req, 1) != 0)
        return nomem();
    return rap_packreply(req) < 0 ? -1 : status;
}

std::string computer_name() {
    if (!Scnts)
        return "";
    const char *p = reinterpret_cast<const char *>(Scnts + SC_COMPUTERNAME);
    return std::string(p, strnlen(p, 16));
}

// A name field of a request block, cut at width - 1 characters and converted from the client's
// code set (the conversion may double the text).
std::string field(const unsigned char *block, uint32_t at, uint32_t width) {
    const char *p = reinterpret_cast<const char *>(block + at);
    size_t n = strnlen(p, width - 1);
    std::vector<char> t(2 * n + 1, '\0');
    memcpy(t.data(), p, n);
    char work[4];
    ClientToServerCodeSetConv(t.data(), work);
    return std::string(t.data());
}

// The names of a logon or logoff block, after the checks both share: 0, 124, 2221 or 5.
int names_of(SmbRequest *req, uint32_t blocklen, uint32_t wsat, std::string *user,
             std::string *ws) {
    uint32_t b = base(req);
    if (int16_t(rap_arg(req, b + 4)) != 1)
        return 124;
    uint32_t ref = rap_arg32(req, b + 5);
    const unsigned char *block = ref ? rap_resolve(req, ref, blocklen) : nullptr;
    if (!block)
        return 2221;
    *user = field(block, 0, 21);
    *ws = field(block, wsat, 16);
    const SmbSession *s = req->session;
    if (!s || *ws != s->clientname || !wksta_sameuser(req, user->c_str()))
        return 5;
    return 0;
}

MBSCHAR_STRING mbs(const std::string &s) {
    MBSCHAR_STRING m{};
    m.Buffer = const_cast<char *>(s.c_str());
    m.Length = uint16_t(s.size());
    m.MaximumLength = uint16_t(s.size() + 1);
    return m;
}

uint32_t downlevel(uint32_t t) {
    return t ? uint32_t(convert_time(1, time_t(t))) : 0;
}
uint32_t downlevel_never(uint32_t t) {
    return t == LEDGER_TIME_NEVER ? kNever : downlevel(t);
}

// One record's values in record order: W and single B take one cell, D two, texts a reference
// to a copy in the reply's text block.
struct Record {
    struct Field {
        char kind; // 'W', 'D', 'T'
        uint32_t value;
        std::string text;
        uint32_t width; // B width (texts padded to it); 0 for z
    };
    std::vector<Field> f;
    void w(uint32_t v) { f.push_back({'W', v, "", 0}); }
    void d(uint32_t v) { f.push_back({'D', v, "", 0}); }
    void b(const std::string &s, uint32_t width) { f.push_back({'T', 0, s, width}); }
    void z(const std::string &s) { f.push_back({'T', 0, s, 0}); }
};

// The reply: the total size as the h item, then the record (when given). 0, a status, or -1.
int reply(SmbRequest *req, uint32_t total, const Record *rec) {
    std::string pool;
    std::vector<uint32_t> offs;
    if (rec)
        for (const auto &x : rec->f) {
            offs.push_back(uint32_t(pool.size()));
            if (x.kind == 'T') {
                std::string t = x.width ? x.text.substr(0, x.width - 1) : x.text;
                t.resize(std::max<size_t>(t.size() + 1, x.width), '\0');
                pool += t;
            }
        }
    char *block = nullptr;
    uint32_t ref = 0;
    if (!pool.empty()) {
        block = static_cast<char *>(lmmalloc(pool.size()));
        if (!block)
            return nomem();
        memcpy(block, pool.data(), pool.size());
        ref = rap_regblock(req, block, uint32_t(pool.size()));
    }
    uint32_t cells = 2;
    if (rec)
        for (const auto &x : rec->f)
            cells += x.kind == 'W' ? 1 : 2;
    int rc = 0;
    if (rap_replyalloc(req, cells) != 0 || (block && !ref)) {
        rc = nomem();
    } else {
        uint32_t at = 1;
        rap_putcell(req, at++, uint16_t(total));
        req->rap_entries = 0;
        if (rec) {
            for (size_t i = 0; i < rec->f.size(); i++) {
                const auto &x = rec->f[i];
                if (x.kind == 'W') {
                    rap_putcell(req, at++, uint16_t(x.value));
                } else if (x.kind == 'D') {
                    rap_putcell(req, at++, uint16_t(x.value));
                    rap_putcell(req, at++, uint16_t(x.value >> 16));
                } else {
                    rap_putref(req, at, ref + offs[i]);
                    at += 2;
                }
            }
            req->rap_entries = 1;
        }
        int st = rap_packreply(req);
        rc = st < 0 ? -1 : st;
    }
    // The packed reply holds its own copies; the block is forgotten with the request.
    rap_resetblocks(req);
    lmfree(block);
    return rc;
}

// The account's record as the library reads it for its own user. 0 or the mapped status.
int read_user(uint32_t rid, VOR_SAMPR_USER_INFO_BUFFER **info) {
    SAMPR_HANDLE user = nullptr;
    NTSTATUS s = VorSamrOpenUser(SeAccountDomainHandle, kUserRead, rid, &user);
    if (s == 0)
        s = VorSamrQueryInformationUser(user, 21, info);
    if (user)
        VorSamrCloseHandle(&user);
    return s ? int(NtStatusToApiStatus(s)) : 0;
}

} // namespace

bool wksta_sameuser(const SmbRequest *req, const char *name) {
    const SmbSession *s = req->session;
    const SECURITY_TOKEN *t = s && s->curuser ? s->curuser->ctx.Token : nullptr;
    if (!t || t->SidCount == 0 || !t->Sids || !t->Sids[0].Sid || !name || !*name)
        return false;
    uint32_t rid = 0;
    if (acc_finduser(SeAccountDomainHandle, 0, name, nullptr, &rid) != 0)
        return false;
    PSID sid = nullptr;
    if (RtlBuildExtendedSid(&sid, SeAccountDomainSid, rid) != 0)
        return false;
    bool same = RtlEqualSid(sid, t->Sids[0].Sid);
    lmfree(sid);
    return same;
}

int wksta_logon(SmbRequest *req) {
    std::string user, ws;
    if (int st = names_of(req, kLogonBlock, 38, &user, &ws))
        return status_only(req, st);
    uint16_t buflen = rap_arg(req, base(req) + 8);
    std::string server = computer_name();
    MBSCHAR_STRING mserver = mbs(server), muser = mbs(user), mws = mbs(ws);
    LEDGER_USER_INFO *ui = nullptr;
    NTSTATUS s = MsvSamValidate(SeAccountDomainHandle, SeUasCompatibilityRequired, &mserver, &muser,
                                &mws, &SeAccountDomainName, SeAccountDomainSid, &ui);
    if (s)
        return status_only(req, int(NtStatusToApiStatus(s)));
    uint32_t priv = 0, auth_flags = 0;
    s = GetUserPriv(ui->UserId, ui->GroupCount, ui->Groups, &priv, &auth_flags);
    uint32_t rid = ui->UserId, logoff = uint32_t(ui->LogoffTime);
    lmfree(ui);
    if (s)
        return status_only(req, int(NtStatusToApiStatus(s)));
    VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
    if (int st = read_user(rid, &info))
        return status_only(req, st);
    const VOR_SAMPR_USER_ALL_INFORMATION &u = info->All;
    std::string name(u.UserName.Buffer ? u.UserName.Buffer : "", u.UserName.Length);
    std::string script(u.ScriptPath.Buffer ? u.ScriptPath.Buffer : "", u.ScriptPath.Length);
    std::string logon_server = "\\\\" + server;
    std::string domain(SeAccountDomainName.Buffer ? SeAccountDomainName.Buffer : "",
                       SeAccountDomainName.Length);
    uint32_t total = kLogonFixed + uint32_t(logon_server.size()) + 1 + uint32_t(domain.size()) + 1 +
                     uint32_t(script.size()) + 1;
    Record r;
    if (buflen) {
        uint32_t now = uint32_t(time(nullptr)), set = u.PasswordLastSet.LowPart;
        r.w(0);
        r.b(name, 21);
        r.w(0); // pad byte
        r.w(priv);
        r.d(auth_flags);
        r.w(0); // number of logons
        r.w(u.BadPasswordCount);
        r.d(downlevel(u.LastLogon.LowPart));
        r.d(downlevel(u.LastLogoff.LowPart));
        r.d(downlevel_never(logoff)); // logoff time
        r.d(downlevel_never(logoff)); // kickoff time
        r.d(set < now ? now - set : 0);
        r.d(downlevel(u.PasswordCanChange.LowPart));
        r.d(downlevel_never(u.PasswordMustChange.LowPart));
        r.z(logon_server);
        r.z(domain);
        r.z(script);
        r.d(0xFFFFFFFF); // reserved
    }
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(info, 21);
    return reply(req, total, buflen ? &r : nullptr);
}

int wksta_logoff(SmbRequest *req) {
    std::string user, ws;
    if (int st = names_of(req, kLogoffBlock, 22, &user, &ws))
        return status_only(req, st);
    uint16_t buflen = rap_arg(req, base(req) + 8);
    MBSCHAR_STRING muser = mbs(user), mws = mbs(ws);
    NTSTATUS s = MsvSamLogoff(SeAccountDomainHandle, 1, &muser, &mws);
    if (s)
        return status_only(req, int(NtStatusToApiStatus(s)));
    Record r;
    if (buflen) {
        r.w(0); // code
        r.d(0); // logon duration
        r.w(0); // number of logons
    }
    return reply(req, kLogoffFixed, buflen ? &r : nullptr);
}

int handle_getinfo(SmbRequest *req) {
    return status_only(req, 0);
}

int handle_setinfo(SmbRequest *req) {
    return status_only(req, 0);
}

int getdcname(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *domain = ref ? rap_resolvetext(req, ref) : nullptr;
    uint16_t buflen = rap_arg(req, b + 2);
    if (domain && strcmp(domain, "*") == 0)
        return status_only(req, 87);
    if (domain && *domain &&
        (strcmp(domain, ":") == 0 || I_NetNameValidate(nullptr, domain, NAMETYPE_DOMAIN, 0) != 0))
        return status_only(req, 2453);
    std::string own;
    if (Scnts) {
        const char *p = reinterpret_cast<const char *>(Scnts + SC_DOMAINNAME);
        own.assign(p, strnlen(p, 16));
    }
    const bool ours = !domain || !*domain || strcasecmp(domain, own.c_str()) == 0;
    // A controller (the primary or a backup) answers for its own domain; another domain's
    // primary is asked for on the network (the accounts library's primary query).
    const uint32_t role = Scnts ? shm_get32(Scnts + SC_DOMAINROLE) : 0;
    std::string name;
    if (!ours) {
        char found[16] = {};
        uint32_t kind = 0;
        NTSTATUS st = getdc(domain, found, 1, &kind);
        if (st != 0)
            return status_only(req, int(NtStatusToApiStatus(st)));
        name.assign(found, strnlen(found, sizeof found));
    } else if (role == 1 || role == 2) {
        name = computer_name();
    } else {
        return status_only(req, 2453);
    }
    rapvalues::Values v;
    v.b("\\\\" + name, 18);
    return rapvalues::reply(req, {}, buflen ? v : rapvalues::Values{}, buflen ? 1 : 0);
}

int msg_send(SmbRequest *req) {
    if (!ApiAccessCheckAndAudit("Workstation", "WkstaMessageSend", 0x1, &WsMessageSendMapping))
        return status_only(req, 5);
    uint32_t ref = rap_arg32(req, base(req));
    const char *to = ref ? rap_resolvetext(req, ref) : nullptr;
    size_t n = to ? strlen(to) : 0;
    if (n < 1 || n > 15)
        return status_only(req, 2273);
    const TransRequest *tr = req->tr_req;
    if (!tr || !tr->data || !tr->datalen)
        return status_only(req, 87);
    std::string text(reinterpret_cast<const char *>(tr->data), tr->datalen);
    return status_only(req, int(NetMessageBufferSend("", to, text.c_str(), tr->datalen)));
}
