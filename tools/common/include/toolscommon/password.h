// The passwords the accounts tools take: never left on the command line, where every local
// user could read them in /proc and shells keep them in their histories.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The password an option gives. "-" reads it from the file named by OZK_ADMIN_PASSWORD_FILE
// (a regular file owned by root, mode 0600 or stricter) or, without that variable, from the
// terminal without echo (asked twice when is_new); any other value is taken as given and wiped
// from the command line at once. At most max characters go into out (max + 1 bytes, wiped by
// the caller). 0, or -1 after a message on standard error (prog names the tool).
int tool_password(const char *prog, char *value, int is_new, char *out, size_t max);

#ifdef __cplusplus
}
#endif
