// pwpolicy: shows, sets (1) or clears (0) the account domain's rule that users must log on to
// change an expired password (bit 0x2 of the password properties). The exit status is 1 after
// it did its work, 0 when the accounts library failed it, 255 for usage and start-up failures.
#include <stdio.h>
#include <unistd.h>

#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

namespace {

constexpr uint32_t kLogonToChange = 0x2;
const char kFree[] = "Users can change their expired passwords without notifying administrator.\n";

} // namespace

int main(int argc, char **argv) {
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    int mode = -1; // -1 show, 1 set, 0 clear
    if (argc == 2 && (argv[1][0] == '1' || argv[1][0] == '0'))
        mode = argv[1][0] - '0';
    else if (argc != 1) {
        fprintf(stderr,
                "Usage:%s [0|1]\n1: Users must log on in order to change password.\n0: Users can "
                "change their expired passwords without notifying administrator.\n",
                argv[0]);
        return 255;
    }
    if ((int32_t)accounts_startup(nullptr) < 0) {
        fprintf(stderr, "Share Memory Initialization failed, \n");
        return 255;
    }
    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrQueryInformationDomain(SeAccountDomainHandle, 1, &info);
    hold_signals(0);
    if (s != 0 || !info) {
        fprintf(stderr, "VorSamrQueryInformationDomain Failed, \n");
        return 0;
    }
    uint32_t role = 0;
    hold_signals(1);
    uint32_t rs = GetNetlogonRole(&role);
    hold_signals(0);
    int rc = 1;
    uint32_t &props = info->Password.PasswordProperties;
    if (rs != 0) {
        fprintf(stderr, "GetNetlogonRole Failed. \n");
        rc = 0;
    } else if (mode < 0) {
        fputs(props & kLogonToChange ? "Users must logon to change password.\n" : kFree, stdout);
    } else if (role == 2) {
        fprintf(stderr, "Cannot enable or disable this option from Backup Domain Controller.\n");
        rc = 255;
    } else {
        props = mode ? props | kLogonToChange : props & ~kLogonToChange;
        hold_signals(1);
        s = VorSamrSetInformationDomain(SeAccountDomainHandle, 1, info);
        hold_signals(0);
        if (s != 0) {
            fprintf(stderr, "VorSamrSetInformationDomain Failed, \n");
            rc = 0;
        } else {
            fputs(mode ? "User must logon to change password.\n" : kFree, stdout);
        }
    }
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, 1);
    return rc;
}
