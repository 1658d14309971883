/*
 * Lifts both file-size limits of the process, returning -1 when setrlimit refuses.
 */
#include "core/fsize.h"

#include <sys/resource.h>

int set_fsize_limit(void) {
    struct rlimit rl;
    rl.rlim_cur = RLIM_INFINITY;
    rl.rlim_max = RLIM_INFINITY;
    return setrlimit(RLIMIT_FSIZE, &rl) == 0 ? 0 : -1;
}
