// Doubles the spooler tests share: ozk.ctrl is not there to take control messages, and the share
// administration refuses until a test puts its own double in place.
#include "srvspool/spool.h"
#include "srvsmb/entry.h"

extern "C" int mcpsend(int, const McpPiece *, const uint32_t *) {
    return 0;
}

int (*SpoolerSrvShareAdd)(SmbRequest *, void *, int, uint32_t *,
                          int) = [](SmbRequest *, void *, int, uint32_t *, int) { return 50; };
int (*SpoolerSrvShareRemove)(const char *, int) = [](const char *, int) { return 50; };
