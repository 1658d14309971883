// The two wake-up pipes of the thread that runs the RPC server: the stop pipe (another thread asks
// the RPC server to stop listening) and the version pipe (another thread hands it the registry
// write of the next-time version value). Each carries only wake-up bytes.
#pragma once

#include <stdint.h>

#define WINS_PIPE_FAILED 4000u

// Read and write ends (-1 before creation).
extern int WinsRpcStopPipe[2];
extern int WinsVersionPipe[2];

uint32_t rpc_stop_pipe_create(void);
uint32_t rpc_stop_request(void);
// The read end is non-blocking; a failure to make it so ends the process with status 1.
uint32_t version_pipe_create(void);
uint32_t version_pipe_wake(void);
// Takes every wake-up byte there is.
void version_pipe_drain(void);
