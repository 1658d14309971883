// Named-pipe transport of ncacn_np over the core library's pipe API: its addresses, tower floors
// and pipe I/O. An address is an allocated text, the server part (two backslashes and a computer
// name) followed by the pipe endpoint, or the endpoint alone for the local server. A descriptor
// is a pipe handle; server instances are non-blocking message pipes, and waits go through RpcPoll
// so that inside a task the other tasks run meanwhile.
#include <ctype.h>
#include <poll.h>
#include <string.h>

#include "core/alloc.h"
#include "core/names.h"
#include "core/nmpipe.h"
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

// ---- Pipe I/O ------------------------------------------------------------------------------

constexpr uint16_t kOpenExisting = 1;
constexpr uint16_t kOpenModeRw = 0xC2; // read-write, deny none, not inherited
constexpr uint16_t kDuplex = 2;
constexpr uint16_t kInstanceMode = NP_NOWAIT | NP_MSG_TYPE | NP_MSG_READ;
constexpr uint16_t kPipeBuffer = 4096;
constexpr uint32_t kForever = 0xFFFFFFFF;
constexpr int kOpenAttempts = 20;

// Pipe API answers the transport tells apart.
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kNetPathNotFound = 53;
constexpr uint16_t kBrokenPipe = 109;
constexpr uint16_t kTooBusy = 121;
constexpr uint16_t kPipeBusy = 231;
constexpr uint16_t kNoData = 232;
constexpr uint16_t kNoClient = 233;
constexpr uint16_t kMoreData = 234;

// Waits one second between opens of a busy pipe: inside a task a callout wakes it, outside
// tasks the call sleeps.
void pause_second() {
    RpcPoll(nullptr, 0, 1000);
}

bool wait_writable(uint16_t handle) {
    struct pollfd p = {handle, POLLOUT, 0};
    return RpcPoll(&p, 1, -1) >= 0;
}

const PipeApi RealApi = {
    DosOpen,
    DosClose,
    DosMakeNmPipe,
    DosConnectNmPipe,
    DosDisConnectNmPipe,
    DosRead,
    DosWrite,
    DosTransactNmPipe,
    DosSetNmPHandState,
    NetHandleGetInfo,
    _pipe_UserSessionKey,
    pause_second,
    wait_writable,
};

const PipeApi *Api = &RealApi;

// A descriptor is a 16-bit pipe handle.
bool handle_of(intptr_t fd, uint16_t *h) {
    if (fd < 0 || fd > 0xFFFF)
        return false;
    *h = (uint16_t)fd;
    return true;
}

RPC_STATUS np_open(intptr_t *fd, void *addr) {
    *fd = -1;
    const char *name = static_cast<const char *>(addr);
    if (!name)
        return RPC_S_SERVER_UNAVAILABLE;
    uint16_t h = 0, action = 0, rc = 0;
    for (int attempt = 1;; attempt++) {
        rc = Api->open(name, &h, &action, 0, 0, kOpenExisting, kOpenModeRw, 0);
        if (rc != kPipeBusy || attempt == kOpenAttempts)
            break;
        Api->pause();
    }
    switch (rc) {
    case 0:
        if (Api->sethandstate(h, NP_MSG_READ) != 0) {
            Api->close(h);
            return RPC_S_SERVER_UNAVAILABLE;
        }
        *fd = h;
        return RPC_S_OK;
    case kPathNotFound:
    case kNetPathNotFound:
        return RPC_S_SERVER_UNAVAILABLE;
    case kTooBusy:
        return RPC_S_SERVER_TOO_BUSY;
    default:
        return RPC_S_ACCESS_DENIED;
    }
}

RPC_STATUS np_close(intptr_t fd) {
    uint16_t h;
    if (handle_of(fd, &h))
        Api->close(h);
    return RPC_S_OK;
}

RPC_STATUS np_disconnect(intptr_t fd) {
    uint16_t h;
    if (handle_of(fd, &h))
        Api->disconnect(h);
    return RPC_S_OK;
}

// A listening instance given up: disconnected, and its handle closed, so an endpoint that stops
// leaves no instance behind.
RPC_STATUS np_unbind(intptr_t fd) {
    uint16_t h;
    if (handle_of(fd, &h)) {
        Api->disconnect(h);
        Api->close(h);
    }
    return RPC_S_OK;
}

// One message. A write of 0 bytes means the pipe is full: wait until it takes data again, so
// the other tasks run meanwhile instead of a spin.
RPC_STATUS np_send(intptr_t fd, const void *data, uint32_t length) {
    uint16_t h;
    if (!handle_of(fd, &h) || length > 0xFFFF)
        return RPC_T_SEND_FAILED;
    for (;;) {
        uint16_t n = 0;
        uint16_t rc = Api->write(h, data, (uint16_t)length, &n);
        if (rc == kBrokenPipe)
            return RPC_T_CONN_BROKEN;
        if (rc != 0)
            return RPC_T_SEND_FAILED;
        if (n > 0 || length == 0)
            return RPC_S_OK;
        if (!Api->writable(h))
            return RPC_T_SEND_FAILED;
    }
}

// One read of at most *length bytes (a part of a longer message is fine: the rest follows on the
// next read). A non-blocking instance with nothing to read yet gives 0 bytes and success: the
// caller waits for the next readiness.
RPC_STATUS np_receive(intptr_t fd, void *buffer, uint32_t *length) {
    uint16_t h;
    uint16_t want = *length > 0xFFFF ? 0xFFFF : (uint16_t)*length;
    *length = 0;
    if (!handle_of(fd, &h))
        return RPC_T_RECEIVE_FAILED;
    uint16_t n = 0;
    uint16_t rc = Api->read(h, buffer, want, &n);
    if (rc == kNoData)
        return RPC_S_OK;
    if ((rc == 0 || rc == kMoreData) && n > 0) {
        *length = n;
        return RPC_S_OK;
    }
    return rc == kBrokenPipe ? RPC_T_CONN_BROKEN : RPC_T_RECEIVE_FAILED;
}

RPC_STATUS np_sendreceive(intptr_t fd, const void *data, uint32_t length, void *reply,
                          uint32_t *reply_length) {
    uint16_t h;
    uint16_t want = *reply_length > 0xFFFF ? 0xFFFF : (uint16_t)*reply_length;
    *reply_length = 0;
    if (!handle_of(fd, &h) || length > 0xFFFF)
        return RPC_T_SEND_FAILED;
    uint16_t n = 0;
    uint16_t rc = Api->transact(h, data, (uint16_t)length, reply, want, &n);
    if (rc == 0 || rc == kMoreData) {
        *reply_length = n;
        return RPC_S_OK;
    }
    return rc == kBrokenPipe ? RPC_T_CONN_BROKEN : RPC_T_RECEIVE_FAILED;
}

// The instance count byte is one above the maximum calls, so a spare instance takes the next
// client while the endpoint is full; it wraps as a byte.
uint16_t instance_mode(uint32_t max_calls) {
    return (uint16_t)(kInstanceMode | ((max_calls + 1) & NP_ICOUNT));
}

RPC_STATUS np_setup(const char *, void *addr, void *, uint32_t max_calls, intptr_t *fd) {
    *fd = -1;
    uint16_t h = 0;
    uint16_t rc = Api->make(static_cast<const char *>(addr), &h, kDuplex, instance_mode(max_calls),
                            kPipeBuffer, kPipeBuffer, kForever);
    if (rc != 0)
        return rc == kPathNotFound ? RPC_S_INVALID_ENDPOINT_FORMAT : RPC_S_CANT_CREATE_ENDPOINT;
    *fd = h;
    return RPC_S_OK;
}

// A pipe of a fresh name, "\pipe\" and a new UUID in upper case; the address becomes that name.
RPC_STATUS np_setup_unknown(const char *protseq, void **addr, void *secdesc, uint32_t max_calls,
                            intptr_t *fd) {
    *fd = -1;
    UUID u;
    char *text = nullptr;
    if (UuidCreate(&u) != RPC_S_OK || UuidToString(&u, &text) != RPC_S_OK || !text)
        return RPC_S_CANT_CREATE_ENDPOINT;
    size_t n = strlen(text);
    char *name = static_cast<char *>(lmmalloc(6 + n + 1));
    if (!name) {
        RpcStringFree(&text);
        return RPC_S_CANT_CREATE_ENDPOINT;
    }
    memcpy(name, "\\pipe\\", 6);
    for (size_t i = 0; i <= n; i++)
        name[6 + i] = (char)toupper((unsigned char)text[i]);
    RpcStringFree(&text);
    if (np_setup(protseq, name, secdesc, max_calls, fd) != RPC_S_OK) {
        lmfree(name);
        return RPC_S_CANT_CREATE_ENDPOINT;
    }
    lmfree(*addr);
    *addr = name;
    return RPC_S_OK;
}

// 233 is the answer of a non-blocking instance without a client yet. 0 says a client opened the
// spare instance already (while the endpoint was full): the instance is readable and the connect
// task accepts it, so that is no failure either.
RPC_STATUS np_listen(intptr_t fd, uint32_t) {
    uint16_t h;
    if (!handle_of(fd, &h))
        return RPC_S_OUT_OF_RESOURCES;
    uint16_t rc = Api->connect(h);
    return rc == kNoClient || rc == 0 ? RPC_S_OK : RPC_S_OUT_OF_RESOURCES;
}

// The connected instance becomes the connection; a new instance listens in its place. A failed
// accept hands nothing out: the taken instance (or the connection) is closed.
RPC_STATUS np_receive_connection(intptr_t *listen_fd, void *addr, intptr_t *fd) {
    *fd = -1;
    intptr_t l = *listen_fd;
    *listen_fd = -1;
    uint16_t h;
    if (!handle_of(l, &h))
        return RPC_S_OUT_OF_RESOURCES;
    if (Api->connect(h) != 0) {
        Api->close(h);
        return RPC_S_OUT_OF_RESOURCES;
    }
    uint16_t next = 0;
    if (!addr || Api->make(static_cast<const char *>(addr), &next, kDuplex, kInstanceMode | 1,
                           kPipeBuffer, kPipeBuffer, kForever) != 0) {
        Api->disconnect(h);
        Api->close(h);
        return RPC_S_OUT_OF_RESOURCES;
    }
    *listen_fd = next;
    *fd = h;
    return RPC_S_OK;
}

// The user name of the client at the other end of a server instance.
RPC_STATUS np_sec_hook(intptr_t fd, char **user) {
    *user = nullptr;
    uint16_t h;
    if (!handle_of(fd, &h))
        return RPC_S_BINDING_HAS_NO_AUTH;
    alignas(8) unsigned char b[260];
    uint16_t need = 0;
    if (Api->handleinfo(h, 2, b, sizeof b, &need) != 0)
        return RPC_S_BINDING_HAS_NO_AUTH;
    handle_info_2 r;
    memcpy(&r, b, sizeof r);
    // The name must lie inside the buffer, terminated there.
    const unsigned char *name = reinterpret_cast<const unsigned char *>(r.hdli2_username);
    if (!name || name < b || name >= b + sizeof b ||
        !memchr(name, 0, (size_t)(b + sizeof b - name)))
        return RPC_S_BINDING_HAS_NO_AUTH;
    if (!(*user = lmstrdup(reinterpret_cast<const char *>(name))))
        return RPC_S_BINDING_HAS_NO_AUTH;
    return RPC_S_OK;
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
    np_close,
    np_disconnect,
    np_send,
    np_receive,
    np_sendreceive,
    np_setup, // setup_endpoint
    np_setup_unknown,
    np_listen,
    np_receive_connection,
    np_unbind,
    np_construct,
    np_explode,
    np_sec_hook,
    0,
};

const Symbol *xnpopen() {
    return proc;
}

unsigned char *session_key(intptr_t fd) {
    uint16_t h;
    return handle_of(fd, &h) ? Api->sessionkey(h) : nullptr;
}

const PipeApi *pipe_api() {
    return Api;
}

void set_pipe_api(const PipeApi *api) {
    Api = api ? api : &RealApi;
}

} // namespace rpc::np
