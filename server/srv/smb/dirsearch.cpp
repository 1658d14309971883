// Directory searches. Buffers come from the server's buffer pool, which may move them (the search
// keeps offsets, never pointers into its buffer) or take them back under memory pressure.
#include <ctype.h>
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/name83.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/paths.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"
#include "core/scnts.h"

namespace {

// Marks a buffer that came from Gc. release_buf needs it to pick the matching free function, and
// dirsearch_reclaim skips buffers without it.
constexpr uint32_t kPoolBuf = 0x01;
constexpr uint32_t kHdr = 14; // inode u64, offset u32, record length u16

// Links the searches of all tables for dirsearch_reclaim, which starts at ghead. make_recent moves
// a used search to the tail so that its buffer is taken last.
DirSearch *ghead, *gtail;
bool reclaim_registered;

uint32_t crc_table[256];
bool crc_ready;

void crc_init() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    crc_ready = true;
}

// Leaves the start value and the final inversion to the caller, so that one checksum can run over
// several pieces, as dirsearch_crc does with inode and name.
uint32_t crc_update(uint32_t c, const unsigned char *p, size_t n) {
    if (!crc_ready)
        crc_init();
    for (size_t i = 0; i < n; i++)
        c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

// Records may start at any byte offset, so the value is copied out and not read through a cast
// pointer.
uint64_t get64(const char *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
uint16_t get16(const char *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A record that lies wholly inside the batch, with a NUL-terminated name.
bool valid_rec(const DirSearch *s, int64_t off) {
    // With bytes at 0 this fails for any offset, so an emptied batch has no valid record even
    // while its buffer is still allocated.
    if (!s->buf || off < 0 || uint64_t(off) + kHdr >= s->bytes)
        return false;
    const char *r = s->buf + off;
    uint32_t len = get16(r + 12);
    // A length of 14 or less would leave no room for a name, and advance adds this length to the
    // offset, so it must also be more than zero to make progress.
    if (len <= kHdr || uint64_t(off) + len > s->bytes)
        return false;
    return memchr(r + kHdr, 0, len - kHdr) != nullptr;
}

// A search that is not linked has null links and is neither head nor tail, so removing it changes
// nothing.
void glist_remove(DirSearch *s) {
    if (s->gprev)
        s->gprev->gnext = s->gnext;
    else if (ghead == s)
        ghead = s->gnext;
    if (s->gnext)
        s->gnext->gprev = s->gprev;
    else if (gtail == s)
        gtail = s->gprev;
    s->gnext = s->gprev = nullptr;
}
void glist_back(DirSearch *s) {
    s->gprev = gtail;
    s->gnext = nullptr;
    if (gtail)
        gtail->gnext = s;
    else
        ghead = s;
    gtail = s;
}
void glist_front(DirSearch *s) {
    s->gnext = ghead;
    s->gprev = nullptr;
    if (ghead)
        ghead->gprev = s;
    else
        gtail = s;
    ghead = s;
}
void slist_remove(SearchTable *t, DirSearch *s) {
    if (s->sprev)
        s->sprev->snext = s->snext;
    else if (t->head == s)
        t->head = s->snext;
    if (s->snext)
        s->snext->sprev = s->sprev;
    else if (t->tail == s)
        t->tail = s->sprev;
    s->snext = s->sprev = nullptr;
}
void slist_front(SearchTable *t, DirSearch *s) {
    s->snext = t->head;
    s->sprev = nullptr;
    if (t->head)
        t->head->sprev = s;
    else
        t->tail = s;
    t->head = s;
}
void slist_back(SearchTable *t, DirSearch *s) {
    s->sprev = t->tail;
    s->snext = nullptr;
    if (t->tail)
        t->tail->snext = s;
    else
        t->head = s;
    t->tail = s;
}

// The two lists run in opposite directions: the front of the table list is the most recent search,
// while in the global list it is the back. alloc_slot reuses the table's tail and
// dirsearch_reclaim begins at ghead, so both take the longest unused search first.
void make_recent(DirSearch *s) {
    if (!s->table)
        return;
    slist_remove(s->table, s);
    slist_front(s->table, s);
    glist_remove(s);
    glist_back(s);
}

// Leaves dirpos and lostoff alone, so the caller decides where reading goes on. It also clears
// eod, which lets read_batch read again; a caller that wants the search to stay ended has to set
// eod afterwards.
void release_buf(DirSearch *s) {
    if (s->buf) {
        if (s->flags & kPoolBuf)
            Gc.free(s->buf);
        else
            lmfree(s->buf);
    }
    s->buf = nullptr;
    s->bufsize = 0;
    s->bytes = 0;
    s->curoff = -1;
    s->flags &= ~kPoolBuf;
    s->eod = 0;
}

uint32_t wanted_size(const DirSearch *s) {
    uint64_t dsize = s->dir ? uint64_t(s->dir->xs.st.st_size) : 0;
    // Gives the directory size rounded up to 512 bytes plus one more block: 4096 gives 4608, and 0
    // gives 512.
    uint64_t n = ((dsize + 1023) / 512) * 512;
    uint32_t maxsize = srv_param(SC_MAXDIRECTORYBUFFERSIZE, 32768);
    if (maxsize < 1024)
        maxsize = 1024;
    if (n > maxsize)
        n = maxsize;
    if (n < 512)
        n = 512;
    return uint32_t(n);
}

// Reads the next batch from the directory position.
void read_batch(DirSearch *s) {
    if (!s->dir)
        return;
    uint32_t size = wanted_size(s);
    // The directory may have grown or shrunk since the last batch, so a buffer of another size is
    // replaced.
    if (s->buf && s->bufsize != size)
        release_buf(s);
    if (!s->buf) {
        // The pool is given the address of s->buf, not a local copy, because it may move the
        // buffer later.
        void **handle = reinterpret_cast<void **>(&s->buf);
        if (Gc.alloc(size, handle)) {
            s->flags |= kPoolBuf;
        } else {
            // The ordinary heap is the fallback when the pool has nothing; without kPoolBuf set,
            // such a buffer stays with the search until release_buf.
            s->buf = static_cast<char *>(lmmalloc(size));
            if (!s->buf) {
                s->eod = 1;
                return;
            }
        }
        s->bufsize = size;
    }
    // A batch without a usable first record is skipped and the next one read. The limit of 8 keeps
    // a directory that goes on giving such batches from holding the server here.
    for (int tries = 0; tries < 8 && !s->eod; tries++) {
        int used = 0, end = 0;
        // FSI_getdents moves dirpos on, so the start of the batch is kept for dirsearch_reclaim,
        // which has to read the same batch again.
        s->batchpos = s->dirpos;
        if (FSI_getdents(s->dir, s->buf, int(s->bufsize), &s->dirpos, int(s->namemode), &used,
                         &end) != 0) {
            s->eod = 1;
            break;
        }
        // The end may come together with the last records, so eod only stops further reads; the
        // entries in this batch are still handed out.
        if (end)
            s->eod = 1;
        if (used > 0 && uint32_t(used) <= s->bufsize) {
            s->bytes = uint32_t(used);
            s->curoff = valid_rec(s, 0) ? 0 : -1;
            if (s->curoff < 0)
                s->bytes = 0;
            else
                break;
        }
    }
    // Goes back to the record that was current when the buffer was taken. If the batch read now
    // has no valid record at that offset, the search stays at the first record of the batch.
    if (s->lostoff >= 0) {
        if (s->bytes && valid_rec(s, s->lostoff))
            s->curoff = s->lostoff;
        s->lostoff = -1;
    }
}

// Moves to the next entry, reading the next batch when the buffered one is used up.
void advance(DirSearch *s) {
    if (s->bytes && s->curoff >= 0) {
        int64_t next = int64_t(s->curoff) + get16(s->buf + s->curoff + 12);
        if (valid_rec(s, next)) {
            s->curoff = int32_t(next);
            return;
        }
        // The batch is used up. Setting bytes to 0 is what allows the read below; once eod is set
        // too, curoff stays at -1 and the search is over.
        s->bytes = 0;
        s->curoff = -1;
    }
    if (!s->bytes && !s->eod)
        read_batch(s);
}

// After memory pressure took the buffer, the same batch is read again.
void refill(DirSearch *s) {
    // A lostoff of 0 or more tells a buffer that was taken away from one that was never read or
    // already used up. Methods that look at curoff call this first.
    if (!s->buf && s->lostoff >= 0 && s->dir)
        read_batch(s);
}

bool cur_matches(const DirSearch *s, const ResumeSlot &want) {
    if (s->curoff < 0)
        return false;
    const char *r = s->buf + s->curoff;
    // The checksum covers the name as well, so a second link to the same inode, or an inode reused
    // under another name, does not count as the entry.
    return get64(r) == want.ino && dirsearch_crc(get64(r), r + kHdr) == want.crc;
}

// release_buf has to come first: it clears eod, without which read_batch would read nothing.
void restart(DirSearch *s) {
    release_buf(s);
    s->dirpos = 0;
    s->lostoff = -1;
    read_batch(s);
}

bool join(char *out, size_t size, const char *dir, const char *name, size_t *nameoff);

// The current entry is still in the directory (a buffered batch may be older than a delete).
bool cur_exists(const DirSearch *s) {
    const char *r = s->buf + s->curoff;
    char path[FSI_PATHSIZE];
    FSI_pathid p;
    // Comparing the inode also catches a name that was deleted and then created again as another
    // file.
    return s->dirpath && join(path, sizeof path, s->dirpath, r + kHdr, nullptr) &&
           FSI_getpathid(path, FSI_nullstr, 0, &p) == 0 && p.xs.valid && p.xs.st.st_ino == get64(r);
}

// Walks from the current place to the entry with the wanted key; false when the directory ends.
bool walk_to(DirSearch *s, const ResumeSlot &want) {
    if (s->curoff < 0 && !s->bytes && !s->eod)
        read_batch(s);
    while (s->curoff >= 0) {
        if (cur_matches(s, want)) {
            if (cur_exists(s))
                return true;
            // The entry was found in the batch but is gone from the directory, so this gives false
            // too and leaves the caller to choose a new place.
            return false;
        }
        advance(s);
    }
    return false;
}

bool is_dots(const char *n) {
    return (n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0);
}

// Joins the directory and a name into out; false when too long.
bool join(char *out, size_t size, const char *dir, const char *name, size_t *nameoff) {
    size_t dl = strlen(dir), nl = strlen(name);
    bool root = dl == 1 && dir[0] == '/';
    // Counts the separator and the closing NUL: "/srv" and "a" need 7 bytes, while "/" and "a"
    // need 3 because the root already is the separator.
    size_t need = (root ? 1 : dl + 1) + nl + 1;
    if (need > size)
        return false;
    size_t at = root ? 0 : dl;
    memcpy(out, dir, at);
    out[at++] = '/';
    memcpy(out + at, name, nl + 1);
    if (nameoff)
        *nameoff = at;
    return true;
}

// The name the client gets, converted as the client will send it back, resolves to this entry.
bool client_name_resolves(const DirSearch *s, const char *shown, const FSI_pathid *entry) {
    if (is_dots(shown))
        return false;
    SmbRequest *req = srv_curreq();
    char name[DIRSEARCH_NAMESIZE];
    size_t n = strnlen(shown, sizeof name - 1);
    memcpy(name, shown, n);
    name[n] = 0;
    // The conversion works in place on a copy, so the name shown to the client stays as it is. Its
    // result is checked again below, since it may have become a dot name or gained a slash.
    if (req)
        tounixpath(req, name);
    if (is_dots(name) || strchr(name, '/'))
        return false;
    char path[FSI_PATHSIZE];
    size_t off = 0;
    if (!join(path, sizeof path, s->dirpath, name, &off))
        return false;
    FSI_pathid chk;
    if (FSI_getpathid(path, path + off, int(s->namemode), &chk) != 0 || !chk.xs.valid)
        return false;
    // Device and inode must both agree. Two names that look the same to the client could otherwise
    // lead it to the wrong file, so an entry that fails here is left out of the listing.
    return chk.xs.st.st_dev == entry->xs.st.st_dev && chk.xs.st.st_ino == entry->xs.st.st_ino;
}

void mapping_separator(char out[8]) {
    memset(out, 0, 8);
    // Copies at most 7 bytes, so the eighth stays 0 and ends the string; an unset separator
    // becomes "~".
    if (Scnts)
        memcpy(out, Scnts + SC_MAPPINGSEPARATOR, 7);
    if (!out[0])
        out[0] = '~';
}

} // namespace

uint32_t crc32_block(const void *data, size_t len) {
    return ~crc_update(0xFFFFFFFFu, static_cast<const unsigned char *>(data), len);
}

// Takes only the low 32 bits of the inode, in a fixed byte order. Inodes that differ only above
// those bits give the same value for the same name.
uint32_t dirsearch_crc(uint64_t ino, const char *name) {
    unsigned char b[4] = {uint8_t(ino), uint8_t(ino >> 8), uint8_t(ino >> 16), uint8_t(ino >> 24)};
    uint32_t c = crc_update(0xFFFFFFFFu, b, 4);
    c = crc_update(c, reinterpret_cast<const unsigned char *>(name), strlen(name));
    return ~c;
}

int dirsearch_reclaim(int bytes) {
    int freed = 0;
    // Stops once enough is freed. Searches are not unlinked here, so gnext stays valid after
    // release_buf.
    for (DirSearch *s = ghead; s && freed < bytes; s = s->gnext) {
        if (!(s->flags & kPoolBuf) || !s->buf)
            continue;
        freed += int(s->bufsize);
        // The batch is read again from where it was read, so no entry is lost.
        int32_t cur = s->curoff;
        bool had = s->bytes != 0;
        release_buf(s);
        if (had) {
            s->dirpos = s->batchpos;
            // refill uses this offset to return to the same record; -1 means there was no current
            // record to return to.
            s->lostoff = cur >= 0 ? cur : -1;
        }
    }
    return freed;
}

extern "C" void *dirsearch_newtable(void) {
    SearchTable *t = static_cast<SearchTable *>(lmcalloc(1, sizeof(SearchTable)));
    if (t)
        t->slots = LowMap.newptrmap(DIRSEARCH_SLOTS);
    if (!t || !t->slots) {
        lmfree(t);
        seterror(0xC000003A, 1, 3);
        return nullptr;
    }
    if (!reclaim_registered) {
        ghead = gtail = nullptr;
        reclaim_registered = Gc.addreclaim(dirsearch_reclaim) == 0;
    }
    return t;
}

extern "C" void dirsearch_freetable(void *table) {
    SearchTable *t = static_cast<SearchTable *>(table);
    if (!t)
        return;
    // dirsearch_close unlinks the head, which moves the loop on. It also uses the slot map, so the
    // map is freed only afterwards.
    while (t->head)
        dirsearch_close(t->head);
    LowMap.freeptrmap(t->slots);
    lmfree(t);
}

namespace {

// Takes a free slot or, when there is none, the table's least recently used search. A reused
// search keeps its address, so holders of the old pointer must check it with dirsearch_live.
DirSearch *alloc_slot(SearchTable *t) {
    DirSearch *s = nullptr;
    // Stores null first to reserve an index, then puts the search in once it is allocated. Map
    // indexes start at 1 and slot numbers at 0, hence the shift by one.
    int idx = LowMap.putptr(t->slots, nullptr);
    if (idx >= 1 && idx <= DIRSEARCH_SLOTS) {
        s = static_cast<DirSearch *>(lmcalloc(1, sizeof(DirSearch)));
        if (!s) {
            LowMap.delptr(t->slots, idx);
            return nullptr;
        }
        s->sid = uint8_t(idx - 1);
        s->lostoff = -1;
        s->curoff = -1;
        LowMap.updptr(t->slots, idx, s);
    } else {
        if (idx > 0)
            LowMap.delptr(t->slots, idx);
        s = t->tail;
        if (!s)
            return nullptr;
        if (s->dir)
            FSI_close(s->dir);
        s->dir = nullptr;
        release_buf(s);
        s->dirpos = 0;
        s->spare = 0;
        s->lostoff = -1;
        // The low four bits name the slot and the high four count its reuses: 0x03 becomes 0x13,
        // and after 0xF3 comes 0x03 again. dirsearch_find thus sees that an old id no longer fits,
        // until the count wraps.
        s->sid = uint8_t(s->sid + 16);
        slist_remove(t, s);
        glist_remove(s);
        lmfree(s->dirpath);
        s->dirpath = nullptr;
        lmfree(s->sparestr);
        s->sparestr = nullptr;
        lmfree(s->lastname);
        s->lastname = nullptr;
        s->dots = 0;
        s->t2flags = 0;
        s->lastpos = 0;
    }
    static uint32_t serials;
    // Each open gets a new number, which tells it from an earlier search held in the same
    // structure.
    s->serial = ++serials;
    s->dotlimit = -1;
    lmfree(s->resume);
    s->resume = nullptr;
    s->rcap = 0;
    s->rindex = 0;
    slist_front(t, s);
    glist_back(s);
    s->table = t;
    return s;
}

} // namespace

DirSearch *dirsearch_open(SearchTable *t, FSI_pathid *dir, int namemode) {
    if (!t) {
        seterror(0xC000003A, 1, 3);
        return nullptr;
    }
    // Checked before a slot is taken, so a refused caller does not push out another client's
    // search.
    if (unixaccess(dir, UNIX_READ) != 0) {
        seterror(0, 0, 0);
        seterror(0xC0000022, 1, 5);
        return nullptr;
    }
    DirSearch *s = alloc_slot(t);
    if (!s) {
        seterror(0xC000003A, 1, 3);
        return nullptr;
    }
    s->dirpath = lmstrdup(dir->fullpath);
    FSI_fid *fid = nullptr;
    if (!s->dirpath || FSI_open(dir, nullptr, 0, FSI_MAINDATA, 0, &fid) != 0 || !fid) {
        // dirsearch_close copes with the half-built search: it skips a null dir and also gives the
        // slot back.
        dirsearch_close(s);
        seterror(0, 0, 0);
        seterror(0xC000003A, 1, 3);
        return nullptr;
    }
    s->dir = fid;
    s->namemode = uint32_t(namemode);
    SmbRequest *req = srv_curreq();
    s->pid = req ? req->pid : 0;
    s->uid = request_uid(req);
    s->rindex = 0;
    s->dirpos = 0;
    s->eod = 0;
    read_batch(s);
    return s;
}

void dirsearch_close(DirSearch *s) {
    if (!s)
        return;
    if (s->table) {
        slist_remove(s->table, s);
        void *o = LowMap.getptr(s->table->slots, (s->sid & 0x0F) + 1);
        // The slot is cleared only if it still holds this search.
        if (o == s)
            LowMap.delptr(s->table->slots, (s->sid & 0x0F) + 1);
    }
    glist_remove(s);
    release_buf(s);
    if (s->dir)
        FSI_close(s->dir);
    lmfree(s->resume);
    lmfree(s->sparestr);
    lmfree(s->lastname);
    lmfree(s->dirpath);
    lmfree(s);
}

void dirsearch_closepid(SearchTable *t, uint16_t pid) {
    if (!t)
        return;
    for (DirSearch *s = t->head; s;) {
        // The next link is read first because closing frees s.
        DirSearch *next = s->snext;
        if (s->pid == pid)
            dirsearch_close(s);
        s = next;
    }
}

void dirsearch_closeuid(SearchTable *t, uint16_t uid) {
    if (!t)
        return;
    for (DirSearch *s = t->head; s;) {
        DirSearch *next = s->snext;
        if (s->uid == uid)
            dirsearch_close(s);
        s = next;
    }
}

// Gives the next entry that matches and that the client can open by the name shown. The result is
// the index to continue from, or 0. Since 0 also comes with the last entry, callers have to look
// at name[0]: it is empty only when no entry was found.
int dirsearch_next(DirSearch *s, char *name, FSI_pathid *path, MatchFunc match, const char *pattern,
                   char *name83) {
    name[0] = 0;
    if (name83)
        name83[0] = 0;
    refill(s);
    uint32_t nsm = srv_param(SC_NAMESPACEMAPPING, 3);
    int width = int(srv_param(SC_UNIQUESUFFIXLENGTH, 3));
    bool mixed = srv_param(SC_MIXEDCASESUPPORT, 0) != 0;
    while (s->curoff >= 0) {
        const char *rec = s->buf + s->curoff;
        uint64_t ino = get64(rec);
        char real[DIRSEARCH_NAMESIZE];
        // The name is copied out because the buffer may move or be taken during the lookups below.
        size_t rl = strnlen(rec + kHdr, sizeof real - 1);
        memcpy(real, rec + kHdr, rl);
        real[rl] = 0;
        char alias[16] = {};
        bool have_alias = false;
        const char *shown = real;
        bool dots = is_dots(real);
        if (dots && !s->dots) {
            advance(s);
            // Without resume slots the index counts directory records, skipped ones included,
            // because dirsearch_seek gets back by stepping over that many records.
            if (!s->resume)
                s->rindex++;
            continue;
        }
        if (!dots && (name83 || ((s->namemode == 1 || s->namemode == 2) && (nsm & 0x01)))) {
            BOOLEAN blanks = 0;
            // A name that is already legal 8.3 without blanks needs no alias and is shown as it
            // is.
            if (!RtlIsNameLegalDOS8Dot3(real, &blanks) || blanks) {
                have_alias = RtlGenerate8dot3Name(real, ino, 0, width, alias) == 0 && alias[0];
                if (s->namemode == 1 && (nsm & 0x01) && have_alias)
                    shown = alias;
            }
        }
        char ntname[260] = {};
        if (!dots && s->namemode == 2 && (nsm & 0x02) && !RtlIsNameLegalNtName(real)) {
            char sep[8];
            mapping_separator(sep);
            if (RtlGenerateNtName(real, ino, 0, sep, width, ntname) == 0 && ntname[0])
                shown = ntname;
        }
        // In mode 2 a pattern may also hit the 8.3 alias, but only for a name that is legal as an
        // NT name; the client still gets the long name.
        bool accept = !match || !pattern || !*pattern || match(shown, pattern) ||
                      (s->namemode == 2 && (nsm & 0x01) && have_alias && match(alias, pattern) &&
                       RtlIsNameLegalNtName(real));
        if (accept) {
            char full[FSI_PATHSIZE];
            // The batch may be older than a delete, so the entry is looked up now; this also fills
            // path for the caller.
            accept = join(full, sizeof full, s->dirpath, real, nullptr) &&
                     FSI_getpathid(full, FSI_nullstr, 0, path) == 0 && path->xs.valid;
        }
        char out[DIRSEARCH_NAMESIZE];
        if (accept) {
            size_t n = strnlen(shown, sizeof out - 1);
            memcpy(out, shown, n);
            out[n] = 0;
            if (s->namemode == 2 && (nsm & 0x02) && !mixed)
                for (char *p = out; *p; p++)
                    *p = char(tolower(static_cast<unsigned char>(*p)));
            // The dot entries skip the round trip, since client_name_resolves refuses them.
            accept = dots || client_name_resolves(s, out, path);
        }
        if (!accept) {
            advance(s);
            if (!s->resume)
                s->rindex++;
            continue;
        }
        memcpy(name, out, strlen(out) + 1);
        // 13 bytes hold the longest alias: 8 characters, the dot, 3 more and the NUL.
        if (name83)
            memcpy(name83, have_alias ? alias : "", have_alias ? 13 : 1);
        // Moves on before the resume slot is filled, because the slot stores the following entry,
        // where the search is to continue. If there is none, this was the last entry and 0 is
        // returned with name filled in.
        advance(s);
        if (s->curoff < 0)
            return 0;
        if (s->resume) {
            uint32_t low = s->rindex & 0xFF;
            // The slots are used up: the entry is still handed out, but with no index to continue
            // from.
            if (low >= s->rcap)
                return 0;
            const char *cur = s->buf + s->curoff;
            uint64_t gave = path->xs.st.st_ino;
            // The first pair is the place to continue and serves dirsearch_seek; the second is the
            // entry just given and serves dirsearch_findkey.
            s->resume[low] = {get64(cur), dirsearch_crc(get64(cur), cur + kHdr), gave,
                              dirsearch_crc(gave, name)};
            // The high byte counts calls of dirsearch_setresume and the low byte is the slot plus
            // one: the first entry after the second call gets 0x0201.
            s->rindex = uint16_t(s->resets << 8 | (low + 1));
            return s->rindex;
        }
        s->rindex++;
        return s->rindex;
    }
    if (s->dir)
        FSI_mpxclose(s->dir);
    return 0;
}

// Only the index steps back; curoff stays on the later record.
void dirsearch_unget(DirSearch *s) {
    if (s->resume && (s->rindex & 0xFF))
        s->rindex = uint16_t((s->rindex & 0xFF00) | ((s->rindex & 0xFF) - 1));
}

void dirsearch_setresume(DirSearch *s, int n) {
    if (n < 0)
        n = 0;
    if (n > 255)
        n = 255; // the index has one byte
    // Changes the high byte of the indexes that follow, so they differ from those given before. If
    // no memory is left below, the old slots stay in use.
    s->resets++;
    s->rindex = uint16_t(s->resets << 8);
    if (s->resume && s->rcap >= n)
        return;
    ResumeSlot *r = static_cast<ResumeSlot *>(lmcalloc(size_t(n ? n : 1), sizeof(ResumeSlot)));
    if (!r)
        return;
    lmfree(s->resume);
    s->resume = r;
    s->rcap = uint16_t(n);
}

// Clients send back 32 bits of a 64-bit inode; the name tells apart entries that share them.
int dirsearch_findkey(DirSearch *s, uint64_t key, const char *name) {
    if (!s->resume)
        return 0;
    int k = int(s->rindex & 0xFF) - 1;
    if (k < 0 || k >= s->rcap)
        return 0;
    uint32_t want = uint32_t(key);
    // Remembers the newest slot whose inode fits, as the answer when the name agrees with none of
    // them.
    int first = -1;
    for (int j = k; j >= 0; j--) {
        const ResumeSlot &r = s->resume[j];
        if (uint32_t(r.gave) != want)
            continue;
        if (first < 0)
            first = j;
        if (!name || r.gavecrc == dirsearch_crc(r.gave, name)) {
            first = j;
            break;
        }
    }
    return first < 0 ? 0 : (s->rindex & 0xFF00) | (first + 1);
}

void dirsearch_seek(DirSearch *s, int index) {
    refill(s);
    int low = index & 0xFF;
    if (s->resume) {
        // Index 0 is what dirsearch_next gives with the last entry, so nothing is left to hand
        // out.
        if (low == 0) {
            s->curoff = -1;
            return;
        }
        if (low - 1 >= s->rcap) {
            release_buf(s);
            // Has to follow release_buf, which clears eod.
            s->eod = 1;
            return;
        }
        ResumeSlot want = s->resume[low - 1];
        // Usual case of a client that continues where it stopped: the search already stands on the
        // wanted entry.
        if (cur_matches(s, want) && cur_exists(s))
            return;
        // Notes whether reading has gone past the start of the directory. Only then can the entry
        // lie before the current place and make a second walk from the start worthwhile.
        bool second = s->dirpos != 0 || (s->dir && s->dir->offset != 0);
        if (s->bytes && s->curoff < 0)
            s->curoff = 0;
        if (walk_to(s, want))
            return;
        release_buf(s);
        s->dirpos = 0;
        if (second) {
            read_batch(s);
            if (walk_to(s, want))
                return;
        }
        // The wanted entry is gone, so the listing begins again: the client may see names twice,
        // but none is skipped.
        restart(s);
        return;
    }
    if (index == 0) {
        s->curoff = -1;
        return;
    }
    release_buf(s);
    s->dirpos = 0;
    s->rindex = uint16_t(index);
    read_batch(s);
    // Steps over index records from the start. If the directory has become shorter than that, the
    // search starts over.
    for (int k = 0; k < index; k++) {
        if (s->curoff < 0) {
            restart(s);
            return;
        }
        advance(s);
    }
    if (s->curoff < 0)
        restart(s);
}

// s may already be freed, so its address is only compared; the serial is read through the list's
// own pointer.
bool dirsearch_live(SearchTable *t, const DirSearch *s, uint32_t serial) {
    for (DirSearch *o = t ? t->head : nullptr; o; o = o->snext)
        if (o == s)
            return o->serial == serial;
    return false;
}

int dirsearch_sid(DirSearch *s) {
    return s->sid;
}

DirSearch *dirsearch_find(SearchTable *t, int id, int *stale) {
    if (stale)
        *stale = 0;
    int slot = id & 0x0F;
    void *o = t && slot < DIRSEARCH_SLOTS ? LowMap.getptr(t->slots, slot + 1) : MAP_NONE;
    if (o == MAP_NONE || !o) {
        seterror(0xC0000008, 1, 3);
        return nullptr;
    }
    DirSearch *s = static_cast<DirSearch *>(o);
    // The slot is in use but the reuse count differs: the client's search was pushed out by a
    // newer one, which stale reports.
    if (s->sid != uint8_t(id)) {
        seterror(0xC0000008, 1, 3);
        if (stale)
            *stale = 1;
        srv_count(SC_DIRREUSES, 1);
        return nullptr;
    }
    // Goes back to the first record of the batch, because dirsearch_seek walks forward and the
    // client may ask for an entry already passed. When the buffer was taken away, the place refill
    // returns to is moved instead.
    if (s->bytes)
        s->curoff = valid_rec(s, 0) ? 0 : -1;
    else if (s->lostoff >= 0)
        s->lostoff = 0;
    make_recent(s);
    return s;
}

// Opposite of make_recent: this search becomes the first that alloc_slot reuses and the first
// whose buffer is reclaimed.
void dirsearch_demote(SearchTable *t, DirSearch *s) {
    if (!t || !s)
        return;
    slist_remove(t, s);
    slist_back(t, s);
    glist_remove(s);
    glist_front(s);
}
