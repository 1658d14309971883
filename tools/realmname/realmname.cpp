// realmname: replaces the name of the account domain in the server database; meant to run
// while the server is stopped.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/fsize.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "secstore/eventlog.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

namespace {

const char *prog = "realmname";

[[noreturn]] void usage(int status) {
    fprintf(stderr,
            "\nThis command replaces the domain name in the server database.\nThis command should "
            "not be executed while the server is running.\n\nusage: %s [-n new_domain_name]\n",
            prog);
    exit(status);
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    set_fsize_limit();
    opterr = 0;
    int c, count = 0;
    std::string name;
    while ((c = getopt(argc, argv, "n:")) != -1) {
        if (c == 'n') {
            count++;
            name = optarg;
        } else {
            usage(optopt == '?' ? 0 : 255);
        }
    }
    if (count != 1 || name.empty() || optind < argc) {
        fprintf(stderr, "ERROR:  You must specify the domain name.\n");
        usage(255);
    }
    if ((int32_t)accounts_startup(nullptr) < 0)
        return 255;
    SAMPR_HANDLE server = nullptr;
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)(name.size() + 1), name.data()};
    hold_signals(1);
    NTSTATUS s = VorSamrConnect(&server, 0xF003F);
    if ((int32_t)s >= 0)
        s = VorSamrSetAccountDomainName(server, &n);
    if (server)
        VorSamrCloseHandle(&server);
    hold_signals(0);
    return (int32_t)s < 0 ? 255 : 0;
}
