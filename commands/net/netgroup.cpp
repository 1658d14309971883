// net group: lists, shows, adds, changes and deletes the global groups of a domain and their
// members, through the NT-style group calls of the RPC client library. A member server has no
// global groups of its own: every form is refused there.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"

#include "core/names.h"
#include "core/wksta.h"
#include "netstub/netapi32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

constexpr uint32_t PREFMAX = 0xFFFFFFFFu;
constexpr unsigned ERR_BAD_NETPATH = 53;
constexpr unsigned ERR_SPECIAL_GROUP = 2234;

const char *target() {
    return IsRemoteServer() ? Curr_server : nullptr;
}

void refuse_on_member() {
    if (IsServerNT())
        ErrorExit(6553);
}

// The primary domain controller the changes go to.
void controller(char *dc, unsigned size) {
    unsigned err = GetPrimaryDCName(dc, size);
    if (err)
        ErrorExit(err & 0xFFFF);
}

int by_name(const void *a, const void *b) {
    const char *x = *static_cast<char *const *>(a);
    const char *y = *static_cast<char *const *>(b);
    return strcasecmp(x ? x : "", y ? y : "");
}

void print_columns(char **names, uint32_t count, const char *prefix) {
    qsort(names, count, sizeof *names, by_name);
    print_in_threes(names, count, prefix);
}

// The /COMMENT value of the command line; every switch but /ADD must carry a value.
const char *comment_switch(bool allow_add) {
    const char *comment = nullptr;
    for (int i = 0; SwitchList[i]; ++i) {
        const char *sw = SwitchList[i];
        if (allow_add && strcmp(sw, "/ADD") == 0)
            continue;
        const char *colon = strchr(sw, ':');
        if (!colon)
            ErrorExit(3505);
        if (strncmp(sw, "/COMMENT:", 9) == 0)
            comment = colon + 1;
    }
    return comment;
}

void change_members(char *group, bool add) {
    refuse_on_member();
    char dc[64];
    controller(dc, sizeof dc);
    unsigned words = 0, failed = 0;
    for (int i = 2; ArgList[i]; ++i) {
        const char *user = ArgList[i];
        ++words;
        uint32_t err = add ? net_api->NetGroupAddUser32(dc, group, user)
                           : net_api->NetGroupDelUser32(dc, group, user);
        const char *ins[2] = {user, group};
        switch (err) {
        case 0:
            continue;
        case ERR_BAD_NETPATH:
            ErrorExitInsTxt(3713, dc);
        case 123:
            IStrings[0] = user;
            ErrorPrint(3742, 1);
            break;
        case 2221:
            IStrings[0] = user;
            ErrorPrint(3755, 1);
            break;
        case 2236:
        case 2237:
            if ((err == 2236) != add)
                ErrorExit(err);
            IStrings[0] = ins[0];
            IStrings[1] = ins[1];
            ErrorPrint(add ? 3754 : 3753, 2);
            break;
        default:
            ErrorExit(err);
        }
        ++failed;
    }
    if (!failed)
        InfoSuccess();
    else {
        if (failed < words)
            InfoPrint(3504);
        NetcmdExit(1);
    }
}

} // namespace

extern "C" {

void group_enum(void) {
    refuse_on_member();
    bool errors = false;
    std::string computer;
    uint16_t needed = 0;
    if (net_api->NetWkstaGetInfo(Curr_server, 10, BigBuf, NET_BIGBUFSIZE, &needed) == 0) {
        wksta_info_10 w;
        memcpy(&w, BigBuf, sizeof w);
        computer = std::string(w.wki10_computername ? w.wki10_computername : "").substr(0, 15);
    } else {
        errors = true;
    }
    void *buf = nullptr;
    uint32_t read = 0, total = 0;
    uint32_t err = net_api->NetGroupEnum32(target(), 0, &buf, PREFMAX, &read, &total);
    if (err)
        ErrorExit(err);
    if (!read) {
        net_api->NetApiBufferFree(buf);
        EmptyExit();
    }
    PrintNL();
    InfoPrintInsTxt(4400, computer.c_str());
    PrintLine();
    print_columns(static_cast<char **>(buf), read, "*");
    net_api->NetApiBufferFree(buf);
    if (errors) {
        InfoPrint(3504);
        NetcmdExit(1);
    }
    InfoSuccess();
}

void group_display(char *group) {
    refuse_on_member();
    void *buf = nullptr;
    std::string name, comment;
    uint32_t err = net_api->NetGroupGetInfo32(target(), group, 1, &buf);
    if (err == ERR_SPECIAL_GROUP) {
        // A special group: its canonical name and no comment.
        char canon[22];
        int r = I_NetNameCanonicalize(nullptr, group, canon, sizeof canon, NAMETYPE_GROUP, 0);
        if (r)
            ErrorExit((unsigned)r);
        name = canon;
    } else if (err) {
        ErrorExit(err);
    } else {
        GROUP_INFO_1 g;
        memcpy(&g, buf, sizeof g);
        name = g.grpi1_name ? g.grpi1_name : "";
        comment = g.grpi1_comment ? g.grpi1_comment : "";
        net_api->NetApiBufferFree(buf);
    }
    MsgListEntry labels[2] = {{4401, nullptr}, {4402, nullptr}};
    unsigned longest = 0;
    if ((err = GetMessageList(2, labels, &longest)))
        ErrorExit(err);
    const int w = (int)longest + 5;
    printf("%-*.*s%s\n", w, w, labels[0].msg_text, name.c_str());
    printf("%-*.*s%s\n", w, w, labels[1].msg_text, comment.c_str());
    FreeMessageList(2, labels);
    buf = nullptr;
    uint32_t read = 0, total = 0;
    err = net_api->NetGroupGetUsers32(target(), group, 0, &buf, PREFMAX, &read, &total);
    if (err)
        ErrorExit(err);
    PrintNL();
    InfoPrint(4403);
    PrintLine();
    print_columns(static_cast<char **>(buf), read, "");
    net_api->NetApiBufferFree(buf);
    InfoSuccess();
}

void group_add(char *group) {
    refuse_on_member();
    const char *comment = comment_switch(true);
    char dc[64];
    controller(dc, sizeof dc);
    GROUP_INFO_1 g = {group, const_cast<char *>(comment)};
    uint32_t perr = 0;
    uint32_t err = net_api->NetGroupAdd32(dc, 1, &g, &perr);
    if (err == ERR_BAD_NETPATH)
        ErrorExitInsTxt(3713, dc);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void group_change(char *group) {
    refuse_on_member();
    const char *comment = comment_switch(false);
    char dc[64];
    controller(dc, sizeof dc);
    if (comment) {
        GROUP_INFO_1 g = {group, const_cast<char *>(comment)};
        uint32_t perr = 0;
        uint32_t err = net_api->NetGroupSetInfo32(dc, group, 1, &g, &perr);
        if (err == ERR_BAD_NETPATH)
            ErrorExitInsTxt(3713, dc);
        if (err)
            ErrorExit(err);
    }
    InfoSuccess();
}

void group_del(char *group) {
    refuse_on_member();
    char dc[64];
    controller(dc, sizeof dc);
    uint32_t err = net_api->NetGroupDel32(dc, group);
    if (err == ERR_BAD_NETPATH)
        ErrorExitInsTxt(3713, dc);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void group_add_users(char *group) {
    change_members(group, true);
}

void group_del_users(char *group) {
    change_members(group, false);
}

} // extern "C"
