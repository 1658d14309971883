// ozkupgrade: moves the groups, users and access lists of an old accounts file into the current
// system: groups and users through the local server's Net API and the accounts library, access
// lists through the server's access records. The file is checked first; then each object is
// upgraded after a question, unless the answers are given on the command line.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/lmaccess.h"
#include "core/messages.h"
#include "core/names.h"
#include "core/ntacl.h"
#include "core/ntstatus.h"
#include "core/util.h"
#include "core/wksta.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "svc/extinit.h"
#include "oldacct/oldacct.h"
#include "secstore/eventlog.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/password.h"

namespace {

using namespace oldacct;

constexpr unsigned kGroupExists = 2223, kUserExists = 2224, kAlreadyMember = 2236;
constexpr unsigned kNoRole = 234, kNoAccessRecord = 2222;
constexpr NTSTATUS kSidMapped = 0xC0000063, kAliasMember = 0xC0000153;
constexpr uint32_t kGuestsRid = 514;
constexpr size_t kMaxAclNames = 128;
constexpr uint16_t kAllPerms = 0x7F;
const char *kPermLetters = "RWCXDAP";

const char *prog = "ozkupgrade";
bool verbose = false, opt_y = false, opt_n = false, opt_Y = false;
bool file_problems = false;

// The built-in names of the accounts library.
std::string admin_name, guest_name, admins_group, users_group, guests_group;
std::string admins_acl, users_acl, guests_acl;

struct Sam {
    SAMPR_HANDLE server = nullptr, domain = nullptr, builtin = nullptr;
    SAMPR_HANDLE print_ops = nullptr, account_ops = nullptr, server_ops = nullptr;
    PSID domain_sid = nullptr, builtin_sid = nullptr;
} sam;

File in;
std::string input_path;
int users_id = -1, admins_id = -1, guests_id = -1;
bool has_guests_group = false;
std::string group_name[kGroupCount];        // the new name of each in-use group
std::map<uint16_t, std::string> user_by_id; // old user id -> new name
uint8_t empty_owf[16], temp_owf[16];
char temp_password[11];

void usage() {
    printf("Usage: %s [-i file] [-ynYUGAv]\n", prog);
    fputs("   -i file:  use 'file'\n"
          "   -y:       assume a yes response to all questions\n"
          "   -n:       assume a no response to all questions\n"
          "   -Y:       upgrade without asking any questions\n"
          "   -U:       upgrade only user accounts\n"
          "   -G:       upgrade only groups\n"
          "   -A:       upgrade only access entries\n"
          "   -v:       display detailed information about input file\n",
          stdout);
}

// The text of a Net API error on standard error.
void error_text(unsigned err) {
    char buf[1024];
    unsigned len = 0, full = 0;
    unsigned rc = lmgetmessage(nullptr, 0, buf, sizeof buf, err, -1, &len, &full, 0);
    if (rc != 0 && rc != 2317) {
        fprintf(stderr, "lmgetmessage returns %u for err:%u\n", rc, err);
        return;
    }
    fprintf(stderr, "%.*s", (int)len, buf);
    if (len == 0 || buf[len - 1] != '\n')
        fputc('\n', stderr);
}

void status_text(NTSTATUS s) {
    error_text(NtStatusToApiStatus(s));
}

// Releases the stop signals held around a library call (hold_signals(1) before it); passes its
// status through.
NTSTATUS released(NTSTATUS s) {
    hold_signals(0);
    return s;
}

MBSCHAR_STRING counted(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

// A question and its answer: -Y says yes unasked, -y and -n answer in the output, else a line
// of standard input ("y" or "n"; the end of input is no).
bool ask_on(FILE *out, bool forced, const char *question, const std::string &name) {
    if (!forced && opt_Y)
        return true;
    for (;;) {
        fprintf(out, "%s%s? (y/n): ", question, name.c_str());
        if (!forced && (opt_y || opt_n)) {
            fputs(opt_y ? "y\n" : "n\n", out);
            return opt_y;
        }
        fflush(out);
        char line[256];
        if (!fgets(line, sizeof line, stdin))
            return false;
        if (line[0] == 'y' || line[0] == 'Y')
            return true;
        if (line[0] == 'n' || line[0] == 'N')
            return false;
        fputs("Please answer 'y' or 'n'\n", out);
    }
}

bool ask(const char *question, const std::string &name = "") {
    return ask_on(stdout, false, question, name);
}

std::string sam_string(uint32_t id) {
    char *s = GetSamMessageString(id);
    std::string r = s ? s : "";
    lmfree(s);
    return r;
}

bool name_in_domain(SAMPR_HANDLE domain, const std::string &name, uint32_t *rid) {
    MBSCHAR_STRING n = counted(name);
    uint32_t *rids = nullptr, *kinds = nullptr;
    hold_signals(1);
    NTSTATUS s = released(SamLookupNamesInDomain(domain, 1, &n, &rids, &kinds));
    bool ok = s == 0 && rids && kinds && kinds[0] != 8;
    if (ok && rid)
        *rid = rids[0];
    SamFreeMemory(rids);
    SamFreeMemory(kinds);
    return ok;
}

void close_sam() {
    SAMPR_HANDLE *hs[] = {&sam.print_ops, &sam.account_ops, &sam.server_ops,
                          &sam.builtin,   &sam.domain,      &sam.server};
    for (SAMPR_HANDLE *h : hs) {
        if (*h) {
            hold_signals(1);
            released(SamCloseHandle(*h));
            *h = nullptr;
        }
    }
    SamFreeMemory(sam.domain_sid);
    SamFreeMemory(sam.builtin_sid);
    sam.domain_sid = sam.builtin_sid = nullptr;
}

[[noreturn]] void finish(int status) {
    close_sam();
    close_file(in);
    explicit_bzero(temp_password, sizeof temp_password);
    fflush(stdout);
    exit(status);
}

// Opens the accounts library's domains and the operator aliases: false after the failure's lines.
bool open_sam(const char *domain) {
    if (SystemFunction006("", empty_owf) != 0 || SystemFunction006(temp_password, temp_owf) != 0) {
        fputs("Failed to initialize password information.\n", stderr);
        return false;
    }
    NTSTATUS s = accounts_startup(nullptr);
    if (s != 0) {
        fputs("Failed to initialize Sam database.\n", stderr);
        status_text(s);
        return false;
    }
    hold_signals(1);
    s = released(SamConnect(nullptr, &sam.server, 0xF003F, nullptr));
    if (s != 0) {
        fputs("Failed to connect to Sam database.\n", stderr);
        status_text(s);
        return false;
    }
    const std::string domain_name = domain, builtin_name = "Builtin";
    MBSCHAR_STRING dn = counted(domain_name);
    hold_signals(1);
    s = released(SamLookupDomainInSamServer(sam.server, &dn, &sam.domain_sid));
    if (s != 0) {
        status_text(s);
        return false;
    }
    hold_signals(1);
    s = released(SamOpenDomain(sam.server, 0xF07FF, sam.domain_sid, &sam.domain));
    if (s != 0) {
        fputs("Could not open the Account domain.\n", stderr);
        status_text(s);
        return false;
    }
    MBSCHAR_STRING bn = counted(builtin_name);
    hold_signals(1);
    s = released(SamLookupDomainInSamServer(sam.server, &bn, &sam.builtin_sid));
    if (s != 0) {
        fputs("Could not find the Builtin domain.\n", stderr);
        status_text(s);
        return false;
    }
    hold_signals(1);
    s = released(SamOpenDomain(sam.server, 0xF07FF, sam.builtin_sid, &sam.builtin));
    if (s != 0) {
        fputs("Could not open the Builtin domain.\n", stderr);
        status_text(s);
        return false;
    }
    struct {
        uint32_t rid;
        SAMPR_HANDLE *h;
        const char *what;
    } aliases[] = {{550, &sam.print_ops, "Print Operators"},
                   {548, &sam.account_ops, "Account Operators"},
                   {549, &sam.server_ops, "System Operators"}};
    for (auto &a : aliases) {
        hold_signals(1);
        s = released(SamOpenAlias(sam.builtin, 0xF001F, a.rid, a.h));
        if (s != 0) {
            fprintf(stderr, "Could not open the %s local group.\n", a.what);
            status_text(s);
            return false;
        }
    }
    SAMPR_HANDLE g = nullptr;
    hold_signals(1);
    has_guests_group = released(SamOpenGroup(sam.domain, 0x1, kGuestsRid, &g)) == 0;
    if (g) {
        hold_signals(1);
        released(SamCloseHandle(g));
    }
    return true;
}

// The new names of the groups: the built-in ones by the library's names, a name the Builtin
// domain knows with ".LM2".
void name_groups() {
    for (uint32_t id = 0; id < kGroupCount; id++) {
        const uint8_t *e = in.groups.data() + id * kGroupEntry;
        if (e[0] <= 1)
            continue;
        std::string name = text(e, 0, 21);
        if ((int)id == users_id)
            group_name[id] = users_group;
        else if ((int)id == admins_id)
            group_name[id] = admins_group;
        else if ((int)id == guests_id)
            group_name[id] = has_guests_group ? guests_group : "GUESTS.LM2";
        else if (name_in_domain(sam.builtin, name, nullptr)) {
            group_name[id] = name + ".LM2";
            fprintf(stderr, "Group '%s' conflicts with existing builtin group.\n", name.c_str());
            fprintf(stderr, "It will be updated as '%s'.\n", group_name[id].c_str());
        } else
            group_name[id] = name;
    }
}

bool in_use(int id) {
    return id >= 0 && id < (int)kGroupCount && in.groups[(size_t)id * kGroupEntry] > 1;
}

// ---- Groups --------------------------------------------------------------------------------

void upgrade_group(uint32_t id) {
    std::string old = text(in.groups.data() + id * kGroupEntry, 0, 21);
    const std::string &name = group_name[id];
    bool builtin =
        (int)id == users_id || (int)id == admins_id || ((int)id == guests_id && has_guests_group);
    if (builtin) {
        fprintf(stderr, "Group '%s' will be mapped to the existing group '%s'.\n", old.c_str(),
                name.c_str());
        return;
    }
    if (!ask("Upgrade group ", name))
        return;
    std::string comment = text(in.groups.data() + id * kGroupEntry, 21, kGroupEntry - 21);
    group_info_1 g = {};
    strncpy(g.grpi1_name, name.c_str(), 20);
    g.grpi1_comment = (char *)comment.c_str();
    unsigned rc = NetGroupAdd(nullptr, 1, (const char *)&g, sizeof g);
    if (rc == kGroupExists) {
        if (verbose)
            printf("Group '%s' already exists.  It's comment will be replaced.\n", name.c_str());
        rc = NetGroupSetInfo(nullptr, g.grpi1_name, 1, (const char *)&g, sizeof g, 0);
    }
    if (rc != 0) {
        fprintf(stderr, "Failed to upgrade group '%s'.\n", name.c_str());
        error_text(rc);
    }
}

// ---- Users ---------------------------------------------------------------------------------

bool is_admin_name(const std::string &name) {
    return strcasecmp(name.c_str(), admin_name.c_str()) == 0;
}

std::string user_new_name(const std::string &old) {
    if (strcasecmp(old.c_str(), "GUEST") == 0)
        return guest_name;
    return is_admin_name(old) ? old + ".LM2" : old;
}

// A home directory or logon script in its canonical form; false after the "bad" line.
bool canonical(const std::string &path, std::string *out, const char *bad) {
    char buf[300];
    uint32_t type = 0;
    int rc = I_NetPathCanonicalize(nullptr, path.c_str(), buf, sizeof buf, nullptr, &type, 0);
    if (rc != 0) {
        fprintf(stderr, bad, path.c_str());
        error_text((unsigned)rc);
        return false;
    }
    *out = buf;
    return true;
}

std::string home_directory(const std::string &home) {
    std::string p;
    if (home.empty() || !canonical(home, &p, "Discarded bad home directory %s\n"))
        return "";
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\')
        return p;
    if (p[0] == '\\')
        return "C:" + p;
    if (isalpha((unsigned char)p[0])) {
        // The server keeps home directories of drive C: only.
        if (p.size() >= 2 && p[1] == ':' && toupper((unsigned char)p[0]) == 'C')
            return p;
        fprintf(stderr, "Discarded invalid home directory %s\n", home.c_str());
        return "";
    }
    fprintf(stderr, "Discarded illegal home directory %s\n", home.c_str());
    return "";
}

std::string logon_server(const std::string &srv) {
    if (srv.empty() || srv == "\\\\*")
        return "\\\\*";
    char buf[64];
    if (srv.size() < 3 || srv[0] != '\\' || srv[1] != '\\' ||
        I_NetNameCanonicalize(nullptr, srv.c_str() + 2, buf, sizeof buf, NAMETYPE_COMPUTER, 0) != 0)
        return "\\\\*";
    return "\\\\" + std::string(buf);
}

uint32_t lm_time(uint32_t t) {
    if (t == 0 || t == 0xFFFFFFFF)
        return t;
    return (uint32_t)convert_time(1, (time_t)t);
}

void add_to_group(const std::string &user, const std::string &group) {
    unsigned rc = NetGroupAddUser(nullptr, group.c_str(), user.c_str());
    if (rc == 0) {
        if (verbose)
            printf("Adding membership to group '%s'.\n", group.c_str());
    } else if (rc == kAlreadyMember) {
        if (verbose)
            printf("Already a member of group '%s'.\n", group.c_str());
    } else {
        fprintf(stderr, "Failed to add user '%s' to group '%s'.\n", user.c_str(), group.c_str());
        error_text(rc);
    }
}

bool member_bit(const uint8_t *rec, int id) {
    return id >= 0 && (rec[kUserGroups + id / 8] >> (id % 8)) & 1;
}

// The accounts-library part of one user: the UNIX link, the operator aliases, the password's
// LAN Manager form and a guest's primary group.
void upgrade_user_sam(const uint8_t *rec, const std::string &name, const uint8_t owf[16],
                      uint16_t priv) {
    uint32_t rid = 0;
    if (!name_in_domain(sam.domain, name, &rid)) {
        fprintf(stderr, "Failed to find user %s in database.\n", name.c_str());
        return;
    }
    PSID sid = nullptr;
    if (RtlBuildExtendedSid(&sid, sam.domain_sid, rid) != 0) {
        fprintf(stderr, "Failed to find user %s in database.\n", name.c_str());
        return;
    }
    std::string unix_name = text(rec, kUserUnix, kUserUnixSize);
    if (!unix_name.empty() && lmgetpwnam(unix_name.c_str())) {
        MBSCHAR_STRING un = counted(unix_name);
        hold_signals(1);
        NTSTATUS s = released(VorSamrAddSidUnixNamePair(sam.server, &un, sid));
        if (s == kSidMapped) {
            hold_signals(1);
            released(VorSamrDeleteSidToUnixNameMappingBySid(sam.server, sid));
            hold_signals(1);
            s = released(VorSamrAddSidUnixNamePair(sam.server, &un, sid));
        }
        if (s == 0) {
            if (verbose)
                printf("Linked to Unix account %s.\n", unix_name.c_str());
        } else {
            fprintf(stderr, "Failed to link '%s' to Unix account %s.\n", name.c_str(),
                    unix_name.c_str());
            status_text(s);
        }
    }
    uint32_t ops = get32(rec, kUserOperators);
    if (ops & 0x2)
        printf("Ignoring communication operator flag for '%s'.\n", name.c_str());
    struct {
        uint32_t bit;
        SAMPR_HANDLE alias;
        uint32_t msg;
    } aliases[] = {
        {0x1, sam.print_ops, 8203}, {0x8, sam.account_ops, 8202}, {0x4, sam.server_ops, 8198}};
    for (auto &a : aliases) {
        if (!(ops & a.bit))
            continue;
        std::string alias = sam_string(a.msg);
        hold_signals(1);
        NTSTATUS s = released(SamAddMemberToAlias(a.alias, sid));
        if (s == 0 || s == kAliasMember) {
            if (verbose)
                printf(s == 0 ? "Adding membership to group '%s'.\n"
                              : "Already a member of group '%s'.\n",
                       alias.c_str());
        } else {
            fprintf(stderr, "Failed to add user %s to %s group.\n", name.c_str(), alias.c_str());
            status_text(s);
        }
    }
    lmfree(sid);
    SAMPR_HANDLE user = nullptr;
    hold_signals(1);
    NTSTATUS s = released(SamOpenUser(sam.domain, 0xF07FF, rid, &user));
    if (s == 0) {
        // The LAN Manager form only: the account keeps no NT form of the temporary password.
        hold_signals(1);
        s = released(SamiChangePasswordUser(user, 1, temp_owf, owf, 0, nullptr, nullptr));
    }
    if (s != 0) {
        fprintf(stderr, "Failed to set password for user '%s'.\n", name.c_str());
        status_text(s);
    }
    if (s == 0 && priv == 0) {
        if (!has_guests_group) {
            fprintf(stderr, "Adding user %s as a regular user.\n", name.c_str());
        } else {
            VOR_SAMPR_USER_INFO_BUFFER b = {};
            b.PrimaryGroupId = kGuestsRid;
            hold_signals(1);
            s = released(SamSetInformationUser(user, 9, &b));
            if (s != 0) {
                fprintf(stderr, "Failed to move user '%s' to %s group.\n", name.c_str(),
                        guests_group.c_str());
                status_text(s);
            } else {
                unsigned rc = NetGroupDelUser(nullptr, users_group.c_str(), name.c_str());
                if (rc != 0) {
                    fprintf(stderr, "Could not remove user '%s' from %s group.\n", name.c_str(),
                            users_group.c_str());
                    error_text(rc);
                } else if (verbose)
                    printf("Moved user '%s' to %s group.\n", name.c_str(), guests_group.c_str());
            }
        }
    }
    if (user) {
        hold_signals(1);
        released(SamCloseHandle(user));
    }
}

void upgrade_user(uint16_t record) {
    uint8_t rec[kSlotSize];
    if (read_slot(in, record, rec) != 0) {
        fprintf(stderr, "Could not read from file %s.\n", input_path.c_str());
        return;
    }
    std::string old = text(rec, kUserName, kUserNameSize);
    if (strcasecmp(old.c_str(), "GUEST") == 0) {
        fprintf(stderr, "User '%s' will be mapped to the existing user '%s'.\n", old.c_str(),
                guest_name.c_str());
        return;
    }
    std::string name = user_new_name(old);
    if (strcasecmp(old.c_str(), "ADMIN") == 0) {
        printf("The role of the LM user 'ADMIN' is now served by the user '%s'.\n"
               "'ADMIN' is only needed if you have down-level servers in your domain.\n"
               "Access control lists for 'ADMIN' will be upgraded to '%s'\n"
               "even if you do not upgrade 'ADMIN'.\n\n",
               admin_name.c_str(), admin_name.c_str());
    }
    if (is_admin_name(old)) {
        printf("The LM user '%s' can only be upgraded if it is renamed.\n", old.c_str());
        char q[128];
        snprintf(q, sizeof q, "Upgrade user '%s' as '%s'", old.c_str(), name.c_str());
        if (!ask(q))
            return;
        fprintf(stderr, "Upgrading user '%s' as '%s'.\n", old.c_str(), name.c_str());
    } else if (!ask("Upgrade user ", name)) {
        return;
    }
    uint8_t owf[16];
    decipher_password(old, rec + kUserPassword, owf);
    uint16_t flags = get16(rec, kUserFlags);
    if (memcmp(owf, empty_owf, 16) == 0 && !(flags & 0x20)) {
        printf("User '%s' has a null password.  Fixing the user to allow a null password.\n",
               name.c_str());
        flags |= 0x20;
    }
    flags |= 0x1; // every account of the Net API has the logon-script bit
    if (flags & 0x10) {
        printf("User '%s' is locked out.  Upgrading the user as disabled.\n", name.c_str());
        flags = (uint16_t)((flags & ~0x10) | 0x2);
    }
    std::string home = home_directory(text(rec, kUserHome, 256));
    std::string script = text(rec, kUserScript, 129);
    if (!script.empty() && !canonical(script, &script, "Discarded bad logon script %s.\n"))
        script.clear();
    std::string comment = text(rec, kUserComment, 50), full = text(rec, kUserFullName, 49),
                ucomment = text(rec, kUserUserComment, 49), parms = text(rec, kUserParms, 49),
                wks = text(rec, kUserWorkstations, 256),
                server = logon_server(text(rec, kUserLogonServer, 19));
    unsigned char hours[21];
    memcpy(hours, rec + kUserHours, 21);
    uint16_t priv = rec[kUserPriv] & 3;

    user_info_2 u = {};
    strncpy(u.usri2_name, name.c_str(), 20);
    memcpy(u.usri2_password, temp_password, 10);
    u.usri2_password_age = get32(rec, kUserPasswordAge);
    u.usri2_priv = 1;
    u.usri2_home_dir = (char *)home.c_str();
    u.usri2_comment = (char *)comment.c_str();
    u.usri2_flags = flags;
    u.usri2_script_path = (char *)script.c_str();
    u.usri2_auth_flags = 0;
    u.usri2_full_name = (char *)full.c_str();
    u.usri2_usr_comment = (char *)ucomment.c_str();
    u.usri2_parms = (char *)parms.c_str();
    u.usri2_workstations = (char *)wks.c_str();
    u.usri2_last_logon = lm_time(get32(rec, kUserLastLogon));
    u.usri2_last_logoff = lm_time(get32(rec, kUserLastLogoff));
    u.usri2_acct_expires = lm_time(get32(rec, kUserExpires));
    u.usri2_max_storage = 0xFFFFFFFF;
    u.usri2_units_per_week = 168;
    u.usri2_logon_hours = hours;
    u.usri2_bad_pw_count = get16(rec, kUserBadCount);
    u.usri2_num_logons = get16(rec, kUserLogons);
    u.usri2_logon_server = (char *)server.c_str();
    u.usri2_country_code = get16(rec, kUserCountry);
    u.usri2_code_page = get16(rec, kUserCodePage);

    unsigned rc = NetUserAdd(nullptr, 2, (const char *)&u, sizeof u);
    if (rc == kUserExists) {
        printf("User '%s' already exists.  Updating with current information.\n", name.c_str());
        char cur[4096];
        uint16_t needed = 0;
        rc = NetUserGetInfo(nullptr, u.usri2_name, 2, cur, sizeof cur, &needed);
        if (rc != 0) {
            fprintf(stderr, "Failed to get info on user '%s'.\n", name.c_str());
            error_text(rc);
            explicit_bzero(&u, sizeof u);
            return;
        }
        const user_info_2 *c = (const user_info_2 *)cur;
        u.usri2_auth_flags = c->usri2_auth_flags;
        u.usri2_priv = c->usri2_priv;
        explicit_bzero(cur, sizeof cur);
        rc = NetUserSetInfo(nullptr, u.usri2_name, 2, (const char *)&u, sizeof u, 0);
        if (rc != 0) {
            fprintf(stderr, "Failed to set info on user '%s'.\n", name.c_str());
            error_text(rc);
        }
    } else if (rc != 0) {
        fprintf(stderr, "Failed to add user '%s'.\n", name.c_str());
        error_text(rc);
        explicit_bzero(&u, sizeof u);
        return;
    }
    explicit_bzero(&u, sizeof u);

    // The guests' and administrators' groups by privilege, then the groups of the bitmap.
    if (priv == 0 && in_use(guests_id) && !member_bit(rec, guests_id))
        add_to_group(name, group_name[guests_id]);
    if (priv == 2 && in_use(admins_id) && !member_bit(rec, admins_id))
        add_to_group(name, group_name[admins_id]);
    for (int id = 0; id < (int)kGroupCount; id++) {
        if (!member_bit(rec, id) || id == users_id)
            continue;
        if (!in_use(id)) {
            fprintf(stderr,
                    "Membership in internal group id %d cannot be added because\nthe input "
                    "file is corrupted.\n",
                    id);
            continue;
        }
        add_to_group(name, group_name[id]);
    }
    upgrade_user_sam(rec, name, owf, priv);
    explicit_bzero(owf, sizeof owf);
}

// ---- Access lists --------------------------------------------------------------------------

struct AclName {
    std::string name;
    uint16_t perms;
    bool group;
};

std::string perm_letters(uint16_t p) {
    std::string s;
    for (int i = 0; i < 7; i++)
        if (p & (1 << i))
            s += kPermLetters[i];
    return s;
}

bool add_name(std::vector<AclName> &list, const std::string &name, uint16_t perms, bool group,
              const std::string &resource) {
    if (perms == 0x01) {
        perms = 0x09;
        if (verbose)
            printf("   upgrading R permission as RX\n");
    }
    if (verbose)
        printf("   %s '%s': %s\n", group ? "Group" : "User", name.c_str(),
               perm_letters(perms).c_str());
    for (AclName &n : list) {
        if (strcasecmp(n.name.c_str(), name.c_str()) == 0) {
            n.perms = perms;
            return true;
        }
    }
    if (list.size() >= kMaxAclNames) {
        fprintf(stderr,
                "Too many users/groups are associated with %s\nto upgrade access rights for %s.\n",
                resource.c_str(), name.c_str());
        return false;
    }
    list.push_back({name, perms, group});
    return true;
}

bool skipped_path(const std::string &path) {
    std::string repl = std::string(getozkpath()) + "/repl";
    if (strncasecmp(path.c_str(), "/var/opt/lanman/repl", 20) == 0 ||
        strncasecmp(path.c_str(), repl.c_str(), repl.size()) == 0)
        return true;
    const char *fixed[] = {"/", "c:", "/pipe", "/print"};
    for (const char *f : fixed)
        if (strcasecmp(path.c_str(), f) == 0)
            return true;
    return false;
}

void upgrade_access(uint16_t record, bool server_has_admin) {
    uint8_t rec[kSlotSize];
    if (read_slot(in, record, rec) != 0) {
        fprintf(stderr, "Could not read from file %s.\n", input_path.c_str());
        return;
    }
    std::string path = text(rec, kAccPath, kAccPathSize);
    if (skipped_path(path)) {
        if (verbose)
            printf("Skipping %s\n", path.c_str());
        return;
    }
    std::string resource = rec[kAccDrive] ? path : "C:" + path;
    // The server's file names are case-sensitive: the path keeps its case, and only the drive
    // letter is upper case.
    for (char &c : resource)
        if (c == '/')
            c = '\\';
    if (resource.size() >= 2 && resource[1] == ':')
        resource[0] = (char)toupper((unsigned char)resource[0]);
    if (!ask("Upgrade access entry for ", resource))
        return;

    // The server's current list, kept and added to.
    std::vector<char> cur(60000); // a receive length fits 16 bits
    uint16_t needed = 0;
    unsigned rc = NetAccessGetInfo(nullptr, resource.c_str(), 1, cur.data(), cur.size(), &needed);
    bool exists = rc == 0;
    std::vector<AclName> list;
    uint16_t attr = 0;
    if (exists) {
        const access_info_1 *a = (const access_info_1 *)cur.data();
        attr = a->acc1_attr;
        const access_list *e = (const access_list *)(cur.data() + sizeof(access_info_1));
        size_t room = (cur.size() - sizeof(access_info_1)) / sizeof(access_list);
        for (size_t k = 0; k < a->acc1_count && k < room && list.size() < kMaxAclNames; k++) {
            std::string n(e[k].acl_ugname, strnlen(e[k].acl_ugname, sizeof e[k].acl_ugname));
            list.push_back({n, (uint16_t)(e[k].acl_access & kAllPerms), false});
        }
    } else if (rc != kNoAccessRecord) {
        fprintf(stderr, "Failed to upgrade path %s.\n", resource.c_str());
        error_text(rc);
        return;
    }

    bool print = strncasecmp(resource.c_str(), "\\PRINT\\", 7) == 0;
    uint16_t n = get16(rec, kAccCount);
    for (uint32_t k = 0; k < n && k < kAccMaxEntries; k++) {
        uint16_t id = get16(rec, kAccEntries + 4 * k);
        uint16_t perms = get16(rec, kAccEntries + 4 * k + 2);
        bool group = id & 0x8000;
        int low = id & 0x7FFF;
        if (group ? !in_use(low) : !user_by_id.count((uint16_t)low))
            continue; // unknown users and groups were reported by the check
        if (group && !(perms & kAllPerms))
            continue;
        if (print)
            perms &= 0x44;
        std::vector<std::string> names;
        if (group) {
            if (low == users_id)
                names.push_back(users_acl);
            else if (low == admins_id)
                names.push_back(admins_acl);
            else if (low == guests_id)
                names.push_back(guests_acl);
            else
                names.push_back(group_name[low]);
        } else {
            const std::string &u = user_by_id[(uint16_t)low];
            if (strcasecmp(u.c_str(), "ADMIN") == 0) {
                names.push_back(admin_name);
                if (server_has_admin)
                    names.push_back(u);
            } else
                names.push_back(user_new_name(u));
        }
        for (const std::string &name : names) {
            if (name.empty()) {
                fprintf(stderr, "Could not find name for %s id %d\n", group ? "group" : "user",
                        low);
                continue;
            }
            if ((perms & kAllPerms) == 0x20) {
                fprintf(stderr, "Discarding 'A' only permission for %s\n", name.c_str());
                continue;
            }
            add_name(list, name, perms & kAllPerms, group, resource);
        }
    }
    bool have_admins = false;
    for (const AclName &a : list)
        if (strcasecmp(a.name.c_str(), admins_acl.c_str()) == 0)
            have_admins = true;
    if (!have_admins)
        add_name(list, admins_acl, kAllPerms, true, resource);

    std::vector<char> out(sizeof(access_info_1) + list.size() * sizeof(access_list), 0);
    access_info_1 *a = (access_info_1 *)out.data();
    a->acc1_resource_name = (char *)resource.c_str();
    a->acc1_attr = attr;
    a->acc1_count = (uint16_t)list.size();
    access_list *e = (access_list *)(out.data() + sizeof(access_info_1));
    for (size_t k = 0; k < list.size(); k++) {
        strncpy(e[k].acl_ugname, list[k].name.c_str(), sizeof e[k].acl_ugname - 1);
        e[k].acl_access = list[k].perms;
    }
    rc = exists ? NetAccessSetInfo(nullptr, resource.c_str(), 1, out.data(), out.size(), 0)
                : NetAccessAdd(nullptr, 1, out.data(), out.size());
    if (rc != 0) {
        fprintf(stderr, "Failed to upgrade path %s.\n", resource.c_str());
        error_text(rc);
    }
}

// Whether lanman.ini itself sets [workstation] domain (the key's default does not count).
bool domain_set() {
    FILE *f = Ini_open();
    if (!f)
        return false;
    char sec[INI_SECSIZE] = "", key[INI_KEYSIZE], val[INI_VALSIZE], line[INI_LINESIZE];
    bool found = false;
    while (!found && Ini_nextline(f, sec, key, val, line) == 1)
        found = strcasecmp(sec, "workstation") == 0 && strcasecmp(key, "domain") == 0;
    Ini_close(f);
    return found;
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    extinit();
    std::string input = std::string(getozkpath()) + "/datafiles/accounts.lm2";
    bool opt_U = false, opt_G = false, opt_A = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "i:vYGUAyn?")) != -1) {
        switch (c) {
        case 'i':
            input = optarg;
            break;
        case 'v':
            verbose = true;
            break;
        case 'Y':
            opt_Y = true;
            break;
        case 'G':
            opt_G = true;
            break;
        case 'U':
            opt_U = true;
            break;
        case 'A':
            opt_A = true;
            break;
        case 'y':
            opt_y = true;
            break;
        case 'n':
            opt_n = true;
            break;
        default:
            usage();
            return 0;
        }
    }
    if ((opt_y && opt_n) || (opt_Y && (opt_y || opt_n))) {
        printf("An invalid combination of arguments is specified.\n");
        usage();
        return 255;
    }
    if (!opt_Y && !opt_U && !opt_G && !opt_A) {
        printf("An invalid combination of arguments is specified.\n");
        printf("Either -Y or a combination of -U, -G, and -A must be specified.\n");
        usage();
        return 255;
    }
    if (geteuid() != 0) {
        DisplayLMerror(0, 6016, nullptr);
        return 255;
    }

    admin_name = sam_string(8192);
    guest_name = sam_string(8193);
    admins_group = sam_string(8194);
    users_group = sam_string(8195);
    guests_group = sam_string(8206);
    admins_acl = sam_string(8197);
    users_acl = sam_string(8200);
    guests_acl = sam_string(8201);
    const char *dom = domain_set() ? Ini_str_value(INI_DOMAIN) : nullptr;
    if (!dom || !*dom) {
        fputs("The domain name is not defined in lanman.ini.\n", stderr);
        return 255;
    }
    std::string domain = dom;

    printf("setting the logon information\n");
    char password[15] = {};
    char admin_pw_option[] = "-";
    if (tool_password(prog, admin_pw_option, 0, password, 14) != 0)
        return 255;
    char user[LOGON_USERLEN] = {}, logon_domain[LOGON_DOMLEN] = {}, wksta[LOGON_CNAMELEN] = {};
    char logon_server_name[LOGON_SRVLEN] = {};
    strncpy(user, admin_name.c_str(), sizeof user - 1);
    strncpy(logon_domain, domain.c_str(), sizeof logon_domain - 1);
    getwkstaname(wksta);
    for (int i = (int)strlen(wksta) - 1; i >= 0 && wksta[i] == ' '; i--)
        wksta[i] = 0;
    int lrc = logoninfo(user, nullptr, password, logon_server_name, logon_domain, wksta, LOGON_SET);
    explicit_bzero(password, sizeof password);
    if (lrc != 0) {
        fputs("Failed to logon as Administrator\n", stderr);
        fprintf(stderr, "In domain (%s)\n", domain.c_str());
        error_text((unsigned)lrc);
        return 255;
    }
    printf("logon information is set\n");
    set_fsize_limit();

    char mbuf[512];
    uint16_t needed = 0;
    unsigned rc = NetUserModalsGet(nullptr, 1, mbuf, sizeof mbuf, &needed);
    if (rc != 0 && rc != kNoRole) {
        error_text(rc);
        return 255;
    }
    bool primary = rc == 0 && ((const user_modals_info_1 *)mbuf)->usrmod1_role == 3;
    bool do_users, do_groups, do_access;
    if (opt_U || opt_G || opt_A) {
        if (!primary && (opt_U || opt_G)) {
            fputs("Users and groups cannot be upgraded on a server\nconfigured as a backup "
                  "domain controller.\n",
                  stderr);
            return 255;
        }
        do_users = opt_U;
        do_groups = opt_G;
        do_access = opt_A;
    } else {
        do_access = true;
        do_users = do_groups = primary;
    }

    input_path = input;
    int orc = open_file(input, true, in);
    if (orc == kNoFile) {
        fprintf(stderr, "Could not open the input file %s.\n", input.c_str());
        return 255;
    }
    if (orc != kOpened) {
        fputs("The input file does not appear to be an accounts.ozk file.\n", stderr);
        return 255;
    }
    users_id = find_group(in, "USERS");
    admins_id = find_group(in, "ADMINS");
    guests_id = find_group(in, "GUESTS");

    printf("******** Checking consistency of input file...\n");
    Check check = check_consistency(in, verbose, stdout);
    printf("******** Consistency checking complete.\n");
    file_problems = check.problems();
    if (file_problems) {
        fputs("Problems were found in the input file.\n", stderr);
        if (!ask_on(stderr, true, "Do you want to continue with the upgrade", ""))
            finish(255);
    } else {
        printf("The input file appears to be OK.\n\n");
    }

    // A temporary password for the accounts made before their old password is put back.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char rnd[10];
    if (getrandom(rnd, sizeof rnd, 0) != (ssize_t)sizeof rnd) {
        fputs("Failed to initialize password information.\n", stderr);
        finish(255);
    }
    for (int i = 0; i < 10; i++)
        temp_password[i] = kAlphabet[rnd[i] % (sizeof kAlphabet - 1)];
    explicit_bzero(rnd, sizeof rnd);
    if (!open_sam(domain.c_str()))
        finish(255);
    name_groups();
    for (const Entry &e : check.valid) {
        if (e.kind != kUserEntry)
            continue;
        uint8_t rec[kSlotSize];
        if (read_slot(in, e.record, rec) == 0)
            user_by_id[get16(rec, kUserId)] = text(rec, kUserName, kUserNameSize);
    }

    bool any = false;
    if (do_groups && (opt_G || ask("Do you want to upgrade group information"))) {
        any = true;
        printf("******** Upgrading group information...\n");
        for (uint32_t id = 0; id < kGroupCount; id++) {
            if (!in_use((int)id))
                continue;
            upgrade_group(id);
            if (!opt_Y)
                printf("\n");
        }
        if (!opt_Y)
            printf("\n");
    }
    if (do_users && (opt_U || ask("Do you want to upgrade user information"))) {
        any = true;
        printf("******** Upgrading user information...\n");
        for (const Entry &e : check.valid) {
            if (e.kind != kUserEntry)
                continue;
            upgrade_user(e.record);
            if (!opt_Y)
                printf("\n");
        }
        if (!opt_Y)
            printf("\n");
    }
    if (do_access && (opt_A || ask("Do you want to upgrade access entries"))) {
        any = true;
        char ubuf[64];
        bool has_admin = NetUserGetInfo(nullptr, "ADMIN", 0, ubuf, sizeof ubuf, &needed) == 0;
        printf("******** Upgrading access entries...\n");
        for (const Entry &e : check.valid) {
            if (e.kind != kAccessEntry)
                continue;
            upgrade_access(e.record, has_admin);
            if (!opt_Y)
                printf("\n");
        }
    }
    if (any)
        printf("******** Upgrading complete.\n");
    finish(file_problems ? 255 : 0);
}
