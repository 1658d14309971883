// State of nbprovd shared by its units: the daemon's sockets, the local endpoint connections with
// the names they hold, the half-open inbound calls, and the name service's registrations,
// queries and cache.
#pragma once

#include "svr5/nbproto.h"

#include <deque>
#include <netinet/in.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nbprovd {

// Causes counted in the once-a-minute lines: session requests, then packets.
enum {
    R_MALFORMED,
    R_TIMEOUT,
    R_LIMIT,
    R_NOTPRESENT,
    R_NOTLISTENING,
    R_NOROOM,
    P_MALFORMED,
    P_FRAGMENT,
    P_UNEXPECTED, // responses nobody asked for, packet types not served
    P_NODEST,     // datagrams without a destination
    P_FULL,       // datagrams lost to a full endpoint or a full resolution queue
    R_COUNT
};
constexpr int kFirstPacketCause = P_MALFORMED;

// A name held by an endpoint connection.
struct Name {
    uint64_t conn; // id of the holding connection
    pid_t pid;     // holder's process
    uint8_t name[nbp::kNameLen];
    uint8_t kind;    // nbp::KIND_UNIQUE or nbp::KIND_GROUP
    unsigned qlen;   // 0: a calling name or a datagram name, never listened on
    unsigned queued; // calls handed over and not yet taken by t_listen
    bool dgram;      // bound on the datagram device
    bool pending;    // its registration is still running; the bind is not answered yet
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
    bool dgram; // on the datagram device socket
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

// A name the host holds and has registered (or is registering) on the network.
struct Held {
    uint8_t name[nbp::kNameLen];
    uint8_t kind;
    bool done;                     // registration finished
    bool wins;                     // registered with the WINS server
    long long refresh_at;          // WINS refresh time, 0 none
    uint32_t ttl;                  // seconds granted by the WINS server
    uint16_t txid;                 // of the registration running
    int sent;                      // registration requests sent
    long long next;                // time of the next step
    long long wins_until;          // end of the wait for the WINS server, 0 when not asking it
    std::vector<uint64_t> waiters; // connections whose bind waits for the outcome
};

// A datagram waiting for the resolution of its destination.
struct WaitingDg {
    pid_t pid;
    uint64_t conn;
    uint8_t src[nbp::kNameLen];
    std::vector<uint8_t> data;
};

// A name being resolved for t_connect or for datagrams.
struct Query {
    uint8_t name[nbp::kNameLen];
    uint16_t txid;
    int sent;
    long long next;
    long long wins_until;
    std::vector<uint64_t> askers; // connections waiting for ADDRS
    std::vector<WaitingDg> dgs;
};

struct CacheEntry {
    uint8_t name[nbp::kNameLen];
    bool group;
    std::vector<uint32_t> addrs;
    long long until;
};

// A request the WINS channel sent: a response from ip with its transaction id goes to the channel
// until then.
struct ChanRequest {
    uint16_t txid;
    uint32_t ip; // network order
    long long until;
};

struct Daemon {
    bool foreground = false;
    bool verbose = false;
    bool addr_given = false;
    std::vector<struct in_addr> addrs; // TCP 139 bind addresses (-a, once or more); none: any
    struct in_addr own = {};           // answered in queries, source of datagrams
    struct in_addr bcast = {};
    struct in_addr wins = {};
    bool has_wins = false;
    long lanman_uid = -1;
    int logfd = -1;
    int lockfd = -1;
    std::vector<int> tcpfds; // one listener per bind address
    int sessfd = -1;
    int dgfd = -1;
    int udp137 = -1;
    int udp138 = -1;
    bool bound_session = false;
    bool bound_dgram = false;
    std::string session_path;
    std::string dgram_path;
    uint64_t next_id = 1;
    std::vector<Conn> conns;
    std::vector<Name> names;
    std::vector<HalfOpen> halfopen;
    std::vector<Held> held;
    std::vector<Query> queries;
    std::vector<CacheEntry> cache;
    size_t waiting_dgs = 0;
    uint16_t next_txid = 1;
    uint16_t next_dgmid = 1;
    // The server's names (blank-padded, 15 bytes) that only privileged processes may bind as
    // unique datagram names.
    std::vector<std::string> server_names;
    long long accept_pause_until = 0;
    bool emfile_logged = false;
    uint64_t channel = 0; // the WINS server's channel connection, 0 none
    std::deque<ChanRequest> chan_sent;
    unsigned long refused[R_COUNT] = {};
    long long next_count_log = 0;
};

extern Daemon D;

void logmsg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string show_name(const uint8_t *name);
std::string ip_text(uint32_t ip);
void count_refused(int cause);
long long now_ms();

// Shared by the units (session.cpp).
Conn *conn_by_id(uint64_t id);
bool reply(Conn &c, const uint8_t *rec, int len);
void close_conn(int fd);
bool privileged(const Conn &c);
bool wildcard(const uint8_t *name);
// nbhosts: the addresses of a name, at most nbp::kMaxAddrs.
std::vector<uint32_t> nbhosts_lookup(const uint8_t *name);

// Session service (session.cpp).
void accept_tcp(int listenfd);
void accept_local(int lfd, bool dgram);
void halfopen_ready(int fd);
void conn_ready(int fd);
void session_timeouts(long long now);

// Name service (nameservice.cpp).
// A name was bound: registers it when the host did not hold it. True when the bind waits for
// the registration (the caller answers it then through bind_done).
bool ns_name_added(Name &n, Conn &c);
// A name went: releases it when it was the host's last holder of it.
void ns_name_removed(const uint8_t *name);
// Answers a bind that waited: status 0 or a t_errno (nbprovd-side in session.cpp).
void bind_done(uint64_t conn, const uint8_t *name, int status);
// Resolves name for conn (RESOLVE), or for a waiting datagram (dg non-null); may answer at
// once.
void ns_resolve(const uint8_t *name, uint64_t conn, WaitingDg *dg);
void ns_packet();
long long ns_timers(long long now); // the next time something is due
void ns_release_all();
bool held_here(const uint8_t *name, uint8_t *kind); // a name answered for

// Datagram service (datagram.cpp).
void dg_packet();
void dg_local_send(Conn &c, const uint8_t *dest, const uint8_t *data, unsigned len);
// A resolution finished for a waiting datagram: sent, or dropped when addrs is empty.
void dg_resolved(const uint8_t *dest, const WaitingDg &dg, const std::vector<uint32_t> &addrs,
                 bool group);

// Wire encoding shared by the datagram and name services (nameservice.cpp).
// Appends the first-level encoded name with the empty scope (34 bytes).
void put_encoded(std::vector<uint8_t> &out, const uint8_t *name);
// Decodes a name at off; a label pointer is taken only when ptr_ok (backwards, once). The
// offset after the name, or 0 for a malformed one; *scoped when it carries a scope.
unsigned get_encoded(const uint8_t *p, unsigned len, unsigned off, bool ptr_ok, uint8_t *name,
                     bool *scoped);
void send_udp(int fd, uint32_t ip, uint16_t port, const std::vector<uint8_t> &pkt);
// A name-service packet of nbprovd's own from UDP 137: one to its own address and port 137 goes to
// the WINS channel when one is attached, any other to the network.
void ns_send_to(uint32_t ip, uint16_t port, const std::vector<uint8_t> &pkt);
// nbprovd's own handling of a name-service packet (12 to 1500 bytes), without the channel.
void ns_input(const uint8_t *p, unsigned len, uint32_t ip, uint16_t port);

// The WINS server's channel on the datagram device socket (winschan.cpp).
// NSATTACH on connection c (which holds no name): answered, attached when allowed; false when the
// connection was closed.
bool chan_attach(Conn &c);
// Records of the attached channel connection fd.
void chan_ready(int fd);
// The channel connection c is closing.
void chan_detached(const Conn &c);
// A name-service packet from ip:port (the network, or nbprovd itself from its own address): true
// when it went to the channel or was dropped for it.
bool chan_take(const uint8_t *p, unsigned len, uint32_t ip, uint16_t port);

} // namespace nbprovd
