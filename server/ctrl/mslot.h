// The datagram and mailslot service of ozk.ctrl: remote mailslot writes that arrive as NetBIOS
// datagrams become writes to local mailslots; the service mailslot feeds the service table; a
// timer sends the server's announcements and drives the print-queue ticks and the idle-session
// disconnection in every server process.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes received from one datagram at most, and the room behind them: the 17 bytes appended to
// BROWSE traffic and a terminating NUL.
#define MSLOT_RECV 1024
#define MSLOT_BUFSIZE (MSLOT_RECV + 17 + 1)
// Sub-headers of the LANMAN opcodes 100 and 103.
#define MSLOT_HDR100 37
#define MSLOT_HDR103 38
// Size of a host announcement repacked for the browser.
#define MSLOT_BROWSEREC 98
#define MSLOT_MAXDOMAINPDC 10

// Installs ctrl_dgram_start and the _mcp_AUTODISC and _mcp_GETDOMAINS handlers.
void mslot_install(void);
// The start: the task, the server's datagram names, the service mailslot, the first timer run.
// 0 (failures other than the fatal ones are logged).
int mslot_start(const char *compname);

// Routes one received datagram of n bytes (buf has MSLOT_BUFSIZE bytes): net is the network it
// came in on, from the sender's 16-byte name, group the domain-list name of the descriptor (null
// when it is none). 0 when it was routed, -1 when dropped.
int mslot_route(unsigned char *buf, int n, int net, const char *from, const char *group);

// Makes the relay mailslot of this host's browser (MAILSLOT_RELAY, once): its handle, or -1
// when its directory is not root's own.
int mslot_relay_open(void);
void mslot_relay_close(void);
// Sends the relay messages waiting on the relay mailslot.
void mslot_relay_read(void);
// One relay message: the 38-byte LANMAN 103 sub-header (103, the network, \\NAME\MAILSLOT\BROWSE
// NUL-terminated in its 35 bytes) and the frame, which goes to that mailslot on that network.
// 0 when sent, -1 when dropped or not sent.
int mslot_relay(const unsigned char *msg, int count);

// One run of the timer: direct (at start, on an announcement request) or from its callout.
void mslot_timer(int direct);
// The relay of _mcp_AUTODISC to every running server process.
void mslot_autodisc_relay(void);
// The seconds until the timer's next run as the last run scheduled it.
int mslot_next_wait(void);
// Forgets the timer's history (tests).
void mslot_timer_reset(void);

// The primary domain name used by the routing checks (set at start; tests set it).
void mslot_set_domain(const char *domain);

// Replaceable for tests: the fatal report (default LMerror with the fatal flag), the announcement
// senders and the clock.
extern void (*mslot_fatal)(int msgno, const char *insertion);
extern int (*mslot_browse_announce)(const char *server, const char *comment, int opcode,
                                    uint32_t periodicity, uint32_t type, int major, int minor);
extern void (*mslot_lm_announce)(const char *server, const char *comment, int hidden, int interval,
                                 uint32_t type, int major, int minor);
extern time_t (*mslot_now)(void);
// The relay's write to a remote mailslot on a network (default DosWriteMailslot, class 2).
extern int (*mslot_remote_write)(int net, const char *name, const unsigned char *data, int len);

#ifdef __cplusplus
}
#endif
