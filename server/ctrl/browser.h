// The browser channel (control-pipe code 9): the browser daemon answers the server processes'
// _mcp_VISIBLESRVS questions about visible servers, one exchange at a time.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define BROWSER_MSGSIZE 28
#define BROWSER_REQSIZE 19
// Longest reply data taken from the browser; a longer one ends the channel.
#define BROWSER_MAXREPLY (64 * 1024)

// Installs the code-9 handler and the _mcp_VISIBLESRVS handler.
void browser_install(void);
void browser_new(int fd);
// The remembered browser descriptor, -1 when there is none.
int browser_fd(void);
// The answer to a 19-byte request (waits in the running task): its length, *answer lmmalloc'd
// (null for 0).
int browser_ask(const unsigned char *req, int len, unsigned char **answer);

#ifdef __cplusplus
}
#endif
