// State of nbprovd shared by its units: the daemon's sockets, the local endpoint connections with
// the names they hold, and the half-open inbound calls.
#pragma once

#include "nbproto.h"

#include <netinet/in.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nbprovd {

// Causes counted in the once-a-minute line.
enum { R_MALFORMED, R_TIMEOUT, R_LIMIT, R_NOTPRESENT, R_NOTLISTENING, R_NOROOM, R_COUNT };

// A name held by an endpoint connection.
struct Name {
    uint64_t conn; // id of the holding connection
    pid_t pid;     // holder's process
    uint8_t name[nbp::kNameLen];
    uint8_t kind;    // nbp::KIND_UNIQUE or nbp::KIND_GROUP
    unsigned qlen;   // 0: a calling name, never listened on
    unsigned queued; // calls handed over and not yet taken by t_listen
};

// A call handed to an endpoint and not yet taken.
struct Outstanding {
    uint32_t seq;
    uint8_t name[nbp::kNameLen];
};

// One connection of a local process to a device socket.
struct Conn {
    uint64_t id;
    int fd;
    uid_t uid;
    pid_t pid;
    uint32_t nextseq;
    std::vector<Outstanding> out;
};

// An inbound TCP connection whose session request is still being read.
struct HalfOpen {
    int fd;
    uint32_t src; // IPv4, network order
    uint16_t port;
    long long deadline;
    unsigned got;
    uint8_t buf[4 + 2 * 300];
};

struct Daemon {
    bool foreground = false;
    bool verbose = false;
    bool addr_given = false;
    struct in_addr addr = {};
    long lanman_uid = -1;
    int logfd = -1;
    int lockfd = -1;
    int tcpfd = -1;
    int sessfd = -1;
    bool bound_session = false;
    std::string session_path;
    uint64_t next_id = 1;
    std::vector<Conn> conns;
    std::vector<Name> names;
    std::vector<HalfOpen> halfopen;
    long long accept_pause_until = 0;
    bool emfile_logged = false;
    unsigned long refused[R_COUNT] = {};
    long long next_count_log = 0;
};

extern Daemon D;

void logmsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string show_name(const uint8_t *name);
void count_refused(int cause);

// Session service (session.cpp).
void accept_tcp();
void accept_local();
void halfopen_ready(int fd);
void conn_ready(int fd);
void session_timeouts(long long now);

} // namespace nbprovd
