// Mailslots: local ones are FIFOs under <root>/mailslot read by their creator, written with one
// framed message per write; remote ones are written as one MailslotSmb datagram.
#include "core/mailslot.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/names.h"
#include "core/ozkintel.h"
#include "core/util.h"
#include "msdep.h"
#include "svr5/fifomsg.h"
#include "svr5/signal.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// One mailslot made by this process. A handle is the descriptor of its FIFO, and the calls that
// take a handle find the entry through entry_of.
struct MsInfo {
    char *path; // full path of the FIFO; null = free
    uint16_t msgsize;
    uint16_t slotsize;
    int handle;
    int fd2;
    // Size and priority of the next waiting message as look_next last saw them; both are 0 when
    // nothing waits.
    uint16_t nextsize;
    uint16_t nextprio;
    int messages;
    // Device and inode of the FIFO at creation. DosDeleteMailslot compares them so that it does
    // not unlink a FIFO someone else has since made under the same name.
    dev_t dev;
    ino_t ino;
};

// Static storage starts zeroed, so every path is null and every entry free.
MsInfo Ms_info[MAILSLOT_MAX];
// When set, it replaces the poll in write_local as the way to wait for room.
MailslotBlockFunc blockfunc;

constexpr size_t MAXNAME = 255;
constexpr size_t MAXREL = MAXNAME;
constexpr const char *OWNER = "lanman";
constexpr const char *GROUP = "DOS----";

// The components of a local mailslot name below the mailslot root, lower case, "/" between.
struct RelPath {
    char text[MAXREL + 1];
    // Points into this object's own text, so a plain copy of the struct would keep a leaf that
    // points into the original.
    const char *leaf; // last component inside text
};

// Builds the path below the root from the name (after the MAILSLOT component). Names with a "."
// or ".." component are refused: they would lead outside the root.
bool relpath_of(const char *name, RelPath *rp) {
    // Skips the leading slash and the component after it: "\MAILSLOT\Msg\Box" gives the text
    // "msg/box" with the leaf "box". The name must not be empty.
    const char *p = name + 1;
    while (*p && *p != '\\' && *p != '/')
        p++;
    if (!*p)
        return false;
    p++;
    size_t n = strlen(p);
    if (n == 0 || n > MAXREL)
        return false;
    // Runs up to and including n, so the terminating zero is copied too.
    for (size_t i = 0; i <= n; i++) {
        char c = p[i];
        rp->text[i] = c == '\\' ? '/' : (char)tolower((unsigned char)c);
    }
    rp->leaf = rp->text;
    const char *comp = rp->text;
    for (const char *q = rp->text;; q++) {
        if (*q == '/' || *q == '\0') {
            size_t len = (size_t)(q - comp);
            // An empty component is refused as well, so "a//b" and a trailing slash give no path.
            if (len == 0 || (len == 1 && comp[0] == '.') ||
                (len == 2 && comp[0] == '.' && comp[1] == '.'))
                return false;
            rp->leaf = comp;
            if (*q == '\0')
                break;
            comp = q + 1;
        }
    }
    return true;
}

void give_owner(int fd) {
    char proc[40];
    // Goes through the open descriptor instead of the name, so the owner is changed on the very
    // file that was opened, even if the name leads elsewhere by now.
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    lmstrperm(proc, OWNER, GROUP);
}

// Opens <root>/mailslot (made when create is set), never through a symbolic link.
int open_root(bool create, bool asroot) {
    int top = open(getozkpath(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return -1;
    // `made` is true just when this call created the directory. One that exists already keeps its
    // mode and owner.
    bool made = create && mkdirat(top, "mailslot", 0777) == 0;
    int fd = openat(top, "mailslot", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(top);
    if (fd >= 0 && made) {
        // The mode given to mkdirat is cut by the umask; this sets it in full.
        fchmod(fd, 0777);
        if (asroot)
            give_owner(fd);
    }
    return fd;
}

// Walks (and with create, makes) the directories of rp from the mailslot root; returns the
// directory that holds the leaf, or -1.
int walk_dirs(RelPath *rp, bool create, bool asroot) {
    int fd = open_root(create, asroot);
    if (fd < 0)
        return -1;
    char *comp = rp->text;
    // For "a/b/c" this opens a, then b, and returns the descriptor of b; c is left to the caller.
    // A name of one component returns the mailslot root itself.
    while (comp != rp->leaf) {
        char *slash = strchr(comp, '/');
        *slash = '\0';
        // A failure is not reported here: the directory may exist already, and the openat below
        // decides.
        bool made = create && mkdirat(fd, comp, 0777) == 0;
        int next = openat(fd, comp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        *slash = '/';
        // The parent is closed on success and on failure, so at most the returned descriptor stays
        // open. The caller must close that one.
        close(fd);
        if (next < 0)
            return -1;
        if (made) {
            fchmod(next, 0777);
            if (asroot)
                give_owner(next);
        }
        fd = next;
        comp = slash + 1;
    }
    return fd;
}

MsInfo *entry_of(int handle) {
    for (auto &e : Ms_info)
        if (e.path && e.handle == handle)
            return &e;
    return nullptr;
}

// Looks at the next waiting message: its size and priority, and the number waiting (with
// fill, what arrived in the FIFO since the last read counts too).
void look_next(MsInfo *e, bool fill) {
    if (fill)
        fifo_fill(e->handle);
    // Cleared first, so an empty slot does not report the values of an earlier message.
    e->nextsize = e->nextprio = 0;
    e->messages = 0;
    size_t len = 0;
    int prio = 0;
    if (fifo_peek(e->handle, nullptr, 0, &len, &prio)) {
        e->nextsize = (uint16_t)len;
        e->nextprio = (uint16_t)prio;
    }
    int n = fifo_nmsg(e->handle);
    e->messages = n < 0 ? 0 : n;
}

long now_ms() {
    struct timespec ts;
    // The monotonic clock does not jump when the time of day is set, so deadlines stay right.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Milliseconds left before deadline (-1: no deadline).
int left_ms(long deadline) {
    if (deadline < 0)
        return -1;
    long left = deadline - now_ms();
    // An expired deadline gives 0, which makes poll look once without waiting. The upper limit is
    // there because poll takes an int.
    return left < 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : (int)left;
}

// ---- The debug signal of reads -------------------------------------------------------------

int debugsignal;
volatile sig_atomic_t debug_caught;

void read_debug_toggle(int) {
    // The handler can run between a failed call and the test of its errno, so the value is put
    // back at the end.
    int saved = errno;
    // Debug_chgstate returns the old state. Off before: the trace is now on. On before: the second
    // call switches it off, so each signal flips it.
    if (Debug_chgstate(1) == 1)
        Debug_chgstate(0);
    debug_caught = 1;
    errno = saved;
}

// Waits for input on fd: 1 ready, 0 time-out, else a DOS error (95 or 109).
int wait_input(int fd, long deadline) {
    for (;;) {
        struct pollfd pfd = {fd, POLLIN | POLLPRI, 0};
        // Cleared before each wait, so that after EINTR it tells whether the toggle was what ended
        // this one.
        debug_caught = 0;
        int r = debugsignal == 1 ? svr5_ppoll(&pfd, 1, left_ms(deadline))
                                 : poll(&pfd, 1, left_ms(deadline));
        if (r > 0)
            return 1;
        if (r == 0)
            return 0;
        if (errno == EINTR) {
            // The toggle signal does not end the read: the wait goes on with the time that is
            // left. Any other interruption returns 95.
            if (debugsignal == 1 && debug_caught)
                continue;
            return 95;
        }
        if (errno == EAGAIN) {
            // A short pause before trying again, so this does not become a busy loop.
            svr5_nap(2000);
            continue;
        }
        return 109;
    }
}

// ---- Remote writes ---------------------------------------------------------------------------

inline bool is_slash(char c) {
    return c == '\\' || c == '/';
}

} // namespace

// Checks the arguments, makes the directories and the FIFO, opens it and enters it in Ms_info. The
// descriptor becomes the handle. Returns 0 or a DOS error, and `*handle` is set on success alone.
extern "C" int DosMakeMailslot(const char *name, uint16_t msgsize, uint16_t slotsize, int *handle) {
    bool asroot = geteuid() == 0;
    SetServerLocale();
    MsInfo *e = nullptr;
    for (auto &x : Ms_info)
        if (!x.path) {
            e = &x;
            break;
        }
    if (!e)
        return 3;
    // The default slot size is four messages if that fits 16 bits: 16383 gives 65532, but 16384
    // would give 65536, so the slot then takes the message size itself.
    if (slotsize == 0)
        slotsize = (uint32_t)msgsize * 4 > 0xFFFF ? msgsize : (uint16_t)(msgsize * 4);
    // A zero message size also made the default above zero; it is refused here.
    if (msgsize == 0 || slotsize < msgsize || !handle)
        return 87;
    uint32_t type = 0;
    if (!name || WI_NetPathType(nullptr, name, &type, 0) != 0 || type != ITYPE_MAILSLOT_LOCAL)
        return 3;
    if (strlen(name) > MAXNAME)
        return 87;
    RelPath rp;
    if (!relpath_of(name, &rp))
        return 3;
    char full[PATH_MAX];
    if ((size_t)snprintf(full, sizeof full, "%s/mailslot/%s", getozkpath(), rp.text) >= sizeof full)
        return 3;

    int dir = walk_dirs(&rp, true, asroot);
    if (dir < 0)
        return 3;
    const char *leaf = rp.leaf;
    // Created relative to the open directory, so the path is not walked a second time.
    bool made = mkfifoat(dir, leaf, 0622) == 0;
    if (!made) {
        if (errno != EEXIST) {
            close(dir);
            return 3;
        }
        // Someone reads it: in use. No reader: left by a creator that ended; make it again.
        int probe = openat(dir, leaf, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        // Opening a FIFO for writing without blocking succeeds just when some process has it open
        // for reading.
        if (probe >= 0) {
            close(probe);
            close(dir);
            return 183;
        }
        if (unlinkat(dir, leaf, 0) != 0) {
            close(dir);
            return 183;
        }
        if (mkfifoat(dir, leaf, 0622) != 0) {
            close(dir);
            return 3;
        }
    }
    // Open for reading and writing: on Linux this does not wait for a peer, and reads see no end
    // of file when the last writer leaves. It also makes this process the reader that the probe
    // above looks for.
    int fd = openat(dir, leaf, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // The name may have been replaced since mkfifoat, so the type is checked on the open
    // descriptor.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        unlinkat(dir, leaf, 0);
        close(dir);
        return 3;
    }
    close(dir);
    // Only the creator holds a reading descriptor: the owner's read bit goes.
    fchmod(fd, asroot ? 0222 : (st.st_mode & 0777 & ~0400));
    // Comes after the open, since the mode and owner set here are meant for the other processes,
    // which just write.
    if (asroot)
        give_owner(fd);
    char *copy = lmstrdup(full);
    if (!copy) {
        close(fd);
        // The directory was closed above, so the path is walked again to remove the FIFO.
        int d = walk_dirs(&rp, false, asroot);
        if (d >= 0) {
            unlinkat(d, leaf, 0);
            close(d);
        }
        return 3;
    }
    // Descriptor numbers are used again after a close, so anything still queued under this number
    // has to go before the new mailslot uses it.
    fifo_forget(fd);
    *e = MsInfo{copy, msgsize, slotsize, fd, -1, 0, 0, 0, st.st_dev, st.st_ino};
    *handle = fd;
    return 0;
}

extern "C" int DosReadMailslot(int handle, char *buf, uint16_t *bytesread, uint16_t *nextsize,
                               uint16_t *nextprio, long timeout) {
    // Read on every call: the key may change while the process runs.
    debugsignal = Ini_yes_value(INI_DEBUGSIGNAL) ? 1 : 0;
    // Filled in and read back just when debugsignal is 1.
    struct sigaction old;
    if (debugsignal == 1) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = read_debug_toggle;
        sigemptyset(&sa.sa_mask);
        // SIGUSR1 is held before the handler goes in and taken up again once it is installed.
        svr5::sighold(SIGUSR1);
        sigaction(SIGUSR1, &sa, &old);
        svr5_accept(SIGUSR1, 1);
    }
    // From here on errors set rc instead of returning, so that the old SIGUSR1 handler is put back
    // at the end.
    int rc = 0;
    MsInfo *e = entry_of(handle);
    if (!e || !buf) {
        rc = e ? 87 : 6;
    } else {
        if (bytesread)
            *bytesread = 0;
        // A negative timeout waits without limit.
        long deadline = timeout < 0 ? -1 : now_ms() + timeout;
        for (;;) {
            int prio = 0;
            // Tries to receive before waiting, so a message that is already there is returned even
            // with a timeout of 0.
            ssize_t n = fifo_recv(handle, buf, e->msgsize, &prio);
            if (n >= 0) {
                if (bytesread)
                    *bytesread = (uint16_t)n;
                // Without fill, this sees just what has already been taken out of the FIFO, not
                // what has arrived since.
                look_next(e, false);
                if (nextsize)
                    *nextsize = e->nextsize;
                if (nextprio)
                    *nextprio = e->nextprio;
                break;
            }
            if (errno != EAGAIN) {
                // EAGAIN means that no complete message is there yet; anything else ends the read.
                rc = errno == EINTR ? 95 : 109;
                break;
            }
            // After a 1 the loop receives again. If that still gives no message, the wait goes on
            // against the same deadline.
            int w = wait_input(handle, deadline);
            if (w == 0) {
                rc = 121;
                break;
            }
            if (w != 1) {
                rc = w;
                break;
            }
        }
    }
    if (debugsignal == 1)
        sigaction(SIGUSR1, &old, nullptr);
    return rc;
}

extern "C" int DosPeekMailslot(int handle, char *buf, uint16_t *bytesread, uint16_t *nextsize,
                               uint16_t *nextprio) {
    MsInfo *e = entry_of(handle);
    if (!e)
        return 6;
    size_t len = 0;
    int prio = 0;
    // Takes in what has arrived, since fifo_peek looks at the queue.
    fifo_fill(handle);
    int have = fifo_peek(handle, buf, buf ? e->msgsize : 0, &len, &prio);
    // `len` is the full length of the message, so the count is limited to what the buffer can
    // take. An empty slot gives 0 bytes and still returns 0.
    if (bytesread)
        *bytesread = have ? (uint16_t)(len < e->msgsize ? len : e->msgsize) : 0;
    // A peek reports 0 for the next size and priority; DosMailslotInfo gives the real values.
    if (nextsize)
        *nextsize = 0;
    if (nextprio)
        *nextprio = 0;
    return 0;
}

extern "C" int DosMailslotInfo(int handle, uint16_t *msgsize, uint16_t *slotsize,
                               uint16_t *nextsize, uint16_t *nextprio, uint16_t *count) {
    MsInfo *e = entry_of(handle);
    if (!e)
        return 6;
    // Brings the cached fields up to date, with newly arrived messages included, before they are
    // copied out.
    look_next(e, true);
    if (msgsize)
        *msgsize = e->msgsize;
    if (slotsize)
        *slotsize = e->slotsize;
    if (nextsize)
        *nextsize = e->nextsize;
    if (nextprio)
        *nextprio = e->nextprio;
    if (count)
        *count = (uint16_t)e->messages;
    return 0;
}

extern "C" int DosDeleteMailslot(int handle) {
    MsInfo *e = entry_of(handle);
    if (!e)
        return 6;
    // Unlink the FIFO only while the name still leads to this mailslot's FIFO.
    const char *rel = strstr(e->path, "/mailslot/");
    RelPath rp;
    if (rel && strlen(rel + 10) <= MAXREL) {
        // 10 is the length of "/mailslot/". The stored path is already in lower case with "/", so
        // it needs no second conversion.
        strcpy(rp.text, rel + 10);
        rp.leaf = strrchr(rp.text, '/') ? strrchr(rp.text, '/') + 1 : rp.text;
        int dir = walk_dirs(&rp, false, false);
        if (dir >= 0) {
            struct stat st;
            // The link itself is examined, not what it leads to, and both device and inode must
            // match.
            if (fstatat(dir, rp.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == e->dev &&
                st.st_ino == e->ino)
                unlinkat(dir, rp.leaf, 0);
            close(dir);
        }
    }
    // Discard what waits, queued or still in the FIFO.
    char piece[FIFOMSG_MAXFRAME];
    // Queued messages first, then the raw bytes in the FIFO. The handle is non-blocking, so both
    // loops end once nothing is left.
    while (fifo_recv(handle, piece, sizeof piece, nullptr) >= 0) {
    }
    while (read(handle, piece, sizeof piece) > 0) {
    }
    // Must come before the close, after which the number may belong to another file.
    fifo_forget(handle);
    close(handle);
    if (e->fd2 >= 0)
        close(e->fd2);
    // Clearing the entry afterwards sets path to null, which frees the place in the table for
    // DosMakeMailslot.
    lmfree(e->path);
    *e = MsInfo{};
    return 0;
}

extern "C" void Mailslot_set_blockfunc(MailslotBlockFunc func) {
    // Null goes back to the built-in wait with poll.
    blockfunc = func;
}

// Sends "\\computer\mailslot\name" to the computer as a single SMB transaction datagram. 0 means
// that it was handed over, not that it arrived.
extern "C" int remotemailslot(const char *path, const char *data, uint16_t length,
                              uint16_t priority, long timeout, unsigned char suffix) {
    if (!path || !is_slash(path[0]) || !is_slash(path[1]))
        return 3;
    const char *name = path + 2;
    const char *sep = name;
    // Stops after 17 characters at the latest: 16 are allowed, and a 17th makes clen too large for
    // the check below.
    while (*sep && *sep != '\\' && *sep != '/' && sep - name <= 16)
        sep++;
    size_t clen = (size_t)(sep - name);
    if ((*sep != '\\' && *sep != '/') || clen == 0 || clen > 16)
        return 3;
    char computer[17];
    memcpy(computer, name, clen);
    computer[clen] = '\0';

    // Sizes in 32 bits: no name or message length can wrap the 2048 check.
    uint32_t nlen = (uint32_t)strnlen(sep, MAILSLOT_MAXDGRAM + 1);
    uint32_t size = MSSMB_FIXED + nlen + 1 + (uint32_t)length;
    if (size > MAILSLOT_MAXDGRAM)
        return 111;
    unsigned char *dg = (unsigned char *)lmcalloc(1, size);
    if (!dg)
        return 111;
    // Rounds the start of the data up to a multiple of 4: a name that ends at 93 puts it at 96,
    // and one that ends at 96 leaves it there.
    uint32_t dsoff = (MSSMB_NAME + nlen + 1 + 3) & ~3u;

    memcpy(dg, "\xFFSMB", 4);
    dg[MSSMB_COMMAND] = MSSMB_CMD_TRANSACTION;
    SmbTransWords w;
    memset(&w, 0, sizeof w);
    // In an SMB transaction request this is 14 fixed words plus the setup words, of which there
    // are three here.
    w.wordcount = 17;
    w.tdscnt = length;
    w.timeout = (uint32_t)timeout;
    w.dscnt = length;
    w.dsoff = (uint16_t)dsoff;
    w.suwcnt = 3;
    w.setup[0] = MSSMB_OP_WRITE;
    w.setup[1] = priority;
    w.setup[2] = 2;
    // Counts all that follows the words: the name with its zero, the padding up to dsoff and the
    // data.
    w.bcc = (uint16_t)(nlen + 1 + (dsoff - (MSSMB_NAME + nlen + 1)) + length);
    OZKintel_pack(&w, 9, dg + MSSMB_WORDS);
    // Copies from the slash after the computer name, so the mailslot name is sent without the
    // computer.
    memcpy(dg + MSSMB_NAME, sep, nlen + 1);
    if (length)
        memcpy(dg + dsoff, data, length);

    Datagram_send(computer, suffix, (const char *)dg, (int)size);
    lmfree(dg);
    return 0;
}

namespace {

// Writes one message into a local mailslot, waiting for room as the caller asked.
int write_local(const char *name, const char *data, uint16_t size, uint16_t priority,
                long timeout) {
    if (strlen(name) > MAXNAME)
        return 87;
    RelPath rp;
    if (!relpath_of(name, &rp))
        return 3;
    Fdfuncs_use(1);
    // Without create: writing to a mailslot that does not exist must not leave directories behind.
    int dir = walk_dirs(&rp, false, false);
    if (dir < 0)
        return 2;
    // Non-blocking, so the open fails at once when nobody reads the FIFO, which is reported as 2,
    // and a full FIFO gives EAGAIN instead of a wait.
    int fd = openat(dir, rp.leaf, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        close(dir);
        return 2;
    }
    // Set once before the loop, so repeated waits together do not exceed the caller's timeout.
    long deadline = timeout < 0 ? -1 : now_ms() + timeout;
    int rc;
    for (;;) {
        if (fifo_send(fd, data, size, priority) == 0) {
            rc = 0;
            break;
        }
        if (errno != EAGAIN) {
            rc = errno == ERANGE ? 87 : 109;
            break;
        }
        // Full: wait for room, or drop the message.
        bool room;
        if (blockfunc) {
            room = blockfunc(fd, timeout) > 0;
        } else if (timeout != 0) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            int r;
            // A signal does not end the wait: poll starts again with the time that is left.
            do
                r = poll(&pfd, 1, left_ms(deadline));
            while (r < 0 && errno == EINTR);
            room = r > 0;
        } else {
            room = false;
        }
        if (!room) {
            // The message is dropped; each message is one write, so none of it went in.
            rc = 121;
            break;
        }
        struct stat now;
        // While this call waited, the mailslot may have been deleted or made anew. Going on would
        // write into a FIFO that the name no longer leads to.
        if (fstatat(dir, rp.leaf, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino) {
            rc = 2;
            break;
        }
    }
    close(fd);
    close(dir);
    return rc;
}

} // namespace

extern "C" int DosWriteMailslot(const char *name, const char *data, uint16_t size,
                                uint16_t priority, uint16_t msclass, long timeout) {
    uint32_t type = 0;
    if (!name || WI_NetPathType(nullptr, name, &type, 0) != 0)
        return 3;
    // Priorities run from 0 to 9 and classes from 1 to 2; an empty message is refused.
    if (size == 0 || !data || priority > 9 || msclass < 1 || msclass > 2)
        return 87;
    // The wildcard flag is dropped so that such a name is still recognised as local or remote by
    // the comparisons below.
    type &= ~(uint32_t)ITYPE_WILD;
    if (type == ITYPE_MAILSLOT_LOCAL)
        return write_local(name, data, size, priority, timeout);
    if (type != ITYPE_MAILSLOT_REMOTE)
        return 3;
    // Class 1 is accepted for local mailslots but not for remote ones.
    if (msclass != 2)
        return 67;
    // The limit of MAXNAME + 1 is enough to tell a name that is too long, and keeps the copy
    // below, zero included, inside its buffer.
    size_t n = strnlen(name, MAXNAME + 1);
    if (n > MAXNAME)
        return 87;
    char copy[MAXNAME + 1];
    for (size_t i = 0; i <= n; i++)
        copy[i] = name[i] == '/' ? '\\' : (char)toupper((unsigned char)name[i]);
    return remotemailslot(copy, data, size, priority, timeout, 0);
}
