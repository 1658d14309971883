// The session calls of remote administration: one client's session information (from this
// process, or relayed to the process that serves the client) and the deletion of a client's
// sessions wherever they live.
#include "srvtrans/sesapi.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/names.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "rpcifs/srvsvc.h"
#include "srvshare/ssenum.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/ipc.h"
#include "srvsmb/sessions.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/rapmerge.h"
#include "srvtrans/raprecord.h"
#include "srvtrans/transreq.h"

namespace {

constexpr uint32_t kClientRec = 24; // one Clientname record
constexpr uint32_t kClientWord = 20;

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}

const char *text(const SmbRequest *req, uint32_t cell) {
    uint32_t ref = rap_arg32(req, cell);
    return ref ? rap_resolvetext(req, ref) : nullptr;
}

bool slash(char c) {
    return c == '\\' || c == '/';
}

// The computer name behind the two leading slashes, canonicalised and upper case into out (16
// bytes): false for any other form.
bool client_name(const char *name, char out[16]) {
    if (!name || !slash(name[0]) || !slash(name[1]) || !name[2])
        return false;
    char canon[18];
    if (I_NetNameCanonicalize(nullptr, name + 2, canon, sizeof canon, NAMETYPE_COMPUTER, 0) != 0)
        return false;
    if (strlen(canon) > 15)
        return false;
    for (char *p = canon; *p; p++)
        *p = char(toupper(static_cast<unsigned char>(*p)));
    memcpy(out, canon, strlen(canon) + 1);
    return true;
}

bool relayed(const SmbRequest *req) {
    return req->tr_req && (req->tr_req->flags & TR_RELAYED);
}

std::string user_of(const SmbSession *s) {
    const SECURITY_TOKEN *t = s->curuser ? s->curuser->ctx.Token : nullptr;
    if (!t || !t->AccountName.Buffer)
        return "";
    return std::string(t->AccountName.Buffer,
                       strnlen(t->AccountName.Buffer, t->AccountName.Length));
}

int count_trees(SmbSession *s) {
    int n = 0, cur = 0, next = 0;
    if (!s->treemap)
        return 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            break;
        n++;
        if (next == 0)
            break;
        cur = next;
    }
    return n;
}

// The record of a level (0, 1, 2, 10) and its total (fixed size and texts).
void session_record(SmbSession *s, int level, RapRecord *r, uint16_t *total) {
    static const uint16_t fixed[] = {4, 26, 30};
    std::string user = user_of(s);
    const char *type = s->dialect && s->dialect->description ? s->dialect->description : "UNKNOWN";
    uint32_t now = srvnow;
    uint32_t time = now - s->ctime, idle = s->busy > 0 ? 0 : now - s->atime;
    uint32_t flags = 0;
    if (!s->curuser || (s->curuser->flags & SES_USER_ANON))
        flags |= 0x1;
    uint32_t t = (level == 10 ? 16 : fixed[level]) + uint32_t(strlen(s->clientname)) + 1;
    r->z(s->clientname);
    if (level == 0) {
        *total = uint16_t(t);
        return;
    }
    r->z(user);
    t += uint32_t(user.size()) + 1;
    if (level == 10) {
        r->d(time);
        r->d(idle);
        *total = uint16_t(t);
        return;
    }
    r->w(uint16_t(count_trees(s)));
    r->w(uint16_t(ses_diskopens(s)));
    r->w(1);
    r->d(time);
    r->d(idle);
    r->d(flags);
    if (level == 2) {
        r->z(type);
        t += uint32_t(strlen(type)) + 1;
    }
    *total = uint16_t(t);
}

// The answer of the process that serves the client, merged into this reply.
int relayed_reply(SmbRequest *req, uint16_t buflen) {
    const McpReply *answer = nullptr;
    int rc = rap_relay(req, _mcp_TRANSONE, &answer);
    if (rc != 0)
        return rc < 0 ? -1 : rap_replystatus(req, rc);
    RapMerged res{};
    int blocks = 0, status = 0;
    if (rap_merge(req, answer, &res, &blocks, &status) != 0) {
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    // No process serves the client (or none answered with a record): not found anywhere.
    if (status != 0 || res.entries == 0 || res.paramcells < 1) {
        rap_mergefree(&res);
        return rap_replystatus(req, status != 0 && status != RAP_MERGE_NONE ? status : 2312);
    }
    // The total, then the record's cells (texts still in the answer, copied when packed).
    uint32_t n = buflen ? res.fill - res.paramcells : 0;
    if (rap_replyalloc(req, 1 + req->rap_paramcells + n) != 0) {
        rap_mergefree(&res);
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    rap_putcell(req, 1, res.cells[0]);
    for (uint32_t i = 0; i < n; i++)
        rap_putcell(req, 1 + req->rap_paramcells + i, res.cells[res.paramcells + i]);
    req->rap_entries = buflen ? 1 : 0;
    int st = rap_packreply(req);
    rap_mergefree(&res);
    return st < 0 ? -1 : st;
}

} // namespace

int ses_delete(const char *name, int) {
    if (!ApiAccessCheckAndAudit("Server", "SrvsvcSessionInfo", 0x10, &SsSessionMapping))
        return 5;
    if (!name || !*name)
        return 87;
    char client[16];
    if (!client_name(name, client))
        return 2312;
    if (SmbSession *s = sesfind(client, -2, -2)) {
        ses_markdelete(client, s->netidx[0], s->netidx[1], 1);
        return 0;
    }
    // Another process's client: ozk.ctrl finds it by the word of its client-name record.
    uint32_t count = Scnts ? shm_get32(Scnts + SC_NUMCLIENTNAMES) : 0;
    for (uint32_t i = 0; Clientname && i < count; i++) {
        const unsigned char *rec = Clientname + i * kClientRec;
        char have[17];
        memcpy(have, rec, 16);
        have[16] = 0;
        if (!have[0] || strcasecmp(have, client) != 0)
            continue;
        unsigned char tail[16 + 2];
        size_t len = strlen(have);
        memcpy(tail, have, len + 1);
        tail[len + 1] = rec[16];
        tail[len + 2] = rec[17];
        McpPiece pieces[] = {{4, rec + kClientWord}, {uint32_t(len) + 3, tail}, {0, nullptr}};
        return mcpsend(_mcp_DELSESS, pieces, nullptr) == 0 ? 0 : 2140;
    }
    return 2312;
}

int rap_sessionenum(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t level = rap_arg(req, b);
    uint16_t buflen = rap_arg(req, b + 1);
    if (level != 0 && level != 1 && level != 2 && level != 10)
        return rap_replystatus(req, 124);
    if ((level == 1 || level == 2) && !relayed(req) &&
        !ApiAccessCheckAndAudit("Server", "SrvsvcSessionInfo", 1, &SsSessionMapping))
        return rap_replystatus(req, 5);
    void *result = nullptr;
    uint32_t entries = 0, total = 0, needed = 0, resume = 0;
    uint32_t st = SsSessionEnumCached(level, buflen, 0, nullptr, nullptr, &result, &entries, &total,
                                      &needed, &resume);
    if (st == 8) {
        lmfree(result);
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    // The builder's records are the server service's; trees and users are not counted here.
    auto text = [](const char *t) { return std::string(t ? t : ""); };
    std::vector<RapRecord> recs;
    uint32_t n = result ? entries : 0;
    for (uint32_t i = 0; buflen && i < n; i++) {
        RapRecord r;
        if (level == 0) {
            r.z(text(static_cast<const srvsvc::SESSION_INFO_0 *>(result)[i].sesi0_cname));
        } else if (level == 10) {
            const auto &e = static_cast<const srvsvc::SESSION_INFO_10 *>(result)[i];
            r.z(text(e.sesi10_cname));
            r.z(text(e.sesi10_username));
            r.d(e.sesi10_time);
            r.d(e.sesi10_idle_time);
        } else {
            // Level 2 is level 1 followed by the client type.
            const auto &e = static_cast<const srvsvc::SESSION_INFO_2 *>(result)[i];
            const auto &e1 = static_cast<const srvsvc::SESSION_INFO_1 *>(result)[i];
            const srvsvc::SESSION_INFO_1 one =
                level == 2
                    ? srvsvc::SESSION_INFO_1{e.sesi2_cname, e.sesi2_username,  e.sesi2_num_opens,
                                             e.sesi2_time,  e.sesi2_idle_time, e.sesi2_user_flags}
                    : e1;
            r.z(text(one.sesi1_cname));
            r.z(text(one.sesi1_username));
            r.w(0);
            r.w(uint16_t(one.sesi1_num_opens));
            r.w(0);
            r.d(one.sesi1_time);
            r.d(one.sesi1_idle_time);
            r.d(one.sesi1_user_flags);
            if (level == 2)
                r.z(text(e.sesi2_cltype_name));
        }
        recs.push_back(std::move(r));
    }
    lmfree(result);
    int rc = rap_replyrecords(req, {uint16_t(total)}, recs);
    if (rc != 0)
        return rc;
    if (st != 0)
        return st == 2123 ? 234 : int(st);
    return n < total ? 234 : 0;
}

int rap_sessiongetinfo(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    char client[16];
    if (!client_name(name, client))
        return rap_replystatus(req, 2312);
    if (level != 0 && level != 1 && level != 2 && level != 10)
        return rap_replystatus(req, 124);
    if ((level == 1 || level == 2) && !relayed(req) &&
        !ApiAccessCheckAndAudit("Server", "SrvsvcSessionInfo", 1, &SsSessionMapping))
        return rap_replystatus(req, 5);
    SmbSession *s = sesfind(client, -2, -2);
    if (!s) {
        if (relayed(req))
            return rap_replystatus(req, 2351);
        return relayed_reply(req, buflen);
    }
    RapRecord r;
    uint16_t total = 0;
    session_record(s, level, &r, &total);
    return rap_replyrecord(req, {total}, buflen ? &r : nullptr);
}

int rap_sessiondel(SmbRequest *req) {
    uint32_t b = base(req);
    return rap_replystatus(req, ses_delete(text(req, b), rap_arg(req, b + 2)));
}
