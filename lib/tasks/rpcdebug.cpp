// Fault injection for the RPC run time: the call whose number RPC_FAULT_TARGET names answers 1.
#include <stdlib.h>

#include "tasks/queue.h"

namespace {

int TargetRead;
unsigned Target; // 0: no target
unsigned Counter;

// The decimal value of the text, or 0 when it is not a plain decimal number that fits.
unsigned decimal(const char *text) {
    if (!text || !*text)
        return 0;
    unsigned long long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return 0;
        v = v * 10 + (unsigned)(*p - '0');
        if (v > 0xFFFFFFFFull)
            return 0;
    }
    return (unsigned)v;
}

} // namespace

extern "C" {

int rpc__fault_target(void) {
    if (!TargetRead) {
        TargetRead = 1;
        Target = decimal(getenv("RPC_FAULT_TARGET"));
    }
    Counter++;
    return Target != 0 && Counter == Target;
}

unsigned rpc__fault_counter(void) {
    return Counter;
}

void rpc__debug_uuid(void) {}

} // extern "C"
