// The debug trace of the browser's datagram checks, under the source name "browse".
#include "core/debug.h"

void br_trace_browse(const char *line) {
    OZK_TRACE("%s", line);
}
