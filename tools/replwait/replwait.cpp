// replwait: waits until netlogon reports that this server's accounts database is synchronised
// with the primary controller's, printing a dot for every 5 seconds of waiting.
#include <stdio.h>
#include <unistd.h>

#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/netlogon.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

int main() {
    if (geteuid() != 0) {
        printf("ERROR: You must be root to run this command!\n");
        return 1;
    }
    int shared = 0;
    if ((int32_t)accounts_startup(&shared) < 0 || !shared) {
        printf("ERROR: Server Not Started!\n");
        return 1;
    }
    for (;;) {
        NETLOGON_CONTROL_QUERY_INFORMATION info{};
        hold_signals(1);
        uint32_t s = VorNetrLogonControl2(1, 1, nullptr, &info);
        hold_signals(0);
        if (s != 0 || !info.NetlogonInfo1) {
            printf("\nSynchronizaion Failed !\n");
            return 1;
        }
        uint32_t flags = info.NetlogonInfo1->netlog1_flags;
        NlFreeControlQuery(1, &info);
        if (flags == 0) {
            printf("\nDatabase Synchronized Successfully !\n\n");
            return 0;
        }
        printf(".");
        fflush(stdout);
        sleep(5);
    }
}
