// The svcctl description: the status, configuration and lock-status records and the 34
// operations, W forms with wide strings and A forms with 8-bit strings. The server's variant
// reads the configuration and lock-status queries through byte-count pointers; the client's
// receives them as plain records.
#include "rpcifs/svcctl.h"

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::out_sized;
using ndrstub::result;

namespace svcctl {

// Identity only: interface version 2.0 with its identifier, then NDR transfer syntax 2.0, with no
// dispatch table or handler pointers. definition() stores this object's address for the server's
// and the client's variant alike, so it has to have static storage.
const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x367abb81, 0x9844, 0x35f1, 0xad, 0x32, {0x98, 0xf0, 0x38, 0x00, 0x10, 0x03}}, 2, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "svcctl"};

// Operations bound through by_status carry no handle parameter and take their binding from here.
// definition() stores the variable's address, not its value, so it may be assigned after the stubs
// are built, but before the first such call.
RPC_BINDING_HANDLE StatusBinding;

namespace {

// Both are null until set_rundowns() runs. The description refers to the two forwarding functions
// below and not to these values, so a manager can install or replace its rundowns without
// rebuilding anything.
NdrRundownFn HandleRundown, LockRundown;

void handle_rundown(void *user) {
    if (HandleRundown)
        HandleRundown(user);
}
// Lock handles get a forwarder of their own because a lock and a service handle need different
// cleanup when a client goes away. With no hook set the call does nothing.
void lock_rundown(void *user) {
    if (LockRundown)
        LockRundown(user);
}

// Client-side hooks for operations whose first parameter is a machine name instead of a context
// handle. set_client_binding() sets the pair together.
RPC_BINDING_HANDLE (*BindByName)(void *server);
void (*UnbindByName)(void *server, RPC_BINDING_HANDLE binding);

// Without a hook the result is a null binding; the stub kit sees that value, not an error raised
// here.
RPC_BINDING_HANDLE bind_name(void *server) {
    return BindByName ? BindByName(server) : nullptr;
}
void unbind_name(void *server, RPC_BINDING_HANDLE binding) {
    if (UnbindByName)
        UnbindByName(server, binding);
}

const Type *u32() {
    return simple(FC_ULONG);
}

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

// The function-local static builds the description once, so the three operations that carry a
// status and service_status_type() share one Type pointer.
const Type *status() {
    static const Type *t = NDRDESC_STRUCT(
        SERVICE_STATUS, F(SERVICE_STATUS, dwServiceType, u32()),
        F(SERVICE_STATUS, dwCurrentState, u32()), F(SERVICE_STATUS, dwControlsAccepted, u32()),
        F(SERVICE_STATUS, dwWin32ExitCode, u32()),
        F(SERVICE_STATUS, dwServiceSpecificExitCode, u32()), F(SERVICE_STATUS, dwCheckPoint, u32()),
        F(SERVICE_STATUS, dwWaitHint, u32()));
    return t;
}

// QUERY_SERVICE_CONFIGW or A: the five names are unique strings of the form's width.
const Type *config(bool wide) {
    // One string node serves all five name fields. The unique pointer lets each of them be null on
    // the wire.
    const Type *s = unique(wide ? wstring() : cstring());
    using S = QUERY_SERVICE_CONFIG;
    // Both forms describe the same native structure, so offsets and size are equal; only the
    // type's name and the string's character width differ.
    return structure_of<S>(
        wide ? "QUERY_SERVICE_CONFIGW" : "QUERY_SERVICE_CONFIGA",
        {F(S, dwServiceType, u32()), F(S, dwStartType, u32()), F(S, dwErrorControl, u32()),
         F(S, lpBinaryPathName, s), F(S, lpLoadOrderGroup, s), F(S, dwTagId, u32()),
         F(S, lpDependencies, s), F(S, lpServiceStartName, s), F(S, lpDisplayName, s)});
}
// The W and A builds are cached separately, since config() creates a new Type on each call.
const Type *config_w() {
    static const Type *t = config(true);
    return t;
}
const Type *config_a() {
    static const Type *t = config(false);
    return t;
}
const Type *lock_status(bool wide) {
    using S = QUERY_SERVICE_LOCK_STATUS;
    return structure_of<S>(wide ? "QUERY_SERVICE_LOCK_STATUSW" : "QUERY_SERVICE_LOCK_STATUSA",
                           {F(S, fIsLocked, u32()),
                            F(S, lpLockOwner, unique(wide ? wstring() : cstring())),
                            F(S, dwLockDuration, u32())});
}
const Type *lock_status_w() {
    static const Type *t = lock_status(true);
    return t;
}
const Type *lock_status_a() {
    static const Type *t = lock_status(false);
    return t;
}

// A count of more than 32 bits, or a reservation past the kit's bound, is refused.
bool fits(uint64_t max_count, uint64_t bytes, uint32_t *m, uint64_t *b) {
    // The largest count accepted is 0xFFFFFFFF. The outputs are written only on success, so a
    // caller must not read them after false. The count arrives as 64 bits so that a doubled value
    // is caught here instead of wrapping: name_sizing_w with c = 0x7FFFFFFF asks for 0x100000000
    // and is refused, while 0x7FFFFFFE asks for 0xFFFFFFFE and passes.
    if (max_count > 0xFFFFFFFFu)
        return false;
    *m = (uint32_t)max_count;
    *b = bytes;
    return true;
}

// The record's block: the buffer size, and at least the native record.
bool block_sizing(uint32_t size, uint32_t wire, size_t native, uint32_t *m, uint64_t *b) {
    // The caller's size is in wire terms, where the record is smaller than the native one, so the
    // difference is added to the reservation. If the native record took 64 bytes and the wire one
    // 36, a size of 100 would reserve 128, and a size of 0 would give 28 and be raised to 64. The
    // sum is made in 64 bits, so a size near the 32-bit limit does not wrap.
    uint64_t bytes = (uint64_t)size + (native - wire);
    // The wire count stays the caller's own size; only the byte reservation is adjusted. A 32-bit
    // size cannot fail the count test.
    return fits(size, bytes < native ? native : bytes, m, b);
}

// Builds the whole interface. Each op() call appends to d.ops and the position there is the
// operation number, so the calls at the end must keep their order and none may be dropped. The
// server flag changes nothing but the record parameter inside query().
ndrstub::Definition definition(bool server) {
    ndrstub::Definition d;
    d.name = "svcctl";
    d.record = &ClientRecord;
    d.implicit_handle = &StatusBinding;
    const Type *value = u32();
    const Type *ref32 = ref(u32());
    const Type *unique32 = unique(u32());
    // The flag byte has to match the parameter's direction: 0x40 is used with in(), 0xA0 with
    // out(), and 0xE0, the two combined, with inout().
    const Type *handle = context_handle(0x40);
    const Type *handle_out = context_handle(0xA0);
    const Type *handle_inout = context_handle(0xE0);
    const ndrstub::Binding by_handle{ndrstub::BindFrom::Context, 0};
    // Used by operations that have no handle yet: parameter 0 is the name given to bind_name, and
    // unbind_name gets the resulting binding back.
    const ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name};
    const ndrstub::Binding by_status{ndrstub::BindFrom::Implicit, 0};
    // The defaults fit the common case, a context handle in parameter 0 and no rundown. Operations
    // that create or close a handle name the binding explicitly because the rundown is the
    // argument after it.
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p,
                  const ndrstub::Binding &b = {ndrstub::BindFrom::Context, 0},
                  NdrRundownFn rundown = nullptr) {
        d.ops.emplace_back(n, std::move(p), b, rundown);
    };
    // Bytes counted by the parameter at index n: [size_is] and [unique, size_is].
    auto bytes = [](uint16_t n) { return conformant_array(simple(FC_BYTE), param(n)); };
    // Indexes count from 0 and include the handle. The index is given twice where these are used,
    // once inside the type and once to the parameter, and the two must agree.
    auto opt_bytes = [](uint16_t n) { return unique(conformant_array(simple(FC_BYTE), param(n))); };

    auto str = [](bool wide) { return wide ? wstring() : cstring(); };
    // str describes a name that has to be present, opt one that may be a null pointer.
    auto opt = [](bool wide) { return unique(wide ? wstring() : cstring()); };

    // Parameters 7 and 10 are byte blocks whose lengths follow them as 8 and 11. Inserting a
    // parameter ahead of either shifts the indexes, which then have to be changed in both places.
    auto change_config = [&](bool w) {
        return std::vector<ndrstub::Parameter>{in(handle),
                                               in(value),
                                               in(value),
                                               in(value),
                                               in(opt(w)),
                                               in(opt(w)),
                                               inout(unique32),
                                               in(opt_bytes(8), 8),
                                               in(value),
                                               in(opt(w)),
                                               in(opt_bytes(11), 11),
                                               in(value),
                                               in(opt(w)),
                                               result()};
    };
    // Same scheme as change_config, with the blocks at 10 and 13 counted by 11 and 14. The new
    // handle is parameter 15, just before the result.
    auto create = [&](bool w) {
        return std::vector<ndrstub::Parameter>{in(handle),
                                               in(str(w)),
                                               in(opt(w)),
                                               in(value),
                                               in(value),
                                               in(value),
                                               in(value),
                                               in(str(w)),
                                               in(opt(w)),
                                               inout(unique32),
                                               in(opt_bytes(11), 11),
                                               in(value),
                                               in(opt(w)),
                                               in(opt_bytes(14), 14),
                                               in(value),
                                               out(handle_out),
                                               result()};
    };
    // One list serves the W and A forms: the records travel as a block of counted bytes, so
    // character width never enters the description.
    const std::vector<ndrstub::Parameter> dependents = {
        in(handle), in(value), out(bytes(3), 3), in(value), out(ref32), out(ref32), result()};
    const std::vector<ndrstub::Parameter> enum_status = {
        in(handle), in(value),  in(value),       out(bytes(4), 4), in(value),
        out(ref32), out(ref32), inout(unique32), result()};
    // The record is parameter 1 and its buffer size parameter 2, hence param(2). On the server the
    // sizing function turns that size into a count and a reservation before the manager runs; the
    // client receives an ordinary record through a reference pointer.
    auto query = [&](const Type *record, ndrstub::Sizing sizing) {
        ndrstub::Parameter p =
            server ? out_sized(byte_count(record, param(2)), 2, sizing) : out(ref(record));
        return std::vector<ndrstub::Parameter>{in(handle), p, in(value), out(ref32), result()};
    };
    // An array of string pointers counted by parameter 1. The array pointer and each element are
    // unique, so either may be null.
    auto start = [&](bool w) {
        return std::vector<ndrstub::Parameter>{
            in(handle), in(value), in(unique(conformant_array(opt(w), param(1))), 1), result()};
    };
    auto name_query = [&](bool w) {
        // Parameter 3 is a pointer to the character count, so deref() is needed to size the answer
        // by the value and not by the pointer. That count is inout: it arrives as the capacity.
        const Type *answer = w ? sized_wstring(param(3).deref()) : sized_cstring(param(3).deref());
        return std::vector<ndrstub::Parameter>{
            in(handle), in(str(w)), out_sized(answer, 3, w ? name_sizing_w : name_sizing_a),
            inout(ref32), result()};
    };

    op("RCloseServiceHandle", {inout(handle_inout), result()}, by_handle, handle_rundown);
    op("RControlService", {in(handle), in(value), out(ref(status())), result()});
    op("RDeleteService", {in(handle), result()});
    op("RLockServiceDatabase", {in(handle), out(handle_out), result()}, by_handle, lock_rundown);
    op("RQueryServiceObjectSecurity",
       {in(handle), in(value), out(bytes(3), 3), in(value), out(ref32), result()});
    op("RSetServiceObjectSecurity", {in(handle), in(value), in(bytes(3), 3), in(value), result()});
    op("RQueryServiceStatus", {in(handle), out(ref(status())), result()});
    // A service reporting its status has no handle open, so the call goes through StatusBinding.
    op("RSetServiceStatus", {in(value), in(ref(status())), result()}, by_status);
    op("RUnlockServiceDatabase", {inout(handle_inout), result()}, by_handle, lock_rundown);
    op("RNotifyBootConfigStatus", {in(opt(true)), in(value), result()}, by_name);
    op("RI_ScSetServiceBitsW",
       {in(value), in(value), in(value), in(value), in(opt(true)), result()}, by_status);
    op("RChangeServiceConfigW", change_config(true));
    op("RCreateServiceW", create(true), by_handle, handle_rundown);
    op("REnumDependentServicesW", dependents);
    op("REnumServicesStatusW", enum_status);
    op("ROpenSCManagerW", {in(opt(true)), in(opt(true)), in(value), out(handle_out), result()},
       by_name, handle_rundown);
    op("ROpenServiceW", {in(handle), in(str(true)), in(value), out(handle_out), result()},
       by_handle, handle_rundown);
    op("RQueryServiceConfigW", query(config_w(), config_sizing));
    op("RQueryServiceLockStatusW", query(lock_status_w(), lock_status_sizing));
    op("RStartServiceW", start(true));
    op("RGetServiceDisplayNameW", name_query(true));
    op("RGetServiceKeyNameW", name_query(true));
    // Unlike the W form, the string here is inout and also travels back in the reply.
    op("RI_ScSetServiceBitsA",
       {in(value), in(value), in(value), in(value), inout(opt(false)), result()}, by_status);
    op("RChangeServiceConfigA", change_config(false));
    op("RCreateServiceA", create(false), by_handle, handle_rundown);
    op("REnumDependentServicesA", dependents);
    op("REnumServicesStatusA", enum_status);
    op("ROpenSCManagerA", {in(opt(false)), in(opt(false)), in(value), out(handle_out), result()},
       by_name, handle_rundown);
    op("ROpenServiceA", {in(handle), in(str(false)), in(value), out(handle_out), result()},
       by_handle, handle_rundown);
    op("RQueryServiceConfigA", query(config_a(), config_sizing));
    op("RQueryServiceLockStatusA", query(lock_status_a(), lock_status_sizing));
    op("RStartServiceA", start(false));
    op("RGetServiceDisplayNameA", name_query(false));
    op("RGetServiceKeyNameA", name_query(false));
    return d;
}

// Stubs takes a function without arguments, so each variant needs its own wrapper.
ndrstub::Definition server_definition() {
    return definition(true);
}
ndrstub::Definition client_definition() {
    return definition(false);
}

} // namespace

bool name_sizing_w(uint32_t c, uint32_t *max_count, uint64_t *bytes) {
    // c leaves out the terminator, so one is added, after widening, so that c = 0xFFFFFFFF does
    // not wrap to 0. For c = 10, n is 11, the count 22 and the reservation 44 bytes, two for each
    // counted character.
    uint64_t n = (uint64_t)c + 1;
    return fits(2 * n, 4 * n, max_count, bytes);
}

bool name_sizing_a(uint32_t c, uint32_t *max_count, uint64_t *bytes) {
    // Count and bytes are both c, with no room added for a terminator: 10 gives 10 and 10.
    return fits(c, c, max_count, bytes);
}

bool config_sizing(uint32_t size, uint32_t *max_count, uint64_t *bytes) {
    return block_sizing(size, kConfigWireSize, sizeof(QUERY_SERVICE_CONFIG), max_count, bytes);
}

bool lock_status_sizing(uint32_t size, uint32_t *max_count, uint64_t *bytes) {
    return block_sizing(size, kLockStatusWireSize, sizeof(QUERY_SERVICE_LOCK_STATUS), max_count,
                        bytes);
}

ndrstub::Stubs &stubs() {
    // The object is allocated and never deleted, so it stays usable while other static objects are
    // being destroyed at exit. The static reference makes sure it is created once.
    static ndrstub::Stubs &s = *new ndrstub::Stubs(server_definition);
    return s;
}

ndrstub::Stubs &client_stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(client_definition);
    return s;
}

// A null argument switches that rundown off again.
void set_rundowns(NdrRundownFn handle, NdrRundownFn lock) {
    HandleRundown = handle;
    LockRundown = lock;
}

void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding)) {
    BindByName = bind;
    UnbindByName = unbind;
}

// Returns the very pointer that definition() uses, so it can be looked up in a built description.
const Type *query_service_config_w_type() {
    return config_w();
}

const Type *service_status_type() {
    return status();
}

} // namespace svcctl
