// net computer: lists the computers with machine accounts in a domain, with the role of each,
// and adds or removes machine accounts on the primary domain controller. A member server has
// no domain accounts of its own: every form is refused there.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "netstub/netapi32.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

constexpr uint32_t PREFMAX = 0xFFFFFFFFu;
constexpr uint32_t UF_WORKSTATION_TRUST = 0x1000;
constexpr uint32_t UF_SERVER_TRUST = 0x2000;
constexpr uint32_t FILTER_MACHINES = 0x30; // workstation and server trust accounts

// Refuses a member server; the /DOMAIN value, which must be a domain name (3505).
const char *computer_start() {
    if (IsServerNT())
        ErrorExit(6553);
    const char *domain = nullptr;
    for (int i = 0; SwitchList[i]; ++i) {
        char *sw = SwitchList[i];
        if (strncmp(sw, "/DOMAIN", 7) != 0 || (sw[7] && sw[7] != ':'))
            continue;
        if (sw[7] != ':' || !IsDomainname(sw + 8))
            ErrorExit(3505);
        domain = sw + 8;
    }
    return domain;
}

int by_name(const void *a, const void *b) {
    const char *x = static_cast<const USER_INFO_1 *>(a)->usri1_name;
    const char *y = static_cast<const USER_INFO_1 *>(b)->usri1_name;
    return strcasecmp(x ? x : "", y ? y : "");
}

const char *bare(const char *name) {
    return name[0] == '\\' && name[1] == '\\' ? name + 2 : name;
}

} // namespace

extern "C" {

void computer_display(void) {
    const char *domain = computer_start();
    char dc[18];
    unsigned err = GetDCNameForQuery(dc, sizeof dc, domain);
    if (err)
        ErrorExit(err);
    char pdc[18];
    err = GetLocalOrRemotePDCName(domain, pdc);
    if (err == 5)
        ErrorExit(5);
    if (err) {
        ErrorPrint(err, 0);
        strcpy(pdc, "\\\\");
    }
    std::string shown;
    if (domain) {
        shown = domain;
    } else if (IsRemoteServer()) {
        const char *d = GetRemoteDomainName(Curr_server);
        if (!d || !*d)
            ErrorExit(2453);
        shown = d;
    } else {
        const char *d = Ini_str_value(INI_DOMAIN);
        shown = d ? d : "";
    }
    void *buf = nullptr;
    uint32_t read = 0, total = 0, resume = 0;
    err = net_api->NetUserEnum32(dc, 1, FILTER_MACHINES, &buf, PREFMAX, &read, &total, &resume);
    if (err)
        ErrorExit(err);
    if (!read) {
        net_api->NetApiBufferFree(buf);
        EmptyExit();
    }
    auto *list = static_cast<USER_INFO_1 *>(buf);
    qsort(list, read, sizeof *list, by_name);
    InfoPrintInsTxt(6527, shown.c_str());
    PrintNL();
    InfoPrint(6528);
    PrintLine();
    const bool pdc_unknown = strcmp(pdc, "\\\\") == 0;
    for (uint32_t i = 0; i < read; ++i) {
        std::string name = list[i].usri1_name ? list[i].usri1_name : "";
        if (!name.empty() && name.back() == '$')
            name.pop_back();
        printf("%-25.25s", name.c_str());
        fflush(stdout);
        if (list[i].usri1_flags & UF_SERVER_TRUST)
            InfoPrint(pdc_unknown ? 6157 : strcasecmp(name.c_str(), bare(pdc)) == 0 ? 6524 : 6525);
        else if (list[i].usri1_flags & UF_WORKSTATION_TRUST)
            InfoPrint(6526);
        else
            PrintNL();
    }
    net_api->NetApiBufferFree(buf);
    InfoSuccess();
}

void computer_add(char *name) {
    const char *domain = computer_start();
    uint32_t type = 1;
    for (int i = 0; SwitchList[i]; ++i)
        if (strcmp(SwitchList[i], "/BACKUP") == 0)
            type = 2;
    char pdc[18];
    unsigned err = GetLocalOrRemotePDCName(domain, pdc);
    if (err)
        ErrorExit(err);
    err = net_api->NetDomainComputerAdd(pdc, bare(name), type);
    if (err == 2224)
        ErrorExitInsTxt(3782, name);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void computer_del(char *name) {
    const char *domain = computer_start();
    char pdc[18];
    unsigned err = GetLocalOrRemotePDCName(domain, pdc);
    if (err)
        ErrorExit(err);
    err = net_api->NetDomainComputerDel(pdc, bare(name));
    if (err == 2220 || err == 2221)
        ErrorExitInsTxt(3781, name);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

} // extern "C"
