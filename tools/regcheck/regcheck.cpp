// regcheck: the low-level registry file tool. This build creates the registry file (-N); the
// dump, enumeration, check and repair actions are refused until they are written.
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include "secstore/registry.h"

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
    if (geteuid() != 0) {
        fprintf(stderr, "You must be root to run this command.\n");
        return 255;
    }
    struct rlimit rl = {2147483647, 2147483647};
    setrlimit(RLIMIT_FSIZE, &rl);

    bool create = false, other = false;
    int c;
    while ((c = getopt(argc, argv, "CDENRL?")) != -1) {
        switch (c) {
        case 'N':
            create = true;
            break;
        case 'C':
        case 'D':
        case 'E':
        case 'R':
            other = true;
            break;
        case 'L':
            break;
        default:
            usage(argv[0]);
            return 0;
        }
    }
    if ((!create && !other) || optind < argc) {
        usage(argv[0]);
        return 255;
    }
    if (create && RegInit(0) != 0) {
        fprintf(stderr, "Failed to create registry.\n");
        return 255;
    }
    if (other) {
        fprintf(stderr, "%s: -D, -E, -C and -R are not available in this build; only -N is\n",
                argv[0]);
        return 255;
    }
    return 0;
}
