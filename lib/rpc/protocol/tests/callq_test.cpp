// Call dispatch: the stubs' buffer calls, the dispatcher's bounds, call slots and counters.
#include <gtest/gtest.h>

#include "ncacn.h"
#include "rpcpriv.h"

namespace {

int Ran;
void op_ok(RpcMessage *) {
    Ran++;
}
void op_raise(RpcMessage *) {
    RpcRaiseException(5);
}
void op_nested(RpcMessage *m) {
    // A dispatch while this one holds the only call slot.
    RpcMessage inner = *m;
    inner.proc_num = 0;
    m->flags = (uint32_t)rpc__call_put(&inner);
}

RpcDispatchFn Routines[] = {op_ok, op_raise, op_nested};
RpcDispatchTable Table = {3, Routines};
uint32_t Counters[4];
const char *Names[] = {"Ok", nullptr, "Nested", "Ghost"};

RpcInterfaceRecord record() {
    RpcInterfaceRecord r = {};
    r.length = sizeof r;
    r.dispatch = &Table;
    return r;
}

TEST(CallPut, BoundsSlotsAndCounters) {
    RpcInterfaceRecord r = record();
    r.proc_names = Names;
    r.proc_count = 4;
    r.call_counters = Counters;
    r.name = "testif";
    rpc_g_server_avail_calls = 1;
    struct Row {
        uint32_t proc;
        RPC_STATUS want;
    } rows[] = {{0, 0}, {1, 5}, {3, 1745}, {4, 1745}, {0x8000, 1745}};
    Ran = 0;
    for (const Row &row : rows) {
        RpcMessage m = {};
        m.interface_info = &r;
        m.proc_num = row.proc;
        EXPECT_EQ(rpc__call_put(&m), row.want) << row.proc;
        EXPECT_EQ(rpc_g_server_avail_calls, 1u) << "the slot is given back";
    }
    EXPECT_EQ(Ran, 1);
    EXPECT_EQ(Counters[0], 1u);
    EXPECT_EQ(Counters[1], 1u);
    EXPECT_EQ(Counters[3], 1u) << "counted below the procedure count even without a routine";

    RpcMessage m = {};
    m.interface_info = &r;
    m.proc_num = 2;
    EXPECT_EQ(rpc__call_put(&m), 0);
    EXPECT_EQ(m.flags, (uint32_t)RPC_S_SERVER_TOO_BUSY) << "no free slot while one call runs";
}

TEST(CallPut, GetBufferMarksAndChecksTheBinding) {
    RpcMessage m = {};
    m.proc_num = 0x8003;
    m.flags = 9;
    EXPECT_EQ(I_RpcGetBuffer(&m), RPC_S_INVALID_BINDING);
    EXPECT_EQ(m.proc_num, 3u);
    EXPECT_EQ(m.flags, 9u) << "flags kept when the valid mark was set";
    EXPECT_EQ(I_RpcGetBuffer(&m), RPC_S_INVALID_BINDING);
    EXPECT_EQ(m.flags, 0u) << "flags cleared without the mark";
    EXPECT_EQ(I_RpcSendReceive(&m), RPC_S_INVALID_BINDING);
    EXPECT_EQ(I_RpcFreeBuffer(&m), RPC_S_INVALID_BINDING);

    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b), RPC_S_OK);
    m.binding = b;
    m.buffer_length = 100;
    ASSERT_EQ(I_RpcGetBuffer(&m), RPC_S_OK);
    ASSERT_NE(m.buffer, nullptr);
    ASSERT_EQ(RpcBindingFreeLater(b), RPC_S_OK);
    EXPECT_EQ(I_RpcFreeBuffer(&m), RPC_S_OK);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(m.binding, nullptr) << "a free-later binding goes with its buffer";
}

} // namespace
