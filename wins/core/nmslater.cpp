// Hooks of ozk.wins whose units come later; each says which issue replaces it.
#include "wins/nms.h"

// S73 (winsif endpoint and listener): no security context yet, so the service main reports
// running after 20 s and retries every 60 s.
uint32_t InitSecurityContext(void) {
    return 0;
}

// S73: the RPC endpoints.
uint32_t SetUpRpcEndpoints(void) {
    return 0;
}

// S73: the RPC listener.
uint32_t RpcListenerThread(void *) {
    return 0;
}

// S73: the retry of the security context and the RPC set-up.
void RetrySecurityAndRpc(void) {}
