#include "toolscommon/accounts.h"

#include <string.h>

#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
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

bool accounts_recorded_primary(std::string &name) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    hold_signals(1);
    NTSTATUS s = VorSamrQueryInformationDomain(SeAccountDomainHandle, 6, &info);
    hold_signals(0);
    if (s != 0 || !info)
        return false;
    const MBSCHAR_STRING &r = info->Replication;
    name.assign(r.Buffer ? r.Buffer : "", r.Buffer ? strnlen(r.Buffer, r.Length) : 0);
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, 6);
    return true;
}
