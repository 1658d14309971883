// Replicator messages: the pulse layout (sync, guard, pulse) and the query layout (questions and
// answers), building, sending, reading and acceptance.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#define REPL_MSG_SYNC 1
#define REPL_MSG_GUARD 2
#define REPL_MSG_PULSE 3
#define REPL_MSG_IS_SUPPORTED 11
#define REPL_MSG_ARE_YOU_MASTER 12
#define REPL_MSG_NOT_SUPPORTED 13
#define REPL_MSG_SUPPORTED 14
#define REPL_MSG_NOT_MASTER 15
#define REPL_MSG_MASTER 16
#define REPL_MSG_COLLISION 17

#define REPL_OP_NEW 1
#define REPL_OP_CHANGED 2
#define REPL_OP_GONE 3
#define REPL_OP_UNCHANGED 4

#define REPL_PULSE_SIZE 357
#define REPL_QUERY_SIZE 294
#define REPL_PULSE_HEADER 44
#define REPL_PULSE_ENTRY 14
#define REPL_NAME_FIELD 16
#define REPL_DIR_FIELD 260

#define REPL_CLI_SLOT "\\MAILSLOT\\NET\\REPL_CLI"
#define REPL_MAS_SLOT "\\MAILSLOT\\NET\\REPL_MAS"
#define REPL_REG_SLOT "\\MAILSLOT\\NET\\REPL_REG"

struct ReplHeader {
    uint16_t type = 0;
    std::string computer, domain;
    uint16_t random = 0, interval = 0, pulse_period = 0, guard = 0; // minutes but random
};

struct ReplPulseEntry {
    std::string name; // server code set
    uint16_t opcode = 0;
    uint32_t checksum = 0;
    uint16_t count = 0;
    uint16_t integrity = 0, extent = 0;
};

struct ReplPulse {
    ReplHeader header;
    std::vector<ReplPulseEntry> entries;
};

struct ReplQuery {
    uint16_t type = 0;
    std::string computer, domain, dir;
};

// The mailslot writer (DosWriteMailslot by default) and the event writer (the frame's log by
// default); tests put recorders in their place. Null restores the default.
typedef int (*ReplSendFn)(const char *path, const char *data, uint16_t size, uint16_t priority,
                          uint16_t msclass, long timeout);
typedef void (*ReplEventFn)(uint32_t event, const char *a, const char *b);
void replmsg_set_sender(ReplSendFn fn);
void replmsg_set_events(ReplEventFn fn);
// One event of the replicator (warning) with up to two insertions (null: fewer).
void repl_event(uint32_t event, const char *a = nullptr, const char *b = nullptr);

// Sends one message to "\\name" and the mailslot: priority 9, class 2, 500 ms; a failure is
// event 3212 with the error number. Returns the writer's status.
int replmsg_send(const std::string &name, const char *slot, const unsigned char *data, size_t size);

// 1 when a name is one path component: not empty, not "." or "..", no "/", "\" or NUL.
int repl_name_ok(const std::string &name);

// The exporter's pending messages of one type.
struct ReplBuilder {
    ReplHeader header;
    std::vector<ReplPulseEntry> pending;
};
// Header fields from the configuration (interval, pulse and guard as configured: minutes, count,
// seconds).
void replmsg_header(ReplBuilder *b, const std::string &computer, const std::string &domain,
                    uint32_t random, uint32_t interval_minutes, uint32_t pulse, uint32_t guard_s);
void replmsg_start(ReplBuilder *b, uint16_t type);
void replmsg_add(ReplBuilder *b, const ReplPulseEntry &e);
// The messages that the pending list makes (none when it is empty); a name that cannot fit even
// an empty message is left out.
std::vector<std::vector<unsigned char>> replmsg_pack(const ReplBuilder &b);
// Sends the packed messages to REPL_CLI of every list item in order (without a list: of the
// domain) and clears the pending list. Returns the number of messages packed.
size_t replmsg_flush(ReplBuilder *b, const std::vector<std::string> &list,
                     const std::string &domain);

// A received pulse-layout message: false (dropped) unless it is exactly 357 bytes with a type
// 1-3, names NUL-terminated in their fields, n entries inside it, each name between the entries
// and byte 356 and terminated there, opcodes 1-4, integrity and extent 1-2. Entries whose name
// is not one component are left out with a debug line.
bool replmsg_parse_pulse(const unsigned char *msg, size_t len, ReplPulse *out);

std::vector<unsigned char> replmsg_query(uint16_t type, const std::string &computer,
                                         const std::string &domain, const std::string &dir);
// A received query: exactly 294 bytes, type 11-17, NUL-terminated fields, a one-component
// directory name.
bool replmsg_parse_query(const unsigned char *msg, size_t len, ReplQuery *out);

// Whether a message from computer of domain is taken: without a list when the domains are equal,
// with a list when the computer (as a computer name) or the domain (as a domain name) is listed.
bool replmsg_accept(const std::vector<std::string> &list, const std::string &own_domain,
                    const std::string &computer, const std::string &domain);
