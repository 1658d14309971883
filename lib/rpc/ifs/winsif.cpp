// The winsif description: the name server's records and the twenty operations over the memory
// structures of winsif.h. Arrays are sized by the count beside them; every returned pointer is
// a block of its own.
#include "rpcifs/winsif.h"

#include <stddef.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace winsif {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x45f52c28, 0x7f9f, 0x101a, 0xb5, 0x2b, {0x08, 0x00, 0x2b, 0x2e, 0xfa, 0xbe}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "winsif"};

const char *const OperationNames[OperationCount] = {"WinsRecordAction",
                                                    "WinsStatus",
                                                    "WinsTrigger",
                                                    "WinsDoStaticInit",
                                                    "WinsDoScavenging",
                                                    "WinsGetDbRecs",
                                                    "WinsTerm",
                                                    "WinsBackup",
                                                    "WinsDelDbRecs",
                                                    "WinsPullRange",
                                                    "WinsSetPriorityClass",
                                                    "WinsResetCounters",
                                                    "WinsWorkerThdUpd",
                                                    "WinsGetNameAndAdd",
                                                    "WinsGetBrowserNames_Old",
                                                    "WinsDeleteWins",
                                                    "WinsSetFlags",
                                                    "WinsGetBrowserNames",
                                                    "WinsGetDbRecsByName",
                                                    "WinsStatusNew"};

namespace {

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
const Type *e16() {
    return simple(FC_ENUM16);
}
const Type *vers() {
    return simple(FC_HYPER);
}
const Type *text() {
    static const Type *t = unique(cstring());
    return t;
}

const Type *handle_record() {
    using S = WINSIF_HANDLE;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, fTcpIp, u32()), F(S, pServerAdd, text()), F(S, pPipeName, text()));
    return t;
}
const Type *add() {
    using S = WINSINTF_ADD_T;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, Type, u8()), F(S, Len, u32()), F(S, IPAdd, u32()));
    return t;
}
const Type *record_action() {
    using S = WINSINTF_RECORD_ACTION_T;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, Cmd_e, e16()), F(S, pName, unique(conformant_array(u8(), field("NameLen")))),
        F(S, NameLen, u32()), F(S, TypOfRec_e, u32()), F(S, NoOfAdds, u32()),
        F(S, pAdd, unique(conformant_array(add(), field("NoOfAdds")))), F(S, Add, add()),
        F(S, VersNo, vers()), F(S, NodeTyp, u8()), F(S, OwnerId, u32()), F(S, State_e, u32()),
        F(S, fStatic, u32()), F(S, TimeStamp, u32()));
    return t;
}
const Type *recs() {
    using S = WINSINTF_RECS_T;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, BuffSize, u32()),
                       F(S, pRow, unique(conformant_array(record_action(), field("NoOfRecs")))),
                       F(S, NoOfRecs, u32()), F(S, TotalNoOfRecs, u32()));
    return t;
}
const Type *browser_names() {
    using I = WINSINTF_BROWSER_INFO_T;
    static const Type *info = NDRDESC_STRUCT(I, F(I, dwNameLen, u32()), F(I, pName, text()));
    using S = WINSINTF_BROWSER_NAMES_T;
    static const Type *t =
        NDRDESC_STRUCT(S, F(S, EntriesRead, u32()),
                       F(S, pInfo, unique(conformant_array(info, field("EntriesRead")))));
    return t;
}
const Type *system_time() {
    using S = SYSTEMTIME;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, wYear, u16()), F(S, wMonth, u16()), F(S, wDayOfWeek, u16()), F(S, wDay, u16()),
        F(S, wHour, u16()), F(S, wMinute, u16()), F(S, wSecond, u16()), F(S, wMilliseconds, u16()));
    return t;
}
const Type *stat() {
    using P = WINSINTF_RPL_PNR_T;
    static const Type *pnr =
        NDRDESC_STRUCT(P, F(P, Add, add()), F(P, NoOfRpls, u32()), F(P, NoOfCommFails, u32()));
    using S = WINSINTF_STAT_T;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, Counters, fixed_array(u32(), 12)), F(S, Times, fixed_array(system_time(), 11)),
        F(S, NoOfPnrs, u32()), F(S, pRplPnrs, unique(conformant_array(pnr, field("NoOfPnrs")))));
    return t;
}
const Type *add_vers_map() {
    using S = WINSINTF_ADD_VERS_MAP_T;
    static const Type *t = NDRDESC_STRUCT(S, F(S, Add, add()), F(S, VersNo, vers()));
    return t;
}
const Type *results() {
    using S = WINSINTF_RESULTS_T;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, NoOfOwners, u32()), F(S, AddVersMaps, fixed_array(add_vers_map(), kMaxOwners)),
        F(S, MyMaxVersNo, vers()), F(S, Config, fixed_array(u32(), 6)), F(S, WinsStat, stat()));
    return t;
}
const Type *results_new() {
    using S = WINSINTF_RESULTS_NEW_T;
    static const Type *t = NDRDESC_STRUCT(
        S, F(S, NoOfOwners, u32()),
        F(S, pAddVersMaps, unique(conformant_array(add_vers_map(), field("NoOfOwners")))),
        F(S, MyMaxVersNo, vers()), F(S, Config, fixed_array(u32(), 6)), F(S, WinsStat, stat()));
    return t;
}

RPC_BINDING_HANDLE NoBinding;
RPC_BINDING_HANDLE *Implicit = &NoBinding;
RPC_BINDING_HANDLE (*BindHandle)(void *handle);
void (*UnbindHandle)(void *handle, RPC_BINDING_HANDLE binding);

RPC_BINDING_HANDLE bind_handle(void *handle) {
    return BindHandle ? BindHandle(handle) : nullptr;
}
void unbind_handle(void *handle, RPC_BINDING_HANDLE binding) {
    if (UnbindHandle)
        UnbindHandle(handle, binding);
}

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "winsif";
    d.record = &ClientRecord;
    d.implicit_handle = Implicit;
    const ndrstub::Binding implicit{ndrstub::BindFrom::Implicit};
    const ndrstub::Binding explicit_binding{ndrstub::BindFrom::Explicit, 0};
    const ndrstub::Binding by_handle{ndrstub::BindFrom::Routine, 0, bind_handle, unbind_handle};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), implicit);
    };
    const Type *address = ref(add());
    const Type *value = u32();

    op("WinsRecordAction", {inout(ref(unique(record_action()))), result()});
    op("WinsStatus", {in(e16()), inout(ref(results())), result()});
    op("WinsTrigger", {in(address), in(e16()), result()});
    op("WinsDoStaticInit", {in(unique(wstring())), in(value), result()});
    op("WinsDoScavenging", {result()});
    op("WinsGetDbRecs", {in(address), in(vers()), in(vers()), out(ref(recs())), result()});
    d.ops.emplace_back(
        "WinsTerm", std::vector<ndrstub::Parameter>{ndrstub::binding_handle(), in(u16()), result()},
        explicit_binding);
    op("WinsBackup", {in(ref(cstring())), in(u16()), result()});
    op("WinsDelDbRecs", {in(address), in(vers()), in(vers()), result()});
    op("WinsPullRange", {in(address), in(address), in(vers()), in(vers()), result()});
    op("WinsSetPriorityClass", {in(e16()), result()});
    op("WinsResetCounters", {result()});
    op("WinsWorkerThdUpd", {in(value), result()});
    op("WinsGetNameAndAdd", {out(ref(add())), inout(ref(cstring())), result()});
    op("WinsGetBrowserNames_Old", {out(ref(browser_names())), result()});
    op("WinsDeleteWins", {in(address), result()});
    op("WinsSetFlags", {in(value), result()});
    d.ops.emplace_back("WinsGetBrowserNames",
                       std::vector<ndrstub::Parameter>{in(ref(handle_record())),
                                                       out(ref(browser_names())), result()},
                       by_handle);
    op("WinsGetDbRecsByName",
       {in(unique(add())), in(value), in(unique(conformant_array(u8(), ndrdesc::param(3)))),
        in(value), in(value), in(value), out(ref(recs())), result()});
    op("WinsStatusNew", {in(e16()), out(ref(results_new())), result()});
    return d;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(definition);
    return s;
}

void set_implicit_binding(RPC_BINDING_HANDLE *variable) {
    Implicit = variable ? variable : &NoBinding;
}

void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *handle),
                        void (*unbind)(void *handle, RPC_BINDING_HANDLE binding)) {
    BindHandle = bind;
    UnbindHandle = unbind;
}

const Type *record_action_type() {
    return record_action();
}
const Type *results_type() {
    return results();
}

} // namespace winsif
