// Crafted towers for the endpoint mapper's tests: five floors (interface, NDR, connection-oriented
// RPC, then TCP port and IPv4 address, or pipe name and host name).
#pragma once

#include <string.h>

#include <vector>

#include "rpc/ept.h"

namespace eptower {

using Bytes = std::vector<unsigned char>;

inline const RpcSyntaxId kWinsif = {
    {0x45f52c28, 0x7f9f, 0x101a, 0xb5, 0x2b, {0x08, 0x00, 0x2b, 0x2e, 0xfa, 0xbe}}, 1, 0};
inline const RpcSyntaxId kNdr = {
    {0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0};

inline Bytes u16(uint16_t v) {
    return {(unsigned char)v, (unsigned char)(v >> 8)};
}

inline void floor(Bytes &t, const Bytes &lhs, const Bytes &rhs) {
    Bytes n = u16((uint16_t)lhs.size());
    t.insert(t.end(), n.begin(), n.end());
    t.insert(t.end(), lhs.begin(), lhs.end());
    n = u16((uint16_t)rhs.size());
    t.insert(t.end(), n.begin(), n.end());
    t.insert(t.end(), rhs.begin(), rhs.end());
}

// {0x0D, UUID in wire order, major}.
inline Bytes syntax_lhs(const RpcSyntaxId &s) {
    Bytes v = {0x0D};
    for (int i = 0; i < 4; i++)
        v.push_back((unsigned char)(s.uuid.time_low >> (8 * i)));
    v.push_back((unsigned char)s.uuid.time_mid);
    v.push_back((unsigned char)(s.uuid.time_mid >> 8));
    v.push_back((unsigned char)s.uuid.time_hi_and_version);
    v.push_back((unsigned char)(s.uuid.time_hi_and_version >> 8));
    v.push_back(s.uuid.clock_seq_hi_and_reserved);
    v.push_back(s.uuid.clock_seq_low);
    v.insert(v.end(), s.uuid.node, s.uuid.node + 6);
    Bytes m = u16(s.major);
    v.insert(v.end(), m.begin(), m.end());
    return v;
}

// The octets of a tower; a pipe name makes it an ncacn_np one.
inline Bytes tower(const RpcSyntaxId &id, uint16_t port, const char *pipe = nullptr,
                   const unsigned char ip[4] = nullptr) {
    static const unsigned char loopback[4] = {127, 0, 0, 1};
    if (!ip)
        ip = loopback;
    Bytes t = u16(5);
    floor(t, syntax_lhs(id), u16(id.minor));
    floor(t, syntax_lhs(kNdr), u16(0));
    floor(t, {0x0B}, u16(0));
    if (pipe) {
        floor(t, {0x0F}, Bytes(pipe, pipe + strlen(pipe) + 1));
        floor(t, {0x11}, {0});
    } else {
        floor(t, {0x07}, {(unsigned char)(port >> 8), (unsigned char)port});
        floor(t, {0x09}, Bytes(ip, ip + 4));
    }
    return t;
}

// The TCP port of a tower made by tower(): floor 4's right-hand side; 0 when it is not there.
inline uint16_t port_of(const unsigned char *t, uint32_t n) {
    const uint32_t at = 2 + 25 + 25 + 7 + 5;
    return n >= at + 2 ? (uint16_t)(t[at] << 8 | t[at + 1]) : 0;
}

} // namespace eptower
