// The browser description: the server-enumeration structure, the statistics records and
// containers and the twelve operations over the memory structures of browser.h. The unions have
// an empty default arm, so a level without an arm reaches the manager; container arrays are
// allocate-all-nodes.
#include "rpcifs/browser.h"

#include <stddef.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace browser {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x6bffd098, 0xa112, 0x3610, 0x98, 0x33, {0x01, 0x28, 0x92, 0x02, 0x01, 0x62}}, 0, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "browser"};

namespace {

const Type *u32() {
    return simple(FC_ULONG);
}
const Type *str() {
    static const Type *t = unique(wstring());
    return t;
}

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

const Type *info100() {
    static const Type *t =
        NDRDESC_STRUCT(SERVER_INFO_100, F(SERVER_INFO_100, sv100_platform_id, u32()),
                       F(SERVER_INFO_100, sv100_name, str()));
    return t;
}
const Type *info101() {
    static const Type *t = NDRDESC_STRUCT(
        SERVER_INFO_101, F(SERVER_INFO_101, sv101_platform_id, u32()),
        F(SERVER_INFO_101, sv101_name, str()), F(SERVER_INFO_101, sv101_version_major, u32()),
        F(SERVER_INFO_101, sv101_version_minor, u32()), F(SERVER_INFO_101, sv101_type, u32()),
        F(SERVER_INFO_101, sv101_comment, str()));
    return t;
}
const Type *statistics() {
    const Type *h = simple(FC_DOUBLE);
    static const Type *t =
        NDRDESC_STRUCT(BROWSER_STATISTICS, F(BROWSER_STATISTICS, StatisticsStartTime, h),
                       F(BROWSER_STATISTICS, NumberOfServerAnnouncements, h),
                       F(BROWSER_STATISTICS, NumberOfDomainAnnouncements, h),
                       F(BROWSER_STATISTICS, Counts, fixed_array(u32(), 15)),
                       F(BROWSER_STATISTICS, NumberOfMissedGetBrowserServerListRequests, h));
    return t;
}
const Type *stat100() {
    static const Type *t = NDRDESC_STRUCT(
        BROWSER_STATISTICS_100, F(BROWSER_STATISTICS_100, Bytes, fixed_array(simple(FC_BYTE), 48)));
    return t;
}
const Type *stat101() {
    static const Type *t = NDRDESC_STRUCT(
        BROWSER_STATISTICS_101, F(BROWSER_STATISTICS_101, Bytes, fixed_array(simple(FC_BYTE), 88)));
    return t;
}
const Type *emulated() {
    static const Type *t =
        NDRDESC_STRUCT(BROWSER_EMULATED_DOMAIN, F(BROWSER_EMULATED_DOMAIN, DomainName, str()),
                       F(BROWSER_EMULATED_DOMAIN, EmulatedServerName, str()),
                       F(BROWSER_EMULATED_DOMAIN, Role, u32()));
    return t;
}

template <class C> const Type *container(const Type *record) {
    return NDRDESC_STRUCT(
        C, F(C, EntriesRead, u32()),
        F(C, Buffer,
          unique(conformant_array(record, field("EntriesRead")), FC_ALLOCATE_ALL_NODES)));
}

template <class S, class U>
const Type *level_struct(const char *name, std::initializer_list<Arm> arms) {
    const Type *u = union_of(sizeof(U), alignof(U), FC_ULONG, field("Level"), arms, Default::Empty);
    return structure(name, sizeof(S), alignof(S),
                     {Field{"Level", offsetof(S, Level), 4, 4, false, u32()},
                      Field{"Info", alignof(U), sizeof(U), alignof(U), false, u}});
}
static_assert(offsetof(SERVER_ENUM_STRUCT, ServerInfo) == alignof(void *) &&
              offsetof(BROWSER_STATISTICS_STRUCT, Statistics) == alignof(void *));

const Type *server_enum() {
    static const Type *t =
        level_struct<SERVER_ENUM_STRUCT, decltype(SERVER_ENUM_STRUCT::ServerInfo)>(
            "SERVER_ENUM_STRUCT", {{100, unique(container<SERVER_INFO_100_CONTAINER>(info100()))},
                                   {101, unique(container<SERVER_INFO_101_CONTAINER>(info101()))}});
    return t;
}
const Type *statistics_struct() {
    static const Type *t =
        level_struct<BROWSER_STATISTICS_STRUCT, decltype(BROWSER_STATISTICS_STRUCT::Statistics)>(
            "BROWSER_STATISTICS_STRUCT",
            {{100, unique(container<BROWSER_STATISTICS_100_CONTAINER>(stat100()))},
             {101, unique(container<BROWSER_STATISTICS_101_CONTAINER>(stat101()))}});
    return t;
}
const Type *emulated_container() {
    static const Type *t = container<BROWSER_EMULATED_DOMAIN_CONTAINER>(emulated());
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

ndrstub::Definition definition() {
    ndrstub::Definition d;
    d.name = "browser";
    d.record = &ClientRecord;
    const Type *server = str();
    const Type *value = u32();
    const Type *ref32 = ref(u32());
    const ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), by_name);
    };
    // Operations that share a parameter list name the same types, so they share an entry.
    const std::vector<ndrstub::Parameter> server_only = {in(server), result()};

    op("I_BrowserrServerEnum",
       {in(server), in(str()), in(str()), inout(ref(server_enum())), in(value), out(ref32),
        in(value), in(str()), inout(unique(u32())), result()});
    op("I_BrowserrDebugCall", {in(server), in(value), in(value), result()});
    op("I_BrowserrQueryOtherDomains",
       {in(server), inout(ref(server_enum())), out(ref32), result()});
    op("I_BrowserrResetNetlogonState", server_only);
    op("I_BrowserrDebugTrace", {in(server), in(cstring()), result()});
    op("I_BrowserrQueryStatistics", {in(server), out(ref(unique(statistics()))), result()});
    op("I_BrowserrResetStatistics", server_only);
    op("NetrBrowserStatisticsClear", server_only);
    op("NetrBrowserStatisticsGet",
       {in(server), in(value), inout(ref(statistics_struct())), result()});
    op("I_BrowserrSetNetlogonState", {in(server), in(wstring()), in(str()), in(value), result()});
    op("I_BrowserrQueryEmulatedDomains", {in(server), inout(ref(emulated_container())), result()});
    op("I_BrowserrServerEnumEx",
       {in(server), in(str()), in(str()), inout(ref(server_enum())), in(value), out(ref32),
        in(value), in(str()), in(str()), result()});
    return d;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(definition);
    return s;
}

void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding)) {
    BindByName = bind;
    UnbindByName = unbind;
}

} // namespace browser
