// net session: lists the client sessions of the target server, shows one client's session with
// its connections, and ends one client's session or all of them (but the command's own).
#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"
#include "net/netsession.h"

#include "core/netapi.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_NO_SUCH_SESSION = 2312;

// The text shown for a missing name: message 4321, at most 20 characters.
std::string unknown_text() {
    char buf[128];
    if (LUI_GetMsg(buf, sizeof buf, 4321))
        return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s.substr(0, 20);
}

std::string duration(uint32_t seconds) {
    char buf[33];
    if (LUI_FormatDuration(seconds, buf, sizeof buf))
        return "";
    return buf;
}

// Missing names sort first; the others without regard to case.
int name_order(const char *a, const char *b) {
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    return strcasecmp(a, b);
}

int by_client(const void *a, const void *b) {
    return name_order(static_cast<const session_info_2_32 *>(a)->sesi2_cname,
                      static_cast<const session_info_2_32 *>(b)->sesi2_cname);
}

int by_share(const void *a, const void *b) {
    return name_order(static_cast<const connection_info_1_32 *>(a)->coni1_netname,
                      static_cast<const connection_info_1_32 *>(b)->coni1_netname);
}

// A client name without the leading backslashes some servers give it.
const char *bare(const char *name) {
    return name && name[0] == '\\' && name[1] == '\\' ? name + 2 : name;
}

void upper(char *s) {
    for (; *s; ++s)
        *s = (char)toupper((unsigned char)*s);
}

void list_sessions(void) {
    void *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t err = net_api->NetSessionEnum32(nullptr, nullptr, 2, &buf, NET_MAX_PREFERRED_LENGTH,
                                             &read, &total, &resume);
    const bool incomplete = err == ERR_MORE_DATA;
    if (err && !incomplete)
        ErrorExit(err);
    if (!read) {
        net_api->NetApiBufferFree(buf);
        EmptyExit();
    }
    auto *list = static_cast<session_info_2_32 *>(buf);
    qsort(list, read, sizeof *list, by_client);
    const std::string unknown = unknown_text();
    PrintNL();
    InfoPrint(4750);
    PrintLine();
    for (uint32_t i = 0; i < read; ++i) {
        const session_info_2_32 &s = list[i];
        if (!s.sesi2_cname)
            continue;
        const char *user =
            s.sesi2_username && *s.sesi2_username ? s.sesi2_username : unknown.c_str();
        const char *type =
            s.sesi2_cltype_name && *s.sesi2_cltype_name ? s.sesi2_cltype_name : unknown.c_str();
        printf("\\\\%-21.21s%-21.21s%-17.17s%-6u%-12.12s\n", bare(s.sesi2_cname), user, type,
               (unsigned)s.sesi2_num_opens, duration(s.sesi2_idle_time).c_str());
    }
    fflush(stdout);
    net_api->NetApiBufferFree(buf);
    if (incomplete)
        InfoPrint(3513);
    else
        InfoSuccess();
}

enum {
    M_COMPUTER,
    M_CLTYPE,
    M_GUEST,
    M_SESSTIME,
    M_IDLE,
    M_USER,
    M_DISK,
    M_IPC,
    M_DEVICE,
    M_PRINT,
    M_YES,
    M_NO,
    M_COUNT
};

void show_session(char *computer) {
    upper(computer);
    uint16_t needed = 0;
    unsigned err =
        net_api->NetSessionGetInfo(Curr_server, computer, 2, BigBuf, NET_BIGBUFSIZE, &needed);
    if (err)
        ErrorExit(err);
    session_info_2 s;
    memcpy(&s, BigBuf, sizeof s);
    MsgListEntry msgs[M_COUNT] = {{4751, nullptr}, {4755, nullptr}, {4756, nullptr},
                                  {4752, nullptr}, {4753, nullptr}, {4338, nullptr},
                                  {4710, nullptr}, {4713, nullptr}, {4712, nullptr},
                                  {4711, nullptr}, {4300, nullptr}, {4301, nullptr}};
    unsigned longest = 0;
    if ((err = GetMessageList(M_COUNT, msgs, &longest)))
        ErrorExit(err);
    const std::string unknown = unknown_text();
    const int w = (int)longest + 5;
    auto row = [&](int m, const char *value) {
        printf("%-*.*s%s\n", w, w, msgs[m].msg_text, value ? value : "");
    };
    row(M_USER, s.sesi2_username && *s.sesi2_username ? s.sesi2_username : unknown.c_str());
    row(M_COMPUTER, s.sesi2_cname);
    row(M_GUEST, msgs[(s.sesi2_user_flags & 1) ? M_YES : M_NO].msg_text);
    row(M_CLTYPE,
        s.sesi2_cltype_name && *s.sesi2_cltype_name ? s.sesi2_cltype_name : unknown.c_str());
    row(M_SESSTIME, duration(s.sesi2_time).c_str());
    row(M_IDLE, duration(s.sesi2_idle_time).c_str());
    PrintNL();
    InfoPrint(4754);
    PrintLine();

    void *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t cerr = net_api->NetConnectionEnum32(computer, 1, &buf, NET_MAX_PREFERRED_LENGTH, &read,
                                                 &total, &resume);
    const bool incomplete = cerr == ERR_MORE_DATA;
    if (cerr && !incomplete) {
        FreeMessageList(M_COUNT, msgs);
        ErrorExit(cerr);
    }
    auto *list = static_cast<connection_info_1_32 *>(buf);
    if (read)
        qsort(list, read, sizeof *list, by_share);
    for (uint32_t i = 0; i < read; ++i) {
        const connection_info_1_32 &c = list[i];
        printf("%-15.15s", c.coni1_netname ? c.coni1_netname : unknown.c_str());
        switch (c.coni1_type) {
        case 0:
            printf("%-9.9s%u\n", msgs[M_DISK].msg_text, (unsigned)c.coni1_num_opens);
            break;
        case 1:
            printf("%-9.9s\n", msgs[M_PRINT].msg_text);
            break;
        case 2:
            printf("%-9.9s\n", msgs[M_DEVICE].msg_text);
            break;
        default:
            printf("%-9.9s\n", msgs[M_IPC].msg_text);
            break;
        }
    }
    fflush(stdout);
    net_api->NetApiBufferFree(buf);
    FreeMessageList(M_COUNT, msgs);
    if (incomplete)
        InfoPrint(3513);
    else
        InfoSuccess();
}

} // namespace

extern "C" {

void session_display(char *computer) {
    if (computer)
        show_session(computer);
    else
        list_sessions();
}

void session_del(char *computer) {
    upper(computer);
    uint16_t needed = 0;
    unsigned err =
        net_api->NetSessionGetInfo(Curr_server, computer, 1, BigBuf, NET_BIGBUFSIZE, &needed);
    if (err)
        ErrorExit(err);
    session_info_1 s;
    memcpy(&s, BigBuf, sizeof s);
    if (s.sesi1_num_opens) {
        InfoPrintInsTxt(3675, s.sesi1_cname ? s.sesi1_cname : computer);
        if (!YorN(5284, 0))
            OZKNetExit(2);
    }
    if ((err = net_api->NetSessionDel(Curr_server, computer, 0)))
        ErrorExit(err);
    InfoSuccess();
}

void session_del_all(int interactive) {
    const std::string unknown = unknown_text();
    void *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    uint32_t err = net_api->NetSessionEnum32(nullptr, nullptr, 1, &buf, NET_MAX_PREFERRED_LENGTH,
                                             &read, &total, &resume);
    const bool incomplete = err == ERR_MORE_DATA;
    if (err && !incomplete)
        ErrorExit(err);
    // Nothing to end: no session, or on this server the command's own alone.
    if (read == 0 || (read == 1 && !IsRemoteServer())) {
        net_api->NetApiBufferFree(buf);
        if (interactive)
            InfoSuccess();
        return;
    }
    auto *list = static_cast<session_info_1_32 *>(buf);
    char own[17] = "";
    if (const char *n = net_api->nb_connect_name()) {
        memcpy(own, n, 16);
        own[16] = '\0';
        size_t len = strnlen(own, 16);
        while (len && (own[len - 1] == ' ' || own[len - 1] == '\0'))
            own[--len] = '\0';
    }
    std::vector<const char *> all, with_files;
    for (uint32_t i = 0; i < read; ++i) {
        all.push_back(list[i].sesi1_cname ? bare(list[i].sesi1_cname) : unknown.c_str());
        if (list[i].sesi1_num_opens)
            with_files.push_back(all.back());
    }
    InfoPrint(3660);
    print_in_threes(all.data(), all.size());
    if (!YorN(5284, 1)) {
        net_api->NetApiBufferFree(buf);
        OZKNetExit(2);
    }
    if (with_files.size() > 1) {
        InfoPrint(3661);
        std::vector<const char *> shown;
        bool skipped = false;
        for (const char *n : with_files) {
            if (!skipped && *own && strcasecmp(n, own) == 0) {
                skipped = true;
                continue;
            }
            shown.push_back(n);
        }
        print_in_threes(shown.data(), shown.size());
        if (!YorN(5284, 0)) {
            net_api->NetApiBufferFree(buf);
            OZKNetExit(2);
        }
    }
    for (uint32_t i = 0; i < read; ++i) {
        const char *n = bare(list[i].sesi1_cname);
        if (!n || (*own && strcasecmp(n, own) == 0))
            continue;
        std::string unc = std::string("\\\\") + n;
        unsigned e = net_api->NetSessionDel(Curr_server, unc.c_str(), 0);
        if (e && e != ERR_NO_SUCH_SESSION) {
            net_api->NetApiBufferFree(buf);
            ErrorExit(e);
        }
    }
    net_api->NetApiBufferFree(buf);
    if (!interactive)
        return;
    if (incomplete)
        InfoPrint(3513);
    else
        InfoSuccess();
}

} // extern "C"
