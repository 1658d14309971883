// The name service's test kit: a fake transport that records every send and ended dialogue,
// request builders packed byte by byte as a client sends them, and a pcap writer for tshark.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "dbkit.h"
#include "wins/msgbuf.h"
#include "wins/nms.h"
#include "wins/winsque.h"

namespace nmskit {

// One call the name service made of the transport.
struct Sent {
    enum Kind { REPLY, TO_ADDRESS, END } kind;
    DialogueHandle dialogue;
    uint32_t ip; // TO_ADDRESS
    std::vector<uint8_t> bytes;
};

struct Transport {
    std::mutex lock;
    std::vector<Sent> sent;
    int raise_once = 0; // the next reply raises 0xE0000008 instead of being sent
    std::vector<Sent> take() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<Sent> v;
        v.swap(sent);
        return v;
    }
    size_t count(Sent::Kind k) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (const Sent &s : sent)
            n += s.kind == k;
        return n;
    }
};
extern Transport transport;

inline uint32_t ip(const char *text) {
    return ntohl(inet_addr(text));
}

// A datagram buffer as the transport hands it on: the device header names the sender (and, with
// local, a sender on this host), then the packet. area bytes of packet room (576 as received).
inline uint8_t *datagram(const std::vector<uint8_t> &packet, uint32_t source, bool local = false,
                         size_t area = NMS_PACKET_MAX) {
    uint8_t *m = msgbuf_alloc(MSGBUF_KIND_DATAGRAM, area);
    if (!packet.empty() && area)
        memcpy(m, packet.data(), packet.size() < area ? packet.size() : area);
    uint8_t *h = msgbuf_device_header(m);
    h[0] = 2;
    h[1] = local ? 1 : 0;
    h[2] = 0;
    h[3] = 137;
    uint32_t n = htonl(source);
    memcpy(h + 4, &n, 4);
    return m;
}

inline void put16(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
inline void put32(std::vector<uint8_t> &v, uint32_t x) {
    put16(v, x >> 16);
    put16(v, x & 0xFFFF);
}

// The encoded form of a NetBIOS name: 15 characters padded with blanks, the suffix, the scope
// labels.
inline std::vector<uint8_t> encoded(const std::string &name, uint8_t suffix,
                                    const std::vector<std::string> &scope = {}) {
    uint8_t raw[16];
    memset(raw, ' ', 16);
    memcpy(raw, name.data(), name.size() < 15 ? name.size() : 15);
    raw[15] = suffix;
    std::vector<uint8_t> v{32};
    for (uint8_t b : raw) {
        v.push_back(uint8_t('A' + (b >> 4)));
        v.push_back(uint8_t('A' + (b & 15)));
    }
    for (const std::string &l : scope) {
        v.push_back(uint8_t(l.size()));
        v.insert(v.end(), l.begin(), l.end());
    }
    v.push_back(0);
    return v;
}

// The stored form of the same name (0x1B names with their first and 16th bytes exchanged).
inline std::vector<uint8_t> stored(const std::string &name, uint8_t suffix) {
    std::vector<uint8_t> v(16, ' ');
    memcpy(v.data(), name.data(), name.size() < 15 ? name.size() : 15);
    v[15] = suffix;
    v.push_back(0);
    NmsDbToStoredName(v.data(), uint32_t(v.size()));
    return v;
}

// A request: header (opcode, flags RD, counts), the question, and for registrations and
// releases an additional record pointing at the question with NB_FLAGS and the addresses.
struct Request {
    uint16_t xid = 0x1234;
    uint32_t opcode = NMS_OP_QUERY;
    std::vector<uint8_t> name = encoded("HOST", 0x20);
    bool group = false;
    uint32_t node = 3; // H
    std::vector<uint32_t> addresses;
    uint32_t ttl = 300000;
    bool full_name_record = false; // repeat the question name instead of a pointer
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v;
        put16(v, xid);
        v.push_back(uint8_t(opcode << 3 | 1)); // RD
        v.push_back(0x10);                     // broadcast bit, never examined
        put16(v, 1);
        put16(v, 0);
        put16(v, 0);
        put16(v, opcode == NMS_OP_QUERY ? 0 : 1);
        v.insert(v.end(), name.begin(), name.end());
        put16(v, 0x20);
        put16(v, 1);
        if (opcode == NMS_OP_QUERY)
            return v;
        if (full_name_record)
            v.insert(v.end(), name.begin(), name.end());
        else
            put16(v, 0xC00C);
        put16(v, 0x20);
        put16(v, 1);
        put32(v, ttl);
        uint32_t flags = (group ? 0x8000u : 0) | node << 13;
        if (opcode == NMS_OP_MULTIHOMED) {
            put16(v, 2 + 4 * uint32_t(addresses.size()));
            put16(v, flags);
            for (uint32_t a : addresses)
                put32(v, a);
        } else {
            put16(v, 6);
            put16(v, flags);
            put32(v, addresses.empty() ? 0 : addresses[0]);
        }
        return v;
    }
};

inline Request registration(const std::string &name, uint8_t suffix, uint32_t address,
                            bool group = false) {
    Request r;
    r.opcode = NMS_OP_REGISTRATION;
    r.name = encoded(name, suffix);
    r.group = group;
    r.addresses = {address};
    return r;
}

inline DialogueHandle dialogue(uint32_t id) {
    return DialogueHandle{id, nullptr};
}

// Runs one request through the dispatcher as a worker does, from source on dialogue id.
inline void dispatch(const Request &r, uint32_t source, uint32_t id = 7, bool local = false) {
    std::vector<uint8_t> b = r.bytes();
    DialogueHandle d = dialogue(id);
    DispatchNameRequest(&d, datagram(b, source, local), uint32_t(b.size()));
}

// Response bytes with a 16-bit field read big-endian.
inline uint32_t be16(const std::vector<uint8_t> &v, size_t at) {
    return at + 2 <= v.size() ? uint32_t(v[at] << 8 | v[at + 1]) : 0xFFFFFFFF;
}
inline uint32_t be32(const std::vector<uint8_t> &v, size_t at) {
    return at + 4 <= v.size() ? be16(v, at) << 16 | be16(v, at + 2) : 0xFFFFFFFF;
}

// The packets written as a pcap (raw IPv4, UDP 137 both ways) and decoded by tshark -V with the
// display filter; "" when tshark is missing.
std::string tshark_decode(const std::vector<std::vector<uint8_t>> &packets, const char *filter);
bool have_tshark();

// A started name database on the test thread, the queues of the name service, an empty fake
// transport and zeroed counters; whatever challenges the test left are dropped afterwards.
class Served : public dbkit::Started {
protected:
    static void SetUpTestSuite() {
        for (int q = 0; q < QUE_COUNT; q++)
            QueInitHead(&QueueTable[q]);
        WinsNmsChlRspEvt = QueueTable[QUE_CHALLENGE_RSP].event;
    }
    void SetUp() override {
        dbkit::Started::SetUp();
        transport.take();
        NmsStats = NmsStatistics{};
        WinsCnf.MigrateOn = 0;
        WinsCnf.RplOnAddressChg = 0;
        NmsSetServerState(WINS_SERVER_STEADY);
        start({}, {});
    }
    void TearDown() override {
        ChallengeDropQueued();
        dbkit::Started::TearDown();
    }
    // The only answer sent since the last take (a reply on the dialogue).
    std::vector<uint8_t> reply() {
        std::vector<Sent> s = transport.take();
        std::vector<uint8_t> r;
        int n = 0;
        for (const Sent &x : s)
            if (x.kind == Sent::REPLY)
                r = x.bytes, n++;
        EXPECT_EQ(n, 1) << "replies sent";
        return r;
    }
};

} // namespace nmskit
