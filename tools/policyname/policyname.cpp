// policyname: sets the primary domain name of the local policy, keeping its SID.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ledger/ledger.h"
#include "ledger/lsa.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

int main(int argc, char **argv) {
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    if (argc != 2 || !argv[1][0] || strlen(argv[1]) > 256) {
        fprintf(stderr, "Usage:%s domain_name\n", argv[0]);
        return 255;
    }
    if ((int32_t)accounts_startup(nullptr) < 0)
        return 255;
    std::string name = argv[1];
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrQueryInformationPolicy(SePolicyHandle, 3, &info);
    if (s == 0 && info) {
        VOR_LSAPR_POLICY_INFORMATION set{};
        set.PolicyPrimaryDomainInfo.Name =
            MBSCHAR_STRING{(uint16_t)name.size(), (uint16_t)(name.size() + 1), name.data()};
        set.PolicyPrimaryDomainInfo.Sid = info->PolicyPrimaryDomainInfo.Sid;
        s = VorSamrSetInformationPolicy(SePolicyHandle, 3, &set);
    }
    if (info)
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(3, info);
    hold_signals(0);
    return s == 0 ? 0 : 255;
}
