// The wkssvc description: every record, container, union and operation of the interface over
// the memory structures of wkssvc.h. Every union has an empty default arm, so a level without
// an arm reaches the manager; container arrays and information arms are allocate-all-nodes.
#include "rpcifs/wkssvc.h"

#include <stddef.h>

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace wkssvc {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x6bffd098, 0xa112, 0x3610, 0x98, 0x33, {0x46, 0xc3, 0xf8, 0x7e, 0x34, 0x5a}}, 1, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "wkssvc"};

const uint32_t ValueLevels[] = {1010, 1011, 1012, 1013, 1018, 1023, 1033, 1041, 1042, 1043,
                                1044, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053,
                                1054, 1055, 1056, 1057, 1058, 1059, 1060, 1061, 1062};
const uint32_t ValueLevelCount = sizeof ValueLevels / sizeof ValueLevels[0];

namespace {

const Type *u32() {
    return simple(FC_ULONG);
}
const Type *str() {
    static const Type *t = unique(wstring());
    return t;
}

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

// ---- Records --------------------------------------------------------------------------------

const Type *wksta100() {
    static const Type *t = NDRDESC_STRUCT(
        WKSTA_INFO_100, F(WKSTA_INFO_100, wki100_platform_id, u32()),
        F(WKSTA_INFO_100, wki100_computername, str()), F(WKSTA_INFO_100, wki100_langroup, str()),
        F(WKSTA_INFO_100, wki100_ver_major, u32()), F(WKSTA_INFO_100, wki100_ver_minor, u32()));
    return t;
}
const Type *wksta101() {
    static const Type *t = NDRDESC_STRUCT(
        WKSTA_INFO_101, F(WKSTA_INFO_101, wki101_platform_id, u32()),
        F(WKSTA_INFO_101, wki101_computername, str()), F(WKSTA_INFO_101, wki101_langroup, str()),
        F(WKSTA_INFO_101, wki101_ver_major, u32()), F(WKSTA_INFO_101, wki101_ver_minor, u32()),
        F(WKSTA_INFO_101, wki101_lanroot, str()));
    return t;
}
const Type *wksta102() {
    static const Type *t = NDRDESC_STRUCT(
        WKSTA_INFO_102, F(WKSTA_INFO_102, wki102_platform_id, u32()),
        F(WKSTA_INFO_102, wki102_computername, str()), F(WKSTA_INFO_102, wki102_langroup, str()),
        F(WKSTA_INFO_102, wki102_ver_major, u32()), F(WKSTA_INFO_102, wki102_ver_minor, u32()),
        F(WKSTA_INFO_102, wki102_lanroot, str()), F(WKSTA_INFO_102, wki102_logged_on_users, u32()));
    return t;
}
const Type *wksta502() {
    static const Type *t =
        NDRDESC_STRUCT(WKSTA_INFO_502, F(WKSTA_INFO_502, wki502_values, fixed_array(u32(), 35)));
    return t;
}
const Type *wksta_value() {
    static const Type *t = NDRDESC_STRUCT(WKSTA_INFO_VALUE, F(WKSTA_INFO_VALUE, value, u32()));
    return t;
}
const Type *user0() {
    static const Type *t =
        NDRDESC_STRUCT(WKSTA_USER_INFO_0, F(WKSTA_USER_INFO_0, wkui0_username, str()));
    return t;
}
const Type *user1() {
    static const Type *t =
        NDRDESC_STRUCT(WKSTA_USER_INFO_1, F(WKSTA_USER_INFO_1, wkui1_username, str()),
                       F(WKSTA_USER_INFO_1, wkui1_logon_domain, str()),
                       F(WKSTA_USER_INFO_1, wkui1_oth_domains, str()),
                       F(WKSTA_USER_INFO_1, wkui1_logon_server, str()));
    return t;
}
const Type *user1101() {
    static const Type *t =
        NDRDESC_STRUCT(WKSTA_USER_INFO_1101, F(WKSTA_USER_INFO_1101, wkui1101_oth_domains, str()));
    return t;
}
const Type *transport0() {
    static const Type *t = NDRDESC_STRUCT(
        WKSTA_TRANSPORT_INFO_0, F(WKSTA_TRANSPORT_INFO_0, wkti0_quality_of_service, u32()),
        F(WKSTA_TRANSPORT_INFO_0, wkti0_number_of_vcs, u32()),
        F(WKSTA_TRANSPORT_INFO_0, wkti0_transport_name, str()),
        F(WKSTA_TRANSPORT_INFO_0, wkti0_transport_address, str()),
        F(WKSTA_TRANSPORT_INFO_0, wkti0_wan_ish, u32()));
    return t;
}
const Type *use0() {
    static const Type *t = NDRDESC_STRUCT(USE_INFO_0, F(USE_INFO_0, ui0_local, str()),
                                          F(USE_INFO_0, ui0_remote, str()));
    return t;
}
const Type *use1() {
    static const Type *t =
        NDRDESC_STRUCT(USE_INFO_1, F(USE_INFO_1, ui1_local, str()),
                       F(USE_INFO_1, ui1_remote, str()), F(USE_INFO_1, ui1_password, str()),
                       F(USE_INFO_1, ui1_status, u32()), F(USE_INFO_1, ui1_asg_type, u32()),
                       F(USE_INFO_1, ui1_refcount, u32()), F(USE_INFO_1, ui1_usecount, u32()));
    return t;
}
const Type *use2() {
    static const Type *t =
        NDRDESC_STRUCT(USE_INFO_2, F(USE_INFO_2, ui2_local, str()),
                       F(USE_INFO_2, ui2_remote, str()), F(USE_INFO_2, ui2_password, str()),
                       F(USE_INFO_2, ui2_status, u32()), F(USE_INFO_2, ui2_asg_type, u32()),
                       F(USE_INFO_2, ui2_refcount, u32()), F(USE_INFO_2, ui2_usecount, u32()),
                       F(USE_INFO_2, ui2_username, str()), F(USE_INFO_2, ui2_domainname, str()));
    return t;
}
// 64-bit counters travel as 8 bytes aligned to 8.
const Type *statistics() {
    const Type *h = simple(FC_HYPER);
    static const Type *t = NDRDESC_STRUCT(
        STAT_WORKSTATION_0, F(STAT_WORKSTATION_0, StatisticsStartTime, h),
        F(STAT_WORKSTATION_0, BytesReceived, h), F(STAT_WORKSTATION_0, SmbsReceived, h),
        F(STAT_WORKSTATION_0, PagingReadBytesRequested, h),
        F(STAT_WORKSTATION_0, NonPagingReadBytesRequested, h),
        F(STAT_WORKSTATION_0, CacheReadBytesRequested, h),
        F(STAT_WORKSTATION_0, NetworkReadBytesRequested, h),
        F(STAT_WORKSTATION_0, BytesTransmitted, h), F(STAT_WORKSTATION_0, SmbsTransmitted, h),
        F(STAT_WORKSTATION_0, PagingWriteBytesRequested, h),
        F(STAT_WORKSTATION_0, NonPagingWriteBytesRequested, h),
        F(STAT_WORKSTATION_0, CacheWriteBytesRequested, h),
        F(STAT_WORKSTATION_0, NetworkWriteBytesRequested, h),
        F(STAT_WORKSTATION_0, Counts, fixed_array(u32(), 27)));
    return t;
}

// ---- Containers and enumeration structures ------------------------------------------------

template <class C> const Type *container(const Type *record) {
    return NDRDESC_STRUCT(
        C, F(C, EntriesRead, u32()),
        F(C, Buffer,
          unique(conformant_array(record, field("EntriesRead")), FC_ALLOCATE_ALL_NODES)));
}

template <class S, class U>
const Type *enum_struct(const char *name, std::initializer_list<Arm> arms) {
    const Type *u = union_of(sizeof(U), alignof(U), FC_ULONG, field("Level"), arms, Default::Empty);
    return structure(name, sizeof(S), alignof(S),
                     {Field{"Level", offsetof(S, Level), 4, 4, false, u32()},
                      Field{"Info", alignof(U), sizeof(U), alignof(U), false, u}});
}
static_assert(offsetof(WKSTA_USER_ENUM_STRUCT, WkstaUserInfo) == alignof(void *) &&
              offsetof(WKSTA_TRANSPORT_ENUM_STRUCT, WkstaTransportInfo) == alignof(void *) &&
              offsetof(USE_ENUM_STRUCT, UseInfo) == alignof(void *));

const Type *user_enum() {
    static const Type *t =
        enum_struct<WKSTA_USER_ENUM_STRUCT, decltype(WKSTA_USER_ENUM_STRUCT::WkstaUserInfo)>(
            "WKSTA_USER_ENUM_STRUCT",
            {{0, unique(container<WKSTA_USER_INFO_0_CONTAINER>(user0()))},
             {1, unique(container<WKSTA_USER_INFO_1_CONTAINER>(user1()))}});
    return t;
}
const Type *transport_enum() {
    static const Type *t = enum_struct<WKSTA_TRANSPORT_ENUM_STRUCT,
                                       decltype(WKSTA_TRANSPORT_ENUM_STRUCT::WkstaTransportInfo)>(
        "WKSTA_TRANSPORT_ENUM_STRUCT",
        {{0, unique(container<WKSTA_TRANSPORT_INFO_0_CONTAINER>(transport0()))}});
    return t;
}
const Type *use_enum() {
    static const Type *t = enum_struct<USE_ENUM_STRUCT, decltype(USE_ENUM_STRUCT::UseInfo)>(
        "USE_ENUM_STRUCT", {{0, unique(container<USE_INFO_0_CONTAINER>(use0()))},
                            {1, unique(container<USE_INFO_1_CONTAINER>(use1()))},
                            {2, unique(container<USE_INFO_2_CONTAINER>(use2()))}});
    return t;
}

// ---- Information unions ---------------------------------------------------------------------

const Type *arm(const Type *record, bool out) {
    return unique(record, out ? FC_ALLOCATE_ALL_NODES : 0);
}

const Type *wksta_info(uint16_t at, bool out) {
    const Type *v = arm(wksta_value(), out);
    std::vector<Arm> arms = {{100, arm(wksta100(), out)},
                             {101, arm(wksta101(), out)},
                             {102, arm(wksta102(), out)},
                             {502, arm(wksta502(), out)}};
    for (uint32_t i = 0; i < ValueLevelCount; i++)
        arms.push_back({(int32_t)ValueLevels[i], v});
    // union_of takes an initializer list: the arms are spelled out once more through a helper.
    auto u = [&](std::initializer_list<Arm> list) {
        return union_of(sizeof(WKSTA_INFO), alignof(WKSTA_INFO), FC_ULONG, param(at), list,
                        Default::Empty);
    };
    return u({arms[0],  arms[1],  arms[2],  arms[3],  arms[4],  arms[5],  arms[6],
              arms[7],  arms[8],  arms[9],  arms[10], arms[11], arms[12], arms[13],
              arms[14], arms[15], arms[16], arms[17], arms[18], arms[19], arms[20],
              arms[21], arms[22], arms[23], arms[24], arms[25], arms[26], arms[27],
              arms[28], arms[29], arms[30], arms[31], arms[32]});
}
static_assert(sizeof ValueLevels / sizeof ValueLevels[0] == 29);

const Type *user_info(uint16_t at, bool out) {
    return union_of(sizeof(WKSTA_USER_INFO), alignof(WKSTA_USER_INFO), FC_ULONG, param(at),
                    {{0, arm(user0(), out)}, {1, arm(user1(), out)}, {1101, arm(user1101(), out)}},
                    Default::Empty);
}
const Type *use_info(uint16_t at, bool out) {
    return union_of(sizeof(USE_INFO), alignof(USE_INFO), FC_ULONG, param(at),
                    {{0, arm(use0(), out)}, {1, arm(use1(), out)}, {2, arm(use2(), out)}},
                    Default::Empty);
}

// ---- Operations -----------------------------------------------------------------------------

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
    d.name = "wkssvc";
    d.record = &ClientRecord;
    const Type *server = str();
    const Type *name = wstring(); // [in, ref, string]
    const Type *value = u32();
    const Type *ref32 = ref(u32());
    const Type *unique32 = unique(u32());
    const ndrstub::Binding by_name{ndrstub::BindFrom::Routine, 0, bind_name, unbind_name};
    auto op = [&](const char *n, std::vector<ndrstub::Parameter> p) {
        d.ops.emplace_back(n, std::move(p), by_name);
    };
    auto enumerate = [&](const Type *e) {
        return std::vector<ndrstub::Parameter>{in(server), inout(ref(e)),   in(value),
                                               out(ref32), inout(unique32), result()};
    };

    op("NetrWkstaGetInfo", {in(server), in(value), out(ref(wksta_info(1, true)), 1), result()});
    op("NetrWkstaSetInfo",
       {in(server), in(value), in(ref(wksta_info(1, false)), 1), inout(unique32), result()});
    op("NetrWkstaUserEnum", enumerate(user_enum()));
    op("NetrWkstaUserGetInfo", {in(str()), in(value), out(ref(user_info(1, true)), 1), result()});
    op("NetrWkstaUserSetInfo",
       {in(str()), in(value), in(ref(user_info(1, false)), 1), inout(unique32), result()});
    op("NetrWkstaTransportEnum", enumerate(transport_enum()));
    op("NetrWkstaTransportAdd",
       {in(server), in(value), in(ref(transport0())), inout(unique32), result()});
    op("NetrWkstaTransportDel", {in(server), in(str()), in(value), result()});
    op("NetrUseAdd",
       {in(server), in(value), in(ref(use_info(1, false)), 1), inout(unique32), result()});
    op("NetrUseGetInfo",
       {in(server), in(name), in(value), out(ref(use_info(2, true)), 2), result()});
    op("NetrUseDel", {in(server), in(name), in(value), result()});
    op("NetrUseEnum", enumerate(use_enum()));
    op("NetrMessageBufferSend",
       {in(server), in(name), in(str()), in(conformant_array(simple(FC_BYTE), param(4)), 4),
        in(value), result()});
    op("NetrWorkstationStatisticsGet",
       {in(server), in(str()), in(value), in(value), out(ref(unique(statistics()))), result()});
    op("I_NetrLogonDomainNameAdd", {in(name), result()});
    op("I_NetrLogonDomainNameDel", {in(name), result()});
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

const Type *wksta_info_502_type() {
    return wksta502();
}

const Type *statistics_type() {
    return statistics();
}

} // namespace wkssvc
