// The call frame: stub-version check, client and server start, the buffer calls over a
// loopback protocol table, all-nodes allocation, comm/fault mapping and clearing out-parameters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ndrtest.h"
#include "rpc/exception.h"
#include "rpc/ndr.h"

namespace {

// Loopback protocol: the reply is the request with every byte incremented; sendreceive fails
// while Fail is set.
int Frees;
// Shared by the tests, so a test that sets it puts it back to 0. Only lo_sendreceive reads it; a
// buffer can still be had while it is set.
RPC_STATUS Fail;

// m->reserved owns the allocation and m->buffer points into it, so the two are set and replaced
// together.
RPC_STATUS lo_getbuffer(RpcBindingRecord *, RpcMessage *m) {
    m->reserved = rpc__msg_alloc(m->buffer_length + 80);
    if (!m->reserved)
        return RPC_S_OUT_OF_MEMORY;
    m->buffer = m->reserved->data;
    return 0;
}

// Frees counts calls to this routine only. The request that a successful lo_sendreceive replaces
// is released directly and is not counted.
RPC_STATUS lo_freebuffer(RpcBindingRecord *, RpcMessage *m) {
    Frees++;
    rpc__msg_free(m->reserved);
    m->reserved = nullptr;
    m->buffer = nullptr;
    return 0;
}

RPC_STATUS lo_sendreceive(RpcBindingRecord *b, RpcMessage *m) {
    if (Fail) {
        // A failed send consumes the request buffer, so the caller must not free it again.
        lo_freebuffer(b, m);
        return Fail;
    }
    // The reply needs a buffer of its own, filled before the request is released because it is
    // computed from the request's bytes. buffer_length is left alone, so the reply is as long as
    // what was sent.
    RpcMsgBuffer *reply = rpc__msg_alloc(m->buffer_length + 80);
    for (uint32_t i = 0; i < m->buffer_length; i++)
        reply->data[i] = (unsigned char)(((unsigned char *)m->buffer)[i] + 1);
    rpc__msg_free(m->reserved);
    m->reserved = reply;
    m->buffer = reply->data;
    return 0;
}

// Operations not set here stay null, so a test on this table must keep to these three.
RpcProtocolOps Loopback = [] {
    RpcProtocolOps ops = {};
    ops.getbuffer = lo_getbuffer;
    ops.freebuffer = lo_freebuffer;
    ops.sendreceive = lo_sendreceive;
    return ops;
}();

// A zeroed record gets only the signature and the protocol table. Without them NdrGetBuffer raises
// RPC_S_INVALID_BINDING, as the bad record in the loopback test shows.
struct LoopBinding {
    RpcBindingRecord record = {};
    LoopBinding() {
        record.signature = RPC_BINDING_SIGNATURE;
        record.proto = &Loopback;
    }
};

// This and counting_free only wrap calloc and free. They exist for their addresses, which
// ClientAndServerStart looks for in RpcSsDefaults.
void *counting_alloc(size_t n, size_t s) {
    return calloc(n, s);
}

void counting_free(void *p) {
    free(p);
}

TEST(NdrFrame, StubVersionCheckedBeforeTheStubMessageIsTouched) {
    NdrStubDescriptor d = ndrtest::descriptor();
    RpcMessage m = {};
    NdrStubMessage msg;
    // The pattern makes a write by either start routine show up in the memcmp below.
    memset(&msg, 0x5A, sizeof msg);
    d.version = 0x10002;
    EXPECT_EQ(rpc_guarded([&] { NdrClientInitializeNew(&m, &msg, &d, 3); }),
              RPC_X_WRONG_STUB_VERSION);
    EXPECT_EQ(rpc_guarded([&] { NdrServerInitializeNew(&m, &msg, &d); }), RPC_X_WRONG_STUB_VERSION);
    unsigned char untouched[sizeof msg];
    memset(untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(memcmp(&msg, untouched, sizeof msg), 0);
    d.version = NDR_STUB_VERSION;
    EXPECT_EQ(rpc_guarded([&] { NdrClientInitializeNew(&m, &msg, &d, 3); }), 0);
}

TEST(NdrFrame, ClientAndServerStart) {
    NdrStubDescriptor d = ndrtest::descriptor();
    RpcInterfaceRecord iface = {};
    d.interface_record = &iface;
    d.check_bounds = 1;
    NdrMallocFree pair = {counting_alloc, counting_free};
    d.malloc_free = &pair;
    LoopBinding b;
    RpcMessage m = {};
    m.binding = &b.record;
    m.flags = 7;
    NdrStubMessage msg;
    // Filled with a pattern so that the zero and null checks below prove the start routine wrote
    // those fields.
    memset(&msg, 0x5A, sizeof msg);
    NdrClientInitializeNew(&m, &msg, &d, 3);
    // Procedure 3 with the valid bit 0x8000 added.
    EXPECT_EQ(m.proc_num, 0x8003u);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.binding, nullptr);
    EXPECT_EQ(m.interface_info, &iface);
    EXPECT_EQ(msg.is_client, 1);
    EXPECT_EQ(msg.reuse_buffer, 0);
    EXPECT_EQ(msg.buffer_start, nullptr);
    EXPECT_EQ(msg.pointer_mark, nullptr);
    EXPECT_EQ(msg.array_info, nullptr);
    EXPECT_EQ(msg.check_bounds, 1);
    EXPECT_EQ(msg.buffer_valid, 0);
    EXPECT_EQ(RpcSsDefaults.alloc, counting_alloc);
    EXPECT_EQ(pRpcSsDefaults->free, counting_free);

    alignas(8) unsigned char in[24] = {};
    RpcMessage sm = {};
    sm.buffer = in;
    sm.buffer_length = sizeof in;
    // The message is reused from the client start, so the server start has to overwrite its
    // values: is_client goes from 1 to 0 and reuse_buffer from 0 to 1.
    NdrServerInitializeNew(&sm, &msg, &d);
    EXPECT_EQ(msg.is_client, 0);
    EXPECT_EQ(msg.reuse_buffer, 1);
    EXPECT_EQ(msg.buffer, in);
    EXPECT_EQ(msg.buffer_start, in);
    EXPECT_EQ(msg.buffer_end, in + sizeof in);
    EXPECT_EQ(msg.alloc, d.alloc);
}

TEST(NdrFrame, BuffersOverTheLoopbackProtocol) {
    NdrStubDescriptor d = ndrtest::descriptor();
    LoopBinding b;
    RpcMessage m = {};
    NdrStubMessage msg;
    NdrClientInitializeNew(&m, &msg, &d, 1);
    Frees = 0;
    Fail = 0;
    unsigned char *p = NdrGetBuffer(&msg, 8, &b.record);
    EXPECT_EQ((uintptr_t)p & 7, 0u);
    EXPECT_EQ(msg.saved_binding, &b.record);
    EXPECT_EQ(m.proc_num, 1u); // the valid bit is taken off by the run time
    EXPECT_EQ(msg.buffer_valid, 1);
    memcpy(p, "abcdefgh", 8);
    // The second argument marks the end of the marshalled data: p + 3 cuts the length from 8 to 3,
    // so only "abc" travels and "bcd" comes back.
    unsigned char *r = NdrSendReceive(&msg, p + 3);
    EXPECT_EQ(m.buffer_length, 3u);
    EXPECT_EQ(msg.buffer, r);
    EXPECT_EQ(memcmp(r, "bcd", 3), 0);
    // The reply's bounds are set for the checks of unmarshalling and freeing.
    EXPECT_EQ(msg.buffer_start, r);
    EXPECT_EQ(msg.buffer_end, r + m.buffer_length);
    NdrFreeBuffer(&msg);
    NdrFreeBuffer(&msg); // the second does nothing
    EXPECT_EQ(Frees, 1);

    // A failed send leaves buffer-valid clear: the stub's cleanup frees nothing more.
    NdrClientInitializeNew(&m, &msg, &d, 1);
    NdrGetBuffer(&msg, 8, &b.record);
    Fail = RPC_S_COMM_FAILURE;
    EXPECT_EQ(rpc_guarded([&] { NdrSendReceive(&msg, msg.buffer); }), RPC_S_COMM_FAILURE);
    EXPECT_EQ(msg.buffer_valid, 0);
    NdrFreeBuffer(&msg);
    // One free from the first exchange and one from lo_sendreceive's failure path; the
    // NdrFreeBuffer call just above added none.
    EXPECT_EQ(Frees, 2);
    Fail = 0;

    // A bad binding's status is raised by NdrGetBuffer.
    RpcBindingRecord bad = {};
    NdrClientInitializeNew(&m, &msg, &d, 1);
    EXPECT_EQ(rpc_guarded([&] { NdrGetBuffer(&msg, 8, &bad); }), RPC_S_INVALID_BINDING);
}

TEST(NdrFrame, AllocateFromTheAllNodesBlockAndTheRoutine) {
    NdrStubDescriptor d = ndrtest::descriptor();
    static int calls;
    calls = 0;
    // A lambda without captures converts to the plain function pointer the descriptor holds, which
    // is why the counter is static and reset by hand. Sizes above 1000 return null to stand for
    // exhausted memory.
    d.alloc = [](size_t n, size_t s) -> void * {
        calls++;
        return s > 1000 ? nullptr : calloc(n, s);
    };
    RpcMessage m = {};
    NdrStubMessage msg;
    NdrClientInitializeNew(&m, &msg, &d, 0);
    alignas(8) unsigned char block[64];
    msg.all_nodes = block;
    msg.all_nodes_end = block + sizeof block;
    unsigned char *a = (unsigned char *)NdrAllocate(&msg, 3);
    unsigned char *b = (unsigned char *)NdrAllocate(&msg, 5);
    unsigned char *c = (unsigned char *)NdrAllocate(&msg, 8);
    // Cuts are 8-aligned: blocks hold pointer cells and hypers.
    EXPECT_EQ(a, block);
    EXPECT_EQ(b, block + 8);
    EXPECT_EQ(c, block + 16);
    EXPECT_EQ(calls, 0);
    // A cut past the block's end is refused.
    EXPECT_EQ(rpc_guarded([&] { NdrAllocate(&msg, 41); }), RPC_X_INVALID_BOUND);
    // The cuts of 3, 5 and 8 bytes reach offset 24, so 41 more would end at 65 in a block of 64.
    // The refusal does not fall back to the allocation routine.
    EXPECT_EQ(calls, 0);
    // With no block set, NdrAllocate turns to the descriptor's routine.
    msg.all_nodes = nullptr;
    void *p = NdrAllocate(&msg, 10);
    EXPECT_NE(p, nullptr);
    free(p);
    EXPECT_EQ(rpc_guarded([&] { NdrAllocate(&msg, 5000); }), RPC_S_OUT_OF_MEMORY);
    EXPECT_EQ(calls, 2);
}

TEST(NdrFrame, MapCommAndFaultStatus) {
    struct Row {
        RPC_STATUS status;
        bool comm_given, fault_given;
        RPC_STATUS ret, comm, fault;
    } rows[] = {
        {0, true, true, 0, -1, -1},        {1745, true, true, 0, 1745, -1},
        {6, true, true, 0, 6, -1},         {1717, true, true, 0, 1717, -1},
        {1726, true, true, 0, -1, 1726},   {1766, true, true, 0, -1, 1766},
        {1745, false, true, 1745, -1, -1}, {1726, true, false, 1726, -1, -1},
    };
    for (const Row &r : rows) {
        // -1 is no row's status, so finding it afterwards means the variable was not written.
        // Status 1745 goes to comm and returns 0, but with no comm pointer it is returned instead
        // and fault stays -1.
        RPC_STATUS comm = -1, fault = -1;
        EXPECT_EQ(NdrMapCommAndFaultStatus(nullptr, r.comm_given ? &comm : nullptr,
                                           r.fault_given ? &fault : nullptr, r.status),
                  r.ret)
            << r.status;
        EXPECT_EQ(comm, r.comm) << r.status;
        EXPECT_EQ(fault, r.fault) << r.status;
    }
}

TEST(NdrFrame, ClearOutParameters) {
    NdrStubDescriptor d = ndrtest::descriptor();
    RpcMessage m = {};
    NdrStubMessage msg;
    NdrClientInitializeNew(&m, &msg, &d, 0);
    alignas(8) unsigned char in[8];
    // Bounds are set only so that their clearing can be seen.
    msg.buffer_start = in;
    msg.buffer_end = in + 8;
    // [out] long *: a simple pointer zeroes the long.
    const unsigned char simple_long[] = {FC_RP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD};
    int32_t v = 77;
    NdrClearOutParameters(&msg, simple_long, &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(msg.buffer_start, nullptr);
    EXPECT_EQ(msg.buffer_end, nullptr);
    // [out] struct *: the structure's memory size is zeroed.
    const unsigned char to_struct[] = {FC_RP, 0, 2,       0,       FC_STRUCT, 3,
                                       8,     0, FC_LONG, FC_LONG, FC_END};
    // The described structure is 8 bytes, two longs; the third element lies past it and must
    // survive.
    int32_t s[3] = {1, 2, 3};
    NdrClearOutParameters(&msg, to_struct, s);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 3);
    // [out] pointer to a pointer: the unmarshalled pointee is released, the cell zeroed.
    const unsigned char deref[] = {FC_RP, FC_POINTER_DEREF,  2,       0,
                                   FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD};
    static int released;
    released = 0;
    d.free = [](void *p) {
        released++;
        free(p);
    };
    // The descriptor's routine was replaced after the start call, so the message is given it
    // directly.
    msg.free = d.free;
    // This must come from malloc, since the release routine passes it to free().
    int32_t *cell = (int32_t *)malloc(4);
    NdrClearOutParameters(&msg, deref, &cell);
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(released, 1);
    int32_t target = 5;
    // [out] context handle: the handle cell is zeroed.
    const unsigned char ctx[] = {FC_RP, 0, 2, 0, FC_BIND_CONTEXT, 0x20, 0, 0};
    // The handle points at a local variable, so clearing must zero the cell without releasing what
    // it points to.
    void *handle = &target;
    NdrClearOutParameters(&msg, ctx, &handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(NdrFrame, TablesPlaceHighCharactersInTheSlotsOfLowOnes) {
    // Masking with 0x7F drops the top bit, so character 0xB4 uses slot 0x34.
    EXPECT_EQ(pfnSizeRoutines[FC_HARD_STRUCT & 0x7F], NdrHardStructBufferSize);
    EXPECT_EQ(pfnMarshallRoutines[FC_HARD_STRUCT & 0x7F], NdrHardStructMarshall);
    EXPECT_EQ(pfnMarshallRoutines[FC_TRANSMIT_AS_PTR & 0x7F], NdrXmitOrRepAsMarshall);
    EXPECT_EQ(pfnMarshallRoutines[FC_REPRESENT_AS_PTR & 0x7F], NdrXmitOrRepAsMarshall);
    EXPECT_EQ(pfnMarshallRoutines[FC_USER_MARSHAL & 0x7F], NdrUserMarshalMarshall);
    EXPECT_EQ(pfnSizeRoutines[FC_USER_MARSHAL & 0x7F], NdrUserMarshalBufferSize);
    EXPECT_EQ(pfnSizeRoutines[0x0B], NdrUDTSimpleTypeSize);
    EXPECT_EQ(pfnMarshallRoutines[FC_BOGUS_STRUCT], NdrComplexStructMarshall);
    EXPECT_EQ(&pfnMemSizeRoutines[0x11], &MemSizeRoutinesTable[0]);
    // The table pointer is offset so that a character indexes it directly: 0x11 is entry 0, and
    // 0x34 is entry 0x34 - 0x11 = 35.
    EXPECT_EQ(&pfnMemSizeRoutines[0x34], &MemSizeRoutinesTable[35]);
    struct Row {
        int c;
        uint32_t flags;
    } rows[] = {{0x00, 0},    {0x01, 0x01}, {0x10, 0x01}, {0x12, 0x202},
                {0x1A, 0x84}, {0x21, 0x08}, {0x25, 0x10}, {0x2B, 0xA0},
                {0x2C, 0},    {0x2E, 0xC0}, {0x2F, 0x02}, {0x32, 0x100},
                {0x33, 0},    {0xB1, 0x84}, {0xB3, 0xC0}, {0xB4, 0}};
    // The flags are indexed by the whole character, unmasked: 0x33 and 0xB3 would share a slot
    // above but have different flags here.
    for (const Row &r : rows)
        EXPECT_EQ(NdrTypeFlags[r.c], r.flags) << r.c;
    // A 16-bit enum takes 4 bytes in memory and 2 in the buffer. Alignments are stored as masks,
    // so 7 means a multiple of 8.
    EXPECT_EQ(SimpleTypeMemorySize[FC_ENUM16], 4);
    EXPECT_EQ(SimpleTypeBufferSize[FC_ENUM16], 2);
    EXPECT_EQ(SimpleTypeAlignment[FC_HYPER], 7);
}

} // namespace
