// Connection-oriented PDUs: header decoding in both byte orders, fragment reception over a
// scripted transport, stub buffers, the fault and bind_nak replies and both status tables.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "ncacn.h"
#include "rpcpriv.h"

namespace {

// A transport whose receives hand out scripted chunks, each cut to what the caller asks for.
std::vector<std::string> Chunks;
std::vector<uint32_t> Asked;

RPC_STATUS script_receive(intptr_t, void *buffer, uint32_t *length) {
    Asked.push_back(*length);
    if (Chunks.empty()) {
        *length = 0;
        return RPC_T_CONN_BROKEN;
    }
    std::string &c = Chunks.front();
    uint32_t n = std::min<uint32_t>(*length, (uint32_t)c.size());
    memcpy(buffer, c.data(), n);
    c.erase(0, n);
    if (c.empty())
        Chunks.erase(Chunks.begin());
    *length = n;
    return RPC_S_OK;
}

RpcTransportOps script_ops() {
    RpcTransportOps o = {};
    o.version = 1;
    o.max_frag = 4096;
    o.receive = script_receive;
    return o;
}

std::string header(uint8_t type, uint16_t frag, uint32_t call, bool big = false) {
    unsigned char h[16];
    rpc__ncacn_encode_header(h, type, 3, frag, 0, call);
    if (big) {
        h[4] = 0;
        h[8] = (unsigned char)(frag >> 8);
        h[9] = (unsigned char)frag;
        h[10] = h[11] = 0;
        for (int i = 0; i < 4; i++)
            h[12 + i] = (unsigned char)(call >> (8 * (3 - i)));
    }
    return std::string(reinterpret_cast<char *>(h), 16);
}

TEST(CoPdu, HeaderDecodesInTheSendersByteOrder) {
    struct Row {
        const char *what;
        bool big;
    } rows[] = {{"little-endian", false}, {"big-endian label 0x00", true}};
    for (const Row &r : rows) {
        std::string h = header(RPC_PDU_BIND_ACK, 0x0144, 0x01020304, r.big);
        RpcCoHeader d;
        rpc__ncacn_decode_header(reinterpret_cast<const unsigned char *>(h.data()), &d);
        EXPECT_EQ(d.version, 5) << r.what;
        EXPECT_EQ(d.type, RPC_PDU_BIND_ACK) << r.what;
        EXPECT_EQ(d.frag_len, 0x0144) << r.what;
        EXPECT_EQ(d.call_id, 0x01020304u) << r.what;
        EXPECT_EQ(d.drep[0], r.big ? 0 : 0x10) << r.what;
    }
}

TEST(CoPdu, FragmentReception) {
    RpcTransportOps ops = script_ops();
    struct Row {
        const char *what;
        std::vector<std::string> chunks;
        uint16_t frag_len;
        RPC_STATUS want;
        size_t left; // chunks still with the transport afterwards
    } rows[] = {
        {"header in 10 + 6 bytes, then the body",
         {header(0, 40, 1).substr(0, 10), header(0, 40, 1).substr(10), std::string(24, 'x')},
         40,
         RPC_S_OK,
         0},
        {"two PDUs in one send: the second stays with the transport",
         {header(0, 24, 1) + std::string(8, 'a') + header(0, 24, 2) + std::string(8, 'b')},
         24,
         RPC_S_OK,
         1},
        {"1433 on 1432", {header(0, 1433, 1)}, 1433, 1728, 0},
        {"fragment length below the header", {header(0, 15, 1)}, 15, 1728, 0},
        {"peer gone mid-fragment",
         {header(0, 100, 1), std::string(20, 'x')},
         100,
         RPC_T_CONN_BROKEN,
         0},
    };
    for (const Row &r : rows) {
        Chunks = r.chunks;
        Asked.clear();
        RpcAssociation a = {};
        a.xport = &ops;
        a.max_recv = 1432;
        RpcMsgBuffer *b = rpc__msg_alloc(1432);
        RpcCoHeader h;
        EXPECT_EQ(rpc__ncacn_recv_fragment(&a, b, &h), r.want) << r.what;
        if (r.want == RPC_S_OK) {
            EXPECT_EQ(b->length, r.frag_len) << r.what;
            EXPECT_EQ(h.frag_len, r.frag_len) << r.what;
        }
        for (uint32_t ask : Asked)
            EXPECT_LE(ask, std::max<uint32_t>(r.frag_len, 16))
                << r.what << ": never asks beyond the fragment";
        EXPECT_EQ(Chunks.size(), r.left) << r.what;
        rpc__msg_free(b);
    }
    Chunks.clear();
}

TEST(CoPdu, FaultAndBindNakLayouts) {
    RpcMsgBuffer *b = nullptr;
    RpcCoHeader req = {};
    req.call_id = 77;
    ASSERT_EQ(rpc__ncacn_marshall_fault(&b, &req, 3, 0x1c010003), 0);
    ASSERT_EQ(b->length, 32u);
    // One fragment: the first and last flags are set.
    const unsigned char fault[32] = {5, 0, 3, 3, 0x10, 0, 0, 0, 32, 0, 0, 0,    77, 0, 0, 0,
                                     0, 0, 0, 0, 3,    0, 0, 0, 3,  0, 1, 0x1c, 0,  0, 0, 0};
    EXPECT_EQ(memcmp(b->data, fault, 32), 0);
    for (uint16_t reason : {0, 2, 4, 8}) {
        ASSERT_EQ(rpc__ncacn_marshall_bind_nak(&b, reason), 0);
        ASSERT_EQ(b->length, 24u);
        const unsigned char nak[24] = {
            5, 0, 13, 0, 0x10, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, (unsigned char)reason,
            0, 1, 5,  0, 0,    0, 0};
        EXPECT_EQ(memcmp(b->data, nak, 24), 0) << reason;
    }
    rpc__msg_free(b);
}

TEST(CoPdu, StatusTablesBothWays) {
    struct Row {
        uint32_t nca;
        RPC_STATUS rpc;
    } from[] = {{0, 1728},
                {0x1c010001, 1728},
                {0x1c010006, 1728},
                {0x1c010009, 1728},
                {0x1c01000b, 1728},
                {0x1c000001, 1767},
                {0x1c000002, 1768},
                {0x1c000003, 1769},
                {0x1c000004, 1770},
                {0x1c000005, 1771},
                {0x1c000006, 1733},
                {0x1c000007, 1734},
                {0x1c00000c, 1727},
                {0x1c00001a, 6},
                {0x1c010002, 1745},
                {0x1c010003, 1717},
                {0x1c010013, 1130},
                {0x1c010014, 1723},
                {0x1c010017, 1732},
                {5, 5},
                {0x1c0000ff, 0x1c0000ff}};
    for (const Row &r : from)
        EXPECT_EQ(rpc__ncacn_map_from_nca_status_code(r.nca), r.rpc) << std::hex << r.nca;
    Row to[] = {{0x1c00001a, 6},    {0x1c010003, 1717}, {0x1c010014, 1723},
                {0x1c01000b, 1728}, {0x1c010017, 1732}, {0x1c000006, 1733},
                {0x1c000007, 1734}, {0x1c010002, 1745}, {5, 5},
                {1727, 1727}};
    for (const Row &r : to)
        EXPECT_EQ(rpc__ncacn_map_to_nca_status_code(r.rpc), r.nca) << r.rpc;
}

TEST(CoPdu, GetBufferLeavesRoomForHeaderAndObject) {
    RpcTransportOps ops = script_ops();
    RpcBindingRecord b = {};
    b.xport = &ops;
    struct Row {
        uint32_t stub;
        uint32_t capacity;
    } rows[] = {{6000, 6080}, {10, 4112}, {0, 4112}};
    for (const Row &r : rows) {
        RpcMessage m = {};
        m.buffer_length = r.stub;
        ASSERT_EQ(rpc__ncacn_getbuffer(&b, &m), RPC_S_OK);
        EXPECT_EQ(m.reserved->capacity, r.capacity) << r.stub;
        EXPECT_EQ(static_cast<unsigned char *>(m.buffer), m.reserved->data + 40) << r.stub;
        rpc__ncacn_freebuffer(&b, &m);
        EXPECT_EQ(m.buffer, nullptr);
    }
    ops.max_frag = 0;
    RpcMessage m = {};
    ASSERT_EQ(rpc__ncacn_getbuffer(&b, &m), RPC_S_OK);
    EXPECT_EQ(m.reserved->capacity, 1432u) << "never below 1432";
    rpc__ncacn_freebuffer(&b, &m);
}

} // namespace
