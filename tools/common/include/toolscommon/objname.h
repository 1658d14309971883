// The object names the ACL tools take: the absolute path of a name, the refusal of paths that
// name an object through "//", "/./" or "/../", and the names read from standard input.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest object name, in characters without the NUL.
#define TOOL_MAX_PATH 1024

// The absolute path of name in buf (TOOL_MAX_PATH + 1 bytes): a name beginning with '/' as it
// is, else the current directory, a '/' unless that is "/", and the name. 0, or -1 after a line
// on standard error (empty name, too long, no current directory; prog names the tool).
int object_absolute_path(const char *prog, const char *name, char *buf);

// 0 when the path may name an object; else -1 after "<refusal>: <path>" on standard error.
int object_path_refused(const char *path);

// Prints "%s: %s\n" with the text and the path on standard error.
void object_path_error(const char *text, const char *path);

// Calls fn with each line of standard input (at most TOOL_MAX_PATH characters, the line end
// removed) until the end of input or the first non-zero result, which it returns. A longer line
// is refused whole (a line on standard error, result bad_line) rather than taken as two names.
uint32_t object_names_from_input(uint32_t (*fn)(const char *name, void *ctx), void *ctx,
                                 uint32_t bad_line);

#ifdef __cplusplus
}
#endif
