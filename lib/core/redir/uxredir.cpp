// The redirector's connections: the list of servers, the one transfer buffer, negotiate, session
// setup, tree connects, the trusted local logon, the signed send-and-receive and the mapping of
// SMB errors to status numbers.
#include "redirpriv.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ipc.h"
#include "core/messages.h"
#include "core/netbios.h"
#include "core/ntlm.h"
#include "core/ntstatus.h"
#include "core/util.h"
#include "core/wksta.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

using namespace redir;

namespace redir {
// Keeps the list of server connections and carries each request and its answer through one
// per-thread buffer. A caller builds a request with _initbuf and Req, sndrcv sends it and puts the
// answer over it in Bigbuf, and errmap turns the answer's status into an error number. newsrv runs
// the whole sequence in order: negprot picks the dialect, sessetup obtains the user id, and
// redolinks repeats the tree connects of the use tables. Each later step relies on the flags,
// dialect and uid that the earlier ones stored in the connection.
uxconn *servers;
// Request and response share this buffer, so whatever is needed from an answer has to be read
// before the next _initbuf or sndrcv on the same thread.
thread_local unsigned char *Bigbuf;
// The size asked for by the latest _initbuf, which is also the largest answer sndrcv accepts. It
// can be smaller than the allocation.
thread_local uint32_t BigBufSize = 8192;
thread_local uint32_t BigbufLen;
// -1 means that no network was chosen: callstation then skips nb_set_nwnum and newsrv matches
// servers by name alone.
int Nwnum = -1;
uint32_t Refno;
const char *Transname = "\\PIPE\\LANMAN";
} // namespace redir

namespace {

// Size really allocated. It only grows while the thread runs, so a small request after a large one
// reuses the block.
thread_local size_t Bigbuf_alloc;

// Frees the thread's transfer buffer when the thread ends.
struct BufferOwner {
    ~BufferOwner() {
        lmfree(Bigbuf);
        Bigbuf = nullptr;
        Bigbuf_alloc = 0;
    }
};
thread_local BufferOwner buffer_owner;
const unsigned char smbhead[4] = {0xFF, 'S', 'M', 'B'};
// Tried in this order by negprot. The position matters: negprot's dflag table and its tests on
// index (0, 1 and 4) follow it, so an entry cannot be moved or added here alone.
const char *const dialects[] = {"NT LM 0.12", "DOS LANMAN2.1", "DOS LM1.2X002", "LANMAN1.0",
                                "PC NETWORK PROGRAM 1.0"};
constexpr int NDIALECTS = 5;
const char unknownos[] = "unknown client os";
char guestname[21];
char adminname[21];

void upcase(char *s) {
    for (; *s; s++)
        *s = (char)toupper((unsigned char)*s);
}

// The account name of a message (8192 administrator, 8193 guest), upper case, kept.
const char *account_name(char *cache, size_t size, uint32_t id) {
    // The message text is looked up once and then served from the cache. A null message falls back
    // to the English name.
    if (!cache[0]) {
        char *m = GetSamMessageString(id);
        snprintf(cache, size, "%s", m ? m : (id == 8192 ? "ADMINISTRATOR" : "GUEST"));
        lmfree(m);
        size_t n = strlen(cache);
        // Message texts can end in line breaks or blanks, which would otherwise become part of the
        // account name.
        while (n && (cache[n - 1] == '\n' || cache[n - 1] == '\r' || cache[n - 1] == ' '))
            cache[--n] = 0;
        upcase(cache);
    }
    return cache;
}

const char *native_os() {
    if (getenv("NotAUnixClient"))
        return unknownos;
    const char *s = Ini_str_value(INI_NATIVEOS);
    return s ? s : "";
}

const char *native_lm() {
    const char *s = Ini_str_value(INI_NATIVELM);
    return s ? s : "";
}

const char *wksta_domain() {
    const char *s = Ini_str_value(INI_DOMAIN);
    return s ? s : "";
}

void stop_signing(uxconn *c) {
    // The MAC state holds key material, so it is wiped before it is freed. Calling this again is
    // harmless because the pointer is cleared.
    if (c->mac) {
        explicit_bzero(c->mac, sizeof *c->mac);
        lmfree(c->mac);
        c->mac = nullptr;
    }
    c->sign_active = 0;
}

// The password field of the LAN Manager session setup and tree connect: 24-byte response with
// a challenge, else the one-way bytes or the text with its NUL. Returns the length, -1 when a
// text password does not fit its field.
int setpasswd(uxconn *c, const unsigned char *password, int owf, bool anonymous,
              unsigned char out[24]) {
    // An anonymous logon still sends a password field: one zero byte, length 1.
    if (anonymous) {
        out[0] = 0;
        return 1;
    }
    if (c->flags & UXF_CHALLENGE) {
        unsigned char key[16];
        if (owf)
            memcpy(key, password, 16);
        else if (libozkFunction232((const char *)password, key) != 0) {
            explicit_bzero(key, sizeof key);
            return -1;
        }
        libozkFunction535(key, out, c->challenge);
        explicit_bzero(key, sizeof key);
        return 24;
    }
    if (owf) {
        memcpy(out, password, 16);
        return 16;
    }
    // At most 14 characters plus the NUL are sent as text: "SECRET" gives 7, and 15 characters are
    // refused rather than cut.
    size_t n = strnlen((const char *)password, 16);
    if (n > 14)
        return -1;
    memcpy(out, password, n + 1);
    return (int)n + 1;
}

// A server-code-set text as a counted Unicode string (units in buf).
void to_unicode(const char *s, uint16_t *buf, size_t units, UNICODE_STRING *u) {
    size_t n = strnlen(s, units - 1);
    memset(buf, 0, units * 2);
    ndr__mbstou16(buf, s, (uint32_t)n, (uint32_t)(units * 2));
    // Units are counted after the conversion, because a multibyte text has fewer units than bytes.
    // Length leaves out the closing zero: "DOM" gives 6, while MaximumLength covers the whole
    // buffer.
    size_t k = 0;
    while (k < units - 1 && buf[k])
        k++;
    u->Buffer = buf;
    u->Length = (uint16_t)(k * 2);
    u->MaximumLength = (uint16_t)(units * 2);
}

// The server name of a path for newsrv: this server for null or a path of one slash.
int server_of(const char *server, char *name) {
    const char *p;
    const char *own = getozkname();
    if (!server)
        p = own;
    else if (is_slash(server[0]) && is_slash(server[1]))
        p = server + 2;
    else if (is_slash(server[0]))
        p = own;
    else
        p = server;
    // Takes the part up to the next slash, so \\srv1\share gives SRV1. The scan stops at 16
    // characters, enough to see that a name exceeds 15, which returns 53. Trailing blanks count
    // towards that limit, since they are removed afterwards.
    size_t n = 0;
    while (p[n] && !is_slash(p[n]) && n < 16)
        n++;
    if (n > 15 || (n == 15 && p[n] && !is_slash(p[n])))
        return 53;
    memcpy(name, p, n);
    name[n] = 0;
    while (n && name[n - 1] == ' ')
        name[--n] = 0;
    upcase(name);
    return 0;
}

bool same_as_own(const char *name) {
    char own[17];
    // Works on a copy because the trailing blanks are cut off, and the name it is compared with
    // has none either.
    snprintf(own, sizeof own, "%s", getozkname());
    size_t n = strlen(own);
    while (n && own[n - 1] == ' ')
        own[--n] = 0;
    return strcmpi(name, own) == 0;
}

// The trusted local logon: asks the control daemon to vouch for this session. True when it
// did; the default user becomes the administrator and root takes the trust password.
bool trusted_logon(uxconn *c, unsigned char *password, char *domain, const char **defuser) {
    // Every failure up to the daemon's reply returns false with password, domain and defuser
    // untouched, so newsrv can go on with an ordinary logon.
    int fd = getapipe(CPS_AUTOADMIN);
    if (fd < 0)
        return false;
    // Layout of the 25 bytes: 16 of calling name padded with blanks, a zero, then the 8 bytes of
    // the server's challenge. The challenge has to be there already, so this runs after negprot.
    unsigned char msg[25];
    const char *calling = nb_connect_name();
    for (int i = 0; i < 16; i++) {
        char ch = calling ? calling[i] : 0;
        msg[i] = (unsigned char)(ch ? ch : ' ');
    }
    msg[16] = 0;
    memcpy(msg + 17, c->challenge, 8);
    uint16_t sent = 0;
    int err = 0;
    bool ok = pipe_send(fd, msg, sizeof msg, &sent, 0, 0, &err) >= 0;
    explicit_bzero(msg, sizeof msg);
    unsigned char reply[4];
    if (ok) {
        int ctl = 0, more = 0, band = 0;
        // A complete message is what counts as consent; the bytes of the reply are not examined.
        ok = pipe_recv(fd, reply, sizeof reply, &ctl, &more, &band, &err) == 1 && !more;
    }
    close(fd);
    if (!ok)
        return false;
    *defuser = account_name(adminname, sizeof adminname, 8192);
    // For other users the password and domain stay as they were and only defuser changes.
    if (geteuid() == 0) {
        const char *pw = Ini_str_value(INI_UXREDIRTRUSTPW);
        explicit_bzero(password, 16);
        snprintf((char *)password, 16, "%s", pw ? pw : "");
        // The domain is the workstation's when the product type is LanmanNT, else the server's own
        // name cut to the 15 characters that fit the 16-byte field.
        const char *pt = Ini_str_value(INI_PRODUCTTYPE);
        if (pt && strcmp(pt, "LanmanNT") == 0)
            snprintf(domain, 16, "%s", wksta_domain());
        else
            snprintf(domain, 16, "%.15s", c->name);
    }
    return true;
}

int poll_session(int fd) {
    int secs = Ini_int_value(INI_NETMSGWAIT);
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        // A negative setting waits without limit. A signal starts the full wait again, so the
        // total can exceed the configured seconds.
        int r = poll(&p, 1, secs < 0 ? -1 : secs * 1000);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 ? 0 : -1;
    }
}

} // namespace

namespace redir {

void lock_conn(uxconn *c) {
    if (c->lock_init)
        pthread_mutex_lock(&c->lock);
}
void unlock_conn(uxconn *c) {
    if (c->lock_init)
        pthread_mutex_unlock(&c->lock);
}

void Req::text(const char *s) {
    // Twice the longest accepted text, which leaves room for a conversion that turns single bytes
    // into pairs.
    char conv[2 * PATHFIX_SIZE + 2];
    size_t n = strlen(s);
    // A text that is too long is not appended but clears ok. Callers append all their fields first
    // and test ok once, before sending.
    if (n > PATHFIX_SIZE) {
        ok = false;
        return;
    }
    memcpy(conv, s, n + 1);
    char work[8];
    ServerToClientCodeSetConv(conv, work);
    bytes(conv, strlen(conv) + 1);
}

// Collects one whole message in buf and returns its length, or a negated error number. The timeout
// returns -121 without closing the session; the other failures close it first.
int recv_message(uxconn *c, unsigned char *buf, size_t limit, bool wait) {
    size_t got = 0;
    bool over = false;
    for (;;) {
        if (wait && poll_session(c->fd) != 0)
            return -121;
        int more = 0;
        unsigned char drain[4096];
        unsigned char *dst = over ? drain : buf + got;
        size_t room = over ? sizeof drain : limit - got;
        int n = nb_recv(c->nwnum, c->fd, (char *)dst, (int)room, &more);
        if (n < 0) {
            // An interrupted receive is simply repeated, keeping what has already arrived.
            if (errno == EINTR && nb_errno == TSYSERR)
                continue;
            ux_nbclose(c);
            return -ERR_NETFAIL;
        }
        if (!over)
            got += (size_t)n;
        if (!more)
            break;
        // The buffer is full and the message goes on: the rest is read into drain and dropped,
        // then the call fails. A message of exactly limit bytes has more at 0 and is accepted.
        if (!over && got >= limit)
            over = true;
    }
    if (over) {
        ux_nbclose(c);
        return -ERR_NETFAIL;
    }
    return (int)got;
}

// Sends the first length bytes of Bigbuf and receives the answer into buf, which may be Bigbuf
// itself. The return value is a positive error number or 0; the received length goes to *got and
// is set on success alone.
int sndrcv_limit(uxconn *c, int length, int wait, unsigned char *buf, size_t limit, size_t *got) {
    if (c->fd < 0)
        return ERR_NETFAIL;
    // The user id and process id must be in the header before the MAC is computed, since the MAC
    // covers the whole request.
    put16(Bigbuf + 28, c->uid);
    put16(Bigbuf + 26, (unsigned)getpid() & 0xFFFF);
    forget_search_buffer();
    // The session setup is numbered and, given a MAC state, signed while sign_active is still 0,
    // because signing becomes active only after its answer.
    bool sign = c->sign_active || Bigbuf[4] == SMBsesssetupX;
    lock_conn(c);
    if (sign) {
        // The sequence number occupies the signature field while the MAC is computed. One exchange
        // uses two numbers: a request sent with 2 expects its answer under 3, and the next request
        // takes 4. The lock keeps two threads from using the same pair.
        put32(Bigbuf + 14, c->seqno);
        memset(Bigbuf + 18, 0, 4);
        if (c->mac)
            SystemFunction035(c->seqno, c->mac, Bigbuf, (unsigned)length);
        c->rseqno = c->seqno + 1;
        c->seqno += 2;
    }
    for (int off = 0; off < length;) {
        // Long requests go out in pieces of one message: 10000 bytes become 8192 with more set to
        // 1, then 1808 with more set to 0. The offset advances by what nb_send reports, so a short
        // send is continued from there.
        int piece = length - off > 8192 ? 8192 : length - off;
        int more = off + piece < length ? 1 : 0;
        int r = nb_send(c->nwnum, c->fd, (char *)Bigbuf + off, piece, more);
        if (r <= 0) {
            if (errno == EINTR)
                continue;
            ux_nbclose(c);
            unlock_conn(c);
            return ERR_NETFAIL;
        }
        off += r;
    }
    // The response is received under the lock too: another thread's exchange on the session
    // waits until this one has its answer.
    int n = recv_message(c, buf, limit, wait != 0);
    unlock_conn(c);
    if (n < 0)
        return -n;
    *got = (size_t)n;
    return 0;
}

} // namespace redir

extern "C" {

// Starts a request: the buffer is zeroed, then gets the SMB mark and the command. The previous
// answer is lost and Bigbuf may move, so pointers into it do not survive this call. Sizes below
// 8192, including 0, become 8192; 8 is returned when memory runs out.
int _initbuf(int command, uint32_t size) {
    if (size < 8192)
        size = 8192;
    (void)&buffer_owner; // made for the thread, so its buffer is freed when it ends
    if (!Bigbuf || size > Bigbuf_alloc) {
        unsigned char *b = (unsigned char *)lmrealloc(Bigbuf, size);
        if (!b)
            return 8;
        Bigbuf = b;
        Bigbuf_alloc = size;
    }
    BigBufSize = size;
    memset(Bigbuf, 0, size);
    memcpy(Bigbuf, smbhead, 4);
    Bigbuf[4] = (unsigned char)command;
    Bigbuf[9] = 0x08;
    BigbufLen = 0;
    forget_search_buffer();
    return 0;
}

// Ends the session but keeps the connection entry with its user, password and flags. Null and an
// already closed connection are accepted, so error paths may call it again after sndrcv has done
// so.
void ux_nbclose(uxconn *c) {
    if (!c)
        return;
    if (c->fd >= 0) {
        nb_close(c->nwnum, c->fd);
        c->fd = -1;
    }
    // Signing and the user id belong to the session that ended: the next session's negotiate
    // goes unsigned and its logon starts the count again.
    stop_signing(c);
    c->uid = 0;
}

void ux_set_nwnum(int net) {
    Nwnum = net;
}

// With a null rbuf the answer lands in Bigbuf and is checked for its header and MAC. With rbuf the
// bytes are handed over unchecked, and their count is stored in the first four bytes of Bigbuf,
// overwriting the request header there.
int sndrcv(uxconn *c, int length, int wait, unsigned char *rbuf) {
    size_t got = 0;
    int rc = sndrcv_limit(c, length, wait, rbuf ? rbuf : Bigbuf, BigBufSize, &got);
    if (rc)
        return rc;
    if (rbuf) {
        put32(Bigbuf, (uint32_t)got);
        return 0;
    }
    BigbufLen = (uint32_t)got;
    // The smallest valid answer is 35 bytes: 32 of header, the word count and the two-byte count
    // of bytes.
    if (got <= 34 || memcmp(Bigbuf, smbhead, 4) != 0) {
        ux_nbclose(c);
        return ERR_NETFAIL;
    }
    // The answer to the session setup is not checked here, because sign_active is still 0 at that
    // point.
    if (c->sign_active && !SystemFunction036(c->rseqno, c->mac, Bigbuf, (unsigned)got))
        return 1380;
    return 0;
}

// Reads the status of the answer in Bigbuf, so it must run before the buffer is reused. Bit 0x4000
// of the flags says that the four bytes at 5 are an NT status; otherwise byte 5 is a class and the
// word at 7 a code.
int errmap(void) {
    if (get16(Bigbuf + 10) & 0x4000)
        return (int)NtStatusToApiStatus(get32(Bigbuf + 5));
    unsigned cls = Bigbuf[5], code = get16(Bigbuf + 7);
    if (cls == 0 && code == 0)
        return 0;
    // Codes of classes 1 and 3 are used as error numbers directly, so class 1 code 5 gives 5.
    if (cls == 1 || cls == 3)
        return (int)code;
    if (cls != 2)
        return 2140;
    // In class 2 the codes above 255 pass through unchanged, while the small ones need the table:
    // code 2 becomes 86. A code missing from the table gives 2140.
    if (code > 255)
        return (int)code;
    switch (code) {
    case 1:
        return 1;
    case 2:
        return 86;
    case 4:
        return 65;
    case 5:
        return 64;
    case 6:
        return 67;
    case 7:
        return 66;
    case 49:
        return 61;
    case 50:
        return 62;
    case 52:
        return 63;
    case 81:
        return 70;
    case 89:
        return 71;
    default:
        return 2140;
    }
}

// Builds the blank-padded NetBIOS name with the type in its last byte: SRV1 with type 0x20 is
// SRV1, eleven blanks, then 0x20. A 16-character name is accepted, but the type replaces its last
// character.
int callstation(const char *name, int type, char *calling, int *net) {
    if (!name || strlen(name) > 16)
        return -1;
    char called[NB_NAMELEN + 1];
    memset(called, ' ', NB_NAMELEN);
    memcpy(called, name, strnlen(name, NB_NAMELEN));
    called[15] = (char)type;
    called[16] = 0;
    if (Nwnum != -1)
        nb_set_nwnum(Nwnum);
    return nb_connect(called, net, 1, calling);
}

// Offers one dialect per request until the server takes one. A refusal closes the session, so the
// next dialect is offered on a fresh connection, opened at the top of the loop.
int negprot(uxconn *c) {
    int last = 0;
    int index = -1;
    for (int d = 0; d < NDIALECTS; d++) {
        int rc = _initbuf(SMBnegprot, 0);
        if (rc)
            return rc;
        if (c->fd < 0) {
            c->fd = callstation(c->name, 0x20, nullptr, &c->nwnum);
            if (c->fd < 0) {
                c->fd = -1;
                return 53;
            }
        }
        Req q;
        q.words(0);
        q.byte(2);
        q.bytes(dialects[d], strlen(dialects[d]) + 1);
        rc = sndrcv(c, q.finish(), 1, nullptr);
        if (rc)
            return rc;
        last = errmap();
        // With a single dialect offered, the index of an accepted one is 0; another value means
        // refusal.
        if (resp_has_words(1) && last == 0 && resp_word(0) == 0) {
            index = d;
            break;
        }
        if (last == 0 && !resp_has_words(1))
            last = ERR_NETFAIL;
        ux_nbclose(c);
    }
    if (index < 0) {
        ux_nbclose(c);
        return last ? last : 53;
    }
    static const uint8_t dflag[] = {0, UXD_LANMAN21, UXD_LM12X002, UXD_LANMAN10, UXD_CORE};
    // NT LM 0.12 is recorded in flags, the other dialects in dialect. Both are added with OR, so
    // newsrv clears them before calling this.
    if (index == 0)
        c->flags |= UXF_NTLM012;
    else
        c->dialect |= dflag[index];
    c->sign_active = 0;
    stop_signing(c);
    // The core dialect has no further parameters. Its buffer size is provisional: tcon replaces it
    // with the size in the tree connect answer.
    if (index == 4) {
        c->maxbuf = (uint16_t)(BigBufSize > 0xFFFF ? 0xFFFF : BigBufSize);
        c->srvmaxbuf = c->maxbuf;
        return 0;
    }
    // Every field read below must lie inside the response.
    unsigned need = index == 0 ? 17 : 13;
    // Fewer words than the dialect defines would let the fixed offsets below read leftovers of the
    // buffer, so the session is dropped.
    if (!resp_has_words(need)) {
        ux_nbclose(c);
        return ERR_NETFAIL;
    }
    unsigned mode = Bigbuf[35];
    if (mode & 0x01)
        c->flags |= UXF_USERSEC;
    if (mode & 0x02) {
        size_t klen, koff;
        // The key follows the words: 33 + 2 * 17 + 2 = 69 for NT LM 0.12 and 33 + 2 * 13 + 2 = 61
        // for the others. Its length comes from a field of the words for index 0 and 1, and from
        // the count of bytes for index 2 and 3.
        if (index == 0) {
            klen = Bigbuf[66];
            koff = 69;
        } else if (index == 1) {
            klen = get16(Bigbuf + 55);
            koff = 61;
        } else {
            klen = get16(Bigbuf + 59);
            koff = 61;
        }
        if (klen <= 8) {
            // The claimed key length is checked against the bytes really received before copying.
            if (koff + klen > BigbufLen) {
                ux_nbclose(c);
                return ERR_NETFAIL;
            }
            memcpy(c->challenge, Bigbuf + koff, klen);
            c->flags |= UXF_CHALLENGE;
        }
    }
    unsigned maxbuf;
    if (index == 0) {
        if (get32(Bigbuf + 52) & 0x01)
            c->dialect |= UXD_RAWREAD | UXD_RAWWRITE;
        if (get32(Bigbuf + 52) & 0x4000)
            c->dialect |= UXD_LARGEREAD;
        maxbuf = get16(Bigbuf + 40);
    } else {
        if (Bigbuf[43] & 0x01)
            c->dialect |= UXD_RAWREAD;
        if (Bigbuf[43] & 0x02)
            c->dialect |= UXD_RAWWRITE;
        maxbuf = get16(Bigbuf + 37);
    }
    // srvmaxbuf keeps what the server offered and maxbuf what both sides can handle: an offer of
    // 16644 with an 8192-byte buffer gives 16644 and 8192.
    c->srvmaxbuf = (uint16_t)maxbuf;
    if (maxbuf > BigBufSize)
        maxbuf = BigBufSize;
    c->maxbuf = (uint16_t)maxbuf;
    c->sign_enabled = (mode & 0x04) ? 1 : 0;
    c->sign_required = (mode & 0x08) ? 1 : 0;
    // The mutex is made once per connection and survives reconnects, as closing does not clear
    // lock_init. It is recursive, so a thread already holding it can start an exchange.
    if (GetUseThread() && !c->lock_init) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&c->lock, &attr);
        pthread_mutexattr_destroy(&attr);
        c->lock_init = 1;
    }
    return 0;
}

// Fills in the request that sessetup began with _initbuf, so it must not be called without that.
// When the server refuses with an NT error status it returns 0 and leaves the status in *ntstatus,
// so callers have to look at both.
int nt_session_setup_and_x(uxconn *c, const char *user, const char *password, const char *domain,
                           uint32_t *ntstatus) {
    char dom[64], usr[64];
    // A user given as DOMAIN\name overrides the domain argument; a null domain becomes the
    // workstation's.
    const char *bs = user ? strchr(user, '\\') : nullptr;
    if (bs) {
        snprintf(dom, sizeof dom, "%.*s", (int)(bs - user), user);
        snprintf(usr, sizeof usr, "%s", bs + 1);
        domain = dom;
    } else
        snprintf(usr, sizeof usr, "%s", user ? user : "");
    if (!domain)
        domain = wksta_domain();
    bool anonymous = usr[0] == 0;
    STRING nt = {0, 0, nullptr}, lm = {0, 0, nullptr};
    Req q;
    q.words(13);
    Bigbuf[33] = 0xFF;
    q.word(2, c->maxbuf);
    q.word(3, 0);
    q.word(4, 1);
    put32(q.w(11), 0x50);
    // An anonymous logon sends no responses, just a one-byte LAN Manager field holding zero and an
    // NT field of length 0.
    if (anonymous) {
        q.word(7, 1);
        q.word(8, 0);
        q.byte(0);
    } else {
        uint16_t ubuf[64], dbuf[64], tbuf[64];
        UNICODE_STRING uu, ud, ut;
        to_unicode(usr, ubuf, 64, &uu);
        to_unicode(domain, dbuf, 64, &ud);
        // Target information: the domain, a NUL unit, the server name.
        to_unicode(domain, tbuf, 32, &ut);
        uint16_t sbuf[20];
        UNICODE_STRING us;
        to_unicode(c->name, sbuf, 20, &us);
        // Lengths are in bytes, offsets in units. DOM and SRV1 give du 3 and a Length of (3 + 1) *
        // 2 + 8 = 16. The limits of 31 and 19 units plus the separator make at most 51, which fits
        // the 64 units of tbuf.
        size_t du = ut.Length / 2;
        tbuf[du] = 0;
        memcpy(tbuf + du + 1, sbuf, us.Length);
        ut.Length = (uint16_t)((du + 1) * 2 + us.Length);
        NTSTATUS st = Lm20GetChallengeResponse(c->challenge, &nt, &lm, &uu, &ud, &ut,
                                               password ? password : "", c->sesskey);
        if (st != 0) {
            *ntstatus = st;
            return (int)NtStatusToApiStatus(st);
        }
        q.word(7, lm.Length);
        q.word(8, nt.Length);
        q.bytes(lm.Buffer, lm.Length);
        q.bytes(nt.Buffer, nt.Length);
    }
    q.text(usr);
    q.text(domain);
    q.text(native_os());
    q.text(native_lm());
    // Anonymous and trusted sessions stay unsigned, as does a session that already signs.
    bool want_sign = c->sign_enabled && !c->sign_active && !anonymous && !c->trusted;
    if (want_sign) {
        put16(Bigbuf + 10, get16(Bigbuf + 10) | 0x0004);
        BOOLEAN active = 0;
        stop_signing(c);
        // The setup request itself is signed with a state made from the NT response. sign_active
        // stays 0 so that sndrcv does not check the answer before the final seed is known.
        SystemFunction034(c->sesskey, (const unsigned char *)nt.Buffer, nt.Length, &c->seqno,
                          &active, &c->mac);
        c->sign_active = 0;
    }
    int rc = 0;
    if (!q.ok)
        rc = 87;
    else
        rc = sndrcv(c, q.finish(), 0, nullptr);
    if (rc == 0) {
        *ntstatus = get32(Bigbuf + 5);
        unsigned action = resp_has_words(3) ? resp_word(2) : 0;
        // A status with the top bit set is left to the caller. Class 1 code 5 reads as 0x00050001,
        // which is not negative, so errmap handles it and returns 5.
        rc = (int32_t)*ntstatus < 0 ? 0 : errmap();
        if (rc == 0 && (int32_t)*ntstatus >= 0) {
            if (action & 0x01) {
                snprintf(usr, sizeof usr, "%s", account_name(guestname, sizeof guestname, 8193));
                c->flags |= UXF_GUEST;
            }
            if (want_sign && !(action & 0x01)) {
                // The LAN Manager session key seeds the MAC when this response says so.
                const STRING &seed = (action & 0x02) ? lm : nt;
                BOOLEAN active = 0;
                stop_signing(c);
                SystemFunction034(c->sesskey, (const unsigned char *)seed.Buffer, seed.Length,
                                  &c->seqno, &active, &c->mac);
                // The setup exchange is over, so the count goes on at 2 whatever SystemFunction034
                // stored: the next request is signed with 2 and its answer checked with 3.
                c->seqno = 2;
                c->sign_active = c->mac ? 1 : 0;
            }
            // Kept so that newsrv can log on again with the same account when it finds the session
            // dead.
            if (c->flags & UXF_USERSEC) {
                snprintf(c->user, sizeof c->user, "%.20s", usr);
                explicit_bzero(c->password, sizeof c->password);
                snprintf((char *)c->password, sizeof c->password, "%s", password ? password : "");
                c->action = (uint16_t)action;
            }
            c->uid = (uint16_t)get16(Bigbuf + 28);
        }
    } else if (want_sign)
        stop_signing(c);
    // The responses seed the MAC above, so they can be wiped and freed no earlier than here.
    if (nt.Buffer) {
        explicit_bzero(nt.Buffer, nt.Length);
        lmfree(nt.Buffer);
    }
    if (lm.Buffer) {
        explicit_bzero(lm.Buffer, lm.Length);
        lmfree(lm.Buffer);
    }
    return rc;
}

// Logs on in the form the negotiated dialect needs and stores the uid. A text password is
// converted to upper case in the caller's own buffer for LAN Manager servers, so the argument must
// be writable.
int sessetup(uxconn *c, const char *user, char *password, const char *domain, int owf,
             const char *defuser, uint32_t *ntstatus) {
    uint32_t dummy = 0;
    if (!ntstatus)
        ntstatus = &dummy;
    *ntstatus = 0;
    int rc = _initbuf(SMBsesssetupX, 0);
    if (rc)
        return rc;
    if (!user || !*user) {
        user = defuser ? defuser : "";
        // Without a named user the logon uses the default one, and the flag tells ipclink not to
        // try ADMIN$.
        c->flags |= UXF_NOADMIN;
    }
    char empty[1] = {0};
    if (!password)
        password = empty;
    if (c->flags & UXF_NTLM012) {
        rc = nt_session_setup_and_x(c, user, password, domain, ntstatus);
        // Callers of this function get one error number, while the raw NT status remains available
        // through ntstatus.
        if (rc == 0 && (int32_t)*ntstatus < 0)
            rc = (int)NtStatusToApiStatus(*ntstatus);
        if (rc == 0) {
            c->flags &= (uint8_t)~UXF_OWF;
            if (owf)
                c->flags |= UXF_OWF;
        }
        return rc;
    }
    if (!owf)
        upcase(password);
    bool anonymous = !*user;
    unsigned char pw[24];
    int pwlen = setpasswd(c, (const unsigned char *)password, owf, anonymous, pw);
    if (pwlen < 0)
        return 2203;
    Req q;
    q.words(10);
    Bigbuf[33] = 0xFF;
    q.word(2, c->maxbuf);
    q.word(3, 0);
    q.word(4, 1);
    q.word(7, (unsigned)pwlen);
    q.bytes(pw, (size_t)pwlen);
    explicit_bzero(pw, sizeof pw);
    q.text(user);
    // The domain and the two system names are sent just to servers of the DOS LANMAN2.1 dialect.
    if (c->dialect & UXD_LANMAN21) {
        q.text(domain ? domain : "");
        q.text(native_os());
        q.text(native_lm());
    }
    if (!q.ok)
        return 87;
    rc = sndrcv(c, q.finish(), 0, nullptr);
    if (rc)
        return rc;
    rc = errmap();
    if (rc)
        return rc;
    unsigned action = resp_has_words(3) ? resp_word(2) : 0;
    char usr[21];
    snprintf(usr, sizeof usr, "%s", user);
    if (action & 0x01) {
        snprintf(usr, sizeof usr, "%s", account_name(guestname, sizeof guestname, 8193));
        c->flags |= UXF_GUEST;
    }
    if (c->flags & UXF_USERSEC) {
        snprintf(c->user, sizeof c->user, "%s", usr);
        memcpy(c->password, password, owf ? 16 : strnlen(password, 15) + 1);
        c->flags &= (uint8_t)~UXF_OWF;
        if (owf)
            c->flags |= UXF_OWF;
    }
    c->uid = (uint16_t)get16(Bigbuf + 28);
    return 0;
}

// Connects to a share given either as \\server\share or as a bare name on this connection. The ids
// of IPC$ and ADMIN$ are also remembered in the connection. tid may be null when the caller does
// not need the id.
int tcon(uxconn *c, const char *share, const char *service, const char *password, int owf,
         uint16_t *tid) {
    int rc = _initbuf((c->dialect & UXD_CORE) ? SMBtcon : SMBtconX, 0);
    if (rc)
        return rc;
    char path[PATHFIX_SIZE];
    const char *sharename;
    if (is_slash(share[0]) && is_slash(share[1])) {
        if (strlen(share) >= sizeof path)
            return 3;
        snprintf(path, sizeof path, "%s", share);
        const char *p = share + 2;
        while (*p && !is_slash(*p))
            p++;
        sharename = *p ? p + 1 : p;
    } else {
        if (snprintf(path, sizeof path, "\\\\%s\\%s", c->name, share) >= (int)sizeof path)
            return 3;
        sharename = share;
    }
    if (strcmpi(sharename, "ADMIN$") == 0)
        c->flags |= UXF_NOADMIN;
    const char *pw = password ? password : "";
    Req q;
    // The core request has no words; each of its three texts is preceded by a byte 4, and an empty
    // password is a single zero.
    if (c->dialect & UXD_CORE) {
        q.words(0);
        q.byte(4);
        q.text(path);
        q.byte(4);
        if (*pw)
            q.text(pw);
        else
            q.byte(0);
        q.byte(4);
        q.text(service);
    } else {
        unsigned char field[24];
        int n = setpasswd(c, (const unsigned char *)pw, owf, false, field);
        if (n < 0)
            return 2203;
        q.words(4);
        Bigbuf[33] = 0xFF;
        q.word(2, 0);
        q.word(3, (unsigned)n);
        q.bytes(field, (size_t)n);
        explicit_bzero(field, sizeof field);
        q.text(path);
        q.bytes(service, strlen(service) + 1);
    }
    if (!q.ok)
        return 3;
    rc = sndrcv(c, q.finish(), 0, nullptr);
    if (rc)
        return rc;
    rc = errmap();
    if (rc) {
        // The raw class and code are tested because errmap has already merged them into 67. The
        // flag test is needed since under an NT status these bytes mean something else.
        if (Bigbuf[5] == 2 && get16(Bigbuf + 7) == 6 && !(get16(Bigbuf + 10) & 0x4000)) {
            if (strcmpi(sharename, "ADMIN$") == 0)
                return 3743;
            if (strcmpi(sharename, "IPC$") == 0)
                return 2141;
        }
        return rc;
    }
    unsigned t;
    if (c->dialect & UXD_CORE) {
        if (!resp_has_words(2)) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        // The core answer carries the buffer size and the tree id in its two words; in the other
        // form the id is in the header at 24.
        unsigned mb = resp_word(0);
        c->srvmaxbuf = (uint16_t)mb;
        c->maxbuf = (uint16_t)(mb > BigBufSize ? BigBufSize : mb);
        t = resp_word(1);
    } else
        t = get16(Bigbuf + 24);
    if (strcmpi(sharename, "IPC$") == 0) {
        c->ipctid = (uint16_t)t;
        c->flags |= UXF_IPC;
    } else if (strcmpi(sharename, "ADMIN$") == 0) {
        c->admintid = (uint16_t)t;
        c->flags |= UXF_ADMIN;
    }
    if (tid)
        *tid = (uint16_t)t;
    return 0;
}

// Makes sure the connection has IPC$ and tries ADMIN$ as well. The result reflects IPC$ alone: a
// refused ADMIN$ leaves UXF_ADMIN clear and is not an error.
int ipclink(uxconn *c) {
    if (c->dialect & UXD_CORE)
        return 2141;
    if ((c->flags & UXF_IPC) && (c->flags & UXF_NOADMIN))
        return 0;
    char user[LOGON_USERLEN], dom[LOGON_DOMLEN];
    unsigned char pw[LOGON_PWLEN + 1] = {};
    int owf = process_logon(user, pw, dom);
    int rc = 0;
    if (!(c->flags & UXF_IPC))
        rc = tcon(c, "IPC$", "IPC", (const char *)pw, owf, nullptr);
    if (rc == 0 && !(c->flags & (UXF_ADMIN | UXF_NOADMIN)))
        tcon(c, "ADMIN$", "A:", (const char *)pw, owf, nullptr);
    explicit_bzero(pw, sizeof pw);
    return rc;
}

// Repeats the tree connects of the entries that belong to this connection, writing the new ids
// into the table, because ids of the ended session are void. The first failure closes the session.
int redolinks(uxconn *c, useent *table, int count, const char *service, int owf) {
    for (int i = 0; i < count; i++) {
        useent *e = &table[i];
        if (e->conn != c || !e->remote)
            continue;
        int rc = tcon(c, e->remote, service, e->password, owf, &e->tid);
        // An entry refused as a disk is tried once more with service IPC.
        if (rc && strcmp(service, "A:") == 0)
            rc = tcon(c, e->remote, "IPC", e->password, owf, &e->tid);
        if (rc) {
            ux_nbclose(c);
            return rc;
        }
    }
    return 0;
}

// Finds or creates the entry for a server and brings its session up. *out is set before any
// connecting, and the entry stays in the list after a failure, so callers can still look at its
// state.
int newsrv(const char *server, uxconn **out, const char *password) {
    char name[17];
    if (server_of(server, name))
        return 53;
    uxconn *c = servers;
    for (; c; c = c->next)
        if (strcmp(c->name, name) == 0 && (Nwnum == -1 || c->nwnum == Nwnum))
            break;
    if (!c) {
        c = (uxconn *)lmcalloc(1, sizeof *c);
        if (!c)
            return 8;
        c->fd = -1;
        c->nwnum = Nwnum;
        snprintf(c->name, sizeof c->name, "%s", name);
        c->next = servers;
        servers = c;
    }
    *out = c;
    if (c->fd >= 0 && nb_status(c->nwnum, c->fd) == 0)
        return 0;
    if (password && strlen(password) > LOGON_PWLEN - 2)
        return 2203; // never cut
    char user[LOGON_USERLEN] = {}, dom[LOGON_DOMLEN] = {};
    unsigned char pw[LOGON_PWLEN + 1] = {};
    int owf;
    // A closed connection logs on with the process's current logon. One that is open but dead
    // repeats the user, domain and password saved at its last logon.
    if (c->fd < 0) {
        owf = process_logon(user, pw, dom);
        if (password) {
            explicit_bzero(pw, sizeof pw);
            snprintf((char *)pw, sizeof pw, "%s", password);
            owf = 0;
        }
        if (!user[0]) {
            explicit_bzero(pw, sizeof pw);
            dom[0] = 0;
        }
        if (!dom[0])
            snprintf(dom, sizeof dom, "%s", wksta_domain());
    } else {
        snprintf(user, sizeof user, "%s", c->user);
        snprintf(dom, sizeof dom, "%s", c->domain);
        memcpy(pw, c->password, 16);
        // UXF_OWF has to be read before the flags are cleared below; it tells whether the saved
        // password is text or one-way bytes.
        owf = (c->flags & UXF_OWF) ? 1 : 0;
        ux_nbclose(c);
    }
    c->flags = 0;
    c->dialect = 0;
    c->trusted = 0;
    int rc = negprot(c);
    if (rc) {
        ux_nbclose(c);
        explicit_bzero(pw, sizeof pw);
        // A network failure during the negotiation is reported as 53, the same number callstation
        // failures give.
        return rc == ERR_NETFAIL ? 53 : rc;
    }
    if (c->dialect & UXD_CORE) {
        snprintf(c->user, sizeof c->user, "%s", user);
        snprintf(c->domain, sizeof c->domain, "%s", dom);
    } else {
        const char *defuser = "";
        if (same_as_own(c->name) && trusted_logon(c, pw, dom, &defuser)) {
            // Set before sessetup, because nt_session_setup_and_x reads it when deciding about
            // signing.
            c->trusted = 1;
            // trusted_logon may have replaced the password with the trust password, so one given
            // by the caller is put back.
            if (password) {
                explicit_bzero(pw, sizeof pw);
                snprintf((char *)pw, sizeof pw, "%s", password);
                owf = 0;
            }
            if (!user[0])
                explicit_bzero(pw, sizeof pw);
        }
        snprintf(c->domain, sizeof c->domain, "%s", dom);
        rc = sessetup(c, user, (char *)pw, dom, owf, defuser, nullptr);
        if (rc) {
            ux_nbclose(c);
            explicit_bzero(pw, sizeof pw);
            return rc;
        }
    }
    explicit_bzero(pw, sizeof pw);
    if (c->fd < 0) {
        rc = errmap();
        return rc ? rc : 55;
    }
    // Every newly established session gets its own number.
    c->refno = ++Refno;
    // The tables are redone after the logon, because tree connects carry the uid that sessetup
    // stored.
    if (diskuse) {
        rc = redolinks(c, diskuse, NDISKUSE, "A:", 0);
        if (rc)
            return rc;
    }
    if (spooluse) {
        rc = redolinks(c, spooluse, NSPOOLUSE, "LPT:", 0);
        if (rc)
            return rc;
    }
    return 0;
}

// Judges the server by the state of the connection, not by newsrv's result: -2 without a session,
// -1 for core, 0 for a dialect in UXD_LANMAN.
int r_u_lanman(const char *server) {
    uxconn *c = nullptr;
    newsrv(server, &c, nullptr);
    if (!c || c->fd < 0)
        return -2;
    if (c->dialect & UXD_CORE)
        return -1;
    if (c->dialect & UXD_LANMAN)
        return 0;
    return -2;
}

} // extern "C"

namespace {

// A temporary connection to a server for the validation calls (not in servers).
struct TempConn {
    // The descriptor starts at -1, as 0 would count as an open session. The destructor covers each
    // early return of the callers, and it closes before wiping because closing needs the
    // descriptor and the MAC pointer.
    uxconn c = {};
    TempConn() { c.fd = -1; }
    ~TempConn() {
        ux_nbclose(&c);
        stop_signing(&c);
        explicit_bzero(&c, sizeof c);
    }
};

// Null or empty means this server, and a leading double slash is dropped. Trailing blanks do not
// count towards the 15 characters; the caller chooses the number returned for a longer name.
int temp_name(const char *server, char *name, int toolong) {
    const char *p = server && *server ? server : getozkname();
    if (is_slash(p[0]) && is_slash(p[1]))
        p += 2;
    size_t n = strlen(p);
    while (n && p[n - 1] == ' ')
        n--;
    if (n > 15)
        return toolong;
    memcpy(name, p, n);
    name[n] = 0;
    upcase(name);
    return 0;
}

} // namespace

extern "C" {

// Checks a user by logging on over a temporary connection. *priv becomes 0 for a guest logon, 2
// when ADMIN$ can be connected and 1 otherwise. The user name is changed to upper case in place.
int SNetUserValidate(const char *server, char *user, const char *password, uint16_t *priv) {
    if (!user || !*user)
        return 2202;
    upcase(user);
    TempConn t;
    if (temp_name(server, t.c.name, 2351))
        return 2351;
    t.c.fd = callstation(t.c.name, 0x20, nullptr, &t.c.nwnum);
    if (t.c.fd < 0) {
        t.c.fd = -1;
        return 53;
    }
    int rc = negprot(&t.c);
    if (rc)
        return rc;
    // A server without user-level security does not judge accounts, so a logon there would prove
    // nothing.
    if (!(t.c.flags & UXF_USERSEC))
        return 2227;
    char pw[LOGON_PWLEN];
    snprintf(pw, sizeof pw, "%s", password ? password : "");
    rc = sessetup(&t.c, user, pw, nullptr, 0, nullptr, nullptr);
    if (rc) {
        explicit_bzero(pw, sizeof pw);
        // A refused password: 86 or 65 from a LAN Manager server, 1326 from an NT status.
        return rc == 86 || rc == 65 || rc == 1326 ? 5 : rc;
    }
    uint16_t p = 0;
    if (!(t.c.flags & UXF_GUEST))
        p = tcon(&t.c, "ADMIN$", "A:", pw, 0, nullptr) == 0 ? 2 : 1;
    explicit_bzero(pw, sizeof pw);
    if (priv)
        *priv = p;
    return 0;
}

// The server argument is ignored: the check runs against this server.
int NetUserValidate(const char *, char *user, const char *password, uint16_t *priv) {
    return SNetUserValidate(nullptr, user, password, priv);
}

// Like SNetUserValidate, but it answers with an NT status and does not look at ADMIN$. An unusable
// name and a failed call both give 0xC0020017, a failed negotiation 0xC00000E5.
uint32_t I_NetUserCheck(const char *server, char *user, const char *password) {
    if (user)
        upcase(user);
    TempConn t;
    if (temp_name(server, t.c.name, 1))
        return 0xC0020017;
    t.c.fd = callstation(t.c.name, 0x20, nullptr, &t.c.nwnum);
    if (t.c.fd < 0) {
        t.c.fd = -1;
        return 0xC0020017;
    }
    if (negprot(&t.c))
        return 0xC00000E5;
    char pw[LOGON_PWLEN];
    snprintf(pw, sizeof pw, "%s", password ? password : "");
    uint32_t st = 0;
    int rc = sessetup(&t.c, user, pw, nullptr, 0, nullptr, &st);
    explicit_bzero(pw, sizeof pw);
    // A LAN Manager session setup carries no NT status: success is 0, any refusal a wrong
    // password.
    if (!(t.c.flags & UXF_NTLM012))
        return rc == 0 ? 0 : 0xC000006D;
    return st;
}

uxconn *DEBUG_SERVER(uxconn *conn) {
    return conn;
}

uxconn *DEBUG_USE(useent *use) {
    return use ? use->conn : nullptr;
}

} // extern "C"

namespace redir {

// Fetches the process's logon into buffers of the LOGON_ sizes. Callers use the result as owf,
// that is, whether the password is one-way bytes.
int process_logon(char *user, unsigned char *password, char *domain) {
    char srv[LOGON_SRVLEN], cname[LOGON_CNAMELEN];
    uint32_t uid = 0;
    return logoninfo(user, &uid, (char *)password, srv, domain, cname, LOGON_GET);
}

} // namespace redir
