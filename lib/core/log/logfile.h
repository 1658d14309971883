// Shared by the debug trace and the performance log: the path of a log file, its safe
// opening and the cached ctime text.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <time.h>

namespace ozklog {

// <debugdir>/<name>-<pid> into buf; debugdir defaults to <root>/debug when unset or 1008
// characters or longer. false when the path does not fit.
bool log_path(char *buf, size_t size, const char *name);

// Opens path write-only, created 0644 and truncated, as a line-buffered stream on vbuf (1024
// bytes). The file must be a regular file of one link owned by this process's user or root: a
// symbolic or hard link, another user's file or a FIFO planted under the name is removed and a
// fresh file made, so a planted name can make no process truncate or write another file. Null
// on failure.
FILE *log_open(const char *path, char *vbuf);

// ctime text of t ("Wed Jun 30 21:49:08 1993\n"), remade only when the second changes.
const char *ctime_text(time_t t);

} // namespace ozklog
