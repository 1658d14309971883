// The net command's shared state and routines: the front end (words, switches, target server,
// message output, confirmations, passwords, exits), the grammar, the switch checks, the word
// predicates, the user-interface library, help and the utility routines the handlers share.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- Ending the command and the resumption points ---------------------------------------------
//
// Ending the process and returning to an armed resumption point unwind the stack: NetExit is
// caught in main (or by a test), NetResume at the point that armed it.
struct NetExit {
    int status;
};
struct NetResume {
    int point; // NET_MAIN_ENV, NET_ADMIN_ENV, NET_REMSHELL_ENV
    int value;
};
#define NET_MAIN_ENV 1
#define NET_ADMIN_ENV 2
#define NET_REMSHELL_ENV 3

extern "C" {

// ---- Front end state ------------------------------------------------------------------------

#define NET_MAXSWITCHES 64
#define NET_SERVERLEN 20

extern char **ArgList;
extern int *ArgPos;
extern char *SwitchList[NET_MAXSWITCHES + 1];
extern int SwitchPos[NET_MAXSWITCHES + 1];
extern int YorN_Switch;
extern char Curr_server[NET_SERVERLEN];
extern int Argc;
extern char **Argv;
extern const char *IStrings[10];
extern const char *StarStrings[10];
extern uint16_t LastError;
extern char *MsgBuffer;
extern char *Buffer;
extern char *BigBuffer;
extern char *BigBuf;
extern int Admin_logon_assumed;
extern int Recursive;
extern int Main_longjumpset;
extern int Admin_longjumpset;
extern int Remshell_longjumpset;

#define NET_MSGBUFSIZE 1024
#define NET_BIGBUFSIZE 65535

// Copies the arguments into the command's own memory and wipes the original argument bytes (a
// password typed on the line never shows in the process's argument list); the copy's vector.
char **net_take_args(int argc, char **argv);
// Wipes those copies when the command ends.
void net_wipe_args(void);
// The whole start-up and run of one command line; returns 0 or throws NetExit.
int net_main(int argc, char **argv);
// Buffers and the logon take-over (steps 3 and 4 of the start-up); also for programs that link
// the library without running a command line.
void net_startup(void);
// Splits words and switches (step 9) and frees them again.
void net_split_args(int argc, char **argv);
void net_free_args(void);

void OZKFixSrvName(int argc, char **argv, int slot);
int OZKAdjustAdminCmd(int argc, char **argv);
int is_rem_admin(const char *sw, const char *next);
// Sets Curr_server and points active_server at it; a name that does not fit gives 2351.
unsigned net_set_server(const char *unc);
void *os2cmd(void);

// Message output.
void InfoPrint(unsigned msg);
void InfoPrintIns(unsigned msg, unsigned count);
void InfoPrintInsTxt(unsigned msg, const char *text);
void InfoSuccess(void);
void ErrorPrint(unsigned msg, unsigned count);
[[noreturn]] void ErrorExit(unsigned msg);
[[noreturn]] void ErrorExitIns(unsigned msg, unsigned count);
[[noreturn]] void ErrorExitInsTxt(unsigned msg, const char *text);
[[noreturn]] void EmptyExit(void);
[[noreturn]] void NetcmdExit(int status);
[[noreturn]] void OZKNetExit(int status);
void PrintLine(void);
void PrintDot(void);
void PrintNL(void);
unsigned GetMsgIns(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                   unsigned *len);
unsigned GetMsg(char *buf, unsigned size, unsigned msg);
void PrintMsg(int fd, unsigned msg, const char **ins, unsigned count);

struct MsgListEntry {
    uint16_t msg_number;
    char *msg_text;
};
unsigned GetMessageList(unsigned count, MsgListEntry *list, unsigned *longest);
void FreeMessageList(unsigned count, MsgListEntry *list);

int YorN(unsigned msg, int def);
int YorNIns(unsigned msg, int def, unsigned count);
void ReadPass(char *buf, unsigned maxlen, int confirm, unsigned prompt, unsigned count, int canon);

// ---- Grammar --------------------------------------------------------------------------------

#define XX_ALT 1
#define XX_CALL 2
#define XX_TOKEN 3
#define XX_COND 5
#define XX_ACTION 6
#define XX_RETURN 7
#define XX_ANY 10
#define XX_SWITCH 11

#define XX_NTOKENS 20
#define XX_NSLOTS 60
#define XX_NORS 90

struct TokRec {
    char *node;
    int token;
};

extern const signed char *XXtype;
extern const int16_t *XXvalues;
extern int XXsize;
extern const char *const xxswitch[32];

struct KeyWord {
    const char *word;
    int token;
};
extern const KeyWord KeyTab[];

void xxinit(void);
int xxnext(void);
char *xx_parser(int a, int p0, int f0);
int lexor(TokRec *rec);
void xxovfl(void);
// Puts another table in place of the grammar's (tests of the engine); null restores it.
void xx_use_table(const signed char *types, const int16_t *values, int size);
// Counts of the grammar's COND and ACTION entries.
int xx_ncond(void);
int xx_naction(void);
// Condition number k's check, as its name ("noswitch", "ValidateSwitches:user_switches",
// "IsUsername" ...).
const char *xx_cond_name(int k);

int xxcondition(int number, char **slots);
void xxaction(int number, char **slots);
// A test hook: when set, xxaction reports the action and its slots here instead of calling the
// handler.
typedef void (*XXActionHook)(int number, char **slots);
extern XXActionHook xxaction_hook;

// ---- Switches -------------------------------------------------------------------------------

struct SwitchTab {
    const char *cmd_line;
    const char *translation;
    int arg_ok; // 0 no value, 1 optional, 2 required
};
#define NO_ARG 0
#define ARG_OPT 1
#define ARG_REQ 2

// The tables by name, for the grammar and the handlers.
const SwitchTab *net_switch_table(const char *name);
extern const SwitchTab no_switches[], del_only_switches[], domain_only_switches[],
    access_switches[], access_audit_switches[], accounts_switches[], admin_fs_switches[],
    auditing_switches[], browser_switches[], computer_switches[], config_server_switches[],
    device_switches[], file_switches[], group_switches[], help_switches[], localgroup_switches[],
    perms_switches[], print_switches[], send_switches[], share_switches[], sid_switches[],
    start_alerter_switches[], start_netlogon_switches[], start_netlogon_ignore_switches[],
    start_netrun_switches[], start_repl_switches[], start_ripl_switches[], start_srv_switches[],
    start_ups_switches[], stats_switches[], time_switches[], trust_switches[], user_switches[],
    user_fs_switches[];

int sw_compare(const char *known, const char *given);
// Frees the switch texts validation made (when the next command line is split).
void net_free_switches(void);
int ValidateSwitches(int context, const SwitchTab *table);
int CheckSwitch(const char *name);
int firstswitch(const char *name);
int onlyswitch(const char *name);
int noswitch(void);
int oneswitch(void);
int twoswitch(void);
int noswitch_optional(const char *name);
int oneswitch_optional(const char *name);
int IsAdminCommand(void);

extern const char swtxt_SW_YES[], swtxt_SW_NO[], swtxt_SW_HELP[], swtxt_SW_DOMAIN[],
    swtxt_SW_DELETE[], swtxt_SW_ADD[], swtxt_SW_OPTIONS[], swtxt_SW_REPL_TRYUSER[],
    swtxt_SW_INTERNAL_IGNSVC[], swtxt_SW_NETLOGON_SYNCHRONIZE[];

// ---- Word predicates ------------------------------------------------------------------------

extern unsigned ParserError;

int IsNumber(char *w);
int IsMsgid(char *w);
int IsUsername(char *w);
int IsNtUsername(char *w);
int IsGroupname(char *w);
int IsNtAliasname(char *w);
int IsDomainname(char *w);
int IsNetname(char *w);
int IsUsernamePrompt(char *w);
int IsMsgname(char *w);
int IsPassword(char *w);
int IsSharePassword(char *w);
int IsAdminShare(char *w);
int IsComputerName(char *w);
int IsComputerNameShare(char *w);
int IsDeviceName(char *w);
int IsPrintDest(char *w);
int IsPathname(char *w);
int IsPathnameOrUNC(char *w);
int IsPathnameOZK(char *w);
int IsPathnameOrUNCOZK(char *w);
int IsResource(char *w);
int IsResourceOZK(char *w);
int IsQualifiedUsername(char *w);
int IsAccessSetting(char *w);
int IsPermsSetting(char *w);
int IsAuditingSetting(char *w);
int IsShareAssignment(char *w);
int IsAnyShareAssign(char *w);
int IsRemoteResource(char *w);
int IsSidString(char *w);

// ---- User-interface library -----------------------------------------------------------------

unsigned DosGetMessage(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                       const char *file, unsigned *len);
unsigned DosGetMessageOZK(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                          const char *file, unsigned *len);
unsigned LUI_GetMsgIns(const char **ins, unsigned count, char *buf, unsigned size, unsigned msg,
                       unsigned *len);
unsigned LUI_GetMsg(char *buf, unsigned size, unsigned msg);
#define LUI_PMSG_EXIT_ON_ERROR 8
#define LUI_PMSG_TERMINATE 2
#define LUI_PMSG_ONLY_OK 4
unsigned LUI_PrintMsgIns(const char **ins, unsigned count, unsigned msg, unsigned *len,
                         unsigned flags, int fd);
unsigned LUI_PrintMsg(unsigned msg, unsigned flags, int fd);
unsigned DosPutMessage(int fd, unsigned len, const char *text);
unsigned DosInsMessage(const char **ins, unsigned count, const char *text, unsigned unused,
                       char *buf, unsigned size, unsigned *len);

unsigned LUI_YorN(unsigned msg, int def);
unsigned LUI_YorNIns(const char **ins, unsigned count, unsigned msg, int def);
unsigned LUI_GetPasswdStr(char *buf, unsigned size, unsigned *len);
unsigned LUI_GetString(char *buf, unsigned size, unsigned *len, int *last);
const char *LUI_PrevChar(const char *start, const char *cur, unsigned *width);
void rawin(void);
void notrawin(void);
int getch(void);

unsigned LUI_CanonPassword(char *text);
unsigned LUI_CanonMessagename(char *text);
unsigned LUI_CanonMessageDest(char *text);
unsigned LUI_GetDefUsername(char *buf);
unsigned LUI_GetLogonState(unsigned *state, char *name);

unsigned I_NetListCanonicalize(const char *server, const char *list, const char *delims, char *out,
                               unsigned outsize, unsigned *count, uint32_t *types, unsigned ntypes,
                               unsigned flags);
unsigned WI_NetListCanonicalize(const char *server, const char *list, unsigned length,
                                const char *delims, char *out, unsigned outsize, unsigned *count,
                                uint32_t *types, unsigned ntypes, unsigned flags);
char *I_NetListTraverse(void *unused, char **cursor, unsigned unused2);
unsigned FixupAPIListElement(char *element, char **end, char *bufend, char sep);
unsigned LUI_ListCompare(const char *server, const char *l1, const char *l2, unsigned type,
                         int *equal);
unsigned LUI_ListMember(const char *server, const char *item, const char *list, unsigned type,
                        int *member);
unsigned LUI_ListPrepare(const char *server, const char *list, char *out, unsigned outsize,
                         unsigned type, unsigned *count);
#define NAMETYPE_PATH 255
#define OUTLIST_TYPE_NULL_NULL 0x100
#define OUTLIST_TYPE_API 0x200
#define OUTLIST_TYPE_SEMI 0x300
#define INLC_FLAGS_CANONICALIZE 0x400
#define INLC_FLAGS_MULTIPLE_DELIMITERS 0x800

struct SearchList {
    const char *s_str;
    int16_t val;
};
struct MessageData {
    unsigned msg_number;
    int16_t val;
};
unsigned ILUI_setup_list(char *buf, unsigned size, unsigned first, unsigned *used,
                         const MessageData *data, SearchList *list);
int ILUI_traverse_slist(const char *word, const SearchList *list, int16_t *val);

unsigned NetISort(void *base, unsigned count, unsigned size,
                  int (*cmp)(const void *, const void *));
char *itoa(int value, char *buf, int base);
char *reverse(char *text);
void DosSleep(unsigned ms);
unsigned DosGetCtryInfo(void);
char *ul_to_a(unsigned long value, char *buf, int base);

// ---- Help -----------------------------------------------------------------------------------

[[noreturn]] void help_help(int first, int mode);
[[noreturn]] void help_help_f(int first, int mode);
[[noreturn]] void help_helpmsg(char *word);
unsigned GetHelpMsg(const char **ins, unsigned unused, char *buf, unsigned size, unsigned msg,
                    unsigned *len);
void PrintHelpMessage(int fd, unsigned msg, const char **ins, unsigned count);

// ---- Utility routines -----------------------------------------------------------------------

// Enumerations into BigBuf (size 0xFFFF): with the server alone, one argument after it, or two.
typedef unsigned (*NetEnumCall)(const char *server, unsigned level, char *buf, unsigned buflen,
                                uint16_t *count, uint16_t *total);
typedef unsigned (*NetEnumArgCall)(const char *server, const char *arg, unsigned level, char *buf,
                                   unsigned buflen, uint16_t *count, uint16_t *total);
typedef unsigned (*NetEnum3Call)(const char *server, const char *arg1, unsigned level,
                                 const char *arg2, char *buf, unsigned buflen, uint16_t *count,
                                 uint16_t *total);
unsigned ApiEnumerator(NetEnumCall call, const char *server, unsigned level, uint16_t *count,
                       uint16_t *total);
unsigned ApiEnumeratorArg(NetEnumArgCall call, const char *server, const char *arg, unsigned level,
                          uint16_t *count, uint16_t *total);
unsigned ApiEnumerator3(NetEnum3Call call, const char *server, const char *arg1, unsigned level,
                        const char *arg2, uint16_t *count, uint16_t *total);
unsigned MakeBiggerBuffer(void);
void ShrinkBuffer(void);
unsigned n_atou(const char *text, unsigned *value);
unsigned n_atoul(const char *text, unsigned long *value);
unsigned do_atou(const char *text, unsigned msg, const char *ins);
unsigned long do_atoul(const char *text, unsigned msg, const char *ins);
char *FindColon(char *text);
void ExtractServernamef(char *server, char *path);
unsigned GetPermBits(char *letters);
void PermMap(unsigned bits, char *out, unsigned size);
unsigned DefaultPerms(const char *path);
int IsMember(const char *item, const char *list);
void KillConnections(void);
unsigned ListPrepare(char **text, unsigned type);
unsigned QueryServerType(void);
int IsRemoteServer(void);
int IsServerNT(void);
void *WkstaGetInfoLvl10(void);
unsigned GetPrimaryDCName(char *out, unsigned size);
unsigned GetDCNameForQuery(char *out, unsigned size, const char *domain);
unsigned GetDCNameForWrite(char *out, unsigned size, const char *domain);
unsigned GetLocalOrRemotePDCName(const char *domain, char *out);
char *GetRemoteDomainName(const char *server);
char *InternalToDisplayName(char *name);
char *DisplayToInternalName(char *name);
int ShareNameFound(const char *name);
char *convert_resource(char *path);
unsigned AllocSeg(void);
// Forgets the values the routines keep once per process (tests).
void net_util_reset(void);

// ---- Connections and display helpers (netview) -----------------------------------------------

// Connects local (a drive or device name, or null for a deviceless connection) to remote: type 2
// when force_char is set; a password of "*" is asked for; the retry rules of the connection
// routines apply; every failure ends the command. With announce the success message is printed.
void use_add(char *local, char *remote, char *password, int force_char, int announce);
// Disconnects name (a local device or a remote name); flags 0x1000 first try a force level 0;
// open files are confirmed before the connection is forced. With announce 4650 is printed.
void use_del(char *name, unsigned flags, int announce);
// The local device connected to remote (compared without regard to case) into local, which
// holds size bytes: 0, or the enumeration's error with local empty.
unsigned get_used_as(const char *remote, char *local, unsigned size);
// 1 when the share part of a remote name is ADMIN$ (any case), else 0.
int is_admin_dollar(const char *remote);
// Prints text (nothing for null) cut to width: width - 3 characters and "..." when longer.
void display_remarkf(int width, const char *text);
// Shortens path into out (length characters at most, out holds length + 1 bytes): its first
// three characters and the next component, "...", and a tail that begins at a "\".
void compress_path(const char *path, char *out, unsigned length);

} // extern "C"
