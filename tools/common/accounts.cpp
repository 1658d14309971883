#include "toolscommon/accounts.h"

#include "core/shmem.h"
#include "ledger/ledger.h"
#include "secstore/audit.h"
#include "toolscommon/holdsig.h"

NTSTATUS accounts_startup(int *shared) {
    hold_signals(1);
    int attached = Shmem_attach() == 0;
    NTSTATUS s = SamIInitialize(attached ? 1 : 0);
    AdtInitialize(attached ? Scnts : nullptr, 0);
    hold_signals(0);
    if (shared)
        *shared = attached;
    return s;
}
