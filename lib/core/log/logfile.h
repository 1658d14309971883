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
// bytes). A symbolic link or anything but a regular file is refused, so a link planted in the
// debug directory can make no process truncate another file. Null on failure.
FILE *log_open(const char *path, char *vbuf);

// ctime text of t ("Wed Jun 30 21:49:08 1993\n"), remade only when the second changes.
const char *ctime_text(time_t t);

} // namespace ozklog
