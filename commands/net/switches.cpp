// The switch tables of the subcommands and the checks on the switches of a command line:
// validation (abbreviations, synonyms, values), presence and counts.
#include "net/netcmd.h"

#include "core/alloc.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <vector>

extern "C" {

const char swtxt_SW_YES[] = "/YES";
const char swtxt_SW_NO[] = "/NO";
const char swtxt_SW_HELP[] = "/HELP";
const char swtxt_SW_DOMAIN[] = "/DOMAIN";
const char swtxt_SW_DELETE[] = "/DELETE";
const char swtxt_SW_ADD[] = "/ADD";
const char swtxt_SW_OPTIONS[] = "/OPTIONS";
const char swtxt_SW_REPL_TRYUSER[] = "/TRYUSER";
const char swtxt_SW_INTERNAL_IGNSVC[] = "/IGNSVC";
const char swtxt_SW_NETLOGON_SYNCHRONIZE[] = "/UPDATE";

#define END_TAB                                                                                    \
    { nullptr, nullptr, 0 }

const SwitchTab no_switches[] = {END_TAB};
const SwitchTab del_only_switches[] = {{"/DELETE", nullptr, NO_ARG}, END_TAB};
const SwitchTab domain_only_switches[] = {{"/DOMAIN", nullptr, ARG_REQ}, END_TAB};
const SwitchTab access_switches[] = {{"/ADD", nullptr, NO_ARG},      {"/DELETE", nullptr, NO_ARG},
                                     {"/CHANGE", nullptr, NO_ARG},   {"/GRANT", nullptr, NO_ARG},
                                     {"/REVOKE", nullptr, NO_ARG},   {"/TRAIL", nullptr, ARG_OPT},
                                     {"/TREE", nullptr, NO_ARG},     {"/FAILURE", nullptr, ARG_OPT},
                                     {"/SUCCESS", nullptr, ARG_OPT}, END_TAB};
const SwitchTab access_audit_switches[] = {
    {"/FAILURE", nullptr, ARG_OPT}, {"/SUCCESS", nullptr, ARG_OPT}, END_TAB};
const SwitchTab accounts_switches[] = {{"/FORCELOGOFF", nullptr, ARG_REQ},
                                       {"/UNIQUEPW", nullptr, ARG_REQ},
                                       {"/MINPWLEN", nullptr, ARG_REQ},
                                       {"/MINPWAGE", nullptr, ARG_REQ},
                                       {"/MAXPWAGE", nullptr, ARG_REQ},
                                       {"/LOCKOUTTHRESHOLD", nullptr, ARG_REQ},
                                       {"/LOCKOUTDURATION", nullptr, ARG_REQ},
                                       {"/LOCKOUTWINDOW", nullptr, ARG_REQ},
                                       {"/SYNCH", nullptr, NO_ARG},
                                       END_TAB};
const SwitchTab admin_fs_switches[] = {{"/MONOCHROME", nullptr, NO_ARG}, END_TAB};
const SwitchTab auditing_switches[] = {
    {"/CHANGE", nullptr, NO_ARG}, {"/ADD", nullptr, NO_ARG}, {"/DELETE", nullptr, NO_ARG}, END_TAB};
const SwitchTab browser_switches[] = {{"/DOMAIN", nullptr, ARG_REQ}, END_TAB};
const SwitchTab computer_switches[] = {{"/DOMAIN", nullptr, ARG_REQ},
                                       {"/ADD", nullptr, NO_ARG},
                                       {"/DELETE", nullptr, NO_ARG},
                                       {"/BACKUP", nullptr, NO_ARG},
                                       END_TAB};
const SwitchTab config_server_switches[] = {
    {"/SRVCOMMENT", nullptr, ARG_REQ},     {"/ACCESSALERT", nullptr, ARG_REQ},
    {"/ALERTNAMES", nullptr, ARG_REQ},     {"/ALERTSCHED", nullptr, ARG_REQ},
    {"/AUTODISCONNECT", nullptr, ARG_REQ}, {"/DISKALERT", nullptr, ARG_REQ},
    {"/ERRORALERT", nullptr, ARG_REQ},     {"/LOGONALERT", nullptr, ARG_REQ},
    {"/MAXAUDITLOG", nullptr, ARG_REQ},    {"/NETIOALERT", nullptr, ARG_REQ},
    {"/SRVHIDDEN", nullptr, ARG_OPT},      END_TAB};
const SwitchTab device_switches[] = {
    {"/DELETE", nullptr, NO_ARG}, {"/RESTART", nullptr, NO_ARG}, END_TAB};
const SwitchTab file_switches[] = {{"/CLOSE", nullptr, NO_ARG}, END_TAB};
const SwitchTab group_switches[] = {{"/ADD", nullptr, NO_ARG},
                                    {"/DELETE", nullptr, NO_ARG},
                                    {"/COMMENT", nullptr, ARG_REQ},
                                    {"/REMARK", "/COMMENT", ARG_REQ},
                                    END_TAB};
const SwitchTab help_switches[] = {{"/OPTIONS", nullptr, NO_ARG}, END_TAB};
const SwitchTab localgroup_switches[] = {{"/DOMAIN", nullptr, ARG_REQ},
                                         {"/ADD", nullptr, NO_ARG},
                                         {"/DELETE", nullptr, NO_ARG},
                                         {"/COMMENT", nullptr, ARG_REQ},
                                         END_TAB};
const SwitchTab perms_switches[] = {{"/CHANGE", nullptr, NO_ARG},
                                    {"/GRANT", nullptr, NO_ARG},
                                    {"/REVOKE", nullptr, NO_ARG},
                                    {"/TAKE", nullptr, NO_ARG},
                                    END_TAB};
const SwitchTab print_switches[] = {{"/DELETE", nullptr, NO_ARG},
                                    {"/HOLD", nullptr, NO_ARG},
                                    {"/RELEASE", nullptr, NO_ARG},
                                    {"/OPTIONS", nullptr, NO_ARG},
                                    {"/PRIORITY", nullptr, ARG_REQ},
                                    {"/REMARK", nullptr, ARG_REQ},
                                    {"/ROUTE", nullptr, ARG_REQ},
                                    {"/AFTER", nullptr, ARG_REQ},
                                    {"/FIRST", nullptr, NO_ARG},
                                    {"/LAST", nullptr, NO_ARG},
                                    {"/PARMS", nullptr, ARG_REQ},
                                    {"/PROCESSOR", nullptr, ARG_REQ},
                                    {"/PURGE", nullptr, NO_ARG},
                                    {"/SEPARATOR", nullptr, ARG_REQ},
                                    {"/UNTIL", nullptr, ARG_REQ},
                                    {"/DRIVER", nullptr, ARG_REQ},
                                    END_TAB};
// /BROADCAST and /SET are the switches of productions of their subcommands: without their rows
// validation would refuse them and those productions could never match.
const SwitchTab send_switches[] = {{"/DOMAIN", nullptr, ARG_OPT},
                                   {"/USERS", nullptr, NO_ARG},
                                   {"/BROADCAST", nullptr, NO_ARG},
                                   END_TAB};
const SwitchTab share_switches[] = {{"/DELETE", nullptr, NO_ARG},
                                    {"/REMARK", nullptr, ARG_REQ},
                                    {"/PERMISSIONS", nullptr, ARG_REQ},
                                    {"/PRINT", nullptr, NO_ARG},
                                    {"/UNLIMITED", nullptr, NO_ARG},
                                    {"/USERS", nullptr, ARG_REQ},
                                    END_TAB};
const SwitchTab sid_switches[] = {{"/DOMAIN", nullptr, ARG_REQ},
                                  {"/NAME", nullptr, ARG_REQ},
                                  {"/SID", nullptr, ARG_REQ},
                                  END_TAB};
const SwitchTab start_alerter_switches[] = {{"/SIZALERTBUF", nullptr, ARG_REQ}, END_TAB};
const SwitchTab start_netlogon_switches[] = {
    {"/CENTRALIZED", nullptr, ARG_REQ}, {"/PULSE", nullptr, ARG_REQ},
    {"/RANDOMIZE", nullptr, ARG_REQ},   {"/UPDATE", nullptr, ARG_OPT},
    {"/SCRIPTS", nullptr, ARG_REQ},     END_TAB};
const SwitchTab start_netlogon_ignore_switches[] = {{"/CENTRALIZED", nullptr, ARG_REQ}, END_TAB};
const SwitchTab start_netrun_switches[] = {
    {"/MAXRUNS", nullptr, ARG_REQ}, {"/RUNPATH", nullptr, ARG_REQ}, END_TAB};
const SwitchTab start_repl_switches[] = {{"/REPLICATE", nullptr, ARG_OPT},
                                         {"/EXPORTPATH", nullptr, ARG_REQ},
                                         {"/EXPORTLIST", nullptr, ARG_REQ},
                                         {"/IMPORTPATH", nullptr, ARG_REQ},
                                         {"/IMPORTLIST", nullptr, ARG_REQ},
                                         {"/TRYUSER", nullptr, ARG_OPT},
                                         {"/LOGON", nullptr, ARG_REQ},
                                         {"/PASSWORD", nullptr, ARG_REQ},
                                         {"/INTERVAL", nullptr, ARG_REQ},
                                         {"/PULSE", nullptr, ARG_REQ},
                                         {"/GUARDTIME", nullptr, ARG_REQ},
                                         {"/RANDOM", nullptr, ARG_REQ},
                                         END_TAB};
const SwitchTab start_ripl_switches[] = {{"/RPL1", nullptr, ARG_REQ},
                                         {"/RPL2", nullptr, ARG_REQ},
                                         {"/RPL3", nullptr, ARG_REQ},
                                         {"/RPL4", nullptr, ARG_REQ},
                                         {"/RPL5", nullptr, ARG_REQ},
                                         {"/RPL6", nullptr, ARG_REQ},
                                         {"/RPL7", nullptr, ARG_REQ},
                                         {"/RPL8", nullptr, ARG_REQ},
                                         {"/RPL9", nullptr, ARG_REQ},
                                         {"/RPL10", nullptr, ARG_REQ},
                                         {"/RPL11", nullptr, ARG_REQ},
                                         {"/RPL12", nullptr, ARG_REQ},
                                         {"/RPLDIR", nullptr, ARG_REQ},
                                         {"/MAXTHREADS", nullptr, ARG_REQ},
                                         {"/AUDITINGFILE", nullptr, ARG_REQ},
                                         {"/RPLCHECKSUM", nullptr, ARG_REQ},
                                         {"/FORCEDEFAULTBOOT", nullptr, ARG_REQ},
                                         {"/RPLLOGONKBD", nullptr, ARG_REQ},
                                         {"/RPLFILES", nullptr, ARG_REQ},
                                         {"/BINFILES", nullptr, ARG_REQ},
                                         {"/TMPFILES", nullptr, ARG_REQ},
                                         {"/XNSSAP", nullptr, ARG_REQ},
                                         END_TAB};
const SwitchTab start_srv_switches[] = {{"/Z", "/SIZWORKBUF", ARG_REQ},
                                        {"/NBS", "/SIZWORKBUF", ARG_REQ},
                                        {"/B", "/NUMWORKBUF", ARG_REQ},
                                        {"/NBC", "/NUMWORKBUF", ARG_REQ},
                                        {"/LANGROUP", "/DOMAIN", ARG_REQ},
                                        {"/CHARCOUNT", nullptr, ARG_REQ},
                                        {"/CHARTIME", nullptr, ARG_REQ},
                                        {"/CHARWAIT", nullptr, ARG_REQ},
                                        {"/COMPUTERNAME", nullptr, ARG_REQ},
                                        {"/KEEPCONN", nullptr, ARG_REQ},
                                        {"/KEEPSEARCH", nullptr, ARG_REQ},
                                        {"/LOGONSERVER", nullptr, ARG_REQ},
                                        {"/MAILSLOTS", nullptr, ARG_REQ},
                                        {"/NUMCHARBUF", nullptr, ARG_REQ},
                                        {"/NUMDGRAMBUF", nullptr, ARG_REQ},
                                        {"/NUMWORKBUF", nullptr, ARG_REQ},
                                        {"/OTHDOMAINS", nullptr, ARG_OPT},
                                        {"/DOMAIN", nullptr, ARG_REQ},
                                        {"/SIZCHARBUF", nullptr, ARG_REQ},
                                        {"/SIZWORKBUF", nullptr, ARG_REQ},
                                        {"/WRKHEURISTICS", nullptr, ARG_REQ},
                                        {"/WRKNETS", nullptr, ARG_REQ},
                                        {"/NUMSERVICES", nullptr, ARG_REQ},
                                        {"/WRKSERVICES", nullptr, ARG_REQ},
                                        {"/MAXERRORLOG", nullptr, ARG_REQ},
                                        {"/MAXWRKCACHE", nullptr, ARG_REQ},
                                        {"/NUMALERTS", nullptr, ARG_REQ},
                                        {"/PRINTBUFTIME", nullptr, ARG_REQ},
                                        {"/SESSTIMEOUT", nullptr, ARG_REQ},
                                        {"/SIZERROR", nullptr, ARG_REQ},
                                        {"/N", "/MAXUSERS", ARG_REQ},
                                        {"/RDR", "/MAXUSERS", ARG_REQ},
                                        {"/MB", "/SIZREQBUF", ARG_REQ},
                                        {"/RQB", "/SIZREQBUF", ARG_REQ},
                                        {"/NB", "/NUMREQBUF", ARG_REQ},
                                        {"/REQ", "/NUMREQBUF", ARG_REQ},
                                        {"/O", "/MAXSHARES", ARG_REQ},
                                        {"/SHR", "/MAXSHARES", ARG_REQ},
                                        {"/SF", "/MAXSESSOPENS", ARG_REQ},
                                        {"/AUDITING", nullptr, ARG_REQ},
                                        {"/NOAUDITING", nullptr, ARG_REQ},
                                        {"/GUESTACCT", nullptr, ARG_REQ},
                                        {"/MAXSESSOPENS", nullptr, ARG_REQ},
                                        {"/MAXSESSREQS", nullptr, ARG_REQ},
                                        {"/MAXSHARES", nullptr, ARG_REQ},
                                        {"/MAXUSERS", nullptr, ARG_REQ},
                                        {"/NUMADMIN", nullptr, ARG_REQ},
                                        {"/NUMBIGBUF", nullptr, ARG_REQ},
                                        {"/NUMREQBUF", nullptr, ARG_REQ},
                                        {"/SECURITY", nullptr, ARG_REQ},
                                        {"/SIZREQBUF", nullptr, ARG_REQ},
                                        {"/SRVANNDELTA", nullptr, ARG_REQ},
                                        {"/SRVANNOUNCE", nullptr, ARG_REQ},
                                        {"/SRVHEURISTICS", nullptr, ARG_REQ},
                                        {"/SRVNETS", nullptr, ARG_REQ},
                                        {"/SRVSERVICES", nullptr, ARG_REQ},
                                        {"/USERPATH", nullptr, ARG_REQ},
                                        {"/ACCESSALERT", nullptr, ARG_REQ},
                                        {"/ALERTNAMES", nullptr, ARG_REQ},
                                        {"/ALERTSCHED", nullptr, ARG_REQ},
                                        {"/AUTODISCONNECT", nullptr, ARG_REQ},
                                        {"/DISKALERT", nullptr, ARG_REQ},
                                        {"/ERRORALERT", nullptr, ARG_REQ},
                                        {"/LOGONALERT", nullptr, ARG_REQ},
                                        {"/MAXAUDITLOG", nullptr, ARG_REQ},
                                        {"/NETIOALERT", nullptr, ARG_REQ},
                                        {"/SRVCOMMENT", nullptr, ARG_REQ},
                                        {"/SRVHIDDEN", nullptr, ARG_REQ},
                                        {"/AUTOPROFILE", nullptr, ARG_REQ},
                                        {"/AUTOPATH", nullptr, ARG_REQ},
                                        END_TAB};
const SwitchTab start_ups_switches[] = {{"/BATTERYTIME", nullptr, ARG_REQ},
                                        {"/CMDFILE", nullptr, ARG_REQ},
                                        {"/DEVICENAME", nullptr, ARG_REQ},
                                        {"/MESSDELAY", nullptr, ARG_REQ},
                                        {"/MESSTIME", nullptr, ARG_REQ},
                                        {"/RECHARGE", nullptr, ARG_REQ},
                                        {"/SIGNALS", nullptr, ARG_REQ},
                                        {"/VOLTLEVELS", nullptr, ARG_REQ},
                                        END_TAB};
const SwitchTab stats_switches[] = {{"/CLEAR", nullptr, NO_ARG}, END_TAB};
const SwitchTab time_switches[] = {
    {"/DOMAIN", nullptr, ARG_OPT}, {"/SET", nullptr, NO_ARG}, END_TAB};
const SwitchTab trust_switches[] = {{"/DOMAIN", nullptr, ARG_REQ},  {"/DELETE", nullptr, NO_ARG},
                                    {"/DISALLOW", nullptr, NO_ARG}, {"/ADD", nullptr, NO_ARG},
                                    {"/ALLOW", nullptr, NO_ARG},    END_TAB};
const SwitchTab user_switches[] = {
    {"/ADD", nullptr, NO_ARG},           {"/DELETE", nullptr, NO_ARG},
    {"/COMMENT", nullptr, ARG_REQ},      {"/REMARK", "/COMMENT", ARG_REQ},
    {"/ACCOUNTTYPE", nullptr, ARG_OPT},  {"/ACTIVE", nullptr, ARG_OPT},
    {"/COUNTRYCODE", nullptr, ARG_REQ},  {"/EXPIRES", nullptr, ARG_REQ},
    {"/ENABLESCRIPT", nullptr, ARG_REQ}, {"/FULLNAME", nullptr, ARG_REQ},
    {"/HOMEDIR", nullptr, ARG_REQ},      {"/OPERATOR", nullptr, ARG_REQ},
    {"/PASSWORDREQ", nullptr, ARG_REQ},  {"/PASSWORDCHG", nullptr, ARG_REQ},
    {"/PASSWORDEXP", nullptr, ARG_REQ},  {"/PASSWORDMUSTCHG", nullptr, ARG_REQ},
    {"/PRIMARYGROUP", nullptr, ARG_REQ}, {"/PRIVILEGE", nullptr, ARG_REQ},
    {"/SCRIPTPATH", nullptr, ARG_REQ},   {"/TIMES", nullptr, ARG_REQ},
    {"/USERCOMMENT", nullptr, ARG_REQ},  {"/WORKSTATIONS", nullptr, ARG_REQ},
    {"/PROFILEPATH", nullptr, ARG_REQ},  {"/HOMEDIRDRIVE", nullptr, ARG_REQ},
    {"/USERNAME", nullptr, ARG_REQ},     END_TAB};
const SwitchTab user_fs_switches[] = {{"/MONOCHROME", nullptr, NO_ARG}, END_TAB};

} // extern "C"

namespace {

struct Named {
    const char *name;
    const SwitchTab *table;
};
#define T(x)                                                                                       \
    { #x, x }
const Named TABLES[] = {
    T(no_switches),
    T(del_only_switches),
    T(domain_only_switches),
    T(access_switches),
    T(access_audit_switches),
    T(accounts_switches),
    T(admin_fs_switches),
    T(auditing_switches),
    T(browser_switches),
    T(computer_switches),
    T(config_server_switches),
    T(device_switches),
    T(file_switches),
    T(group_switches),
    T(help_switches),
    T(localgroup_switches),
    T(perms_switches),
    T(print_switches),
    T(send_switches),
    T(share_switches),
    T(sid_switches),
    T(start_alerter_switches),
    T(start_netlogon_switches),
    T(start_netlogon_ignore_switches),
    T(start_netrun_switches),
    T(start_repl_switches),
    T(start_ripl_switches),
    T(start_srv_switches),
    T(start_ups_switches),
    T(stats_switches),
    T(time_switches),
    T(trust_switches),
    T(user_switches),
    T(user_fs_switches),
};
#undef T

// The switch texts validation made, freed when the next command line is split.
std::vector<char *> made;

int switch_count() {
    int n = 0;
    while (n < NET_MAXSWITCHES && SwitchList[n])
        ++n;
    return n;
}

} // namespace

extern "C" {

const SwitchTab *net_switch_table(const char *name) {
    for (const Named &t : TABLES)
        if (strcmp(t.name, name) == 0)
            return t.table;
    return nullptr;
}

int sw_compare(const char *known, const char *given) {
    const char *colon = strchr(given, ':');
    size_t n = colon ? (size_t)(colon - given) : strlen(given);
    size_t k = strlen(known);
    if (n <= 1 || n > k)
        return -1;
    if (strncmp(known, given, n) != 0)
        return -1;
    return n == k ? 0 : 1;
}

int ValidateSwitches(int context, const SwitchTab *table) {
    for (int i = 0; i < NET_MAXSWITCHES && SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        for (char *p = sw; *p && *p != ':'; ++p)
            *p = (char)toupper((unsigned char)*p);
        const SwitchTab *match = nullptr;
        int abbrevs = 0;
        bool exact = false;
        for (const SwitchTab *t = table; t->cmd_line; ++t) {
            int r = sw_compare(t->cmd_line, sw);
            if (r == 0) {
                match = t;
                exact = true;
                break;
            }
            if (r == 1) {
                ++abbrevs;
                match = t;
            }
        }
        if (!match) {
            if (strcmp(sw, "/HELP") == 0)
                help_help(context, 1);
            if (strcmp(sw, "/?") == 0)
                help_help(context, 0);
            IStrings[0] = sw;
            ErrorPrint(3506, 1);
            help_help(context, 0);
        }
        if (!exact && abbrevs > 1) {
            IStrings[0] = sw;
            ErrorPrint(3507, 1);
            help_help(context, 0);
        }
        const char *colon = strchr(sw, ':');
        if ((match->arg_ok == NO_ARG && colon) || (match->arg_ok == ARG_REQ && !colon)) {
            ErrorPrint(3505, 0);
            help_help(context, 0);
        }
        if (!exact || match->translation) {
            const char *name = match->translation ? match->translation : match->cmd_line;
            size_t n = strlen(name) + (colon ? strlen(colon) : 0) + 1;
            char *t = (char *)lmmalloc(n);
            if (!t)
                ErrorExit(2140);
            strcpy(t, name);
            if (colon)
                strcat(t, colon);
            SwitchList[i] = t;
            made.push_back(t);
        }
    }
    return 1;
}

void net_free_switches(void) {
    for (char *t : made)
        lmfree(t);
    made.clear();
}

int CheckSwitch(const char *name) {
    for (int i = 0; i < NET_MAXSWITCHES && SwitchList[i]; ++i)
        if (sw_compare(name, SwitchList[i]) >= 0)
            return 1;
    return 0;
}

int firstswitch(const char *name) {
    return SwitchList[0] && sw_compare(name, SwitchList[0]) >= 0;
}

int onlyswitch(const char *name) {
    return switch_count() == 1 && firstswitch(name);
}

int noswitch(void) {
    return switch_count() == 0;
}

int oneswitch(void) {
    return switch_count() == 1;
}

int twoswitch(void) {
    return switch_count() == 2;
}

int noswitch_optional(const char *name) {
    int n = switch_count();
    return n == 0 || (n == 1 && sw_compare(name, SwitchList[0]) >= 0);
}

int oneswitch_optional(const char *name) {
    int n = switch_count();
    return n == 1 || (n == 2 && (sw_compare(name, SwitchList[0]) >= 0 ||
                                 sw_compare(name, SwitchList[1]) >= 0));
}

int IsAdminCommand(void) {
    if (!SwitchList[0] || !ArgList || !ArgList[0] || !ArgList[1])
        return 0;
    if (!IsComputerName(ArgList[1]))
        return 0;
    for (char *p = SwitchList[0]; *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    return sw_compare("/COMMAND", SwitchList[0]) >= 0;
}

} // extern "C"
