// Stand-ins for the winsif endpoint in the start-up's tests, which run without the RPC server;
// ozk.wins links the endpoint unit (wins/winsif/winsrpc.cpp) instead. With no security context
// the service main reports running after 20 s and tries again every 60 s.
#include "wins/nms.h"

uint32_t InitSecurityContext(void) {
    return 0;
}

uint32_t SetUpRpcEndpoints(void) {
    return 0;
}

uint32_t RpcListenerThread(void *) {
    return 0;
}

int RetrySecurityAndRpc(void) {
    return 0;
}
