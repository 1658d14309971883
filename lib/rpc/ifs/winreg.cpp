// The winreg description: counted names, key security descriptors and attributes, times, the
// value-entry array, the value data arrays and the 30 operations. The data arrays of
// BaseRegEnumValue and BaseRegQueryValue take their counts from the data-size and data-length
// pointers, 0 where a pointer is absent.
#include "rpcifs/winreg.h"

#include <stddef.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace winreg {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x338cd001, 0x2244, 0x31f1, 0xaa, 0xaa, {0x90, 0x00, 0x38, 0x00, 0x10, 0x03}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "winreg"};

namespace {

NdrRundownFn HandleRundown;

void handle_rundown(void *user) {
    if (HandleRundown)
        HandleRundown(user);
}

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

const Type *u8() {
    return simple(FC_BYTE);
}
const Type *u16() {
    return simple(FC_USHORT);
}
const Type *u32() {
    return simple(FC_ULONG);
}

// RPC_UNICODE_STRING: [size_is(MaximumLength / 2), length_is(Length / 2), unique] wide text,
// passed through unconverted.
const Type *ustring() {
    static const Type *t = NDRDESC_STRUCT(
        MBSCHAR_STRING, F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
        F(MBSCHAR_STRING, Buffer,
          unique(conformant_varying_array(simple(FC_WCHAR), field("MaximumLength").div2(),
                                          field("Length").div2()))));
    return t;
}
const Type *filetime() {
    static const Type *t = NDRDESC_STRUCT(FILETIME, F(FILETIME, dwLowDateTime, u32()),
                                          F(FILETIME, dwHighDateTime, u32()));
    return t;
}
// [size_is(in size), length_is(out size), unique] descriptor bytes, then both sizes.
const Type *rpc_security_descriptor() {
    using S = RPC_SECURITY_DESCRIPTOR;
    static const Type *t =
        NDRDESC_STRUCT(S,
                       F(S, lpSecurityDescriptor,
                         unique(conformant_varying_array(u8(), field("cbInSecurityDescriptor"),
                                                         field("cbOutSecurityDescriptor")))),
                       F(S, cbInSecurityDescriptor, u32()), F(S, cbOutSecurityDescriptor, u32()));
    return t;
}
const Type *rpc_security_attributes() {
    using S = RPC_SECURITY_ATTRIBUTES;
    static const Type *t = NDRDESC_STRUCT(S, F(S, nLength, u32()),
                                          F(S, RpcSecurityDescriptor, rpc_security_descriptor()),
                                          F(S, bInheritHandle, u8()));
    return t;
}
// One entry of BaseRegQueryMultipleValues: the name, the value's length, offset and type.
const Type *value_entry() {
    using S = REG_VALUE_ENTRY;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, name, unique(ustring())), F(S, data_length, u32()),
                       F(S, data_offset, u32()), F(S, type, u32()));
    return t;
}

RPC_BINDING_HANDLE (*BindByName)(void *server);
void (*UnbindByName)(void *server, RPC_BINDING_HANDLE binding);

RPC_BINDING_HANDLE bind_name(void *server) {
    return BindByName ? BindByName(server) : nullptr;
}
void unbind_name(void *server, RPC_BINDING_HANDLE binding) {
    if (UnbindByName)
        UnbindByName(server, binding);
}

// ---- Operations -----------------------------------------------------------------------------

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "winreg";
    d.record = &ClientRecord;
    const Type *h = context_handle(0x40);       // [in] RPC_HKEY
    const Type *h_out = context_handle(0xA0);   // [out] RPC_HKEY *
    const Type *h_inout = context_handle(0xE0); // [in, out] RPC_HKEY *
    const Type *value = u32();
    const Type *flag = u8();
    const Type *ref32 = ref(u32());
    const Type *unique32 = unique(u32());
    const Type *name = ref(ustring());
    const Type *server = unique(simple(FC_WCHAR)); // PREGISTRY_SERVER_NAME: one character
    const Type *attributes = unique(rpc_security_attributes());
    const ndrstub::Parameter status = result();
    const ndrstub::Parameter signed_status{ndrdesc::Dir::Return, simple(FC_LONG)};
    const ndrstub::Binding by_handle{ndrstub::BindFrom::Context, 0};
    const ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), by_handle, handle_rundown);
    };
    auto named = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), by_name, handle_rundown);
    };
    // [size_is(*data size), length_is(*data length), unique] bytes: parameters 5 and 6 of
    // BaseRegEnumValue, 4 and 5 of BaseRegQueryValue.
    auto data = [&](uint16_t size, uint16_t length) {
        return ndrstub::inout(
            unique(conformant_varying_array(u8(), param(size).deref(), param(length).deref())),
            size, length);
    };
    // Operations with one parameter list name the same types, so they share an entry.
    const std::vector<ndrstub::Parameter> open = {in(server), in(value), out(h_out), status};
    const std::vector<ndrstub::Parameter> named_key = {in(h), in(name), status};

    named("OpenClassesRoot", open);
    named("OpenCurrentUser", open);
    named("OpenLocalMachine", open);
    named("OpenPerformanceData", open);
    named("OpenUsers", open);
    op("BaseRegCloseKey", {inout(h_inout), status});
    op("BaseRegCreateKey", {in(h), in(name), in(name), in(value), in(value), in(attributes),
                            out(h_out), inout(unique32), status});
    op("BaseRegDeleteKey", named_key);
    op("BaseRegDeleteValue", named_key);
    op("BaseRegEnumKey", {in(h), in(value), inout(name), inout(unique(ustring())),
                          inout(unique(filetime())), status});
    op("BaseRegEnumValue", {in(h), in(value), inout(name), inout(unique32), data(5, 6),
                            inout(unique32), inout(unique32), status});
    op("BaseRegFlushKey", {in(h), status});
    op("BaseRegGetKeySecurity", {in(h), in(value), inout(ref(rpc_security_descriptor())), status});
    op("BaseRegLoadKey", {in(h), in(name), in(name), status});
    op("BaseRegNotifyChangeKeyValue",
       {in(h), in(flag), in(value), in(value), in(name), in(name), in(attributes), status});
    op("BaseRegOpenKey", {in(h), in(name), in(value), in(value), out(h_out), status});
    op("BaseRegQueryInfoKey", {in(h), inout(name), out(ref32), out(ref32), out(ref32), out(ref32),
                               out(ref32), out(ref32), out(ref32), out(ref(filetime())), status});
    op("BaseRegQueryValue",
       {in(h), in(name), inout(unique32), data(4, 5), inout(unique32), inout(unique32), status});
    op("BaseRegReplaceKey", {in(h), in(name), in(name), in(name), status});
    op("BaseRegRestoreKey", {in(h), in(name), in(value), status});
    op("BaseRegSaveKey", {in(h), in(name), in(attributes), status});
    op("BaseRegSetKeySecurity", {in(h), in(value), in(ref(rpc_security_descriptor())), status});
    op("BaseRegSetValue",
       {in(h), in(name), in(value), in(conformant_array(u8(), param(4)), 4), in(value), status});
    op("BaseRegUnLoadKey", named_key);
    d.ops.emplace_back("BaseInitiateSystemShutdown",
                       std::vector<ndrstub::Parameter>{in(server), in(unique(ustring())), in(value),
                                                       in(flag), in(flag), signed_status},
                       by_name);
    d.ops.emplace_back("BaseAbortSystemShutdown",
                       std::vector<ndrstub::Parameter>{in(server), signed_status}, by_name);
    op("BaseRegGetVersion", {in(h), out(ref32), status});
    named("OpenCurrentConfig", open);
    named("OpenDynData", open);
    // [size_is(count), length_is(count)] entries; [size_is(*total), length_is(*total), unique]
    // bytes.
    op("BaseRegQueryMultipleValues",
       {in(h), inout(conformant_varying_array(value_entry(), param(2), param(2)), 2, 2), in(value),
        inout(unique(conformant_varying_array(u8(), param(4).deref(), param(4).deref())), 4, 4),
        inout(ref32), status});
    return d;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(definition);
    return s;
}

void set_handle_rundown(NdrRundownFn rundown) {
    HandleRundown = rundown;
}

void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding)) {
    BindByName = bind;
    UnbindByName = unbind;
}

const Type *security_attributes_type() {
    return rpc_security_attributes();
}
const Type *value_entry_type() {
    return value_entry();
}

} // namespace winreg
