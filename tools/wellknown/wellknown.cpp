// wellknown: prints the SIDs of the well-known and the domain accounts, all of them with their
// names, or the one named (without a line end), in text form or with -b as raw bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "svc/extinit.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"

namespace {

const char *prog = "wellknown";
bool raw = false;

[[noreturn]] void usage() {
    fprintf(
        stderr,
        "usage: %s [ -b ][ AccountName ]\n\tdisplays the string form of the SID for "
        "'AccountName'.\n\t'AccountName' must be one of the explicitly supported accounts.\n\t%s "
        "called without arguments displays all supported\n\t'AccountNames', and their "
        "mappings\n\t-b option causes SID to be printed as hexadecimal value\n",
        prog, prog);
    exit(1);
}

enum Extra { kPlain, kPrimary, kAccount, kReplicator, kDomainAdmin, kDomainGuest };

struct Known {
    const char *name;
    PSID *sid; // null for the SIDs built here
    Extra extra;
};

const Known kKnown[] = {
    {"Null", &SeNullSid, kPlain},
    {"Everyone", &SeWorldSid, kPlain},
    {"AuthenticatedUsers", &SeAuthUsersSid, kPlain},
    {"Local", &SeLocalSid, kPlain},
    {"CreatorOwner", &SeCreatorOwnerSid, kPlain},
    {"CreatorGroup", &SeCreatorGroupSid, kPlain},
    {"LocalSystem", &SeLocalSystemSid, kPlain},
    {"Administrators", &SeAliasAdminsSid, kPlain},
    {"Users", &SeAliasUsersSid, kPlain},
    {"Guests", &SeAliasGuestsSid, kPlain},
    {"PowerUsers", &SeAliasPowerUsersSid, kPlain},
    {"AccountOperators", &SeAliasAccountOpsSid, kPlain},
    {"ServerOperators", &SeAliasSystemOpsSid, kPlain},
    {"PrintOperators", &SeAliasPrintOpsSid, kPlain},
    {"BackupOperators", &SeAliasBackupOpsSid, kPlain},
    {"PrimaryDomain", &PolicynameDomainSid, kPrimary},
    {"AccountDomain", &SeAccountDomainSid, kAccount},
    {"BuiltinDomain", &SeBuiltinDomainSid, kPlain},
    {"Replicator", nullptr, kReplicator},
    {"DomainAdmin", nullptr, kDomainAdmin},
    {"DomainGuest", nullptr, kDomainGuest},
};

void print_sid(PSID sid) {
    if (!sid)
        return;
    if (!raw) {
        SepRawDumpSidToFile(stdout, sid);
        return;
    }
    const uint8_t *b = (const uint8_t *)sid;
    for (uint32_t i = 0; i < 8u + 4u * b[1]; i++)
        printf("%02X ", b[i]);
}

std::string text(const MBSCHAR_STRING &s) {
    return std::string(s.Buffer ? s.Buffer : "", s.Buffer ? s.Length : 0);
}

void print_known(const Known &k) {
    PSID built = nullptr;
    switch (k.extra) {
    case kPlain:
        print_sid(*k.sid);
        return;
    case kPrimary:
        printf("(%s), ", text(PolicynameDomainName).c_str());
        print_sid(*k.sid);
        return;
    case kAccount:
        printf("(%s), ", text(SeAccountDomainName).c_str());
        print_sid(*k.sid);
        return;
    case kReplicator:
        RtlAllocateAndInitializeSid(&SepNtAuthority, 2, 32, 552, 0, 0, 0, 0, 0, 0, &built);
        print_sid(built);
        RtlFreeSid(built);
        return;
    case kDomainAdmin:
    case kDomainGuest:
        if (SeAccountDomainSid && RtlBuildExtendedSid(&built, SeAccountDomainSid,
                                                      k.extra == kDomainAdmin ? 500 : 501) == 0) {
            print_sid(built);
            lmfree(built);
        }
        return;
    }
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "b")) != -1) {
        if (c != 'b')
            usage();
        raw = true;
    }
    if (argc - optind > 1)
        usage();
    if (extinit() != 0)
        LMerror(1, 6001, nullptr);
    hold_signals(1);
    SamIInitialize(Shmem_attach() == 0 ? 1 : 0);
    hold_signals(0);
    if (optind == argc) {
        for (const Known &k : kKnown) {
            printf("%s\t", k.name);
            print_known(k);
            printf("\n");
        }
        return 0;
    }
    for (const Known &k : kKnown)
        if (strcasecmp(k.name, argv[optind]) == 0) {
            print_known(k);
            return 0;
        }
    fprintf(stderr, "Name <%s> not reported by %s\n", argv[optind], prog);
    return 1;
}
