// The remote administration (RAP) client engine and the Net API calls for servers and shares.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// One call to a server's \PIPE\LANMAN: api number, parameter, data and auxiliary descriptors,
// the in-memory sizes of a data and an auxiliary record (sizeof of the native record; 0 means
// 1), the server ("\\name"; null or empty: this server), then one argument per letter of the
// parameter descriptor except F. Arguments: W, L, P, T as unsigned, D as uint32_t, every other
// letter as a pointer. Returns a LAN Manager status.
unsigned NetRemoteApi(unsigned api, const char *pdesc, const char *ddesc, const char *adesc,
                      unsigned dsize, unsigned asize, const char *server, ...);

// The transaction under NetRemoteApi: lmtransactp's arguments. Tests put a function here in place
// of the redirector; null (the redirector) otherwise.
typedef int (*RapTransactFn)(const char *server, const void *params, uint16_t plen,
                             const void *data, uint16_t dlen, void *rparams, uint16_t rpsize,
                             uint16_t *rplen, void *rdata, uint16_t rdsize, uint16_t *rdlen);
extern RapTransactFn rap_transact_hook;

// ---- Records ------------------------------------------------------------------------------
// One native record per data descriptor and level; pointer fields are native pointers.

typedef struct share_info_0 { // "B13"
    char shi0_netname[13];
} share_info_0;

typedef struct share_info_1 { // "B13BWz"
    char shi1_netname[13];
    char shi1_pad1;
    uint16_t shi1_type;
    char *shi1_remark;
} share_info_1;

typedef struct share_info_2 { // "B13BWzWWWzB9B"
    char shi2_netname[13];
    char shi2_pad1;
    uint16_t shi2_type;
    char *shi2_remark;
    uint16_t shi2_permissions;
    uint16_t shi2_max_uses;
    uint16_t shi2_current_uses;
    char *shi2_path;
    char shi2_passwd[9];
    char shi2_pad2;
} share_info_2;

typedef struct server_info_0 { // "B16"
    char sv0_name[16];
} server_info_0;

typedef struct server_info_1 { // "B16BBDz"
    char sv1_name[16];
    unsigned char sv1_version_major;
    unsigned char sv1_version_minor;
    uint32_t sv1_type;
    char *sv1_comment;
} server_info_1;

typedef struct server_info_2 { // "B16BBDzDDDWWzWWWWWWWB21BzWWWWWWWWWWWWWWWWWWWWWWz"
    char sv2_name[16];
    unsigned char sv2_version_major;
    unsigned char sv2_version_minor;
    uint32_t sv2_type;
    char *sv2_comment;
    uint32_t sv2_ulist_mtime;
    uint32_t sv2_glist_mtime;
    uint32_t sv2_alist_mtime;
    uint16_t sv2_users;
    uint16_t sv2_disc;
    char *sv2_alerts;
    uint16_t sv2_security;
    uint16_t sv2_auditing;
    uint16_t sv2_numadmin;
    uint16_t sv2_lanmask;
    uint16_t sv2_hidden;
    uint16_t sv2_announce;
    uint16_t sv2_anndelta;
    char sv2_guestacct[21];
    char sv2_pad1;
    char *sv2_userpath;
    uint16_t sv2_chdevs;
    uint16_t sv2_chdevq;
    uint16_t sv2_chdevjobs;
    uint16_t sv2_connections;
    uint16_t sv2_shares;
    uint16_t sv2_openfiles;
    uint16_t sv2_sessopens;
    uint16_t sv2_sessvcs;
    uint16_t sv2_sessreqs;
    uint16_t sv2_opensearch;
    uint16_t sv2_activelocks;
    uint16_t sv2_numreqbuf;
    uint16_t sv2_sizreqbuf;
    uint16_t sv2_numbigbuf;
    uint16_t sv2_numfiletasks;
    uint16_t sv2_alertsched;
    uint16_t sv2_erroralert;
    uint16_t sv2_logonalert;
    uint16_t sv2_accessalert;
    uint16_t sv2_diskalert;
    uint16_t sv2_netioalert;
    uint16_t sv2_maxauditsz;
    char *sv2_srvheuristics;
} server_info_2;

typedef struct server_info_3 { // the level-2 fields, then "DWz"
    char sv3_name[16];
    unsigned char sv3_version_major;
    unsigned char sv3_version_minor;
    uint32_t sv3_type;
    char *sv3_comment;
    uint32_t sv3_ulist_mtime;
    uint32_t sv3_glist_mtime;
    uint32_t sv3_alist_mtime;
    uint16_t sv3_users;
    uint16_t sv3_disc;
    char *sv3_alerts;
    uint16_t sv3_security;
    uint16_t sv3_auditing;
    uint16_t sv3_numadmin;
    uint16_t sv3_lanmask;
    uint16_t sv3_hidden;
    uint16_t sv3_announce;
    uint16_t sv3_anndelta;
    char sv3_guestacct[21];
    char sv3_pad1;
    char *sv3_userpath;
    uint16_t sv3_chdevs;
    uint16_t sv3_chdevq;
    uint16_t sv3_chdevjobs;
    uint16_t sv3_connections;
    uint16_t sv3_shares;
    uint16_t sv3_openfiles;
    uint16_t sv3_sessopens;
    uint16_t sv3_sessvcs;
    uint16_t sv3_sessreqs;
    uint16_t sv3_opensearch;
    uint16_t sv3_activelocks;
    uint16_t sv3_numreqbuf;
    uint16_t sv3_sizreqbuf;
    uint16_t sv3_numbigbuf;
    uint16_t sv3_numfiletasks;
    uint16_t sv3_alertsched;
    uint16_t sv3_erroralert;
    uint16_t sv3_logonalert;
    uint16_t sv3_accessalert;
    uint16_t sv3_diskalert;
    uint16_t sv3_netioalert;
    uint16_t sv3_maxauditsz;
    char *sv3_srvheuristics;
    uint32_t sv3_auditedevents;
    uint16_t sv3_autoprofile;
    char *sv3_autopath;
} server_info_3;

typedef struct session_info_0 { // "z"
    char *sesi0_cname;
} session_info_0;

typedef struct session_info_1 { // "zzWWWDDD"
    char *sesi1_cname;
    char *sesi1_username;
    uint16_t sesi1_num_conns;
    uint16_t sesi1_num_opens;
    uint16_t sesi1_num_users;
    uint32_t sesi1_time;
    uint32_t sesi1_idle_time;
    uint32_t sesi1_user_flags;
} session_info_1;

typedef struct session_info_2 { // "zzWWWDDDz"
    char *sesi2_cname;
    char *sesi2_username;
    uint16_t sesi2_num_conns;
    uint16_t sesi2_num_opens;
    uint16_t sesi2_num_users;
    uint32_t sesi2_time;
    uint32_t sesi2_idle_time;
    uint32_t sesi2_user_flags;
    char *sesi2_cltype_name;
} session_info_2;

typedef struct session_info_10 { // "zzDD"
    char *sesi10_cname;
    char *sesi10_username;
    uint32_t sesi10_time;
    uint32_t sesi10_idle_time;
} session_info_10;

typedef struct connection_info_0 { // "W"
    uint16_t coni0_id;
} connection_info_0;

typedef struct connection_info_1 { // "WWWWDzz"
    uint16_t coni1_id;
    uint16_t coni1_type;
    uint16_t coni1_num_opens;
    uint16_t coni1_num_users;
    uint32_t coni1_time;
    char *coni1_username;
    char *coni1_netname;
} connection_info_1;

typedef struct file_info_0 { // "W"
    uint16_t fi0_id;
} file_info_0;

typedef struct file_info_1 { // "WWWzz"
    uint16_t fi1_id;
    uint16_t fi1_permissions;
    uint16_t fi1_num_locks;
    char *fi1_pathname;
    char *fi1_username;
} file_info_1;

typedef struct file_info_2 { // "D"
    uint32_t fi2_id;
} file_info_2;

typedef struct file_info_3 { // "DWWzz"
    uint32_t fi3_id;
    uint16_t fi3_permissions;
    uint16_t fi3_num_locks;
    char *fi3_pathname;
    char *fi3_username;
} file_info_3;

typedef struct time_of_day_info { // "DDBBBBWWBBWB"
    uint32_t tod_elapsedt;
    uint32_t tod_msecs;
    unsigned char tod_hours;
    unsigned char tod_mins;
    unsigned char tod_secs;
    unsigned char tod_hunds;
    uint16_t tod_timezone;
    uint16_t tod_tinterval;
    unsigned char tod_day;
    unsigned char tod_month;
    uint16_t tod_year;
    unsigned char tod_weekday;
} time_of_day_info;

typedef struct logon_info_0 { // "B21B"
    char lgi0_name[21];
    char lgi0_pad1;
} logon_info_0;

typedef struct logon_info_2 { // "B21BzzzD"
    char lgi2_name[21];
    char lgi2_pad1;
    char *lgi2_computer;
    char *lgi2_fullname;
    char *lgi2_usrcomment;
    uint32_t lgi2_logontime;
} logon_info_2;

typedef struct profile_load_info { // "WDzD"
    uint16_t pli_status;
    uint32_t pli_code;
    char *pli_text;
    uint32_t pli_reserved;
} profile_load_info;

typedef struct netbios_info_0 { // "B17"
    char nb0_net_name[17];
} netbios_info_0;

typedef struct netbios_info_1 { // "B17B9BBWWDWWW"
    char nb1_net_name[17];
    char nb1_driver_name[9];
    unsigned char nb1_lana_num;
    unsigned char nb1_pad_1;
    uint16_t nb1_driver_type;
    uint16_t nb1_net_status;
    uint32_t nb1_net_bandwidth;
    uint16_t nb1_max_sess;
    uint16_t nb1_max_ncbs;
    uint16_t nb1_max_names;
} netbios_info_1;

typedef struct config_info_0 { // "zz": the key and its new value
    char *cfgi0_key;
    char *cfgi0_data;
} config_info_0;

// ---- Calls --------------------------------------------------------------------------------

unsigned NetShareEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                      uint16_t *read, uint16_t *total);
unsigned NetShareGetInfo(const char *server, const char *share, unsigned level, char *buf,
                         unsigned buflen, uint16_t *needed);
// parmnum 0: buf holds a whole record; else buf holds the value of that field alone.
unsigned NetShareSetInfo(const char *server, const char *share, unsigned level, const char *buf,
                         unsigned buflen, int parmnum);
unsigned NetShareAdd(const char *server, unsigned level, const char *buf, unsigned buflen);
unsigned NetShareDel(const char *server, const char *share, unsigned reserved);
unsigned NetShareCheck(const char *server, const char *device, uint16_t *type);

unsigned NetServerGetInfo(const char *server, unsigned level, char *buf, unsigned buflen,
                          uint16_t *needed);
unsigned NetServerEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                       uint16_t *read, uint16_t *total);
unsigned NetServerEnum2(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint16_t *read, uint16_t *total, uint32_t type, const char *domain);

unsigned NetServerSetInfo(const char *server, unsigned level, const char *buf, unsigned buflen,
                          int parmnum);
unsigned NetServerDiskEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                           uint16_t *read, uint16_t *total);
unsigned NetServerAdminCommand(const char *server, const char *command, uint16_t *result, char *buf,
                               unsigned buflen, uint16_t *returned, uint16_t *available);

unsigned NetSessionEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                        uint16_t *read, uint16_t *total);
unsigned NetSessionGetInfo(const char *server, const char *client, unsigned level, char *buf,
                           unsigned buflen, uint16_t *needed);
unsigned NetSessionDel(const char *server, const char *client, unsigned reserved);
unsigned NetConnectionEnum(const char *server, const char *qualifier, unsigned level, char *buf,
                           unsigned buflen, uint16_t *read, uint16_t *total);

unsigned NetFileEnum(const char *server, const char *base, unsigned level, char *buf,
                     unsigned buflen, uint16_t *read, uint16_t *total);
// resume: 8 bytes (16-bit, 16-bit, 32-bit) sent and replaced by the server's next key.
unsigned NetFileEnum2(const char *server, const char *base, const char *user, unsigned level,
                      char *buf, unsigned buflen, uint16_t *read, uint16_t *total,
                      unsigned char *resume);
unsigned NetFileGetInfo(const char *server, unsigned id, unsigned level, char *buf, unsigned buflen,
                        uint16_t *needed);
unsigned NetFileGetInfo2(const char *server, uint32_t id, unsigned level, char *buf,
                         unsigned buflen, uint16_t *needed);
unsigned NetFileClose(const char *server, unsigned id);
unsigned NetFileClose2(const char *server, uint32_t id);

unsigned NetStatisticsGet(const char *server, char *buf, unsigned buflen, uint16_t *returned,
                          uint16_t *available);
unsigned NetStatisticsGet2(const char *server, const char *service, uint32_t reserved,
                           unsigned level, uint32_t options, char *buf, unsigned buflen,
                           uint16_t *available);
unsigned NetStatisticsClear(const char *server);
unsigned NetRemoteTOD(const char *server, char *buf, unsigned buflen);

unsigned NetGetDCName(const char *server, const char *domain, char *buf, unsigned buflen);
unsigned NetLogonEnum(const char *server, unsigned level, char *buf, unsigned buflen,
                      uint16_t *read, uint16_t *total);
unsigned NetProfileSave(const char *server, const char *name, uint32_t value, unsigned flags);
unsigned NetProfileLoad(const char *server, const char *name, uint32_t value, char *buf,
                        unsigned buflen, uint32_t reserved);
unsigned NetBiosEnum(const char *server, unsigned level, char *buf, unsigned buflen, uint16_t *read,
                     uint16_t *total);
unsigned NetBiosGetInfo(const char *server, const char *net, unsigned level, char *buf,
                        unsigned buflen, uint16_t *needed);

// lanman.ini of this machine.
unsigned NetConfigGet(const char *component, const char *parameter, char *buf, unsigned buflen,
                      uint16_t *length);
unsigned NetConfigGetAll(const char *component, char *buf, unsigned buflen, uint16_t *returned,
                         uint16_t *available);
// lanman.ini of a server.
unsigned NetConfigGet2(const char *server, const char *reserved, const char *component,
                       const char *parameter, char *buf, unsigned buflen, uint16_t *length);
unsigned NetConfigGetAll2(const char *server, const char *reserved, const char *component,
                          char *buf, unsigned buflen, uint16_t *returned, uint16_t *available);
unsigned NetConfigSet(const char *server, const char *reserved1, const char *component,
                      unsigned level, unsigned reserved2, const char *buf, unsigned buflen,
                      uint32_t reserved3);

// Copies *str to the end of the free area that runs from fixed_end to *free_end, moving
// *free_end down and *str to the copy; returns the bytes taken (a null string takes one NUL).
// 0 and *str null when it does not fit.
unsigned NetPackString(char **str, char *fixed_end, char **free_end);

// A text of length bytes (to its first NUL) to a user or computer name, to "*" (every computer)
// or to "DOMAIN*"; through server by RAP when it names another server.
unsigned NetMessageBufferSend(const char *server, const char *recipient, const char *text,
                              unsigned length);

// The audit and error-log calls: not supported (50); audlog_open 65.
unsigned NetAuditRead(...);
unsigned NetErrorLogRead(...);
unsigned NetErrorLogWrite(...);
unsigned audlog_open(...);

} // extern "C"
