// The server service interface (srvsvc 3.0): its wire records as memory structures, the unions
// and containers of its operations, and its one description for the stub kit. Strings are
// multibyte text in memory ([string] wide strings on the wire). The client and the server
// stubs share the description; an enumeration container's array and its strings are one block,
// and so is a GetInfo arm's record, so one free releases either.
#pragma once

#include <stdint.h>

#include "rpc/ndrstub.h"

namespace srvsvc {

// ---- Records ------------------------------------------------------------------------------

struct CHARDEV_INFO_0 {
    char *ch0_dev;
};
struct CHARDEV_INFO_1 {
    char *ch1_dev;
    uint32_t ch1_status;
    char *ch1_username;
    uint32_t ch1_time;
};
struct CHARDEVQ_INFO_0 {
    char *cq0_dev;
};
struct CHARDEVQ_INFO_1 {
    char *cq1_dev;
    uint32_t cq1_priority;
    char *cq1_devs;
    uint32_t cq1_numusers;
    uint32_t cq1_numahead;
};
struct CHARDEVQ_INFO_1002 {
    uint32_t cq1002_priority;
};
struct CHARDEVQ_INFO_1003 {
    char *cq1003_devs;
};
struct CONNECTION_INFO_0 {
    uint32_t coni0_id;
};
struct CONNECTION_INFO_1 {
    uint32_t coni1_id;
    uint32_t coni1_type;
    uint32_t coni1_num_opens;
    uint32_t coni1_num_users;
    uint32_t coni1_time;
    char *coni1_username;
    char *coni1_netname;
};
struct FILE_INFO_2 {
    uint32_t fi2_id;
};
struct FILE_INFO_3 {
    uint32_t fi3_id;
    uint32_t fi3_permissions;
    uint32_t fi3_num_locks;
    char *fi3_pathname;
    char *fi3_username;
};
struct SESSION_INFO_0 {
    char *sesi0_cname;
};
struct SESSION_INFO_1 {
    char *sesi1_cname;
    char *sesi1_username;
    uint32_t sesi1_num_opens;
    uint32_t sesi1_time;
    uint32_t sesi1_idle_time;
    uint32_t sesi1_user_flags;
};
struct SESSION_INFO_2 {
    char *sesi2_cname;
    char *sesi2_username;
    uint32_t sesi2_num_opens;
    uint32_t sesi2_time;
    uint32_t sesi2_idle_time;
    uint32_t sesi2_user_flags;
    char *sesi2_cltype_name;
};
struct SESSION_INFO_10 {
    char *sesi10_cname;
    char *sesi10_username;
    uint32_t sesi10_time;
    uint32_t sesi10_idle_time;
};
struct SHARE_INFO_0 {
    char *shi0_netname;
};
struct SHARE_INFO_1 {
    char *shi1_netname;
    uint32_t shi1_type;
    char *shi1_remark;
};
struct SHARE_INFO_2 {
    char *shi2_netname;
    uint32_t shi2_type;
    char *shi2_remark;
    uint32_t shi2_permissions;
    uint32_t shi2_max_uses;
    uint32_t shi2_current_uses;
    char *shi2_path;
    char *shi2_passwd;
};
struct SHARE_INFO_502 {
    char *shi502_netname;
    uint32_t shi502_type;
    char *shi502_remark;
    uint32_t shi502_permissions;
    uint32_t shi502_max_uses;
    uint32_t shi502_current_uses;
    char *shi502_path;
    char *shi502_passwd;
    uint32_t shi502_reserved; // the descriptor's length in bytes
    unsigned char *shi502_security_descriptor;
};
struct SHARE_INFO_1004 {
    char *shi1004_remark;
};
struct SHARE_INFO_1006 {
    uint32_t shi1006_max_uses;
};
struct SHARE_INFO_1501 {
    uint32_t shi1501_reserved;
    unsigned char *shi1501_security_descriptor;
};
struct SERVER_INFO_100 {
    uint32_t sv100_platform_id;
    char *sv100_name;
};
struct SERVER_INFO_101 {
    uint32_t sv101_platform_id;
    char *sv101_name;
    uint32_t sv101_version_major;
    uint32_t sv101_version_minor;
    uint32_t sv101_type;
    char *sv101_comment;
};
struct SERVER_INFO_102 {
    uint32_t sv102_platform_id;
    char *sv102_name;
    uint32_t sv102_version_major;
    uint32_t sv102_version_minor;
    uint32_t sv102_type;
    char *sv102_comment;
    uint32_t sv102_users;
    int32_t sv102_disc;
    uint32_t sv102_hidden;
    uint32_t sv102_announce;
    uint32_t sv102_anndelta;
    uint32_t sv102_licenses;
    char *sv102_userpath;
};
struct SERVER_INFO_402 {
    uint32_t sv402_ulist_mtime, sv402_glist_mtime, sv402_alist_mtime;
    char *sv402_alerts;
    uint32_t sv402_security, sv402_numadmin, sv402_lanmask;
    char *sv402_guestacct;
    uint32_t sv402_chdevs, sv402_chdevq, sv402_chdevjobs, sv402_connections, sv402_shares,
        sv402_openfiles, sv402_sessopens, sv402_sessvcs, sv402_sessreqs, sv402_opensearch,
        sv402_activelocks, sv402_numreqbuf, sv402_sizreqbuf, sv402_numbigbuf, sv402_numfiletasks,
        sv402_alertsched, sv402_erroralert, sv402_logonalert, sv402_accessalert, sv402_diskalert,
        sv402_netioalert, sv402_maxauditsz;
    char *sv402_srvheuristics;
};
struct SERVER_INFO_403 {
    uint32_t sv403_ulist_mtime, sv403_glist_mtime, sv403_alist_mtime;
    char *sv403_alerts;
    uint32_t sv403_security, sv403_numadmin, sv403_lanmask;
    char *sv403_guestacct;
    uint32_t sv403_chdevs, sv403_chdevq, sv403_chdevjobs, sv403_connections, sv403_shares,
        sv403_openfiles, sv403_sessopens, sv403_sessvcs, sv403_sessreqs, sv403_opensearch,
        sv403_activelocks, sv403_numreqbuf, sv403_sizreqbuf, sv403_numbigbuf, sv403_numfiletasks,
        sv403_alertsched, sv403_erroralert, sv403_logonalert, sv403_accessalert, sv403_diskalert,
        sv403_netioalert, sv403_maxauditsz;
    char *sv403_srvheuristics;
    uint32_t sv403_auditedevents, sv403_autoprofile;
    char *sv403_autopath;
};
// Levels 502, 503 and 599 are runs of 32-bit settings around one string: the settings are
// kept as arrays in wire order.
struct SERVER_INFO_502 {
    uint32_t sv502_values[18];
};
struct SERVER_INFO_503 {
    uint32_t sv503_values[18]; // as level 502
    char *sv503_domain;
    uint32_t sv503_more[23];
};
struct SERVER_INFO_599 {
    uint32_t sv599_values[18];
    char *sv599_domain;
    uint32_t sv599_more[37];
};
struct SERVER_INFO_1005 {
    char *sv1005_comment;
};
// The one-value levels (1010, 1016, 1017, 1018, 1107, 1501 ...).
struct SERVER_INFO_VALUE {
    uint32_t value;
};
struct alignas(4) DISK_INFO { // aligned as its wire counts
    char Disk[6]; // a drive name such as "C:" and its terminator (room for 3 UTF-16 units)
};
struct STAT_SERVER_0 {
    uint32_t sts0_start, sts0_fopens, sts0_devopens, sts0_jobsqueued, sts0_sopens, sts0_stimedout,
        sts0_serrorout, sts0_pwerrors, sts0_permerrors, sts0_syserrors, sts0_bytessent_low,
        sts0_bytessent_high, sts0_bytesrcvd_low, sts0_bytesrcvd_high, sts0_avresponse,
        sts0_reqbufneed, sts0_bigbufneed;
};
struct SERVER_TRANSPORT_INFO_0 {
    uint32_t svti0_numberofvcs;
    char *svti0_transportname;
    unsigned char *svti0_transportaddress;
    uint32_t svti0_transportaddresslength;
    char *svti0_networkaddress;
};
struct TIME_OF_DAY_INFO {
    uint32_t tod_elapsedt, tod_msecs, tod_hours, tod_mins, tod_secs, tod_hunds;
    int32_t tod_timezone;
    uint32_t tod_tinterval, tod_day, tod_month, tod_year, tod_weekday;
};
struct ADT_SECURITY_DESCRIPTOR {
    uint32_t Length;
    unsigned char *Buffer;
};

// ---- Containers and enumeration structures ------------------------------------------------

template <class R> struct Container {
    uint32_t EntriesRead;
    R *Buffer;
};
using CHARDEV_INFO_0_CONTAINER = Container<CHARDEV_INFO_0>;
using CHARDEV_INFO_1_CONTAINER = Container<CHARDEV_INFO_1>;
using CHARDEVQ_INFO_0_CONTAINER = Container<CHARDEVQ_INFO_0>;
using CHARDEVQ_INFO_1_CONTAINER = Container<CHARDEVQ_INFO_1>;
using CONNECT_INFO_0_CONTAINER = Container<CONNECTION_INFO_0>;
using CONNECT_INFO_1_CONTAINER = Container<CONNECTION_INFO_1>;
using FILE_INFO_2_CONTAINER = Container<FILE_INFO_2>;
using FILE_INFO_3_CONTAINER = Container<FILE_INFO_3>;
using SESSION_INFO_0_CONTAINER = Container<SESSION_INFO_0>;
using SESSION_INFO_1_CONTAINER = Container<SESSION_INFO_1>;
using SESSION_INFO_2_CONTAINER = Container<SESSION_INFO_2>;
using SESSION_INFO_10_CONTAINER = Container<SESSION_INFO_10>;
using SHARE_INFO_0_CONTAINER = Container<SHARE_INFO_0>;
using SHARE_INFO_1_CONTAINER = Container<SHARE_INFO_1>;
using SHARE_INFO_2_CONTAINER = Container<SHARE_INFO_2>;
using SHARE_INFO_502_CONTAINER = Container<SHARE_INFO_502>;
using SERVER_XPORT_INFO_0_CONTAINER = Container<SERVER_TRANSPORT_INFO_0>;
using DISK_ENUM_CONTAINER = Container<DISK_INFO>;

struct CHARDEV_ENUM_STRUCT {
    uint32_t Level;
    union {
        CHARDEV_INFO_0_CONTAINER *Level0;
        CHARDEV_INFO_1_CONTAINER *Level1;
    } CharDevInfo;
};
struct CHARDEVQ_ENUM_STRUCT {
    uint32_t Level;
    union {
        CHARDEVQ_INFO_0_CONTAINER *Level0;
        CHARDEVQ_INFO_1_CONTAINER *Level1;
    } CharDevQInfo;
};
struct CONNECT_ENUM_STRUCT {
    uint32_t Level;
    union {
        CONNECT_INFO_0_CONTAINER *Level0;
        CONNECT_INFO_1_CONTAINER *Level1;
    } ConnectInfo;
};
struct FILE_ENUM_STRUCT {
    uint32_t Level;
    union {
        FILE_INFO_2_CONTAINER *Level2;
        FILE_INFO_3_CONTAINER *Level3;
    } FileInfo;
};
struct SESSION_ENUM_STRUCT {
    uint32_t Level;
    union {
        SESSION_INFO_0_CONTAINER *Level0;
        SESSION_INFO_1_CONTAINER *Level1;
        SESSION_INFO_2_CONTAINER *Level2;
        SESSION_INFO_10_CONTAINER *Level10;
    } SessionInfo;
};
struct SHARE_ENUM_STRUCT {
    uint32_t Level;
    union {
        SHARE_INFO_0_CONTAINER *Level0;
        SHARE_INFO_1_CONTAINER *Level1;
        SHARE_INFO_2_CONTAINER *Level2;
        SHARE_INFO_502_CONTAINER *Level502;
    } ShareInfo;
};
struct SERVER_XPORT_ENUM_STRUCT {
    uint32_t Level;
    union {
        SERVER_XPORT_INFO_0_CONTAINER *Level0;
    } XportInfo;
};

// ---- Information unions by level ----------------------------------------------------------

union CHARDEV_INFO {
    CHARDEV_INFO_0 *CharDevInfo0;
    CHARDEV_INFO_1 *CharDevInfo1;
};
union CHARDEVQ_INFO {
    CHARDEVQ_INFO_0 *CharDevQInfo0;
    CHARDEVQ_INFO_1 *CharDevQInfo1;
    CHARDEVQ_INFO_1002 *CharDevQInfo1002;
    CHARDEVQ_INFO_1003 *CharDevQInfo1003;
};
union FILE_INFO {
    FILE_INFO_2 *FileInfo2;
    FILE_INFO_3 *FileInfo3;
};
union SHARE_INFO {
    SHARE_INFO_0 *ShareInfo0;
    SHARE_INFO_1 *ShareInfo1;
    SHARE_INFO_2 *ShareInfo2;
    SHARE_INFO_502 *ShareInfo502;
    SHARE_INFO_1004 *ShareInfo1004;
    SHARE_INFO_1006 *ShareInfo1006;
    SHARE_INFO_1501 *ShareInfo1501;
};
union SERVER_INFO {
    SERVER_INFO_100 *ServerInfo100;
    SERVER_INFO_101 *ServerInfo101;
    SERVER_INFO_102 *ServerInfo102;
    SERVER_INFO_402 *ServerInfo402;
    SERVER_INFO_403 *ServerInfo403;
    SERVER_INFO_502 *ServerInfo502;
    SERVER_INFO_503 *ServerInfo503;
    SERVER_INFO_599 *ServerInfo599;
    SERVER_INFO_1005 *ServerInfo1005;
    SERVER_INFO_VALUE *ServerInfoValue; // every one-value level
};

// The one-value levels of the server-information union.
extern const uint32_t ServerValueLevels[];
extern const uint32_t ServerValueLevelCount;

// ---- Operations -----------------------------------------------------------------------------

enum Opnum : uint32_t {
    NetrCharDevEnum_op = 0,
    NetrCharDevGetInfo_op,
    NetrCharDevControl_op,
    NetrCharDevQEnum_op,
    NetrCharDevQGetInfo_op,
    NetrCharDevQSetInfo_op,
    NetrCharDevQPurge_op,
    NetrCharDevQPurgeSelf_op,
    NetrConnectionEnum_op,
    NetrFileEnum_op,
    NetrFileGetInfo_op,
    NetrFileClose_op,
    NetrSessionEnum_op,
    NetrSessionDel_op,
    NetrShareAdd_op,
    NetrShareEnum_op,
    NetrShareGetInfo_op,
    NetrShareSetInfo_op,
    NetrShareDel_op,
    NetrShareDelSticky_op,
    NetrShareCheck_op,
    NetrServerGetInfo_op,
    NetrServerSetInfo_op,
    NetrServerDiskEnum_op,
    NetrServerStatisticsGet_op,
    NetrServerTransportAdd_op,
    NetrServerTransportEnum_op,
    NetrServerTransportDel_op,
    NetrRemoteTOD_op,
    I_NetrServerSetServiceBits_op,
    NetprPathType_op,
    NetprPathCanonicalize_op,
    NetprPathCompare_op,
    NetprNameValidate_op,
    NetprNameCanonicalize_op,
    NetprNameCompare_op,
    NetrShareEnumSticky_op,
    NetrShareDelStart_op,
    NetrShareDelCommit_op,
    NetrpGetFileSecurity_op,
    NetrpSetFileSecurity_op,
    OperationCount
};

// The interface record of the client side (the server builds its own over the same identity).
extern const RpcInterfaceRecord ClientRecord;

// The one description: operations in number order. The share-deletion handle of operations 37
// and 38 runs down through the routine given here (set by the server before first use; null
// on a client).
ndrstub::Stubs &stubs();
void set_share_del_rundown(NdrRundownFn rundown);
// Client calls bind through their server name with these routines (set by the client library).
void set_client_binding(RPC_BINDING_HANDLE (*bind)(void *server),
                        void (*unbind)(void *server, RPC_BINDING_HANDLE binding));

// Types that the tests look at by name.
const ndrdesc::Type *share_info_502_type();
const ndrdesc::Type *share_enum_struct_type();

} // namespace srvsvc
