// The spooler's print-job open, a placeholder of its own: the open tests put a double in its place.
#include "srvsmb/smbsrv.h"

// Replaced by the print model (server/srv/print): print jobs fail.
extern "C" int PrintJobOpen(int, int, void *, void *) {
    seterror(0xC0000001, 2, 1);
    return -1;
}
