// net localgroup: lists, shows, adds, changes and deletes the local groups (aliases) of the
// target or of a named domain's controller, and adds or removes members of any trusted domain
// by name, through the NT-style local-group and lookup calls of the RPC client library.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/alloc.h"
#include "netstub/netapi32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t PREFMAX = 0xFFFFFFFFu;
constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_NO_MORE_ITEMS = 259;

// The /DOMAIN value (the first or the last of the line) and the /COMMENT value; a switch of
// these without a value ends the command with 3505.
struct AliasSwitches {
    const char *domain = nullptr;
    const char *comment = nullptr;
};

AliasSwitches alias_switches(bool last_domain) {
    AliasSwitches s;
    for (int i = 0; SwitchList[i]; ++i) {
        const char *sw = SwitchList[i];
        const bool dom = strncmp(sw, "/DOMAIN", 7) == 0 && (sw[7] == ':' || !sw[7]);
        const bool com = strncmp(sw, "/COMMENT", 8) == 0 && (sw[8] == ':' || !sw[8]);
        if (!dom && !com)
            continue;
        const char *colon = strchr(sw, ':');
        if (!colon || !colon[1])
            ErrorExit(3505);
        if (dom && (last_domain || !s.domain))
            s.domain = colon + 1;
        if (com)
            s.comment = colon + 1;
    }
    return s;
}

int by_name(const void *a, const void *b) {
    const char *x = *static_cast<char *const *>(a);
    const char *y = *static_cast<char *const *>(b);
    return strcasecmp(x ? x : "", y ? y : "");
}

// Three to a line; a name of 24 characters or more takes a line of its own.
void print_names(std::vector<char *> &names, const char *prefix) {
    qsort(names.data(), names.size(), sizeof(char *), by_name);
    unsigned col = 0;
    for (char *n : names) {
        const char *s = n ? n : "";
        if (strlen(s) >= 24) {
            if (col)
                putchar('\n');
            printf("%s%s\n", prefix, s);
            col = 0;
            continue;
        }
        printf("%s%-24.24s ", prefix, s);
        if (++col == 3) {
            putchar('\n');
            col = 0;
        }
    }
    if (col)
        putchar('\n');
    fflush(stdout);
}

void more_note() {
    PrintNL();
    InfoPrint(6419);
    PrintNL();
}

void write_controller(char *dc, const char *domain) {
    unsigned err = GetDCNameForWrite(dc, 18, domain);
    if (err)
        ErrorExit(err);
}

// The SID of a member word into sid (68 bytes): 0 or the lookup's answer.
uint32_t member_sid(const char *dc, char *word, const char *domain, uint8_t *sid) {
    const bool member_server = IsServerNT();
    // The qualified form is a block of its own when the conversion made one.
    struct Name {
        char *p;
        char *word;
        ~Name() {
            if (p != word)
                lmfree(p);
        }
    } held{member_server ? word : DisplayToInternalName(word), word};
    char *name = held.p;
    char dom[17];
    uint32_t sidsize = 68, dsize = 16, use = 0;
    uint32_t err = net_api->NetLookupAccountName(dc, name, sid, &sidsize, dom, &dsize, &use);
    if (err == 6 && member_server) {
        char pdc[64];
        unsigned e = net_api->NetGetDCName(nullptr, domain, pdc, sizeof pdc);
        if (e)
            ErrorExit(e);
        sidsize = 68;
        dsize = 16;
        err = net_api->NetLookupAccountName(pdc, name, sid, &sidsize, dom, &dsize, &use);
    }
    return err;
}

// The SID of the first member named as the word ("Account Unknown" for a SID that has no
// name): 0 with the SID copied, 2221 when none is.
uint32_t unknown_member_sid(const char *dc, const char *group, const char *word, uint8_t *sid) {
    void *buf = nullptr;
    uint32_t read = 0, total = 0;
    uint32_t err = net_api->NetLocalGroupGetMembers(dc, group, 1, &buf, PREFMAX, &read, &total);
    if (err && err != ERR_MORE_DATA)
        ErrorExit(err);
    uint32_t result = 2221;
    const auto *m = static_cast<const LOCALGROUP_MEMBERS_INFO_1 *>(buf);
    for (uint32_t i = 0; i < read; ++i) {
        if (!m[i].lgrmi1_name || strcasecmp(m[i].lgrmi1_name, word) != 0 || !m[i].lgrmi1_sid)
            continue;
        const uint8_t *s = static_cast<const uint8_t *>(m[i].lgrmi1_sid);
        const size_t len = 8 + 4u * s[1];
        if (len > 68)
            break;
        memcpy(sid, s, len);
        result = 0;
        break;
    }
    net_api->NetApiBufferFree(buf);
    return result;
}

void change_members(char *group, bool add) {
    const AliasSwitches s = alias_switches(false);
    char dc[18];
    write_controller(dc, s.domain);
    unsigned words = 0, failed = 0;
    for (int i = 2; ArgList[i]; ++i) {
        char *word = ArgList[i];
        ++words;
        alignas(8) uint8_t sid[68];
        uint32_t err = !add && strcasestr(word, "Account Unknown")
                           ? unknown_member_sid(dc, group, word, sid)
                           : member_sid(dc, word, s.domain, sid);
        if (err == 123) {
            IStrings[0] = word;
            ErrorPrint(3742, 1);
            ++failed;
            continue;
        }
        if (err == 2220 || err == 2221) {
            IStrings[0] = word;
            ErrorPrint(6420, 1);
            ++failed;
            continue;
        }
        if (err)
            ErrorExit(err);
        err = add ? net_api->NetLocalGroupAddMember(dc, group, sid)
                  : net_api->NetLocalGroupDelMember(dc, group, sid);
        if (!err)
            continue;
        if (add && (err == 1378 || err == 2236)) {
            ErrorPrint(6421, 0);
        } else if (!add && (err == 1377 || err == 2237)) {
            IStrings[0] = word;
            IStrings[1] = group;
            ErrorPrint(3753, 2);
        } else {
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

void ntalias_enum(void) {
    const AliasSwitches s = alias_switches(false);
    char dc[18];
    unsigned status = GetDCNameForQuery(dc, sizeof dc, s.domain);
    void *buf = nullptr;
    if (!status) {
        PrintNL();
        InfoPrintInsTxt(4405, dc[0] == '\\' && dc[1] == '\\' ? dc + 2 : dc);
        PrintNL();
        PrintLine();
        uint32_t read = 0, total = 0;
        status = net_api->NetLocalGroupEnum(dc, 0, &buf, PREFMAX, &read, &total);
        if (!status || status == ERR_MORE_DATA || status == ERR_NO_MORE_ITEMS) {
            if (read) {
                std::vector<char *> names(static_cast<char **>(buf),
                                          static_cast<char **>(buf) + read);
                print_names(names, "*");
                if (status == ERR_MORE_DATA)
                    more_note();
            } else {
                PrintNL();
                InfoPrint(3683);
            }
        }
    }
    net_api->NetApiBufferFree(buf);
    if (status)
        ErrorExit(status);
    InfoSuccess();
}

void ntalias_display(char *alias) {
    const AliasSwitches s = alias_switches(true);
    char dc[18];
    unsigned err = GetDCNameForQuery(dc, sizeof dc, s.domain);
    if (err)
        ErrorExit(err);
    void *buf = nullptr;
    err = net_api->NetLocalGroupGetInfo(dc, alias, 1, &buf);
    if (err)
        ErrorExit(err);
    LOCALGROUP_INFO_1 g;
    memcpy(&g, buf, sizeof g);
    MsgListEntry labels[2] = {{4406, nullptr}, {4407, nullptr}};
    unsigned longest = 0;
    if ((err = GetMessageList(2, labels, &longest)))
        ErrorExit(err);
    const int w = (int)longest + 5;
    printf("%-*.*s%s\n", w, w, labels[0].msg_text, g.lgrpi1_name ? g.lgrpi1_name : alias);
    printf("%-*.*s%s\n", w, w, labels[1].msg_text, g.lgrpi1_comment ? g.lgrpi1_comment : "");
    FreeMessageList(2, labels);
    net_api->NetApiBufferFree(buf);
    PrintNL();
    InfoPrint(4408);
    PrintNL();
    PrintLine();
    buf = nullptr;
    uint32_t read = 0, total = 0;
    err = net_api->NetLocalGroupGetMembers(dc, alias, 1, &buf, PREFMAX, &read, &total);
    if (!err || err == ERR_MORE_DATA || err == ERR_NO_MORE_ITEMS) {
        const auto *m = static_cast<const LOCALGROUP_MEMBERS_INFO_1 *>(buf);
        std::vector<char *> names;
        for (uint32_t i = 0; i < read; ++i)
            names.push_back(m[i].lgrmi1_name ? InternalToDisplayName(m[i].lgrmi1_name) : nullptr);
        print_names(names, "");
        if (err == ERR_MORE_DATA)
            more_note();
    }
    net_api->NetApiBufferFree(buf);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void ntalias_add(char *alias) {
    const AliasSwitches s = alias_switches(false);
    char dc[18];
    write_controller(dc, s.domain);
    LOCALGROUP_INFO_1 g = {alias, const_cast<char *>(s.comment)};
    uint32_t perr = 0;
    uint32_t err = net_api->NetLocalGroupAdd(dc, s.comment ? 1 : 0, &g, &perr);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void ntalias_change(char *alias) {
    const AliasSwitches s = alias_switches(false);
    char dc[18];
    write_controller(dc, s.domain);
    if (s.comment) {
        LOCALGROUP_INFO_1 g = {alias, const_cast<char *>(s.comment)};
        uint32_t perr = 0;
        uint32_t err = net_api->NetLocalGroupSetInfo(dc, alias, 1, &g, &perr);
        if (err)
            ErrorExit(err);
    }
    InfoSuccess();
}

void ntalias_del(char *alias) {
    const AliasSwitches s = alias_switches(false);
    char dc[18];
    write_controller(dc, s.domain);
    uint32_t err = net_api->NetLocalGroupDel(dc, alias);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void ntalias_add_users(char *alias) {
    change_members(alias, true);
}

void ntalias_del_users(char *alias) {
    change_members(alias, false);
}

} // extern "C"
