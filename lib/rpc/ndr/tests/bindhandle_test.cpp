// Binding handles: explicit context, primitive and generic handles read from a parameter area,
// the implicit handles of a descriptor, the callback handle inside a served call, and generic
// unbinding; every edge case as one table row.
#include <gtest/gtest.h>
#include <string.h>

#include "rpc/exception.h"
#include "rpc/ndrhandle.h"
#include "rpcpriv.h"
#include "rpctest.h"

namespace {

// The bind routines record what they were handed.
uintptr_t BoundWith, UnboundWith;
// The three records hold the last call only and are overwritten by the next one, so a check has to
// follow the call it is about.
RPC_BINDING_HANDLE UnboundBinding;
RpcBindingRecord Fake; // a binding value the routines hand out; never used as a binding

// The object arrives as a pointer but the tests pass plain numbers in it, so it is recorded as an
// integer and not dereferenced.
void *bind_routine(void *object) {
    BoundWith = (uintptr_t)object;
    return &Fake;
}
void unbind_routine(void *object, RPC_BINDING_HANDLE b) {
    UnboundWith = (uintptr_t)object;
    UnboundBinding = b;
}

const NdrGenericBindPair Pairs[] = {{bind_routine, unbind_routine}};

// Stands for the parameter area of a call. put stores the pointer value v itself, not what it
// points to, so put(8, p) fills the pointer-sized slot at offset 8. The caller keeps the offset
// plus a pointer within 32 bytes.
struct Area {
    alignas(8) unsigned char bytes[32] = {};
    void put(uint16_t at, const void *v) { memcpy(bytes + at, &v, sizeof v); }
};

// With a null b the context has a valid signature but no binding, which is how the row for a
// context without binding is made.
RpcClientContext live_context(RPC_BINDING_HANDLE b) {
    RpcClientContext c = {};
    c.binding = b;
    c.signature = NDR_CCONTEXT_SIGNATURE;
    return c;
}

TEST(BindHandle, ExplicitHandles) {
    NdrStubDescriptor d = {};
    d.bind_pairs = Pairs;
    RpcBindingRecord primitive = {};
    RpcClientContext ctx = live_context(&primitive);
    RpcClientContext unbound = live_context(nullptr);
    void *null_ctx = nullptr;
    void *ctx_ptr = &ctx;
    // Each width leaves a different value: 1 byte gives 0xCD and 2 bytes give 0xABCD. The row of
    // size 4 expects the whole pointer-sized slot, not 0x5678ABCD.
    uintptr_t object = 0x12345678ABCDull;

    // Each descriptor carries offset 8 in its third byte, matching the put below. In the context
    // rows 0x80 means that the slot holds a pointer to the handle, and the added 0x20 in 0xA0 lets
    // the handle be null. binding and bound are compared only where want is 0.
    struct Row {
        const char *what;
        unsigned char desc[6];
        const void *param;
        RPC_STATUS want;
        RPC_BINDING_HANDLE binding;
        uintptr_t bound; // what the bind routine saw
    } rows[] = {
        {"primitive", {FC_BIND_PRIMITIVE, 0, 8, 0, 0, 0}, &primitive, 0, &primitive, 0},
        {"context by value", {FC_BIND_CONTEXT, 0, 8, 0, 0, 0}, &ctx, 0, &primitive, 0},
        {"context by pointer", {FC_BIND_CONTEXT, 0x80, 8, 0, 0, 0}, &ctx_ptr, 0, &primitive, 0},
        {"null pointee accepted", {FC_BIND_CONTEXT, 0xA0, 8, 0, 0, 0}, &null_ctx, 0, nullptr, 0},
        {"null context refused",
         {FC_BIND_CONTEXT, 0x80, 8, 0, 0, 0},
         &null_ctx,
         RPC_X_SS_HANDLES_MISMATCH,
         nullptr,
         0},
        {"context without binding",
         {FC_BIND_CONTEXT, 0, 8, 0, 0, 0},
         &unbound,
         RPC_X_SS_CONTEXT_MISMATCH,
         nullptr,
         0},
        {"generic size 1", {FC_BIND_GENERIC, 0x01, 8, 0, 0, 0}, (void *)object, 0, &Fake, 0xCD},
        {"generic size 2", {FC_BIND_GENERIC, 0x02, 8, 0, 0, 0}, (void *)object, 0, &Fake, 0xABCD},
        {"generic size 4", {FC_BIND_GENERIC, 0x04, 8, 0, 0, 0}, (void *)object, 0, &Fake, object},
        {"generic size 3",
         {FC_BIND_GENERIC, 0x03, 8, 0, 0, 0},
         (void *)object,
         RPC_S_INTERNAL_ERROR,
         nullptr,
         0},
        {"generic size 8",
         {FC_BIND_GENERIC, 0x08, 8, 0, 0, 0},
         (void *)object,
         RPC_S_INTERNAL_ERROR,
         nullptr,
         0},
        {"auto is no explicit kind",
         {FC_AUTO_HANDLE, 0, 8, 0, 0, 0},
         &primitive,
         RPC_S_INTERNAL_ERROR,
         nullptr,
         0},
    };
    for (const Row &r : rows) {
        Area a;
        a.put(8, r.param);
        // Cleared for each row, so that a primitive or context row, which expects 0, would show a
        // stray call of the bind routine.
        BoundWith = 0;
        // out starts at a value that no row expects, so a handle that is returned but not stored
        // through the pointer is noticed, even when the expected handle is null.
        RPC_BINDING_HANDLE out = (RPC_BINDING_HANDLE)&Fake + 1, got = nullptr;
        RPC_STATUS st =
            rpc_guarded([&] { got = ExplicitBindHandleMgr(&d, a.bytes, r.desc, &out); });
        EXPECT_EQ(st, r.want) << r.what;
        if (st)
            continue;
        EXPECT_EQ(got, r.binding) << r.what;
        EXPECT_EQ(out, r.binding) << r.what;
        EXPECT_EQ(BoundWith, r.bound) << r.what;
    }
}

// Both are at namespace scope because the task below is a lambda without captures and can reach
// only such objects.
RpcTaskContext Ctx;
RPC_BINDING_HANDLE InCall;

TEST(BindHandle, ImplicitHandles) {
    RpcBindingRecord variable = {};
    RPC_BINDING_HANDLE implicit = &variable;
    NdrGenericBindingInfo generic = {(void *)(uintptr_t)0x1FFFF, 2, bind_routine, unbind_routine};
    NdrStubDescriptor d = {};
    // The field holds the address of the variable that holds the handle. For a generic handle the
    // same field points to an NdrGenericBindingInfo instead, and the kind passed in decides how it
    // is read.
    d.implicit_handle = &implicit;
    for (unsigned char kind : {FC_BIND_PRIMITIVE, FC_AUTO_HANDLE}) {
        RPC_BINDING_HANDLE out = nullptr;
        EXPECT_EQ(ImplicitBindHandleMgr(&d, kind, &out), &variable);
        EXPECT_EQ(out, &variable);
    }
    EXPECT_EQ(rpc_guarded([&] { ImplicitBindHandleMgr(&d, FC_BIND_CONTEXT, nullptr); }),
              RPC_S_INTERNAL_ERROR);

    d.implicit_handle = &generic;
    RPC_BINDING_HANDLE out = nullptr;
    EXPECT_EQ(ImplicitBindHandleMgr(&d, FC_BIND_GENERIC, &out), &Fake);
    EXPECT_EQ(BoundWith, 0xFFFFu) << "16 bits of the object";
    // The implicit flag makes the object come from the descriptor, so the parameter area and the
    // format may be null. The binding is cleared afterwards, which is why the second unbind is
    // refused.
    GenericHandleUnbind(&d, nullptr, nullptr, NDR_GENERIC_IMPLICIT, &out);
    EXPECT_EQ(UnboundWith, 0xFFFFu);
    EXPECT_EQ(UnboundBinding, &Fake);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(
        rpc_guarded([&] { GenericHandleUnbind(&d, nullptr, nullptr, NDR_GENERIC_IMPLICIT, &out); }),
        RPC_S_INVALID_BINDING)
        << "unbinding a null binding";

    // Inside a served call the callback handle is the call's own binding; outside, none.
    static RpcBindingRecord call = {};
    Ctx = {};
    Ctx.call_binding = &call;
    rpctest::spawn([] {
        task_SetRpcM(&Ctx);
        InCall = ImplicitBindHandleMgr(nullptr, FC_CALLBACK_HANDLE, nullptr);
        // The context is taken away before the task ends, since the last check expects no callback
        // handle outside a call.
        task_SetRpcM(nullptr);
    });
    rpctest::run_tasks();
    EXPECT_EQ(InCall, &call);
    EXPECT_EQ(ImplicitBindHandleMgr(nullptr, FC_CALLBACK_HANDLE, nullptr), nullptr);
}

TEST(BindHandle, GenericUnbindFromTheParameter) {
    NdrStubDescriptor d = {};
    d.bind_pairs = Pairs;
    Area a;
    uintptr_t object = 0x7788;
    void *pobject = &object;
    a.put(0, pobject);
    // 0x80 asks for one step through the pointer and 0x02 is the size: the slot holds &object, and
    // the two bytes read there are 0x7788.
    const unsigned char desc[6] = {FC_BIND_GENERIC, 0x80 | 0x02, 0, 0, 0, 0};
    RPC_BINDING_HANDLE b = ExplicitBindHandleMgr(&d, a.bytes, desc, nullptr);
    EXPECT_EQ(b, &Fake);
    EXPECT_EQ(BoundWith, 0x7788u) << "followed once by pointer";
    GenericHandleUnbind(&d, a.bytes, desc, 0, &b);
    EXPECT_EQ(UnboundWith, 0x7788u);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(rpc_guarded([&] { GenericHandleUnbind(&d, a.bytes, desc, 0, &b); }),
              RPC_S_INVALID_BINDING);
}

} // namespace
