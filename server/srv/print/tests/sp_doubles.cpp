// Doubles the spooler tests share: ozk.ctrl is not there to take control messages.
#include "srvsmb/entry.h"

extern "C" int mcpsend(int, const McpPiece *, const uint32_t *) {
    return 0;
}
