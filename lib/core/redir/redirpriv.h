// Shared pieces of the redirector units: wire packing, request building in Bigbuf, the tables
// and the calls between the units.
#pragma once

#include "core/redir.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace redir {

// The connections, the transfer buffer (usable size BigBufSize; BigbufLen bytes of the last
// response), the network of new sessions and the session generation counter. Each thread has
// a transfer buffer of its own, so a request built and a response read by one thread are never
// another thread's.
extern uxconn *servers;
extern thread_local unsigned char *Bigbuf;
extern thread_local uint32_t BigBufSize;
extern thread_local uint32_t BigbufLen;
extern int Nwnum;
extern uint32_t Refno;
extern const char *Transname;
// The redirection tables and the current drive.
extern useent *diskuse;
extern useent *spooluse;
extern useent *curdrive;

// SMB commands the redirector sends.
enum : uint8_t {
    SMBmkdir = 0x00,
    SMBrmdir = 0x01,
    SMBopen = 0x02,
    SMBclose = 0x04,
    SMBunlink = 0x06,
    SMBmv = 0x07,
    SMBgetatr = 0x08,
    SMBsetatr = 0x09,
    SMBread = 0x0A,
    SMBwrite = 0x0B,
    SMBlock = 0x0C,
    SMBunlock = 0x0D,
    SMBchkpth = 0x10,
    SMBlseek = 0x12,
    SMBreadBraw = 0x1A,
    SMBsetattrE = 0x22,
    SMBgetattrE = 0x23,
    SMBlockingX = 0x24,
    SMBtrans = 0x25,
    SMBopenX = 0x2D,
    SMBreadX = 0x2E,
    SMBwriteX = 0x2F,
    SMBtrans2 = 0x32,
    SMBfindclose2 = 0x34,
    SMBtcon = 0x70,
    SMBtdis = 0x71,
    SMBnegprot = 0x72,
    SMBsesssetupX = 0x73,
    SMBtconX = 0x75,
    SMBdskattr = 0x80,
    SMBsearch = 0x81,
    SMBsplopen = 0xC0,
    SMBsplwr = 0xC1,
    SMBsplclose = 0xC2,
};

constexpr int HDR = 32; // word count byte
constexpr int ERR_NETFAIL = 59;

inline void put16(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void put32(unsigned char *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
inline unsigned get16(const unsigned char *p) {
    return (unsigned)p[0] | ((unsigned)p[1] << 8);
}
inline uint32_t get32(const unsigned char *p) {
    return get16(p) | ((uint32_t)get16(p + 2) << 16);
}
inline bool is_slash(char c) {
    return c == '/' || c == '\\';
}

// A request in Bigbuf: the words, then the byte count and the bytes. Every put checks the room
// of the buffer; ok turns false instead of writing past it.
struct Req {
    unsigned wc = 0;
    size_t pos = 0; // next byte of the bytes part
    bool ok = true;
    void words(unsigned n) {
        wc = n;
        Bigbuf[HDR] = (unsigned char)n;
        pos = HDR + 1 + 2 * n + 2;
    }
    unsigned char *w(unsigned i) { return Bigbuf + HDR + 1 + 2 * i; }
    void word(unsigned i, unsigned v) { put16(w(i), v); }
    bool room(size_t n) {
        if (!ok || pos + n > BigBufSize)
            ok = false;
        return ok;
    }
    void byte(unsigned v) {
        if (room(1))
            Bigbuf[pos++] = (unsigned char)v;
    }
    void bytes(const void *p, size_t n) {
        if (room(n)) {
            if (n)
                memcpy(Bigbuf + pos, p, n);
            pos += n;
        }
    }
    // A text converted to the client code page, with its NUL.
    void text(const char *s);
    // The byte count of what was put after the words; the request's length.
    int finish() {
        put16(Bigbuf + HDR + 1 + 2 * wc, (unsigned)(pos - (HDR + 3 + 2 * wc)));
        return (int)pos;
    }
};

// The words and bytes of the response in Bigbuf, checked against what was received.
inline unsigned resp_wc() {
    return BigbufLen > HDR ? Bigbuf[HDR] : 0;
}
// True when the response holds at least n words and its byte count.
inline bool resp_has_words(unsigned n) {
    return BigbufLen >= (uint32_t)(HDR + 3 + 2 * resp_wc()) && resp_wc() >= n;
}
inline unsigned resp_word(unsigned i) {
    return get16(Bigbuf + HDR + 1 + 2 * i);
}
// Start and length of the response's bytes, cut to what was received.
inline size_t resp_bytes(size_t *len) {
    size_t off = HDR + 3 + 2 * resp_wc();
    size_t bcc = get16(Bigbuf + HDR + 1 + 2 * resp_wc());
    if (off > BigbufLen)
        off = BigbufLen;
    if (off + bcc > BigbufLen)
        bcc = BigbufLen - off;
    *len = bcc;
    return off;
}

// Receives one NetBIOS message of the session into buf (at most limit bytes); the length, or a
// status (negative): -59 failure (the session closed; a message longer than limit is read to
// its end first), -121 time-out.
int recv_message(uxconn *conn, unsigned char *buf, size_t limit, bool wait);
// sndrcv with the response received into buf with its own limit (the raw read).
int sndrcv_limit(uxconn *conn, int length, int wait, unsigned char *buf, size_t limit, size_t *got);
// The connection's exchange lock of a threaded process (none otherwise); it may be taken again
// by its holder, so an exchange of several responses holds it from its request to its last
// response and the sndrcv inside takes it once more.
void lock_conn(uxconn *conn);
void unlock_conn(uxconn *conn);

// The old-style search buffer, forgotten by every request (redirfind).
void forget_search_buffer();

// The process's logon: user, password (one-way flag as result), domain.
int process_logon(char *user, unsigned char *password, char *domain);

// ---- Tables of rediruse, used by the file and search units ------------------------------------

struct uxhandle {
    uxconn *conn;
    useent *use;
    uint16_t fid;
    uint32_t pos;
    uint16_t mode;
    uint32_t refno;
    struct FSI_fid *fsifd;
    char *path;
    bool local;
    bool printer;
    bool writethrough; // opened with write-through (open mode 0x4000): every write asks for it
};
extern uxhandle *handles;
extern uid_t UserId;
extern gid_t GroupId;

inline bool is_local(const useent *e) {
    return diskuse && e == &diskuse[2];
}
// Runs FSI_init once before the first local operation.
void need_fsi();
// The entry of a drive letter (A..Z), or null.
useent *drive_entry(char letter);

} // namespace redir
