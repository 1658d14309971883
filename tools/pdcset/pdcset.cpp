// pdcset: repairs a member server's record of its domain: the new primary domain controller
// becomes the account domain's replica source and the policy's, and the primary domain's SID
// is taken from that controller's LSA. -a and -p are required but not used: the password is
// wiped from the command line at once.
//
// The LSA of the controller is reached over the network through the LSA client, which this
// build does not have yet: that last step fails as an unreachable server does, after the two
// records are set.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

namespace {

const char *prog = "pdcset";

[[noreturn]] void usage(int status) {
    fprintf(stderr, "Usage:%s -d domain -a admin_account -p passwd -s domain_controller\n", prog);
    exit(status);
}

MBSCHAR_STRING counted(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    const char *type = Ini_str_value(INI_PRODUCTTYPE);
    if (!type || strcmp(type, "ServerNT") != 0) {
        printf("pdcset only runs on the member server!\n");
        return 255;
    }
    opterr = 0;
    int c;
    const char *domain = nullptr, *admin = nullptr, *password = nullptr, *pdc = nullptr;
    while ((c = getopt(argc, argv, "d:a:p:s:")) != -1) {
        switch (c) {
        case 'd':
            domain = optarg;
            break;
        case 'a':
            admin = optarg;
            break;
        case 'p':
            explicit_bzero(optarg, strlen(optarg)); // not used: it leaves the command line
            password = optarg;
            break;
        case 's':
            pdc = optarg;
            break;
        default:
            usage(optopt == '?' ? 0 : 255);
        }
    }
    if (!domain || !admin || !password || !pdc || optind != 9 || argc != 9 || !*domain || !*pdc ||
        strlen(domain) > 15 || strlen(pdc) > 15)
        usage(255);
    set_fsize_limit();
    if ((int32_t)accounts_startup(nullptr) < 0)
        return 255;

    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrQueryInformationDomain(SeAccountDomainHandle, 6, &info);
    hold_signals(0);
    if (s != 0 || !info)
        return 255;
    const MBSCHAR_STRING &r = info->Replication;
    if (r.Buffer && r.Length)
        printf("PDC name is %.*s\n", (int)r.Length, r.Buffer);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, 6);
    std::string name = pdc;
    VOR_SAMPR_DOMAIN_INFO_BUFFER set{};
    set.Replication = counted(name);
    hold_signals(1);
    s = VorSamrSetInformationDomain(SeAccountDomainHandle, 6, &set);
    hold_signals(0);
    if (s != 0)
        return 255;
    printf("Set PDC name %s\n", pdc);

    std::string empty;
    VOR_LSAPR_POLICY_INFORMATION source{};
    source.PolicyReplicaSourceInfo.ReplicaSource = counted(name);
    source.PolicyReplicaSourceInfo.ReplicaAccountName = counted(empty);
    hold_signals(1);
    s = VorSamrSetInformationPolicy(SePolicyHandle, 7, &source);
    hold_signals(0);
    if (s != 0)
        return 255;
    // The controller's account domain SID would become the policy's primary domain SID here.
    fprintf(stderr, "Could not contact the server '%s'.\n", pdc);
    return 255;
}
