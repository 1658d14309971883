// The domain's primary controller as this server knows it: a 16-byte field of the shared memory
// (Scnts + SC_PRIMARYNAME, 15 characters and a NUL) that the logon daemon writes and the other
// processes read; a private copy when the shared memory is not attached. A primary named by a
// replication is also recorded as the replica source of the databases. The trust list of the
// logon daemon's start.
#include <string.h>

#include <mutex>

#include "core/scnts.h"
#include "core/shmem.h"
#include "ledgerpriv.h"
#include "lsap.h"
#include "nlp.h"

namespace ledger {

namespace {

char private_primary[16];
std::mutex primary_lock;

char *primary_field() {
    return shared_memory_attached && Scnts ? reinterpret_cast<char *>(Scnts + SC_PRIMARYNAME)
                                           : private_primary;
}

// The replica source of the account domain (domain class 6) and of the policy (class 7), where
// promote and srvposition read the primary. Written in place: the record is this server's own
// and no change to replicate, so no serial moves (a backup's serials are the primary's).
NTSTATUS record_replica_source(const char *name) {
    BackupWriteAllowed allow;
    StoreLock lk(true);
    if (NTSTATUS s = lk.status())
        return s;
    uint32_t n = (uint32_t)strlen(name);
    Obj dom, pol;
    NTSTATUS s = load(FILE_ACCOUNT, 0, SampDomainObjectType, dom);
    if (s == 0 && dom.text(SAMP_DOMAIN_ATTR_REPLICA) != name) {
        dom.set_text(SAMP_DOMAIN_ATTR_REPLICA, name, n);
        s = dom.save();
    }
    if (s == 0 && (s = load_policy(pol)) == 0 &&
        pol.text(SAMP_POLICY_ATTR_REPLICA_SOURCE) != name) {
        pol.set_text(SAMP_POLICY_ATTR_REPLICA_SOURCE, name, n);
        s = pol.save();
    }
    return s;
}

} // namespace

} // namespace ledger

using namespace ledger;

extern "C" {

uint32_t NlSetPrimaryName(const char *name, uint32_t flag) {
    if (!name)
        return 0;
    if (name[0] == '\\' && name[1] == '\\')
        name += 2;
    char out[16];
    if (nl_computer_name(name, out) != 0)
        return 0;
    {
        std::lock_guard<std::mutex> g(primary_lock);
        char *f = primary_field();
        // Readers take the field without a lock: the NUL-padded name is written whole, and its
        // last byte stays 0 so a reader always finds the end.
        memcpy(f, out, 15);
        f[15] = 0;
    }
    // Flag 1: a replication from this primary went through; the databases' record follows.
    if (flag == 1 && record_replica_source(out) != 0)
        return 0;
    return 1;
}

void NlClearPrimaryName(void) {
    std::lock_guard<std::mutex> g(primary_lock);
    memset(primary_field(), 0, 16);
}

void NlGetPrimaryName(char name[16]) {
    if (!name)
        return;
    std::lock_guard<std::mutex> g(primary_lock);
    memcpy(name, primary_field(), 15);
    name[15] = 0;
}

NTSTATUS NlInitTrustList(void) {
    // Entry 0 is the only channel this server keeps (no trusted domains): the table must exist.
    return NlClientSessionCount() > 0 && NlClientSessionEntry(0) ? 0 : 0xC000009A;
}

} // extern "C"
