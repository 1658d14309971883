// The srvsvc description: every record, container, union and operation of the interface over
// the memory structures of srvsvc.h. Every union has an empty default arm, so a level without
// an arm reaches the manager; container arrays and GetInfo arms are allocate-all-nodes.
#include "rpcifs/srvsvc.h"

using namespace ndrdesc;
using ndrstub::in;
using ndrstub::inout;
using ndrstub::out;
using ndrstub::result;

namespace srvsvc {

const RpcInterfaceRecord ClientRecord = {
    sizeof(RpcInterfaceRecord),
    {{0x4b324fc8, 0x1670, 0x01d3, 0x12, 0x78, {0x5a, 0x47, 0xbf, 0x6e, 0xe1, 0x88}}, 3, 0},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "srvsvc"};

const uint32_t ServerValueLevels[] = {1010, 1016, 1017, 1018, 1107, 1501, 1502, 1503, 1506, 1509,
                                      1510, 1511, 1512, 1513, 1514, 1515, 1516, 1518, 1520, 1521,
                                      1522, 1523, 1524, 1525, 1528, 1529, 1530, 1533, 1534, 1535,
                                      1536, 1537, 1538, 1539, 1540, 1541, 1542, 1543, 1544, 1545,
                                      1546, 1547, 1548, 1549, 1550, 1552, 1553, 1554, 1555, 1556};
const uint32_t ServerValueLevelCount = sizeof ServerValueLevels / sizeof ServerValueLevels[0];

namespace {

NdrRundownFn ShareDelRundown;

void share_del_rundown(void *user) {
    if (ShareDelRundown)
        ShareDelRundown(user);
}

const Type *u32() {
    return simple(FC_ULONG);
}
const Type *str() {
    static const Type *t = unique(wstring());
    return t;
}
const Type *u32s(uint32_t n) {
    return fixed_array(simple(FC_ULONG), n);
}
// Bytes counted by another field of the same structure.
const Type *bytes_by(const char *count) {
    return unique(conformant_array(simple(FC_BYTE), field(count)));
}

#define F(S, m, t) NDRDESC_FIELD(S, m, t)

// ---- Records --------------------------------------------------------------------------------

const Type *chardev0() {
    static const Type *t = NDRDESC_STRUCT(CHARDEV_INFO_0, F(CHARDEV_INFO_0, ch0_dev, str()));
    return t;
}
const Type *chardev1() {
    static const Type *t = NDRDESC_STRUCT(
        CHARDEV_INFO_1, F(CHARDEV_INFO_1, ch1_dev, str()), F(CHARDEV_INFO_1, ch1_status, u32()),
        F(CHARDEV_INFO_1, ch1_username, str()), F(CHARDEV_INFO_1, ch1_time, u32()));
    return t;
}
const Type *chardevq0() {
    static const Type *t = NDRDESC_STRUCT(CHARDEVQ_INFO_0, F(CHARDEVQ_INFO_0, cq0_dev, str()));
    return t;
}
const Type *chardevq1() {
    static const Type *t = NDRDESC_STRUCT(
        CHARDEVQ_INFO_1, F(CHARDEVQ_INFO_1, cq1_dev, str()),
        F(CHARDEVQ_INFO_1, cq1_priority, u32()), F(CHARDEVQ_INFO_1, cq1_devs, str()),
        F(CHARDEVQ_INFO_1, cq1_numusers, u32()), F(CHARDEVQ_INFO_1, cq1_numahead, u32()));
    return t;
}
const Type *chardevq1002() {
    static const Type *t =
        NDRDESC_STRUCT(CHARDEVQ_INFO_1002, F(CHARDEVQ_INFO_1002, cq1002_priority, u32()));
    return t;
}
const Type *chardevq1003() {
    static const Type *t =
        NDRDESC_STRUCT(CHARDEVQ_INFO_1003, F(CHARDEVQ_INFO_1003, cq1003_devs, str()));
    return t;
}
const Type *conn0() {
    static const Type *t = NDRDESC_STRUCT(CONNECTION_INFO_0, F(CONNECTION_INFO_0, coni0_id, u32()));
    return t;
}
const Type *conn1() {
    static const Type *t = NDRDESC_STRUCT(
        CONNECTION_INFO_1, F(CONNECTION_INFO_1, coni1_id, u32()),
        F(CONNECTION_INFO_1, coni1_type, u32()), F(CONNECTION_INFO_1, coni1_num_opens, u32()),
        F(CONNECTION_INFO_1, coni1_num_users, u32()), F(CONNECTION_INFO_1, coni1_time, u32()),
        F(CONNECTION_INFO_1, coni1_username, str()), F(CONNECTION_INFO_1, coni1_netname, str()));
    return t;
}
const Type *file2() {
    static const Type *t = NDRDESC_STRUCT(FILE_INFO_2, F(FILE_INFO_2, fi2_id, u32()));
    return t;
}
const Type *file3() {
    static const Type *t =
        NDRDESC_STRUCT(FILE_INFO_3, F(FILE_INFO_3, fi3_id, u32()),
                       F(FILE_INFO_3, fi3_permissions, u32()), F(FILE_INFO_3, fi3_num_locks, u32()),
                       F(FILE_INFO_3, fi3_pathname, str()), F(FILE_INFO_3, fi3_username, str()));
    return t;
}
const Type *session0() {
    static const Type *t = NDRDESC_STRUCT(SESSION_INFO_0, F(SESSION_INFO_0, sesi0_cname, str()));
    return t;
}
const Type *session1() {
    static const Type *t = NDRDESC_STRUCT(
        SESSION_INFO_1, F(SESSION_INFO_1, sesi1_cname, str()),
        F(SESSION_INFO_1, sesi1_username, str()), F(SESSION_INFO_1, sesi1_num_opens, u32()),
        F(SESSION_INFO_1, sesi1_time, u32()), F(SESSION_INFO_1, sesi1_idle_time, u32()),
        F(SESSION_INFO_1, sesi1_user_flags, u32()));
    return t;
}
const Type *session2() {
    static const Type *t = NDRDESC_STRUCT(
        SESSION_INFO_2, F(SESSION_INFO_2, sesi2_cname, str()),
        F(SESSION_INFO_2, sesi2_username, str()), F(SESSION_INFO_2, sesi2_num_opens, u32()),
        F(SESSION_INFO_2, sesi2_time, u32()), F(SESSION_INFO_2, sesi2_idle_time, u32()),
        F(SESSION_INFO_2, sesi2_user_flags, u32()), F(SESSION_INFO_2, sesi2_cltype_name, str()));
    return t;
}
const Type *session10() {
    static const Type *t = NDRDESC_STRUCT(SESSION_INFO_10, F(SESSION_INFO_10, sesi10_cname, str()),
                                          F(SESSION_INFO_10, sesi10_username, str()),
                                          F(SESSION_INFO_10, sesi10_time, u32()),
                                          F(SESSION_INFO_10, sesi10_idle_time, u32()));
    return t;
}
const Type *share0() {
    static const Type *t = NDRDESC_STRUCT(SHARE_INFO_0, F(SHARE_INFO_0, shi0_netname, str()));
    return t;
}
const Type *share1() {
    static const Type *t =
        NDRDESC_STRUCT(SHARE_INFO_1, F(SHARE_INFO_1, shi1_netname, str()),
                       F(SHARE_INFO_1, shi1_type, u32()), F(SHARE_INFO_1, shi1_remark, str()));
    return t;
}
const Type *share2() {
    static const Type *t = NDRDESC_STRUCT(
        SHARE_INFO_2, F(SHARE_INFO_2, shi2_netname, str()), F(SHARE_INFO_2, shi2_type, u32()),
        F(SHARE_INFO_2, shi2_remark, str()), F(SHARE_INFO_2, shi2_permissions, u32()),
        F(SHARE_INFO_2, shi2_max_uses, u32()), F(SHARE_INFO_2, shi2_current_uses, u32()),
        F(SHARE_INFO_2, shi2_path, str()), F(SHARE_INFO_2, shi2_passwd, str()));
    return t;
}
const Type *share502() {
    static const Type *t = NDRDESC_STRUCT(
        SHARE_INFO_502, F(SHARE_INFO_502, shi502_netname, str()),
        F(SHARE_INFO_502, shi502_type, u32()), F(SHARE_INFO_502, shi502_remark, str()),
        F(SHARE_INFO_502, shi502_permissions, u32()), F(SHARE_INFO_502, shi502_max_uses, u32()),
        F(SHARE_INFO_502, shi502_current_uses, u32()), F(SHARE_INFO_502, shi502_path, str()),
        F(SHARE_INFO_502, shi502_passwd, str()), F(SHARE_INFO_502, shi502_reserved, u32()),
        F(SHARE_INFO_502, shi502_security_descriptor, bytes_by("shi502_reserved")));
    return t;
}
const Type *share1004() {
    static const Type *t =
        NDRDESC_STRUCT(SHARE_INFO_1004, F(SHARE_INFO_1004, shi1004_remark, str()));
    return t;
}
const Type *share1006() {
    static const Type *t =
        NDRDESC_STRUCT(SHARE_INFO_1006, F(SHARE_INFO_1006, shi1006_max_uses, u32()));
    return t;
}
const Type *share1501() {
    static const Type *t = NDRDESC_STRUCT(
        SHARE_INFO_1501, F(SHARE_INFO_1501, shi1501_reserved, u32()),
        F(SHARE_INFO_1501, shi1501_security_descriptor, bytes_by("shi1501_reserved")));
    return t;
}
const Type *server100() {
    static const Type *t =
        NDRDESC_STRUCT(SERVER_INFO_100, F(SERVER_INFO_100, sv100_platform_id, u32()),
                       F(SERVER_INFO_100, sv100_name, str()));
    return t;
}
const Type *server101() {
    static const Type *t = NDRDESC_STRUCT(
        SERVER_INFO_101, F(SERVER_INFO_101, sv101_platform_id, u32()),
        F(SERVER_INFO_101, sv101_name, str()), F(SERVER_INFO_101, sv101_version_major, u32()),
        F(SERVER_INFO_101, sv101_version_minor, u32()), F(SERVER_INFO_101, sv101_type, u32()),
        F(SERVER_INFO_101, sv101_comment, str()));
    return t;
}
const Type *server102() {
    static const Type *t = NDRDESC_STRUCT(
        SERVER_INFO_102, F(SERVER_INFO_102, sv102_platform_id, u32()),
        F(SERVER_INFO_102, sv102_name, str()), F(SERVER_INFO_102, sv102_version_major, u32()),
        F(SERVER_INFO_102, sv102_version_minor, u32()), F(SERVER_INFO_102, sv102_type, u32()),
        F(SERVER_INFO_102, sv102_comment, str()), F(SERVER_INFO_102, sv102_users, u32()),
        F(SERVER_INFO_102, sv102_disc, simple(FC_LONG)), F(SERVER_INFO_102, sv102_hidden, u32()),
        F(SERVER_INFO_102, sv102_announce, u32()), F(SERVER_INFO_102, sv102_anndelta, u32()),
        F(SERVER_INFO_102, sv102_licenses, u32()), F(SERVER_INFO_102, sv102_userpath, str()));
    return t;
}

// Levels 402 and 403 share their first 31 fields.
#define SV40X_FIELDS(S, p)                                                                         \
    F(S, p##_ulist_mtime, u32()), F(S, p##_glist_mtime, u32()), F(S, p##_alist_mtime, u32()),      \
        F(S, p##_alerts, str()), F(S, p##_security, u32()), F(S, p##_numadmin, u32()),             \
        F(S, p##_lanmask, u32()), F(S, p##_guestacct, str()), F(S, p##_chdevs, u32()),             \
        F(S, p##_chdevq, u32()), F(S, p##_chdevjobs, u32()), F(S, p##_connections, u32()),         \
        F(S, p##_shares, u32()), F(S, p##_openfiles, u32()), F(S, p##_sessopens, u32()),           \
        F(S, p##_sessvcs, u32()), F(S, p##_sessreqs, u32()), F(S, p##_opensearch, u32()),          \
        F(S, p##_activelocks, u32()), F(S, p##_numreqbuf, u32()), F(S, p##_sizreqbuf, u32()),      \
        F(S, p##_numbigbuf, u32()), F(S, p##_numfiletasks, u32()), F(S, p##_alertsched, u32()),    \
        F(S, p##_erroralert, u32()), F(S, p##_logonalert, u32()), F(S, p##_accessalert, u32()),    \
        F(S, p##_diskalert, u32()), F(S, p##_netioalert, u32()), F(S, p##_maxauditsz, u32()),      \
        F(S, p##_srvheuristics, str())

const Type *server402() {
    static const Type *t = NDRDESC_STRUCT(SERVER_INFO_402, SV40X_FIELDS(SERVER_INFO_402, sv402));
    return t;
}
const Type *server403() {
    static const Type *t = NDRDESC_STRUCT(SERVER_INFO_403, SV40X_FIELDS(SERVER_INFO_403, sv403),
                                          F(SERVER_INFO_403, sv403_auditedevents, u32()),
                                          F(SERVER_INFO_403, sv403_autoprofile, u32()),
                                          F(SERVER_INFO_403, sv403_autopath, str()));
    return t;
}
const Type *server502() {
    static const Type *t =
        NDRDESC_STRUCT(SERVER_INFO_502, F(SERVER_INFO_502, sv502_values, u32s(18)));
    return t;
}
const Type *server503() {
    static const Type *t = NDRDESC_STRUCT(
        SERVER_INFO_503, F(SERVER_INFO_503, sv503_values, u32s(18)),
        F(SERVER_INFO_503, sv503_domain, str()), F(SERVER_INFO_503, sv503_more, u32s(23)));
    return t;
}
const Type *server599() {
    static const Type *t = NDRDESC_STRUCT(
        SERVER_INFO_599, F(SERVER_INFO_599, sv599_values, u32s(18)),
        F(SERVER_INFO_599, sv599_domain, str()), F(SERVER_INFO_599, sv599_more, u32s(37)));
    return t;
}
const Type *server1005() {
    static const Type *t =
        NDRDESC_STRUCT(SERVER_INFO_1005, F(SERVER_INFO_1005, sv1005_comment, str()));
    return t;
}
const Type *server_value() {
    static const Type *t = NDRDESC_STRUCT(SERVER_INFO_VALUE, F(SERVER_INFO_VALUE, value, u32()));
    return t;
}
const Type *disk() {
    static const Type *t = NDRDESC_STRUCT(DISK_INFO, F(DISK_INFO, Disk, bounded_wstring(3)));
    return t;
}
const Type *stat0() {
    static const Type *t = NDRDESC_STRUCT(
        STAT_SERVER_0, F(STAT_SERVER_0, sts0_start, u32()), F(STAT_SERVER_0, sts0_fopens, u32()),
        F(STAT_SERVER_0, sts0_devopens, u32()), F(STAT_SERVER_0, sts0_jobsqueued, u32()),
        F(STAT_SERVER_0, sts0_sopens, u32()), F(STAT_SERVER_0, sts0_stimedout, u32()),
        F(STAT_SERVER_0, sts0_serrorout, u32()), F(STAT_SERVER_0, sts0_pwerrors, u32()),
        F(STAT_SERVER_0, sts0_permerrors, u32()), F(STAT_SERVER_0, sts0_syserrors, u32()),
        F(STAT_SERVER_0, sts0_bytessent_low, u32()), F(STAT_SERVER_0, sts0_bytessent_high, u32()),
        F(STAT_SERVER_0, sts0_bytesrcvd_low, u32()), F(STAT_SERVER_0, sts0_bytesrcvd_high, u32()),
        F(STAT_SERVER_0, sts0_avresponse, u32()), F(STAT_SERVER_0, sts0_reqbufneed, u32()),
        F(STAT_SERVER_0, sts0_bigbufneed, u32()));
    return t;
}
const Type *transport0() {
    static const Type *t = NDRDESC_STRUCT(
        SERVER_TRANSPORT_INFO_0, F(SERVER_TRANSPORT_INFO_0, svti0_numberofvcs, u32()),
        F(SERVER_TRANSPORT_INFO_0, svti0_transportname, str()),
        F(SERVER_TRANSPORT_INFO_0, svti0_transportaddress,
          bytes_by("svti0_transportaddresslength")),
        F(SERVER_TRANSPORT_INFO_0, svti0_transportaddresslength, u32()),
        F(SERVER_TRANSPORT_INFO_0, svti0_networkaddress, str()));
    return t;
}
const Type *tod() {
    static const Type *t = NDRDESC_STRUCT(
        TIME_OF_DAY_INFO, F(TIME_OF_DAY_INFO, tod_elapsedt, u32()),
        F(TIME_OF_DAY_INFO, tod_msecs, u32()), F(TIME_OF_DAY_INFO, tod_hours, u32()),
        F(TIME_OF_DAY_INFO, tod_mins, u32()), F(TIME_OF_DAY_INFO, tod_secs, u32()),
        F(TIME_OF_DAY_INFO, tod_hunds, u32()), F(TIME_OF_DAY_INFO, tod_timezone, simple(FC_LONG)),
        F(TIME_OF_DAY_INFO, tod_tinterval, u32()), F(TIME_OF_DAY_INFO, tod_day, u32()),
        F(TIME_OF_DAY_INFO, tod_month, u32()), F(TIME_OF_DAY_INFO, tod_year, u32()),
        F(TIME_OF_DAY_INFO, tod_weekday, u32()));
    return t;
}
const Type *security_descriptor() {
    static const Type *t =
        NDRDESC_STRUCT(ADT_SECURITY_DESCRIPTOR, F(ADT_SECURITY_DESCRIPTOR, Length, u32()),
                       F(ADT_SECURITY_DESCRIPTOR, Buffer, bytes_by("Length")));
    return t;
}

// ---- Containers and enumeration structures ------------------------------------------------

// {entries read, [unique, size_is(entries read)] array}: the array and its strings are one block.
template <class C> const Type *container(const Type *record) {
    return NDRDESC_STRUCT(
        C, F(C, EntriesRead, u32()),
        F(C, Buffer,
          unique(conformant_array(record, field("EntriesRead")), FC_ALLOCATE_ALL_NODES)));
}

// {level, [switch_is(level)] union of unique container pointers} with an empty default arm.
// The union member follows the level at the union's alignment (checked below per structure).
template <class S, class U>
const Type *enum_struct(const char *name, std::initializer_list<Arm> arms) {
    const Type *u = union_of(sizeof(U), alignof(U), FC_ULONG, field("Level"), arms, Default::Empty);
    return structure(name, sizeof(S), alignof(S),
                     {Field{"Level", offsetof(S, Level), 4, 4, false, u32()},
                      Field{"Info", alignof(U), sizeof(U), alignof(U), false, u}});
}
static_assert(offsetof(CHARDEV_ENUM_STRUCT, CharDevInfo) == alignof(void *) &&
              offsetof(CHARDEVQ_ENUM_STRUCT, CharDevQInfo) == alignof(void *) &&
              offsetof(CONNECT_ENUM_STRUCT, ConnectInfo) == alignof(void *) &&
              offsetof(FILE_ENUM_STRUCT, FileInfo) == alignof(void *) &&
              offsetof(SESSION_ENUM_STRUCT, SessionInfo) == alignof(void *) &&
              offsetof(SHARE_ENUM_STRUCT, ShareInfo) == alignof(void *) &&
              offsetof(SERVER_XPORT_ENUM_STRUCT, XportInfo) == alignof(void *));

const Type *chardev_enum() {
    static const Type *t =
        enum_struct<CHARDEV_ENUM_STRUCT, decltype(CHARDEV_ENUM_STRUCT::CharDevInfo)>(
            "CHARDEV_ENUM_STRUCT", {{0, unique(container<CHARDEV_INFO_0_CONTAINER>(chardev0()))},
                                    {1, unique(container<CHARDEV_INFO_1_CONTAINER>(chardev1()))}});
    return t;
}
const Type *chardevq_enum() {
    static const Type *t =
        enum_struct<CHARDEVQ_ENUM_STRUCT, decltype(CHARDEVQ_ENUM_STRUCT::CharDevQInfo)>(
            "CHARDEVQ_ENUM_STRUCT",
            {{0, unique(container<CHARDEVQ_INFO_0_CONTAINER>(chardevq0()))},
             {1, unique(container<CHARDEVQ_INFO_1_CONTAINER>(chardevq1()))}});
    return t;
}
const Type *connect_enum() {
    static const Type *t =
        enum_struct<CONNECT_ENUM_STRUCT, decltype(CONNECT_ENUM_STRUCT::ConnectInfo)>(
            "CONNECT_ENUM_STRUCT", {{0, unique(container<CONNECT_INFO_0_CONTAINER>(conn0()))},
                                    {1, unique(container<CONNECT_INFO_1_CONTAINER>(conn1()))}});
    return t;
}
const Type *file_enum() {
    static const Type *t = enum_struct<FILE_ENUM_STRUCT, decltype(FILE_ENUM_STRUCT::FileInfo)>(
        "FILE_ENUM_STRUCT", {{2, unique(container<FILE_INFO_2_CONTAINER>(file2()))},
                             {3, unique(container<FILE_INFO_3_CONTAINER>(file3()))}});
    return t;
}
const Type *session_enum() {
    static const Type *t =
        enum_struct<SESSION_ENUM_STRUCT, decltype(SESSION_ENUM_STRUCT::SessionInfo)>(
            "SESSION_ENUM_STRUCT",
            {{0, unique(container<SESSION_INFO_0_CONTAINER>(session0()))},
             {1, unique(container<SESSION_INFO_1_CONTAINER>(session1()))},
             {2, unique(container<SESSION_INFO_2_CONTAINER>(session2()))},
             {10, unique(container<SESSION_INFO_10_CONTAINER>(session10()))}});
    return t;
}
const Type *share_enum() {
    static const Type *t = enum_struct<SHARE_ENUM_STRUCT, decltype(SHARE_ENUM_STRUCT::ShareInfo)>(
        "SHARE_ENUM_STRUCT", {{0, unique(container<SHARE_INFO_0_CONTAINER>(share0()))},
                              {1, unique(container<SHARE_INFO_1_CONTAINER>(share1()))},
                              {2, unique(container<SHARE_INFO_2_CONTAINER>(share2()))},
                              {502, unique(container<SHARE_INFO_502_CONTAINER>(share502()))}});
    return t;
}
const Type *xport_enum() {
    static const Type *t =
        enum_struct<SERVER_XPORT_ENUM_STRUCT, decltype(SERVER_XPORT_ENUM_STRUCT::XportInfo)>(
            "SERVER_XPORT_ENUM_STRUCT",
            {{0, unique(container<SERVER_XPORT_INFO_0_CONTAINER>(transport0()))}});
    return t;
}
// The disk container's array carries its count as size and as length.
const Type *disk_container() {
    static const Type *t = NDRDESC_STRUCT(
        DISK_ENUM_CONTAINER, F(DISK_ENUM_CONTAINER, EntriesRead, u32()),
        F(DISK_ENUM_CONTAINER, Buffer,
          unique(conformant_varying_array(disk(), field("EntriesRead"), field("EntriesRead")),
                 FC_ALLOCATE_ALL_NODES)));
    return t;
}

// ---- Information unions ---------------------------------------------------------------------

// A union switched by the level parameter at index at; [out] arms are allocate-all-nodes.
const Type *arm(const Type *record, bool out) {
    return unique(record, out ? FC_ALLOCATE_ALL_NODES : 0);
}

const Type *chardev_info(uint16_t at) {
    return union_of(sizeof(CHARDEV_INFO), alignof(CHARDEV_INFO), FC_ULONG, param(at),
                    {{0, arm(chardev0(), true)}, {1, arm(chardev1(), true)}}, Default::Empty);
}
const Type *chardevq_info(uint16_t at, bool out) {
    return union_of(sizeof(CHARDEVQ_INFO), alignof(CHARDEVQ_INFO), FC_ULONG, param(at),
                    {{0, arm(chardevq0(), out)},
                     {1, arm(chardevq1(), out)},
                     {1002, arm(chardevq1002(), out)},
                     {1003, arm(chardevq1003(), out)}},
                    Default::Empty);
}
const Type *file_info(uint16_t at) {
    return union_of(sizeof(FILE_INFO), alignof(FILE_INFO), FC_ULONG, param(at),
                    {{2, arm(file2(), true)}, {3, arm(file3(), true)}}, Default::Empty);
}
const Type *share_info(uint16_t at, bool out) {
    return union_of(sizeof(SHARE_INFO), alignof(SHARE_INFO), FC_ULONG, param(at),
                    {{0, arm(share0(), out)},
                     {1, arm(share1(), out)},
                     {2, arm(share2(), out)},
                     {502, arm(share502(), out)},
                     {1004, arm(share1004(), out)},
                     {1006, arm(share1006(), out)},
                     {1501, arm(share1501(), out)}},
                    Default::Empty);
}
const Type *server_info(uint16_t at, bool out) {
    const Type *v = arm(server_value(), out);
    return union_of(sizeof(SERVER_INFO), alignof(SERVER_INFO), FC_ULONG, param(at),
                    {{100, arm(server100(), out)},
                     {101, arm(server101(), out)},
                     {102, arm(server102(), out)},
                     {402, arm(server402(), out)},
                     {403, arm(server403(), out)},
                     {502, arm(server502(), out)},
                     {503, arm(server503(), out)},
                     {599, arm(server599(), out)},
                     {1005, arm(server1005(), out)},
                     {1010, v},
                     {1016, v},
                     {1017, v},
                     {1018, v},
                     {1107, v},
                     {1501, v},
                     {1502, v},
                     {1503, v},
                     {1506, v},
                     {1509, v},
                     {1510, v},
                     {1511, v},
                     {1512, v},
                     {1513, v},
                     {1514, v},
                     {1515, v},
                     {1516, v},
                     {1518, v},
                     {1520, v},
                     {1521, v},
                     {1522, v},
                     {1523, v},
                     {1524, v},
                     {1525, v},
                     {1528, v},
                     {1529, v},
                     {1530, v},
                     {1533, v},
                     {1534, v},
                     {1535, v},
                     {1536, v},
                     {1537, v},
                     {1538, v},
                     {1539, v},
                     {1540, v},
                     {1541, v},
                     {1542, v},
                     {1543, v},
                     {1544, v},
                     {1545, v},
                     {1546, v},
                     {1547, v},
                     {1548, v},
                     {1549, v},
                     {1550, v},
                     {1552, v},
                     {1553, v},
                     {1554, v},
                     {1555, v},
                     {1556, v}},
                    Default::Empty);
}

// ---- Operations -----------------------------------------------------------------------------

// Client calls bind through the server name (a later client sets the routines).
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
    d.name = "srvsvc";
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
    // enum, prefmax, total, resume after the qualifiers.
    auto enum_tail = [&](const Type *enum_ref) {
        return std::vector<ndrstub::Parameter>{inout(enum_ref), in(value), out(ref32),
                                               inout(unique32)};
    };
    // Operations that share a parameter list name the same types, so they share an entry.
    const Type *shares = ref(share_enum());
    const Type *xport = ref(transport0());
    auto with = [](std::vector<ndrstub::Parameter> head, std::vector<ndrstub::Parameter> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        head.push_back(result());
        return head;
    };

    op("NetrCharDevEnum", with({in(server)}, enum_tail(ref(chardev_enum()))));
    op("NetrCharDevGetInfo",
       {in(server), in(name), in(value), out(ref(chardev_info(2)), 2), result()});
    op("NetrCharDevControl", {in(server), in(name), in(value), result()});
    op("NetrCharDevQEnum", with({in(server), in(str())}, enum_tail(ref(chardevq_enum()))));
    op("NetrCharDevQGetInfo",
       {in(server), in(name), in(name), in(value), out(ref(chardevq_info(3, true)), 3), result()});
    op("NetrCharDevQSetInfo", {in(server), in(name), in(value), in(ref(chardevq_info(2, false)), 2),
                               inout(unique32), result()});
    op("NetrCharDevQPurge", {in(server), in(name), result()});
    op("NetrCharDevQPurgeSelf", {in(server), in(name), in(name), result()});
    op("NetrConnectionEnum", with({in(server), in(str())}, enum_tail(ref(connect_enum()))));
    op("NetrFileEnum", with({in(server), in(str()), in(str())}, enum_tail(ref(file_enum()))));
    op("NetrFileGetInfo", {in(server), in(value), in(value), out(ref(file_info(2)), 2), result()});
    op("NetrFileClose", {in(server), in(value), result()});
    op("NetrSessionEnum", with({in(server), in(str()), in(str())}, enum_tail(ref(session_enum()))));
    op("NetrSessionDel", {in(server), in(str()), in(str()), result()});
    op("NetrShareAdd",
       {in(server), in(value), in(ref(share_info(1, false)), 1), inout(unique32), result()});
    op("NetrShareEnum", with({in(server)}, enum_tail(shares)));
    op("NetrShareGetInfo",
       {in(server), in(name), in(value), out(ref(share_info(2, true)), 2), result()});
    op("NetrShareSetInfo", {in(server), in(name), in(value), in(ref(share_info(2, false)), 2),
                            inout(unique32), result()});
    op("NetrShareDel", {in(server), in(name), in(value), result()});
    op("NetrShareDelSticky", {in(server), in(name), in(value), result()});
    op("NetrShareCheck", {in(server), in(name), out(ref32), result()});
    op("NetrServerGetInfo", {in(server), in(value), out(ref(server_info(1, true)), 1), result()});
    op("NetrServerSetInfo",
       {in(server), in(value), in(ref(server_info(1, false)), 1), inout(unique32), result()});
    op("NetrServerDiskEnum", {in(server), in(value), inout(ref(disk_container())), in(value),
                              out(ref32), inout(unique32), result()});
    op("NetrServerStatisticsGet",
       {in(server), in(str()), in(value), in(value), out(ref(unique(stat0()))), result()});
    op("NetrServerTransportAdd", {in(server), in(value), in(xport), result()});
    op("NetrServerTransportEnum", with({in(server)}, enum_tail(ref(xport_enum()))));
    op("NetrServerTransportDel", {in(server), in(value), in(xport), result()});
    op("NetrRemoteTOD", {in(server), out(ref(unique(tod()))), result()});
    op("I_NetrServerSetServiceBits", {in(server), in(str()), in(value), in(value), result()});
    op("NetprPathType", {in(server), in(name), out(ref32), in(value), result()});
    op("NetprPathCanonicalize",
       {in(server), in(name), out(conformant_array(simple(FC_BYTE), param(3)), 3), in(value),
        in(name), inout(ref32), in(value), result()});
    op("NetprPathCompare", {in(server), in(name), in(name), in(value), in(value), result()});
    op("NetprNameValidate", {in(server), in(name), in(value), in(value), result()});
    // The out buffer is a wide-character array, not a string: it travels unconverted.
    op("NetprNameCanonicalize",
       {in(server), in(name), out(conformant_array(simple(FC_WCHAR), param(3)), 3), in(value),
        in(value), in(value), result()});
    op("NetprNameCompare", {in(server), in(name), in(name), in(value), in(value), result()});
    op("NetrShareEnumSticky", with({in(server)}, enum_tail(shares)));
    d.ops.emplace_back("NetrShareDelStart",
                       std::vector<ndrstub::Parameter>{in(server), in(name), in(value),
                                                       out(context_handle(0xA0)), result()},
                       by_name, share_del_rundown);
    d.ops.emplace_back("NetrShareDelCommit",
                       std::vector<ndrstub::Parameter>{inout(context_handle(0xE0)), result()},
                       ndrstub::Binding{ndrstub::BindFrom::Context, 0}, share_del_rundown);
    op("NetrpGetFileSecurity", {in(server), in(str()), in(name), in(value),
                                out(ref(unique(security_descriptor()))), result()});
    op("NetrpSetFileSecurity",
       {in(server), in(str()), in(name), in(value), in(ref(security_descriptor())), result()});
    return d;
}

} // namespace

ndrstub::Stubs &stubs() {
    static ndrstub::Stubs &s = *new ndrstub::Stubs(definition);
    return s;
}

void set_share_del_rundown(NdrRundownFn rundown) {
    ShareDelRundown = rundown;
}

void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding)) {
    BindByName = bind;
    UnbindByName = unbind;
}

const Type *share_info_502_type() {
    return share502();
}

const Type *share_enum_struct_type() {
    return share_enum();
}

} // namespace srvsvc
