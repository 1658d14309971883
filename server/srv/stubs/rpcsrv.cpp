// The in-process RPC pipes, placeholders of their own: the pipe tests put doubles in their place.
#include <stdint.h>

// Replaced by the in-process RPC unit: no pipe is served inside the process, so every pipe name
// goes to ozk.ctrl's broker and the rpcpipe_* calls are never reached.
extern "C" {
int rpcsrv_exists(const char *) {
    return 0;
}
int rpcsrv_connect(uint32_t *, const char *) {
    return 3;
}
int rpcpipe_write(uint32_t, const void *, int) {
    return -1;
}
int rpcpipe_read(uint32_t, void *, int *length, int *flags) {
    *length = 0;
    *flags = 0;
    return -1;
}
void rpcpipe_close(uint32_t) {}
}
