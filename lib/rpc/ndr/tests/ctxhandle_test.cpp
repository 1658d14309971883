// Context handles: the server's records on the association's list (nil handles, move to front,
// big-endian tokens, closing, rundown at the association's end, fresh UUIDs, hostile tokens)
// and the client's records (nil, same token, new token, signature, destroy), each inside a task
// that stands for a served call.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "rpc/exception.h"
#include "rpc/ndrhandle.h"
#include "rpcpriv.h"
#include "rpctest.h"

namespace {

constexpr uint32_t kLE = 0x10, kBE = 0x00;

std::function<void()> Body;
RpcTaskContext Ctx;

// Runs body inside a task whose RPC state is Ctx, as a call worker would; the association's
// contexts are run down afterwards as when the association ends.
void in_call(std::function<void()> body) {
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

RpcServerContextList *list() {
    return static_cast<RpcServerContextList *>(Ctx.assoc_context);
}

std::vector<RpcServerContext *> order() {
    std::vector<RpcServerContext *> v;
    auto *head = reinterpret_cast<RpcServerContext *>(list());
    for (RpcServerContext *c = head->next; c != head; c = c->next)
        v.push_back(c);
    return v;
}

// A record made from a nil token and marshalled with a user context: its 20-byte token.
std::vector<unsigned char> open_handle(void *user, NdrRundownFn rundown,
                                       RpcServerContext **out = nullptr) {
    RpcServerContext *c = NDRSContextUnmarshall(nullptr, kLE);
    c->user_context = user;
    std::vector<unsigned char> wire(20);
    NDRSContextMarshall(c, wire.data(), rundown);
    if (out)
        *out = c;
    return wire;
}

int Rundowns;
std::vector<void *> RunFor;
void count_rundown(void *user) {
    Rundowns++;
    RunFor.push_back(user);
}

TEST(ServerContext, NilTokensAndClosing) {
    in_call([] {
        RpcServerContext *c = NDRSContextUnmarshall(ndr_g_nil_context, kLE);
        EXPECT_EQ(c->attributes, -1);
        EXPECT_EQ(c->user_context, nullptr);
        EXPECT_EQ(list()->count, 1u);
        unsigned char wire[20];
        memset(wire, 0xAA, sizeof wire);
        NDRSContextMarshall(c, wire, count_rundown);
        EXPECT_EQ(memcmp(wire, ndr_g_nil_context, 20), 0) << "null user context: the nil token";
        EXPECT_EQ(list()->count, 0u) << "and the record is gone";
        EXPECT_TRUE(order().empty());

        // An [in,out] handle the manager clears goes out nil and is never run down.
        static int user = 1;
        RpcServerContext *open = nullptr;
        std::vector<unsigned char> token = open_handle(&user, count_rundown, &open);
        EXPECT_EQ(NDRSContextUnmarshall(token.data(), kLE), open);
        open->user_context = nullptr;
        NDRSContextMarshall(open, wire, count_rundown);
        EXPECT_EQ(memcmp(wire, ndr_g_nil_context, 20), 0);
        EXPECT_TRUE(order().empty());
    });
    EXPECT_EQ(Rundowns, 0);
}

TEST(ServerContext, RundownOncePerOpenHandleAtAssociationEnd) {
    static int users[3];
    Rundowns = 0;
    RunFor.clear();
    in_call([] {
        for (int &u : users)
            open_handle(&u, count_rundown);
        RpcServerContext *closed = nullptr;
        open_handle(&users[0], count_rundown, &closed);
        closed->user_context = nullptr;
        unsigned char wire[20];
        NDRSContextMarshall(closed, wire, count_rundown);
        // Made but never marshalled: no rundown routine yet, nothing to run down.
        NDRSContextUnmarshall(nullptr, kLE)->user_context = &users[1];
    });
    EXPECT_EQ(Rundowns, 3);
    EXPECT_EQ(RunFor, (std::vector<void *>{&users[0], &users[1], &users[2]}));
}

TEST(ServerContext, MoveToFrontBeyondEleven) {
    in_call([] {
        static int users[20];
        std::vector<std::vector<unsigned char>> tokens;
        std::vector<RpcServerContext *> recs(20);
        for (int i = 0; i < 20; i++)
            tokens.push_back(open_handle(&users[i], nullptr, &recs[i]));
        ASSERT_EQ(order(), recs);

        // Ten records in front: found in place.
        EXPECT_EQ(NDRSContextUnmarshall(tokens[10].data(), kLE), recs[10]);
        EXPECT_EQ(order(), recs);
        // Eleven in front: the twelfth record moves.
        EXPECT_EQ(NDRSContextUnmarshall(tokens[11].data(), kLE), recs[11]);
        EXPECT_EQ(order().front(), recs[11]);
        // Twelve in front (the list is now 11, 0..10, 12..): record 12 moves to the front.
        EXPECT_EQ(NDRSContextUnmarshall(tokens[12].data(), kLE), recs[12]);
        std::vector<RpcServerContext *> want = {recs[12], recs[11]};
        for (int i = 0; i < 20; i++)
            if (i != 11 && i != 12)
                want.push_back(recs[i]);
        EXPECT_EQ(order(), want);
        EXPECT_EQ(list()->count, 20u);
    });
}

TEST(ServerContext, BigEndianTokenMatchesAfterSwapping) {
    in_call([] {
        static int user;
        RpcServerContext *c = nullptr;
        std::vector<unsigned char> le = open_handle(&user, nullptr, &c);
        c->attributes = 0x01020304; // the swap of the attributes shows
        unsigned char be[20];
        uint32_t a = __builtin_bswap32((uint32_t)c->attributes);
        uint32_t tl = __builtin_bswap32(c->uuid.time_low);
        uint16_t tm = __builtin_bswap16(c->uuid.time_mid);
        uint16_t th = __builtin_bswap16(c->uuid.time_hi_and_version);
        memcpy(be, &a, 4);
        memcpy(be + 4, &tl, 4);
        memcpy(be + 8, &tm, 2);
        memcpy(be + 10, &th, 2);
        memcpy(be + 12, le.data() + 12, 8); // the last 8 bytes are taken as they are
        EXPECT_EQ(NDRSContextUnmarshall(be, kBE), c);
        RPC_STATUS st = rpc_guarded([&] { NDRSContextUnmarshall(be, kLE); });
        EXPECT_EQ(st, RPC_X_SS_CONTEXT_MISMATCH) << "the same bytes read little-endian";
    });
}

TEST(ServerContext, FreshUuidsAreRandom) {
    in_call([] {
        static int user;
        RpcServerContext *a = nullptr, *b = nullptr;
        std::vector<unsigned char> ta = open_handle(&user, nullptr, &a);
        std::vector<unsigned char> tb = open_handle(&user, nullptr, &b);
        EXPECT_NE(ta, tb);
        EXPECT_EQ(a->attributes, 0);
        for (RpcServerContext *c : {a, b}) {
            EXPECT_EQ(c->uuid.time_hi_and_version >> 12, 4) << "version 4: random";
            EXPECT_EQ(c->uuid.clock_seq_hi_and_reserved & 0xC0, 0x80);
        }
        uint32_t attrs;
        memcpy(&attrs, ta.data(), 4);
        EXPECT_EQ(attrs, 0u) << "wire form: attributes, then the UUID";
        EXPECT_EQ(memcmp(ta.data() + 4, &a->uuid.time_low, 4), 0);
        EXPECT_EQ(ta[12], a->uuid.clock_seq_hi_and_reserved);
        EXPECT_EQ(memcmp(ta.data() + 14, a->uuid.node, 6), 0);
    });
}

TEST(ServerContext, HostileTokens) {
    in_call([] {
        static int user;
        std::vector<unsigned char> token = open_handle(&user, nullptr);
        std::vector<unsigned char> unknown = token;
        unknown[19] ^= 1;
        EXPECT_EQ(rpc_guarded([&] { NDRSContextUnmarshall(unknown.data(), kLE); }),
                  RPC_X_SS_CONTEXT_MISMATCH);

        // Through the stub-level wrapper: the token must lie inside the received data.
        struct Row {
            size_t length;
            RPC_STATUS want;
        } rows[] = {{20, 0}, {19, RPC_X_INVALID_BOUND}, {0, RPC_X_INVALID_BOUND}};
        for (const Row &r : rows) {
            alignas(8) unsigned char buffer[24] = {};
            memcpy(buffer, token.data(), 20);
            RpcMessage m = {};
            m.data_rep = kLE;
            m.buffer = buffer;
            m.buffer_length = (uint32_t)r.length;
            NdrStubMessage msg = {};
            msg.message = &m;
            msg.buffer = msg.buffer_start = buffer;
            msg.buffer_end = buffer + r.length;
            RpcServerContext *found = nullptr;
            EXPECT_EQ(rpc_guarded([&] { found = NdrServerContextUnmarshall(&msg); }), r.want)
                << r.length;
            if (!r.want) {
                EXPECT_EQ(found->user_context, &user);
            }
        }

        // A list whose count says less than its links: the walk stops at the count.
        RpcServerContext *extra = nullptr;
        std::vector<unsigned char> t2 = open_handle(&user, nullptr, &extra);
        list()->count = 1;
        EXPECT_EQ(rpc_guarded([&] { NDRSContextUnmarshall(t2.data(), kLE); }),
                  RPC_X_SS_CONTEXT_MISMATCH);
        list()->count = 2;
    });
}

TEST(ServerContext, ReleaseDropsOnlyNeverMarshalledRecords) {
    in_call([] {
        static int user;
        RpcServerContext *known = nullptr;
        open_handle(&user, nullptr, &known);
        RpcServerContext *fresh = NDRSContextUnmarshall(ndr_g_nil_context, kLE);
        EXPECT_EQ(list()->count, 2u);
        NDRSContextRelease(fresh);
        NDRSContextRelease(known);
        EXPECT_EQ(order(), std::vector<RpcServerContext *>{known});
        EXPECT_EQ(list()->count, 1u);
    });
}

TEST(ServerContext, OutsideACallNoListIsMade) {
    EXPECT_EQ(rpc_guarded([] { NDRSContextUnmarshall(nullptr, kLE); }), RPC_S_NO_CALL_ACTIVE);
}

// ---- Client records ---------------------------------------------------------------------

RPC_BINDING_HANDLE make_binding() {
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[1]", &b), RPC_S_OK);
    return b;
}

std::vector<unsigned char> token(unsigned char seed) {
    std::vector<unsigned char> t(20);
    for (int i = 0; i < 20; i++)
        t[i] = (unsigned char)(seed + i);
    return t;
}

TEST(ClientContext, NewSameReplacedAndNil) {
    RPC_BINDING_HANDLE call = make_binding();
    void *var = nullptr;
    std::vector<unsigned char> t1 = token(1);
    EXPECT_EQ(NDRCContextUnmarshall(&var, call, t1.data(), kLE), RPC_S_OK);
    auto *rec = static_cast<RpcClientContext *>(var);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->signature, NDR_CCONTEXT_SIGNATURE);
    EXPECT_EQ(memcmp(rec->wire, t1.data(), 20), 0);
    ASSERT_NE(rec->binding, nullptr);
    EXPECT_NE(rec->binding, call) << "the record holds its own copy";
    RPC_BINDING_HANDLE first_copy = rec->binding;

    unsigned char out[20];
    NDRCContextMarshall(rec, out);
    EXPECT_EQ(memcmp(out, t1.data(), 20), 0);
    NDRCContextMarshall(nullptr, out);
    EXPECT_EQ(memcmp(out, ndr_g_nil_context, 20), 0);

    // The same 20 bytes again: nothing changes.
    EXPECT_EQ(NDRCContextUnmarshall(&var, call, t1.data(), kLE), RPC_S_OK);
    EXPECT_EQ(var, rec);
    EXPECT_EQ(rec->binding, first_copy);

    // New bytes: the record is reused with the new token and a fresh copy of the binding.
    std::vector<unsigned char> t2 = token(50);
    EXPECT_EQ(NDRCContextUnmarshall(&var, call, t2.data(), kLE), RPC_S_OK);
    EXPECT_EQ(var, rec);
    EXPECT_EQ(memcmp(rec->wire, t2.data(), 20), 0);
    EXPECT_TRUE(rpc__binding_valid(rec->binding));

    // A big-endian sender's token is stored in local order.
    std::vector<unsigned char> be = t2;
    std::reverse(be.begin(), be.begin() + 4);
    std::reverse(be.begin() + 4, be.begin() + 8);
    std::reverse(be.begin() + 8, be.begin() + 10);
    std::reverse(be.begin() + 10, be.begin() + 12);
    EXPECT_EQ(NDRCContextUnmarshall(&var, call, be.data(), kBE), RPC_S_OK);
    EXPECT_EQ(memcmp(rec->wire, t2.data(), 20), 0) << "same token: untouched";

    // Nil on the call that goes out on the record's own binding: it is freed with the call's
    // buffer, not at once.
    RPC_BINDING_HANDLE own = rec->binding;
    EXPECT_EQ(NDRCContextUnmarshall(&var, own, ndr_g_nil_context, kLE), RPC_S_OK);
    EXPECT_EQ(var, nullptr);
    EXPECT_TRUE(rpc__binding_valid(own));
    EXPECT_EQ(own->free_later, 1u);
    RpcBindingFree(&own);

    // Nil with nothing held: stays null.
    EXPECT_EQ(NDRCContextUnmarshall(&var, call, ndr_g_nil_context, kLE), RPC_S_OK);
    EXPECT_EQ(var, nullptr);
    RpcBindingFree(&call);
}

TEST(ClientContext, BindingSignatureAndDestroy) {
    RPC_BINDING_HANDLE call = make_binding();
    void *var = nullptr;
    std::vector<unsigned char> t = token(9);
    ASSERT_EQ(NDRCContextUnmarshall(&var, call, t.data(), kLE), RPC_S_OK);
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(rpc_guarded([&] { b = NDRCContextBinding(var); }), 0);
    EXPECT_EQ(b, static_cast<RpcClientContext *>(var)->binding);

    RpcClientContext forged = {};
    memcpy(forged.wire, t.data(), 20);
    forged.binding = call;
    EXPECT_EQ(rpc_guarded([&] { NDRCContextBinding(&forged); }), RPC_X_SS_CONTEXT_MISMATCH);
    EXPECT_EQ(rpc_guarded([&] { NDRCContextBinding(nullptr); }), RPC_X_SS_CONTEXT_MISMATCH);

    RpcSsDestroyClientContext(&var);
    EXPECT_EQ(var, nullptr);
    RpcSsDestroyClientContext(&var); // nothing held: nothing happens
    RpcBindingFree(&call);
}

TEST(ClientContext, StubWrappers) {
    alignas(8) unsigned char buffer[32];
    memset(buffer, 0xEE, sizeof buffer);
    RpcMessage m = {};
    m.data_rep = kLE;
    NdrStubMessage msg = {};
    msg.message = &m;
    msg.buffer = buffer + 1;
    EXPECT_EQ(rpc_guarded([&] { NdrClientContextMarshall(&msg, nullptr, 1); }),
              RPC_X_SS_HANDLES_MISMATCH);
    EXPECT_EQ(rpc_guarded([&] { NdrClientContextMarshall(&msg, nullptr, 0); }), 0);
    EXPECT_EQ(msg.buffer, buffer + 24) << "aligned to 4, then 20 bytes";
    EXPECT_EQ(memcmp(buffer + 4, ndr_g_nil_context, 20), 0);
    EXPECT_EQ(buffer[1], 0) << "the padding is zeroed";
}

} // namespace
