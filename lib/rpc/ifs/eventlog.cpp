// The eventlog description: the counted strings, the SID and the client id over the memory
// structures of eventlog.h, and the 19 operations. The A operations' RPC_STRING carries its
// bytes as [size_is(Length)]: only Length bytes travel, whatever the maximum length says.
#include "rpcifs/eventlog.h"

#include <stddef.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace eventlog {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x82273fdc, 0xe32a, 0x18c3, 0x3f, 0x78, {0x82, 0x79, 0x29, 0xdc, 0x23, 0xea}}, 0, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "eventlog"};

namespace {

NdrRundownFn HandleRundown;

void handle_rundown(void *user) {
    if (HandleRundown)
        HandleRundown(user);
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
        UNICODE_STRING, F(UNICODE_STRING, Length, u16()), F(UNICODE_STRING, MaximumLength, u16()),
        F(UNICODE_STRING, Buffer,
          unique(conformant_varying_array(simple(FC_WCHAR), field("MaximumLength").div2(),
                                          field("Length").div2()))));
    return t;
}
// RPC_STRING: [size_is(Length), unique] bytes.
const Type *astring() {
    static const Type *t = NDRDESC_STRUCT(
        MBSCHAR_STRING, F(MBSCHAR_STRING, Length, u16()), F(MBSCHAR_STRING, MaximumLength, u16()),
        F(MBSCHAR_STRING, Buffer, unique(conformant_array(simple(FC_CHAR), field("Length")))));
    return t;
}
const Type *authority() {
    static const Type *t = NDRDESC_STRUCT(SID_IDENTIFIER_AUTHORITY,
                                          F(SID_IDENTIFIER_AUTHORITY, Value, fixed_array(u8(), 6)));
    return t;
}
const Type *rpc_sid() {
    static const Type *t =
        NDRDESC_STRUCT(SID, F(SID, Revision, u8()), F(SID, SubAuthorityCount, u8()),
                       F(SID, IdentifierAuthority, authority()),
                       F(SID, SubAuthority, conformant_array(u32(), field("SubAuthorityCount"))));
    return t;
}
const Type *client_id() {
    static const Type *t = NDRDESC_STRUCT(RPC_CLIENT_ID, F(RPC_CLIENT_ID, UniqueProcess, u32()),
                                          F(RPC_CLIENT_ID, UniqueThread, u32()));
    return t;
}

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "eventlog";
    d.record = &ClientRecord;
    const Type *h = context_handle(0x40);       // [in] IELF_HANDLE
    const Type *h_out = context_handle(0xA0);   // [out] IELF_HANDLE *
    const Type *h_inout = context_handle(0xE0); // [in, out] IELF_HANDLE *
    const Type *value = u32();
    const Type *ref32 = ref(u32());
    const Type *unique32 = unique(u32());
    const Type *wname = ref(ustring());
    const Type *aname = ref(astring());
    const Type *server_w = unique(simple(FC_WCHAR)); // EVENTLOG_HANDLE_W: one character
    const Type *server_a = unique(simple(FC_CHAR));  // EVENTLOG_HANDLE_A: one byte
    const ndrstub::Binding by_handle{ndrstub::BindFrom::Context, 0};
    const ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), by_handle, handle_rundown);
    };
    auto open = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), by_name, handle_rundown);
    };
    // Operations with one parameter list name the same types, so they share an entry.
    const std::vector<ndrstub::Parameter> close = {inout(h_inout), result()};
    const std::vector<ndrstub::Parameter> count = {in(h), out(ref32), result()};
    const std::vector<ndrstub::Parameter> open_w = {in(server_w), in(wname),  in(wname), in(value),
                                                    in(value),    out(h_out), result()};
    const std::vector<ndrstub::Parameter> open_a = {in(server_a), in(aname),  in(aname), in(value),
                                                    in(value),    out(h_out), result()};
    const std::vector<ndrstub::Parameter> read = {
        in(h),      in(value),  in(value), in(value), out(conformant_array(u8(), param(3)), 3),
        out(ref32), out(ref32), result()};
    auto report = [&](const Type *string) {
        return std::vector<ndrstub::Parameter>{
            in(h),
            in(value),
            in(u16()),
            in(u16()),
            in(value),
            in(u16()),
            in(value),
            in(ref(string)),
            in(unique(rpc_sid())),
            in(unique(conformant_array(unique(string), param(5))), 5),
            in(unique(conformant_array(u8(), param(6))), 6),
            in(u16()),
            inout(unique32),
            inout(unique32),
            result()};
    };

    op("ElfrClearELFW", {in(h), in(unique(ustring())), result()});
    op("ElfrBackupELFW", {in(h), in(wname), result()});
    op("ElfrCloseEL", close);
    op("ElfrDeregisterEventSource", close);
    op("ElfrNumberOfRecords", count);
    op("ElfrOldestRecord", count);
    op("ElfrChangeNotify", {in(h), in(client_id()), in(value), result()});
    open("ElfrOpenELW", open_w);
    open("ElfrRegisterEventSourceW", open_w);
    open("ElfrOpenBELW", {in(server_w), in(wname), in(value), in(value), out(h_out), result()});
    op("ElfrReadELW", read);
    op("ElfrReportEventW", report(ustring()));
    op("ElfrClearELFA", {in(h), in(unique(astring())), result()});
    op("ElfrBackupELFA", {in(h), in(aname), result()});
    open("ElfrOpenELA", open_a);
    open("ElfrRegisterEventSourceA", open_a);
    open("ElfrOpenBELA", {in(server_a), in(aname), in(value), in(value), out(h_out), result()});
    op("ElfrReadELA", read);
    op("ElfrReportEventA", report(astring()));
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

const Type *rpc_string_type() {
    return astring();
}

const Type *rpc_unicode_string_type() {
    return ustring();
}

} // namespace eventlog
