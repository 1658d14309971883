// TCP transport of ncacn_ip_tcp over BSD sockets. Addresses are 16 bytes inline in the binding
// record: length byte, family 2, port and IPv4 address in network order, 8 zero bytes. Sockets
// are non-blocking; a wait for connect, send or receive goes through RpcPoll, so inside a task
// the other tasks run meanwhile and outside tasks the call blocks.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/alloc.h"
#include "rpcpriv.h"

namespace rpc::tcp {

namespace {

constexpr uint32_t kAddrSize = 16;
constexpr uint8_t kFloorTcp = 0x07;
constexpr uint8_t kFloorIp = 0x09;

LookupFn LookupHook;

int real_lookup(const char *name, uint32_t *addr) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res)
        return -1;
    *addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return 0;
}

unsigned char *bytes(void *addr) {
    return static_cast<unsigned char *>(addr);
}
const unsigned char *bytes(const void *addr) {
    return static_cast<const unsigned char *>(addr);
}

uint16_t port_of(const void *addr) {
    return (uint16_t)(bytes(addr)[2] << 8 | bytes(addr)[3]);
}

void set_port(void *addr, uint16_t port) {
    bytes(addr)[2] = (unsigned char)(port >> 8);
    bytes(addr)[3] = (unsigned char)port;
}

uint32_t ip_of(const void *addr) { // network order
    uint32_t ip;
    memcpy(&ip, bytes(addr) + 4, 4);
    return ip;
}

void set_ip(void *addr, uint32_t ip) {
    memcpy(bytes(addr) + 4, &ip, 4);
}

struct sockaddr_in to_sockaddr(const void *addr) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port_of(addr));
    sin.sin_addr.s_addr = ip_of(addr);
    return sin;
}

// A port given as decimal text; false for anything else.
bool decimal_port(const char *text, uint16_t *port) {
    if (!*text)
        return false;
    uint32_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || (v = v * 10 + (uint32_t)(*p - '0')) > 0xFFFF)
            return false;
    }
    *port = (uint16_t)v;
    return true;
}

bool digits_and_dots(const char *s) {
    for (; *s; s++)
        if ((*s < '0' || *s > '9') && *s != '.')
            return false;
    return true;
}

void nodelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Waits until fd reports one of events; false when the wait failed.
bool wait_for(int fd, short events) {
    struct pollfd p = {fd, events, 0};
    return RpcPoll(&p, 1, -1) >= 0;
}

// A peer that went away, by disconnect or orderly release.
bool broken(int err) {
    return err == ECONNRESET || err == EPIPE || err == ENOTCONN;
}

RPC_STATUS tcp_setaddr(void *addr, const char *netaddr, const char *endpoint) {
    memset(addr, 0, kAddrSize);
    bytes(addr)[1] = AF_INET;
    if (endpoint && *endpoint) {
        uint16_t port;
        if (!decimal_port(endpoint, &port))
            return RPC_S_INVALID_ENDPOINT_FORMAT;
        set_port(addr, port);
    }
    if (!netaddr)
        return RPC_S_OK;
    if (!*netaddr) {
        set_ip(addr, htonl(INADDR_LOOPBACK));
        return RPC_S_OK;
    }
    struct in_addr in;
    if (inet_pton(AF_INET, netaddr, &in) == 1) {
        set_ip(addr, in.s_addr);
        return RPC_S_OK;
    }
    // Digits and dots that are no dotted quad ("1.2.3.256") are no host name either.
    uint32_t ip;
    if (digits_and_dots(netaddr) || (LookupHook ? LookupHook : real_lookup)(netaddr, &ip) != 0)
        return RPC_S_SERVER_UNAVAILABLE;
    set_ip(addr, ip);
    return RPC_S_OK;
}

void *tcp_resolve(void *addr, const char *endpoint) {
    uint16_t port;
    if (!endpoint || !decimal_port(endpoint, &port))
        return nullptr;
    set_port(addr, port);
    return addr;
}

uint32_t tcp_xaddrsize(const void *addr) {
    return ip_of(addr) ? 22 : 7;
}

void tcp_getaddr(const void *addr, char *out, size_t size) {
    const unsigned char *a = bytes(addr);
    if (ip_of(addr))
        snprintf(out, size, "%u.%u.%u.%u[%u]", a[4], a[5], a[6], a[7], port_of(addr));
    else
        snprintf(out, size, "[%u]", port_of(addr));
}

int tcp_cmpaddr(const void *a, const void *b) {
    return memcmp(bytes(a) + 1, bytes(b) + 1, 7) == 0 ? 0 : 1;
}

RPC_STATUS tcp_open(intptr_t *fdp, void *addr) {
    *fdp = -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return RPC_S_SERVER_UNAVAILABLE;
    struct sockaddr_in sin = to_sockaddr(addr);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (errno != EINPROGRESS || !wait_for(fd, POLLOUT) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return RPC_S_SERVER_UNAVAILABLE;
        }
    }
    nodelay(fd);
    *fdp = fd;
    return RPC_S_OK;
}

RPC_STATUS tcp_close(intptr_t fd) {
    if (fd >= 0)
        close((int)fd);
    return RPC_S_OK;
}

// Abortive disconnect: the peer gets a reset. The descriptor stays open until close.
RPC_STATUS tcp_disconnect(intptr_t fd) {
    struct linger lg = {1, 0};
    setsockopt((int)fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    struct sockaddr sa {};
    sa.sa_family = AF_UNSPEC;
    connect((int)fd, &sa, sizeof sa);
    return RPC_S_OK;
}

RPC_STATUS tcp_send(intptr_t fd, const void *data, uint32_t length) {
    const char *p = static_cast<const char *>(data);
    size_t left = length;
    while (left > 0) {
        ssize_t n = send((int)fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for((int)fd, POLLOUT))
                return RPC_T_SEND_FAILED;
            continue;
        }
        return n < 0 && broken(errno) ? RPC_T_CONN_BROKEN : RPC_T_SEND_FAILED;
    }
    return RPC_S_OK;
}

RPC_STATUS tcp_receive(intptr_t fd, void *buffer, uint32_t *length) {
    if (*length == 0)
        return RPC_S_OK;
    for (;;) {
        ssize_t n = recv((int)fd, buffer, *length, MSG_DONTWAIT);
        if (n > 0) {
            *length = (uint32_t)n;
            return RPC_S_OK;
        }
        if (n == 0)
            break; // orderly release
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for((int)fd, POLLIN)) {
                *length = 0;
                return RPC_T_RECEIVE_FAILED;
            }
            continue;
        }
        *length = 0;
        return broken(errno) ? RPC_T_CONN_BROKEN : RPC_T_RECEIVE_FAILED;
    }
    *length = 0;
    return RPC_T_CONN_BROKEN;
}

RPC_STATUS tcp_setup_endpoint(const char *, void *addr, void *, uint32_t max_calls, intptr_t *fdp) {
    *fdp = -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return RPC_S_SERVER_UNAVAILABLE;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in sin = to_sockaddr(addr);
    int backlog = max_calls >= (uint32_t)SOMAXCONN ? SOMAXCONN : (int)max_calls + 1;
    socklen_t len = sizeof sin;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len) != 0) {
        close(fd);
        return RPC_S_SERVER_UNAVAILABLE;
    }
    set_port(addr, ntohs(sin.sin_port));
    set_ip(addr, sin.sin_addr.s_addr);
    *fdp = fd;
    return RPC_S_OK;
}

RPC_STATUS tcp_setup_unknown(const char *protseq, void **addr, void *secdesc, uint32_t max_calls,
                             intptr_t *fdp) {
    memset(*addr, 0, kAddrSize);
    bytes(*addr)[1] = AF_INET;
    return tcp_setup_endpoint(protseq, *addr, secdesc, max_calls, fdp);
}

RPC_STATUS tcp_listen(intptr_t, uint32_t) {
    return RPC_S_OK;
}

RPC_STATUS tcp_receive_connection(intptr_t *listen_fd, void *, intptr_t *fdp) {
    *fdp = -1;
    int fd;
    do
        fd = accept4((int)*listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return RPC_S_OUT_OF_RESOURCES;
    nodelay(fd);
    *fdp = fd;
    return RPC_S_OK;
}

RPC_STATUS tcp_unbind(intptr_t fd) {
    return tcp_close(fd);
}

unsigned char *tcp_construct(const void *addr, uint32_t *floor_count, uint32_t *length) {
    auto *f = static_cast<unsigned char *>(lmmalloc(16));
    if (!f)
        return nullptr;
    const unsigned char *a = bytes(addr);
    const unsigned char floors[16] = {1, 0,        kFloorTcp, 2, 0,    a[2], a[3], 1,
                                      0, kFloorIp, 4,         0, a[4], a[5], a[6], a[7]};
    memcpy(f, floors, sizeof floors);
    *floor_count = 2;
    *length = sizeof floors;
    return f;
}

RPC_STATUS tcp_explode(const void *, const unsigned char *floors, uint32_t length,
                       uint32_t floor_count, char **netaddr, char **endpoint) {
    if (netaddr)
        *netaddr = nullptr;
    if (endpoint)
        *endpoint = nullptr;
    if (floor_count != 2 || !floors)
        return RPC_S_INTERNAL_ERROR;
    bool have_port = false, have_ip = false;
    char port_text[8], ip_text[16];
    uint32_t pos = 0;
    for (uint32_t i = 0; i < floor_count; i++) {
        if (length - pos < 2)
            return RPC_S_INTERNAL_ERROR;
        uint32_t lhs = floors[pos] | floors[pos + 1] << 8;
        pos += 2;
        if (lhs < 1 || length - pos < lhs + 2)
            return RPC_S_INTERNAL_ERROR;
        uint8_t proto = floors[pos];
        pos += lhs;
        uint32_t rhs = floors[pos] | floors[pos + 1] << 8;
        pos += 2;
        if (length - pos < rhs)
            return RPC_S_INTERNAL_ERROR;
        const unsigned char *r = floors + pos;
        pos += rhs;
        if (proto == kFloorTcp && rhs == 2) {
            snprintf(port_text, sizeof port_text, "%u", (unsigned)(r[0] << 8 | r[1]));
            have_port = true;
        } else if (proto == kFloorIp && rhs == 4) {
            snprintf(ip_text, sizeof ip_text, "%u.%u.%u.%u", r[0], r[1], r[2], r[3]);
            have_ip = true;
        }
    }
    if (!have_port && !have_ip)
        return RPC_S_INTERNAL_ERROR;
    if (endpoint && have_port && !(*endpoint = lmstrdup(port_text)))
        return RPC_S_OUT_OF_MEMORY;
    if (netaddr && have_ip && !(*netaddr = lmstrdup(ip_text))) {
        if (endpoint) {
            lmfree(*endpoint);
            *endpoint = nullptr;
        }
        return RPC_S_OUT_OF_MEMORY;
    }
    return RPC_S_OK;
}

RpcTransportOps *TransportLoad() {
    return &ops;
}

const Symbol proc[] = {
    {"TransportLoad", reinterpret_cast<void *>(TransportLoad)},
    {nullptr, nullptr},
};

} // namespace

RpcTransportOps ops = {
    1,
    8192,
    kAddrSize,
    nullptr, // createaddr
    nullptr, // freeaddr
    nullptr, // dupaddr
    tcp_setaddr,
    tcp_resolve,
    tcp_xaddrsize,
    tcp_getaddr,
    tcp_cmpaddr,
    tcp_open,
    tcp_close,
    tcp_disconnect,
    tcp_send,
    tcp_receive,
    nullptr, // sendreceive
    tcp_setup_endpoint,
    tcp_setup_unknown,
    tcp_listen,
    tcp_receive_connection,
    tcp_unbind,
    tcp_construct,
    tcp_explode,
    nullptr, // sec_hook
    0,
};

const Symbol *xtcpopen() {
    return proc;
}

void set_lookup_hook(LookupFn fn) {
    LookupHook = fn;
}

} // namespace rpc::tcp
