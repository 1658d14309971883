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

NTSTATUS cross_file_phases(FileContext files[3], Identity &id, bool verbose,
                           AdminPassword password) {
    FileContext &account = files[kAccountFile], &builtin = files[kBuiltinFile],
                &lsa = files[kLsaFile];
    build_domain_sids(id);
    settle_role(id, account, builtin, verbose);
    if (settle_creation_time(id, account, builtin, verbose) == 0)
        return kFailure;
    if (account_defaults(account, id, verbose, password) != 0 ||
        builtin_defaults(builtin, id, verbose) != 0 || lsa_defaults(lsa, id, verbose) != 0)
        return kFailure;
    if (id.controller &&
        (cross_check_groups(account, verbose) != 0 || cross_check_groups(builtin, verbose) != 0))
        return kFailure;
    cross_check_aliases(account, verbose);
    cross_check_aliases(builtin, verbose);
    return 0;
}

} // namespace fsck
