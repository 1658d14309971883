// regcheck: the low-level registry file tool. It creates the registry file (-N), dumps it (-D),
// lists the path of every key (-E), checks it (-C) and repairs it (-R), reading the key blobs
// and the key-id table straight from the registry's blob file.
#include "regcheck.h"

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void usage(const char *prog) {
    fprintf(stderr,
            "\nThis command manipulates the QV/U registry database at a very low level.\n\n"
            "usage:  %s -E|D|C|R [-L]\n"
            "\t-E  Enumerate the full paths of all registry keys.\n"
            "\t-D  Dump the entire registry in excruciating detail.\n"
            "\t-C  Check the registry file.\n"
            "\t-R  Check and repair the registry file.\n"
            "\t-L  Lock the registry while performing the specified action.\n\n",
            prog);
}

} // namespace

int main(int argc, char **argv) {
    using namespace regcheck;
    if (geteuid() != 0) {
        fprintf(stderr, "You must be root to run this command.\n");
        return 255;
    }
    struct rlimit rl = {2147483647, 2147483647};
    setrlimit(RLIMIT_FSIZE, &rl);

    bool create = false, do_dump = false, do_enum = false, do_check = false, do_repair = false;
    bool lock = false;
    int c;
    while ((c = getopt(argc, argv, "CDENRL?")) != -1) {
        switch (c) {
        case 'N':
            create = true;
            break;
        case 'C':
            do_check = true;
            break;
        case 'D':
            do_dump = true;
            break;
        case 'E':
            do_enum = true;
            break;
        case 'R':
            do_repair = true;
            break;
        case 'L':
            lock = true;
            break;
        default:
            usage(argv[0]);
            return 0;
        }
    }
    if (!(create || do_dump || do_enum || do_check || do_repair) || optind < argc) {
        usage(argv[0]);
        return 255;
    }

    // An action whose lock cannot be taken is skipped (it returns true without running), and so
    // is every later action that runs without the lock.
    if (create && RegInit(0) != 0) {
        fprintf(stderr, "Failed to create registry.\n");
        return 255;
    }
    if (do_dump && !(lock_ever_failed() && !lock) && !dump(lock))
        return 255;
    if (do_enum && !(lock_ever_failed() && !lock) && !enumerate(lock))
        return 255;
    if (do_repair && !check(true, true))
        return 255;
    if (do_check && !(lock_ever_failed() && !lock) && !check(false, lock))
        return 255;
    return last_lock_failed() ? 255 : 0;
}
