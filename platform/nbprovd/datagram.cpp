// The datagram service of nbprovd: datagrams of the local datagram endpoints delivered to the
// local holders of their destination or sent on UDP 138, and datagrams from the network
// delivered by destination name. nbprovd never waits for an endpoint: a full one loses the
// datagram.
#include "nbprovd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace nbprovd {

namespace {

constexpr uint8_t DIRECT_UNIQUE = 0x10;
constexpr uint8_t DIRECT_GROUP = 0x11;
constexpr uint8_t BROADCAST = 0x12;
constexpr uint8_t DATAGRAM_ERROR = 0x13;
constexpr uint8_t FLAG_MORE = 0x01;
constexpr uint8_t FLAG_FIRST = 0x02;
constexpr uint8_t NOT_PRESENT = 0x82;
constexpr unsigned kHdr = 14;
constexpr unsigned kMaxPacket = 4096;

uint16_t get16be(const uint8_t *p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}
void put16be(std::vector<uint8_t> &o, unsigned v) {
    o.push_back((uint8_t)(v >> 8));
    o.push_back((uint8_t)v);
}

void deliver(Conn &c, const uint8_t *src, const uint8_t *data, unsigned len) {
    uint8_t hdr[nbp::kNameRec];
    nbp::name_rec(hdr, nbp::DGRAM, 0, len, src);
    struct iovec iov[2] = {{hdr, sizeof hdr}, {const_cast<uint8_t *>(data), len}};
    struct msghdr mh = {};
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    if (sendmsg(c.fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK))
        count_refused(P_FULL);
}

// The datagram endpoints holding name, in the order they were opened.
std::vector<Conn *> holders(const uint8_t *name, uint8_t *kind) {
    std::vector<Conn *> out;
    for (auto &c : D.conns) {
        if (!c.dgram)
            continue;
        for (auto &n : D.names)
            if (n.conn == c.id && !n.pending && memcmp(n.name, name, nbp::kNameLen) == 0) {
                if (out.empty() && kind)
                    *kind = n.kind;
                out.push_back(&c);
                break;
            }
    }
    return out;
}

bool has_name(const Conn &c) {
    for (auto &n : D.names)
        if (n.conn == c.id && !n.pending)
            return true;
    return false;
}

// Once to every process holding a datagram endpoint, on its earliest one; but not to skip.
void to_every_process(pid_t skip, const uint8_t *src, const uint8_t *data, unsigned len) {
    std::vector<pid_t> seen;
    for (size_t i = 0; i < D.conns.size(); i++) {
        Conn &c = D.conns[i];
        if (!c.dgram || c.pid == skip || !has_name(c))
            continue;
        bool dup = false;
        for (pid_t p : seen)
            dup = dup || p == c.pid;
        if (dup)
            continue;
        seen.push_back(c.pid);
        deliver(c, src, data, len);
    }
}

void send_packet(uint8_t type, uint32_t ip, const uint8_t *src, const uint8_t *dest,
                 const uint8_t *data, unsigned len) {
    std::vector<uint8_t> o;
    o.reserve(kHdr + 68 + len);
    o.push_back(type);
    o.push_back(FLAG_FIRST);
    put16be(o, D.next_dgmid++);
    const uint8_t *a = (const uint8_t *)&D.own.s_addr;
    o.insert(o.end(), a, a + 4);
    put16be(o, 138);
    put16be(o, 68 + len);
    put16be(o, 0);
    put_encoded(o, src);
    put_encoded(o, dest);
    o.insert(o.end(), data, data + len);
    send_udp(D.udp138, ip, 138, o);
}

void no_destination(const uint8_t *src, const uint8_t *dest) {
    count_refused(P_NODEST);
    if (D.verbose)
        logmsg("datagram from %s to %s dropped: no destination", show_name(src).c_str(),
               show_name(dest).c_str());
}

} // namespace

void dg_local_send(Conn &c, const uint8_t *dest, const uint8_t *data, unsigned len) {
    const uint8_t *src = nullptr;
    for (auto &n : D.names)
        if (n.conn == c.id) {
            src = n.name;
            break;
        }
    if (!src)
        return;
    uint8_t s[nbp::kNameLen];
    memcpy(s, src, sizeof s);
    if (wildcard(dest)) {
        send_packet(BROADCAST, D.bcast.s_addr, s, dest, data, len);
        to_every_process(c.pid, s, data, len);
        return;
    }
    uint8_t kind = 0;
    std::vector<Conn *> h = holders(dest, &kind);
    if (!h.empty()) {
        for (Conn *x : h)
            if (kind == nbp::KIND_UNIQUE || x->id != c.id)
                deliver(*x, s, data, len);
        if (kind == nbp::KIND_GROUP)
            send_packet(DIRECT_GROUP, D.bcast.s_addr, s, dest, data, len);
        return;
    }
    if (held_here(dest, nullptr)) {
        // A session name of this host: no datagram endpoint takes it.
        no_destination(s, dest);
        return;
    }
    WaitingDg dg;
    dg.pid = c.pid;
    dg.conn = c.id;
    memcpy(dg.src, s, sizeof dg.src);
    dg.data.assign(data, data + len);
    ns_resolve(dest, 0, &dg);
}

void dg_resolved(const uint8_t *dest, const WaitingDg &dg, const std::vector<uint32_t> &addrs,
                 bool group) {
    if (addrs.empty() || (!group && addrs[0] == D.own.s_addr)) {
        no_destination(dg.src, dest);
        return;
    }
    if (group)
        send_packet(DIRECT_GROUP, D.bcast.s_addr, dg.src, dest, dg.data.data(),
                    (unsigned)dg.data.size());
    else
        send_packet(DIRECT_UNIQUE, addrs[0], dg.src, dest, dg.data.data(),
                    (unsigned)dg.data.size());
}

void dg_packet() {
    for (int k = 0; k < 64; k++) {
        uint8_t buf[kMaxPacket];
        struct sockaddr_in from = {};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(D.udp138, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                             (struct sockaddr *)&from, &fl);
        if (n < 0)
            return;
        uint32_t ip = from.sin_addr.s_addr;
        if (ip == D.own.s_addr && ntohs(from.sin_port) == 138)
            continue;
        if (n < (ssize_t)kHdr || n > (ssize_t)kMaxPacket) {
            count_refused(P_MALFORMED);
            continue;
        }
        uint8_t type = buf[0];
        if (type == DATAGRAM_ERROR) {
            if (n != 11)
                count_refused(P_MALFORMED);
            else if (D.verbose)
                logmsg("datagram error 0x%02x from %s", buf[10], ip_text(ip).c_str());
            continue;
        }
        if (type != DIRECT_UNIQUE && type != DIRECT_GROUP && type != BROADCAST) {
            count_refused(P_UNEXPECTED);
            continue;
        }
        unsigned end = kHdr + get16be(buf + 10);
        if (end > (unsigned)n) {
            count_refused(P_MALFORMED);
            continue;
        }
        if ((buf[1] & FLAG_MORE) || get16be(buf + 12)) {
            count_refused(P_FRAGMENT);
            continue;
        }
        uint8_t src[nbp::kNameLen], dest[nbp::kNameLen];
        bool s1 = false, s2 = false;
        unsigned o = get_encoded(buf, end, kHdr, false, src, &s1);
        unsigned o2 = o ? get_encoded(buf, end, o, false, dest, &s2) : 0;
        if (!o2 || end - o2 > (unsigned)nbp::kDgData) {
            count_refused(P_MALFORMED);
            continue;
        }
        if (s1 || s2) {
            count_refused(P_UNEXPECTED);
            continue;
        }
        const uint8_t *data = buf + o2;
        unsigned len = end - o2;
        if (type == BROADCAST) {
            to_every_process(0, src, data, len);
            continue;
        }
        std::vector<Conn *> h = holders(dest, nullptr);
        if (h.empty()) {
            if (type == DIRECT_UNIQUE) {
                std::vector<uint8_t> e = {DATAGRAM_ERROR, FLAG_FIRST, buf[2], buf[3]};
                const uint8_t *a = (const uint8_t *)&D.own.s_addr;
                e.insert(e.end(), a, a + 4);
                put16be(e, 138);
                e.push_back(NOT_PRESENT);
                // To the sender's datagram service, not to a port the packet names.
                send_udp(D.udp138, ip, 138, e);
            }
            no_destination(src, dest);
            continue;
        }
        for (Conn *c : h)
            deliver(*c, src, data, len);
    }
}

} // namespace nbprovd
