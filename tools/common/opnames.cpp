// The name tables of the operation groups and of the task display.
#include "toolscommon/opnames.h"

#include "core/rpcopnames.h"
#include "core/scnts.h"

#include <array>
#include <stddef.h>

namespace {

struct OpName {
    int index;
    const char *name;
};

// A table of n places from a list of (index, name) pairs; places without a pair have no name.
template <size_t N, size_t M> constexpr std::array<const char *, N> spread(const OpName (&l)[M]) {
    std::array<const char *, N> t{};
    for (const OpName &e : l)
        t[size_t(e.index)] = e.name;
    return t;
}

// clang-format off
constexpr OpName smb_list[] = {
    {0x00, "mkdir"},
    {0x01, "rmdir"},
    {0x02, "open file"},
    {0x03, "create file"},
    {0x04, "close file"},
    {0x05, "flush file data"},
    {0x06, "del file"},
    {0x07, "rename file"},
    {0x08, "get file attr"},
    {0x09, "set file attr"},
    {0x0A, "read from file"},
    {0x0B, "write to file"},
    {0x0C, "lock bytes"},
    {0x0D, "unlock bytes"},
    {0x0E, "make temp file"},
    {0x0F, "make new file"},
    {0x10, "check dir path"},
    {0x11, "process exit"},
    {0x12, "seek in file"},
    {0x13, "lock and read"},
    {0x14, "write and unlock"},
    {0x1A, "read block raw"},
    {0x1B, "read block mpx"},
    {0x1C, "read block sec"},
    {0x1D, "write block raw"},
    {0x1E, "write block mpx"},
    {0x1F, "write block sec"},
    {0x20, "write complete"},
    {0x21, "query server info"},
    {0x22, "set expnd attr"},
    {0x23, "get expnd attr"},
    {0x24, "locking and X"},
    {0x25, "transaction"},
    {0x26, "trans secondary"},
    {0x27, "ioctl"},
    {0x28, "ioctl secondary"},
    {0x29, "copy file"},
    {0x2A, "move file"},
    {0x2B, "echo test"},
    {0x2C, "write and close"},
    {0x2D, "open and X"},
    {0x2E, "read and X"},
    {0x2F, "write and X"},
    {0x30, "change file size"},
    {0x31, "close and unuse"},
    {0x32, "transaction II"},
    {0x33, "trans II secondary"},
    {0x34, "find close"},
    {0x35, "find notify close"},
    {0x70, "net use"},
    {0x71, "net use /delete"},
    {0x72, "negotiate protocol"},
    {0x73, "session setup"},
    {0x74, "user log off"},
    {0x75, "net use and X"},
    {0x80, "disk attribute"},
    {0x81, "search directory"},
    {0x82, "find first file"},
    {0x83, "find unique file"},
    {0x84, "find close"},
    {0xA0, "Nt transaction"},
    {0xA1, "Nt transaction 2"},
    {0xA2, "Nt Create and X"},
    {0xA4, "Nt cancel"},
    {0xA5, "Nt rename SMB"},
    {0xC0, "open print file"},
    {0xC1, "write print file"},
    {0xC2, "close print file"},
    {0xC3, "print queue info"},
    {0xD0, "send one msg"},
    {0xD1, "send bcast msg"},
    {0xD2, "fwd user name"},
    {0xD3, "cancel fwd name"},
    {0xD4, "machine name"},
    {0xD5, "send start msg"},
    {0xD6, "send end msg"},
    {0xD7, "send msg txt"},
    {0xFF, "extended smb"},
};
constexpr OpName rap_list[] = {
    {0, "share enum"},
    {1, "share get info"},
    {2, "share set info"},
    {3, "share add"},
    {4, "share delete"},
    {5, "share check"},
    {6, "session enum"},
    {7, "session get info"},
    {8, "session delete"},
    {9, "connection enum"},
    {10, "file enum"},
    {11, "file get info"},
    {12, "file close"},
    {13, "server get info"},
    {14, "server set info"},
    {15, "server disk enum"},
    {16, "server admin cmd"},
    {17, "audit file open"},
    {18, "audit file clear"},
    {19, "error log open"},
    {20, "error log clear"},
    {21, "char dev enum"},
    {22, "char dev getinfo"},
    {23, "char dev ctrl"},
    {24, "char dev Q enum"},
    {25, "char dev Q getinfo"},
    {26, "char dev Q setinfo"},
    {27, "char dev Q purge"},
    {28, "char dev Q purgeself"},
    {29, "msg name enum"},
    {30, "msg name get info"},
    {31, "msg name add"},
    {32, "msg name delete"},
    {33, "msg name forward"},
    {34, "msg name unforward"},
    {35, "msg buffer send"},
    {36, "msg file send"},
    {37, "msg log file set"},
    {38, "msg log file get"},
    {39, "service enum"},
    {40, "service install"},
    {41, "service control"},
    {42, "access enum"},
    {43, "access get info"},
    {44, "access set info"},
    {45, "access add"},
    {46, "access delete"},
    {47, "group enum"},
    {48, "group add"},
    {49, "group delete"},
    {50, "group add user"},
    {51, "group del user"},
    {52, "group get users"},
    {53, "user enum"},
    {54, "user add"},
    {55, "user delete"},
    {56, "user get info"},
    {57, "user set info"},
    {58, "user password set"},
    {59, "user get groups"},
    {60, "wksta logon"},
    {61, "wksta logoff"},
    {62, "wksta set uid"},
    {63, "wksta get info"},
    {64, "wksta set info"},
    {65, "use enum"},
    {66, "use add"},
    {67, "use delete"},
    {68, "use get info"},
    {69, "printq enum"},
    {70, "printq get info"},
    {71, "printq set info"},
    {72, "printq add"},
    {73, "printq delete"},
    {74, "printq pause"},
    {75, "printq continue"},
    {76, "print job enum"},
    {77, "print job get info"},
    {78, "print job set info"},
    {79, "print job add"},
    {80, "print job schedule"},
    {81, "print job delete"},
    {82, "print job pause"},
    {83, "print job continue"},
    {84, "print dest enum"},
    {85, "print dest get info"},
    {86, "print dest control"},
    {87, "profile save"},
    {88, "profile load"},
    {89, "statistics get"},
    {90, "statistics clear"},
    {91, "time of day"},
    {92, "netbios enum"},
    {93, "netbios get info"},
    {94, "server enum"},
    {96, "service get info"},
    {103, "printq purge"},
    {104, "Server Enum II"},
    {105, "AccessGetUserPerms "},
    {106, "GroupGetInfo"},
    {107, "GroupSetInfo "},
    {108, "GroupSetUsers"},
    {109, "UserSetGroups"},
    {110, "UserModalsGet"},
    {111, "UserModalsSet"},
    {112, "File Enum II"},
    {113, "UserAdd II"},
    {114, "UserSetInfo II"},
    {115, "UserPasswordSet II"},
    {117, "ConfigGet II"},
    {118, "ConfigGetAll II"},
    {119, "GetDCName"},
    {120, "HandleGetInfo"},
    {121, "HandleSetInfo"},
    {122, "StatisticsGet II"},
    {124, "FileGetInfo2"},
    {125, "FileClose2"},
    {126, "ServerReqChallenge"},
    {127, "ServerAuthenticate"},
    {128, "ServerPasswordSet"},
    {129, "AccountDeltas"},
    {130, "AccountSync"},
    {131, "UserEnum2"},
    {132, "WkstaUserLogon"},
    {133, "WkstaUserLogoff"},
    {134, "LogonEnum"},
    {135, "ErrorLogRead"},
    {136, "path type"},
    {137, "path canon"},
    {138, "path compare"},
    {139, "name validate"},
    {140, "name canon"},
    {141, "name compare"},
    {142, "AuditRead"},
    {143, "PrintDestAdd"},
    {144, "PrintDestSetInfo"},
    {145, "PrintDestDel"},
    {146, "UserValidate2 "},
    {147, "PrintJobSetInfo"},
    {161, "Access Check"},
    {162, "Alert Raise"},
    {163, "Alert Start"},
    {164, "Alert Stop"},
    {165, "Audit Write"},
    {167, "ServiceStatus"},
    {182, "AltSrvMessageBufferSend"},
    {183, "AltSrvMessageFileSend"},
    {209, "AccountUpdate"},
    {210, "AccountConfirmUpdate"},
    {211, "ConfigSet"},
    {212, "AccountsReplicate"},
    {214, "SamOEMChgPasswordUser2"},
};
constexpr OpName nttrans_list[] = {
    {1, "NT Create with SD or EA"},
    {2, "NT Ioctl"},
    {3, "NT Set Security Descriptor"},
    {4, "NT Notify Change"},
    {5, "NT Rename"},
    {6, "NT Query Security Descriptor"},
};
constexpr const auto &spoolss_names = rpcopnames::spoolss;
constexpr const auto &browser_names = rpcopnames::browser;
constexpr const auto &eventlog_names = rpcopnames::eventlog;
constexpr const auto &lsa_names = rpcopnames::lsarpc;
constexpr const auto &netlogon_names = rpcopnames::netlogon;
constexpr const auto &sam_names = rpcopnames::samr;
constexpr const auto &srvsvc_names = rpcopnames::srvsvc;
constexpr const auto &svcctl_names = rpcopnames::svcctl;
constexpr const auto &winreg_names = rpcopnames::winreg;
constexpr const auto &wkssvc_names = rpcopnames::wkssvc;
constexpr const char *mcp_names[] = {
    "_mcp_UNUSED",
    "_mcp_DROPAVC",
    "_mcp_TAKEVC",
    "_mcp_LINKED",
    "_mcp_UNLINKED",
    "_mcp_CANILINK",
    "_mcp_TRANSALL",
    "_mcp_TRANSONE",
    "_mcp_GETLINKS",
    "_mcp_ADMCLOSE",
    "_mcp_DELSHARE",
    "_mcp_LOADPROFILE",
    "_mcp_UPDCLIENT",
    "_mcp_OPENSHFILE",
    "_mcp_OPENPIPE",
    "_mcp_WAITPIPE",
    "_mcp_INFOPIPE",
    "_mcp_RESYNCB",
    "_mcp_WAKEPIPE",
    "_mcp_ECHO",
    "_mcp_DELSESS",
    "_mcp_AUTODISC",
    "_mcp_TUNABLES",
    "_mcp_VISIBLESRVS",
    "_mcp_PRQSCHED",
    "_mcp_GETSVC",
    "_mcp_WAKEUPOPLOCK",
    "_mcp_FREEOPLOCK",
    "_mcp_DELETECLIENT",
    "_mcp_LETEMIN",
    "_mcp_RIPLCLIENT",
    "_mcp_GETDOMAINS",
    "_mcp_CLOSEPIPE",
    "_mcp_PWCHANGE",
    "_mcp_SETSVC",
    "_mcp_RPCENUM",
    "_mcp_GETALLLINKS",
};
// clang-format on

constexpr auto smb_names = spread<256>(smb_list);
constexpr auto rap_names = spread<215>(rap_list);
constexpr auto nttrans_names = spread<7>(nttrans_list);

template <size_t N> constexpr int places(const char *const (&)[N]) {
    return int(N);
}

constexpr const char *task_kinds[] = {"Undefined(?)", "Idle Task",   "Ipcwork",  "Smbwork",
                                      "Mslot",        "Mcpwork",     "Listener", "NamedPipe",
                                      "CtrlCom",      "RPC Connect", "RPC Call"};
constexpr const char *wait_reasons[] = {nullptr,
                                        "in Queue.get",
                                        "processing a request",
                                        "doing DosWriteMailslot",
                                        "doing DosReadMailslot",
                                        "doing LP communications",
                                        "sending IPC msg out",
                                        "waiting for IPC msg in",
                                        "waiting for opportunistic lock to clear"};
constexpr const char *sched_states[] = {"running",      "waiting for a semaphore",
                                        "paused",       "yielded",
                                        "ready to run", "ignored in scheduling"};
constexpr const char *syscalls[] = {
    nullptr,         "in poll()",     "in t_rcv()",
    "in t_snd()",    "in open()",     "in close()",
    "in read()",     "in write()",    "setting or clearing a record lock",
    "in t_snddis()", "in t_unbind()", "in t_close()"};

} // namespace

// Each group's counter array is the Scnts entry of exactly its shown words.
#define OZK_GROUP(title, words, entry, table, n)                                                   \
    { title, words, entry, n, table }
const OpGroup opgroups[OPGROUPS] = {
    OZK_GROUP("SMBs Received", 255, SC_SMBCOUNTS, smb_names.data(), 256),
    OZK_GROUP("Transactions Processed", 213, SC_RAPCOUNTS, rap_names.data(), 215),
    OZK_GROUP("NT Transactions Processed", 7, SC_NTTRANSCOUNTS, nttrans_names.data(), 7),
    OZK_GROUP("Spoolss Rpcs", 74, SC_SPOOLSSCOUNTS, spoolss_names, places(spoolss_names)),
    OZK_GROUP("Browser Rpcs", 12, SC_BROWSERCOUNTS, browser_names, places(browser_names)),
    OZK_GROUP("Event Log Rpcs", 19, SC_EVENTLOGCOUNTS, eventlog_names, places(eventlog_names)),
    OZK_GROUP("LSA Rpcs", 46, SC_LSACOUNTS, lsa_names, places(lsa_names)),
    OZK_GROUP("NetLogon Rpcs", 20, SC_NETLOGONCOUNTS, netlogon_names, places(netlogon_names)),
    OZK_GROUP("SAM Rpcs", 54, SC_SAMCOUNTS, sam_names, places(sam_names)),
    OZK_GROUP("Srvsvc Rpcs", 41, SC_SRVSVCCOUNTS, srvsvc_names, places(srvsvc_names)),
    OZK_GROUP("Svcctl Rpcs", 34, SC_SVCCTLCOUNTS, svcctl_names, places(svcctl_names)),
    OZK_GROUP("Registry Rpcs", 30, SC_WINREGCOUNTS, winreg_names, places(winreg_names)),
    OZK_GROUP("Workstation Rpcs", 16, SC_WKSSVCCOUNTS, wkssvc_names, places(wkssvc_names)),
    OZK_GROUP("Messages Received by MCP", 37, SC_MCPCOUNTS, mcp_names, places(mcp_names)),
};
#undef OZK_GROUP

static_assert(SC_SMBCOUNTS_SIZE == 255 * 4 && SC_RAPCOUNTS_SIZE == 213 * 4 &&
              SC_NTTRANSCOUNTS_SIZE == 7 * 4 && SC_MCPCOUNTS_SIZE == 37 * 4);
static_assert(places(spoolss_names) * 4 == SC_SPOOLSSCOUNTS_SIZE &&
              places(browser_names) * 4 == SC_BROWSERCOUNTS_SIZE &&
              places(eventlog_names) * 4 == SC_EVENTLOGCOUNTS_SIZE &&
              places(lsa_names) * 4 == SC_LSACOUNTS_SIZE &&
              places(netlogon_names) * 4 == SC_NETLOGONCOUNTS_SIZE &&
              places(sam_names) * 4 == SC_SAMCOUNTS_SIZE &&
              places(srvsvc_names) * 4 == SC_SRVSVCCOUNTS_SIZE &&
              places(svcctl_names) * 4 == SC_SVCCTLCOUNTS_SIZE &&
              places(winreg_names) * 4 == SC_WINREGCOUNTS_SIZE &&
              places(wkssvc_names) * 4 == SC_WKSSVCCOUNTS_SIZE &&
              places(mcp_names) * 4 == SC_MCPCOUNTS_SIZE);

const char *opname(const OpGroup &g, long index) {
    return index >= 0 && index < g.places ? g.names[index] : nullptr;
}

const char *smb_name(long code) {
    return opname(opgroups[0], code);
}

const char *rap_name(long call) {
    return opname(opgroups[1], call);
}

const char *task_kind_name(unsigned kind) {
    return kind < sizeof task_kinds / sizeof task_kinds[0] ? task_kinds[kind] : "Unknown";
}

const char *wait_reason_name(unsigned kindbyte) {
    return kindbyte >= 16 && kindbyte <= 143 ? wait_reasons[kindbyte / 16] : "Unknown";
}

const char *sched_state_name(unsigned statebyte) {
    return statebyte <= 0x5F ? sched_states[statebyte / 16] : "Unknown";
}

const char *syscall_name(unsigned call) {
    return call >= 1 && call <= 11 ? syscalls[call] : "Unknown";
}

const char *const shortage_names[SHORTAGE_COUNTERS] = {"maxclients exceeded",
                                                       "ENFILE errors",
                                                       "ENOLCK errors",
                                                       "fork(2) failures",
                                                       "gcbuffer exceeded",
                                                       "numnetsndbufs exceeded",
                                                       "NumCLIENT_SESSION exceeded",
                                                       "NumSERVER_SESSION exceeded",
                                                       "ustructs exceeded"};
const char *const repl_db_names[REPL_DATABASES] = {"SAM", "BUILTIN", "LSA"};
const char *const ssi_flag_names[SSI_FLAG_BITS] = {
    "NEWACC", "PRIMARYFAILED", "DEFERAUTH", "SYNCNEEDED", "SYNCDELTA", "TIMEOUT", "Undefined(?)"};
