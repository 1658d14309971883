// LP scheduler messages: the record encoding and the SEQPACKET channel between the LP clients
// and lpsched.
#include "lpint.h"
#include "svr5/lp.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Packs typed arguments into length-prefixed records and carries each record as one packet over a
// Unix SEQPACKET socket. A table gives each message type a string of field kinds, and putmessage
// and getmessage both walk that string, so the variable arguments of a call must follow it
// exactly. A client calls mopen, then msend and mrecv on the shared descriptor below, then mclose.
// A server calls mlisten and maccept and hands the accepted descriptor to mread and mwrite.
// Nothing here locks lp_Md, so threads that share the channel must take turns themselves.
int lp_Md = -1;

namespace {

// One row per message type. In kinds, S is a counted string, H a 16-bit number and L a 32-bit
// number, in the order the fields have in the record.
struct Kinds {
    int type;
    const char *kinds;
};

// getmessage parses into an array of max_fields entries, so a longer kinds string here needs a
// larger max_fields. R_INQUIRE_PRINTER_STATUS already uses all ten.
const Kinds table[] = {
    {S_ALLOC_FILES, "H"},
    {R_ALLOC_FILES, "HS"},
    {S_PRINT_REQUEST, "S"},
    {R_PRINT_REQUEST, "HSL"},
    {S_START_CHANGE_REQUEST, "S"},
    {R_START_CHANGE_REQUEST, "HS"},
    {S_END_CHANGE_REQUEST, "S"},
    {R_END_CHANGE_REQUEST, "HL"},
    {S_CANCEL_REQUEST, "S"},
    {R_CANCEL_REQUEST, "H"},
    {S_INQUIRE_REQUEST, "SSSSS"},
    {R_INQUIRE_REQUEST, "HSSLLHSSS"},
    {S_LOAD_PRINTER, "S"},
    {R_LOAD_PRINTER, "H"},
    {S_UNLOAD_PRINTER, "S"},
    {R_UNLOAD_PRINTER, "H"},
    {S_INQUIRE_PRINTER_STATUS, "S"},
    {R_INQUIRE_PRINTER_STATUS, "HSSSSSHSLL"},
    {S_LOAD_CLASS, "S"},
    {R_LOAD_CLASS, "H"},
    {S_UNLOAD_CLASS, "S"},
    {R_UNLOAD_CLASS, "H"},
    {S_INQUIRE_CLASS, "S"},
    {R_INQUIRE_CLASS, "HSHSL"},
    {S_ACCEPT_DEST, "S"},
    {R_ACCEPT_DEST, "H"},
    {S_REJECT_DEST, "SS"},
    {R_REJECT_DEST, "H"},
    {S_ENABLE_DEST, "S"},
    {R_ENABLE_DEST, "H"},
    {S_DISABLE_DEST, "SSH"},
    {R_DISABLE_DEST, "HS"},
};

// The longest kinds string of the table.
constexpr int max_fields = 10;

// Low byte first on any host: the bytes 2C 01 give 0x2C + 256 = 300. Reading through unsigned char
// keeps a byte of 0x80 or more from being sign-extended into the result.
inline unsigned get16(const char *p) {
    const unsigned char *u = (const unsigned char *)p;
    return u[0] | (unsigned)u[1] << 8;
}
inline uint32_t get32(const char *p) {
    const unsigned char *u = (const unsigned char *)p;
    return u[0] | (uint32_t)u[1] << 8 | (uint32_t)u[2] << 16 | (uint32_t)u[3] << 24;
}
inline void put16(char *p, unsigned v) {
    p[0] = (char)(v & 0xFF);
    p[1] = (char)((v >> 8) & 0xFF);
}
inline void put32(char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (char)((v >> (8 * i)) & 0xFF);
}

// One decoded argument. An S field sets only str, which points into the record itself; H and L set
// only num.
struct Field {
    const char *str;
    long num;
};

// Parses the arguments of a record whose header is valid against kinds: false when anything is
// out of place.
bool parse(const char *buf, int len, const char *kinds, Field *out) {
    int pos = LP_MSGHDR;
    for (int i = 0; kinds[i]; i++) {
        switch (kinds[i]) {
        case 'S': {
            if (len - pos < 2)
                return false;
            // The count includes the terminating NUL, so "lp1" is stored as 4 followed by four
            // bytes, and a count of 0 is malformed. Checking the last byte lets callers use the
            // field as a C string without copying it.
            int n = (int)get16(buf + pos);
            pos += 2;
            if (n < 1 || n > len - pos || buf[pos + n - 1] != '\0')
                return false;
            out[i].str = buf + pos;
            pos += n;
            break;
        }
        case 'H':
            if (len - pos < 2)
                return false;
            // The cast to short brings the sign back: 0xFFFF on the wire becomes -1.
            out[i].num = (short)get16(buf + pos);
            pos += 2;
            break;
        case 'L':
            if (len - pos < 4)
                return false;
            out[i].num = (long)get32(buf + pos);
            pos += 4;
            break;
        default:
            return false;
        }
    }
    // Bytes left over after the last field make the record as invalid as missing ones.
    return pos == len;
}

int fail(int e) {
    errno = e;
    return -1;
}

bool sockaddr_of(const char *syspath, struct sockaddr_un &sa) {
    std::string p;
    if (!lpint::mapped(syspath, p))
        return false;
    // Equality is refused too, because the terminating NUL has to fit in sun_path.
    if (p.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    return true;
}

} // namespace

extern "C" {

// Null for a type that is not in the table; putmessage reports that as EINVAL, getmessage as
// EBADMSG.
const char *lp_msgkinds(int type) {
    for (const Kinds &k : table)
        if (k.type == type)
            return k.kinds;
    return nullptr;
}

// Takes the total length, header included, from the first two bytes and checks only its range. It
// cannot tell how much of buf is really filled; mread makes that comparison.
int mlength(const char *buf) {
    if (!buf)
        return fail(EBADMSG);
    int len = (int)get16(buf);
    if (len < LP_MSGHDR || len > LP_MSGMAX)
        return fail(EBADMSG);
    return len;
}

int mtype(const char *buf) {
    if (mlength(buf) < 0)
        return -1;
    return (int)get16(buf + 2);
}

// Encodes the arguments after the header and returns the record length. There is no size
// parameter, so buf must have room for LP_MSGMAX bytes. On failure buf may already hold some
// fields, but its header has not been written.
int putmessage(char *buf, int type, ...) {
    const char *kinds = lp_msgkinds(type);
    if (!buf || !kinds)
        return fail(EINVAL);
    va_list ap;
    va_start(ap, type);
    int pos = LP_MSGHDR;
    bool fits = true;
    for (const char *k = kinds; *k && fits; k++) {
        switch (*k) {
        case 'S': {
            const char *s = va_arg(ap, const char *);
            // A null string travels as an empty one, so the receiver gets a valid pointer in its
            // place.
            if (!s)
                s = "";
            size_t n = strlen(s) + 1;
            if (n > (size_t)(LP_MSGMAX - pos - 2)) {
                fits = false;
                break;
            }
            put16(buf + pos, (unsigned)n);
            memcpy(buf + pos + 2, s, n);
            pos += 2 + (int)n;
            break;
        }
        case 'H': {
            // A short passed through the variable arguments arrives promoted to int. An L argument
            // gets no such help: the caller must pass a real long.
            int v = va_arg(ap, int);
            if (LP_MSGMAX - pos < 2) {
                fits = false;
                break;
            }
            put16(buf + pos, (unsigned)v);
            pos += 2;
            break;
        }
        case 'L': {
            long v = va_arg(ap, long);
            if (LP_MSGMAX - pos < 4) {
                fits = false;
                break;
            }
            put32(buf + pos, (uint32_t)v);
            pos += 4;
            break;
        }
        }
    }
    va_end(ap);
    if (!fits)
        return fail(EMSGSIZE);
    // The header goes in last because the total length is known only once the fields are laid out.
    put16(buf, (unsigned)pos);
    put16(buf + 2, (unsigned short)type);
    return pos;
}

// Decodes a record into the caller's pointers: char ** for S, short * for H, long * for L; a null
// pointer skips its field. A record of another type is not an error: its type is returned and no
// argument is touched, so callers must compare the result with the type they asked for. Returned
// strings lie inside buf and last only as long as its contents.
int getmessage(char *buf, int type, ...) {
    int len = mlength(buf);
    if (len < 0)
        return -1;
    int found = (int)get16(buf + 2);
    // The wire holds 16 bits of the type, so the expected type is cut to the same width before
    // comparing.
    if (found != (int)(unsigned short)type)
        return found;
    const char *kinds = lp_msgkinds(found);
    Field f[max_fields];
    // The whole record is checked before the first argument is stored, so a malformed one leaves
    // the caller's variables as they were.
    if (!kinds || !parse(buf, len, kinds, f))
        return fail(EBADMSG);
    va_list ap;
    va_start(ap, type);
    for (int i = 0; kinds[i]; i++) {
        switch (kinds[i]) {
        case 'S': {
            char **p = va_arg(ap, char **);
            if (p)
                *p = (char *)f[i].str;
            break;
        }
        case 'H': {
            short *p = va_arg(ap, short *);
            if (p)
                *p = (short)f[i].num;
            break;
        }
        case 'L': {
            long *p = va_arg(ap, long *);
            if (p)
                *p = f[i].num;
            break;
        }
        }
    }
    va_end(ap);
    return found;
}

int mneeds(void) {
    return 1;
}

// Does nothing when a descriptor is already held, even if its peer has gone. Failed transfers
// leave lp_Md set, so reconnecting takes mclose first and then mopen.
int mopen(void) {
    if (lp_Md >= 0)
        return 0;
    struct sockaddr_un sa;
    if (!sockaddr_of(LP_FIFO, sa))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    while (connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        if (errno == EINTR)
            continue;
        // close may change errno, so the connect error is kept across it.
        int e = errno;
        close(fd);
        return fail(e);
    }
    lp_Md = fd;
    return 0;
}

int mclose(void) {
    if (lp_Md >= 0)
        close(lp_Md);
    lp_Md = -1;
    return 0;
}

// Sends one whole record whose length comes from its own header, so buf must have been completed
// by putmessage.
int mwrite(int fd, const char *buf) {
    int len = mlength(buf);
    if (len < 0)
        return -1;
    if (fd < 0)
        return fail(LP_EBADF);
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE, which lp_maperr reports as LP_EGONE,
        // instead of a SIGPIPE that could end the process.
        ssize_t w = send(fd, buf, (size_t)len, MSG_NOSIGNAL);
        if (w == len)
            return 0;
        if (w < 0 && errno == EINTR)
            continue;
        return fail(w < 0 ? lp_maperr(errno) : LP_EIO);
    }
}

// Receives exactly one record and returns its length.
int mread(int fd, char *buf, int size) {
    if (fd < 0)
        return fail(LP_EBADF);
    if (!buf || size < LP_MSGHDR)
        return fail(EINVAL);
    for (;;) {
        // With MSG_TRUNC the result is the packet's real length even when it exceeds size, which
        // is how an oversized record is noticed. Its excess bytes are discarded, so a retry with a
        // larger buffer gets the next record.
        ssize_t r = recv(fd, buf, (size_t)size, MSG_TRUNC);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return fail(lp_maperr(errno));
        // A valid record has at least a header, so zero is taken as the peer having closed.
        if (r == 0)
            return fail(LP_EGONE);
        if (r > size)
            return fail(EMSGSIZE);
        if (r < LP_MSGHDR || mlength(buf) != (int)r)
            return fail(EBADMSG);
        return (int)r;
    }
}

int msend(const char *buf) {
    return mwrite(lp_Md, buf);
}

int mrecv(char *buf, int size) {
    return mread(lp_Md, buf, size);
}

// Returns 0 when no record is waiting, otherwise the length of the next one, which stays queued
// for mrecv.
int mpeek(void) {
    if (lp_Md < 0)
        return fail(LP_EBADF);
    char one;
    for (;;) {
        // One byte of buffer is enough: MSG_PEEK leaves the packet in place and MSG_TRUNC reports
        // its full length.
        ssize_t r = recv(lp_Md, &one, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (r < 0)
            return fail(lp_maperr(errno));
        if (r == 0)
            return fail(LP_EGONE);
        return (int)r;
    }
}

// Returns a listening descriptor for a system path, creating the directory and clearing a dead
// socket file on the way.
int mlisten(const char *path) {
    struct sockaddr_un sa;
    if (!path || !sockaddr_of(path, sa))
        return -1;
    std::string sys = path;
    size_t slash = sys.rfind('/');
    // lp_makedir does its own mapping, so it gets the directory of the system path, not that of
    // sun_path.
    if (slash != std::string::npos && slash > 0 && lp_makedir(sys.substr(0, slash).c_str()) != 0)
        return -1;
    struct stat st;
    // lstat does not follow links, so a symbolic link here also gives EEXIST.
    if (lstat(sa.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(EEXIST);
        // A socket file nobody listens on is left from an earlier run.
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (probe < 0)
            return -1;
        int rc = connect(probe, (struct sockaddr *)&sa, sizeof sa);
        int e = errno;
        close(probe);
        if (rc == 0)
            return fail(EADDRINUSE);
        // Only a refused connection permits the unlink. After any other probe error the file stays
        // and the bind below decides.
        if (e == ECONNREFUSED && unlink(sa.sun_path) != 0)
            return -1;
    }
    // Only the listening socket is non-blocking: maccept fails with EAGAIN when no client waits,
    // while the sockets it returns block. The chmod after bind is needed because the umask narrows
    // the mode bind gives the file.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Clients connect with the identity of whoever they serve at the moment, as with a public
    // FIFO.
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0 || chmod(sa.sun_path, 0666) != 0 ||
        listen(fd, 64) != 0) {
        int e = errno;
        close(fd);
        return fail(e);
    }
    return fd;
}

int maccept(int listenfd) {
    for (;;) {
        int fd = accept4(listenfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        return fd;
    }
}

} // extern "C"
