// Records between the XTI layer and nbprovd on the device sockets under <root>/.nbp/. Each
// record is one SEQPACKET message packed field by field, multi-byte fields little-endian; IPv4
// addresses and ports are in network order as they travel on the wire.
#pragma once

#include <stdint.h>
#include <string.h>

namespace nbp {

constexpr const char *kDir = ".nbp";
constexpr const char *kSession = "session";
constexpr const char *kDatagram = "datagram";
constexpr const char *kLock = ".LCK.nbp";
constexpr int kNameLen = 16;
constexpr int kMaxQlen = 128;
constexpr int kGroupQlen = 32;
constexpr int kMaxAddrs = 8;

// Layer to nbprovd.
constexpr uint8_t BIND = 1;     // kind, qlen, name: bind a name (kind 0: no name)
constexpr uint8_t ADDGROUP = 2; // name: add a listening group name (queue kGroupQlen)
constexpr uint8_t TAKEN = 3;    // sequence: t_listen took this call
constexpr uint8_t RESOLVE = 4;  // name: the IPv4 addresses of a called name
constexpr uint8_t UNBIND = 5;   // release every name of the endpoint
constexpr uint8_t DGSEND = 6;   // 0, length, destination name, length bytes of user data
// 3 zero bytes: makes the connection the WINS server's raw name-service channel (the datagram
// device only, uid 0, one at a time). Once NSATTACHED with status 0 has come back, both ways
// carry STREAMS data messages of lib/svr5's pipes (stropts.h): a kChanHdr device header, then a
// name-service packet of at most kChanPacket bytes.
constexpr uint8_t NSATTACH = 7;
// nbprovd to layer.
constexpr uint8_t BOUND = 0x81; // status (t_errno, 0 done), granted qlen, name
constexpr uint8_t CALL = 0x82;  // sequence, calling, called, peer address and port; one fd
constexpr uint8_t ADDRS = 0x84; // status, count, count addresses
constexpr uint8_t DGRAM = 0x85; // 0, length, source name, length bytes of user data
// status (t_errno, 0 attached), 2 zero bytes, nbprovd's own IPv4
constexpr uint8_t NSATTACHED = 0x87;

// Name kinds of BIND.
constexpr uint8_t KIND_NONE = 0;
constexpr uint8_t KIND_UNIQUE = 1;
constexpr uint8_t KIND_GROUP = 2;

// Sizes: BIND, ADDGROUP, RESOLVE and BOUND are kNameRec; TAKEN kSeqRec; UNBIND kHdrRec.
constexpr int kHdrRec = 4;
constexpr int kSeqRec = 8;
constexpr int kNameRec = 20;
constexpr int kCallRec = 46;
constexpr int kAddrsMax = 4 + 4 * kMaxAddrs;
// DGSEND and DGRAM: a kNameRec header and at most kDgData bytes of user data.
constexpr int kDgData = 2048;
constexpr int kDgRecMax = kNameRec + kDgData;
// NSATTACH is kHdrRec, NSATTACHED kAttachRec. The channel's device header: 16-bit family (host
// order, AF_INET only), port and IPv4 (network order), 32-bit packet length (host order).
constexpr int kAttachRec = 8;
constexpr int kChanHdr = 12;
constexpr int kChanPacket = 576;

inline void put16(uint8_t *p, unsigned v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}
inline unsigned get16(const uint8_t *p) {
    return p[0] | (unsigned)p[1] << 8;
}
inline uint32_t get32(const uint8_t *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A record of kNameRec bytes: type, byte, 16-bit word, 16-byte name.
inline void name_rec(uint8_t *r, uint8_t type, uint8_t b, unsigned word, const uint8_t *name) {
    r[0] = type;
    r[1] = b;
    put16(r + 2, word);
    if (name)
        memcpy(r + 4, name, kNameLen);
    else
        memset(r + 4, 0, kNameLen);
}

// CALL: type, 3 zero bytes, sequence, calling name, called name, IPv4, port.
struct Call {
    uint32_t seq;
    uint8_t calling[kNameLen];
    uint8_t called[kNameLen];
    uint8_t ip[4];
    uint8_t port[2];
};
inline void pack_call(uint8_t *r, const Call &c) {
    memset(r, 0, kCallRec);
    r[0] = CALL;
    put32(r + 4, c.seq);
    memcpy(r + 8, c.calling, kNameLen);
    memcpy(r + 24, c.called, kNameLen);
    memcpy(r + 40, c.ip, 4);
    memcpy(r + 44, c.port, 2);
}
inline bool unpack_call(const uint8_t *r, int len, Call *c) {
    if (len != kCallRec || r[0] != CALL || r[1] || r[2] || r[3])
        return false;
    c->seq = get32(r + 4);
    memcpy(c->calling, r + 8, kNameLen);
    memcpy(c->called, r + 24, kNameLen);
    memcpy(c->ip, r + 40, 4);
    memcpy(c->port, r + 44, 2);
    return c->seq != 0;
}

} // namespace nbp
