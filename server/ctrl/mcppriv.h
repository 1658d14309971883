// What the units of ozk.ctrl's request exchange share (mcppipe.cpp, mcphandlers.cpp,
// mcpwork.cpp).
#pragma once

#include "mcpwork.h"

#include <stdint.h>

// Queue value 2 of a reply nobody waits for: a worker reads and drops it.
constexpr intptr_t kDiscard = 0x10000;
extern TaskQueue *mcpq;

uint32_t get32(const unsigned char *p);
void put32(unsigned char *p, uint32_t v);
SrvProc *next_proc(SrvProc *p);
// The live record behind pipe, provided it is still the process pid.
SrvProc *live(int pipe, int32_t pid);
// A process we can no longer talk to: its pipe is shut so that both sides see the end, and the
// cleanup ends it.
void broken(int pipe, int32_t pid);
void pipe_died(SrvProc *p);
void read_failed(int pipe, int32_t pid);
// Turns polling of a pipe back on once the message on it has been consumed.
void release(int pipe, int32_t pid);
// Waits until pipe has something to read (a remainder held from an earlier read counts).
int wait_readable(int pipe, int32_t pid);
// Reads exactly n bytes of the message on pipe in the running task, waiting for each part
// without blocking the scheduler. 0; -1 failure or end of the pipe; -2 a passed descriptor lay
// in the way (it is taken and closed).
int read_exact(int pipe, int32_t pid, void *buf, int n);
// Header and payload in one write when one buffer holds both, else one after the other.
int write_message(int pipe, const CtrlMessage *hdr, const void *payload);
// Reads and drops n bytes of the message on pipe: 0, or the read's failure.
int drop_bytes(int pipe, int32_t pid, int32_t n, int piece);
bool length_ok(int32_t len);
// Handlers that read more of the requester's pipe than the request itself.
bool reads_pipe(int type);
