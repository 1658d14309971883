// pdcset: repairs a member server's record of its domain: the new primary domain controller
// becomes the account domain's replica source and the policy's, and the primary domain's SID
// is taken from that controller's LSA. -a and -p are required but not used: the password is
// wiped from the command line at once.
//
// The controller's LSA is reached over the network through the LSA client.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fsize.h"
#include "core/ntacl.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "netstub/lsa.h"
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

// The account domain SID of the controller's LSA (policy class 5); false when it is not had.
bool controller_sid(const char *pdc, std::vector<uint8_t> &sid) {
    std::string server = std::string("\\\\") + pdc;
    LSA_OBJECT_ATTRIBUTES oa{};
    oa.Length = sizeof oa;
    LSAPR_HANDLE policy = nullptr;
    if (LsaOpenPolicy(server.c_str(), &oa, 0x2000000, &policy) != 0)
        return false;
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    NTSTATUS s = LsaQueryInformationPolicy(policy, PolicyAccountDomainInformation, &info);
    PSID d = s == 0 && info ? info->PolicyAccountDomainInfo.DomainSid : nullptr;
    bool ok = d && RtlValidSid(d);
    if (ok) {
        const uint8_t *b = static_cast<const uint8_t *>(d);
        sid.assign(b, b + RtlLengthRequiredSid(b[1]));
    }
    if (info)
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(PolicyAccountDomainInformation, info);
    LsaClose(&policy);
    return ok;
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
    // The controller's account domain SID becomes the policy's primary domain SID.
    std::vector<uint8_t> sid;
    if (!controller_sid(pdc, sid)) {
        fprintf(stderr, "Could not contact the server '%s'.\n", pdc);
        return 255;
    }
    std::string dom = domain;
    VOR_LSAPR_POLICY_INFORMATION primary{};
    primary.PolicyPrimaryDomainInfo.Name = counted(dom);
    primary.PolicyPrimaryDomainInfo.Sid = sid.data();
    hold_signals(1);
    s = VorSamrSetInformationPolicy(SePolicyHandle, 3, &primary);
    hold_signals(0);
    return s == 0 ? 0 : 255;
}
