// net admin: the routines behind the remote administration handler, for the unit tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Splits a command line into words (blanks between them; a single or double quote keeps blanks
// up to the same quote and ends the word). The words and the vector stay valid until the next
// call. 0, -1 for an empty line or one that ends inside a quote, -2 when the vector cannot grow.
int make_arg(const char *text, int *count, char ***vector);
// The capacity of make_arg's vector (it grows 10 entries at a time), and the allocator it grows
// with (tests make it fail).
unsigned make_arg_capacity(void);
extern void *(*make_arg_realloc)(void *block, size_t size);

#define NET_VIA_API_RAN 0
#define NET_VIA_API_SEND 1
#define NET_VIA_API_REFUSED 2
#define NET_VIA_API_TOO_MANY_WORDS 3
// Runs a net command line in this process against server; what became of it.
int net_via_api(const char *text, const char *server);
// Runs the command line on server (NetServerAdminCommand) and writes its output unchanged to
// standard output; the Net API status, the command's exit code in *exit_code.
unsigned submit_cmd(const char *text, const char *server, const char *unused, uint16_t *exit_code);
// Clears what one command line leaves behind before the next runs in the same process.
void reset_lists(void);
// Deletes the ADMIN$ connection when it was made.
void cleanup(int connected, char *name);

// How the handler connects to and disconnects from the server's ADMIN$ share (net view's
// use_add and use_del; tests count instead).
extern void (*net_admin_connect)(char *remote, char *password);
extern void (*net_admin_disconnect)(char *remote);

} // extern "C"
