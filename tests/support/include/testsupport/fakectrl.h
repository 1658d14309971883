// A stand-in for the control daemon's control pipe, run in a child process: it serves the
// service codes on <root>/.ctrlpipe (or another path) one connection per request. Codes 1, 2, 4,
// 5, 6 and 9 get a new pipe whose far end echoes every message back; codes 4, 5 and 6 only for a
// connecting process of uid 0 (others: connection closed, no answer). Codes 3, 7 and 8 get a
// one-byte answer (a zero byte) and bump the ACL, user or group modification count of the
// shared-memory header when a segment is there. Other codes get no answer.
#pragma once

#include <string>
#include <sys/types.h>

namespace ozktest {

// Starts the daemon; returns its pid once the control pipe exists, or -1. An empty path means
// <root>/.ctrlpipe.
pid_t start_fakectrl(const std::string &path = "", int mode = 0660);

// Ends the daemon (SIGTERM) and waits for it.
void stop_fakectrl(pid_t pid);

} // namespace ozktest
