// Extended attributes in side files: the side-file name, the 92-byte header with its free-slot
// table, the record walk (every record is checked before use: side files sit in shared
// directories) and the read and update of FSI_getextattr and FSI_setextattr.
#include "fsipriv.h"

#include "core/alloc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Loads a whole side file into one shared buffer, checks it, and describes its records by their
// offsets in that buffer. A read closes the file right after loading and builds the reply from the
// buffer. An update edits the buffer in place and writes everything back, holding the lock from
// ea_open to ea_close. The record list must be rebuilt whenever an edit adds, removes or moves a
// record.
constexpr int kHeader = 92;
constexpr int kSlots = 10;
// Fixed part of a record: flags and name length (1 byte each), value length (2), two zero words
// (8) and the record length (4). The name, a NUL and the value follow.
constexpr uint32_t kRecHdr = 16;
// Limits a loaded data area so that its offsets fit the signed 32-bit slot fields.
constexpr size_t kMaxData = size_t(1) << 30;

FSI_gea geaall_entry = {1, "*"};
FSI_gealist FSI_geaall = {10, 1, &geaall_entry};

// Holds the data area without the header. Growing may move it, so records are remembered by offset
// and not by pointer.
unsigned char *FSI_bigbuf;
size_t bigbuf_size;

// Builds the value byte by byte, low byte first, so the file format depends on neither the host's
// byte order nor alignment: 92 is stored as 5C 00 00 00.
uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
void put32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// count is the number of live attributes. A slot names a deleted record by data-area offset and
// length, and offset -1 means the slot is unused. deleted counts the deleted records that found no
// unused slot.
struct Header {
    int32_t version, count, deleted;
    int32_t slotoff[kSlots];
    uint32_t slotlen[kSlots];
};

// Version is at 0, count at 4, the slot pairs from 8 and deleted at 88. The last pair (i = 9)
// takes bytes 80 to 87, which makes 92 bytes in all.
void unpack_header(const unsigned char *b, Header *h) {
    h->version = int32_t(get32(b));
    h->count = int32_t(get32(b + 4));
    for (int i = 0; i < kSlots; i++) {
        h->slotoff[i] = int32_t(get32(b + 8 + 8 * i));
        h->slotlen[i] = get32(b + 12 + 8 * i);
    }
    h->deleted = int32_t(get32(b + 88));
}

void pack_header(const Header *h, unsigned char *b) {
    put32(b, uint32_t(h->version));
    put32(b + 4, uint32_t(h->count));
    for (int i = 0; i < kSlots; i++) {
        put32(b + 8 + 8 * i, uint32_t(h->slotoff[i]));
        put32(b + 12 + 8 * i, h->slotlen[i]);
    }
    put32(b + 88, uint32_t(h->deleted));
}

// len is the space the record occupies and may exceed what its name and value need, as after reuse
// of a larger record. A namelen of 0 marks a deleted record.
struct Rec {
    uint32_t off, len;
    uint8_t flags, namelen;
    uint16_t valuelen;
};

// The records of a data area; false when any is damaged.
bool walk(const unsigned char *d, size_t n, std::vector<Rec> *out) {
    out->clear();
    for (size_t pos = 0; pos < n;) {
        if (n - pos < kRecHdr + 1)
            return false;
        Rec r;
        r.off = uint32_t(pos);
        r.flags = d[pos];
        r.namelen = d[pos + 1];
        r.valuelen = get16(d + pos + 2);
        r.len = get32(d + pos + 12);
        // The lower bound guarantees that the loop advances, the upper one that the next pos stays
        // within n, so n - pos cannot wrap.
        if (r.len < kRecHdr + 1 || r.len > n - pos)
            return false;
        if (r.namelen) {
            // 17 is the 16-byte fixed part plus the NUL after the name: a 4-byte name with a
            // 10-byte value needs 31 bytes. Deleted records skip this check and the name check.
            if (r.len < uint32_t(r.namelen) + r.valuelen + 17)
                return false;
            if (d[pos + kRecHdr + r.namelen] != '\0' ||
                memchr(d + pos + kRecHdr, '\0', r.namelen) != nullptr)
                return false;
        }
        out->push_back(r);
        pos += r.len;
    }
    return true;
}

bool header_ok(const Header &h, size_t datalen, off_t filesize) {
    if (h.version != 1 || h.count < 0 || h.deleted < 0)
        return false;
    for (int i = 0; i < kSlots; i++) {
        if (h.slotoff[i] == -1)
            continue;
        // Added in 64 bits because a 32-bit sum could wrap: offset 100 with length 0xFFFFFFFF
        // would come out as 99 and pass.
        if (h.slotoff[i] < 0 || off_t(h.slotoff[i]) > filesize ||
            uint64_t(uint32_t(h.slotoff[i])) + h.slotlen[i] > datalen)
            return false;
    }
    return true;
}

// Returns false with the old buffer and size still in place. FSI_setextattr relies on the contents
// surviving a growth, since it appends to records already loaded.
bool grow(size_t need) {
    if (need <= bigbuf_size)
        return true;
    size_t n = need < 4096 ? 4096 : need;
    auto *b = static_cast<unsigned char *>(lmrealloc(FSI_bigbuf, n));
    if (!b)
        return false;
    FSI_bigbuf = b;
    bigbuf_size = n;
    return true;
}

// A null fid after a successful ea_open means there are no attributes to read; callers must test
// it before using the file.
struct EaFile {
    FSI_fid *fid = nullptr;
    off_t size = 0;
    char path[FSI_PATHSIZE] = "";
};

// Opens the side file for reading (1) or writing (2); a missing or empty one is not opened when
// reading.
int ea_open(FSI_pathid *p, int mode, EaFile *ef) {
    FSI_xstat st{};
    if (fsi_eaname(p->fullpath, ef->path) != 0)
        return -1;
    if (fsi_stat_slot(p, FSI_EASTREAM, 1, &st) != 0) {
        // Just this error is taken as a missing side file; any other lookup failure ends the call.
        if (FSI_errno != FSIE_NOSTREAMKIND)
            return -1;
        FSI_errno = 0;
        errno = 0;
        memset(&st, 0, sizeof st);
    } else {
        st.valid = 1;
    }
    if (mode == 1 && (!st.valid || st.st.st_size == 0))
        return 0;
    int flags = mode == 1 ? O_RDONLY : O_RDWR;
    // The side file takes the object's owner and its read and write bits: 0755 becomes 0644.
    if (fsi_common_open(p, &st, flags, p->xs.st.st_mode & 0666, p->xs.st.st_uid, p->xs.st.st_gid,
                        FSI_EASTREAM, 0, &ef->fid) != 0)
        return -1;
    p->xs.eaoff = 1;
    // Locking, seeking and the transfers below use fd directly, so a real descriptor is forced
    // first.
    if (fsi_forceopen(ef->fid) != 0 ||
        svr5_setlk(ef->fid->fd, mode == 1 ? 1 : 2, 0, 0, 0, 1) != 0) {
        int e = errno;
        FSI_close(ef->fid);
        ef->fid = nullptr;
        errno = e;
        return -1;
    }
    // Measured under the lock, so another process that honours the lock cannot change the size
    // before load uses it.
    off_t sz = lseek(ef->fid->fd, 0, SEEK_END);
    if (sz < 0) {
        int e = errno;
        svr5_setlk(ef->fid->fd, 3, 0, 0, 0, 0);
        FSI_close(ef->fid);
        ef->fid = nullptr;
        errno = e;
        return -1;
    }
    ef->size = sz;
    return 0;
}

void ea_close(EaFile *ef) {
    if (!ef->fid)
        return;
    int e = errno, fe = FSI_errno;
    svr5_setlk(ef->fid->fd, 3, 0, 0, 0, 0);
    FSI_close(ef->fid);
    ef->fid = nullptr;
    errno = e;
    FSI_errno = fe;
}

// Tells the optional hook which side file is bad and sets the error. It does not close the file;
// that stays with the caller of load.
int damaged(EaFile *ef) {
    if (FSI_LogBadExtendedAttributes)
        FSI_LogBadExtendedAttributes(ef->path);
    FSI_errno = FSIE_BADEA;
    return -1;
}

bool read_all(int fd, void *buf, size_t n, off_t off) {
    auto *b = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, b, n, off);
        // End of file before n bytes counts as failure, so a file that became shorter is not taken
        // as complete.
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
        off += r;
    }
    return true;
}

bool write_all(int fd, const void *buf, size_t n, off_t off) {
    auto *b = static_cast<const unsigned char *>(buf);
    while (n > 0) {
        ssize_t r = pwrite(fd, b, n, off);
        if (r <= 0) {
            // A zero-byte write sets no errno, so one is supplied for the caller to report.
            if (r == 0)
                errno = ENOSPC;
            return false;
        }
        b += r;
        n -= size_t(r);
        off += r;
    }
    return true;
}

// Reads and checks the header and data area of an open side file into h and FSI_bigbuf.
int load(EaFile *ef, Header *h, size_t *datalen, std::vector<Rec> *recs) {
    unsigned char hb[kHeader];
    // A file shorter than the header is damaged. An empty one is a new file to FSI_setextattr,
    // which handles it without calling load.
    if (ef->size < kHeader || !read_all(ef->fid->fd, hb, kHeader, 0))
        return damaged(ef);
    unpack_header(hb, h);
    size_t n = size_t(ef->size - kHeader);
    if (n > kMaxData)
        return damaged(ef);
    if (!header_ok(*h, n, ef->size))
        return damaged(ef);
    // The extra byte makes sure a buffer exists even when the file holds a header and no records.
    if (!grow(n + 1)) {
        FSI_errno = FSIE_NOMEM;
        return -1;
    }
    if (n && !read_all(ef->fid->fd, FSI_bigbuf, n, kHeader))
        return damaged(ef);
    if (!walk(FSI_bigbuf, n, recs))
        return damaged(ef);
    *datalen = n;
    return 0;
}

// Recognises the shared list by address and a caller's own single "*" entry by content.
bool is_all(const FSI_gealist *g) {
    return g == &FSI_geaall || (g && g->count == 1 && g->list && g->list[0].namelen == 1 &&
                                g->list[0].name && strcmp(g->list[0].name, "*") == 0);
}

// The result points into recs and is lost when walk refills the vector, so needed fields must be
// copied out before that.
const Rec *find(const std::vector<Rec> &recs, const char *name, size_t namelen) {
    for (const Rec &r : recs)
        if (r.namelen == namelen && memcmp(FSI_bigbuf + r.off + kRecHdr, name, namelen) == 0)
            return &r;
    return nullptr;
}

// The reply: one descriptor per attribute at the start of the buffer, names and values after.
struct Reply {
    // ndesc must be set before the first add, because names and values start right behind that
    // many descriptors. need keeps growing after the buffer is full, so the size required for the
    // whole reply is known at the end.
    FSI_fealist *fl;
    size_t ndesc, used, need;
    uint32_t count;
    bool fits = true;
    void add(uint8_t flags, const char *name, uint8_t namelen, const unsigned char *value,
             uint16_t valuelen) {
        size_t one = size_t(namelen) + 1 + valuelen;
        size_t descs = ndesc * sizeof(FSI_fea);
        need += one;
        // Once an entry does not fit, no later one is stored, even a smaller one.
        if (!fits || descs + used + one > fl->size || count >= ndesc) {
            fits = false;
            return;
        }
        auto *base = static_cast<unsigned char *>(fl->buf);
        FSI_fea *d = reinterpret_cast<FSI_fea *>(base) + count;
        char *nm = reinterpret_cast<char *>(base + descs + used);
        memcpy(nm, name, namelen);
        nm[namelen] = '\0';
        if (valuelen)
            memcpy(nm + namelen + 1, value, valuelen);
        d->flags = flags;
        d->namelen = namelen;
        d->valuelen = valuelen;
        d->name = nm;
        d->value = nm + namelen + 1;
        d->reclen = uint32_t(namelen) + valuelen + 17;
        used += one;
        count++;
    }
};

// When the buffer is too small, count becomes 0 and size the number of bytes required, so the
// caller can retry with that much. With no descriptors, size becomes 0.
int finish_reply(Reply &r) {
    size_t total = r.ndesc * sizeof(FSI_fea) + r.need;
    r.fl->count = r.fits ? r.count : 0;
    if (!r.fits || total > r.fl->size) {
        r.fl->size = uint32_t(total);
        FSI_errno = FSIE_BUFSMALL;
        return -1;
    }
    r.fl->size = uint32_t(r.ndesc ? total : 0);
    return 0;
}

bool names_ok(const FSI_gealist *g) {
    if (!g->list && g->count)
        return false;
    for (uint32_t i = 0; i < g->count; i++)
        if (!g->list[i].name || strnlen(g->list[i].name, 256) != g->list[i].namelen)
            return false;
    return true;
}

} // namespace

int fsi_eaname(const char *objpath, char *out) {
    const char *prefix = fsi_eaprefix();
    size_t plen = strlen(prefix), len = strlen(objpath);
    if (plen + len > 1024) {
        errno = ENAMETOOLONG;
        fsi_setfsierr(FSIE_BUFSMALL);
        return -1;
    }
    const char *slash = strrchr(objpath, '/');
    const char *name = slash ? slash + 1 : objpath;
    // A path that already names a side file is returned unchanged, so the prefix is not added
    // twice.
    if (strncmp(name, prefix, plen) == 0 && *name) {
        memcpy(out, objpath, len + 1);
        return 0;
    }
    size_t dirlen = size_t(name - objpath);
    struct svr5_statvfs v;
    unsigned long namemax = 255;
    // The object may not exist, so its parent directory is asked next. Without a usable answer the
    // name limit is 255.
    if (svr5_statvfs(objpath, &v) == 0 || (dirlen > 0 && [&] {
            char parent[FSI_PATHSIZE];
            memcpy(parent, objpath, dirlen);
            // Drops the trailing slash but keeps the root: "/a/b" asks about "/a", and "/b" about
            // "/".
            parent[dirlen > 1 ? dirlen - 1 : 1] = '\0';
            return svr5_statvfs(parent, &v) == 0;
        }()))
        namemax = v.f_namemax == 0 || v.f_namemax == uint64_t(-1) || v.f_namemax > 255
                      ? 255
                      : (unsigned long)v.f_namemax;
    memcpy(out, objpath, dirlen);
    size_t n = dirlen;
    if (n == 0)
        out[n++] = '/';
    // The prefix is placed first and the name is cut to what remains. With ".EA@", "/a/b" becomes
    // "/a/.EA@b"; under a limit of 255, a 253-byte name keeps its first 251 bytes.
    size_t room = namemax;
    size_t take = plen < room ? plen : room;
    memcpy(out + n, prefix, take);
    n += take;
    room -= take;
    size_t nl = strlen(name);
    take = nl < room ? nl : room;
    memcpy(out + n, name, take);
    n += take;
    out[n] = '\0';
    return 0;
}

extern "C" {

FSI_gealist *FSI_allfeas(void) {
    return &FSI_geaall;
}

int FSI_getextattr(FSI_pathid *p, FSI_eareq *req) {
    errno = 0;
    FSI_errno = 0;
    fsi_sp(p);
    if (!p->xs.valid) {
        errno = EACCES;
        FSI_errno = FSIE_NOFILE;
        return -1;
    }
    if (!req || !req->fea)
        return 0;
    FSI_fealist *fl = req->fea;
    FSI_gealist *g = req->gea;
    if (g && !is_all(g) && !names_ok(g)) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    fl->total = 0;
    fl->stored = 0;
    fl->count = 0;
    bool none = !p->entry || !(p->entry->flags & FSI_EAS) || p->xs.eaoff;
    EaFile ef;
    if (!none && ea_open(p, 1, &ef) != 0)
        return -1;
    if (none || !ef.fid) {
        Reply r{fl, 0, 0, 0, 0};
        // Named attributes still get one descriptor each, with flags 0 and an empty value, so the
        // reply matches the request entry by entry.
        if (g && !is_all(g)) {
            r.ndesc = g->count;
            for (uint32_t i = 0; i < g->count; i++)
                r.add(0, g->list[i].name, g->list[i].namelen, nullptr, 0);
        }
        return finish_reply(r);
    }
    Header h;
    size_t n;
    std::vector<Rec> recs;
    if (load(&ef, &h, &n, &recs) != 0) {
        ea_close(&ef);
        return -1;
    }
    // Everything needed is in memory now, so the lock is given up before the reply is built.
    ea_close(&ef);
    uint64_t total = 0;
    size_t live = 0;
    for (const Rec &r : recs) {
        if (r.namelen) {
            // Counts what the attribute needs, not the space it occupies: 31 bytes of need in a
            // 40-byte record add 31.
            total += uint64_t(r.namelen) + r.valuelen + 17;
            live++;
        }
    }
    fl->total = uint32_t(total);
    fl->stored = uint32_t(h.count);
    Reply r{fl, 0, 0, 0, 0};
    if (g && is_all(g)) {
        r.ndesc = live;
        for (const Rec &x : recs)
            if (x.namelen)
                r.add(x.flags, reinterpret_cast<char *>(FSI_bigbuf + x.off + kRecHdr), x.namelen,
                      FSI_bigbuf + x.off + kRecHdr + x.namelen + 1, x.valuelen);
    } else if (g) {
        // The reply follows the order of the request, and names not found come back with an empty
        // value. Without a list, just the totals are returned.
        r.ndesc = g->count;
        for (uint32_t i = 0; i < g->count; i++) {
            const Rec *x = find(recs, g->list[i].name, g->list[i].namelen);
            if (x)
                r.add(x->flags, g->list[i].name, x->namelen,
                      FSI_bigbuf + x->off + kRecHdr + x->namelen + 1, x->valuelen);
            else
                r.add(0, g->list[i].name, g->list[i].namelen, nullptr, 0);
        }
    }
    return finish_reply(r);
}

namespace {

// len may be larger than the need and must then be the full length of the reused space, or walk
// would look for the next record in the middle of the slack.
static void write_record(unsigned char *d, const FSI_fea &a, uint32_t len) {
    d[0] = a.flags;
    d[1] = a.namelen;
    put16(d + 2, a.valuelen);
    put32(d + 4, 0);
    put32(d + 8, 0);
    put32(d + 12, len);
    memcpy(d + kRecHdr, a.name, a.namelen);
    d[kRecHdr + a.namelen] = '\0';
    if (a.valuelen)
        memcpy(d + kRecHdr + a.namelen + 1, a.value, a.valuelen);
}

bool in_slot(const Header &h, uint32_t off) {
    for (int i = 0; i < kSlots; i++)
        if (h.slotoff[i] != -1 && uint32_t(h.slotoff[i]) == off)
            return true;
    return false;
}

} // namespace

int FSI_setextattr(FSI_pathid *p, FSI_eareq *req) {
    errno = 0;
    FSI_errno = 0;
    fsi_sp(p);
    if (!p->xs.valid) {
        errno = EACCES;
        FSI_errno = FSIE_NOFILE;
        return -1;
    }
    // With attributes switched off, or no segment attached, the call succeeds without writing
    // anything.
    if (!fsi_shm() || fsi_conf(SC_USEEAS) == 0)
        return 0;
    if (!p->entry || !(p->entry->flags & FSI_EAS)) {
        FSI_errno = FSIE_NOTSUP;
        return -1;
    }
    if (!req || !req->fea)
        return 0;
    FSI_fealist *fl = req->fea;
    auto *descs = static_cast<FSI_fea *>(fl->buf);
    if (fl->count && !descs) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < fl->count; i++) {
        const FSI_fea &a = descs[i];
        if (a.namelen == 0 || !a.name || (a.valuelen && !a.value) ||
            strnlen(a.name, a.namelen) != a.namelen) {
            FSI_errno = FSIE_INVARG;
            return -1;
        }
        sum += uint64_t(a.namelen) + a.valuelen + 17;
    }
    // The caller's size must equal the sum of name length, value length and 17 over all entries;
    // it is not the size of the descriptor array.
    if (sum != fl->size) {
        FSI_errno = FSIE_INVARG;
        return -1;
    }
    EaFile ef;
    // The lock stays held from here through the rewrite, so no other process that honours it can
    // slip an update in between load and write.
    if (ea_open(p, 2, &ef) != 0)
        return -1;
    Header h;
    size_t n = 0;
    std::vector<Rec> recs;
    bool fresh = ef.size == 0;
    if (fresh) {
        h.version = 1;
        h.count = 0;
        h.deleted = 0;
        for (int i = 0; i < kSlots; i++) {
            h.slotoff[i] = -1;
            h.slotlen[i] = 0xFFFFFFFFu;
        }
    } else if (load(&ef, &h, &n, &recs) != 0) {
        ea_close(&ef);
        return -1;
    }
    for (uint32_t i = 0; i < fl->count; i++) {
        FSI_fea &a = descs[i];
        uint32_t need = uint32_t(a.namelen) + a.valuelen + 17;
        const Rec *old = find(recs, a.name, a.namelen);
        bool place = true;
        // Overwrites in place and keeps the old length: 31 bytes into a 40-byte record leave 9
        // spare. Name, offset and length do not change, so recs needs no refresh.
        if (old && a.valuelen && old->len >= need) {
            write_record(FSI_bigbuf + old->off, a, old->len);
            place = false;
        } else if (old) {
            // Copied out because walk below refills recs and old then points to nothing valid.
            uint32_t off = old->off, len = old->len;
            FSI_bigbuf[off + 1] = 0;
            // A deleted record at the end is cut off. One in the middle stays as a gap, listed in
            // an unused slot or, if none is left, counted in deleted.
            if (size_t(off) + len == n) {
                n = off;
            } else {
                int s = 0;
                while (s < kSlots && h.slotoff[s] != -1)
                    s++;
                if (s < kSlots) {
                    h.slotoff[s] = int32_t(off);
                    h.slotlen[s] = len;
                } else {
                    h.deleted++;
                }
            }
            if (h.count > 0)
                h.count--;
            walk(FSI_bigbuf, n, &recs);
            // For a name already stored, an empty value ends here as a removal; a value too large
            // for the old record goes on to find a new place.
            place = a.valuelen != 0;
        }
        if (place) {
            bool done = false;
            // The first slot large enough wins. The new record takes its whole length, and the
            // slot becomes unused again.
            for (int s = 0; s < kSlots && !done; s++) {
                if (h.slotoff[s] == -1 || h.slotlen[s] < need)
                    continue;
                uint32_t off = uint32_t(h.slotoff[s]);
                write_record(FSI_bigbuf + off, a, h.slotlen[s]);
                h.slotoff[s] = -1;
                h.slotlen[s] = 0xFFFFFFFFu;
                done = true;
            }
            if (!done && h.deleted > 0) {
                for (const Rec &r : recs) {
                    // Records listed in a slot are passed over, since the slot would go on
                    // offering the space of what is now a live record.
                    if (r.namelen || r.len < need || in_slot(h, r.off))
                        continue;
                    write_record(FSI_bigbuf + r.off, a, r.len);
                    h.deleted--;
                    done = true;
                    break;
                }
            }
            if (!done) {
                // Growth may move the buffer, so the write below goes through FSI_bigbuf afresh.
                if (!grow(n + need)) {
                    ea_close(&ef);
                    FSI_errno = FSIE_NOMEM;
                    return -1;
                }
                write_record(FSI_bigbuf + n, a, need);
                n += need;
            }
            h.count++;
            walk(FSI_bigbuf, n, &recs);
        }
        // Changes the caller's own name buffer, which must be writable. The same request cannot be
        // passed in again as it is: the name no longer matches namelen and is rejected.
        a.name[0] = '\0';
    }
    unsigned char hb[kHeader];
    pack_header(&h, hb);
    int fd = ef.fid->fd;
    // The header goes last. Until then its 92 bytes read as zeros once any data is written, and
    // version 0 fails header_ok, so a partial rewrite is seen as damaged and not as valid data.
    bool ok = ftruncate(fd, 0) == 0 && write_all(fd, FSI_bigbuf, n, kHeader) &&
              write_all(fd, hb, kHeader, 0);
    if (!ok) {
        int e = errno;
        // A new side file is emptied again, so that it reads as having no attributes.
        if (fresh && ftruncate(fd, 0) != 0) {
            // the first failure is the one reported
        }
        ea_close(&ef);
        errno = e;
        FSI_errno = FSIE_WRITEFAULT;
        return -1;
    }
    ea_close(&ef);
    p->xs.eaoff = 1;
    return 0;
}

} // extern "C"
