// Named-pipe transport of ncacn_np: its addresses and tower floors. An address is an allocated
// text, the server part (two backslashes and a computer name) followed by the pipe endpoint, or
// the endpoint alone for the local server. The pipe I/O operations answer 1703 until the pipe
// API side of the transport is in.
#include <string.h>

#include "core/alloc.h"
#include "core/names.h"
#include "rpcpriv.h"

namespace rpc::np {

namespace {

constexpr uint8_t kFloorPipe = 0x0F;
constexpr uint8_t kFloorHost = 0x11;
constexpr uint8_t kFloorHostAlt = 0x01;

// Length of the server part at the start of text: "\\name" up to the next backslash; 0 when
// text does not begin with two backslashes.
size_t server_len(const char *text) {
    if (text[0] != '\\' || text[1] != '\\')
        return 0;
    const char *bs = strchr(text + 2, '\\');
    return bs ? (size_t)(bs - text) : strlen(text);
}

size_t doubled_len(const char *s, size_t n) {
    size_t len = n;
    for (size_t i = 0; i < n; i++)
        if (s[i] == '\\')
            len++;
    return len;
}

char *put_doubled(char *out, const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\\')
            *out++ = '\\';
        *out++ = s[i];
    }
    return out;
}

// The string form's length without its terminator.
size_t form_len(const char *a) {
    size_t srv = server_len(a);
    size_t rest = strlen(a + srv);
    return doubled_len(a, srv) + (rest ? doubled_len(a + srv, rest) + 2 : 0);
}

RPC_STATUS np_createaddr(const char *netaddr, const char *endpoint, void **addr) {
    *addr = nullptr;
    if (!netaddr)
        netaddr = "";
    if (!endpoint)
        endpoint = "";
    if (*netaddr) {
        // Only "\\" and a computer name the name rules accept.
        if (server_len(netaddr) != strlen(netaddr) || netaddr[2] == '\0' ||
            I_NetNameValidate(nullptr, netaddr + 2, NAMETYPE_COMPUTER, 0) != 0)
            return RPC_S_INVALID_NET_ADDR;
    }
    size_t n = strlen(netaddr), m = strlen(endpoint);
    char *a = static_cast<char *>(lmmalloc(n + m + 1));
    if (!a)
        return RPC_S_OUT_OF_MEMORY;
    memcpy(a, netaddr, n);
    memcpy(a + n, endpoint, m + 1);
    *addr = a;
    return RPC_S_OK;
}

void np_freeaddr(void *addr) {
    lmfree(addr);
}

void *np_dupaddr(const void *addr) {
    return lmstrdup(static_cast<const char *>(addr));
}

void *np_resolve(void *addr, const char *endpoint) {
    const char *a = static_cast<const char *>(addr);
    if (!endpoint)
        endpoint = "";
    size_t srv = server_len(a), m = strlen(endpoint);
    char *n = static_cast<char *>(lmmalloc(srv + m + 1));
    if (!n)
        return nullptr;
    memcpy(n, a, srv);
    memcpy(n + srv, endpoint, m + 1);
    lmfree(addr);
    return n;
}

uint32_t np_xaddrsize(const void *addr) {
    return (uint32_t)form_len(static_cast<const char *>(addr)) + 1;
}

void np_getaddr(const void *addr, char *out, size_t size) {
    const char *a = static_cast<const char *>(addr);
    if (size == 0)
        return;
    if (form_len(a) + 1 > size) {
        *out = '\0';
        return;
    }
    size_t srv = server_len(a);
    size_t rest = strlen(a + srv);
    char *p = put_doubled(out, a, srv);
    if (rest) {
        *p++ = '[';
        p = put_doubled(p, a + srv, rest);
        *p++ = ']';
    }
    *p = '\0';
}

int np_cmpaddr(const void *a, const void *b) {
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// The pipe I/O slots, until the pipe API side of the transport fills them.
RPC_STATUS np_open(intptr_t *fd, void *) {
    *fd = -1;
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_fd_op(intptr_t) {
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_send(intptr_t, const void *, uint32_t) {
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_receive(intptr_t, void *, uint32_t *length) {
    *length = 0;
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_sendreceive(intptr_t, const void *, uint32_t, void *, uint32_t *reply_length) {
    *reply_length = 0;
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_setup(const char *, void *, void *, uint32_t, intptr_t *fd) {
    *fd = -1;
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_setup_unknown(const char *, void **, void *, uint32_t, intptr_t *fd) {
    *fd = -1;
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_listen(intptr_t, uint32_t) {
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_receive_connection(intptr_t *, void *, intptr_t *fd) {
    *fd = -1;
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}
RPC_STATUS np_sec_hook(intptr_t, char **user) {
    *user = nullptr;
    return RPC_S_PROTSEQ_NOT_SUPPORTED;
}

// One floor: left-hand side {protocol}, right-hand side the text with its terminator, or two
// zero bytes when the text is empty.
unsigned char *put_floor(unsigned char *p, uint8_t proto, const char *text, size_t n) {
    uint32_t rhs = n ? (uint32_t)n + 1 : 2;
    *p++ = 1;
    *p++ = 0;
    *p++ = proto;
    *p++ = (unsigned char)rhs;
    *p++ = (unsigned char)(rhs >> 8);
    if (n) {
        memcpy(p, text, n);
        p[n] = 0;
    } else {
        p[0] = p[1] = 0;
    }
    return p + rhs;
}

unsigned char *np_construct(const void *addr, uint32_t *floor_count, uint32_t *length) {
    const char *a = static_cast<const char *>(addr);
    size_t srv = server_len(a), rest = strlen(a + srv);
    if (srv > 0xFFFE || rest > 0xFFFE)
        return nullptr;
    size_t total = 10 + (rest ? rest + 1 : 2) + (srv ? srv + 1 : 2);
    auto *f = static_cast<unsigned char *>(lmmalloc(total));
    if (!f)
        return nullptr;
    unsigned char *p = put_floor(f, kFloorPipe, a + srv, rest);
    put_floor(p, kFloorHost, a, srv);
    *floor_count = 2;
    *length = (uint32_t)total;
    return f;
}

// A copy of the right-hand side's text up to its terminator, which the floor holds.
char *floor_text(const unsigned char *r, uint32_t n) {
    size_t len = strnlen(reinterpret_cast<const char *>(r), n);
    char *s = static_cast<char *>(lmmalloc(len + 1));
    if (s) {
        memcpy(s, r, len);
        s[len] = '\0';
    }
    return s;
}

RPC_STATUS np_explode(const void *, const unsigned char *floors, uint32_t length,
                      uint32_t floor_count, char **netaddr, char **endpoint) {
    if (netaddr)
        *netaddr = nullptr;
    if (endpoint)
        *endpoint = nullptr;
    if (floor_count != 2 || !floors)
        return RPC_S_INTERNAL_ERROR;
    const unsigned char *pipe = nullptr, *host = nullptr;
    uint32_t pipe_len = 0, host_len = 0, pos = 0;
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
        // A text without its terminator inside the floor is refused, not read past.
        bool text = proto == kFloorPipe || proto == kFloorHost || proto == kFloorHostAlt;
        if (text && !memchr(floors + pos, 0, rhs))
            return RPC_S_INTERNAL_ERROR;
        if (proto == kFloorPipe) {
            pipe = floors + pos;
            pipe_len = rhs;
        } else if (proto == kFloorHost || proto == kFloorHostAlt) {
            host = floors + pos;
            host_len = rhs;
        }
        pos += rhs;
    }
    if (endpoint && pipe && !(*endpoint = floor_text(pipe, pipe_len)))
        return RPC_S_OUT_OF_MEMORY;
    if (netaddr && host && !(*netaddr = floor_text(host, host_len))) {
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
    4096,
    0,
    np_createaddr,
    np_freeaddr,
    np_dupaddr,
    nullptr, // setaddr
    np_resolve,
    np_xaddrsize,
    np_getaddr,
    np_cmpaddr,
    np_open,
    np_fd_op, // close
    np_fd_op, // disconnect
    np_send,
    np_receive,
    np_sendreceive,
    np_setup, // setup_endpoint
    np_setup_unknown,
    np_listen,
    np_receive_connection,
    np_fd_op, // unbind
    np_construct,
    np_explode,
    np_sec_hook,
    0,
};

const Symbol *xnpopen() {
    return proc;
}

} // namespace rpc::np
