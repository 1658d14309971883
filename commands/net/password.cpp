// net password: changes a user's password on a computer or in a domain, knowing the old one,
// from the command line or asking for everything. When the user is the one logged on in this
// process, the kept logon password and the saved logon record follow the change.
#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netuser.h"

#include "core/lmaccess.h"
#include "core/names.h"
#include "core/wksta.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

constexpr unsigned ERR_PASSWORD_TOO_RECENT = 2246;
constexpr unsigned ERR_LOGON_FAILURE = 1326;
constexpr uint32_t PATH_UNC_COMPUTER = 0x1030;

char user_buf[21];
char server_buf[64];
char old_buf[16], new_buf[16];

void wipe() {
    memset(old_buf, 0, sizeof old_buf);
    memset(new_buf, 0, sizeof new_buf);
}

// Wipes the asked passwords however the command ends (an exit unwinds through it).
struct Wiper {
    ~Wiper() { wipe(); }
};

// The controller of a domain for the change: 1326 gives 3723, any other failure 3713.
void domain_controller(char *out, const char *domain) {
    unsigned err = GetDCNameForWrite(out, 18, domain);
    if (err == ERR_LOGON_FAILURE)
        ErrorExitInsTxt(3723, domain ? domain : "");
    if (err)
        ErrorExitInsTxt(3713, domain ? domain : "");
}

// The user logged on in this process, empty when nobody is.
std::string logged_on_user() {
    char user[LOGON_USERLEN + 8] = {};
    net_api->logoninfo(user, nullptr, nullptr, nullptr, nullptr, nullptr, LOGON_GET);
    user[sizeof user - 1] = '\0';
    return user;
}

void log_on(const char *user, char *password) {
    char u[LOGON_USERLEN + 8];
    snprintf(u, sizeof u, "%s", user);
    int err = net_api->logoninfo(u, nullptr, password, nullptr, nullptr, nullptr, LOGON_SET);
    if (err) {
        wipe();
        ErrorExit((unsigned)err);
    }
}

// A password word of the line: "*" asks for it, any other text is validated and upper-cased.
char *line_password(char *word, char *buf, unsigned prompt, int confirm) {
    if (strcmp(word, "*") == 0) {
        ReadPass(buf, 14, confirm, prompt, 0, 1);
        return buf;
    }
    if (LUI_CanonPassword(word)) {
        wipe();
        ErrorExit(3727);
    }
    return word;
}

[[noreturn]] void too_recent(const char *server, const char *user) {
    uint16_t needed = 0;
    if (net_api->NetUserGetInfo(server, user, 11, BigBuf, NET_BIGBUFSIZE, &needed))
        ErrorExit(ERR_PASSWORD_TOO_RECENT);
    user_info_11 u;
    memcpy(&u, BigBuf, sizeof u);
    unsigned err = net_api->NetUserModalsGet(server, 0, Buffer, NET_MSGBUFSIZE, &needed);
    if (err)
        ErrorExit(err);
    user_modals_info_0 m;
    memcpy(&m, Buffer, sizeof m);
    char date[64];
    const int64_t when = time_now() - (int64_t)u.usri11_password_age + m.usrmod0_min_passwd_age;
    if (net_ctime(when, date, sizeof date, 2))
        date[0] = '\0';
    ErrorExitInsTxt(3759, date);
}

} // namespace

extern "C" {

char *get_name(char *buf, int kind, const char *def) {
    const unsigned size = kind ? 18 : 21;
    for (int attempt = 0; attempt < 3; ++attempt) {
        IStrings[0] = def;
        if (kind)
            InfoPrintIns(4367, 1);
        else if (def && *def)
            InfoPrintIns(4366, 1);
        else
            InfoPrint(4368);
        char answer[64];
        unsigned len = 0;
        int last = 0;
        unsigned err = LUI_GetString(answer, size, &len, &last);
        if (!err && !len && def && *def)
            snprintf(answer, sizeof answer, "%s", def);
        len = (unsigned)strlen(answer);
        if (kind) {
            uint32_t type = 0;
            if (!err && len >= 1 && len <= 17 &&
                net_api->I_NetPathType(nullptr, answer, &type, 0) == 0 &&
                type == PATH_UNC_COMPUTER) {
                strcpy(buf, answer);
                return buf;
            }
            if (!err && len &&
                net_api->I_NetNameValidate(nullptr, answer, NAMETYPE_DOMAIN, 0) == 0) {
                domain_controller(buf, answer);
                return buf;
            }
            InfoPrint(3730);
        } else {
            if (!err && len && net_api->I_NetNameValidate(nullptr, answer, NAMETYPE_USER, 0) == 0) {
                strcpy(buf, answer);
                return buf;
            }
            InfoPrint(3726);
        }
    }
    ErrorExit(3735);
}

void password_password(char *computer, char *user, char *oldpw, char *newpw) {
    Wiper wiper;
    bool update = true;
    wksta_info_10 w;
    memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
    const std::string wk_user = w.wki10_username ? w.wki10_username : "";

    // The domain offered or used when none is named.
    std::string def_domain;
    if (IsRemoteServer()) {
        char dc[18];
        unsigned err = GetDCNameForQuery(dc, sizeof dc, nullptr);
        if (err)
            ErrorExit(err);
        const char *d = GetRemoteDomainName(dc);
        if (!d || !*d)
            ErrorExit(2453);
        def_domain = d;
    } else if (w.wki10_logon_domain && *w.wki10_logon_domain) {
        def_domain = w.wki10_logon_domain;
    } else if (IsServerNT()) {
        def_domain = w.wki10_computername ? w.wki10_computername : "";
    } else {
        def_domain = w.wki10_langroup ? w.wki10_langroup : "";
    }

    const char *server = nullptr;
    char *oldp = nullptr, *newp = nullptr;
    if (!user) {
        get_name(user_buf, 0, wk_user.c_str());
        user = user_buf;
        ReadPass(old_buf, 14, 0, 4362, 0, 1);
        ReadPass(new_buf, 14, 1, 4363, 0, 1);
        oldp = old_buf;
        newp = new_buf;
        if (logged_on_user().empty())
            log_on(user, oldp);
        server = get_name(server_buf, 1, def_domain.c_str());
        if (strcasecmp(user, wk_user.c_str()) != 0)
            update = false;
    } else {
        if (computer) {
            server = computer;
        } else {
            const char *domain = def_domain.c_str();
            for (int i = 0; SwitchList[i]; ++i) {
                if (strncmp(SwitchList[i], "/DOMAIN", 7) != 0)
                    continue;
                const char *colon = strchr(SwitchList[i], ':');
                domain = colon ? colon + 1 : nullptr;
            }
            if (logged_on_user().empty()) {
                log_on(user, oldpw);
                update = false;
            }
            domain_controller(server_buf, domain);
            server = server_buf;
        }
        oldp = line_password(oldpw, old_buf, 4362, 0);
        newp = line_password(newpw, new_buf, 4363, 1);
    }

    unsigned err = net_api->NetUserPasswordSet(server, user, oldp, newp);
    if (err == ERR_PASSWORD_TOO_RECENT) {
        wipe();
        too_recent(server, user);
    }
    if (err) {
        wipe();
        ErrorExit(err);
    }
    if (update) {
        net_api->ChangeLoggedonPassword(user, newp);
        net_api->logon_set("");
    }
    wipe();
    if (oldpw && oldp == oldpw)
        memset(oldpw, 0, strlen(oldpw));
    if (newpw && newp == newpw)
        memset(newpw, 0, strlen(newpw));
    InfoSuccess();
}

} // extern "C"
