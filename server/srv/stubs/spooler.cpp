// Placeholders of the spooler emulation's down-level drivers, which the print model calls, and of
// its job side: no down-level drivers, no jobs.
#include <stdint.h>

#include "core/messages.h"

extern "C" {
int SpoolerGetDownLevelDriver(const char *, void **) {
    return -1;
}
}

// Until the job side is built there is no job to delete.
int SpoolerControlJob(uint32_t job, int, uint32_t, const char *, const char *) {
    if (!job)
        return 0;
    SetLastError(50);
    return 0;
}
