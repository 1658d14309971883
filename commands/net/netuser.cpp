// net user: lists the accounts of the target server, shows one account in full, and adds,
// changes or deletes accounts on the primary domain controller of the target's domain, through
// the NT-style user calls of the RPC client library.
#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"
#include "net/netuser.h"

#include "core/alloc.h"
#include "core/names.h"
#include "core/ntacl.h"
#include "core/wksta.h"
#include "ledger/sam.h"
#include "netstub/netapi32.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <list>
#include <string>
#include <vector>

namespace {

constexpr uint32_t UF_SCRIPT = 0x0001;
constexpr uint32_t UF_ACCOUNTDISABLE = 0x0002;
constexpr uint32_t UF_LOCKOUT = 0x0010;
constexpr uint32_t UF_PASSWD_NOTREQD = 0x0020;
constexpr uint32_t UF_PASSWD_CANT_CHANGE = 0x0040;
constexpr uint32_t UF_TEMP_DUPLICATE = 0x0100;
constexpr uint32_t UF_NORMAL = 0x0200;
constexpr uint32_t UF_DONT_EXPIRE_PASSWD = 0x10000;
constexpr uint32_t NEVER = 0xFFFFFFFFu;
constexpr uint32_t PREFMAX = 0xFFFFFFFFu; // the whole list in one buffer

constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_BAD_NETPATH = 53;
constexpr unsigned ERR_INVALID_PARAMETER = 87;
constexpr unsigned ERR_NO_SUCH_USER = 2221;

constexpr uint32_t PATH_UNC = 0x1000;

// The logon-hours bitmap of the last /TIMES and whether a change already took one on this
// command line.
uint8_t hours_buf[LOGON_HOURS_BYTES];
bool hours_taken;

struct Country {
    uint16_t code;
    uint16_t msg;
};
const Country ccode_table[] = {
    {0, 5080},   {1, 5081},   {2, 5082},   {3, 5083},   {31, 5084}, {32, 5085}, {33, 5086},
    {34, 5090},  {39, 5087},  {41, 5088},  {44, 5089},  {45, 5091}, {46, 5092}, {47, 5093},
    {49, 5094},  {61, 5095},  {81, 5096},  {82, 5097},  {86, 5098}, {88, 5099}, {99, 5100},
    {351, 5101}, {358, 5102}, {785, 5103}, {972, 5104}, {65535, 0}};

// The 29 labels of the display, in the order the rows name them.
enum {
    L_NAME,
    L_FULLNAME,
    L_COMMENT,
    L_USRCOMMENT,
    L_PARMS,
    L_COUNTRY,
    L_PRIV,
    L_OPERATOR,
    L_ACTIVE,
    L_EXPIRES,
    L_PWSET,
    L_PWEXPIRES,
    L_PWCHANGEABLE,
    L_WORKSTATIONS,
    L_MAXSTORAGE,
    L_PARMS2,
    L_SCRIPT,
    L_HOMEDIR,
    L_LASTLOGON,
    L_LOCALGROUPS,
    L_GLOBALGROUPS,
    L_HOURS,
    L_PWREQ,
    L_PWCHG,
    L_PROFILE,
    L_PRIMARY,
    L_MUSTCHG,
    L_ACCTYPE,
    L_DRIVE,
    L_COUNT
};
const uint16_t label_msgs[L_COUNT] = {4411, 4412, 4413, 4414, 4415, 4416, 4417, 4418, 4419, 4420,
                                      4421, 4422, 4423, 4424, 4425, 6490, 4429, 4436, 4430, 4427,
                                      4431, 4432, 4437, 4438, 4439, 6539, 6540, 6541, 6554};

enum {
    V_YES,
    V_NO,
    V_UNLIMITED,
    V_ALL,
    V_UNKNOWN,
    V_NEVER,
    V_NONE,
    V_SERVER,
    V_DOMAIN,
    V_LOCKED,
    V_ADMIN,
    V_USER,
    V_GLOBAL,
    V_LOCAL,
    V_COUNT
};
const uint16_t value_msgs[V_COUNT] = {4300, 4301, 4306, 4302, 4321, 4305, 4303,
                                      4346, 4428, 4440, 5292, 5293, 6542, 6543};

struct Texts {
    MsgListEntry labels[L_COUNT];
    MsgListEntry values[V_COUNT];
    int width = 0;
    Texts() {
        for (int i = 0; i < L_COUNT; ++i)
            labels[i] = {label_msgs[i], nullptr};
        for (int i = 0; i < V_COUNT; ++i)
            values[i] = {value_msgs[i], nullptr};
    }
    ~Texts() {
        FreeMessageList(L_COUNT, labels);
        FreeMessageList(V_COUNT, values);
    }
};

// One message's text without its line end.
std::string msg_text(unsigned msg) {
    char buf[256];
    if (LUI_GetMsg(buf, sizeof buf, msg))
        return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The server the NT-style calls address: null for this server.
const char *target() {
    return IsRemoteServer() ? Curr_server : nullptr;
}

// A stored time (seconds since 1970) as the local seconds the date formatting takes.
int64_t local_of(int64_t t) {
    const time_t tt = (time_t)t;
    struct tm tm;
    localtime_r(&tt, &tm);
    return t + tm.tm_gmtoff;
}

// Local seconds (as the date parser gives them) as seconds since 1970.
int64_t utc_of(int64_t local) {
    int64_t guess = local;
    for (int i = 0; i < 2; ++i)
        guess = local - (local_of(guess) - guess);
    return guess;
}

std::string date_text(int64_t t) {
    char buf[64];
    if (net_ctime(local_of(t), buf, sizeof buf, 2))
        return "";
    return buf;
}

void row(const Texts &t, int label, const char *value) {
    printf("%-*.*s%s\n", t.width, t.width, t.labels[label].msg_text, value ? value : "");
}

int by_name(const void *a, const void *b) {
    const char *x = *static_cast<char *const *>(a);
    const char *y = *static_cast<char *const *>(b);
    return strcasecmp(x ? x : "", y ? y : "");
}

// The membership rows: the label, then "*name" two to a line when the label column is narrow,
// else one, later lines under an empty label.
void print_memberships(int width, const char *label, char **names, uint32_t count) {
    if (count)
        qsort(names, count, sizeof *names, by_name);
    const unsigned per_line = width <= 30 ? 2 : 1;
    printf("%-*.*s", width, width, label);
    unsigned col = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (col == per_line) {
            printf("\n%-*s", width, "");
            col = 0;
        }
        printf("*%-21.21s", names[i] ? names[i] : "");
        ++col;
    }
    putchar('\n');
}

// The value after the switch's colon (the colon cut); 3505 when there is none.
char *switch_value(char *sw) {
    char *v = FindColon(sw);
    if (!v)
        ErrorExit(3505);
    return v;
}

void restore_colon(char *sw, char *value) {
    if (value && value > sw)
        value[-1] = ':';
}

[[noreturn]] void bad_value(const char *sw) {
    ErrorExitInsTxt(3952, sw);
}

void check_length(char *sw, char *value, size_t max) {
    if (strlen(value) > max) {
        std::string name = sw;
        restore_colon(sw, value);
        bad_value(name.c_str());
    }
}

uint32_t path_type(const char *path) {
    uint32_t type = 0;
    if (net_api->I_NetPathType(nullptr, path, &type, 0))
        return 0;
    return type;
}

bool valid_drive(const char *d) {
    return d && strlen(d) == 2 && toupper((unsigned char)d[0]) >= 'C' &&
           toupper((unsigned char)d[0]) <= 'Z' && d[1] == ':';
}

// A password word of the command line, or "*" to ask, or none: the text to set.
char *take_password(char *pass, char *buf) {
    if (!pass) {
        buf[0] = '\0';
        return buf;
    }
    if (strcmp(pass, "*") == 0) {
        ReadPass(buf, 14, 1, 4358, 0, 0);
        return buf;
    }
    if (net_api->I_NetNameValidate(nullptr, pass, NAMETYPE_PASSWORD, 0))
        ErrorExit(3727);
    return pass;
}

char password_buf[16];

void wipe_password() {
    memset(password_buf, 0, sizeof password_buf);
}

// Wipes the asked password however the handler ends (an exit unwinds through it).
struct PasswordWiper {
    ~PasswordWiper() { wipe_password(); }
};

void warn_never_expires_must_change(const USER_INFO_3 *u) {
    if ((u->usri3_flags & UF_DONT_EXPIRE_PASSWD) && u->usri3_password_expired)
        InfoPrint(6544);
}

// A buffer of the RPC client library, freed however the handler ends.
struct LibBuffer {
    void *p;
    ~LibBuffer() {
        if (p)
            net_api->NetApiBufferFree(p);
    }
};

// Strings the switches store live until the command ends.
std::list<std::string> kept;
char *keep(const std::string &s) {
    kept.push_back(s);
    return kept.back().data();
}

// The primary group's name of the account: the account domain's SID of the target with the
// group's id appended, translated by the target. False when a step failed.
bool primary_group_name(uint32_t rid, std::string *name) {
    void *dsid = nullptr;
    if (net_api->LsaAccountDomainSid(target(), &dsid) || !dsid)
        return false;
    PSID sid = nullptr;
    NTSTATUS st = RtlBuildExtendedSid(&sid, dsid, rid);
    net_api->NetApiBufferFree(dsid);
    if (st || !sid)
        return false;
    char nbuf[257], dbuf[16];
    // The names come without their NUL: room for one is kept and the text ends where the call
    // says it does.
    uint32_t nsize = sizeof nbuf - 1, dsize = sizeof dbuf - 1, use = 0;
    uint32_t err = net_api->NetLookupAccountSid(target(), sid, nbuf, &nsize, dbuf, &dsize, &use);
    lmfree(sid);
    if (err)
        return false;
    nbuf[nsize < sizeof nbuf - 1 ? nsize : sizeof nbuf - 1] = '\0';
    *name = nbuf;
    return true;
}

} // namespace

extern "C" {

// ---- Logon hours ----------------------------------------------------------------------------

void set_logon_hours_reset(void) {
    hours_taken = false;
}

uint8_t *set_logon_hours(char *value, int adding) {
    if (!adding) {
        if (hours_taken)
            return hours_buf;
        hours_taken = true;
    }
    if (strcasecmp(value, "ALL") == 0) {
        memset(hours_buf, 0xFF, sizeof hours_buf);
    } else if (!*value || strcmp(value, "\"\"") == 0) {
        memset(hours_buf, 0, sizeof hours_buf);
    } else {
        // The parser cuts the text it reads: it works on a copy so the switch stays whole.
        std::string copy = value;
        unsigned err = parse_days_times(copy.data(), hours_buf);
        if (err)
            ErrorExit(err);
    }
    ImportLogonHours(hours_buf);
    return hours_buf;
}

int bitval(const uint8_t *bitmap, unsigned i) {
    return (bitmap[i / 8] >> (i % 8)) & 1;
}

void print_times(int width, int64_t start, int64_t end, int first) {
    const std::string label = first ? msg_text(4432) : "";
    const int sday = (int)(start / 86400) % 7;
    const int eday = (int)(end / 86400) % 7;
    char st[32], et[32];
    if (net_ctime(start % 86400 + 864000000, st, sizeof st, NET_CTIME_TIME))
        st[0] = '\0';
    if (net_ctime(end % 86400 + 864000000, et, sizeof et, NET_CTIME_TIME))
        et[0] = '\0';
    printf("%-*.*s%s %s -", width, width, label.c_str(), msg_text(4307 + sday).c_str(), st);
    if (eday != sday)
        printf(" %s", msg_text(4307 + eday).c_str());
    printf(" %s\n", et);
}

void print_logon_hours(int width, unsigned units, const uint8_t *bitmap) {
    const std::string label = msg_text(4432);
    if (!bitmap) {
        printf("%-*.*s%s\n", width, width, label.c_str(), msg_text(4302).c_str());
        return;
    }
    if (!units || units % 7 || (units / 7) % 24 || units / 168 > 6)
        ErrorExit(3720);
    // The week as this zone sees it; only a whole week of 168 units is rotated by hours.
    std::vector<uint8_t> local(bitmap, bitmap + (units + 7) / 8);
    if (units == 168)
        ExportLogonHours(local.data());
    const int64_t per_unit = 86400 / (units / 7);
    bool first = true;
    for (unsigned i = 0; i < units;) {
        if (!bitval(local.data(), i)) {
            ++i;
            continue;
        }
        unsigned j = i + 1;
        while (j < units && bitval(local.data(), j))
            ++j;
        if (i == 0 && j == units) {
            printf("%-*.*s%s\n", width, width, label.c_str(), msg_text(4302).c_str());
            return;
        }
        print_times(width, i * per_unit, j * per_unit, first);
        first = false;
        i = j;
    }
    if (first)
        printf("%-*.*s%s\n", width, width, label.c_str(), msg_text(4303).c_str());
}

// ---- Switch values --------------------------------------------------------------------------

int yes_or_no(char *value, const char *sw) {
    std::string v = value;
    for (char &c : v)
        c = (char)toupper((unsigned char)c);
    if (strncmp("YES", v.c_str(), v.size()) == 0 && v.size() <= 3)
        return 1;
    if (strncmp("NO", v.c_str(), v.size()) == 0 && v.size() <= 2)
        return 0;
    std::string name = sw;
    // The switch's colon is put back when the value is the switch's own.
    if (value == sw + strlen(sw) + 1)
        value[-1] = ':';
    ErrorExitInsTxt(3952, name.c_str());
}

char *get_wksta_list(char *value) {
    if (!value || !*value || strcmp(value, "*") == 0)
        return keep("");
    char out[128];
    unsigned count = 0;
    if (LUI_ListPrepare(nullptr, value, out, sizeof out, NAMETYPE_COMPUTER, &count))
        ErrorExitInsTxt(3952, "/WORKSTATIONS");
    if (count > 8)
        ErrorExitInsTxt(3951, "/WORKSTATIONS");
    return keep(out);
}

char *get_country(unsigned code) {
    static char buf[64];
    for (const Country *c = ccode_table; c->code != 65535; ++c) {
        if (c->code != code)
            continue;
        snprintf(buf, sizeof buf, "%03u (%s)", code, msg_text(c->msg).c_str());
        return buf;
    }
    return nullptr;
}

unsigned get_password_dates(uint32_t age, int64_t *last_set, int64_t *expires,
                            int64_t *changeable) {
    void *buf = nullptr;
    uint32_t err = net_api->NetUserModalsGet32(target(), 0, &buf);
    if (err && err != ERR_MORE_DATA)
        return err;
    USER_MODALS_INFO_0 m;
    memcpy(&m, buf, sizeof m);
    net_api->NetApiBufferFree(buf);
    *last_set = net_clock() - (int64_t)age;
    *expires = m.usrmod0_max_passwd_age == NEVER ? -1 : *last_set + m.usrmod0_max_passwd_age;
    *changeable = m.usrmod0_min_passwd_age == NEVER ? -1 : *last_set + m.usrmod0_min_passwd_age;
    return 0;
}

void user_munge(USER_INFO_3 *u, int adding) {
    set_logon_hours_reset();
    bool home_given = false, home_unc = false, drive_given = false;
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        if (strcmp(sw, "/ADD") == 0) {
            if (!adding)
                ErrorExit(3501);
            continue;
        }
        if (strcmp(sw, "/ACTIVE") == 0) {
            u->usri3_flags &= ~(UF_ACCOUNTDISABLE | UF_LOCKOUT);
            continue;
        }
        char *v = switch_value(sw);
        if (strcmp(sw, "/FULLNAME") == 0) {
            check_length(sw, v, 48);
            u->usri3_full_name = v;
        } else if (strcmp(sw, "/USERNAME") == 0) {
            check_length(sw, v, 20);
            u->usri3_name = v;
        } else if (strcmp(sw, "/ENABLESCRIPT") == 0) {
            if (!yes_or_no(v, sw))
                ErrorExit(3771);
            u->usri3_flags |= UF_SCRIPT;
        } else if (strcmp(sw, "/HOMEDIR") == 0) {
            if (*v) {
                uint32_t t = path_type(v);
                if (t == PATH_UNC)
                    home_unc = true;
                else if (t != 0x2000 && t != 0x2006 && t != 0x4010)
                    bad_value(sw);
            }
            u->usri3_home_dir = v;
            home_given = true;
        } else if (strcmp(sw, "/COMMENT") == 0) {
            check_length(sw, v, 48);
            u->usri3_comment = v;
        } else if (strcmp(sw, "/USERCOMMENT") == 0) {
            check_length(sw, v, 48);
            u->usri3_usr_comment = v;
        } else if (strcmp(sw, "/SCRIPTPATH") == 0) {
            uint32_t t = *v ? path_type(v) : 0x2000;
            if (t != 0x2000 && t != 0x4010)
                bad_value(sw);
            u->usri3_script_path = v;
        } else if (strcmp(sw, "/PROFILEPATH") == 0) {
            uint32_t t = *v ? path_type(v) : 0x2006;
            if (t != 0x2006 && t != PATH_UNC)
                bad_value(sw);
            u->usri3_profile = v;
        } else if (strcmp(sw, "/ACTIVE") == 0) {
            if (yes_or_no(v, sw))
                u->usri3_flags &= ~(UF_ACCOUNTDISABLE | UF_LOCKOUT);
            else
                u->usri3_flags |= UF_ACCOUNTDISABLE;
        } else if (strcmp(sw, "/PASSWORDREQ") == 0) {
            if (yes_or_no(v, sw))
                u->usri3_flags &= ~UF_PASSWD_NOTREQD;
            else
                u->usri3_flags |= UF_PASSWD_NOTREQD;
        } else if (strcmp(sw, "/PASSWORDCHG") == 0) {
            if (yes_or_no(v, sw))
                u->usri3_flags &= ~UF_PASSWD_CANT_CHANGE;
            else
                u->usri3_flags |= UF_PASSWD_CANT_CHANGE;
        } else if (strcmp(sw, "/PASSWORDEXP") == 0) {
            if (yes_or_no(v, sw))
                u->usri3_flags &= ~UF_DONT_EXPIRE_PASSWD;
            else
                u->usri3_flags |= UF_DONT_EXPIRE_PASSWD;
        } else if (strcmp(sw, "/PASSWORDMUSTCHG") == 0) {
            u->usri3_password_expired = yes_or_no(v, sw) ? 1 : 0;
        } else if (strcmp(sw, "/TIMES") == 0) {
            u->usri3_logon_hours = set_logon_hours(v, adding);
        } else if (strcmp(sw, "/WORKSTATIONS") == 0) {
            u->usri3_workstations = get_wksta_list(v);
        } else if (strcmp(sw, "/COUNTRYCODE") == 0) {
            unsigned code = do_atou(v, 3952, "/COUNTRYCODE");
            if (!get_country(code))
                ErrorExit(3773);
            u->usri3_country_code = code;
        } else if (strcmp(sw, "/EXPIRES") == 0) {
            uint32_t t = NEVER;
            if (strcasecmp(v, "NEVER") != 0) {
                int64_t local = 0;
                unsigned consumed = 0;
                if (LUI_ParseDate(v, &local, &consumed) || consumed != strlen(v))
                    ErrorExit(3767);
                // From 2038-01-19 03:14:07 on a 32-bit time reads as never: refused.
                const int64_t when = utc_of(local);
                if (when < 0 || when >= 0x7FFFFFFF)
                    ErrorExit(3767);
                t = (uint32_t)when;
            }
            u->usri3_acct_expires = ImportTimeFromDownlevel(t);
        } else if (strcmp(sw, "/ACCOUNTTYPE") == 0) {
            if (strcasecmp(v, msg_text(6542).c_str()) == 0) {
                u->usri3_flags = (u->usri3_flags | UF_NORMAL) & ~UF_TEMP_DUPLICATE;
            } else if (strcasecmp(v, msg_text(6543).c_str()) == 0) {
                u->usri3_flags = (u->usri3_flags | UF_TEMP_DUPLICATE) & ~UF_NORMAL;
            } else {
                bad_value(sw);
            }
        } else if (strcmp(sw, "/PRIMARYGROUP") == 0) {
            if (!*v)
                bad_value(sw);
            alignas(8) uint8_t sid[256];
            char domain[17];
            uint32_t sidsize = sizeof sid, dsize = 16, use = 0;
            uint32_t err =
                net_api->NetLookupAccountName(target(), v, sid, &sidsize, domain, &dsize, &use);
            if (err == ERR_NO_SUCH_USER && dsize <= 16) {
                // A name that is no account but a domain's: try it qualified by that domain.
                domain[dsize] = '\0';
                std::string q = std::string(domain) + "\\" + v;
                sidsize = sizeof sid;
                dsize = 16;
                err = net_api->NetLookupAccountName(target(), q.c_str(), sid, &sidsize, domain,
                                                    &dsize, &use);
            }
            if (err || sidsize < 8 || sid[1] == 0 || 8u + 4u * sid[1] > sidsize)
                bad_value(sw);
            uint32_t rid;
            memcpy(&rid, sid + 8 + 4 * (sid[1] - 1), 4);
            u->usri3_primary_group_id = rid;
        } else if (strcmp(sw, "/HOMEDIRDRIVE") == 0) {
            if (*v) {
                if (strlen(v) != 2)
                    bad_value(sw);
                v[0] = (char)toupper((unsigned char)v[0]);
                if (!valid_drive(v))
                    bad_value(sw);
            }
            u->usri3_home_dir_drive = v;
            drive_given = true;
        }
        // /OPERATOR and /PRIVILEGE pass and change nothing.
        restore_colon(sw, v);
    }
    if (home_unc && !drive_given && !valid_drive(u->usri3_home_dir_drive))
        u->usri3_home_dir_drive = keep("Z:");
    if (drive_given) {
        const char *home = u->usri3_home_dir;
        if (!home || !*home || path_type(home) != PATH_UNC)
            ErrorExitInsTxt(6555, "/HOMEDIRDRIVE");
    }
    if (home_given && !home_unc && !drive_given)
        u->usri3_home_dir_drive = keep("");
}

// ---- Handlers -------------------------------------------------------------------------------

void user_enum(void) {
    bool errors = false;
    std::string computer;
    uint16_t needed = 0;
    if (net_api->NetWkstaGetInfo(Curr_server, 10, BigBuf, NET_BIGBUFSIZE, &needed) == 0) {
        wksta_info_10 w;
        memcpy(&w, BigBuf, sizeof w);
        computer = w.wki10_computername ? w.wki10_computername : "";
    } else {
        errors = true;
    }
    void *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t err = net_api->NetUserEnum32(target(), 0, 768, &buf, PREFMAX, &read, &total, &resume);
    LibBuffer hold{buf};
    const bool incomplete = err == ERR_MORE_DATA;
    if (err && !incomplete)
        ErrorExit(err);
    if (!read)
        EmptyExit();
    auto *names = static_cast<char **>(buf);
    qsort(names, read, sizeof *names, by_name);
    PrintNL();
    InfoPrintInsTxt(4380, computer.c_str());
    PrintLine();
    std::vector<const char *> shown;
    for (uint32_t i = 0; i < read; ++i) {
        const char *n = names[i];
        size_t len = n ? strlen(n) : 0;
        if (n && !(len && n[len - 1] == '$'))
            shown.push_back(n);
    }
    print_in_threes(shown.data(), shown.size());
    if (errors) {
        InfoPrint(3504);
        OZKNetExit(1);
    }
    if (incomplete) {
        InfoPrint(3513);
        OZKNetExit(1);
    }
    InfoSuccess();
}

void user_display(char *name) {
    void *buf = nullptr;
    uint32_t err = net_api->NetUserGetInfo32(target(), name, 3, &buf);
    LibBuffer hold{buf};
    if (err)
        ErrorExit(err);
    USER_INFO_3 u;
    memcpy(&u, buf, sizeof u);
    Texts t;
    unsigned longest = 0, unused = 0;
    if ((err = GetMessageList(L_COUNT, t.labels, &longest)) ||
        (err = GetMessageList(V_COUNT, t.values, &unused)))
        ErrorExit(err);
    t.width = (int)longest + 5;
    auto val = [&](int i) { return t.values[i].msg_text; };
    auto text = [](const char *s) { return s ? s : ""; };
    bool errors = false;

    row(t, L_NAME, text(u.usri3_name));
    row(t, L_FULLNAME, text(u.usri3_full_name));
    row(t, L_COMMENT, text(u.usri3_comment));
    row(t, L_USRCOMMENT, text(u.usri3_usr_comment));
    const char *country = get_country(u.usri3_country_code);
    row(t, L_COUNTRY, country ? country : "");
    row(t, L_ACTIVE,
        (u.usri3_flags & UF_ACCOUNTDISABLE) ? val(V_NO)
        : (u.usri3_flags & UF_LOCKOUT)      ? val(V_LOCKED)
                                            : val(V_YES));
    uint32_t expires = u.usri3_acct_expires ? u.usri3_acct_expires : 0x7FFFFFFF;
    expires = ExportTimeAsDownlevel(expires);
    row(t, L_EXPIRES, expires == NEVER ? val(V_NEVER) : date_text(expires).c_str());
    row(t, L_ACCTYPE,
        (u.usri3_flags & UF_NORMAL)           ? val(V_GLOBAL)
        : (u.usri3_flags & UF_TEMP_DUPLICATE) ? val(V_LOCAL)
                                              : val(V_UNKNOWN));
    PrintNL();

    int64_t last_set = 0, pw_expires = 0, changeable = 0;
    if ((err = get_password_dates(u.usri3_password_age, &last_set, &pw_expires, &changeable)))
        ErrorExit(err);
    row(t, L_PWSET, date_text(last_set).c_str());
    row(t, L_PWEXPIRES,
        (u.usri3_flags & UF_DONT_EXPIRE_PASSWD) || pw_expires == -1
            ? val(V_NEVER)
            : date_text(pw_expires).c_str());
    row(t, L_PWCHANGEABLE, changeable == -1 ? val(V_NEVER) : date_text(changeable).c_str());
    row(t, L_PWREQ, (u.usri3_flags & UF_PASSWD_NOTREQD) ? val(V_NO) : val(V_YES));
    row(t, L_PWCHG, (u.usri3_flags & UF_PASSWD_CANT_CHANGE) ? val(V_NO) : val(V_YES));
    row(t, L_MUSTCHG, u.usri3_password_expired ? val(V_YES) : val(V_NO));
    PrintNL();

    row(t, L_WORKSTATIONS,
        u.usri3_workstations && *u.usri3_workstations ? u.usri3_workstations : val(V_ALL));
    row(t, L_SCRIPT, text(u.usri3_script_path));
    row(t, L_PROFILE, text(u.usri3_profile));
    row(t, L_HOMEDIR, text(u.usri3_home_dir));
    row(t, L_DRIVE, text(u.usri3_home_dir_drive));
    const uint32_t last = ExportTimeAsDownlevel(u.usri3_last_logon);
    row(t, L_LASTLOGON, last == 0 || last == NEVER ? val(V_NEVER) : date_text(last).c_str());
    PrintNL();
    fflush(stdout);
    print_logon_hours(t.width, u.usri3_units_per_week, u.usri3_logon_hours);
    PrintNL();

    void *groups = nullptr;
    uint32_t read = 0, total = 0;
    err = net_api->NetUserGetLocalGroups(target(), name, 0, 0, &groups, PREFMAX, &read, &total);
    if (err)
        errors = true;
    else
        print_memberships(t.width, t.labels[L_LOCALGROUPS].msg_text, static_cast<char **>(groups),
                          read);
    net_api->NetApiBufferFree(groups);

    if (!IsServerNT()) {
        groups = nullptr;
        read = total = 0;
        err = net_api->NetUserGetGroups32(target(), name, 0, &groups, PREFMAX, &read, &total);
        if (err)
            errors = true;
        else
            print_memberships(t.width, t.labels[L_GLOBALGROUPS].msg_text,
                              static_cast<char **>(groups), read);
        net_api->NetApiBufferFree(groups);
        std::string primary;
        if (!primary_group_name(u.usri3_primary_group_id, &primary))
            errors = true;
        printf("%-*.*s*%s\n", t.width, t.width, t.labels[L_PRIMARY].msg_text, primary.c_str());
    }
    fflush(stdout);
    if (errors) {
        InfoPrint(3504);
        NetcmdExit(1);
    }
    InfoSuccess();
}

void user_add(char *name, char *pass) {
    static_assert(sizeof(USER_INFO_3) <= NET_BIGBUFSIZE, "record fits BigBuf");
    USER_INFO_3 *u = reinterpret_cast<USER_INFO_3 *>(BigBuf);
    memset(u, 0, sizeof *u);
    u->usri3_name = name;
    u->usri3_priv = 1;
    u->usri3_flags = UF_SCRIPT;
    u->usri3_acct_expires = NEVER;
    u->usri3_max_storage = NEVER;
    u->usri3_full_name = keep("");
    u->usri3_logon_server = keep("\\\\*");
    u->usri3_primary_group_id = 513;
    PasswordWiper wiper;
    u->usri3_password = take_password(pass, password_buf);
    user_munge(u, 1);
    char dc[64];
    unsigned err = GetPrimaryDCName(dc, sizeof dc);
    if (err)
        ErrorExit(err & 0xFFFF);
    if (u->usri3_logon_hours)
        u->usri3_units_per_week = 168;
    warn_never_expires_must_change(u);
    uint32_t perr = 0;
    err = net_api->NetUserAdd32(dc, 3, u, &perr);
    wipe_password();
    if (pass && strcmp(pass, "*") != 0)
        memset(pass, 0, strlen(pass));
    u->usri3_password = nullptr;
    if (err == ERR_BAD_NETPATH)
        ErrorExitInsTxt(3713, dc);
    if (err == ERR_INVALID_PARAMETER)
        ErrorExit(3770);
    if (err)
        ErrorExit(err);
    if (IsServerNT()) {
        err = net_api->AddUserToDefaultAlias(name);
        if (err)
            ErrorExit(err);
    }
    InfoSuccess();
}

void user_change(char *name, char *pass) {
    char dc[64];
    unsigned err = GetPrimaryDCName(dc, sizeof dc);
    if (err)
        ErrorExit(err & 0xFFFF);
    void *buf = nullptr;
    err = net_api->NetUserGetInfo32(dc, name, 3, &buf);
    LibBuffer hold{buf};
    if (err == ERR_BAD_NETPATH)
        ErrorExitInsTxt(3713, dc);
    if (err)
        ErrorExit(err);
    USER_INFO_3 *u = static_cast<USER_INFO_3 *>(buf);
    PasswordWiper wiper;
    u->usri3_password = pass ? take_password(pass, password_buf) : nullptr;
    user_munge(u, 0);
    warn_never_expires_must_change(u);
    uint32_t perr = 0;
    err = net_api->NetUserSetInfo32(dc, name, 3, u, &perr);
    wipe_password();
    if (pass && strcmp(pass, "*") != 0)
        memset(pass, 0, strlen(pass));
    u->usri3_password = nullptr;
    if (err == ERR_BAD_NETPATH)
        ErrorExitInsTxt(3713, dc);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void user_del(char *name) {
    char dc[64];
    unsigned err = GetPrimaryDCName(dc, sizeof dc);
    if (err)
        ErrorExit(err & 0xFFFF);
    err = net_api->NetUserDel32(dc, name);
    if (err == ERR_BAD_NETPATH)
        ErrorExitInsTxt(3713, dc);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

} // extern "C"
