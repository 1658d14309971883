// Remote administration dispatch: the API table, the checks before a handler runs, the
// descriptor fix-ups, the status-only reply and the handlers of APIs this server does not serve.
#include "srvtrans/rapapi.h"

#include "srvtrans/accessapi.h"
#include "srvtrans/admcmd.h"
#include "srvtrans/canonapi.h"
#include "srvtrans/fileapi.h"
#include "srvtrans/groupapi.h"
#include "srvtrans/netlogonapi.h"
#include "srvtrans/rplapi.h"
#include "srvtrans/sesapi.h"
#include "srvtrans/shareapi.h"
#include "srvtrans/srvenum.h"
#include "srvtrans/srvinfo.h"
#include "srvtrans/statapi.h"
#include "srvtrans/svcapi.h"
#include "srvtrans/userapi.h"
#include "srvtrans/wkstaapi.h"
#include "srvtrans/prapi.h"

#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/eventlog.h"
#include "srvsmb/smbwork.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transsend.h"

namespace {

constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kSendFailed = 0xC0982001;
constexpr uint32_t kUnsupportedEvent = 6280;
constexpr uint32_t kEventHead = 52;
constexpr int kActApiWord = 24; // activity record: the command word, here the API number

// Data descriptors put in place of the client's by trans_descfixup.
char k_raw[] = "K";
char k_stats[] = "DDDDDDDDDDDDDDDDDDDDDDDDDDDDD"; // 29 D
char k_stats2[] = "DDDDDDDDDDDDDDDDD";            // 17 D

// Replaces the data descriptor: in place, or, for the copies of a pending transaction, by an
// owned copy (the record frees what it owns).
int replace_desc(TransRequest *tr, char *with, int mode) {
    if (mode == 1) {
        if (tr->ownddesc)
            lmfree(tr->ddesc);
        tr->ddesc = with;
        tr->ownddesc = 0;
        return 0;
    }
    char *copy = lmstrdup(with);
    if (!copy)
        return -1;
    if (tr->ownddesc)
        lmfree(tr->ddesc);
    tr->ddesc = copy;
    tr->ownddesc = 1;
    return 0;
}

// The last 'e' of the descriptor becomes 'h', when the next letter is 'h' if asked.
void last_e_to_h(char *desc, bool only_before_h) {
    if (!desc)
        return;
    char *e = strrchr(desc, 'e');
    if (e && (!only_before_h || e[1] == 'h'))
        *e = 'h';
}

bool anonymous(const SmbSession *s) {
    return !s->curuser || (s->curuser->flags & SES_USER_ANON);
}

void bump(uint32_t offset) {
    if (Scnts)
        Shmem_bump(offset, 1);
}

} // namespace

const RapApiEntry rap_apitable[RAP_NAPI] = {
    /*   0 */ {rap_shareenum, 0x2, "WrLeh"},
    /*   1 */ {rap_sharegetinfo, 0x4, "zWrLh"},
    /*   2 */ {rap_sharesetinfo, 0x0, "zWsTP"},
    /*   3 */ {rap_shareadd, 0x0, "WsT"},
    /*   4 */ {rap_sharedel, 0x0, "zW"},
    /*   5 */ {rap_sharecheck, 0x0, "zh"},
    /*   6 */ {rap_sessionenum, 0x2, "WrLeh"},
    /*   7 */ {rap_sessiongetinfo, 0x4, "zWrLh"},
    /*   8 */ {rap_sessiondel, 0x0, "zW"},
    /*   9 */ {conn_enum, 0x2, "zWrLeh"},
    /*  10 */ {file_enum, 0x2, "zWrLeh"},
    /*  11 */ {file_getinfo16, 0x4, "WWrLh"},
    /*  12 */ {file_close16, 0x0, "W"},
    /*  13 */ {rap_servergetinfo, 0x4, "WrLh"},
    /*  14 */ {rap_serversetinfo, 0x0, "WsTP"},
    /*  15 */ {rap_serverdiskenum, 0x2, "WrLeh"},
    /*  16 */ {rap_serveradmincommand, 0x0, "zhrLeh"},
    /*  17 */ {rap_unsupported, 0x0, "h"},
    /*  18 */ {rap_unsupported, 0x0, "zz"},
    /*  19 */ {rap_unsupported, 0x0, "h"},
    /*  20 */ {rap_unsupported, 0x0, "zz"},
    /*  21 */ {chardev_enum, 0x2, "WrLeh"},
    /*  22 */ {rap_unsupported, 0x4, "zWrLh"},
    /*  23 */ {rap_unsupported, 0x0, "zW"},
    /*  24 */ {rap_unsupported, 0x2, "zWrLeh"},
    /*  25 */ {rap_unsupported, 0x4, "zzWrLh"},
    /*  26 */ {rap_unsupported, 0x0, "zWsTP"},
    /*  27 */ {rap_unsupported, 0x0, "z"},
    /*  28 */ {rap_unsupported, 0x0, "zz"},
    /*  29 */ {rap_unsupported, 0x2, "WrLeh"},
    /*  30 */ {rap_unsupported, 0x4, "zWrLh"},
    /*  31 */ {rap_unsupported, 0x0, "zW"},
    /*  32 */ {rap_unsupported, 0x0, "zW"},
    /*  33 */ {rap_unsupported, 0x0, "zzW"},
    /*  34 */ {rap_unsupported, 0x0, "z"},
    /*  35 */ {msg_send, 0x0, "zsT"},
    /*  36 */ {rap_unsupported, 0x0, "zz"},
    /*  37 */ {rap_unsupported, 0x0, "zW"},
    /*  38 */ {rap_unsupported, 0x0, "rLh"},
    /*  39 */ {rap_serviceenum, 0x2, "WrLeh"},
    /*  40 */ {rap_serviceinstall, 0x0, "zF88sg88T"},
    /*  41 */ {rap_servicecontrol, 0x0, "zWWrL"},
    /*  42 */ {rap_accessenum, 0x2, "zWWrLeh"},
    /*  43 */ {access_get, 0x4, "zWrLh"},
    /*  44 */ {access_set, 0x0, "zWsTP"},
    /*  45 */ {access_add, 0x0, "WsT"},
    /*  46 */ {access_del, 0x0, "z"},
    /*  47 */ {group_enum, 0x2, "WrLeh"},
    /*  48 */ {group_add, 0x0, "WsT"},
    /*  49 */ {group_del, 0x0, "z"},
    /*  50 */ {group_adduser, 0x0, "zz"},
    /*  51 */ {group_deluser, 0x0, "zz"},
    /*  52 */ {group_getusers, 0x0, "zWrLeh"},
    /*  53 */ {user_enum, 0x2, "WrLeh"},
    /*  54 */ {user_add, 0x0, "WsTW"},
    /*  55 */ {user_del, 0x0, "z"},
    /*  56 */ {user_getinfo, 0x4, "zWrLh"},
    /*  57 */ {user_setinfo, 0x0, "zWsTPW"},
    /*  58 */ {user_passwordset, 0x8, "zb16b16W"},
    /*  59 */ {user_getgroups, 0x0, "zWrLeh"},
    /*  60 */ {rap_unsupported, 0x0, "zzirL"},
    /*  61 */ {rap_unsupported, 0x0, "zD"},
    /*  62 */ {rap_unsupported, 0x0, "zzzW"},
    /*  63 */ {rap_wkstagetinfo, 0x4, "WrLh"},
    /*  64 */ {rap_unsupported, 0x0, "WsTP"},
    /*  65 */ {rap_useenum, 0x2, "WrLeh"},
    /*  66 */ {rap_unsupported, 0x0, "WsT"},
    /*  67 */ {rap_unsupported, 0x0, "zW"},
    /*  68 */ {rap_usegetinfo, 0x4, "zWrLh"},
    /*  69 */ {rap_printq_enum, 0x2, "WrLeh"},
    /*  70 */ {rap_printq_getinfo, 0x4, "zWrLh"},
    /*  71 */ {rap_printq_setinfo, 0x0, "zWsTP"},
    /*  72 */ {rap_printq_add, 0x0, "WsT"},
    /*  73 */ {rap_printq_del, 0x0, "z"},
    /*  74 */ {rap_printq_pause, 0x0, "z"},
    /*  75 */ {rap_printq_continue, 0x0, "z"},
    /*  76 */ {rap_printjob_enum, 0x2, "zWrLeh"},
    /*  77 */ {rap_printjob_getinfo, 0x4, "WWrLh"},
    /*  78 */ {rap_printjob_setinfo, 0x0, "WWsTP"},
    /*  79 */ {rap_unsupported, 0x0, "zsTF129g129h"},
    /*  80 */ {rap_unsupported, 0x0, "W"},
    /*  81 */ {rap_printjob_del, 0x0, "W"},
    /*  82 */ {rap_printjob_pause, 0x0, "W"},
    /*  83 */ {rap_printjob_continue, 0x0, "W"},
    /*  84 */ {rap_printdest_enum, 0x2, "WrLeh"},
    /*  85 */ {rap_printdest_getinfo, 0x4, "zWrLh"},
    /*  86 */ {rap_printdest_control, 0x0, "zW"},
    /*  87 */ {rap_unsupported, 0x0, "zDW"},
    /*  88 */ {rap_unsupported, 0x0, "zDrLD"},
    /*  89 */ {rap_statisticsget, 0x0, "rLeh"},
    /*  90 */ {rap_statisticsclear, 0x0, ""},
    /*  91 */ {rap_remotetod, 0x0, "rL"},
    /*  92 */ {netbios_enum, 0x2, "WrLeh"},
    /*  93 */ {rap_unsupported, 0x4, "zWrLh"},
    /*  94 */ {rap_serverenum, 0x2, "WrLeh"},
    /*  95 */ {rap_unsupported, 0x2, "WrLeh"},
    /*  96 */ {rap_servicegetinfo, 0x4, "zWrLh"},
    /*  97 */ {rap_unsupported, 0x0, "Di"},
    /*  98 */ {rap_unsupported, 0x0, "Di"},
    /*  99 */ {rap_unsupported, 0x0, "Dhi"},
    /* 100 */ {rap_unsupported, 0x0, "zTsWii"},
    /* 101 */ {rap_unsupported, 0x0, "Dzi"},
    /* 102 */ {rap_unsupported, 0x0, "DTsi"},
    /* 103 */ {rap_printq_purge, 0x0, "z"},
    /* 104 */ {rap_serverenum2, 0x8, "WrLehDz"},
    /* 105 */ {rap_unsupported, 0x0, "zzh"},
    /* 106 */ {group_getinfo, 0x0, "zWrLh"},
    /* 107 */ {group_setinfo, 0x0, "zWsTP"},
    /* 108 */ {group_setusers, 0x0, "zWsTW"},
    /* 109 */ {user_setgroups, 0x0, "zWsTW"},
    /* 110 */ {user_modalsget, 0x0, "WrLh"},
    /* 111 */ {user_modalsset, 0x0, "WsTP"},
    /* 112 */ {file_enum2, 0x0, "zzWrLehb8g8"},
    /* 113 */ {user_add2, 0x0, "WsTWW"},
    /* 114 */ {user_setinfo2, 0x0, "zWsTPWW"},
    /* 115 */ {user_passwordset2, 0x8, "zb16b16WW"},
    /* 116 */ {rap_unsupported, 0x0, "WrLehDz"},
    /* 117 */ {rap_unsupported, 0x0, "zzzrLe"},
    /* 118 */ {rap_unsupported, 0x0, "zzrLeh"},
    /* 119 */ {getdcname, 0x0, "zrL"},
    /* 120 */ {handle_getinfo, 0x0, "WWrLh"},
    /* 121 */ {handle_setinfo, 0x0, "WWsTP"},
    /* 122 */ {rap_statisticsget2, 0x0, "zDWDrLh"},
    /* 123 */ {rap_unsupported, 0x0, "DWrLh"},
    /* 124 */ {file_getinfo32, 0x0, "DWrLh"},
    /* 125 */ {file_close32, 0x0, "D"},
    /* 126 */ {rap_serverreqchallenge, 0x8, "zb8g8"},
    /* 127 */ {rap_serverauthenticate, 0x8, "zb8g8"},
    /* 128 */ {rap_serverpasswordset, 0x8, "zb12g12b16"},
    /* 129 */ {rap_accountdeltas, 0x8, "zb12g12b24WWrLehg24"},
    /* 130 */ {rap_accountsync, 0x8, "zb12g12DWrLehig24"},
    /* 131 */ {user_enum2, 0x2, "WrLDieh"},
    /* 132 */ {wksta_logon, 0x0, "zzWb54WrLh"},
    /* 133 */ {wksta_logoff, 0x8, "zzWb38WrLh"},
    /* 134 */ {rap_unsupported, 0x0, "WrLeh"},
    /* 135 */ {rap_unsupported, 0x0, "zb16g16DhDDrLeh"},
    /* 136 */ {canon_pathtype, 0x0, "ziD"},
    /* 137 */ {canon_path, 0x0, "zrLziDD"},
    /* 138 */ {canon_pathcompare, 0x0, "zzDD"},
    /* 139 */ {canon_namevalidate, 0x0, "zWD"},
    /* 140 */ {canon_name, 0x0, "zrLWD"},
    /* 141 */ {canon_namecompare, 0x0, "zzWD"},
    /* 142 */ {rap_unsupported, 0x0, "zb16g16DhDDrLeh"},
    /* 143 */ {rap_unsupported, 0x0, "WsT"},
    /* 144 */ {rap_unsupported, 0x0, "zWsTP"},
    /* 145 */ {rap_unsupported, 0x0, "z"},
    /* 146 */ {user_validate2, 0x0, "Wb62WWrLhWW"},
    /* 147 */ {rap_printjob_setinfo, 0x0, "WWsTP"},
    /* 148 */ {rap_unsupported, 0x0, ""},
    /* 149 */ {rap_unsupported, 0x0, ""},
    /* 150 */ {rap_unsupported, 0x0, ""},
    /* 151 */ {rap_unsupported, 0x0, ""},
    /* 152 */ {rap_unsupported, 0x0, ""},
    /* 153 */ {rap_unsupported, 0x0, ""},
    /* 154 */ {rap_unsupported, 0x0, ""},
    /* 155 */ {rap_unsupported, 0x0, ""},
    /* 156 */ {rap_unsupported, 0x0, ""},
    /* 157 */ {rap_unsupported, 0x0, ""},
    /* 158 */ {rap_unsupported, 0x0, ""},
    /* 159 */ {user_checkresponse, 0x0, "zb24b8"},
    /* 160 */ {rap_unsupported, 0x0, ""},
    /* 161 */ {rap_unsupported, 0x0, ""},
    /* 162 */ {rap_unsupported, 0x0, ""},
    /* 163 */ {rap_unsupported, 0x0, ""},
    /* 164 */ {rap_unsupported, 0x0, ""},
    /* 165 */ {rap_unsupported, 0x0, ""},
    /* 166 */ {rap_unsupported, 0x0, ""},
    /* 167 */ {rap_unsupported, 0x0, ""},
    /* 168 */ {rap_unsupported, 0x0, ""},
    /* 169 */ {rap_unsupported, 0x0, ""},
    /* 170 */ {rap_unsupported, 0x0, ""},
    /* 171 */ {rap_unsupported, 0x0, ""},
    /* 172 */ {rap_unsupported, 0x0, ""},
    /* 173 */ {rap_unsupported, 0x0, ""},
    /* 174 */ {rap_unsupported, 0x0, ""},
    /* 175 */ {rap_unsupported, 0x0, ""},
    /* 176 */ {rap_unsupported, 0x0, ""},
    /* 177 */ {rap_unsupported, 0x0, ""},
    /* 178 */ {rap_unsupported, 0x0, ""},
    /* 179 */ {rap_unsupported, 0x0, ""},
    /* 180 */ {rap_unsupported, 0x0, ""},
    /* 181 */ {rap_unsupported, 0x0, ""},
    /* 182 */ {rap_unsupported, 0x0, ""},
    /* 183 */ {rap_unsupported, 0x0, ""},
    /* 184 */ {rap_unsupported, 0x0, ""},
    /* 185 */ {rap_unsupported, 0x0, ""},
    /* 186 */ {rplapi_wkstaenum, 0x2, "WzWrLehb4g4"},
    /* 187 */ {rplapi_wkstagetinfo, 0x4, "zWrLh"},
    /* 188 */ {rplapi_wkstasetinfo, 0x0, "zWsTPW"},
    /* 189 */ {rplapi_wkstaadd, 0x0, "WsTW"},
    /* 190 */ {rplapi_wkstadel, 0x0, "zW"},
    /* 191 */ {rplapi_profileenum, 0x2, "WzWrLehb4g4"},
    /* 192 */ {rplapi_profilegetinfo, 0x4, "zWrLh"},
    /* 193 */ {rplapi_profilesetinfo, 0x0, "zWsTP"},
    /* 194 */ {rplapi_profileadd, 0x0, "WzsTW"},
    /* 195 */ {rplapi_profiledel, 0x0, "zW"},
    /* 196 */ {rplapi_profileclone, 0x0, "WzsTW"},
    /* 197 */ {rplapi_configenum, 0x2, "WrLehb4g4"},
    /* 198 */ {rap_unsupported, 0x0, ""},
    /* 199 */ {rap_unsupported, 0x0, ""},
    /* 200 */ {rap_unsupported, 0x0, ""},
    /* 201 */ {rap_unsupported, 0x0, ""},
    /* 202 */ {rap_unsupported, 0x0, ""},
    /* 203 */ {rap_unsupported, 0x0, ""},
    /* 204 */ {rap_unsupported, 0x0, ""},
    /* 205 */ {rap_unsupported, 0x0, ""},
    /* 206 */ {rap_unsupported, 0x0, ""},
    /* 207 */ {rap_unsupported, 0x0, ""},
    /* 208 */ {rap_unsupported, 0x0, ""},
    /* 209 */ {rap_unsupported, 0x8, "b12g12WWrLh"},
    /* 210 */ {rap_unsupported, 0x8, "b12g12D"},
    /* 211 */ {rap_unsupported, 0x0, "zzWWsTD"},
    /* 212 */ {rap_accountsreplicate, 0x0, "D"},
    /* 213 */ {rap_unsupported, 0x0, ""},
    /* 214 */ {rap_notserved, 0x8, "zsT"},
};

const char *const rap_apinames[RAP_NAPI] = {
    /*   0 */ "share enum",
    /*   1 */ "share get info",
    /*   2 */ "share set info",
    /*   3 */ "share add",
    /*   4 */ "share delete",
    /*   5 */ "share check",
    /*   6 */ "session enum",
    /*   7 */ "session get info",
    /*   8 */ "session delete",
    /*   9 */ "connection enum",
    /*  10 */ "file enum",
    /*  11 */ "file get info",
    /*  12 */ "file close",
    /*  13 */ "server get info",
    /*  14 */ "server set info",
    /*  15 */ "server disk enum",
    /*  16 */ "server admin cmd",
    /*  17 */ "audit file open",
    /*  18 */ "audit file clear",
    /*  19 */ "error log open",
    /*  20 */ "error log clear",
    /*  21 */ "char dev enum",
    /*  22 */ "char dev getinfo",
    /*  23 */ "char dev ctrl",
    /*  24 */ "char dev Q enum",
    /*  25 */ "char dev Q getinfo",
    /*  26 */ "char dev Q setinfo",
    /*  27 */ "char dev Q purge",
    /*  28 */ "char dev Q purgeself",
    /*  29 */ "msg name enum",
    /*  30 */ "msg name get info",
    /*  31 */ "msg name add",
    /*  32 */ "msg name delete",
    /*  33 */ "msg name forward",
    /*  34 */ "msg name unforward",
    /*  35 */ "msg buffer send",
    /*  36 */ "msg file send",
    /*  37 */ "msg log file set",
    /*  38 */ "msg log file get",
    /*  39 */ "service enum",
    /*  40 */ "service install",
    /*  41 */ "service control",
    /*  42 */ "access enum",
    /*  43 */ "access get info",
    /*  44 */ "access set info",
    /*  45 */ "access add",
    /*  46 */ "access delete",
    /*  47 */ "group enum",
    /*  48 */ "group add",
    /*  49 */ "group delete",
    /*  50 */ "group add user",
    /*  51 */ "group del user",
    /*  52 */ "group get users",
    /*  53 */ "user enum",
    /*  54 */ "user add",
    /*  55 */ "user delete",
    /*  56 */ "user get info",
    /*  57 */ "user set info",
    /*  58 */ "user password set",
    /*  59 */ "user get groups",
    /*  60 */ "wksta logon",
    /*  61 */ "wksta logoff",
    /*  62 */ "wksta set uid",
    /*  63 */ "wksta get info",
    /*  64 */ "wksta set info",
    /*  65 */ "use enum",
    /*  66 */ "use add",
    /*  67 */ "use delete",
    /*  68 */ "use get info",
    /*  69 */ "printq enum",
    /*  70 */ "printq get info",
    /*  71 */ "printq set info",
    /*  72 */ "printq add",
    /*  73 */ "printq delete",
    /*  74 */ "printq pause",
    /*  75 */ "printq continue",
    /*  76 */ "print job enum",
    /*  77 */ "print job get info",
    /*  78 */ "print job set info",
    /*  79 */ "print job add",
    /*  80 */ "print job schedule",
    /*  81 */ "print job delete",
    /*  82 */ "print job pause",
    /*  83 */ "print job continue",
    /*  84 */ "print dest enum",
    /*  85 */ "print dest get info",
    /*  86 */ "print dest control",
    /*  87 */ "profile save",
    /*  88 */ "profile load",
    /*  89 */ "statistics get",
    /*  90 */ "statistics clear",
    /*  91 */ "time of day",
    /*  92 */ "netbios enum",
    /*  93 */ "netbios get info",
    /*  94 */ "server enum",
    /*  95 */ "",
    /*  96 */ "service get info",
    /*  97 */ "",
    /*  98 */ "",
    /*  99 */ "",
    /* 100 */ "",
    /* 101 */ "",
    /* 102 */ "",
    /* 103 */ "printq purge",
    /* 104 */ "Server Enum II",
    /* 105 */ "AccessGetUserPerms ",
    /* 106 */ "GroupGetInfo",
    /* 107 */ "GroupSetInfo ",
    /* 108 */ "GroupSetUsers",
    /* 109 */ "UserSetGroups",
    /* 110 */ "UserModalsGet",
    /* 111 */ "UserModalsSet",
    /* 112 */ "File Enum II",
    /* 113 */ "UserAdd II",
    /* 114 */ "UserSetInfo II",
    /* 115 */ "UserPasswordSet II",
    /* 116 */ "",
    /* 117 */ "ConfigGet II",
    /* 118 */ "ConfigGetAll II",
    /* 119 */ "GetDCName",
    /* 120 */ "HandleGetInfo",
    /* 121 */ "HandleSetInfo",
    /* 122 */ "StatisticsGet II",
    /* 123 */ "",
    /* 124 */ "FileGetInfo2",
    /* 125 */ "FileClose2",
    /* 126 */ "ServerReqChallenge",
    /* 127 */ "ServerAuthenticate",
    /* 128 */ "ServerPasswordSet",
    /* 129 */ "AccountDeltas",
    /* 130 */ "AccountSync",
    /* 131 */ "UserEnum2",
    /* 132 */ "WkstaUserLogon",
    /* 133 */ "WkstaUserLogoff",
    /* 134 */ "LogonEnum",
    /* 135 */ "ErrorLogRead",
    /* 136 */ "path type",
    /* 137 */ "path canon",
    /* 138 */ "path compare",
    /* 139 */ "name validate",
    /* 140 */ "name canon",
    /* 141 */ "name compare",
    /* 142 */ "AuditRead",
    /* 143 */ "PrintDestAdd",
    /* 144 */ "PrintDestSetInfo",
    /* 145 */ "PrintDestDel",
    /* 146 */ "UserValidate2 ",
    /* 147 */ "PrintJobSetInfo",
    /* 148 */ "",
    /* 149 */ "",
    /* 150 */ "",
    /* 151 */ "",
    /* 152 */ "",
    /* 153 */ "",
    /* 154 */ "",
    /* 155 */ "",
    /* 156 */ "",
    /* 157 */ "",
    /* 158 */ "",
    /* 159 */ "",
    /* 160 */ "",
    /* 161 */ "Access Check",
    /* 162 */ "Alert Raise",
    /* 163 */ "Alert Start",
    /* 164 */ "Alert Stop",
    /* 165 */ "Audit Write",
    /* 166 */ "",
    /* 167 */ "ServiceStatus",
    /* 168 */ "",
    /* 169 */ "",
    /* 170 */ "",
    /* 171 */ "",
    /* 172 */ "",
    /* 173 */ "",
    /* 174 */ "",
    /* 175 */ "",
    /* 176 */ "",
    /* 177 */ "",
    /* 178 */ "",
    /* 179 */ "",
    /* 180 */ "",
    /* 181 */ "",
    /* 182 */ "AltSrvMessageBufferSend",
    /* 183 */ "AltSrvMessageFileSend",
    /* 184 */ "",
    /* 185 */ "",
    /* 186 */ "",
    /* 187 */ "",
    /* 188 */ "",
    /* 189 */ "",
    /* 190 */ "",
    /* 191 */ "",
    /* 192 */ "",
    /* 193 */ "",
    /* 194 */ "",
    /* 195 */ "",
    /* 196 */ "",
    /* 197 */ "",
    /* 198 */ "",
    /* 199 */ "",
    /* 200 */ "",
    /* 201 */ "",
    /* 202 */ "",
    /* 203 */ "",
    /* 204 */ "",
    /* 205 */ "",
    /* 206 */ "",
    /* 207 */ "",
    /* 208 */ "",
    /* 209 */ "AccountUpdate",
    /* 210 */ "AccountConfirmUpdate",
    /* 211 */ "ConfigSet",
    /* 212 */ "AccountsReplicate",
    /* 213 */ "",
    /* 214 */ "SamOEMChgPasswordUser2",
};

const RapApiEntry *rap_apientry(unsigned api) {
    return api < RAP_NAPI ? &rap_apitable[api] : nullptr;
}

int rap_dispatch(SmbRequest *req, int *status) {
    TransRequest *tr = req->tr_req;
    *status = 0;
    if (!tr)
        return -1;
    if (tr->api > RAP_MAXAPI) {
        rap_statusreply(req, 2142);
        return -1;
    }
    req->rwords[TRW_TOTALPARAM] = tr->maxparam;
    if (req->tr_param)
        memset(req->tr_param, 0, req->tr_paramlen);
    SmbSession *s = req->session;
    OZK_TRACE("%s --SMB--API-> %s\n", s ? s->clientname : "from ozk.ctrl", rap_apinames[tr->api]);
    if (s && s->activity)
        smb_put16(s->activity + kActApiWord, tr->api);
    int r = rap_apitable[tr->api].handler(req);
    if (r < 0)
        return -1;
    *status = r;
    return 0;
}

int rap_precheck(SmbRequest *req, unsigned api) {
    if (api == TR_NOAPI) {
        bump(SC_NONRAPTRANS);
        return 0;
    }
    if (api <= RAP_MAXAPI)
        bump(SC_RAPCOUNTS + 4 * api);
    const SmbSession *s = req->session;
    if (!s || (s->flags & SES_VOUCHED) || !anonymous(s))
        return 0;
    const RapApiEntry *e = rap_apientry(api);
    if (e && (e->flags & RAP_ANON))
        return 0;
    rap_statusreply(req, 5);
    return -1;
}

int trans_descfixup(TransRequest *tr, int mode) {
    switch (tr->api) {
    case 16:
    case 89:
    case 118:
    case 129:
    case 130:
    case 135:
    case 142:
        last_e_to_h(tr->pdesc, true);
        break;
    case 117:
        last_e_to_h(tr->pdesc, false);
        break;
    default:
        break;
    }
    switch (tr->api) {
    case 16:
    case 117:
    case 118:
    case 129:
    case 130:
    case 137:
    case 140:
        return replace_desc(tr, k_raw, mode);
    case 89:
        return replace_desc(tr, k_stats, mode);
    case 122:
        return replace_desc(tr, k_stats2, mode);
    default:
        return 0;
    }
}

int rap_statusreply(SmbRequest *req, int status) {
    unsigned char *p = static_cast<unsigned char *>(lmcalloc(1, 2));
    if (!p) {
        seterror(kNoMemory, 1, 8);
        return -1;
    }
    lmfree(req->tr_param);
    req->tr_param = p;
    req->tr_paramlen = 2;
    req->rwordcount = 10;
    memset(req->rwords, 0, sizeof(uint16_t) * TRW_SETUP);
    req->rwords[TRW_TOTALPARAM] = 2;
    if (trans_send(req, status) < 0) {
        seterror(kSendFailed, 2, 1);
        return -1;
    }
    return 0;
}

int rap_unsupported(SmbRequest *req) {
    const SmbSession *s = req->session;
    uint32_t n = req->request ? (req->recvlen ? req->recvlen : req->requestsize) : 0;
    if (n > kEventHead)
        n = kEventHead;
    SrvErrorLogWrite(kUnsupportedEvent, req->request, n, s ? s->clientname : "UNKNOWN", 1);
    switch (req->tr_req ? req->tr_req->api : 0) {
    case 24:
        return 2337;
    case 117:
    case 118:
    case 134:
    case 211:
        return 2142;
    default:
        return 50;
    }
}

int rap_accessenum(SmbRequest *) {
    return 50;
}

int rap_notserved(SmbRequest *) {
    return 50;
}
