// Server-wide enumerations: the builders of shares, sessions, open files and connections, their
// cached wrappers, the answerers of message 35 and the packing of its request and reply.
//
// Every builder offers its candidates, in order, to one placement routine that keeps the
// counters; the placed entries become one block (records, then security descriptors, then
// strings) allocated from their native sizes. The preferred length is compared with the wire
// estimate of bytes needed, never used as an allocation size.
#include "srvshare/ssenum.h"

#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "secstore/share.h"
#include "srvprint/print.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/namedpipe.h"
#include "srvsmb/paths.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/trees.h"
#include "srvshare/srvshare.h"

namespace {

const McpReply *ask_ctrl(int type, const McpPiece *pieces) {
    if (mcpsend(type, pieces, nullptr) != 0)
        return nullptr;
    return mcpreply();
}

} // namespace

SsEnumMcp ssenum_mcp = {ask_ctrl};

namespace {

constexpr uint32_t kNoMemory = 8, kBadLevel = 124, kMoreData = 234, kBufTooSmall = 2123,
                   kNoSessions = 2312, kUserNotFound = 2221, kBadComputerName = 2351;

uint32_t get32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// ---- Record layouts -------------------------------------------------------------------------

// A record is a run of items: 32-bit values, string pointers, and (share level 502) the
// descriptor pointer whose length is the item before it.
enum Item : uint8_t { U, S, B };

struct Layout {
    uint8_t n;
    Item items[10];
    uint8_t nreply;   // strings in a message-35 block, in this order
    uint8_t reply[3]; // item indexes
    uint32_t offs[10];
    uint32_t native; // sizeof the memory record
    constexpr uint32_t wire() const { return 4u * n; }
};

constexpr Layout make(std::initializer_list<Item> items, std::initializer_list<uint8_t> reply) {
    Layout l{};
    for (Item i : items)
        l.items[l.n++] = i;
    for (uint8_t r : reply)
        l.reply[l.nreply++] = r;
    uint32_t at = 0, align = 4;
    for (int i = 0; i < l.n; i++) {
        uint32_t a = l.items[i] == U ? 4 : 8;
        align = a > align ? a : align;
        at = (at + a - 1) / a * a;
        l.offs[i] = at;
        at += a;
    }
    l.native = (at + align - 1) / align * align;
    return l;
}

constexpr Layout kSes0 = make({S}, {0});
constexpr Layout kSes1 = make({S, S, U, U, U, U}, {1, 0});
constexpr Layout kSes2 = make({S, S, U, U, U, U, S}, {6, 1, 0});
constexpr Layout kSes10 = make({S, S, U, U}, {1, 0});
constexpr Layout kFile2 = make({U}, {});
constexpr Layout kFile3 = make({U, U, U, S, S}, {3, 4});
constexpr Layout kConn0 = make({U}, {});
constexpr Layout kConn1 = make({U, U, U, U, U, S, S}, {5, 6});
constexpr Layout kShare0 = make({S}, {});
constexpr Layout kShare1 = make({S, U, S}, {});
constexpr Layout kShare2 = make({S, U, S, U, U, U, S, S}, {});
constexpr Layout kShare502 = make({S, U, S, U, U, U, S, S, U, B}, {});

// The wire sizes the estimates use, and the memory records of the server service.
static_assert(kSes0.wire() == 4 && kSes1.wire() == 24 && kSes2.wire() == 28 &&
              kSes10.wire() == 16 && kFile3.wire() == 20 && kConn1.wire() == 28 &&
              kShare1.wire() == 12 && kShare2.wire() == 32 && kShare502.wire() == 40);
static_assert(kSes1.native == 32 && kSes2.native == 40 && kSes10.native == 24 &&
              kFile3.native == 32 && kConn1.native == 40 && kShare1.native == 24 &&
              kShare2.native == 56 && kShare502.native == 72);

const Layout *layout(uint32_t kind, uint32_t level) {
    switch (kind) {
    case SSENUM_SESSIONS:
        return level == 0    ? &kSes0
               : level == 1  ? &kSes1
               : level == 2  ? &kSes2
               : level == 10 ? &kSes10
                             : nullptr;
    case SSENUM_FILES:
        return level == 0 || level == 2 ? &kFile2 : level == 1 || level == 3 ? &kFile3 : nullptr;
    case SSENUM_SHARECONN:
    case SSENUM_CLIENTCONN:
        return level == 0 ? &kConn0 : level == 1 ? &kConn1 : nullptr;
    default:
        return nullptr;
    }
}

// One candidate: values and strings by item index; a string marked null gets a null pointer.
struct Entry {
    uint32_t v[10] = {};
    std::string s[10];
    bool null[10] = {};
    std::vector<unsigned char> sd;
};

// ---- Placement ------------------------------------------------------------------------------

struct Placer {
    const Layout *lay;
    uint32_t prefmax, flags, resume_in;
    uint32_t total = 0, needed = 0, resume_out;
    bool overflow = false;
    std::vector<Entry> placed;

    Placer(const Layout *l, uint32_t pm, uint32_t fl, uint32_t resume)
        : lay(l), prefmax(pm), flags(fl), resume_in(resume), resume_out(resume) {}

    uint32_t cost(const Entry &e) const {
        uint64_t c = lay->wire();
        for (int i = 0; i < lay->n; i++)
            if (lay->items[i] == S && !e.null[i])
                c += (e.s[i].size() + 1) * ((flags & SSENUM_WIDE) ? 2 : 1);
        c += e.sd.size();
        return c > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(c);
    }
    void add(uint32_t &to, uint64_t n) {
        to = uint32_t(std::min<uint64_t>(uint64_t(to) + n, 0xFFFFFFFFu));
    }

    // The placement rule for one matching entry. costp (when given) gets the entry's cost.
    void offer(Entry &&e, uint32_t *costp = nullptr) {
        uint32_t pos = total;
        add(total, 1);
        uint32_t c = cost(e);
        if (costp)
            *costp = c;
        if (pos < resume_in)
            return;
        add(needed, c);
        if (overflow)
            return;
        if (prefmax < needed) {
            overflow = true;
            return;
        }
        placed.push_back(std::move(e));
        resume_out = total;
    }
    uint32_t status() const {
        if (!overflow)
            return 0;
        return placed.empty() ? kBufTooSmall : kMoreData;
    }
};

// The placed entries as one zeroed block: records, descriptors (4-aligned), strings. Null with
// *ok set when there is nothing to place; *ok cleared when out of memory.
void *make_block(const Layout &lay, const std::vector<Entry> &es, bool *ok) {
    *ok = true;
    if (es.empty())
        return nullptr;
    size_t n = lay.native * es.size();
    for (const Entry &e : es)
        n += (e.sd.size() + 3) & ~size_t(3);
    size_t sdat = lay.native * es.size(), strat = n;
    for (const Entry &e : es)
        for (int i = 0; i < lay.n; i++)
            if (lay.items[i] == S && !e.null[i])
                n += e.s[i].size() + 1;
    auto *b = static_cast<unsigned char *>(lmcalloc(1, n));
    if (!b) {
        *ok = false;
        return nullptr;
    }
    for (size_t k = 0; k < es.size(); k++) {
        const Entry &e = es[k];
        unsigned char *rec = b + k * lay.native;
        for (int i = 0; i < lay.n; i++) {
            unsigned char *f = rec + lay.offs[i];
            if (lay.items[i] == U) {
                memcpy(f, &e.v[i], 4);
            } else if (lay.items[i] == S) {
                char *p = nullptr;
                if (!e.null[i]) {
                    p = reinterpret_cast<char *>(b + strat);
                    memcpy(p, e.s[i].c_str(), e.s[i].size() + 1);
                    strat += e.s[i].size() + 1;
                }
                memcpy(f, &p, sizeof p);
            } else {
                unsigned char *p = nullptr;
                if (!e.sd.empty()) {
                    p = b + sdat;
                    memcpy(p, e.sd.data(), e.sd.size());
                    sdat += (e.sd.size() + 3) & ~size_t(3);
                }
                memcpy(f, &p, sizeof p);
            }
        }
    }
    return b;
}

// A record of a block made above, read back into an entry.
Entry read_record(const Layout &lay, const unsigned char *rec) {
    Entry e;
    for (int i = 0; i < lay.n; i++) {
        const unsigned char *f = rec + lay.offs[i];
        if (lay.items[i] == U) {
            memcpy(&e.v[i], f, 4);
        } else if (lay.items[i] == S) {
            const char *p;
            memcpy(&p, f, sizeof p);
            e.null[i] = p == nullptr;
            if (p)
                e.s[i] = p;
        } else {
            const unsigned char *p;
            memcpy(&p, f, sizeof p);
            if (p && i > 0)
                e.sd.assign(p, p + e.v[i - 1]);
        }
    }
    return e;
}

// The builder's outputs from a finished placement.
uint32_t finish(Placer &pl, uint32_t status, void **result, uint32_t *entries, uint32_t *total,
                uint32_t *needed, uint32_t *resume) {
    bool ok = true;
    *result = status == 0 || status == kMoreData ? make_block(*pl.lay, pl.placed, &ok) : nullptr;
    if (!ok)
        status = kNoMemory;
    *entries = ok && *result ? uint32_t(pl.placed.size()) : 0;
    *total = pl.total;
    *needed = pl.needed;
    *resume = pl.resume_out;
    return status;
}

// ---- The session's cache slot ---------------------------------------------------------------

SmbSession *current_session() {
    SmbRequest *req = srv_curreq();
    return req ? req->session : nullptr;
}

EnumCacheSlot *cache_of(uint32_t kind, uint32_t level) {
    SmbSession *s = current_session();
    auto *slot = s ? static_cast<EnumCacheSlot *>(s->spoolcache) : nullptr;
    if (!slot || slot->kind != kind || slot->level != level || !slot->buffer)
        return nullptr;
    return slot;
}

void cache_drop(uint32_t kind) {
    SmbSession *s = current_session();
    auto *slot = s ? static_cast<EnumCacheSlot *>(s->spoolcache) : nullptr;
    if (slot && slot->kind == kind)
        enumcache_free(s);
}

// Serves a resumed call from the slot: records from the resume index on while they fit.
uint32_t serve_cache(const Layout &lay, EnumCacheSlot *slot, uint32_t prefmax, uint32_t flags,
                     void **result, uint32_t *entries, uint32_t *total, uint32_t *needed,
                     uint32_t *resume) {
    Placer pl(&lay, prefmax, flags, *resume);
    uint32_t sum = 0;
    uint32_t k = *resume;
    auto *b = static_cast<const unsigned char *>(slot->buffer);
    for (; k < slot->entries; k++) {
        Entry e = read_record(lay, b + size_t(k) * lay.native);
        uint32_t c = pl.cost(e);
        if (uint64_t(sum) + c > prefmax)
            break;
        sum += c;
        pl.placed.push_back(std::move(e));
        pl.resume_out = k + 1;
    }
    uint32_t status = k < slot->entries ? (pl.placed.empty() ? kBufTooSmall : kMoreData) : 0;
    pl.total = slot->total;
    pl.needed = slot->needed;
    current_session()->spoolexpiry = srvnow + SSENUM_CACHE_TTL;
    return finish(pl, status, result, entries, total, needed, resume);
}

// ---- Message 35 -----------------------------------------------------------------------------

// Asks the other processes and places their records after the local ones. 8 when the request
// cannot be sent; else raises *status to 234 when a block says so.
uint32_t ask_others(Placer &pl, uint32_t kind, uint32_t level, const char *q1, const char *q2,
                    uint32_t *status) {
    SrvEnumRequest rq{kind, level, pl.prefmax, pl.flags & SSENUM_WIDE, 0, q1, q2};
    std::vector<unsigned char> payload = SrvEnumRequest_pack(rq);
    McpPiece pieces[2] = {{uint32_t(payload.size()), payload.data()}, {0, nullptr}};
    const McpReply *r = ssenum_mcp.ask ? ssenum_mcp.ask(_mcp_RPCENUM, pieces) : nullptr;
    if (!r)
        return kNoMemory;
    const unsigned char *p = r->payload;
    uint32_t len = r->length > 0 && p ? uint32_t(r->length) : 0, at = 0;
    const Layout &lay = *pl.lay;
    while (len - at > ENUMREPLY_SIZE) {
        const unsigned char *h = p + at;
        uint32_t d = get32(h), n = get32(h + 4), btotal = get32(h + 8), bneeded = get32(h + 12),
                 bstatus = get32(h + 20);
        if (d > len - at - ENUMREPLY_SIZE || uint64_t(n) * lay.wire() > d)
            break;
        const unsigned char *data = h + ENUMREPLY_SIZE, *end = data + d;
        // The block is read whole before any of it counts.
        std::vector<Entry> got(n);
        const unsigned char *sp = data + size_t(n) * lay.wire();
        bool bad = false;
        for (uint32_t k = 0; k < n && !bad; k++) {
            const unsigned char *rec = data + size_t(k) * lay.wire();
            for (int i = 0; i < lay.n; i++)
                if (lay.items[i] == U)
                    got[k].v[i] = get32(rec + 4 * i);
            for (int j = 0; j < lay.nreply && !bad; j++) {
                const void *z = sp < end ? memchr(sp, 0, size_t(end - sp)) : nullptr;
                if (!z) {
                    bad = true;
                    break;
                }
                got[k].s[lay.reply[j]] = reinterpret_cast<const char *>(sp);
                sp = static_cast<const unsigned char *>(z) + 1;
            }
        }
        if (bad)
            break;
        uint64_t sent = 0;
        for (Entry &e : got) {
            uint32_t c = 0;
            pl.offer(std::move(e), &c);
            sent += c;
        }
        // The block's counts cover the entries it could not send as well.
        if (btotal > n)
            pl.add(pl.total, btotal - n);
        if (bneeded > sent)
            pl.add(pl.needed, bneeded - sent);
        if (bstatus == kMoreData) {
            pl.overflow = true;
            *status = kMoreData;
        }
        at += ENUMREPLY_SIZE + d;
    }
    return 0;
}

// ---- Local candidates -----------------------------------------------------------------------

std::string user_of(const SmbSession *s) {
    const SECURITY_TOKEN *t = s->curuser ? s->curuser->ctx.Token : nullptr;
    if (!t || !t->AccountName.Buffer)
        return "";
    return std::string(t->AccountName.Buffer,
                       strnlen(t->AccountName.Buffer, t->AccountName.Length));
}

template <typename F> void each_in(void *map, F f) {
    if (!map || map == MAP_NONE)
        return;
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(map, &cur, &next);
        if (o == MAP_NONE)
            return;
        if (o)
            f(cur, o);
        if (next == 0)
            return;
        cur = next;
    }
}

uint32_t opens_of(TreeConnect *tp) {
    uint32_t n = 0;
    each_in(tp->filemap, [&](int, void *) { n++; });
    return n;
}

const char *skip_slashes(const char *name) {
    return name && name[0] == '\\' && name[1] == '\\' ? name + 2 : name;
}

void local_sessions(Placer &pl, uint32_t level, const char *client, const char *user) {
    const char *cq = skip_slashes(client);
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        if ((s->flags & SES_DISCONNECT) || !s->dialect || !s->curuser)
            continue;
        if (cq && *cq && strcasecmp(cq, s->clientname) != 0)
            continue;
        std::string u = user_of(s);
        if (user && *user && strcasecmp(user, u.c_str()) != 0)
            continue;
        Entry e;
        e.s[0] = s->clientname;
        uint32_t time = srvnow - s->ctime, idle = s->busy ? 0 : srvnow - s->atime;
        if (level == 1 || level == 2) {
            uint32_t opens = 0;
            each_in(s->treemap,
                    [&](int, void *t) { opens += opens_of(static_cast<TreeConnect *>(t)); });
            e.s[1] = u;
            e.v[2] = opens;
            e.v[3] = time;
            e.v[4] = idle;
            e.v[5] = ((s->curuser->flags & 0x02) ? 1u : 0u) | ((s->flags & 0x80) ? 2u : 0u);
            if (level == 2)
                e.s[6] = s->dialect->description ? s->dialect->description : "";
        } else if (level == 10) {
            e.s[1] = u;
            e.v[2] = time;
            e.v[3] = idle;
        }
        pl.offer(std::move(e));
    }
}

uint32_t rotl2(uint32_t id) {
    return id << 2 | id >> 30;
}

// Access mode to the permissions of a file record: read 1, write 2, read-write 3, else 0.
uint32_t file_perms(uint32_t mode) {
    static const uint32_t map[4] = {1, 2, 3, 0};
    return mode < 4 ? map[mode] : 0;
}

void local_files(Placer &pl, uint32_t level, const char *base, const char *user) {
    std::string b = base ? base : "";
    if (!b.empty()) {
        std::vector<char> t(b.begin(), b.end());
        t.push_back('\0');
        tounixpath(srv_curreq(), t.data());
        b = t.data();
        if (b.size() >= 2 && (b[0] == 'C' || b[0] == 'c') && b[1] == ':')
            b.erase(0, 2);
    }
    uint32_t pipeid = 10000;
    bool wide = level == 1 || level == 3;
    SmbSession *s = nullptr;
    while (sesnext(&s)) {
        std::string u = user_of(s);
        if (user && *user && strcasecmp(user, u.c_str()) != 0)
            continue;
        each_in(s->treemap, [&](int, void *t) {
            auto *tp = static_cast<TreeConnect *>(t);
            each_in(tp->filemap, [&](int fid, void *o) {
                auto *of = static_cast<OpenFile *>(o);
                int kind = fo_gettype(of);
                bool pipe = kind == FO_SPECIAL || (fo_mode(of) & FO_PIPEMODE);
                std::string path;
                if (pipe) {
                    auto *np = kind == FO_SPECIAL ? static_cast<NamedPipe *>(of->pipe) : nullptr;
                    path = "/pipe/" + std::string(np ? np->name : "");
                } else if (const char *name = fo_name(of)) {
                    path = name;
                }
                if (kind != FO_PRINT && !b.empty() &&
                    (path.size() < b.size() || strncasecmp(path.c_str(), b.c_str(), b.size()) != 0))
                    return;
                Entry e;
                uint32_t enumid = 0;
                uint16_t mode = 0, locks = 0;
                if (pipe) {
                    e.v[0] = pipeid--;
                    mode = uint16_t(fo_mode(of) & 3);
                } else {
                    // The open-file table's record of this open: its id, access and locks.
                    uint64_t dev = 0, ino = 0;
                    uint32_t tableid = 0;
                    fo_fileid(of, &dev, &ino, &tableid);
                    if (Filedata_infodevino(dev, ino, 0, tp->serial, uint16_t(fid), &enumid, &mode,
                                            &locks) != 0)
                        return;
                    e.v[0] = rotl2(enumid);
                }
                if (wide) {
                    e.v[1] = file_perms(mode & 7);
                    e.v[2] = pipe ? 0 : std::min<uint32_t>(locks, 255);
                    std::vector<char> d(path.begin(), path.end());
                    d.push_back('\0');
                    todospath(srv_curreq(), d.data());
                    e.s[3] = pipe ? std::string(d.data()) : "C:" + std::string(d.data());
                    e.s[4] = u;
                }
                pl.offer(std::move(e));
            });
        });
    }
}

void tree_entry(Placer &pl, uint32_t level, int tid, TreeConnect *tp, const SmbSession *s,
                const char *netname) {
    Entry e;
    e.v[0] = uint32_t(tid);
    if (level == 1) {
        e.v[1] = uint32_t(tree_sharetype(tp));
        e.v[2] = opens_of(tp);
        e.v[3] = 1;
        e.v[4] = srvnow - tp->ctime;
        e.s[5] = user_of(s);
        e.s[6] = netname ? netname : "";
    }
    pl.offer(std::move(e));
}

void local_share_conns(Placer &pl, uint32_t level, const char *share) {
    SmbSession *s = nullptr;
    while (sesnext(&s))
        each_in(s->treemap, [&](int tid, void *t) {
            auto *tp = static_cast<TreeConnect *>(t);
            const char *n = tree_sharename(tp);
            if (n && share && strcasecmp(n, share) == 0)
                tree_entry(pl, level, tid, tp, s, s->clientname);
        });
}

// 1 when the computer has a session here without trees (the builder then stops).
int local_client_conns(Placer &pl, uint32_t level, const char *computer) {
    SmbSession *s = computer ? sesfind(computer, -2, -2) : nullptr;
    if (!s)
        return 0;
    bool any = false;
    each_in(s->treemap, [&](int tid, void *t) {
        auto *tp = static_cast<TreeConnect *>(t);
        any = true;
        tree_entry(pl, level, tid, tp, s, tree_sharename(tp));
    });
    return any ? 0 : 1;
}

// ---- The common builder frame ---------------------------------------------------------------

struct Query {
    uint32_t kind, level, prefmax, flags;
    const char *q1, *q2;
};

uint32_t build(const Query &q, void **result, uint32_t *entries, uint32_t *total, uint32_t *needed,
               uint32_t *resume) {
    *result = nullptr;
    *entries = 0;
    const Layout *lay = layout(q.kind, q.level);
    if (!lay)
        return kBadLevel;
    if (q.kind == SSENUM_SESSIONS && q.q1 && *q.q1 && !(q.q1[0] == '\\' && q.q1[1] == '\\'))
        return kBadComputerName;
    if (!(q.flags & (SSENUM_LOCAL | SSENUM_FRESH)))
        if (EnumCacheSlot *slot = cache_of(q.kind, q.level))
            return serve_cache(*lay, slot, q.prefmax, q.flags, result, entries, total, needed,
                               resume);
    Placer pl(lay, q.prefmax, q.flags, *resume);
    bool stop = false;
    switch (q.kind) {
    case SSENUM_SESSIONS:
        local_sessions(pl, q.level, q.q1, q.q2);
        break;
    case SSENUM_FILES:
        local_files(pl, q.level, q.q1, q.q2);
        break;
    case SSENUM_SHARECONN:
        local_share_conns(pl, q.level, q.q1);
        break;
    default:
        stop = local_client_conns(pl, q.level, q.q1) != 0;
        break;
    }
    uint32_t status = 0;
    if (!stop && !(q.flags & SSENUM_LOCAL) &&
        ask_others(pl, q.kind, q.level, q.kind == SSENUM_CLIENTCONN ? skip_slashes(q.q1) : q.q1,
                   q.q2, &status) != 0) {
        *total = pl.total;
        *needed = 0;
        return kNoMemory;
    }
    // A block's 234 has stopped the placement as a local overflow does.
    status = pl.status();
    if (q.kind == SSENUM_SESSIONS && !pl.overflow && pl.total == 0) {
        *total = 0;
        *needed = 0;
        *resume = pl.resume_out;
        return q.q2 && *q.q2 ? kUserNotFound : kNoSessions;
    }
    return finish(pl, status, result, entries, total, needed, resume);
}

// The rebuild-and-keep rule of the four cached kinds.
uint32_t cached(Query q, void **result, uint32_t *entries, uint32_t *total, uint32_t *needed,
                uint32_t *resume) {
    bool unlimited = q.prefmax == 0xFFFFFFFF;
    uint32_t callermax = unlimited ? SSENUM_UNLIMITED : q.prefmax;
    uint32_t start = *resume;
    if (start == 0)
        cache_drop(q.kind);
    q.prefmax = callermax;
    uint32_t st = build(q, result, entries, total, needed, resume);
    if (st != kMoreData || start != 0)
        return st;
    lmfree(*result);
    *result = nullptr;
    *resume = 0;
    q.prefmax = uint32_t(std::min<uint64_t>(uint64_t(*needed) + 4096, 0xFFFFFFFFu));
    st = build(q, result, entries, total, needed, resume);
    if (st != 0 || unlimited)
        return st;
    SmbSession *s = current_session();
    if (!s)
        return st;
    enumcache_free(s);
    auto *slot = static_cast<EnumCacheSlot *>(lmcalloc(1, sizeof(EnumCacheSlot)));
    if (!slot) {
        lmfree(*result);
        *result = nullptr;
        *entries = 0;
        return kNoMemory;
    }
    *slot = EnumCacheSlot{0, q.kind, q.level, *entries, *total, *needed, *result};
    s->spoolcache = slot;
    s->spoolexpiry = srvnow + SSENUM_CACHE_TTL;
    *result = nullptr;
    *resume = 0;
    q.prefmax = callermax;
    return build(q, result, entries, total, needed, resume);
}

// ---- Answerers of message 35 ----------------------------------------------------------------

int answer(const Query &q, const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    *rp = SrvEnumReply{};
    *data = nullptr;
    Query lq = q;
    lq.flags |= SSENUM_LOCAL;
    lq.prefmax = std::min<uint32_t>(rq->prefmax, CTRLMSG_MAXPAYLOAD - ENUMREPLY_SIZE);
    void *result = nullptr;
    uint32_t entries = 0, resume = rq->resume;
    uint32_t st = build(lq, &result, &entries, &rp->total, &rp->needed, &resume);
    rp->entries = entries;
    rp->resume = resume;
    rp->status = st;
    if (st != 0 && st != kMoreData) {
        lmfree(result);
        rp->entries = 0;
        return 0;
    }
    const Layout &lay = *layout(q.kind, q.level);
    size_t n = size_t(entries) * lay.wire();
    auto *b = static_cast<const unsigned char *>(result);
    for (uint32_t k = 0; k < entries; k++) {
        Entry e = read_record(lay, b + size_t(k) * lay.native);
        for (int j = 0; j < lay.nreply; j++)
            n += e.s[lay.reply[j]].size() + 1;
    }
    if (n == 0) {
        lmfree(result);
        return 0;
    }
    auto *out = static_cast<unsigned char *>(lmmalloc(n));
    if (!out) {
        lmfree(result);
        *rp = SrvEnumReply{0, 0, rp->total, rp->needed, rp->resume, kNoMemory};
        return 0;
    }
    unsigned char *sp = out + size_t(entries) * lay.wire();
    for (uint32_t k = 0; k < entries; k++) {
        Entry e = read_record(lay, b + size_t(k) * lay.native);
        unsigned char *rec = out + size_t(k) * lay.wire();
        for (int i = 0; i < lay.n; i++)
            put32(rec + 4 * i, lay.items[i] == U ? e.v[i] : 0);
        for (int j = 0; j < lay.nreply; j++) {
            const std::string &t = e.s[lay.reply[j]];
            memcpy(sp, t.c_str(), t.size() + 1);
            sp += t.size() + 1;
        }
    }
    lmfree(result);
    rp->datalen = uint32_t(n);
    *data = out;
    return 0;
}

// ---- Shares ---------------------------------------------------------------------------------

struct Links {
    std::vector<std::pair<std::string, uint32_t>> rows;
    uint32_t of(const char *name) const {
        size_t len = strlen(name);
        for (const auto &r : rows)
            if (r.first.size() == len && memcmp(r.first.data(), name, len) == 0)
                return r.second;
        return 0;
    }
};

// The connection counts of every share from ozk.ctrl: whole 24-byte records, names of at most
// 16 bytes.
Links all_links() {
    Links l;
    McpPiece pieces[1] = {{0, nullptr}};
    const McpReply *r = ssenum_mcp.ask ? ssenum_mcp.ask(_mcp_GETALLLINKS, pieces) : nullptr;
    if (!r || !r->payload || r->length <= 0)
        return l;
    for (uint32_t at = 0; at + 24 <= uint32_t(r->length); at += 24) {
        const unsigned char *rec = r->payload + at;
        uint32_t nl = get32(rec + 4);
        if (nl > 16)
            continue;
        l.rows.emplace_back(std::string(reinterpret_cast<const char *>(rec + 8), nl), get32(rec));
    }
    return l;
}

SUBJECT_CONTEXT *caller_subject() {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? &s->curuser->ctx : AdtCurrentSubject();
}

} // namespace

std::vector<unsigned char> SrvEnumRequest_pack(const SrvEnumRequest &rq) {
    std::vector<unsigned char> p(ENUMREQUEST_HEAD);
    const uint32_t head[5] = {rq.kind, rq.level, rq.prefmax, rq.flags & ~uint32_t(SSENUM_LOCAL), 0};
    for (int i = 0; i < 5; i++)
        put32(p.data() + 4 * i, head[i]);
    auto text = [&](const char *t) {
        if (t)
            p.insert(p.end(), t, t + strlen(t));
        p.push_back(0);
    };
    text(rq.qual1);
    if (rq.kind == SSENUM_SESSIONS || rq.kind == SSENUM_FILES)
        text(rq.qual2);
    p.insert(p.end(), 4, 0);
    return p;
}

extern "C" {

uint32_t SsShareEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags, void **result,
                          uint32_t *entries, uint32_t *total, uint32_t *needed, uint32_t *resume) {
    *result = nullptr;
    *entries = *total = *needed = 0;
    const Layout *lay = level == 0     ? &kShare0
                        : level == 1   ? &kShare1
                        : level == 2   ? &kShare2
                        : level == 502 ? &kShare502
                                       : nullptr;
    if (!lay)
        return kBadLevel;
    uint32_t count = srv_param(SC_SHAREREADCOUNT, 25);
    if (count == 0)
        count = 25;
    std::vector<unsigned char> work;
    try {
        work.resize(size_t(count) * SHAREENTRY_SIZE);
    } catch (...) {
        return kNoMemory;
    }
    Links links;
    if (level >= 2)
        links = all_links();
    SmbRequest *req = srv_curreq();
    Placer pl(lay, prefmax, flags, *resume);
    uint32_t key = 0;
    for (;;) {
        int n = 0;
        if (Share_enum(work.data(), int(work.size()), &key, &n) != 0 || n <= 0)
            break;
        for (int k = 0; k < n; k++) {
            SHAREENTRY e;
            memcpy(&e, work.data() + size_t(k) * SHAREENTRY_SIZE, sizeof e);
            e.sharename[sizeof e.sharename - 1] = '\0';
            e.remark[sizeof e.remark - 1] = '\0';
            e.physname[sizeof e.physname - 1] = '\0';
            if (!e.sharename[0] || (e.perm & 0x0100))
                continue;
            if (e.type == 1 && !PrintQueueFind(e.physname, 0))
                continue;
            Entry c;
            c.s[0] = e.sharename;
            size_t nl = strlen(e.sharename);
            if (level >= 1) {
                c.v[1] = e.type | (nl && e.sharename[nl - 1] == '$' ? 0x80000000u : 0);
                c.s[2] = e.remark;
            }
            if (level >= 2) {
                c.v[3] = 0;
                c.v[4] = e.maxusers;
                uint32_t uses = links.of(e.sharename);
                c.v[5] = uses == 0xFFFF ? 0 : uses;
                if (e.type == 0) {
                    char dos[sizeof e.physname];
                    memcpy(dos, e.physname, sizeof dos);
                    todospath(req, dos);
                    c.s[6] = std::string("C:") + dos;
                } else {
                    c.s[6] = e.physname;
                    c.null[6] = !e.physname[0];
                }
                c.null[7] = true;
            }
            if (level == 502) {
                PSECURITY_DESCRIPTOR sd = nullptr;
                if (srvshare_querysd(caller_subject(), e.sharename, DACL_SECURITY_INFORMATION,
                                     &sd) != 0) {
                    lmfree(sd);
                    pl.add(pl.total, 1); // counted, not listed
                    continue;
                }
                auto *rel = reinterpret_cast<SECURITY_DESCRIPTOR_RELATIVE *>(sd);
                rel->Control &= 0x800C;
                uint32_t len = RtlLengthSecurityDescriptor(sd);
                if (NtExportSecurityDescriptorInPlace(sd) == 0) {
                    auto *bytes = static_cast<unsigned char *>(sd);
                    c.sd.assign(bytes, bytes + len);
                    c.v[8] = len;
                }
                lmfree(sd);
            }
            pl.offer(std::move(c));
        }
        if (uint32_t(n) < count)
            break;
    }
    return finish(pl, pl.status(), result, entries, total, needed, resume);
}

uint32_t SsSessionEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags, const char *client,
                            const char *user, void **result, uint32_t *entries, uint32_t *total,
                            uint32_t *needed, uint32_t *resume) {
    return build({SSENUM_SESSIONS, level, prefmax, flags, client, user}, result, entries, total,
                 needed, resume);
}

uint32_t SsFileEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags, const char *base,
                         const char *user, void **result, uint32_t *entries, uint32_t *total,
                         uint32_t *needed, uint32_t *resume) {
    return build({SSENUM_FILES, level, prefmax, flags, base, user}, result, entries, total, needed,
                 resume);
}

uint32_t SsShareConnectionEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags,
                                    const char *share, void **result, uint32_t *entries,
                                    uint32_t *total, uint32_t *needed, uint32_t *resume) {
    return build({SSENUM_SHARECONN, level, prefmax, flags, share, nullptr}, result, entries, total,
                 needed, resume);
}

uint32_t SsClientConnectionEnumBuild(uint32_t level, uint32_t prefmax, uint32_t flags,
                                     const char *computer, void **result, uint32_t *entries,
                                     uint32_t *total, uint32_t *needed, uint32_t *resume) {
    return build({SSENUM_CLIENTCONN, level, prefmax, flags, skip_slashes(computer), nullptr},
                 result, entries, total, needed, resume);
}

uint32_t SsSessionEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags, const char *client,
                             const char *user, void **result, uint32_t *entries, uint32_t *total,
                             uint32_t *needed, uint32_t *resume) {
    return cached({SSENUM_SESSIONS, level, prefmax, flags, client, user}, result, entries, total,
                  needed, resume);
}

uint32_t SsFileEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags, const char *base,
                          const char *user, void **result, uint32_t *entries, uint32_t *total,
                          uint32_t *needed, uint32_t *resume) {
    return cached({SSENUM_FILES, level, prefmax, flags, base, user}, result, entries, total, needed,
                  resume);
}

uint32_t SsShareConnectionEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags,
                                     const char *share, void **result, uint32_t *entries,
                                     uint32_t *total, uint32_t *needed, uint32_t *resume) {
    return cached({SSENUM_SHARECONN, level, prefmax, flags, share, nullptr}, result, entries, total,
                  needed, resume);
}

uint32_t SsClientConnectionEnumCached(uint32_t level, uint32_t prefmax, uint32_t flags,
                                      const char *computer, void **result, uint32_t *entries,
                                      uint32_t *total, uint32_t *needed, uint32_t *resume) {
    return cached({SSENUM_CLIENTCONN, level, prefmax, flags, skip_slashes(computer), nullptr},
                  result, entries, total, needed, resume);
}

} // extern "C"

int SsSessionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    // An empty client name selects every client.
    const char *client = rq->qual1 && *rq->qual1 ? rq->qual1 : nullptr;
    return answer({SSENUM_SESSIONS, rq->level, 0, rq->flags, client, rq->qual2}, rq, rp, data);
}

int SsFileEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    return answer({SSENUM_FILES, rq->level, 0, rq->flags, rq->qual1, rq->qual2}, rq, rp, data);
}

int SsShareConnectionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    return answer({SSENUM_SHARECONN, rq->level, 0, rq->flags, rq->qual1, nullptr}, rq, rp, data);
}

int SsClientConnectionEnumLocal(const SrvEnumRequest *rq, SrvEnumReply *rp, unsigned char **data) {
    return answer({SSENUM_CLIENTCONN, rq->level, 0, rq->flags, rq->qual1, nullptr}, rq, rp, data);
}
