// Client sessions (virtual circuits): creation, lookup, users behind UIDs, and freeing.
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netbios.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "svc/clientinfo.h"
#include "srvsmb/entry.h"
#include "srvsmb/ipc.h"
#include "srvsmb/sessions.h"
#include "srvsmb/logonwarn.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/upcalls.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"

extern "C" {
void *PrintJobFind(int id, void *queue, void *prev);
int PrintJobControl(void *job, int action, int alert);
int PrintJobState(void *job);
const char *PrintJobClient(void *job);
}

namespace {

SmbSession list_head;
bool list_ready;
uint16_t uid_counter;

void list_init() {
    if (!list_ready) {
        list_head.next = list_head.prev = &list_head;
        list_ready = true;
    }
}

void set_user(SesUser *u, uint16_t uid) {
    memset(u, 0, sizeof *u);
    u->ctx.Signature = SUBJECT_SIGNATURE;
    u->ctx.OwnerWord = uid;
}

void release(SmbSession *s) {
    if (!s)
        return;
    PtrMap.freeptrmap(s->treemap);
    PtrMap.freeptrmap(s->objmap);
    if (s->searchtab)
        dirsearch_freetable(s->searchtab);
    lmfree(s->netdev);
    if (s->users) {
        for (uint32_t i = 0; i < s->nusers; i++)
            ses_freetoken(&s->users[i]);
        lmfree(s->users);
    }
    lmfree(s->aclcache);
    lmfree(s);
}

} // namespace

void ses_countlogon(SesUser *u) {
    if (u->ctx.Token && !(u->flags & (SES_USER_ANON | SES_USER_COUNTED))) {
        u->flags |= SES_USER_COUNTED;
        srv_count(SC_LOGGEDON, 1);
    }
}

void ses_freetoken(SesUser *u) {
    if (u->flags & SES_USER_COUNTED) {
        u->flags &= uint8_t(~SES_USER_COUNTED);
        srv_count(SC_LOGGEDON, uint32_t(-1));
    }
    if (u->ctx.Token) {
        SepFreeToken(u->ctx.Token);
        u->ctx.Token = nullptr;
    }
}

void ses_dropvc(const char *name, uint8_t net, uint8_t vc) {
    size_t n = strnlen(name, 15);
    uint8_t buf[18];
    memcpy(buf, name, n);
    buf[n] = 0;
    buf[n + 1] = net;
    buf[n + 2] = vc;
    McpPiece pieces[] = {{uint32_t(n + 3), buf}, {0, nullptr}};
    mcpsend(MCP_DROPAVC, pieces, nullptr);
}

uint32_t ses_maxmsg(int transport, int fd, int32_t limit) {
    int t = srv_transport.tsdusize(transport, fd);
    if (t == -1)
        return 0;
    int32_t mm = int32_t(srv_param(SC_MAXMESSAGESIZE, 4356));
    if (mm > 0)
        limit = mm;
    if (t != 0 && t <= limit)
        return uint32_t(t);
    return uint32_t(limit);
}

SmbSession *sesalloc(int transport, int fd, const char *client, const char *netdev) {
    list_init();
    SmbSession *s = static_cast<SmbSession *>(lmcalloc(1, sizeof(SmbSession)));
    if (!s)
        goto fail;
    s->fd = fd;
    s->netidx[0] = uint8_t(transport);
    s->netidx[1] = 0xFF;
    s->busy = 1;
    s->users = static_cast<SesUser *>(lmcalloc(1, sizeof(SesUser)));
    if (!s->users)
        goto fail;
    s->nusers = 1;
    set_user(&s->users[0], 1);
    s->curuser = &s->users[0];
    if (SECURITY_TOKEN *tok = anon_token(Ini_str_value(INI_DOMAIN))) {
        SeSetupSubjectContext(tok, &s->users[0].ctx);
        s->users[0].ctx.Signature = SUBJECT_SIGNATURE;
        s->users[0].ctx.OwnerWord = 1;
        memset(tok->UserSessionKey, 0, sizeof tok->UserSessionKey);
        memset(tok->LmKey, 0, sizeof tok->LmKey);
    }
    s->users[0].flags = SES_USER_ANON;
    s->maxmsg = s->maxbuf = ses_maxmsg(transport, fd, int32_t(srv_param(SC_MAXMESSAGESIZE, 4356)));
    if (s->maxmsg == 0)
        goto fail;
    s->treemap = PtrMap.newptrmap(0);
    s->objmap = PtrMap.newptrmap(0);
    s->searchtab = dirsearch_newtable();
    if (!s->treemap || !s->objmap || !s->searchtab)
        goto fail;
    strncpy(s->clientname, client, sizeof s->clientname - 1);
    s->netdev = lmstrdup(netdev ? netdev : "");
    if (!s->netdev)
        goto fail;
    if (uint32_t n = srv_param(SC_ACLCACHESIZE, 6)) {
        s->aclcache = aclcache_new(n);
        if (!s->aclcache)
            goto fail;
    }
    s->ctime = s->atime = srvnow;
    s->lhend = s->forcedlogoff = -1;
    s->next = list_head.next;
    s->prev = &list_head;
    list_head.next->prev = s;
    list_head.next = s;
    return s;
fail:
    seterror(0xC0000205, 1, 8);
    release(s);
    ses_dropvc(client, uint8_t(transport), 0xFF);
    return nullptr;
}

void (*ses_endhook)(SmbSession *s) = nullptr;

void sesfree(SmbRequest *req, SmbSession *s) {
    if (ses_endhook)
        ses_endhook(s);
    logon_warnstop(s);
    if (s->curuser && s->curuser->ctx.Token)
        AdtAuditLogoff(&s->curuser->ctx);
    s->prev->next = s->next;
    s->next->prev = s->prev;
    if (s->searchtab)
        dirsearch_freetable(s->searchtab);
    s->searchtab = nullptr;
    // The client is gone: its activity record goes back to the segment, so a monitor bound to it
    // sees the name go and lets its panel take another client.
    if (s->activity) {
        s->activity[CI_USECOUNT] = 0;
        Clientinfo_release(s->activity);
        s->activity = nullptr;
    }
    SmbSession *saved = req ? req->session : nullptr;
    if (req)
        req->session = s;
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            break;
        TreeConnect *tp = static_cast<TreeConnect *>(o);
        const char *share = tree_sharename(tp);
        if (!share || (strcmp(share, "ADMIN$") != 0 && strcmp(share, "IPC$") != 0)) {
            srv_count(SC_SESSERRORS, 1);
            OZK_TRACE("sesfree sesserrors %ld, tp->se->sharename %s\n",
                      long(srv_param(SC_SESSERRORS, 0)), share ? share : "NULL");
        }
        tree_free(tp, s);
        if (next == 0)
            break;
        cur = next;
    }
    PtrMap.freeptrmap(s->treemap);
    s->treemap = nullptr;
    // Print jobs this client is still spooling.
    for (void *job = PrintJobFind(0, nullptr, nullptr); job;) {
        if ((PrintJobState(job) & 3) == 2 && strcmp(PrintJobClient(job), s->clientname) == 0 &&
            PrintJobControl(job, 0, 0) == 0) {
            job = PrintJobFind(0, nullptr, nullptr);
            continue;
        }
        job = PrintJobFind(0, nullptr, job);
    }
    if (req && saved == s)
        req->tree = nullptr;
    cur = next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->objmap, &cur, &next);
        if (o == MAP_NONE)
            break;
        lmfree(o);
        if (next == 0)
            break;
        cur = next;
    }
    outbuf_release(s->outbuf);
    s->outbuf = nullptr;
    enumcache_free(s);
    lmfree(s->signkey);
    smb_transrelease.all(req, s);
    if (req)
        req->session = saved == s ? nullptr : saved;
    release(s);
}

void ses_drop(SmbRequest *req, SmbSession *s) {
    char name[16];
    memcpy(name, s->clientname, sizeof name);
    uint8_t net = s->netidx[0], vc = s->netidx[1];
    sesfree(req, s);
    ses_dropvc(name, net, vc);
}

SmbSession *sesnext(SmbSession **cursor) {
    list_init();
    SmbSession *n = *cursor ? (*cursor)->next : list_head.next;
    *cursor = n == &list_head ? nullptr : n;
    return *cursor;
}

SmbSession *sesfind(const char *client, int net, int vc) {
    SmbSession *s = nullptr;
    while (sesnext(&s))
        if (strcmp(s->clientname, client) == 0 && (net == -2 || s->netidx[0] == uint8_t(net)) &&
            (vc == -2 || s->netidx[1] == uint8_t(vc)))
            return s;
    return nullptr;
}

void ses_closeall(SmbRequest *req) {
    list_init();
    while (list_head.next != &list_head) {
        SmbSession *victim = list_head.next;
        nb_close(victim->netidx[0], victim->fd);
        fpoll_delete(victim->fd);
        if (srv_smbq)
            queue_flush(srv_smbq, reinterpret_cast<intptr_t>(victim));
        ses_drop(req, victim);
    }
}

void ses_closemarked(SmbRequest *req) {
    SmbSession *s = req->session;
    if (!s)
        return;
    s->flags &= uint8_t(~(SES_TREESMARKED | SES_FILESMARKED));
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            break;
        TreeConnect *tp = static_cast<TreeConnect *>(o);
        req->tree = tp;
        uint8_t *tf = tree_flagsp(tp);
        if (tf && (*tf & 0x01)) {
            *tf &= uint8_t(~0x01);
            tree_free(tp, s);
            PtrMap.delptr(s->treemap, cur);
        } else if (tf && (*tf & 0x02)) {
            *tf &= uint8_t(~0x02);
            tree_closemarked_files(req, tp);
        }
        if (next == 0)
            break;
        cur = next;
    }
    req->tree = nullptr;
}

static void ses_nop(void) {}

int ses_setuid(SmbSession *s, int uid) {
    if (uid == 0) {
        if (!s->curuser || s->curuser->ctx.OwnerWord == 0)
            return 0;
        uid = s->curuser->ctx.OwnerWord;
    }
    for (uint32_t i = 0; i < s->nusers; i++)
        if (s->users[i].ctx.OwnerWord == uid) {
            s->curuser = &s->users[i];
            return 1;
        }
    s->curuser = s->nusers ? &s->users[0] : nullptr;
    return 0;
}

int ses_newuid(SmbSession *s) {
    SesUser *u;
    SesUser *vacant = nullptr;
    // An entry left by a logoff or a refused logon (UID 0, no token) is taken before growing.
    for (uint32_t i = 0; i < s->nusers && !vacant; i++)
        if (s->users[i].ctx.OwnerWord == 0 && !s->users[i].ctx.Token)
            vacant = &s->users[i];
    if (s->nusers == 1 && s->users[0].ctx.OwnerWord == 1) {
        u = &s->users[0];
        ses_freetoken(u);
    } else if (vacant) {
        u = vacant;
    } else {
        SesUser *a = static_cast<SesUser *>(lmcalloc(s->nusers + 1, sizeof(SesUser)));
        if (!a)
            return 0;
        memcpy(a, s->users, s->nusers * sizeof(SesUser));
        lmfree(s->users);
        s->users = a;
        u = &a[s->nusers++];
    }
    uid_counter = uint16_t((uid_counter + 1) | 0x8000);
    set_user(u, uid_counter);
    aclcache_clear(s);
    s->curuser = u;
    return uid_counter;
}

void ses_logoffuid(SmbSession *s) {
    SesUser *u = s->curuser;
    if (u && u->ctx.Token)
        AdtAuditLogoff(&u->ctx);
    else
        OZK_TRACE("sp->Context is NULL\n");
    if (!u)
        return;
    u->ctx.OwnerWord = 0;
    ses_freetoken(u);
    aclcache_clear(s);
}

void ses_droptrans(SmbSession *s, uint16_t uid) {
    smb_transrelease.user(s, uid);
}

void ses_reset_uids(void) {
    uid_counter = 0;
}

const SessionOps Sessions = {sesalloc,        ses_drop, sesnext,    sesfind,    ses_closeall,
                             ses_closemarked, ses_nop,  ses_setuid, ses_newuid, ses_logoffuid};
