// net stats, net status, net config and net version: the target server's statistics, its
// information and configuration as labelled lines, the change of its settings with net config
// server and switches, and the version of this server or another.
#include "net/handlers.h"
#include "net/luitime.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"
#include "net/netsvc.h"

#include "core/netapi.h"
#include "core/wksta.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t TYPE_OURS = 0x800; // a server of this system's kind
constexpr uint32_t UNKNOWN = 0xFFFFFFFF;
constexpr unsigned BAD_VALUE = 3952;
constexpr unsigned NOT_SUPPORTED = 2142;

// The version of this build, as net version prints it for this server.
constexpr const char LOCAL_VERSION[] = "4.0.3 - " __DATE__ " " __TIME__;

// The target's server information at a level into buf; an error ends the command; type bit
// 0x800 is required when ours is set.
void server_info(unsigned level, char *buf, unsigned size, uint32_t *type, bool ours) {
    uint16_t needed = 0;
    if (unsigned err = net_api->NetServerGetInfo(Curr_server, level, buf, size, &needed))
        ErrorExit(err);
    memcpy(type, buf + offsetof(server_info_1, sv1_type), sizeof *type);
    if (ours && !(*type & TYPE_OURS))
        ErrorExit(NOT_SUPPORTED);
}

// The started services among WORKSTATION and SERVER under a heading, three to a line.
void services_display(unsigned heading) {
    if (IsRemoteServer()) {
        alignas(8) char buf[1024];
        uint32_t type = 0;
        server_info(1, buf, sizeof buf, &type, true);
    }
    uint16_t count = 0, total = 0;
    if (unsigned err = ApiEnumerator(net_api->NetServiceEnum, Curr_server, 0, &count, &total))
        ErrorExit(err);
    if (!count)
        EmptyExit();
    InfoPrint(heading);
    print_services(count, 1);
    InfoSuccess();
}

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The byte count of two words as kilobytes, rounded at 512 bytes.
uint32_t kilobytes(uint32_t low, uint32_t high) {
    return uint32_t(((uint64_t(high) << 32 | low) + 512) / 1024);
}

} // namespace

extern "C" {

void stats_display(void) {
    services_display(4379);
}

void config_display(void) {
    services_display(4378);
}

void stats_server_display(void) {
    MsgListEntry msgs[16] = {{4601, nullptr}, {4602, nullptr}, {4603, nullptr}, {4604, nullptr},
                             {4605, nullptr}, {4606, nullptr}, {4607, nullptr}, {4610, nullptr},
                             {4612, nullptr}, {4611, nullptr}, {4608, nullptr}, {4613, nullptr},
                             {4609, nullptr}, {4621, nullptr}, {4622, nullptr}, {4321, nullptr}};
    Labels l(msgs, 16);
    logon_autologon();

    std::string computer;
    alignas(8) char wk[1024];
    uint16_t needed = 0;
    if (net_api->NetWkstaGetInfo(Curr_server, 10, wk, sizeof wk, &needed) == 0) {
        wksta_info_10 w;
        memcpy(&w, wk, sizeof w);
        if (w.wki10_computername)
            computer = w.wki10_computername;
    }
    unsigned char st[68] = {};
    uint16_t available = 0;
    if (unsigned err = net_api->NetStatisticsGet2(Curr_server, "SERVER", 0, 0, 0, (char *)st,
                                                  sizeof st, &available))
        ErrorExit(err);
    uint32_t v[17];
    for (unsigned i = 0; i < 17; ++i)
        v[i] = le32(st + 4 * i);
    InfoPrintInsTxt(4624, computer.c_str());
    PrintNL();
    char since[64] = "";
    net_ctime(int64_t(v[0]), since, sizeof since, 0);
    InfoPrintInsTxt(4625, since);
    PrintNL();

    const int w = l.width;
    auto row = [&](unsigned label, uint32_t value, bool unknown) {
        if (unknown)
            printf("%-*.*s%s\n", w, w, l[label], l[15]);
        else
            printf("%-*.*s%u\n", w, w, l[label], value);
    };
    auto count = [&](unsigned label, uint32_t value) { row(label, value, value == UNKNOWN); };
    auto bytes = [&](unsigned label, uint32_t low, uint32_t high) {
        row(label, kilobytes(low, high), low == UNKNOWN && high == UNKNOWN);
    };
    count(0, v[4]);
    count(1, v[5]);
    count(2, v[6]);
    PrintNL();
    bytes(3, v[10], v[11]);
    bytes(4, v[12], v[13]);
    PrintNL();
    count(5, v[14]);
    PrintNL();
    count(7, v[9]);
    count(8, v[8]);
    count(9, v[7]);
    PrintNL();
    count(10, v[1]);
    count(11, v[2]);
    count(12, v[3]);
    PrintNL();
    InfoPrint(4620);
    const int w2 = w - 2;
    printf("  %-*.*s%u\n", w2, w2, l[13], v[15]);
    printf("  %-*.*s%u\n", w2, w2, l[14], v[16]);
    InfoSuccess();
}

void stats_clear(const char *service) {
    unsigned char st[120];
    uint16_t available = 0;
    if (service) {
        if (unsigned err = net_api->NetStatisticsGet2(Curr_server, service, 0, 0, 1, (char *)st,
                                                      sizeof st, &available))
            ErrorExit(err);
    } else {
        unsigned err = net_api->NetStatisticsGet2(Curr_server, "WORKSTATION", 0, 0, 1, (char *)st,
                                                  sizeof st, &available);
        if (err && err != 50)
            ErrorExit(err);
        err = net_api->NetStatisticsGet2(Curr_server, "SERVER", 0, 0, 1, (char *)st, sizeof st,
                                         &available);
        if (err && err != 2114)
            ErrorExit(err);
    }
    InfoSuccess();
}

void status_display(void) {
    config_server_display(0);
    PrintNL();
    share_display_all();
}

void config_server_display(int announce) {
    alignas(8) char wk[1024];
    uint16_t needed = 0;
    if (unsigned err = net_api->NetWkstaGetInfo(Curr_server, 0, wk, sizeof wk, &needed))
        ErrorExit(err);
    wksta_info_0 wi;
    memcpy(&wi, wk, sizeof wi);
    const std::string root = wi.wki0_root ? wi.wki0_root : "";
    alignas(8) char buf[4096];
    uint32_t type = 0;
    server_info(3, buf, sizeof buf, &type, true);
    server_info_3 s;
    memcpy(&s, buf, sizeof s);

    MsgListEntry msgs[38] = {
        {4481, nullptr}, {4482, nullptr}, {4483, nullptr}, {4484, nullptr}, {4487, nullptr},
        {4489, nullptr}, {4454, nullptr}, {6470, nullptr}, {4492, nullptr}, {6471, nullptr},
        {6472, nullptr}, {6473, nullptr}, {6476, nullptr}, {6477, nullptr}, {6474, nullptr},
        {6475, nullptr}, {6478, nullptr}, {6479, nullptr}, {6480, nullptr}, {6481, nullptr},
        {6482, nullptr}, {4506, nullptr}, {4507, nullptr}, {4508, nullptr}, {4511, nullptr},
        {6483, nullptr}, {6484, nullptr}, {6485, nullptr}, {4611, nullptr}, {4612, nullptr},
        {4610, nullptr}, {6486, nullptr}, {4520, nullptr}, {6469, nullptr}, {4464, nullptr},
        {4466, nullptr}, {6468, nullptr}, {6467, nullptr}};
    MsgListEntry vals[8] = {{4300, nullptr}, {4301, nullptr}, {4486, nullptr}, {4485, nullptr},
                            {4488, nullptr}, {4526, nullptr}, {4527, nullptr}, {4530, nullptr}};
    Labels l(msgs, 38);
    Labels t(vals, 8);
    const int w = l.width;
    auto text = [&](unsigned label, const char *value) {
        printf("%-*.*s%s\n", w, w, l[label], value ? value : "");
    };
    auto number = [&](unsigned label, unsigned value) {
        printf("%-*.*s%hu\n", w, w, l[label], (unsigned short)value);
    };

    std::string name = std::string("\\\\") + std::string(s.sv3_name, strnlen(s.sv3_name, 16));
    text(0, name.c_str());
    text(1, s.sv3_comment);
    text(2, s.sv3_alerts);
    PrintNL();
    char version[128];
    snprintf(version, sizeof version, "%s %u.%u", t[(s.sv3_version_major & 0x80) ? 4 : 2],
             s.sv3_version_major & 0x0F, s.sv3_version_minor);
    text(3, version);
    std::string level;
    if (s.sv3_version_major & 0x20) {
        level = t[3];
    } else if (s.sv3_version_major & 0x10) {
        char users[16];
        snprintf(users, sizeof users, "%u", (unsigned char)s.sv3_pad1 * 5u);
        IStrings[0] = users;
        char out[256];
        unsigned len = 0;
        if (GetMsgIns(IStrings, 1, out, sizeof out, 6487, &len) == 0) {
            level.assign(out, len);
            while (!level.empty() && (level.back() == '\n' || level.back() == '\r'))
                level.pop_back();
        }
    } else {
        level = t[7];
    }
    text(4, level.c_str());
    printf("%-*.*s(%s) \n", w, w, l[5], message_text(4321).c_str());
    text(6, root.c_str());
    text(7, s.sv3_userpath);
    PrintNL();
    text(8, t[s.sv3_hidden ? 0 : 1]);
    text(9, t[s.sv3_security == 1 ? 6 : 5]);
    PrintNL();
    text(10, t[s.sv3_auditing ? 0 : 1]);
    PrintNL();
    number(21, s.sv3_users);
    number(22, s.sv3_numadmin);
    number(23, s.sv3_shares);
    number(24, s.sv3_sessopens);
    PrintNL();
    number(25, s.sv3_alertsched);
    text(26, "");
    // The alert thresholds, indented under their heading.
    unsigned longest = 0;
    for (unsigned i = 27; i <= 31; ++i)
        longest = std::max<unsigned>(longest, (unsigned)strlen(l[i]));
    const int iw = (int)longest + 1;
    const uint16_t alerts[] = {s.sv3_netioalert, s.sv3_logonalert, s.sv3_accessalert,
                               s.sv3_erroralert, s.sv3_diskalert};
    for (unsigned i = 0; i < 5; ++i)
        printf("    %-*.*s%hu\n", iw, iw, l[27 + i], alerts[i]);
    PrintNL();
    if (s.sv3_disc == 0xFFFF)
        text(32, "-1");
    else
        number(32, s.sv3_disc);
    number(33, s.sv3_maxauditsz);
    PrintNL();
    number(34, s.sv3_numreqbuf);
    number(35, s.sv3_sizreqbuf);
    number(36, s.sv3_numbigbuf);
    if (announce)
        InfoSuccess();
}

void config_server_change(void) {
    alignas(8) char buf[4096];
    uint32_t type = 0;
    server_info(2, buf, sizeof buf, &type, true);
    server_info_2 s;
    memcpy(&s, buf, sizeof s);
    // The switches are checked and in full upper-case names; their values stay in SwitchList,
    // which outlives the write.
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        const char *v = FindColon(sw);
        if (strcmp(sw, "/SRVHIDDEN") == 0) {
            if (!v)
                s.sv2_hidden = 1;
            else if (*v == 'Y' || *v == 'y')
                s.sv2_hidden = 1;
            else if (*v == 'N' || *v == 'n')
                s.sv2_hidden = 0;
            else
                ErrorExitInsTxt(BAD_VALUE, "/SRVHIDDEN");
            continue;
        }
        struct Field {
            const char *name;
            uint16_t *field;
        } const fields[] = {
            {"/ALERTSCHED", &s.sv2_alertsched}, {"/ERRORALERT", &s.sv2_erroralert},
            {"/LOGONALERT", &s.sv2_logonalert}, {"/ACCESSALERT", &s.sv2_accessalert},
            {"/NETIOALERT", &s.sv2_netioalert}, {"/DISKALERT", &s.sv2_diskalert},
            {"/MAXAUDITLOG", &s.sv2_maxauditsz}};
        bool known = false;
        for (const Field &f : fields) {
            if (strcmp(sw, f.name) != 0)
                continue;
            known = true;
            if (!v)
                ErrorExit(3505);
            *f.field = (uint16_t)do_atou(v, BAD_VALUE, f.name);
        }
        if (known)
            continue;
        if (strcmp(sw, "/AUTODISCONNECT") == 0) {
            if (!v)
                ErrorExit(3505);
            if (strcmp(v, "-1") == 0) {
                s.sv2_disc = 0xFFFF;
            } else {
                unsigned kind = QueryServerType();
                if (kind == 16 || kind == 32)
                    ErrorExitInsTxt(BAD_VALUE, "/AUTODISCONNECT");
                s.sv2_disc = (uint16_t)do_atou(v, BAD_VALUE, "/AUTODISCONNECT");
            }
        } else if (strcmp(sw, "/ALERTNAMES") == 0) {
            if (!v)
                ErrorExit(3505);
            char *list = (char *)v;
            if (unsigned err = ListPrepare(&list, 4))
                ErrorExit(err);
            s.sv2_alerts = list;
        } else if (strcmp(sw, "/SRVCOMMENT") == 0) {
            if (!v)
                ErrorExit(3505);
            s.sv2_comment = (char *)v;
        }
    }
    memcpy(buf, &s, sizeof s);
    if (unsigned err = net_api->NetServerSetInfo(Curr_server, 2, buf, sizeof buf, 0))
        ErrorExit(err);
    InfoSuccess();
}

void version_display(void) {
    if (!IsRemoteServer()) {
        InfoPrintInsTxt(6556, LOCAL_VERSION);
        InfoPrint(6557);
        return;
    }
    alignas(8) char buf[1024];
    uint32_t type = 0;
    server_info(1, buf, sizeof buf, &type, false);
    server_info_1 s;
    memcpy(&s, buf, sizeof s);
    char version[16];
    snprintf(version, sizeof version, "%u.%u", s.sv1_version_major, s.sv1_version_minor);
    if (type & TYPE_OURS) {
        InfoPrintInsTxt(6556, version);
        InfoPrint(6557);
    } else if (type & 0x1000) {
        InfoPrintInsTxt(4695, version);
        InfoPrint((type & (0x8000 | 0x10 | 0x08)) ? 4696 : 4697);
    } else {
        InfoPrint(6558);
    }
}

} // extern "C"
