// srvposition: prints, for scripts, this server's domain (-d), its role (-r) and the name of
// its primary domain controller (-p), one line each in that order.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/netapi.h"
#include "core/netbios.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

namespace {

const char *prog = "srvposition";

[[noreturn]] void usage(int status) {
    fprintf(stderr,
            "usage: %s -drp\n  -d Print the name of the server's domain.\n  -r Print the current "
            "server role.\n  -p Print the name of the server's primary.\n",
            prog);
    exit(status);
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    DebugSetProgramName(prog);
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    opterr = 0;
    int c, d = 0, r = 0, p = 0;
    while ((c = getopt(argc, argv, "drp")) != -1) {
        switch (c) {
        case 'd':
            d++;
            break;
        case 'r':
            r++;
            break;
        case 'p':
            p++;
            break;
        default:
            usage(optopt == '?' ? 0 : 255);
        }
    }
    if (d + r + p == 0 || d > 1 || r > 1 || p > 1 || optind < argc)
        usage(255);
    if ((int32_t)accounts_startup(nullptr) < 0)
        return 255;
    const char *dv = Ini_str_value(INI_DOMAIN);
    std::string domain = dv ? dv : "";
    uint32_t role = 0;
    hold_signals(1);
    uint32_t s = GetNetlogonRole(&role);
    hold_signals(0);
    if (s != 0 || role < 1 || role > 3)
        return 255;
    std::string me = getozkname() ? getozkname() : "", primary;
    if (role == 1) {
        primary = me;
    } else if (!accounts_recorded_primary(primary)) {
        return 255;
    } else if (role == 2 && primary == me) {
        // The record names this server: the primary is asked for on the network.
        std::vector<char> buf(primary.size() + 32, 0);
        if (NetGetDCName(nullptr, domain.c_str(), buf.data(), (unsigned)buf.size()) == 0)
            primary.assign(buf.data(), strnlen(buf.data(), buf.size()));
        else
            primary = "Could not find PDC, it was " + me;
    }
    static const char *const roles[] = {"", "primary", "backup", "member"};
    if (d)
        printf("%s\n", domain.c_str());
    if (r)
        printf("%s\n", roles[role]);
    if (p && !primary.empty())
        printf("%s\n", primary.c_str());
    return 0;
}
