// In-process RPC pipes. The RPC run time serves ozk.srv's own pipes through np_inprocess_ops:
// its listening descriptor is a pipe server record, its connection descriptors are slot handles
// (the record's number, the slot's generation and its index), never pointers. An SMB task and
// an RPC call worker hand a slot's bytes to each other with task_pause and task_enable.
#include "srvsmb/rpcpipe.h"

#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "secstore/eventlog.h"
#include "srvsmb/smbsrv.h"

namespace {

constexpr RPC_STATUS kNotSupported = 1764;
constexpr RPC_STATUS kNoEndpoint = 3;
constexpr RPC_STATUS kNoSemaphore = 1130;
constexpr uint32_t kNoConnection = 6505;
// Longest network address or endpoint a record holds.
constexpr size_t kTextMax = 256;

RpcPipeServerRecord *Records[256]; // by number; 0 unused

bool live(const RpcPipeServerRecord *r) {
    return r && r->tag == RPCPIPE_TAG_LIVE;
}

uint32_t handle_of(const RpcPipeServerRecord *r, uint32_t index) {
    return (uint32_t)r->number << 24 | (uint32_t)r->slots[index].gen << 16 | index;
}

// The part of a pipe name after "\PIPE\" (either slash, any case).
const char *bare_name(const char *name) {
    if (strlen(name) >= 6 && (name[0] == '\\' || name[0] == '/') &&
        strncasecmp(name + 1, "pipe", 4) == 0 && (name[5] == '\\' || name[5] == '/'))
        return name + 6;
    return name;
}

const char *endpoint_of(const RpcPipeServerRecord *r) {
    return r->text + r->netlen;
}

void slot_free(RpcPipeSlot *s) {
    lmfree(s->rbuf);
    lmfree(s->user);
    uint8_t gen = (uint8_t)(s->gen + 1);
    memset(s, 0, sizeof *s);
    s->gen = gen;
}

void wake(Task **t) {
    if (*t) {
        Task *w = *t;
        *t = nullptr;
        task_enable(w);
    }
}

// The account name of the running request's user ("" for none).
char *current_account() {
    SmbRequest *req = srv_curreq();
    SmbSession *ses = req ? req->session : nullptr;
    if (ses && ses->curuser && ses->curuser->ctx.Token) {
        const MBSCHAR_STRING &a = ses->curuser->ctx.Token->AccountName;
        if (a.Buffer) {
            size_t n = strnlen(a.Buffer, a.Length);
            char *p = static_cast<char *>(lmmalloc(n + 1));
            if (p) {
                memcpy(p, a.Buffer, n);
                p[n] = 0;
            }
            return p;
        }
    }
    return lmstrdup("");
}

// ---- The transport table --------------------------------------------------------------------

RPC_STATUS p_createaddr(const char *netaddr, const char *endpoint, void **addr) {
    *addr = nullptr;
    size_t nl = netaddr ? strlen(netaddr) : 0, el = endpoint ? strlen(endpoint) : 0;
    if (nl > kTextMax || el > kTextMax)
        return RPC_S_INVALID_ENDPOINT_FORMAT;
    uint32_t length = (uint32_t)(sizeof(RpcPipeServerRecord) + nl + el + 1);
    auto *r = static_cast<RpcPipeServerRecord *>(lmcalloc(1, length));
    if (!r)
        return RPC_S_OUT_OF_MEMORY;
    r->tag = RPCPIPE_TAG_LIVE;
    r->length = length;
    r->netlen = (uint16_t)nl;
    if (nl)
        memcpy(r->text, netaddr, nl);
    if (el)
        memcpy(r->text + nl, endpoint, el);
    *addr = r;
    return RPC_S_OK;
}

void p_freeaddr(void *addr) {
    auto *r = static_cast<RpcPipeServerRecord *>(addr);
    if (!r)
        return;
    // A listening record takes its slots with it; an address copy has none.
    if (r->number && Records[r->number] == r) {
        Records[r->number] = nullptr;
        for (uint32_t i = 0; i < r->nslots; i++)
            slot_free(&r->slots[i]);
        lmfree(r->slots);
    }
    r->tag = RPCPIPE_TAG_FREED;
    lmfree(r);
}

void *p_dupaddr(const void *addr) {
    auto *r = static_cast<const RpcPipeServerRecord *>(addr);
    auto *c = static_cast<RpcPipeServerRecord *>(lmmalloc(r->length));
    if (!c)
        return nullptr;
    memcpy(c, r, r->length);
    // A copy is an address only: the connection state stays with the listening record.
    c->waiter = nullptr;
    c->slots = nullptr;
    c->sem = nullptr;
    c->opener = nullptr;
    c->number = 0;
    return c;
}

RPC_STATUS p_setaddr(void *, const char *, const char *) {
    return RPC_S_OK;
}

void *p_resolve(void *, const char *) {
    return nullptr;
}

uint32_t p_xaddrsize(const void *addr) {
    auto *r = static_cast<const RpcPipeServerRecord *>(addr);
    uint32_t n = 3; // the brackets and the terminator
    for (const char *p = r->text; *p; p++)
        n += *p == '\\' ? 2 : 1;
    return n;
}

void p_getaddr(const void *addr, char *out, size_t size) {
    if (!size)
        return;
    auto *r = static_cast<const RpcPipeServerRecord *>(addr);
    size_t o = 0;
    auto put = [&](char c) {
        if (o + 1 < size)
            out[o++] = c;
    };
    put('[');
    for (const char *p = r->text; *p; p++) {
        put(*p);
        if (*p == '\\')
            put('\\');
    }
    put(']');
    out[o] = 0;
}

// Equal network addresses and pipe names; the "\PIPE\" prefix and the case of a pipe name do
// not matter, as they do not to the SMB clients who open it.
int p_cmpaddr(const void *a, const void *b) {
    auto *x = static_cast<const RpcPipeServerRecord *>(a);
    auto *y = static_cast<const RpcPipeServerRecord *>(b);
    if (x->netlen != y->netlen || memcmp(x->text, y->text, x->netlen) != 0)
        return 1;
    return strcasecmp(bare_name(endpoint_of(x)), bare_name(endpoint_of(y)));
}

RPC_STATUS p_open(intptr_t *, void *) {
    return kNotSupported;
}

// The run time let go of a connection: an accepted slot that got no association is free again;
// otherwise the association is forgotten and the SMB tasks waiting on it see the pipe broken.
RPC_STATUS p_close(intptr_t fd) {
    RpcPipeSlot *s = rpcpipe_slot((uint32_t)fd);
    if (!s)
        return RPC_S_OK;
    if (s->state == RPCSLOT_CONNECTING) {
        slot_free(s);
        return RPC_S_OK;
    }
    s->assoc = nullptr;
    wake(&s->wtask);
    wake(&s->rtask);
    return RPC_S_OK;
}

RPC_STATUS p_disconnect(intptr_t) {
    return kNotSupported;
}

RPC_STATUS p_send(intptr_t fd, const void *data, uint32_t length) {
    uint32_t h = (uint32_t)fd;
    RpcPipeSlot *s = rpcpipe_slot(h);
    for (;;) {
        if (!s || s->state != RPCSLOT_CONNECTED) {
            if (s && s->state == RPCSLOT_CLOSING) {
                s->assoc = nullptr;
                rpcpipe_release(h);
            }
            return RPC_T_CONN_BROKEN;
        }
        if (!s->rdata)
            break;
        Task *me = task_get_taskid();
        if (s->rpctask && s->rpctask != me) {
            // Another worker of the association waits for the same read: one waiter is woken
            // by it, the others look again.
            task_yield();
            s = rpcpipe_slot(h);
            continue;
        }
        s->rpctask = me;
        task_pause();
        s = rpcpipe_slot(h);
        if (s && s->rpctask == me)
            s->rpctask = nullptr;
    }
    if (length > s->rbufsize || !s->rbuf) {
        auto *b = static_cast<unsigned char *>(lmrealloc(s->rbuf, length ? length : 1));
        if (!b)
            return RPC_S_OUT_OF_MEMORY;
        s->rbuf = b;
        s->rbufsize = length;
    }
    if (length)
        memcpy(s->rbuf, data, length);
    s->rdata = s->rbuf;
    s->rleft = length;
    wake(&s->rtask);
    return RPC_S_OK;
}

RPC_STATUS p_receive(intptr_t fd, void *buffer, uint32_t *length) {
    RpcPipeSlot *s = rpcpipe_slot((uint32_t)fd);
    if (!s) {
        *length = 0;
        return RPC_T_RECEIVE_FAILED;
    }
    if (s->wpresent) {
        uint32_t n = *length < s->wleft ? *length : s->wleft;
        memcpy(buffer, s->wdata, n);
        s->wdata += n;
        s->wleft -= n;
        if (!s->wleft) {
            s->wpresent = 0;
            s->wdata = nullptr;
        }
        *length = n;
    } else {
        *length = 0;
    }
    // The managers see the writing client's session and user.
    if (s->req)
        task_SetSStructPtr(s->req);
    wake(&s->wtask);
    return RPC_S_OK;
}

RPC_STATUS p_sendreceive(intptr_t, const void *, uint32_t, void *, uint32_t *) {
    return kNotSupported;
}

RPC_STATUS p_setup_endpoint(const char *, void *addr, void *, uint32_t max_calls, intptr_t *fd) {
    auto *r = static_cast<RpcPipeServerRecord *>(addr);
    if (!live(r))
        return RPC_S_INVALID_ENDPOINT_FORMAT;
    if (max_calls >= RPCPIPE_MAXSLOTS)
        return RPC_S_OUT_OF_MEMORY;
    r->openmode = RPCPIPE_OPENMODE;
    r->pipemode = RPCPIPE_PIPEMODE;
    r->nslots = max_calls + 1;
    r->outsize = r->insize = RPCPIPE_BUFSIZE;
    r->slots = nullptr;
    *fd = reinterpret_cast<intptr_t>(r);
    return RPC_S_OK;
}

RPC_STATUS p_setup_unknown(const char *, void **, void *, uint32_t, intptr_t *) {
    return kNotSupported;
}

RPC_STATUS p_listen(intptr_t fd, uint32_t) {
    auto *r = reinterpret_cast<RpcPipeServerRecord *>(fd);
    if (!live(r))
        return RPC_S_INVALID_ENDPOINT_FORMAT;
    if (r->slots)
        return RPC_S_OK;
    int number = 0;
    for (int i = 1; i < 256 && !number; i++)
        if (!Records[i])
            number = i;
    if (!number)
        return RPC_S_OUT_OF_MEMORY;
    r->slots = static_cast<RpcPipeSlot *>(lmcalloc(r->nslots, sizeof(RpcPipeSlot)));
    if (!r->slots)
        return RPC_S_OUT_OF_MEMORY;
    r->number = (uint8_t)number;
    Records[number] = r;
    return RPC_S_OK;
}

RPC_STATUS p_receive_connection(intptr_t *listen_fd, void *, intptr_t *fd) {
    auto *r = reinterpret_cast<RpcPipeServerRecord *>(*listen_fd);
    if (!live(r) || !r->slots)
        return kNotSupported;
    for (uint32_t i = 0; i < r->nslots; i++) {
        RpcPipeSlot *s = &r->slots[i];
        if (s->state != RPCSLOT_FREE)
            continue;
        s->state = RPCSLOT_CONNECTING;
        // Known before the run time asks who is connected (sec_hook).
        s->user = lmstrdup(r->opener ? r->opener : "");
        *fd = handle_of(r, i);
        wake(&r->waiter);
        return RPC_S_OK;
    }
    const char *name = endpoint_of(r);
    SrvErrorLogWrite(kNoConnection, nullptr, 0, name, 1);
    wake(&r->waiter);
    return kNotSupported;
}

RPC_STATUS p_unbind(intptr_t) {
    return kNotSupported;
}

unsigned char *p_construct(const void *, uint32_t *floor_count, uint32_t *length) {
    if (floor_count)
        *floor_count = 0;
    if (length)
        *length = 0;
    return nullptr;
}

RPC_STATUS p_explode(const void *, const unsigned char *, uint32_t, uint32_t, char **, char **) {
    return kNotSupported;
}

RPC_STATUS p_sec_hook(intptr_t fd, char **user) {
    RpcPipeSlot *s = rpcpipe_slot((uint32_t)fd);
    *user = lmstrdup(s && s->user ? s->user : "");
    return *user ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}

// The listening in-process binding that serves the pipe name, or null.
RpcBindingRecord *find_binding(const char *name) {
    void *addr = nullptr;
    if (!name || p_createaddr("", bare_name(name), &addr) != RPC_S_OK)
        return nullptr;
    RpcBindingRecord *found = nullptr;
    // Only this transport's bindings: another transport's cmpaddr cannot read a pipe record.
    for (auto *b = static_cast<RpcBindingRecord *>(binding_list.next);
         b && b != reinterpret_cast<RpcBindingRecord *>(&binding_list) && !found; b = b->next)
        if (b->xport == &np_inprocess_ops && strcmp(b->protseq, "ncacn_np") == 0 && b->xaddr &&
            p_cmpaddr(b->xaddr, addr) == 0)
            found = b;
    p_freeaddr(addr);
    return found;
}

} // namespace

extern "C" {

RpcTransportOps np_inprocess_ops = {
    1,
    RPCPIPE_BUFSIZE,
    0,
    p_createaddr,
    p_freeaddr,
    p_dupaddr,
    p_setaddr,
    p_resolve,
    p_xaddrsize,
    p_getaddr,
    p_cmpaddr,
    p_open,
    p_close,
    p_disconnect,
    p_send,
    p_receive,
    p_sendreceive,
    p_setup_endpoint,
    p_setup_unknown,
    p_listen,
    p_receive_connection,
    p_unbind,
    p_construct,
    p_explode,
    p_sec_hook,
    1,
};

int rpcsrv_exists(const char *name) {
    return find_binding(name) != nullptr;
}

int rpcsrv_connect(uint32_t *slot, const char *name) {
    RpcBindingRecord *b = find_binding(name);
    if (!b)
        return kNoEndpoint;
    auto *r = reinterpret_cast<RpcPipeServerRecord *>(rpc__ozksrv_getfd(b));
    if (!live(r) || !r->slots)
        return kNoEndpoint;
    if (!r->sem && !(r->sem = task_sem_new(endpoint_of(r), 1)))
        return kNoSemaphore;
    if (task_sem_P(r->sem) != 0)
        return kNotSupported;
    char *user = current_account();
    if (!user) {
        task_sem_V(r->sem);
        return kNotSupported;
    }
    Task *me = task_get_taskid();
    r->waiter = me;
    r->opener = user;
    rpc__ozksrv_connectind(b);
    // The connect task answers every indication; wait for it, not for the session's signals.
    while (r->waiter == me && rpc__ozksrv_getfd(b) == reinterpret_cast<intptr_t>(r))
        task_pause();
    r->waiter = nullptr;
    r->opener = nullptr;
    lmfree(user);
    int rc = kNotSupported;
    for (uint32_t i = 0; i < r->nslots; i++) {
        RpcPipeSlot *s = &r->slots[i];
        if (s->state != RPCSLOT_CONNECTING)
            continue;
        uint32_t h = handle_of(r, i);
        s->assoc = rpc__ozksrv_lookup_assoc(b, h);
        if (!s->assoc) {
            slot_free(s);
            continue;
        }
        s->state = RPCSLOT_CONNECTED;
        *slot = h;
        rc = 0;
        break;
    }
    task_sem_V(r->sem);
    return rc;
}

int rpcpipe_write(uint32_t slot, const void *data, int length) {
    RpcPipeSlot *s = rpcpipe_slot(slot);
    if (!s || s->state != RPCSLOT_CONNECTED || !s->assoc || length < 0)
        return -1;
    if (length == 0)
        return 0;
    Task *me = task_get_taskid();
    s->wpresent = 1;
    s->wdata = static_cast<const unsigned char *>(data);
    s->wleft = (uint32_t)length;
    s->req = srv_curreq();
    int rc = 0;
    bool indicated = false;
    for (;;) {
        if (!s->wpresent)
            break;
        RpcAssociation *a = s->assoc;
        if (!a || !a->group || s->state != RPCSLOT_CONNECTED) {
            // Ended by the run time mid-write: the rest is dropped; its last answer (a
            // rejection) is still there to read.
            rc = s->state == RPCSLOT_CONNECTED && s->rdata ? 0 : -1;
            break;
        }
        // A worker still inside the association takes the rest when it next receives; a
        // fresh indication would put a second one on it. That worker may itself wait for a
        // read of its last answer that a client gone away never makes: a hang-up ends the write.
        if (indicated && a->inwork) {
            if (s->req && s->req->session && (s->req->session->flags & SES_DISCONNECT)) {
                rc = -1;
                break;
            }
            task_yield();
        } else {
            rpc__ozksrv_dataind(a);
            indicated = true;
            s->wtask = me;
            int sig = task_pause();
            if (s->wtask == me)
                s->wtask = nullptr;
            if (sig) { // the session is going: nothing more of this write is handed over
                rc = -1;
                break;
            }
        }
        if (!(s = rpcpipe_slot(slot))) {
            return -1;
        }
    }
    // The data lives in the SMB request buffer: no pointer to it stays behind.
    s->wpresent = 0;
    s->wdata = nullptr;
    s->wleft = 0;
    return rc;
}

int rpcpipe_read(uint32_t slot, void *buf, int *length, int *flags) {
    *flags = 0;
    int want = *length;
    *length = 0;
    Task *me = task_get_taskid();
    RpcPipeSlot *s;
    for (;;) {
        s = rpcpipe_slot(slot);
        if (!s || s->state != RPCSLOT_CONNECTED)
            return 0;
        if (s->rdata)
            break;
        // Nothing can come without an association; one reader waits at a time.
        if (!s->assoc || s->rtask)
            return 0;
        s->rtask = me;
        int sig = task_pause();
        if ((s = rpcpipe_slot(slot)) && s->rtask == me)
            s->rtask = nullptr;
        if (sig)
            return 0;
    }
    if (want < 0)
        want = 0;
    if ((uint32_t)want < s->rleft) {
        if (want) // a read of nothing may come without a buffer
            memcpy(buf, s->rdata, (size_t)want);
        s->rdata += want;
        s->rleft -= (uint32_t)want;
        *length = want;
        *flags = 0x02;
        return 0;
    }
    memcpy(buf, s->rdata, s->rleft);
    *length = (int)s->rleft;
    s->rdata = nullptr;
    s->rleft = 0;
    wake(&s->rpctask);
    return 0;
}

void rpcpipe_close(uint32_t slot) {
    RpcPipeSlot *s = rpcpipe_slot(slot);
    if (!s || s->state == RPCSLOT_FREE || s->state == RPCSLOT_CLOSING)
        return;
    s->state = RPCSLOT_CLOSING;
    wake(&s->wtask);
    wake(&s->rtask);
    // A worker waiting to send finds the slot closing and releases it itself.
    if (s->rpctask)
        wake(&s->rpctask);
    else
        rpcpipe_release(slot);
}

void rpcpipe_release(uint32_t slot) {
    RpcPipeSlot *s = rpcpipe_slot(slot);
    if (!s)
        return;
    RpcAssociation *a = s->assoc;
    // An association the run time has already ended goes when its last worker lets go.
    if (a && a->group) {
        rpc__ozksrv_disconnect(a);
        // Its end clears the slot's association (p_close) and then wakes this task; a signal
        // of the session may wake it sooner.
        while ((s = rpcpipe_slot(slot)) && s->assoc == a)
            task_pause();
    }
    if ((s = rpcpipe_slot(slot)))
        slot_free(s);
}

} // extern "C"

RpcPipeSlot *rpcpipe_slot(uint32_t slot) {
    RpcPipeServerRecord *r = Records[slot >> 24];
    uint32_t index = slot & 0xFFFF;
    if (!live(r) || !r->slots || index >= r->nslots)
        return nullptr;
    RpcPipeSlot *s = &r->slots[index];
    if (s->gen != (uint8_t)(slot >> 16) || s->state == RPCSLOT_FREE)
        return nullptr;
    return s;
}

RpcPipeServerRecord *rpcpipe_record(uint8_t number) {
    return number ? Records[number] : nullptr;
}
