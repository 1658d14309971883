// net logon, net logoff and net send: logs the calling UNIX user on to or off from the network
// (and saves the logon for the user's later commands), and sends messages to a name, a group,
// the users with sessions, a domain or everybody.
#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netsession.h"

#include "core/lmaccess.h"
#include "core/netbios.h"
#include "core/wksta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned MSG_BUFSIZE = 512;
constexpr uint32_t NEVER = 0xFFFFFFFFu;
constexpr int64_t CHANGE_WARNING = 259200; // three days

char Username[21];

// Which kind of recipients a message goes to; it selects the success message.
enum SendKind { SEND_DIRECT, SEND_GROUP, SEND_SESSIONS, SEND_DOMAIN, SEND_BROADCAST };

void wipe(char *p, size_t n) {
    volatile char *v = p;
    while (n--)
        *v++ = 0;
}

void oktocontinue() {
    if (getenv("OZKUSER"))
        ErrorExit(6128);
    if (IsRemoteServer())
        ErrorExit(6047);
}

// The value after the colon of the first switch that begins with /DOMAIN, or null.
const char *domain_switch() {
    for (int i = 0; SwitchList[i]; ++i) {
        if (strncasecmp(SwitchList[i], "/DOMAIN", 7) != 0)
            continue;
        const char *colon = strchr(SwitchList[i], ':');
        return colon && colon[1] ? colon + 1 : nullptr;
    }
    return nullptr;
}

void get_username(char *out) {
    char def[64] = "";
    if (unsigned err = LUI_GetDefUsername(def)) {
        IStrings[0] = def;
        ErrorPrint(err, 1);
    }
    for (int tries = 0; tries < 3; ++tries) {
        IStrings[0] = def;
        InfoPrintIns(4366, 1);
        char line[21];
        unsigned len = 0;
        int last = 0;
        unsigned err = LUI_GetString(line, sizeof line, &len, &last);
        if (err) {
            InfoPrint(3726);
            continue;
        }
        if (len == 0 && (last == 0xFF || last == EOF) && !*def)
            break;
        const char *pick = len ? line : def;
        const size_t n = strnlen(pick, 20);
        memcpy(out, pick, n);
        out[n] = '\0';
        if (*out)
            return;
    }
    ErrorExit(3735);
}

const char *privilege_name(unsigned priv, const std::string &unknown) {
    static const char *const names[] = {"GUEST", "USER", "ADMINISTRATOR"};
    return priv < 3 ? names[priv] : unknown.c_str();
}

std::string msg_text(unsigned msg) {
    char buf[128];
    if (LUI_GetMsg(buf, sizeof buf, msg))
        return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s.substr(0, 20);
}

std::string when(uint32_t t) {
    char buf[64];
    net_ctime((int64_t)t, buf, sizeof buf, 0);
    return buf;
}

unsigned set_uid(const char *domain, const char *user, const char *password) {
    memset(Buffer, 0, NET_MSGBUFSIZE);
    uint16_t needed = 0;
    return net_api->NetWkstaSetUID2(nullptr, domain, user, password, nullptr, 0, 1, Buffer,
                                    NET_MSGBUFSIZE, &needed);
}

user_logon_info_1 result_record() {
    user_logon_info_1 r;
    memcpy(&r, Buffer, sizeof r);
    return r;
}

// The expired-password dialogue: a new password changed on a domain controller, then the logon
// again; the new result.
unsigned change_expired(const char *domain_sw, const char *wk_domain, const char *user,
                        char *password) {
    const char *domain = domain_sw && *domain_sw ? domain_sw : wk_domain;
    IStrings[0] = domain;
    InfoPrintIns(6452, 1);
    char fresh[16] = "";
    ReadPass(fresh, 14, 1, 4364, 0, 1);
    if (strcasecmp(fresh, password) == 0) {
        wipe(fresh, sizeof fresh);
        ErrorExit(6559);
    }
    for (char *p = password; *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    char dc[64] = "";
    int available = 0;
    if (net_api->getdc(domain, dc, 0, &available) != 0) {
        wipe(fresh, sizeof fresh);
        IStrings[0] = domain;
        ErrorExitIns(3713, 1);
    }
    unsigned err = net_api->NetUserPasswordSet(dc, user, password, fresh);
    if (err) {
        wipe(fresh, sizeof fresh);
        ErrorExit(err == 2245 ? 6559 : err);
    }
    InfoPrint(6453);
    strcpy(password, fresh);
    wipe(fresh, sizeof fresh);
    return set_uid(domain_sw, user, password);
}

void report_logon(const char *user) {
    const user_logon_info_1 r = result_record();
    const std::string unknown = msg_text(4321);
    const char *server = r.usrlog1_computer ? r.usrlog1_computer : "";
    if (r.usrlog1_code == 2214) {
        IStrings[0] = user;
        InfoPrintIns(6447, 1);
        uint16_t read = 0, total = 0;
        char buf[256];
        unsigned e =
            net_api->NetServerEnum2(Curr_server, 0, buf, sizeof buf, &read, &total, 2, nullptr);
        if ((e == 0 || e == 234) && read == 0)
            ErrorPrint(6445, 0);
        return;
    }
    if (r.usrlog1_code == 2217) {
        ErrorPrint(2217, 0);
        IStrings[0] = server;
        IStrings[1] = user;
        InfoPrintIns(4657, 2);
        return;
    }
    if (r.usrlog1_code == 2212)
        ErrorPrint(2212, 0);
    IStrings[0] = server;
    IStrings[1] = user;
    InfoPrintIns(4657, 2);
    InfoPrintInsTxt(6448, privilege_name(r.usrlog1_priv, unknown));
    if (r.usrlog1_last_logon != 0 && r.usrlog1_last_logon != NEVER)
        InfoPrintInsTxt(6449, when(r.usrlog1_last_logon).c_str());
    if (r.usrlog1_logoff_time != NEVER)
        InfoPrintInsTxt(6450, when(r.usrlog1_logoff_time).c_str());
    const int64_t now = time_now();
    const uint32_t change = r.usrlog1_pw_must_change;
    if (change != NEVER && (int64_t)change > now && (int64_t)change - now < CHANGE_WARNING)
        InfoPrintInsTxt(6451, when(change).c_str());
}

// Sends the message words from ArgList[first] on to each recipient.
void sendmsg(int first, SendKind kind, const char *name, const std::vector<std::string> &to) {
    char text[MSG_BUFSIZE];
    size_t used = 0;
    text[0] = '\0';
    for (int i = first; ArgList[i]; ++i) {
        size_t n = strlen(ArgList[i]);
        if (used + (used ? 1 : 0) + n + 1 > sizeof text)
            ErrorExit(2123);
        if (used)
            text[used++] = ' ';
        memcpy(text + used, ArgList[i], n + 1);
        used += n;
    }
    if (!used)
        help_help(0, 0);
    // This machine's node name as its workstation names begin with it (net's own sessions).
    char self[10] = "";
    struct utsname u;
    if (uname(&u) == 0)
        snprintf(self, sizeof self, "%.9s", u.nodename);
    const size_t selflen = strlen(self);
    unsigned failures = 0, attempts = 0, last_err = 0;
    for (const std::string &r : to) {
        if (kind == SEND_SESSIONS && selflen && strncasecmp(r.c_str(), self, selflen) == 0)
            continue;
        ++attempts;
        char dest[64];
        snprintf(dest, sizeof dest, "%s", r.c_str());
        unsigned err = r.size() < sizeof dest ? LUI_CanonMessageDest(dest) : 2123;
        if (!err)
            err = net_api->NetMessageBufferSend(Curr_server, dest, text, (unsigned)used);
        if (err) {
            InfoPrintInsTxt(3722, r.c_str());
            ++failures;
            last_err = err;
        }
    }
    if (attempts && failures == attempts)
        ErrorExit(last_err);
    if (failures) {
        InfoPrint(3504);
        NetcmdExit(1);
    }
    switch (kind) {
    case SEND_DIRECT:
        InfoPrintInsTxt(4652, name);
        break;
    case SEND_GROUP:
        InfoPrintInsTxt(4667, name);
        break;
    case SEND_SESSIONS:
        InfoPrint(4666);
        break;
    case SEND_DOMAIN:
        InfoPrintInsTxt(4665, name);
        break;
    case SEND_BROADCAST:
        InfoPrint(4664);
        break;
    }
}

void domain_send(int with_switches, int first) {
    std::string domain;
    if (with_switches) {
        for (int i = 0; SwitchList[i]; ++i) {
            const char *sw = SwitchList[i];
            if (strcasecmp(sw, "/DOMAIN") == 0)
                continue;
            const char *colon = strchr(sw, ':');
            if (!colon || (size_t)(colon - sw) != 7 || strncasecmp(sw, "/DOMAIN", 7) != 0)
                ErrorExit(3505);
            if (strlen(colon + 1) > 15)
                ErrorExit(3505);
            if (colon[1] && domain.empty())
                domain = colon + 1;
        }
    }
    if (domain.empty()) {
        wksta_info_10 w;
        memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
        domain = std::string(w.wki10_langroup ? w.wki10_langroup : "").substr(0, 15);
    }
    sendmsg(first, SEND_DOMAIN, domain.c_str(), {domain + "*"});
}

} // namespace

extern "C" {

void logon_autologon(void) {
    wksta_info_10 w;
    memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
    if (!w.wki10_username || !*w.wki10_username)
        logon_logon(nullptr, nullptr);
}

void logon_logon(char *user, char *pass) {
    oktocontinue();
    wksta_info_10 w;
    memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
    const std::string wk_domain = w.wki10_langroup ? w.wki10_langroup : "";
    const char *domain = domain_switch();

    if (!user || strcmp(user, "*") == 0)
        get_username(Username);
    else
        snprintf(Username, sizeof Username, "%s", user);

    char password[16] = "";
    if ((!pass && YorN_Switch != 1) || (pass && strcmp(pass, "*") == 0))
        ReadPass(password, 14, 0, 0, 0, 0);
    else if (pass) {
        if (strlen(pass) > 14)
            ErrorExit(3727);
        strcpy(password, pass);
    }
    if (*password && net_api->I_NetNameValidate(nullptr, password, 2, 0) != 0) {
        wipe(password, sizeof password);
        ErrorExit(3727);
    }

    unsigned state = 0;
    char current[21] = "";
    unsigned err = LUI_GetLogonState(&state, current);
    if (err == 6441)
        ErrorPrint(6441, 0);
    else if (err)
        ErrorExit(err);
    if (Admin_logon_assumed == 1) {
        Admin_logon_assumed = 2;
        logoff_logoff();
    } else if (state & 2) {
        IStrings[0] = current;
        InfoPrintIns(6442, 1);
        InfoPrint(6443);
        if (!YorN(6465, 1)) {
            wipe(password, sizeof password);
            NetcmdExit(2);
        }
        logoff_logoff();
    } else {
        KillConnections();
    }

    err = set_uid(domain, Username, password);
    if ((err == 5 || err == 65) && result_record().usrlog1_code == 2242)
        err = change_expired(domain, wk_domain.c_str(), Username, password);
    wipe(password, sizeof password);
    if (err == 5)
        ErrorExit(result_record().usrlog1_code == 5 ? 6446 : result_record().usrlog1_code);
    if (err == 2245)
        ErrorExit(6559);
    if (err && err != 2204)
        ErrorExit(err);
    report_logon(Username);
    if (net_api->logon_set(""))
        ErrorExit(6129);
}

void logoff_logoff(void) {
    oktocontinue();
    wksta_info_10 w;
    memcpy(&w, WkstaGetInfoLvl10(), sizeof w);
    const std::string computer = w.wki10_computername ? w.wki10_computername : "";
    unsigned state = 0;
    unsigned err = LUI_GetLogonState(&state, nullptr);
    if (err == 6441)
        ErrorPrint(6441, 0);
    else if (err)
        ErrorExit(err);
    if (!(state & 2) || Admin_logon_assumed == 1) {
        InfoPrint(6444);
        return;
    }
    KillConnections();
    err = set_uid(nullptr, nullptr, nullptr);
    if (err && err != 2206 && err != 2298 && err != 2454)
        ErrorExit(err);
    if (Admin_logon_assumed == 2)
        return;
    InfoPrintInsTxt(4658, computer.c_str());
    if (net_api->logon_set(""))
        ErrorExit(6129);
}

void send_direct(char *name) {
    logon_autologon();
    if (strcmp(name, "*") == 0) {
        domain_send(0, 2);
        return;
    }
    uint16_t count = 0, total = 0;
    if (ApiEnumeratorArg(net_api->NetGroupGetUsers, Curr_server, name, 0, &count, &total) == 0) {
        std::vector<std::string> members;
        for (unsigned i = 0; i < count; ++i) {
            const char *e = BigBuf + i * 21;
            members.emplace_back(e, strnlen(e, 21));
        }
        sendmsg(2, SEND_GROUP, name, members);
        return;
    }
    sendmsg(2, SEND_DIRECT, name, {name});
}

void send_users(void) {
    logon_autologon();
    void *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t err = net_api->NetSessionEnum32(nullptr, nullptr, 0, &buf, NET_MAX_PREFERRED_LENGTH,
                                             &read, &total, &resume);
    if (err)
        ErrorExit(err);
    if (!read) {
        net_api->NetApiBufferFree(buf);
        InfoPrint(3752);
        NetcmdExit(0);
    }
    std::vector<std::string> to;
    auto *list = static_cast<char **>(buf); // level 0: the client names
    for (uint32_t i = 0; i < read; ++i) {
        const char *n = list[i];
        if (n && n[0] == '\\' && n[1] == '\\')
            n += 2;
        if (n)
            to.emplace_back(n);
    }
    net_api->NetApiBufferFree(buf);
    sendmsg(1, SEND_SESSIONS, nullptr, to);
}

void send_domain(int is_switch) {
    logon_autologon();
    domain_send(is_switch, 1);
}

void send_broadcast(int) {
    logon_autologon();
    sendmsg(1, SEND_BROADCAST, nullptr, {"*"});
}

} // extern "C"
