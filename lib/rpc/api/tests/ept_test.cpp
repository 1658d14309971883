// The endpoint-mapper client stubs against the in-memory mapper's server stubs, through a
// loopback protocol that keeps each request and reply: insert, lookup with its handle (the nil
// context sent first), map by tower (none found: three counts and no towers), the handle's
// free and rundown, inq_object with an empty request, delete and management delete.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "core/alloc.h"
#include "rpc/ept.h"
#include "rpcpriv.h"
#include "rpctest.h"
#include "tests/eptmem.h"

namespace {

RpcProtocolOps Loop;
std::vector<unsigned char> Request, Reply;

RPC_STATUS lo_getbuffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

RPC_STATUS lo_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

RPC_STATUS lo_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    auto *req = static_cast<unsigned char *>(m->buffer);
    Request.assign(req, req + m->buffer_length);
    RpcMessage s = {};
    s.binding = b;
    s.data_rep = 0x10;
    s.buffer = Request.data();
    s.buffer_length = (uint32_t)Request.size();
    s.proc_num = m->proc_num & ~RPC_PROC_VALID;
    s.interface_info = eptmem::server().record();
    RPC_STATUS st = rpc_guarded([&] { ndrstub::serve(&s); });
    lo_freebuffer(b, m);
    if (st)
        return st;
    m->reserved = s.reserved;
    m->buffer = s.buffer;
    m->buffer_length = s.buffer_length;
    m->data_rep = 0x10;
    auto *rep = static_cast<unsigned char *>(s.buffer);
    Reply.assign(rep, rep + s.buffer_length);
    return 0;
}

RPC_BINDING_HANDLE loop_binding() {
    Loop = rpc__ncacn_info;
    Loop.getbuffer = lo_getbuffer;
    Loop.freebuffer = lo_freebuffer;
    Loop.sendreceive = lo_sendreceive;
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b), RPC_S_OK);
    b->proto = &Loop;
    return b;
}

std::function<void()> Body;
RpcTaskContext Ctx;
void in_task(std::function<void()> body) {
    Body = std::move(body);
    Ctx = {};
    rpctest::spawn([] {
        task_SetRpcM(&Ctx);
        Body();
        if (Ctx.assoc_rundown)
            Ctx.assoc_rundown(Ctx.assoc_context);
        task_SetRpcM(nullptr);
    });
    rpctest::run_tasks();
}

const RpcSyntaxId IfA = {{0x11111111, 0x2222, 0x3333, 0x44, 0x55, {1, 2, 3, 4, 5, 6}}, 2, 1};
const RpcSyntaxId IfB = {{0x99999999, 0x2222, 0x3333, 0x44, 0x55, {1, 2, 3, 4, 5, 6}}, 1, 0};
const unsigned char Loopback[4] = {127, 0, 0, 1};

twr_t *make_tower(const std::vector<unsigned char> &t) {
    auto *r = static_cast<twr_t *>(lmcalloc(1, sizeof(twr_t) + t.size()));
    r->tower_length = (uint32_t)t.size();
    memcpy(r->tower_octet_string, t.data(), t.size());
    return r;
}

ept_entry_t entry(const RpcSyntaxId &id, uint16_t port, const char *annotation, uint8_t obj) {
    ept_entry_t e = {};
    e.object.node[5] = obj;
    e.tower = make_tower(eptmem::tcp_tower(id, port, Loopback));
    strcpy(e.annotation, annotation);
    return e;
}

void release(ept_entry_t *e, size_t n) {
    // The client reuses a pointee it already holds: the next call starts from null towers.
    for (size_t i = 0; i < n; i++) {
        lmfree(e[i].tower);
        e[i].tower = nullptr;
    }
}

std::vector<unsigned char> tower_bytes(const twr_t *t) {
    return {t->tower_octet_string, t->tower_octet_string + t->tower_length};
}

TEST(Ept, InsertLookupMapAndFree) {
    eptmem::Entries.clear();
    eptmem::LookupRundowns = 0;
    in_task([] {
        RPC_BINDING_HANDLE b = loop_binding();
        ept_entry_t in[3] = {entry(IfA, 1025, "first", 1), entry(IfB, 1026, "second", 2),
                             entry(IfA, 1027, "third", 3)};
        uint32_t status = 99;
        ept_insert(b, 3, in, 0, &status);
        EXPECT_EQ(status, 0u);
        ASSERT_EQ(eptmem::Entries.size(), 3u);

        // A lookup from a null handle sends the nil context and keeps the returned one.
        ept_lookup_handle_t h = nullptr;
        ept_entry_t out[2] = {};
        uint32_t num = 0;
        ept_lookup(b, 0, nullptr, nullptr, 1, &h, 2, &num, out, &status);
        ASSERT_EQ(Request.size(), 40u);
        EXPECT_EQ(std::vector<unsigned char>(Request.begin() + 16, Request.begin() + 36),
                  std::vector<unsigned char>(20, 0));
        EXPECT_EQ(status, 0u);
        ASSERT_EQ(num, 2u);
        EXPECT_NE(h, nullptr) << "more entries: a live handle";
        for (int i = 0; i < 2; i++) {
            EXPECT_STREQ(out[i].annotation, in[i].annotation);
            EXPECT_EQ(out[i].object.node[5], i + 1);
            ASSERT_NE(out[i].tower, nullptr);
            EXPECT_EQ(tower_bytes(out[i].tower), tower_bytes(in[i].tower));
        }
        release(out, 2);
        std::vector<unsigned char> token(20);
        NDRCContextMarshall(h, token.data());
        ept_lookup(b, 0, nullptr, nullptr, 1, &h, 2, &num, out, &status);
        EXPECT_EQ(std::vector<unsigned char>(Request.begin() + 16, Request.begin() + 36), token)
            << "the stored handle goes back";
        EXPECT_EQ(num, 1u);
        EXPECT_STREQ(out[0].annotation, "third");
        EXPECT_EQ(h, nullptr) << "fewer entries than asked for: the nil handle";
        release(out, 1);

        // By interface: only IfA's entries.
        RpcSyntaxId want = IfA;
        ept_lookup(b, 1, nullptr, &want, 2, &h, 2, &num, out, &status);
        EXPECT_EQ(num, 2u);
        EXPECT_NE(h, nullptr) << "a full reply keeps the handle";
        release(out, num);
        ept_lookup(b, 1, nullptr, &want, 2, &h, 2, &num, out, &status);
        EXPECT_EQ(num, 0u);
        EXPECT_EQ(status, EPT_S_NOT_REGISTERED);
        EXPECT_EQ(h, nullptr) << "none left: the nil handle";

        // Map: IfB over TCP; its tower parses into the five floors.
        twr_t *map = make_tower(eptmem::tcp_tower(IfB, 0, Loopback));
        twr_t *towers[4] = {};
        ept_map(b, nullptr, map, &h, 4, &num, towers, &status);
        EXPECT_EQ(status, 0u);
        ASSERT_EQ(num, 1u);
        ASSERT_NE(towers[0], nullptr);
        const unsigned char want_lhs[] = {0x0D, 0x0D, 0x0B, 0x07, 0x09};
        for (unsigned f = 0; f < 5; f++) {
            std::vector<unsigned char> lhs, rhs;
            ASSERT_TRUE(eptmem::floor_of(towers[0]->tower_octet_string, towers[0]->tower_length, f,
                                         &lhs, &rhs));
            EXPECT_EQ(lhs[0], want_lhs[f]) << f;
        }
        std::vector<unsigned char> lhs, rhs;
        eptmem::floor_of(towers[0]->tower_octet_string, towers[0]->tower_length, 3, &lhs, &rhs);
        EXPECT_EQ(rhs, (std::vector<unsigned char>{0x04, 0x02})) << "port 1026, big-endian";
        lmfree(towers[0]);
        towers[0] = nullptr;
        lmfree(map);

        // Map of an interface nobody registered: three counts and no towers.
        RpcSyntaxId none = IfB;
        none.uuid.time_low = 5;
        map = make_tower(eptmem::tcp_tower(none, 0, Loopback));
        num = 7;
        ept_map(b, nullptr, map, &h, 4, &num, towers, &status);
        EXPECT_EQ(status, EPT_S_NOT_REGISTERED);
        EXPECT_EQ(num, 0u);
        EXPECT_EQ(Reply.size(), 20u + 4 + 12 + 4)
            << "handle, count, the array's three counts, status";
        EXPECT_EQ(towers[0], nullptr);
        lmfree(map);

        // An open lookup handle freed by the client; another left open for the rundown.
        ept_lookup(b, 0, nullptr, nullptr, 1, &h, 1, &num, out, &status);
        release(out, num);
        ASSERT_NE(h, nullptr);
        ept_lookup_handle_free(b, &h, &status);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(status, 0u);
        ept_lookup(b, 0, nullptr, nullptr, 1, &h, 1, &num, out, &status);
        release(out, num);
        ASSERT_NE(h, nullptr);
        RpcSsDestroyClientContext(&h); // the client forgets it; the server keeps it open

        // inq_object: an empty request.
        UUID object = {};
        ept_inq_object(b, &object, &status);
        EXPECT_EQ(Request.size(), 0u);
        EXPECT_EQ(memcmp(&object, &eptmem::Object, sizeof object), 0);

        // Delete one, management-delete another by its tower, delete a missing one.
        ept_delete(b, 1, &in[0], &status);
        EXPECT_EQ(status, 0u);
        ept_mgmt_delete(b, 0, nullptr, in[1].tower, &status);
        EXPECT_EQ(status, 0u);
        ept_delete(b, 1, &in[0], &status);
        EXPECT_EQ(status, EPT_S_NOT_REGISTERED);
        ASSERT_EQ(eptmem::Entries.size(), 1u);
        EXPECT_EQ(eptmem::Entries[0].annotation, "third");
        release(in, 3);
        RpcBindingFree(&b);
    });
    EXPECT_EQ(eptmem::LookupRundowns, 1) << "the open lookup handle, once";
}

TEST(Ept, DescriptionAndRecords) {
    EXPECT_EQ(ept_ClientIfHandle, &ept___RpcClientInterface);
    EXPECT_EQ(ept___RpcClientInterface.endpoint_count, 8u);
    EXPECT_STREQ(ept___RpcClientInterface.endpoints[3].endpoint, "\\pipe\\epmapper");
    EXPECT_EQ(ept___RpcClientInterface.interface_id.major, 3);
    const NdrStubDescriptor &d = ept_StubDesc();
    EXPECT_EQ(d.version, NDR_STUB_VERSION);
    EXPECT_EQ(d.generator_version, NDR_GENERATOR_VERSION);
    EXPECT_EQ(d.implicit_handle, &impH);
    EXPECT_EQ(d.alloc, lmcalloc);
    EXPECT_EQ(ept_stubs().built().error, "");
    EXPECT_TRUE(ndrdesc::verify(ept_stubs().built()).empty());
    EXPECT_EQ(sizeof(ept_entry_t), 88u);
}

} // namespace
