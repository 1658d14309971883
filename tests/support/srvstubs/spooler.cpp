// Placeholder of the spooler emulation's down-level drivers for programs that take the print
// model without the emulation (srvspool): there are none. ozk.srv takes the real ones.
#include "srvprint/print.h"

#include "core/messages.h"

extern "C" {
int SpoolerGetDownLevelDriver(const char *, SpoolerDriverCopy **driver, char **directory) {
    *driver = nullptr;
    *directory = nullptr;
    SetLastError(1805);
    return 0;
}
void SpoolerFreeDriverCopy(SpoolerDriverCopy *, char *) {}
}
