// The domain's primary controller as this server knows it: a 16-byte field of the shared memory
// (Scnts + SC_PRIMARYNAME, 15 characters and a NUL) that the logon daemon writes and the other
// processes read; a private copy when the shared memory is not attached. The trust list of the
// logon daemon's start.
#include <string.h>

#include <mutex>

#include "core/scnts.h"
#include "core/shmem.h"
#include "nlp.h"

namespace ledger {

namespace {

char private_primary[16];
std::mutex primary_lock;

char *primary_field() {
    return shared_memory_attached && Scnts ? reinterpret_cast<char *>(Scnts + SC_PRIMARYNAME)
                                           : private_primary;
}

} // namespace

} // namespace ledger

using namespace ledger;

extern "C" {

uint32_t NlSetPrimaryName(const char *name, uint32_t flag) {
    (void)flag; // the same record whether a start or a replication names it
    if (!name)
        return 0;
    if (name[0] == '\\' && name[1] == '\\')
        name += 2;
    char out[16];
    if (nl_computer_name(name, out) != 0)
        return 0;
    std::lock_guard<std::mutex> g(primary_lock);
    char *f = primary_field();
    // Readers take the field without a lock: the NUL-padded name is written whole, and its last
    // byte stays 0 so a reader always finds the end.
    memcpy(f, out, 15);
    f[15] = 0;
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
