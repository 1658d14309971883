// The automatic-administration channel (control-pipe code 6, root only): the local redirector
// names a client and its session challenge, and the server processes serving that client let
// the session in without a password check; each one's _mcp_LETEMIN comes back as a one-blank
// acknowledgement on the channel.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define AUTOADMIN_MSGSIZE 25
// The client name and its NUL come first.
#define AUTOADMIN_NAMEROOM 17

// Installs the code-6 handler and the _mcp_LETEMIN handler.
void autoadmin_install(void);
void autoadmin_new(int fd);
int autoadmin_ready(void *arg, long fd, long events);
// Channels open now.
int autoadmin_count(void);

#ifdef __cplusplus
}
#endif
