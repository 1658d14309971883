// The number of processors online.
#include "core/ini.h"

#include <unistd.h>

extern "C" int lm_numcpus(void) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}
