// Directory searches of the redirector: the old-style search (SEARCH, DOS find records) and the
// long-name search (FIND_FIRST2/FIND_NEXT2/FIND_CLOSE2), and both over the local drive.
#include "redirpriv.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/fsi.h"
#include "core/nttime.h"
#include "core/util.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>

using namespace redir;

// State of one long-name search, local or remote. A local search uses local and pattern; a remote
// one uses sid and entry, while its data sits in the process-wide variables below. After a local
// search has ended, drive is null and local is 0, which later calls read as finished.
struct FindHandle {
    uint16_t sid;
    uint32_t resume;
    useent *drive;
    int local; // index + 1 of the local directory state, 0 for none
    char *pattern;
    uint32_t entry; // offset of the current entry in the search data
};

namespace {

// The old-style search buffer: entries of the last SEARCH response not yet handed out.
thread_local int Bigbuf_dircount;
// Points into Bigbuf at the next entry to hand out, so it holds good only while Bigbuf still
// contains that SEARCH response.
thread_local unsigned char *Bigbuf_p;
// The record the buffered entries belong to. Another record passed to _dos_findnext does not match
// and asks the server instead.
thread_local find_t *Bigbuf_find_t;

constexpr int SEARCH_ENTRY = 43;
// Limits the local searches open at once: with all 32 slots in use, locopendir returns 8.
constexpr int NSTATES = 32;

// Local directory states, named by their index (never a pointer) in the find record.
struct DirState {
    bool used;
    char path[FSI_PATHSIZE]; // with a trailing "/"
    FSI_fid *dir;
    char buf[4096];
    // fill is the number of valid bytes in buf, pos the offset of the next record. Both at 0 make
    // locreaddir fetch a block.
    int fill, pos;
    uint32_t diroff;
    // Set when nothing more can be fetched. Records still in buf are handed out before the search
    // ends.
    bool end;
};
DirState states[NSTATES];

// The long-name remote search of the process.
uint16_t DirHandle;
// Entries of the current batch not yet handed out; the entry the caller holds is already
// subtracted.
int SearchCount;
int EndOfSearch;
// Last name of the latest batch, sent to the server by t2_findnext to say where the next batch
// begins.
char LastName[1024];
unsigned char *finddata; // the data of the last FIND_FIRST2/NEXT2 responses
// findlen is the length of the current data, findcap the allocated size. The buffer is kept
// between searches and only grows.
uint32_t findlen, findcap;

// Copies src into dst of size bytes, cut to fit (names already bounded by their callers).
void put_text(char *dst, size_t size, const char *src) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

bool has_wild(const char *s) {
    return strchr(s, '*') || strchr(s, '?');
}

// ---- Local directories ---------------------------------------------------------------------

int locopendir(const char *dir, int *index) {
    // Takes the first free slot. It is marked used only after the directory has opened, so a
    // failing path leaves it free.
    int i = 0;
    while (i < NSTATES && states[i].used)
        i++;
    if (i == NSTATES)
        return 8;
    DirState &d = states[i];
    FSI_pathid pid;
    if (FSI_getpathid(dir, dir, 2, &pid) < 0 || !(pid.xs.valid & 1))
        return errno == EACCES ? 65 : 3;
    FSI_fid *fid = nullptr;
    if (FSI_open(&pid, nullptr, 0, FSI_MAINDATA, 0, &fid) != 0 || !fid)
        return errno == EACCES ? 65 : 3;
    // Clearing the slot also sets fill, pos, diroff and end to zero, so the first locreaddir reads
    // from the start of the directory.
    memset(&d, 0, sizeof d);
    d.used = true;
    d.dir = fid;
    // Two bytes are held back for the slash and the terminator. The root gets no second slash, so
    // joining a name gives "/name" and not "//name".
    size_t n = strnlen(pid.fullpath, sizeof d.path - 2);
    memcpy(d.path, pid.fullpath, n);
    if (strcmp(pid.fullpath, "/") != 0)
        d.path[n++] = '/';
    d.path[n] = 0;
    *index = i;
    return 0;
}

// The next name of a directory, or null at its end.
const char *locreaddir(DirState &d) {
    // Walks the records in buf and refills it when they run out. The returned name points into
    // buf, so it must be used or copied before the next call on the same state.
    for (;;) {
        if (d.pos + SVR5_DIRENT_HDR >= d.fill) {
            if (d.end)
                return nullptr;
            int used = 0, end = 0;
            if (FSI_getdents(d.dir, d.buf, sizeof d.buf, &d.diroff, 0, &used, &end) != 0 ||
                used <= 0) {
                d.end = true;
                return nullptr;
            }
            d.fill = used;
            d.pos = 0;
            d.end = end != 0;
        }
        // The record length is a 16-bit little-endian value at bytes 12 and 13, put together
        // bytewise because the record may lie at any address.
        unsigned len = (unsigned char)d.buf[d.pos + 12] | ((unsigned char)d.buf[d.pos + 13] << 8);
        // A length with no room for a name, or one running past the filled part, ends the
        // directory. A length of 0 would otherwise keep pos in place and loop for ever.
        if (len <= SVR5_DIRENT_HDR || d.pos + (int)len > d.fill) {
            d.fill = 0;
            d.end = true;
            return nullptr;
        }
        const char *name = d.buf + d.pos + SVR5_DIRENT_HDR;
        size_t n = strnlen(name, len - SVR5_DIRENT_HDR);
        d.pos += (int)len;
        // A name that fills its record without a terminator is skipped, as are names starting with
        // ".EA@". pos has already moved on, so the loop continues with the next record.
        if (n < len - SVR5_DIRENT_HDR && strncmp(name, ".EA@", 4) != 0)
            return name;
    }
}

void locclosedir(int index) {
    if (index < 0 || index >= NSTATES || !states[index].used)
        return;
    FSI_close(states[index].dir);
    states[index].used = false;
}

// The 8.3 rule of the old-style search.
bool is83(const char *name) {
    // ".." needs its own test, since the check for a second dot would refuse it. "README.TXT"
    // passes with 6 and 3 characters, "index.html" fails on its four-letter extension, and
    // ".profile" fails because its 7 characters after the dot count as extension.
    if (strcmp(name, "..") == 0)
        return true;
    size_t n = strlen(name);
    if (n > 12)
        return false;
    const char *dot = strchr(name, '.');
    if (!dot)
        return n <= 8;
    if (strchr(dot + 1, '.'))
        return false;
    return dot - name <= 8 && strlen(dot + 1) <= 3;
}

// Builds DOS attributes from the mode: 0x10 for a directory, 0x01 when no one has write
// permission. A directory without write bits gives 0x11.
int stat_attributes(const struct svr5_stat *st) {
    int a = S_ISDIR(st->st_mode) ? 0x10 : 0;
    if (!(st->st_mode & 0222))
        a |= 0x01;
    return a;
}

// Reads the state index from bytes 14 to 17 of the record. memcpy is used because that offset need
// not be aligned for a 32-bit value.
int store_index(find_t *r) {
    uint32_t v;
    memcpy(&v, r->reserved + 14, 4);
    return (int)v;
}

// The next local match into the record.
int unixdir(find_t *r) {
    // The index comes back from the caller's record, so its range and the slot's used flag are
    // checked before the state is touched.
    int index = store_index(r);
    if (index < 0 || index >= NSTATES || !states[index].used)
        return 18;
    DirState &d = states[index];
    char pattern[14];
    memcpy(pattern, r->reserved, 13);
    pattern[13] = 0;
    unsigned attrs = (unsigned char)r->reserved[19];
    bool wild = has_wild(pattern);
    while (const char *name = locreaddir(d)) {
        // "." would pass is83 and is therefore dropped by name. is83 also ensures that the name
        // has at most 12 characters, so the copy into up is never cut.
        if (strcmp(name, ".") == 0 || !is83(name))
            continue;
        char up[16];
        snprintf(up, sizeof up, "%s", name);
        strupper(up);
        if (!ematch(up, pattern))
            continue;
        char full[FSI_PATHSIZE + 16];
        snprintf(full, sizeof full, "%s%s", d.path, name);
        FSI_pathid pid;
        if (FSI_getpathid(full, FSI_nullstr, 0, &pid) < 0 || !(pid.xs.valid & 1))
            continue;
        bool dir = S_ISDIR(pid.xs.st.st_mode);
        // Of the requested attributes only the directory bit filters here: without 0x10
        // directories are left out, while files are returned whatever attrs says.
        if (dir && !(attrs & 0x10))
            continue;
        r->attrib = (char)stat_attributes(&pid.xs.st);
        r->size = dir ? 0 : (uint32_t)pid.xs.st.st_size;
        u_time_d((time_t)pid.xs.st.st_mtime_, &r->wr_date, &r->wr_time);
        put_text(r->name, sizeof r->name, up);
        // A pattern without wildcards can match only one name, so the state is released with the
        // first hit. The 255 makes the next _dos_findnext return 18 without using the slot, which
        // another search may own by then.
        if (!wild) {
            locclosedir(index);
            r->reserved[20] = (char)255;
        }
        return 0;
    }
    locclosedir(index);
    r->reserved[20] = (char)255;
    return 18;
}

// Splits a joined local path into directory and pattern.
int local_pattern(char *joined, char *dir, size_t dsize, char *pattern, size_t psize) {
    char *slash = strrchr(joined, '/');
    const char *last = slash ? slash + 1 : joined;
    if (has_wild(last)) {
        // "*.*" becomes "*" because in DOS it also selects names without a dot.
        snprintf(pattern, psize, "%s", strcmp(last, "*.*") == 0 ? "*" : last);
        // A slash at the very start means the parent is the root. The general form below would
        // copy 0 characters and leave dir empty.
        if (slash == joined)
            snprintf(dir, dsize, "/");
        else
            snprintf(dir, dsize, "%.*s", (int)(slash ? slash - joined : 0), joined);
        return 0;
    }
    FSI_pathid pid;
    if (FSI_getpathid(joined, joined, 2, &pid) < 0 || !(pid.xs.valid & 1))
        return errno == EACCES ? 65 : 3;
    // A path without wildcards that names a directory lists its contents; one that names a file
    // searches the parent for that single name.
    if (S_ISDIR(pid.xs.st.st_mode)) {
        snprintf(dir, dsize, "%s", joined);
        snprintf(pattern, psize, "*");
    } else {
        snprintf(pattern, psize, "%s", last);
        if (slash == joined)
            snprintf(dir, dsize, "/");
        else
            snprintf(dir, dsize, "%.*s", (int)(slash ? slash - joined : 0), joined);
    }
    // unixdir and t2_unixdir upper-case each name before matching it, so the literal name is
    // brought to the same case here.
    for (char *p = pattern; *p; p++)
        *p = (char)toupper((unsigned char)*p);
    return 0;
}

// The drive a search path names, and the rest of the path.
int search_drive(const char *path, useent **e, const char **rest) {
    int rc = initredir();
    if (rc)
        return rc;
    *rest = path;
    // For a UNC path the server and share parts are skipped: "\\srv\share\dir\*.c" leaves
    // "\dir\*.c", and "\\srv\share" alone leaves "\". UNCconnect supplies the drive entry.
    if (is_slash(path[0]) && is_slash(path[1])) {
        if ((rc = UNCconnect(path, USE_DISK, e)))
            return rc;
        const char *p = path + 2;
        while (*p && !is_slash(*p))
            p++;
        if (*p)
            p++;
        while (*p && !is_slash(*p))
            p++;
        *rest = *p ? p : "\\";
    } else if (path[0] && path[1] == ':') {
        *e = drive_entry(path[0]);
        if (!*e)
            return 15;
        *rest = path + 2;
    } else
        *e = curdrive;
    if (!(*e)->curdir)
        return 15;
    return 0;
}

// ---- Old-style remote search ---------------------------------------------------------------

void fill_find_t(find_t *r) {
    // Only 17 bytes of the entry's 21-byte key are copied. Bytes 17 to 20 of the record stay as
    // they are, since byte 19 holds the search attributes and byte 20 the drive index that
    // _dos_findnext needs.
    memcpy(r->reserved, Bigbuf_p, 17);
    r->attrib = (char)Bigbuf_p[21];
    r->wr_time = (uint16_t)get16(Bigbuf_p + 22);
    r->wr_date = (uint16_t)get16(Bigbuf_p + 24);
    r->size = get32(Bigbuf_p + 26);
    // The entry's name is cut to 12 characters. The array leaves room for the conversion to double
    // them: 24 and a terminator fit in 28.
    char name[2 * 13 + 2];
    memcpy(name, Bigbuf_p + 30, 12);
    name[12] = 0;
    char work[8];
    ClientToServerCodeSetConv(name, work);
    put_text(r->name, sizeof r->name, name);
    // Moves on to the next entry, so the caller must have made sure that at least one was left.
    Bigbuf_p += SEARCH_ENTRY;
    Bigbuf_dircount--;
}

// The entries of a SEARCH response: their count, or -1 when they do not fit the response.
int search_entries() {
    if (!resp_has_words(1))
        return -1;
    int count = (int)resp_word(0);
    size_t len;
    size_t off = resp_bytes(&len);
    if (count == 0)
        return 0;
    // The bytes must begin at 37, and 3 of them precede the entries, which is why the callers
    // start reading at Bigbuf + 40. Two entries need at least 2 * 43 + 3 = 89 bytes.
    if (len < 3 || off != 37 || (size_t)count * SEARCH_ENTRY > len - 3)
        return -1;
    return count;
}

// Starts a search when path is given and key is null, or continues one with an empty path and the
// 21-byte key of a record. Transport errors and the server's own error both come back as the
// result.
int send_search(uxconn *c, useent *e, const char *path, unsigned attrs, const char *key) {
    int rc = _initbuf(SMBsearch, 0);
    if (rc)
        return rc;
    put16(Bigbuf + 24, e->tid);
    Req q;
    q.words(2);
    // The number of entries asked for leaves room for the header: a maxbuf of 4356 gives 101 - 2 =
    // 99 entries, or 4257 bytes, plus the 40 in front of them.
    q.word(0, c->maxbuf / SEARCH_ENTRY - 2);
    q.word(1, attrs);
    q.byte(4);
    if (path)
        q.text(path);
    else
        q.byte(0);
    q.byte(5);
    q.byte(key ? 21 : 0);
    q.byte(0);
    if (key)
        q.bytes(key, 21);
    if (!q.ok)
        return 3;
    rc = sndrcv(c, q.finish(), 0, nullptr);
    return rc ? rc : errmap();
}

// nsearch counts the remote old-style searches open on the drive; it is raised in _dos_findfirst
// and stops at 0 here.
void lower_search(useent *e) {
    if (e->nsearch > 0)
        e->nsearch--;
}

// ---- Long-name search data -----------------------------------------------------------------

struct T2Params {
    uint16_t sid, count, eos, lastoff;
};

// Sends a TRANSACTION2 of the search and gathers the parameters and the whole data (joined by
// displacement over the responses, at most 64 KiB) into finddata.
int t2_exchange_locked(uxconn *c, useent *e, unsigned setup, const unsigned char *params,
                       size_t plen, bool first, T2Params *out) {
    // The response holds up to maxbuf bytes of entries besides its header and parameters.
    int rc = _initbuf(SMBtrans2, (uint32_t)c->maxbuf + 1024);
    if (rc)
        return rc;
    put16(Bigbuf + 10, 3);
    put16(Bigbuf + 24, e->tid);
    Req q;
    q.words(15);
    q.word(0, (unsigned)plen);
    q.word(2, 10);
    q.word(3, c->maxbuf);
    q.word(9, (unsigned)plen);
    // Offset of the parameters in the message: 32 bytes of header, 1 for the word count, 30 for 15
    // words, 2 for the byte count and the three zero bytes below make 68.
    q.word(10, 68);
    q.word(13, 1);
    q.word(14, setup);
    q.byte(0); // the empty name
    q.byte(0);
    q.byte(0);
    q.bytes(params, plen);
    if (!q.ok)
        return 3;
    rc = sndrcv(c, q.finish(), 0, nullptr);
    if (rc)
        return rc;
    if ((rc = errmap()))
        return rc;
    // The total starts at the highest value so that the first response sets it. Later responses
    // may lower it but not raise it.
    uint32_t td = 0xFFFFFFFF, gotd = 0;
    bool have_params = false;
    for (;;) {
        if (!resp_has_words(10)) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        uint32_t tp = resp_word(0), t = resp_word(1);
        uint32_t pc = resp_word(3), po = resp_word(4), pd = resp_word(5);
        uint32_t dc = resp_word(6), dof = resp_word(7), dd = resp_word(8);
        // Both blocks must lie inside the received message, and the data must lie inside the
        // announced total. This comes before the copy, because all these values are supplied by
        // the server.
        if (t > td || (uint64_t)po + pc > BigbufLen || (uint64_t)dof + dc > BigbufLen ||
            (uint64_t)dd + dc > t || t > 65536) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        td = t;
        if (td > findcap) {
            // Growing may move the buffer, so searches keep offsets into it. A name pointer handed
            // out from an earlier batch is no longer valid afterwards.
            unsigned char *n = (unsigned char *)lmrealloc(finddata, td);
            if (!n)
                return 8;
            finddata = n;
            findcap = td;
        }
        if (dc)
            memcpy(finddata + dd, Bigbuf + dof, dc);
        gotd += dc;
        // Parameters are taken only from a block at displacement 0 that holds them whole. The
        // first search has the sid in front, so count, eos and lastoff are at bytes 2, 4 and 8;
        // for a continuation they are at 0, 2 and 6.
        if (pc && pd == 0) {
            unsigned need = first ? 10 : 8;
            if (pc < need || tp < need) {
                ux_nbclose(c);
                return ERR_NETFAIL;
            }
            const unsigned char *p = Bigbuf + po;
            int k = 0;
            out->sid = first ? (uint16_t)get16(p + 2 * k++) : 0;
            out->count = (uint16_t)get16(p + 2 * k++);
            out->eos = (uint16_t)get16(p + 2 * k++);
            k++;
            out->lastoff = (uint16_t)get16(p + 2 * k);
            have_params = true;
        }
        // Done when the data is complete and the parameters were seen. With a total of 6000, parts
        // of 4000 and 2000 bytes end the loop on the second response.
        if (gotd >= td && have_params)
            break;
        if (gotd > td) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        // The next response overwrites Bigbuf, which is why data and parameters were copied out
        // above.
        int n = recv_message(c, Bigbuf, BigBufSize, false);
        if (n < 0)
            return -n;
        BigbufLen = (uint32_t)n;
        if (n <= 34 || memcmp(Bigbuf, "\xffSMB", 4) != 0) {
            ux_nbclose(c);
            return ERR_NETFAIL;
        }
        if (c->sign_active && !SystemFunction036(c->rseqno, c->mac, Bigbuf, (unsigned)n))
            return 1380;
        if ((rc = errmap()))
            return rc;
    }
    findlen = td;
    return 0;
}

// The exchange with every response of it under the session's lock.
int t2_exchange(uxconn *c, useent *e, unsigned setup, const unsigned char *params, size_t plen,
                bool first, T2Params *out) {
    // Locking is kept apart from the exchange so that its many early returns all pass through the
    // unlock.
    lock_conn(c);
    int rc = t2_exchange_locked(c, e, setup, params, plen, first, out);
    unlock_conn(c);
    return rc;
}

// The name of the entry at off, bounded and terminated; false when it does not fit the data.
bool entry_name(uint32_t off, char *out, size_t size) {
    // An entry has 64 fixed bytes, with the name length at byte 60 and the name itself, not
    // terminated, at 64. The sums are made in 64 bits so that a huge length cannot wrap around.
    if ((uint64_t)off + 64 > findlen)
        return false;
    uint32_t len = get32(finddata + off + 60);
    char work[8];
    char conv[2 * 1024 + 2];
    // The conversion may double the name: it needs room for that in conv.
    if ((uint64_t)off + 64 + len > findlen || len >= size || 2 * (uint64_t)len + 1 > sizeof conv)
        return false;
    memcpy(conv, finddata + off + 64, len);
    conv[len] = 0;
    ClientToServerCodeSetConv(conv, work);
    // A converted name that has grown past the caller's buffer is refused, never cut.
    size_t n = strlen(conv);
    if (n >= size)
        return false;
    memcpy(out, conv, n + 1);
    return true;
}

// Fills the caller's record from the entry at off; the name is moved to byte 4 of the entry.
bool fill_entry(uint32_t off, FindEntry *e) {
    // Reads the name into a local buffer first, since the move below overwrites the entry from
    // byte 4 on. Bytes 0 to 3, the distance to the next entry, are left alone for t2_findnext.
    char name[1024];
    if (!entry_name(off, name, sizeof name))
        return false;
    unsigned char *p = finddata + off;
    int64_t t = (int64_t)(get32(p + 24) | ((uint64_t)get32(p + 28) << 32));
    LARGE_INTEGER li;
    li.QuadPart = t;
    e->time = (uint32_t)RtlTimeToSecondsSince1970(&li);
    // The time counts units of 100 ns, so dividing by 10000 gives milliseconds: 12345678 becomes
    // 1234, of which 234 is the part below a second.
    e->milliseconds = (uint32_t)((t / 10000) % 1000);
    e->size = get32(p + 40);
    e->attributes = get32(p + 56);
    size_t n = strlen(name);
    // From here on the entry cannot be read again: a name of 56 characters already puts its
    // terminator on the length at byte 60.
    memmove(p + 4, name, n + 1);
    e->name = (char *)p + 4;
    return true;
}

// Makes a fresh batch current and hands out its first entry. A count of 3 leaves SearchCount at 2
// for t2_findnext to walk through.
int take_batch(const T2Params &tp, FindHandle *h, FindEntry *e) {
    SearchCount = tp.count;
    EndOfSearch = tp.eos;
    if (SearchCount == 0)
        return 18;
    char last[1024];
    // The last name must be fetched before fill_entry: in a batch of one entry both are at offset
    // 0, and fill_entry overwrites it.
    if (!entry_name(tp.lastoff, last, sizeof last))
        return ERR_NETFAIL;
    h->entry = 0;
    if (!fill_entry(0, e))
        return ERR_NETFAIL;
    snprintf(LastName, sizeof LastName, "%s", last);
    SearchCount--;
    return 0;
}

// ---- Long-name local search ----------------------------------------------------------------

int t2_unixdir(FindHandle *h, FindEntry *e) {
    // Long-name counterpart of unixdir, without the 8.3 rule and the attribute filter, so "." and
    // ".." are returned when they match.
    int index = h->local - 1;
    if (index < 0 || !states[index].used)
        return 18;
    DirState &d = states[index];
    bool wild = has_wild(h->pattern);
    while (const char *name = locreaddir(d)) {
        char up[256];
        snprintf(up, sizeof up, "%s", name);
        strupper(up);
        if (!ematch(up, h->pattern))
            continue;
        char full[FSI_PATHSIZE + 256];
        snprintf(full, sizeof full, "%s%s", d.path, name);
        FSI_pathid pid;
        if (FSI_getpathid(full, FSI_nullstr, 0, &pid) < 0 || !(pid.xs.valid & 1))
            continue;
        // Bigbuf is prepared before the name is placed in it. On failure the directory stays open
        // and h->local stays set, so the handle's owner can still close it.
        if (_initbuf(0, 0))
            return 8;
        bool dir = S_ISDIR(pid.xs.st.st_mode);
        e->attributes = (uint32_t)stat_attributes(&pid.xs.st);
        e->size = dir ? 0 : (uint32_t)pid.xs.st.st_size;
        e->time = (uint32_t)pid.xs.st.st_mtime_;
        e->milliseconds = 0;
        snprintf((char *)Bigbuf + 20, BigBufSize - 20, "%s", name);
        // The returned name lies in Bigbuf and lasts only until the buffer is used again, for
        // instance by the next request.
        e->name = (char *)Bigbuf + 20;
        if (!wild) {
            locclosedir(index);
            h->local = 0;
            h->drive = nullptr;
        }
        return 0;
    }
    locclosedir(index);
    // With local and drive cleared, t2_findnext returns 18 and FindFileClose has only memory to
    // free, so a slot reused by another search is not closed by mistake.
    h->local = 0;
    h->drive = nullptr;
    return 18;
}

} // namespace

namespace redir {

// Drops the entries still buffered. The search itself is not lost: _dos_findnext then asks the
// server again with the key in the record.
void forget_search_buffer() {
    Bigbuf_dircount = 0;
    Bigbuf_p = nullptr;
    Bigbuf_find_t = nullptr;
}

} // namespace redir

extern "C" {

int dosattr(unsigned fsiattr) {
    // Bits 0x02 and 0x04 keep their place, 0x01 moves to 0x20 and 0x40 to 0x01; others are
    // dropped. 0x43 gives 0x23.
    int a = (int)(fsiattr & 0x06);
    if (fsiattr & 0x01)
        a |= 0x20;
    if (fsiattr & 0x40)
        a |= 0x01;
    return a;
}

int _dos_findfirst(const char *path, unsigned attrs, find_t *r) {
    memset(r->reserved, 0, sizeof r->reserved);
    // Marks the record as finished until a search has really started, so that after an error
    // _dos_findnext returns 18.
    r->reserved[20] = (char)255;
    useent *e;
    const char *rest;
    int rc = search_drive(path, &e, &rest);
    if (rc)
        return rc;
    if (is_local(e)) {
        need_fsi();
        char joined[PATHFIX_SIZE], dir[PATHFIX_SIZE], pattern[PATHFIX_SIZE];
        if (pathfix(e, rest, joined, '/'))
            return 3;
        if ((rc = local_pattern(joined, dir, sizeof dir, pattern, sizeof pattern)))
            return rc;
        // Attributes of exactly 8 ask for the volume label. No directory is opened and byte 20
        // stays 255, so the label is the only result.
        if (attrs == 8) {
            FSI_pathid pid;
            struct svr5_statvfs vfs;
            struct utsname u;
            const char *def = uname(&u) == 0 ? u.nodename : "UNIX";
            const char *vol = FSI_getpathid(dir, FSI_nullstr, 0, &pid) >= 0
                                  ? GetVolumeName(&pid, def, &vfs, 1)
                                  : def;
            put_text(r->name, sizeof r->name, vol ? vol : def);
            strupper(r->name);
            return 0;
        }
        // The record has 13 bytes for the pattern, which is 12 characters and the terminator.
        if (strlen(pattern) > 12)
            return 2;
        int index;
        if ((rc = locopendir(dir, &index)))
            return rc;
        memcpy(r->reserved, pattern, strlen(pattern) + 1);
        uint32_t v = (uint32_t)index;
        // A local search lives entirely in the record: pattern at 0, state index at 14, attributes
        // at 19. The 2 in byte 20 serves _dos_findnext as index into diskuse and tells
        // _dos_findclose that a directory state must be released.
        memcpy(r->reserved + 14, &v, 4);
        r->reserved[19] = (char)attrs;
        r->reserved[20] = 2;
        return unixdir(r);
    }
    if (!e->conn)
        return 15;
    char joined[PATHFIX_SIZE];
    if (pathfix(e, rest, joined, '\\'))
        return 3;
    // A path without wildcards that checkpath accepts is searched for its contents: "\DOCS"
    // becomes "\DOCS\*.*". The 5 bytes required are the backslash, "*.*" and the terminator.
    if (!has_wild(joined) && checkpath(e, joined) == 0) {
        size_t n = strlen(joined);
        if (n + 5 > sizeof joined)
            return 3;
        snprintf(joined + n, sizeof joined - n, "%s*.*", n && joined[n - 1] == '\\' ? "" : "\\");
    }
    uxconn *c;
    if ((rc = newsrv(e->remote, &c, nullptr)))
        return rc;
    rc = send_search(c, e, joined, attrs, nullptr);
    int count = rc ? 0 : search_entries();
    if (count < 0) {
        ux_nbclose(c);
        return ERR_NETFAIL;
    }
    if (count == 0)
        return 18;
    Bigbuf_dircount = count;
    Bigbuf_p = Bigbuf + 40;
    // Set only now that an entry is certain; with no match the record stays at 255 and nsearch is
    // not raised.
    r->reserved[19] = (char)attrs;
    r->reserved[20] = (char)(e - diskuse);
    fill_find_t(r);
    Bigbuf_find_t = Bigbuf_dircount ? r : nullptr;
    e->nsearch++;
    return 0;
}

int _dos_findnext(find_t *r) {
    int di = (unsigned char)r->reserved[20];
    if (di == 255 || !diskuse || di >= NDISKUSE)
        return 18;
    useent *e = &diskuse[di];
    if (is_local(e))
        return unixdir(r);
    if (!e->conn)
        return 15;
    // Entries left from the last response are served without a request, provided they belong to
    // this record.
    if (Bigbuf_find_t == r && Bigbuf_dircount > 0) {
        fill_find_t(r);
        return 0;
    }
    uxconn *c;
    int rc = newsrv(e->remote, &c, nullptr);
    // The key is the record's first 21 bytes. It comes from the entry last handed out, so the
    // server continues after that one.
    char key[21];
    memcpy(key, r->reserved, 20);
    key[20] = r->reserved[20];
    int count = 0;
    if (!rc) {
        rc = send_search(c, e, nullptr, (unsigned char)r->reserved[19], key);
        count = rc ? 0 : search_entries();
        if (count < 0)
            ux_nbclose(c);
    }
    // An error, a malformed response and the plain end are all reported as 18. The 255 keeps a
    // later _dos_findclose from lowering nsearch a second time.
    if (count <= 0) {
        lower_search(e);
        r->reserved[20] = (char)255;
        return 18;
    }
    Bigbuf_dircount = count;
    Bigbuf_p = Bigbuf + 40;
    fill_find_t(r);
    Bigbuf_find_t = Bigbuf_dircount ? r : nullptr;
    return 0;
}

int _dos_findclose(find_t *r) {
    int di = (unsigned char)r->reserved[20];
    if (di == 2) {
        locclosedir(store_index(r));
    } else if (di != 255 && diskuse && di < NDISKUSE)
        lower_search(&diskuse[di]);
    r->reserved[20] = (char)255;
    if (Bigbuf_find_t == r)
        forget_search_buffer();
    return 0;
}

int t2_findfirst(const char *path, int level, FindEntry *entry, FindHandle *h) {
    if (level != 257)
        return 124;
    EndOfSearch = 0;
    entry->milliseconds = 0;
    useent *e;
    const char *rest;
    int rc = search_drive(path, &e, &rest);
    if (rc)
        return rc;
    if (is_local(e)) {
        need_fsi();
        char joined[PATHFIX_SIZE], dir[PATHFIX_SIZE], pattern[PATHFIX_SIZE];
        if (pathfix(e, rest, joined, '/'))
            return 3;
        if ((rc = local_pattern(joined, dir, sizeof dir, pattern, sizeof pattern)))
            return rc;
        int index;
        if ((rc = locopendir(dir, &index)))
            return rc;
        size_t n = strlen(pattern) + 1;
        if (!(h->pattern = (char *)lmmalloc(n))) {
            // h->local is not set yet, so the caller's cleanup would not find this directory; it
            // has to be closed here.
            locclosedir(index);
            return 8;
        }
        memcpy(h->pattern, pattern, n);
        h->drive = e;
        h->local = index + 1;
        return t2_unixdir(h, entry);
    }
    if (!e->conn)
        return 15;
    char joined[PATHFIX_SIZE];
    if (pathfix(e, rest, joined, '\\'))
        return 3;
    size_t n = strlen(joined);
    // A final "\*.*" is shortened to "\*": "\DOCS\*.*" has 9 characters, and cutting at index 7
    // leaves "\DOCS\*".
    if (n >= 4 && strcmp(joined + n - 4, "\\*.*") == 0)
        joined[n - 2] = 0;
    else if (!has_wild(joined) && checkpath(e, joined) == 0) {
        if (n + 3 > sizeof joined)
            return 3;
        snprintf(joined + n, sizeof joined - n, "%s*", n && joined[n - 1] == '\\' ? "" : "\\");
    }
    uxconn *c;
    if ((rc = newsrv(e->remote, &c, nullptr)))
        return rc;
    char conv[2 * PATHFIX_SIZE + 2];
    snprintf(conv, sizeof conv, "%s", joined);
    char work[8];
    ServerToClientCodeSetConv(conv, work);
    unsigned char params[12 + sizeof conv];
    size_t cl = strlen(conv) + 1;
    put16(params, 0x16);
    put16(params + 2, c->maxbuf / 72 - 2);
    put16(params + 4, 20);
    put16(params + 6, 257);
    put32(params + 8, 0);
    memcpy(params + 12, conv, cl);
    T2Params tp = {};
    if ((rc = t2_exchange(c, e, 1, params, 12 + cl, true, &tp)))
        return rc;
    // Makes this the current remote search of the process. Handles of earlier remote searches no
    // longer match DirHandle and get 18.
    DirHandle = tp.sid;
    h->sid = tp.sid;
    h->drive = e;
    h->local = 0;
    h->resume = 0;
    rc = take_batch(tp, h, entry);
    if (rc == ERR_NETFAIL)
        ux_nbclose(c);
    return rc;
}

int t2_findnext(int level, FindEntry *entry, FindHandle *h) {
    if (level != 257)
        return 124;
    entry->milliseconds = 0;
    // Covers both a local search that has ended, where drive is null, and a pointer outside the
    // drive table.
    if (!h->drive || !diskuse || h->drive < diskuse || h->drive >= diskuse + NDISKUSE)
        return 18;
    if (is_local(h->drive))
        return t2_unixdir(h, entry);
    useent *e = h->drive;
    if (!e->conn)
        return 15;
    if (h->sid != DirHandle)
        return 18;
    if (SearchCount > 0) {
        // The first 4 bytes of an entry give the distance to the next: from offset 0, a step of 96
        // leads to 96. If the chain stops before the count does, the rest of the count is dropped
        // and the server is asked for more.
        uint32_t step = get32(finddata + h->entry);
        if (step == 0 || (uint64_t)h->entry + step >= findlen) {
            SearchCount = 0; // the walk ends inside this response
        } else {
            h->entry += step;
            if (!fill_entry(h->entry, entry)) {
                ux_nbclose(e->conn);
                return ERR_NETFAIL;
            }
            SearchCount--;
            return 0;
        }
    }
    uxconn *c;
    if (EndOfSearch || newsrv(e->remote, &c, nullptr))
        return 18;
    char conv[2 * sizeof LastName + 2];
    snprintf(conv, sizeof conv, "%s", LastName);
    char work[8];
    ServerToClientCodeSetConv(conv, work);
    unsigned char params[12 + sizeof conv];
    // The length includes the terminator. With no last name nothing is appended, and the
    // parameters end after their 12 fixed bytes.
    size_t cl = LastName[0] ? strlen(conv) + 1 : 0;
    put16(params, h->sid);
    put16(params + 2, c->maxbuf / 72 - 2);
    put16(params + 4, 257);
    put32(params + 6, h->resume);
    put16(params + 10, 8);
    memcpy(params + 12, conv, cl);
    T2Params tp = {};
    int rc = t2_exchange(c, e, 2, params, 12 + cl, false, &tp);
    if (rc)
        return rc;
    rc = take_batch(tp, h, entry);
    if (rc == ERR_NETFAIL)
        ux_nbclose(c);
    return rc;
}

int t2_findclose(FindHandle *h) {
    if (!h->drive || !diskuse || h->drive < diskuse || h->drive >= diskuse + NDISKUSE)
        return 18;
    useent *e = h->drive;
    if (!e->conn)
        return 15;
    uxconn *c;
    // Only the current remote search can be closed at the server; for an older handle nothing is
    // sent.
    if (h->sid != DirHandle || newsrv(e->remote, &c, nullptr))
        return 18;
    int rc = _initbuf(SMBfindclose2, 0);
    if (rc)
        return rc;
    put16(Bigbuf + 10, 3);
    put16(Bigbuf + 24, e->tid);
    Req q;
    q.words(1);
    q.word(0, h->sid);
    rc = sndrcv(c, q.finish(), 0, nullptr);
    return rc ? rc : errmap();
}

int FindFileFirst(const char *path, FindEntry *entry, FindHandle **out) {
    // The zeroed handle lets the error path tell what was set up: local is nonzero only while a
    // directory is open. *out is written on success alone.
    FindHandle *h = (FindHandle *)lmcalloc(1, sizeof *h);
    if (!h)
        return 8;
    int rc = t2_findfirst(path, 257, entry, h);
    if (rc) {
        if (h->local)
            locclosedir(h->local - 1);
        lmfree(h->pattern);
        lmfree(h);
        return rc;
    }
    *out = h;
    return 0;
}

int FindFileNext(FindHandle *h, FindEntry *entry) {
    return t2_findnext(257, entry, h);
}

void FindFileClose(FindHandle *h) {
    if (!h)
        return;
    // local is tested first because a running local search also has a drive. The result of
    // t2_findclose is ignored, and the handle is freed in either case.
    if (h->local)
        locclosedir(h->local - 1);
    else if (h->drive && !is_local(h->drive))
        t2_findclose(h);
    lmfree(h->pattern);
    lmfree(h);
}

} // extern "C"
