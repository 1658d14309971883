// The order of the checking phases. The per-file phases run on each file right after it was
// read (the blob file stays open for the hash-table check, whose lookups fetch records through
// the library, and is closed after it); the cross-file phases run once the domain identity is
// settled.
#include "fsck.h"

namespace fsck {

NTSTATUS file_phases(FileContext &fc, int domain, bool verbose) {
    validate(fc, verbose);
    remove_duplicates(fc, verbose);
    if (domain < 0) {
        check_root_table(fc, verbose);
        return 0;
    }
    check_hash_tables(fc, (uint32_t)domain, verbose); // its memory failures do not end the run
    SampDefinedDomains[domain].BlobHandle = nullptr;
    if (fc.handle)
        BlobFileClose(fc.handle);
    fc.handle = nullptr;
    return check_domain_sid(fc, (uint32_t)domain, verbose);
}

} // namespace fsck
