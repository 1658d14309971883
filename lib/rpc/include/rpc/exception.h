// Exception frames of the RPC run time. A guarded block pushes a frame; RpcRaiseException takes
// the newest frame of the running task off its stack and throws to the block that pushed it.
// With no frame the raise returns to its caller. A task with an RpcTaskContext keeps its frames
// there; other code shares a per-thread stack on which every frame names the task that pushed
// it, so a raise never unwinds another task's frames.
#pragma once

#include "rpc/rpc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RpcExceptionFrame RpcExceptionFrame;
struct RpcExceptionFrame {
    RpcExceptionFrame *next;   // next outer frame
    void *owner;               // the task that pushed the frame (0 outside tasks)
    RpcExceptionFrame **stack; // the stack the frame is on; null once removed
};

// Pushes the frame on the running task's stack; the previous top.
RpcExceptionFrame *rpc__exception_set(RpcExceptionFrame *frame);
// Removes the running task's newest frame (nothing when it has none); the new top.
RpcExceptionFrame *rpc__exception_leave(void);
// Removes this very frame wherever it is on its stack; nothing when it was removed already.
void rpc__exception_unlink(RpcExceptionFrame *frame);
void RpcRaiseException(RPC_STATUS status);

#ifdef __cplusplus
}

// What RpcRaiseException throws: the status and the frame it was aimed at.
struct RpcException {
    RPC_STATUS status;
    RpcExceptionFrame *frame;
};

// Runs body() in a guarded block: 0 when it completes, else the status raised inside it (and not
// caught by a block nested inside). Any other exception passes through after the frame is gone.
template <class Body> RPC_STATUS rpc_guarded(Body &&body) {
    RpcExceptionFrame frame;
    rpc__exception_set(&frame);
    try {
        body();
    } catch (const RpcException &e) {
        if (e.frame == &frame)
            return e.status;
        rpc__exception_unlink(&frame);
        throw;
    } catch (...) {
        rpc__exception_unlink(&frame);
        throw;
    }
    rpc__exception_unlink(&frame);
    return 0;
}
#endif
