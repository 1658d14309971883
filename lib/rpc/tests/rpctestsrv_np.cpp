// rpctestsrv -p PIPE: an ncacn_np endpoint made through the named-pipe calls, whose instances
// ozk.ctrl brokers. "pipe NAME" is printed once the endpoint listens, from a task that runs when
// the server loop has started.
#include <stdio.h>

#include "rpc/rpcint.h"
#include "tasks/task.h"

namespace {

const char *Pipe;

void announce() {
    printf("pipe %s\n", Pipe);
    fflush(stdout);
}

} // namespace

int rpctestsrv_use_pipe(const char *pipe, uint32_t max_calls) {
    RPC_STATUS st = RpcServerUseProtseqEp("ncacn_np", max_calls, pipe, nullptr);
    if (st != RPC_S_OK) {
        fprintf(stderr, "rpctestsrv: pipe %s: %d\n", pipe, st);
        return 1;
    }
    Pipe = pipe;
    if (!task_create(announce, nullptr, 0, 0)) {
        fprintf(stderr, "rpctestsrv: no task\n");
        return 1;
    }
    return 0;
}
