/*
 * Forwards stop and shutdown calls through two global function pointers, tested at each call, so a
 * routine installed later takes effect from the next call.
 */
#include "ctrlstop.h"

#include "core/debug.h"

void (*ctrl_stop_fn)(int) = nullptr;
void (*ctrl_shutdown_fn)(int) = nullptr;

void ctrl_stop(int msgno) {
    if (ctrl_stop_fn != nullptr)
        ctrl_stop_fn(msgno);
    else
        OZK_TRACE("ozk.ctrl stop with message %d (no shutdown installed)\n", msgno);
}

void ctrl_shutdown(int sig) {
    if (ctrl_shutdown_fn != nullptr)
        ctrl_shutdown_fn(sig);
    else
        OZK_TRACE("ozk.ctrl shutdown by signal %d (no shutdown installed)\n", sig);
}
