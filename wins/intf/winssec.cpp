// The security of winsif: the interface's descriptor in the ACL store (set up once), the access
// check of each guarded call against the caller's authenticated subject, and the poll
// registrations of the stop and version pipes on the thread that runs the RPC server.
#include <poll.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/ntstring.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "rpc/rpc.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "tasks/fpoll.h"
#include "wins/winscnf.h"
#include "wins/winsintf.h"
#include "wins/winspipe.h"

namespace {

bool Initialised;

// Read, write and execute map to the interface's one right; all to every right.
const GENERIC_MAPPING WinsMapping = {0x20000, 0x20000, 0x20000, 0xF0001};

char *interface_path(char buffer[128]) {
    return RtlCreateApiPathBuffer(buffer, "Wins", "Wins");
}

// The stop pipe: both pipes leave the poll loop and listening ends.
int stop_ready(void *, intptr_t, intptr_t) {
    if (WinsRpcStopPipe[0] >= 0)
        fpoll_delete(WinsRpcStopPipe[0]);
    if (WinsVersionPipe[0] >= 0)
        fpoll_delete(WinsVersionPipe[0]);
    RpcMgmtStopServerListening();
    return 0;
}

// The version pipe: the registry write of the next-time version, on this thread.
int version_ready(void *, intptr_t, intptr_t) {
    cnf_write_next_version(1);
    return 0;
}

} // namespace

uint32_t sec_init(void) {
    if (Initialised)
        return 1;
    Shmem_detach();
    if (Shmem_attach() != 0)
        return 0;
    if (int32_t(SamIInitialize(1)) < 0)
        return 0;
    if (AclOpen(0) != 0)
        return 0;
    static const ACE_TEMPLATE aces[] = {
        {0, 0, 0, WINSINTF_ACCESS, &SeLocalSystemSid},
        {0, 0, 0, WINSINTF_ACCESS, &SeAliasAdminsSid},
        {0, 0, 0, WINSINTF_ACCESS, &SeAliasAccountOpsSid},
        {0, 0, 0, WINSINTF_ACCESS, &SeAliasSystemOpsSid},
    };
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (NetpCreateSecurityDescriptor(aces, 4, nullptr, nullptr, &sd) != 0 || !sd)
        return 0;
    char path[128];
    NTSTATUS st = AclAssignSD(interface_path(path), nullptr, nullptr, &SeSystemSubject, sd, FALSE,
                              &WinsMapping, FALSE);
    lmfree(sd);
    if (st != 0)
        return 0;
    Initialised = true;
    return 1;
}

void sec_reset(void) {
    Initialised = false;
}

int sec_check_caller(void) {
    void *privileges = nullptr;
    if (RpcBindingInqAuthClient(nullptr, &privileges, nullptr, nullptr, nullptr, nullptr) !=
            RPC_S_OK ||
        !privileges)
        return 0;
    char path[128];
    ACCESS_MASK granted = 0;
    NTSTATUS status = 0;
    uint8_t audit[2] = {};
    return AclAccessCheck(interface_path(path), nullptr, static_cast<SUBJECT_CONTEXT *>(privileges),
                          WINSINTF_ACCESS, FALSE, &WinsMapping, 0, &granted, &status, audit) &&
           status == 0;
}

uint32_t rpc_stop_pipe_watch(void) {
    if (WinsRpcStopPipe[0] < 0 || fpoll_add(WinsRpcStopPipe[0], stop_ready, nullptr, 0, POLLIN))
        return WINS_PIPE_FAILED;
    return 0;
}

uint32_t version_pipe_watch(void) {
    if (WinsVersionPipe[0] < 0 || fpoll_add(WinsVersionPipe[0], version_ready, nullptr, 0, POLLIN))
        return WINS_PIPE_FAILED;
    return 0;
}
