// net trust: lists the trust relationships of a domain (the domains it trusts and those
// permitted to trust it) and creates or removes either half, always on a domain controller,
// through the trust calls of the RPC client library. A member server has no trusts of its own.
#include "net/handlers.h"
#include "net/netapi_seam.h"
#include "net/netcmd.h"
#include "net/netlabels.h"

#include "core/ini.h"
#include "core/inikeys.h"
#include "core/names.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

constexpr uint32_t PREFMAX = 0xFFFFFFFFu;
constexpr unsigned ERR_MORE_DATA = 234;
constexpr unsigned ERR_NO_MORE_ITEMS = 259;

char trust_password[16];

// Wipes the asked password however the command ends (an exit unwinds through it).
struct Wiper {
    ~Wiper() { memset(trust_password, 0, sizeof trust_password); }
};

// Refuses a member server and gives the first /DOMAIN value (3505 without one).
const char *trust_start() {
    if (IsServerNT())
        ErrorExit(6553);
    const char *domain = nullptr;
    for (int i = 0; SwitchList[i]; ++i) {
        const char *sw = SwitchList[i];
        if (strncmp(sw, "/DOMAIN", 7) != 0 || (sw[7] && sw[7] != ':'))
            continue;
        if (sw[7] != ':' || !sw[8])
            ErrorExit(3505);
        if (!domain)
            domain = sw + 8;
    }
    return domain;
}

int by_name(const void *a, const void *b) {
    const char *x = *static_cast<char *const *>(a);
    const char *y = *static_cast<char *const *>(b);
    return strcasecmp(x ? x : "", y ? y : "");
}

// One list: the names three to a line, or 3683 for none. The call's answer.
uint32_t list_domains(uint32_t (*call)(const char *, uint32_t, void **, uint32_t, uint32_t *,
                                       uint32_t *),
                      const char *dc, bool note_more) {
    void *buf = nullptr;
    uint32_t read = 0, total = 0;
    uint32_t err = call(dc, 0, &buf, PREFMAX, &read, &total);
    if (err && err != ERR_MORE_DATA && err != ERR_NO_MORE_ITEMS) {
        net_api->NetApiBufferFree(buf);
        return err;
    }
    if (read) {
        auto *names = static_cast<char **>(buf);
        qsort(names, read, sizeof *names, by_name);
        print_in_threes(names, read);
        if (note_more && err == ERR_MORE_DATA) {
            PrintNL();
            InfoPrint(6419);
            PrintNL();
        }
    } else {
        PrintNL();
        InfoPrint(3683);
    }
    net_api->NetApiBufferFree(buf);
    return err;
}

// The trust password: "*" asks twice, none is empty; a given one must be a valid password.
const char *take_password(char *pass) {
    if (pass && strcmp(pass, "*") == 0) {
        ReadPass(trust_password, 14, 1, 4358, 0, 0);
        return trust_password;
    }
    if (!pass)
        return "";
    if (*pass && net_api->I_NetNameValidate(nullptr, pass, NAMETYPE_PASSWORD, 0))
        ErrorExit(3727);
    return pass;
}

void primary_controller(const char *domain, char *dc) {
    unsigned err = GetLocalOrRemotePDCName(domain, dc);
    if (err)
        ErrorExit(err);
}

void wipe(char *pass) {
    memset(trust_password, 0, sizeof trust_password);
    if (pass && strcmp(pass, "*") != 0)
        memset(pass, 0, strlen(pass));
}

} // namespace

extern "C" {

void TrustEnumerate(void) {
    const char *domain = trust_start();
    char dc[18];
    unsigned status = GetDCNameForQuery(dc, sizeof dc, domain);
    if (!status) {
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
        InfoPrint(6418);
        printf("    %s\n", shown.c_str());
        InfoPrint(6401);
        PrintLine();
        status = list_domains(net_api->NetTrustEnumTrustedDomains, dc, true);
        if (!status || status == ERR_MORE_DATA || status == ERR_NO_MORE_ITEMS) {
            PrintNL();
            PrintNL();
            InfoPrint(6402);
            PrintLine();
            status = list_domains(net_api->NetTrustEnumPermittedToTrustDomains, dc, false);
            if (!status || status == ERR_MORE_DATA || status == ERR_NO_MORE_ITEMS)
                PrintNL();
        }
    }
    if (status)
        ErrorExit(status);
    InfoSuccess();
}

void TrustAddPermitted(char *domain, char *pass) {
    Wiper wiper;
    const char *on = trust_start();
    const char *pw = take_password(pass);
    char dc[18];
    primary_controller(on, dc);
    uint32_t err = net_api->NetTrustAddPermittedToTrustDomain(dc, domain, pw);
    wipe(pass);
    if (err == 183 || err == 2224)
        ErrorExit(6424);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void TrustAddTrusted(char *domain, char *pass) {
    Wiper wiper;
    const char *on = trust_start();
    const char *pw = take_password(pass);
    char dc[18];
    primary_controller(on, dc);
    uint32_t err = net_api->NetTrustAddTrustedDomain(dc, domain, pw);
    wipe(pass);
    if (err == 8)
        ErrorExit(6552);
    if (err == 183)
        ErrorExit(6423);
    if (err == 6506)
        ErrorExitInsTxt(6506, domain);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void TrustDelPermitted(char *domain) {
    const char *on = trust_start();
    char dc[18];
    primary_controller(on, dc);
    uint32_t err = net_api->NetTrustDelPermittedToTrustDomain(dc, domain);
    if (err == 2 || err == 2220)
        ErrorExit(6426);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

void TrustDelTrusted(char *domain) {
    const char *on = trust_start();
    char dc[18];
    primary_controller(on, dc);
    uint32_t err = net_api->NetTrustDelTrustedDomain(dc, domain);
    if (err == 2 || err == 2220)
        ErrorExit(6425);
    if (err)
        ErrorExit(err);
    InfoSuccess();
}

} // extern "C"
