// The WINS server's channel: one root connection on the datagram device socket that, once
// attached, takes the unicast name-service requests of UDP 137 (registrations, releases,
// refreshes and name queries; node status and broadcasts stay with nbprovd) and the responses to
// the requests it sent, and has its own packets sent from UDP 137. Packets between the channel
// and this host's own address and port 137 never touch the network: they go between the channel
// and nbprovd's own name service.
#include "nbprovd.h"

#include "svr5/stropts.h"
#include "svr5/xti.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace nbprovd {

namespace {

constexpr uint16_t F_RESPONSE = 0x8000;
constexpr uint16_t F_B = 0x0010;
constexpr uint16_t RR_NB = 0x20;
constexpr int kRememberMs = 30000;
constexpr size_t kMaxRemembered = 8192;

uint16_t get16be(const uint8_t *p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

void remember(uint16_t txid, uint32_t ip, long long now) {
    auto &q = D.chan_sent;
    while (!q.empty() && (q.front().until <= now || q.size() >= kMaxRemembered))
        q.pop_front();
    for (auto it = q.begin(); it != q.end(); ++it)
        if (it->txid == txid && it->ip == ip) {
            q.erase(it);
            break;
        }
    q.push_back({txid, ip, now + kRememberMs});
}

bool expected(uint16_t txid, uint32_t ip) {
    long long now = now_ms();
    for (auto &r : D.chan_sent)
        if (r.txid == txid && r.ip == ip && r.until > now)
            return true;
    return false;
}

// The requests the channel serves: registration (5), release (6), refresh (8, 9), multi-homed
// registration (15), and a name query (0) asking for an NB record.
bool channel_request(const uint8_t *p, unsigned len) {
    int op = (get16be(p + 2) >> 11) & 15;
    if (op == 5 || op == 6 || op == 8 || op == 9 || op == 15)
        return true;
    if (op != 0 || get16be(p + 4) == 0)
        return false;
    uint8_t name[nbp::kNameLen];
    bool scoped = false;
    unsigned o = get_encoded(p, len, 12, false, name, &scoped);
    return o && o + 2 <= len && get16be(p + o) == RR_NB;
}

void to_channel(const uint8_t *p, unsigned len, uint32_t ip, uint16_t port) {
    Conn *c = conn_by_id(D.channel);
    if (!c)
        return;
    uint8_t rec[nbp::kChanHdr + nbp::kChanPacket];
    uint16_t family = AF_INET;
    uint16_t nport = htons(port);
    uint32_t length = len;
    memcpy(rec, &family, 2);
    memcpy(rec + 2, &nport, 2);
    memcpy(rec + 4, &ip, 4);
    memcpy(rec + 8, &length, 4);
    memcpy(rec + nbp::kChanHdr, p, len);
    struct strbuf data = {0, (int)(nbp::kChanHdr + len), (char *)rec};
    if (putmsg(c->fd, nullptr, &data, 0) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        count_refused(P_FULL);
}

// One packet the channel sent (its device header checked).
void from_channel(const uint8_t *p, unsigned len, uint32_t ip, uint16_t port) {
    if (!(get16be(p + 2) & F_RESPONSE))
        remember(get16be(p), ip, now_ms());
    if (ip == D.own.s_addr && port == 137) {
        ns_input(p, len, ip, port);
        return;
    }
    send_udp(D.udp137, ip, port, std::vector<uint8_t>(p, p + len));
}

bool refuse(const char *why) {
    count_refused(P_MALFORMED);
    if (D.verbose)
        logmsg("WINS channel record refused: %s", why);
    return false;
}

// Checks one record of the channel and sends its packet.
bool channel_record(const uint8_t *r, int n) {
    if (n < nbp::kChanHdr + 12)
        return refuse("short");
    uint16_t family;
    uint32_t length, ip;
    memcpy(&family, r, 2);
    memcpy(&length, r + 8, 4);
    if (family != AF_INET)
        return refuse("address family");
    if (length > (uint32_t)nbp::kChanPacket)
        return refuse("packet over 576 bytes");
    if (length != (uint32_t)(n - nbp::kChanHdr))
        return refuse("length");
    memcpy(&ip, r + 4, 4);
    from_channel(r + nbp::kChanHdr, length, ip, (uint16_t)(r[2] << 8 | r[3]));
    return true;
}

} // namespace

bool chan_attach(Conn &c) {
    uint8_t status = 0;
    if (c.uid != 0) {
        status = TACCES;
        logmsg("WINS channel refused for credentials: uid %u, pid %d", (unsigned)c.uid, (int)c.pid);
    } else if (D.channel) {
        Conn *holder = conn_by_id(D.channel);
        status = TADDRBUSY;
        logmsg("WINS channel refused for pid %d: pid %d holds it", (int)c.pid,
               holder ? (int)holder->pid : 0);
    }
    // Attached (and logged) before the answer, so the attacher finds both once it has it.
    if (!status) {
        D.channel = c.id;
        D.chan_sent.clear();
        logmsg("WINS channel attached: pid %d", (int)c.pid);
    }
    uint8_t ans[nbp::kAttachRec] = {nbp::NSATTACHED, status, 0, 0};
    memcpy(ans + 4, &D.own.s_addr, 4);
    if (!reply(c, ans, sizeof ans)) {
        close_conn(c.fd);
        return false;
    }
    return true;
}

void chan_detached(const Conn &c) {
    D.channel = 0;
    D.chan_sent.clear();
    logmsg("WINS channel detached: pid %d", (int)c.pid);
}

void chan_ready(int fd) {
    for (int k = 0; k < 64; k++) {
        Conn *c = conn_by_id(D.channel);
        if (!c || c->fd != fd)
            return;
        uint8_t buf[nbp::kChanHdr + nbp::kChanPacket + 1];
        char ctl[4];
        struct strbuf cb = {(int)sizeof ctl, 0, ctl};
        struct strbuf data = {(int)sizeof buf, 0, (char *)buf};
        int flags = 0;
        int r = getmsg(fd, &cb, &data, &flags);
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            if (errno == EPROTO) {
                refuse("not a stream message");
                continue;
            }
            close_conn(fd); // gone, or a descriptor passed
            return;
        }
        if (cb.len < 0 && data.len == 0 && !r) {
            close_conn(fd);
            return;
        }
        if (r & MOREDATA) {
            // Longer than any packet the channel may send: the rest goes with it.
            int more = r;
            while (more > 0 && (more & MOREDATA)) {
                struct strbuf rest = {(int)sizeof buf, 0, (char *)buf};
                more = getmsg(fd, nullptr, &rest, &flags);
            }
            refuse("packet over 576 bytes");
            continue;
        }
        if (cb.len >= 0) {
            refuse("control part");
            continue;
        }
        channel_record(buf, data.len);
    }
}

bool chan_take(const uint8_t *p, unsigned len, uint32_t ip, uint16_t port) {
    if (!D.channel || len < 12)
        return false;
    uint16_t flags = get16be(p + 2);
    if (flags & F_RESPONSE) {
        if (!expected(get16be(p), ip))
            return false;
    } else if ((flags & F_B) || !channel_request(p, len)) {
        return false;
    }
    if (len > (unsigned)nbp::kChanPacket) {
        count_refused(P_MALFORMED);
        return true;
    }
    to_channel(p, len, ip, port);
    return true;
}

} // namespace nbprovd
