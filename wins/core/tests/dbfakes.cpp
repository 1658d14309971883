// Stand-ins for the routines of the replication layer and the configuration unit that the name
// database calls, with counters the tests read.
#include "dbkit.h"

namespace dbkit {
Fakes fakes;
}

void cnf_reset_push_baseline(CnfBlock *) {
    dbkit::fakes.push_baseline_calls++;
}

uint32_t cnf_write_next_version(int) {
    __atomic_add_fetch(&dbkit::fakes.version_saves, 1, __ATOMIC_SEQ_CST);
    return 0;
}

void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {
    dbkit::fakes.push_notifications++;
}

// The owner map's active entry with the address, as the owner lookup finds it without adding.
uint32_t rpl_find_or_add_owner(const NmsDbAddress *address, int *, uint32_t *owner, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    if (dbkit::fakes.lookup_raises)
        ExcRaise(WINS_EXC_FAILURE);
    UxLockHolder map(NmsDbOwnerMapLock());
    for (uint32_t id = 0; id < NmsDbGetOwnerCount(); id++) {
        NmsDbOwnerEntry e{};
        if (NmsDbGetOwnerEntry(id, &e) && e.state == NMSDB_OWNER_ACTIVE &&
            e.address.ip == address->ip) {
            *owner = id;
            return 0;
        }
    }
    return WINS_EXC_FAILURE;
}
