// The name service of nbprovd on UDP 137: the host's names registered B-node style (or with the
// WINS server of -w), defended and released; queries and node status requests answered for the
// names held here; names resolved for t_connect and for datagrams, with a short cache. With the
// WINS server's channel attached, the requests it serves go to it instead (winschan.cpp).
#include "nbprovd.h"

#include "svr5/xti.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace nbprovd {

namespace {

constexpr uint16_t F_RESPONSE = 0x8000;
constexpr uint16_t F_AA = 0x0400;
constexpr uint16_t F_RD = 0x0100;
constexpr uint16_t F_RA = 0x0080;
constexpr uint16_t F_B = 0x0010;
constexpr int OP_QUERY = 0;
constexpr int OP_REGISTER = 5;
constexpr int OP_RELEASE = 6;
constexpr int OP_WACK = 7;
constexpr int OP_REFRESH = 8;
constexpr int OP_REFRESH_ALT = 9;
constexpr int OP_MULTIHOMED = 15;
constexpr uint16_t RR_NB = 0x20;
constexpr uint16_t RR_NBSTAT = 0x21;
constexpr uint16_t CLASS_IN = 1;
constexpr uint16_t NB_GROUP = 0x8000;
constexpr uint16_t NAME_ACTIVE = 0x0400;
constexpr uint32_t kTtl = 300000;
constexpr int kStepMs = 250;
constexpr int kSteps = 3;
constexpr int kWinsRegisterMs = 2000;
constexpr int kWinsQueryMs = 1000;
constexpr int kCacheMs = 60000;
constexpr size_t kMaxWaitingDgs = 256;
constexpr size_t kMaxStatusNames = 40;
constexpr unsigned kMaxPacket = 1500;

uint16_t get16be(const uint8_t *p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}
uint32_t get32be(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
void put16be(std::vector<uint8_t> &o, unsigned v) {
    o.push_back((uint8_t)(v >> 8));
    o.push_back((uint8_t)v);
}
void put32be(std::vector<uint8_t> &o, uint32_t v) {
    put16be(o, v >> 16);
    put16be(o, v & 0xFFFF);
}

bool registrable(const Name &n) {
    return (n.qlen || n.dgram) && n.name[0] != '*';
}

Held *find_held(const uint8_t *name) {
    for (auto &h : D.held)
        if (memcmp(h.name, name, nbp::kNameLen) == 0)
            return &h;
    return nullptr;
}

uint16_t new_txid() {
    uint16_t t = D.next_txid++;
    if (D.next_txid == 0)
        D.next_txid = 1;
    return t;
}

void header(std::vector<uint8_t> &o, uint16_t txid, uint16_t flags, unsigned qd, unsigned an,
            unsigned ar) {
    put16be(o, txid);
    put16be(o, flags);
    put16be(o, qd);
    put16be(o, an);
    put16be(o, 0);
    put16be(o, ar);
}

void nb_rdata(std::vector<uint8_t> &o, uint8_t kind) {
    put16be(o, 6);
    put16be(o, kind == nbp::KIND_GROUP ? NB_GROUP : 0);
    const uint8_t *a = (const uint8_t *)&D.own.s_addr;
    o.insert(o.end(), a, a + 4);
}

// A registration, release or refresh request for a name of the host.
std::vector<uint8_t> name_request(int op, uint16_t txid, const uint8_t *name, uint8_t kind,
                                  bool broadcast, uint32_t ttl) {
    std::vector<uint8_t> o;
    header(o, txid, (uint16_t)(op << 11 | (broadcast ? F_B : 0) | (op == OP_RELEASE ? 0 : F_RD)), 1,
           0, 1);
    put_encoded(o, name);
    put16be(o, RR_NB);
    put16be(o, CLASS_IN);
    o.push_back(0xC0);
    o.push_back(12);
    put16be(o, RR_NB);
    put16be(o, CLASS_IN);
    put32be(o, ttl);
    nb_rdata(o, kind);
    return o;
}

std::vector<uint8_t> query_request(uint16_t txid, const uint8_t *name, bool broadcast) {
    std::vector<uint8_t> o;
    header(o, txid, (uint16_t)(F_RD | (broadcast ? F_B : 0)), 1, 0, 0);
    put_encoded(o, name);
    put16be(o, RR_NB);
    put16be(o, CLASS_IN);
    return o;
}

void send_ns(uint32_t ip, const std::vector<uint8_t> &pkt) {
    ns_send_to(ip, 137, pkt);
}

void send_registration(Held &h) {
    if (h.wins_until)
        send_ns(D.wins.s_addr, name_request(OP_REGISTER, h.txid, h.name, h.kind, false, kTtl));
    else
        send_ns(D.bcast.s_addr, name_request(OP_REGISTER, h.txid, h.name, h.kind, true, kTtl));
}

void send_release(const Held &h) {
    uint16_t tx = new_txid();
    if (h.wins)
        send_ns(D.wins.s_addr, name_request(OP_RELEASE, tx, h.name, h.kind, false, 0));
    else
        send_ns(D.bcast.s_addr, name_request(OP_RELEASE, tx, h.name, h.kind, true, 0));
}

// Answers the connections that wait for a registration; the held entry may go meanwhile.
void finish_registration(const uint8_t *name, bool ok, uint32_t from) {
    Held *h = find_held(name);
    if (!h)
        return;
    std::vector<uint64_t> waiters;
    waiters.swap(h->waiters);
    uint8_t n[nbp::kNameLen];
    memcpy(n, name, sizeof n);
    if (ok) {
        h->done = true;
        if (D.verbose)
            logmsg("registered %s %s%s", show_name(n).c_str(),
                   h->kind == nbp::KIND_GROUP ? "group" : "unique", h->wins ? " with WINS" : "");
    } else {
        logmsg("%s refused: defended by %s", show_name(n).c_str(), ip_text(from).c_str());
        D.held.erase(D.held.begin() + (h - D.held.data()));
    }
    for (uint64_t w : waiters)
        bind_done(w, n, ok ? 0 : TADDRBUSY);
}

void answer_addrs(uint64_t conn, const std::vector<uint32_t> &a) {
    Conn *c = conn_by_id(conn);
    if (!c)
        return;
    uint8_t out[nbp::kAddrsMax] = {nbp::ADDRS, 0};
    size_t n = a.size() < (size_t)nbp::kMaxAddrs ? a.size() : nbp::kMaxAddrs;
    nbp::put16(out + 2, (unsigned)n);
    for (size_t i = 0; i < n; i++)
        memcpy(out + 4 + 4 * i, &a[i], 4);
    if (!reply(*c, out, 4 + 4 * (int)n))
        close_conn(c->fd);
}

// Ends a resolution: the askers get the addresses (none when it failed), the datagrams go.
void finish_query(size_t qi, const std::vector<uint32_t> &addrs, bool group) {
    Query q = std::move(D.queries[qi]);
    D.queries.erase(D.queries.begin() + qi);
    D.waiting_dgs -= q.dgs.size();
    if (!addrs.empty()) {
        CacheEntry e;
        memcpy(e.name, q.name, sizeof e.name);
        e.group = group;
        e.addrs = addrs;
        e.until = now_ms() + kCacheMs;
        for (size_t i = 0; i < D.cache.size(); i++)
            if (memcmp(D.cache[i].name, q.name, nbp::kNameLen) == 0) {
                D.cache.erase(D.cache.begin() + i);
                break;
            }
        D.cache.push_back(e);
    }
    for (uint64_t a : q.askers)
        answer_addrs(a, addrs);
    for (auto &dg : q.dgs)
        dg_resolved(q.name, dg, addrs, group);
}

void start_broadcast_query(Query &q, long long now) {
    q.wins_until = 0;
    q.txid = new_txid();
    q.sent = 1;
    q.next = now + kStepMs;
    send_ns(D.bcast.s_addr, query_request(q.txid, q.name, true));
}

void start_broadcast_registration(Held &h, long long now) {
    h.wins_until = 0;
    h.txid = new_txid();
    h.sent = 1;
    h.next = now + kStepMs;
    send_registration(h);
}

struct Rr {
    uint8_t name[nbp::kNameLen];
    bool scoped;
    uint16_t type, cls;
    uint32_t ttl;
    unsigned rdoff, rdlen;
    unsigned end;
};

// One resource record at off, its data inside the packet.
bool parse_rr(const uint8_t *p, unsigned len, unsigned off, bool ptr_ok, Rr *rr) {
    unsigned o = get_encoded(p, len, off, ptr_ok, rr->name, &rr->scoped);
    if (!o || o + 10 > len)
        return false;
    rr->type = get16be(p + o);
    rr->cls = get16be(p + o + 2);
    rr->ttl = get32be(p + o + 4);
    rr->rdlen = get16be(p + o + 8);
    rr->rdoff = o + 10;
    if (rr->rdoff + rr->rdlen > len)
        return false;
    rr->end = rr->rdoff + rr->rdlen;
    return true;
}

void positive_answer(uint16_t txid, uint16_t reqflags, const uint8_t *name, uint8_t kind,
                     uint32_t ip, uint16_t port) {
    std::vector<uint8_t> o;
    header(o, txid, (uint16_t)(F_RESPONSE | F_AA | (reqflags & F_RD)), 0, 1, 0);
    put_encoded(o, name);
    put16be(o, RR_NB);
    put16be(o, CLASS_IN);
    put32be(o, kTtl);
    nb_rdata(o, kind);
    ns_send_to(ip, port, o);
}

void node_status(uint16_t txid, const uint8_t *asked, uint32_t ip, uint16_t port) {
    std::vector<std::pair<const uint8_t *, uint8_t>> list;
    for (auto &n : D.names) {
        if (n.pending || n.name[0] == '*')
            continue;
        bool dup = false;
        for (auto &l : list)
            if (l.second == n.kind && memcmp(l.first, n.name, nbp::kNameLen) == 0)
                dup = true;
        if (!dup && list.size() < kMaxStatusNames)
            list.push_back({n.name, n.kind});
    }
    std::vector<uint8_t> o;
    header(o, txid, (uint16_t)(F_RESPONSE | F_AA), 0, 1, 0);
    put_encoded(o, asked);
    put16be(o, RR_NBSTAT);
    put16be(o, CLASS_IN);
    put32be(o, 0);
    put16be(o, (unsigned)(1 + 18 * list.size() + 46));
    o.push_back((uint8_t)list.size());
    for (auto &l : list) {
        o.insert(o.end(), l.first, l.first + nbp::kNameLen);
        put16be(o, (l.second == nbp::KIND_GROUP ? NB_GROUP : 0) | NAME_ACTIVE);
    }
    o.insert(o.end(), 46, 0); // statistics; unit id zero
    ns_send_to(ip, port, o);
}

void defend(uint16_t txid, const uint8_t *name, uint8_t kind, uint32_t ip, uint16_t port) {
    std::vector<uint8_t> o;
    header(o, txid, (uint16_t)(F_RESPONSE | OP_REGISTER << 11 | F_AA | F_RD | F_RA | 6), 0, 1, 0);
    put_encoded(o, name);
    put16be(o, RR_NB);
    put16be(o, CLASS_IN);
    put32be(o, 0);
    nb_rdata(o, kind);
    ns_send_to(ip, port, o);
}

void request(const uint8_t *p, unsigned len, uint32_t ip, uint16_t port) {
    uint16_t txid = get16be(p), flags = get16be(p + 2);
    int op = (flags >> 11) & 15;
    unsigned qd = get16be(p + 4), an = get16be(p + 6), ar = get16be(p + 10);
    if (op != OP_QUERY && op != OP_REGISTER && op != OP_RELEASE && op != OP_REFRESH &&
        op != OP_REFRESH_ALT && op != OP_MULTIHOMED) {
        count_refused(P_UNEXPECTED);
        return;
    }
    uint8_t name[nbp::kNameLen];
    bool scoped = false;
    unsigned o = qd == 1 && an == 0 ? get_encoded(p, len, 12, false, name, &scoped) : 0;
    if (!o || o + 4 > len) {
        count_refused(P_MALFORMED);
        return;
    }
    uint16_t qtype = get16be(p + o), qclass = get16be(p + o + 2);
    o += 4;
    if (qclass != CLASS_IN || (qtype != RR_NB && qtype != RR_NBSTAT)) {
        count_refused(P_MALFORMED);
        return;
    }
    uint8_t kind = 0;
    bool held = !scoped && held_here(name, &kind);
    if (op == OP_QUERY) {
        if (ar || o != len) {
            count_refused(P_MALFORMED);
            return;
        }
        if (qtype == RR_NBSTAT) {
            if (!scoped && (wildcard(name) || held))
                node_status(txid, name, ip, port);
            return;
        }
        if (held) {
            positive_answer(txid, flags, name, kind, ip, port);
            if (D.verbose)
                logmsg("answered query for %s from %s", show_name(name).c_str(),
                       ip_text(ip).c_str());
        }
        return;
    }
    // A claim on a name: registration, refresh or release of another host.
    Rr rr;
    if (ar != 1 || qtype != RR_NB || !parse_rr(p, len, o, true, &rr) || rr.end != len ||
        rr.type != RR_NB || rr.cls != CLASS_IN || rr.rdlen < 6 || rr.rdlen % 6 ||
        memcmp(rr.name, name, nbp::kNameLen) != 0 || rr.scoped != scoped) {
        count_refused(P_MALFORMED);
        return;
    }
    if (!held)
        return;
    bool claim_group = (get16be(p + rr.rdoff) & NB_GROUP) != 0;
    uint32_t claimant;
    memcpy(&claimant, p + rr.rdoff + 2, 4);
    if (op == OP_REGISTER || op == OP_MULTIHOMED) {
        if (kind == nbp::KIND_UNIQUE || !claim_group) {
            defend(txid, name, kind, ip, port);
            logmsg("%s claimed by %s, kept", show_name(name).c_str(), ip_text(claimant).c_str());
        }
        return;
    }
    if (kind == nbp::KIND_UNIQUE || !claim_group)
        logmsg("%s %s by %s, kept", show_name(name).c_str(),
               op == OP_RELEASE ? "released" : "refreshed", ip_text(claimant).c_str());
}

void response(const uint8_t *p, unsigned len, uint32_t ip) {
    uint16_t txid = get16be(p), flags = get16be(p + 2);
    int op = (flags >> 11) & 15, rcode = flags & 15;
    unsigned qd = get16be(p + 4), an = get16be(p + 6);
    Rr rr;
    if (qd != 0 || an < 1 || !parse_rr(p, len, 12, false, &rr)) {
        count_refused(P_MALFORMED);
        return;
    }
    if (rr.scoped) {
        count_refused(P_UNEXPECTED);
        return;
    }
    if (op == OP_REGISTER || op == OP_REFRESH || op == OP_REFRESH_ALT || op == OP_WACK) {
        Held *h = find_held(rr.name);
        if (!h || h->txid != txid) {
            if (h && op == OP_REGISTER && rcode == 7)
                logmsg("%s: conflict demand from %s, kept", show_name(rr.name).c_str(),
                       ip_text(ip).c_str());
            else
                count_refused(P_UNEXPECTED);
            return;
        }
        if (op == OP_WACK) {
            if (h->wins_until) {
                uint32_t s = rr.ttl > 10 ? 10 : rr.ttl;
                h->wins_until = now_ms() + (long long)(s ? s : 1) * 1000;
                h->next = h->wins_until;
            }
            return;
        }
        if (rcode) {
            if (!h->done)
                finish_registration(rr.name, false, ip);
            return;
        }
        if (h->wins_until || h->wins) {
            if (ip != D.wins.s_addr) {
                count_refused(P_UNEXPECTED);
                return;
            }
            uint32_t ttl = rr.ttl < 60 ? 60 : rr.ttl > 3600000 ? 3600000 : rr.ttl;
            h->wins = true;
            h->wins_until = 0;
            h->ttl = ttl;
            h->refresh_at = now_ms() + (long long)ttl * 500;
            if (!h->done)
                finish_registration(rr.name, true, ip);
        }
        return;
    }
    if (op != OP_QUERY) {
        count_refused(P_UNEXPECTED);
        return;
    }
    size_t qi = 0;
    while (qi < D.queries.size() &&
           (D.queries[qi].txid != txid || memcmp(D.queries[qi].name, rr.name, nbp::kNameLen) != 0))
        qi++;
    if (qi == D.queries.size()) {
        count_refused(P_UNEXPECTED);
        return;
    }
    if (rcode || rr.type != RR_NB || rr.cls != CLASS_IN || rr.rdlen < 6 || rr.rdlen % 6) {
        // The WINS server does not know the name: ask the network.
        if (rcode && D.queries[qi].wins_until)
            start_broadcast_query(D.queries[qi], now_ms());
        else if (!rcode)
            count_refused(P_MALFORMED);
        return;
    }
    std::vector<uint32_t> addrs;
    for (unsigned i = 0; i < rr.rdlen / 6 && addrs.size() < (size_t)nbp::kMaxAddrs; i++) {
        uint32_t a;
        memcpy(&a, p + rr.rdoff + 6 * i + 2, 4);
        addrs.push_back(a);
    }
    bool group = (get16be(p + rr.rdoff) & NB_GROUP) != 0;
    finish_query(qi, addrs, group);
}

} // namespace

void put_encoded(std::vector<uint8_t> &out, const uint8_t *name) {
    out.push_back(32);
    for (int i = 0; i < nbp::kNameLen; i++) {
        out.push_back((uint8_t)('A' + (name[i] >> 4)));
        out.push_back((uint8_t)('A' + (name[i] & 15)));
    }
    out.push_back(0);
}

unsigned get_encoded(const uint8_t *p, unsigned len, unsigned off, bool ptr_ok, uint8_t *name,
                     bool *scoped) {
    *scoped = false;
    if (off >= len)
        return 0;
    if (ptr_ok && (p[off] & 0xC0) == 0xC0) {
        if (off + 2 > len)
            return 0;
        unsigned to = (unsigned)(p[off] & 0x3F) << 8 | p[off + 1];
        if (to >= off || !get_encoded(p, off, to, false, name, scoped))
            return 0;
        return off + 2;
    }
    if (p[off] != 32 || off + 33 > len)
        return 0;
    for (int i = 0; i < nbp::kNameLen; i++) {
        uint8_t hi = p[off + 1 + 2 * i], lo = p[off + 2 + 2 * i];
        if (hi < 'A' || hi > 'P' || lo < 'A' || lo > 'P')
            return 0;
        name[i] = (uint8_t)((hi - 'A') << 4 | (lo - 'A'));
    }
    unsigned pos = off + 33, total = 33;
    for (;;) {
        if (pos >= len)
            return 0;
        unsigned l = p[pos];
        if (l == 0)
            break;
        if (l > 63 || pos + 1 + l >= len)
            return 0;
        total += 1 + l;
        if (total + 1 > 255)
            return 0;
        *scoped = true;
        pos += 1 + l;
    }
    return pos + 1;
}

void send_udp(int fd, uint32_t ip, uint16_t port, const std::vector<uint8_t> &pkt) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = ip;
    if (sendto(fd, pkt.data(), pkt.size(), MSG_DONTWAIT, (struct sockaddr *)&sa, sizeof sa) < 0 &&
        D.verbose)
        logmsg("send to %s:%u failed: %s", ip_text(ip).c_str(), port, strerror(errno));
}

bool held_here(const uint8_t *name, uint8_t *kind) {
    if (name[0] == '*')
        return false;
    for (auto &n : D.names)
        if (!n.pending && memcmp(n.name, name, nbp::kNameLen) == 0) {
            if (kind)
                *kind = n.kind;
            return true;
        }
    return false;
}

bool ns_name_added(Name &n, Conn &c) {
    if (!registrable(n))
        return false;
    Held *h = find_held(n.name);
    if (h) {
        if (h->done || h->kind == nbp::KIND_GROUP || n.kind == nbp::KIND_GROUP)
            return false;
        h->waiters.push_back(c.id);
        return true;
    }
    Held nh = {};
    memcpy(nh.name, n.name, sizeof nh.name);
    nh.kind = n.kind;
    long long now = now_ms();
    D.held.push_back(nh);
    Held &r = D.held.back();
    if (D.has_wins) {
        r.txid = new_txid();
        r.wins_until = now + kWinsRegisterMs;
        r.next = r.wins_until;
        send_registration(r);
    } else {
        start_broadcast_registration(r, now);
    }
    if (n.kind == nbp::KIND_GROUP)
        return false;
    r.waiters.push_back(c.id);
    return true;
}

void ns_name_removed(const uint8_t *name) {
    for (auto &n : D.names)
        if (registrable(n) && memcmp(n.name, name, nbp::kNameLen) == 0)
            return;
    Held *h = find_held(name);
    if (!h)
        return;
    if (h->done) {
        send_release(*h);
        if (D.verbose)
            logmsg("released %s", show_name(name).c_str());
    }
    D.held.erase(D.held.begin() + (h - D.held.data()));
}

void ns_release_all() {
    for (auto &h : D.held)
        if (h.done)
            send_release(h);
    D.held.clear();
}

void ns_resolve(const uint8_t *name, uint64_t conn, WaitingDg *dg) {
    auto done = [&](const std::vector<uint32_t> &a, bool group) {
        if (dg)
            dg_resolved(name, *dg, a, group);
        else
            answer_addrs(conn, a);
    };
    // Own names, "*SMBSERVER" too, are this host.
    for (auto &n : D.names)
        if (!n.pending && memcmp(n.name, name, nbp::kNameLen) == 0) {
            done({D.own.s_addr}, n.kind == nbp::KIND_GROUP);
            return;
        }
    long long now = now_ms();
    for (size_t i = 0; i < D.cache.size(); i++) {
        CacheEntry &e = D.cache[i];
        if (memcmp(e.name, name, nbp::kNameLen) != 0)
            continue;
        if (e.until > now) {
            std::vector<uint32_t> a = e.addrs;
            done(a, e.group);
            return;
        }
        D.cache.erase(D.cache.begin() + i);
        break;
    }
    std::vector<uint32_t> a = nbhosts_lookup(name);
    if (!a.empty() || name[0] == '*') {
        done(a, false);
        return;
    }
    if (dg && D.waiting_dgs >= kMaxWaitingDgs) {
        count_refused(P_FULL);
        return;
    }
    Query *q = nullptr;
    for (auto &x : D.queries)
        if (memcmp(x.name, name, nbp::kNameLen) == 0)
            q = &x;
    if (!q) {
        D.queries.emplace_back();
        q = &D.queries.back();
        memcpy(q->name, name, sizeof q->name);
        if (D.has_wins) {
            q->txid = new_txid();
            q->sent = 0;
            q->wins_until = now + kWinsQueryMs;
            q->next = q->wins_until;
            send_ns(D.wins.s_addr, query_request(q->txid, name, false));
        } else {
            start_broadcast_query(*q, now);
        }
    }
    if (dg) {
        q->dgs.push_back(std::move(*dg));
        D.waiting_dgs++;
    } else {
        q->askers.push_back(conn);
    }
}

long long ns_timers(long long now) {
    long long due = now + 60000;
    // Registrations: the next broadcast, the end of the WINS wait, success after the last step.
    std::vector<std::vector<uint8_t>> finished;
    for (auto &h : D.held) {
        if (h.done) {
            if (h.wins && h.refresh_at && h.refresh_at <= now) {
                h.txid = new_txid();
                send_ns(D.wins.s_addr,
                        name_request(OP_REFRESH, h.txid, h.name, h.kind, false, kTtl));
                h.refresh_at = now + (long long)h.ttl * 500;
            }
            if (h.wins && h.refresh_at && h.refresh_at < due)
                due = h.refresh_at;
            continue;
        }
        if (h.next <= now) {
            if (h.wins_until) {
                start_broadcast_registration(h, now);
            } else if (h.sent < kSteps) {
                h.sent++;
                h.next = now + kStepMs;
                send_registration(h);
            } else {
                finished.emplace_back(h.name, h.name + nbp::kNameLen);
                continue;
            }
        }
        if (h.next < due)
            due = h.next;
    }
    for (auto &n : finished)
        finish_registration(n.data(), true, 0);
    // Resolutions.
    for (size_t i = 0; i < D.queries.size();) {
        Query &q = D.queries[i];
        if (q.next <= now) {
            if (q.wins_until) {
                start_broadcast_query(q, now);
            } else if (q.sent < kSteps) {
                q.sent++;
                q.next = now + kStepMs;
                send_ns(D.bcast.s_addr, query_request(q.txid, q.name, true));
            } else {
                finish_query(i, {}, false);
                continue;
            }
        }
        if (q.next < due)
            due = q.next;
        i++;
    }
    for (size_t i = 0; i < D.cache.size();) {
        if (D.cache[i].until <= now)
            D.cache.erase(D.cache.begin() + i);
        else
            i++;
    }
    return due;
}

void ns_packet() {
    for (int k = 0; k < 64; k++) {
        uint8_t buf[kMaxPacket + 1];
        struct sockaddr_in from = {};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(D.udp137, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                             (struct sockaddr *)&from, &fl);
        if (n < 0)
            return;
        uint32_t ip = from.sin_addr.s_addr;
        uint16_t port = ntohs(from.sin_port);
        // Our own broadcasts come back.
        if (ip == D.own.s_addr && port == 137)
            continue;
        if (n < 12 || n > (ssize_t)kMaxPacket) {
            count_refused(P_MALFORMED);
            continue;
        }
        if (!chan_take(buf, (unsigned)n, ip, port))
            ns_input(buf, (unsigned)n, ip, port);
    }
}

void ns_input(const uint8_t *p, unsigned len, uint32_t ip, uint16_t port) {
    if (get16be(p + 2) & F_RESPONSE)
        response(p, len, ip);
    else
        request(p, len, ip, port);
}

void ns_send_to(uint32_t ip, uint16_t port, const std::vector<uint8_t> &pkt) {
    if (D.channel && ip == D.own.s_addr && port == 137) {
        // The WINS server on this host: its channel, as from this address.
        if (!chan_take(pkt.data(), (unsigned)pkt.size(), ip, port))
            count_refused(P_UNEXPECTED);
        return;
    }
    send_udp(D.udp137, ip, port, pkt);
}

} // namespace nbprovd
