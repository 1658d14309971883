// permpurge: deletes the stored descriptors of named objects from the ACL store, so that they
// inherit their security again. Names come from the command line or, for "-", from standard
// input; the first name that fails ends the run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/fsi.h"
#include "core/fsize.h"
#include "core/shmem.h"
#include "svc/extinit.h"
#include "secstore/acl.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/objname.h"

namespace {

constexpr uint32_t kFailed = 1;

const char *prog = "permpurge";
bool verbose = false;

[[noreturn]] void usage() {
    fprintf(stderr, "usage: %s [ -v ] [ Objectname ... | - ]\n", prog);
    exit(1);
}

// 0 when the name's stored descriptor is gone (or it had none); else kFailed after a line on
// standard error.
uint32_t one_name(const char *name, void *) {
    if (verbose)
        printf("checking: %s\n", name);
    char path[TOOL_MAX_PATH + 1];
    if (object_absolute_path(prog, name, path) != 0 || object_path_refused(path) != 0)
        return kFailed;
    // The absolute path, so that a relative name is found from any directory.
    FSI_pathid pid;
    if (FSI_getpathid(path, path, 2, &pid) != 0) {
        DisplayLMerror(0, 6310, "Object doesn't exist or FSI_getpathid failed", nullptr);
        return kFailed;
    }
    hold_signals(1);
    NTSTATUS st = AclDeleteSD(pid.fullpath, &pid, nullptr, &SeSystemSubject);
    hold_signals(0);
    // A name without an entry of its own is success; a deletion that failed is not.
    if (st != 0) {
        fprintf(stderr, "%s: the ACL of \"%s\" could not be removed: 0x%08X\n", prog, name,
                unsigned(st));
        return kFailed;
    }
    printf("ACL for \"%s\" removed\n", name);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0])
        prog = argv[0];
    extinit();
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    set_fsize_limit();
    if (argc < 2)
        usage();
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "v?")) != -1) {
        if (c != 'v')
            usage();
        verbose = true;
    }
    VapfUseSharedMemoryLocking = Shmem_attach() == 0 ? 1 : 0;
    hold_signals(1);
    NTSTATUS st = AclOpen(0);
    hold_signals(0);
    if (st != 0)
        DisplayLMerror(1, 6311, "ACL database could not be opened", nullptr);
    FSI_init();
    uint32_t failed = 0;
    for (int i = optind; i < argc && !failed; i++)
        failed = strcmp(argv[i], "-") == 0 ? object_names_from_input(one_name, nullptr, kFailed)
                                           : one_name(argv[i], nullptr);
    hold_signals(1);
    AclClose();
    hold_signals(0);
    fflush(stdout);
    return failed ? 255 : 0;
}
