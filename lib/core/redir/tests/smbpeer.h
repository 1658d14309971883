// Included by one test file only: it defines the NetBIOS calls.
// A scripted SMB server behind the NetBIOS calls of the redirector: the test links the
// redirector units into itself, so their nb_* calls reach these doubles. Each whole request
// goes to the test's handler, whose answers are handed out by nb_recv (in pieces when asked).
#pragma once

#include "core/netbios.h"
#include "core/ntlm.h"

#include <fcntl.h>
#include <new>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace smbpeer {

using Bytes = std::string;

struct Peer {
    std::function<std::vector<Bytes>(const Bytes &req)> handler;
    std::vector<Bytes> requests;
    std::vector<std::string> called;
    std::deque<Bytes> pending;
    Bytes partial;
    size_t offset = 0;     // of the front pending message
    size_t piece = 0;      // nb_recv hands out at most this many bytes (0: the room)
    bool refuse = false;   // nb_connect fails
    bool dead = false;     // nb_status reports the session dead
    int send_fail_on = -1; // command whose request fails to send
    int connects = 0, closes = 0, open = 0;
    int rfd = -1, wfd = -1; // readable while answers are pending
    std::mutex m;           // the session calls may come from several threads
};

inline Peer &peer() {
    static Peer p;
    return p;
}

inline void reset() {
    Peer &p = peer();
    if (p.rfd >= 0) {
        close(p.rfd);
        close(p.wfd);
    }
    p.~Peer();
    new (&p) Peer();
}

inline void mark() {
    Peer &p = peer();
    char c;
    while (read(p.rfd, &c, 1) == 1) {
    }
    if (!p.pending.empty())
        (void)!write(p.wfd, "x", 1);
}

inline unsigned cmd(const Bytes &m) {
    return m.size() > 4 ? (unsigned char)m[4] : 0xFFFF;
}
inline unsigned g16(const Bytes &m, size_t o) {
    return (unsigned char)m[o] | ((unsigned char)m[o + 1] << 8);
}
inline void p16(Bytes &m, size_t o, unsigned v) {
    m[o] = (char)v;
    m[o + 1] = (char)(v >> 8);
}
inline void p32(Bytes &m, size_t o, uint32_t v) {
    p16(m, o, v & 0xFFFF);
    p16(m, o + 2, v >> 16);
}
inline size_t count_cmd(unsigned c) {
    size_t n = 0;
    for (auto &r : peer().requests)
        n += cmd(r) == c;
    return n;
}
// Offset of a request's bytes and their count.
inline size_t bytes_of(const Bytes &m, size_t *len) {
    size_t wc = (unsigned char)m[32];
    *len = g16(m, 33 + 2 * wc);
    return 35 + 2 * wc;
}

// A response: header of the request's command, the words and bytes; status as class and code.
inline Bytes resp(const Bytes &req, std::vector<unsigned> words, const Bytes &bytes = "",
                  unsigned cls = 0, unsigned code = 0) {
    Bytes m(32, '\0');
    m[0] = (char)0xFF;
    m[1] = 'S';
    m[2] = 'M';
    m[3] = 'B';
    m[4] = (char)cmd(req);
    m[5] = (char)cls;
    p16(m, 7, code);
    m[9] = (char)0x88;
    p16(m, 24, 7);
    p16(m, 28, 100);
    if (req.size() >= 32)
        p16(m, 26, g16(req, 26));
    m += (char)words.size();
    for (unsigned w : words) {
        m += (char)w;
        m += (char)(w >> 8);
    }
    m += (char)bytes.size();
    m += (char)(bytes.size() >> 8);
    return m + bytes;
}

// The dialect named by a negotiate request.
inline std::string dialect_of(const Bytes &req) {
    size_t n;
    size_t o = bytes_of(req, &n);
    return std::string(req.c_str() + o + 1);
}

// Negotiate answers: NT LM 0.12 with security mode, capabilities, a key; LAN Manager 2.1 with
// a key (length word as given); core.
inline Bytes nego_nt(const Bytes &req, unsigned mode, uint32_t caps, const Bytes &key,
                     unsigned maxbuf = 16644) {
    std::vector<unsigned> w(17, 0);
    Bytes m = resp(req, w, key);
    m[35] = (char)mode;
    p32(m, 40, maxbuf);
    p32(m, 52, caps);
    m[66] = (char)key.size();
    return m;
}
inline Bytes nego_lm(const Bytes &req, unsigned index, unsigned mode, const Bytes &key,
                     unsigned keylen) {
    std::vector<unsigned> w(13, 0);
    w[0] = index;
    w[1] = mode;
    w[2] = 8192;
    w[5] = 3;
    w[11] = keylen;
    return resp(req, w, key);
}

} // namespace smbpeer

extern "C" {

int nb_connect(char *called, int *net, int, char *) {
    smbpeer::Peer &p = smbpeer::peer();
    std::lock_guard<std::mutex> g(p.m);
    p.called.push_back(std::string(called, 16));
    if (p.refuse)
        return -1;
    if (p.rfd < 0) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return -1;
        p.rfd = fds[0];
        p.wfd = fds[1];
    }
    p.connects++;
    p.open++;
    p.pending.clear();
    p.offset = 0;
    smbpeer::mark();
    *net = 0;
    return p.rfd;
}

char *nb_connect_name(void) {
    static char name[17] = "WS1~X          ";
    return name;
}

int nb_set_nwnum(int) {
    return 0;
}

int nb_status(int, int) {
    return smbpeer::peer().dead ? -1 : 0;
}

int nb_close(int, int) {
    smbpeer::Peer &p = smbpeer::peer();
    std::lock_guard<std::mutex> g(p.m);
    p.closes++;
    p.open--;
    p.pending.clear();
    p.offset = 0;
    smbpeer::mark();
    return 0;
}

int nb_send(int, int, char *data, int length, int flags) {
    smbpeer::Peer &p = smbpeer::peer();
    std::lock_guard<std::mutex> g(p.m);
    p.partial.append(data, (size_t)length);
    if (flags & 1)
        return length;
    smbpeer::Bytes req;
    req.swap(p.partial);
    p.requests.push_back(req);
    if ((int)smbpeer::cmd(req) == p.send_fail_on) {
        errno = EPIPE;
        return -1;
    }
    if (p.handler)
        for (auto &r : p.handler(req))
            p.pending.push_back(r);
    smbpeer::mark();
    return length;
}

int nb_recv(int, int, char *buf, int size, int *more) {
    smbpeer::Peer &p = smbpeer::peer();
    std::lock_guard<std::mutex> g(p.m);
    if (p.pending.empty()) {
        nb_errno = TLOOK;
        errno = 0;
        return -1;
    }
    smbpeer::Bytes &m = p.pending.front();
    size_t n = m.size() - p.offset;
    if ((size_t)size < n)
        n = (size_t)size;
    if (p.piece && p.piece < n)
        n = p.piece;
    memcpy(buf, m.data() + p.offset, n);
    p.offset += n;
    *more = p.offset < m.size() ? 1 : 0;
    if (!*more) {
        p.pending.pop_front();
        p.offset = 0;
    }
    smbpeer::mark();
    return (int)n;
}

} // extern "C"
