// The winsif server stubs: the stub kit's server frame over the interface's one description,
// with the 20 managers in operation-number order. The frame converts a request of another data
// representation, unmarshals, calls the manager, sizes and marshals the reply with the status and
// frees what it allocated.
#include <string.h>

#include <vector>

#include "core/alloc.h"
#include "wins/winsintf.h"

namespace {

using namespace winsif;
using ndrstub::manager;

uint32_t RecordAction(WINSINTF_RECORD_ACTION_T **record) {
    return intf_record_action(record);
}

// The old form reads only the first map entry's address; a partner array sent in would be
// replaced by the statistics, so it is refused.
uint32_t Status(uint32_t command, WINSINTF_RESULTS_T *results) {
    if (results && results->WinsStat.pRplPnrs)
        return WINSINTF_FAILURE;
    return intf_status(command, results);
}

uint32_t Trigger(WINSINTF_ADD_T *partner, uint32_t type) {
    return intf_trigger(partner, type);
}

uint32_t DoStaticInit(char *path, uint32_t delete_file) {
    return intf_static_init(path, delete_file);
}

uint32_t DoScavenging() {
    return intf_scavenge();
}

uint32_t GetDbRecs(WINSINTF_ADD_T *owner, uint64_t minimum, uint64_t maximum,
                   WINSINTF_RECS_T *records) {
    return intf_get_db_recs(owner, minimum, maximum, records);
}

uint32_t Term(RPC_BINDING_HANDLE binding, uint16_t abrupt) {
    return intf_terminate(binding, abrupt);
}

uint32_t Backup(char *path, uint16_t incremental) {
    return intf_backup_op(path, incremental);
}

uint32_t DelDbRecs(WINSINTF_ADD_T *owner, uint64_t minimum, uint64_t maximum) {
    return intf_del_db_recs(owner, minimum, maximum);
}

uint32_t PullRange(WINSINTF_ADD_T *partner, WINSINTF_ADD_T *owner, uint64_t minimum,
                   uint64_t maximum) {
    return intf_pull_range(partner, owner, minimum, maximum);
}

uint32_t SetPriorityClass(uint32_t priority) {
    return intf_set_priority(priority);
}

uint32_t ResetCounters() {
    return intf_reset_counters();
}

uint32_t WorkerThdUpd(uint32_t count) {
    return intf_worker_update(count);
}

uint32_t GetNameAndAdd(WINSINTF_ADD_T *address, char *name) {
    return intf_name_and_address(address, name);
}

uint32_t GetBrowserNamesOld(WINSINTF_BROWSER_NAMES_T *names) {
    return intf_browser_names_old(names);
}

uint32_t DeleteWins(WINSINTF_ADD_T *owner) {
    return intf_delete_wins(owner);
}

uint32_t SetFlags(uint32_t flags) {
    return intf_set_flags(flags);
}

// The frame frees what an [out] record points at once it is sent, so the reply carries a copy
// of the cached array; the use of the cache ends when the copy is made.
uint32_t GetBrowserNames(WINSIF_HANDLE *, WINSINTF_BROWSER_NAMES_T *names) {
    WINSINTF_BROWSER_NAMES_T cached{};
    uint32_t st = intf_browser_names(&cached);
    *names = WINSINTF_BROWSER_NAMES_T{};
    if (!st && cached.EntriesRead) {
        auto *copy = static_cast<WINSINTF_BROWSER_INFO_T *>(
            lmcalloc(cached.EntriesRead, sizeof(WINSINTF_BROWSER_INFO_T)));
        uint32_t made = 0;
        for (; copy && made < cached.EntriesRead; made++) {
            const char *n = cached.pInfo[made].pName ? cached.pInfo[made].pName : "";
            auto *d = static_cast<char *>(lmcalloc(1, strlen(n) + 1));
            if (!d)
                break;
            memcpy(d, n, strlen(n) + 1);
            copy[made].dwNameLen = cached.pInfo[made].dwNameLen;
            copy[made].pName = d;
        }
        names->EntriesRead = made;
        names->pInfo = made ? copy : nullptr;
        if (!made)
            lmfree(copy);
    }
    if (!st)
        intf_browser_release();
    return st;
}

uint32_t GetDbRecsByName(WINSINTF_ADD_T *owner, uint32_t position, uint8_t *name,
                         uint32_t name_length, uint32_t wanted, uint32_t static_only,
                         WINSINTF_RECS_T *records) {
    return intf_get_db_recs_by_name(owner, position, name, name_length, wanted, static_only,
                                    records);
}

uint32_t StatusNew(uint32_t command, WINSINTF_RESULTS_NEW_T *results) {
    return intf_status_new(command, results);
}

std::vector<ndrstub::Manager> managers() {
    std::vector<ndrstub::Manager> m(OperationCount);
    m[WinsRecordAction_op] = manager<RecordAction>;
    m[WinsStatus_op] = manager<Status>;
    m[WinsTrigger_op] = manager<Trigger>;
    m[WinsDoStaticInit_op] = manager<DoStaticInit>;
    m[WinsDoScavenging_op] = manager<DoScavenging>;
    m[WinsGetDbRecs_op] = manager<GetDbRecs>;
    m[WinsTerm_op] = manager<Term>;
    m[WinsBackup_op] = manager<Backup>;
    m[WinsDelDbRecs_op] = manager<DelDbRecs>;
    m[WinsPullRange_op] = manager<PullRange>;
    m[WinsSetPriorityClass_op] = manager<SetPriorityClass>;
    m[WinsResetCounters_op] = manager<ResetCounters>;
    m[WinsWorkerThdUpd_op] = manager<WorkerThdUpd>;
    m[WinsGetNameAndAdd_op] = manager<GetNameAndAdd>;
    m[WinsGetBrowserNames_Old_op] = manager<GetBrowserNamesOld>;
    m[WinsDeleteWins_op] = manager<DeleteWins>;
    m[WinsSetFlags_op] = manager<SetFlags>;
    m[WinsGetBrowserNames_op] = manager<GetBrowserNames>;
    m[WinsGetDbRecsByName_op] = manager<GetDbRecsByName>;
    m[WinsStatusNew_op] = manager<StatusNew>;
    return m;
}

} // namespace

ndrstub::Server &winsif_server() {
    static ndrstub::Server s(winsif::stubs(), winsif::ClientRecord, managers());
    return s;
}

RpcInterfaceRecord *WinsIfServerIfHandle = winsif_server().record();
