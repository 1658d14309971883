// Blob records: store (new key, given key, replacement), fetch, peek, delete, enumeration, and
// the three hash areas. Fragment bits reach the file before a key-map entry names them; a delete
// frees the key-map entry before it clears the record.
#include "blobint.h"

#include "core/alloc.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The three ways do_store gets its key. STORE_NEW lets find_key choose one and may grow the key
// map for it; STORE_BYKEY needs a key inside the map that is still free; STORE_REPLACE needs one
// that is in use and whose old record passes blob_rec_check.
enum StoreKind { STORE_NEW, STORE_BYKEY, STORE_REPLACE };

// The key comes in as 64 bits so that a negative int32_t stays negative and is refused here. With
// 4096 keys, 0 to 4095 pass and -1 and 4096 do not. Callers cast to uint32_t only after this test.
bool key_ok(const BlobHandle *h, int64_t key) {
    return key >= 0 && key < int64_t(h->nkeys);
}

// The first fit for n fragments in the free-map bytes [from, to), or -1: n above 5 takes a run of
// whole free bytes (1024-byte blocks); smaller records stay inside one byte.
int64_t fit_in(const unsigned char *fm, uint32_t from, uint32_t to, uint32_t n) {
    // A long record starts on a byte boundary but marks only its own fragments, so the tail of its
    // last byte stays open to small ones: n = 9 needs nb = 2 free bytes, and 7 of their 16 bits
    // are left clear.
    if (n > 5) {
        uint32_t nb = (n + 7) / 8, run = 0;
        for (uint32_t i = from; i < to; i++) {
            run = fm[i] == 0 ? run + 1 : 0;
            if (run == nb)
                return int64_t(i + 1 - nb) * 8;
        }
        return -1;
    }
    // Here n is 1 to 5, so the mask stays inside one byte: n = 3 gives binary 111, tried at bits 0
    // to 5. With the byte 0x0B (bits 0, 1 and 3 used) the first clear place is p = 4.
    uint32_t mask = (1u << n) - 1;
    for (uint32_t i = from; i < to; i++) {
        if (fm[i] == 0xFF)
            continue;
        for (uint32_t p = 0; p + n <= 8; p++)
            if ((fm[i] & (mask << p)) == 0)
                return int64_t(i) * 8 + p;
    }
    return -1;
}

// First fragment of a free run of n fragments, or -1. The search goes on from where this
// handle's last one ended and wraps to the start, so a store into a full area costs no scan of
// everything before it; what the store frees behind that point is reused after the wrap.
int64_t find_frags(BlobHandle *h, uint32_t n) {
    uint32_t len = h->freelen, from = h->fragrover < len ? h->fragrover : 0;
    int64_t f = fit_in(h->freemap, from, len, n);
    if (f < 0 && from > 0) {
        // A run may straddle the resume point: the second pass reaches a little past it.
        uint32_t reach = from + (n + 7) / 8;
        f = fit_in(h->freemap, 0, reach < len ? reach : len, n);
    }
    // The division rounds down, so a byte that is only partly taken is looked at again: f = 3 and
    // n = 2 give 5 / 8 = 0, and the next small record may still use bits 5 to 7 of byte 0.
    if (f >= 0)
        h->fragrover = uint32_t((uint64_t(f) + n) / 8);
    return f;
}

// A free key for a new record: from start = (time XOR length) mod the key count upwards with
// wrap-around. A search from the same start as this handle's last one resumes after the key
// that one took, since every key in between was in use then.
uint32_t find_key(BlobHandle *h, uint32_t len) {
    uint32_t n = h->nkeys;
    uint32_t start = uint32_t((uint64_t(time(nullptr)) ^ len) % n);
    uint32_t from = start == h->keystart && h->keyresume < n ? h->keyresume : start;
    uint32_t k = from;
    for (uint32_t i = 0; i < n; i++, k = k + 1 == n ? 0 : k + 1) {
        if (km_get(h, k) == BLOB_NOKEY) {
            h->keystart = start;
            h->keyresume = k + 1 == n ? 0 : k + 1;
            return k;
        }
    }
    return BLOB_NOKEY;
}

// A whole record image of n fragments: header, data, padding, checksum.
unsigned char *build_record(uint32_t sizeword, uint32_t typeword, uint32_t key, uint32_t dlen,
                            const void *data, size_t bytes) {
    // The zeroed buffer supplies the padding before the checksum and, in the blob file, the rest
    // of the last fragment. The caller passes the number of bytes to write, which may exceed the
    // record size: "abc" makes a record of 24 bytes in a buffer of 128. The caller frees the
    // buffer.
    auto *r = static_cast<unsigned char *>(lmcalloc(1, bytes));
    if (!r)
        return nullptr;
    uint32_t size = sizeword & 0x0FFFFFFF;
    put32(r, sizeword);
    put32(r + 4, typeword);
    put32(r + 8, key);
    put32(r + 12, dlen);
    if (dlen)
        memcpy(r + 16, data, dlen);
    put32(r + size - 4, blob_checksum(r, size));
    return r;
}

// Writes a side file under name, created fresh.
uint32_t write_side(BlobHandle *h, const char *name, const unsigned char *rec, uint32_t size,
                    bool sync) {
    unlink(name);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return BLOB_SYSERR;
    uint32_t s = 0;
    blob_set_attrs(fd, h->L.type);
    blob_bump(h->ctroff);
    if (blob_pwrite_fd(fd, rec, size, 0) != 0 || (sync && fsync(fd) != 0))
        s = BLOB_SYSERR;
    // A failed write or sync removes the partial file here, so a caller that gets an error has no
    // side file to clean up; do_store clears sidetmp_made for that reason.
    close(fd);
    if (s)
        unlink(name);
    return s;
}

uint32_t grow_by(BlobHandle *h, uint32_t keymap, uint32_t data) {
    BlobGrowth g{};
    g.keymap = keymap;
    g.data = data;
    return blob_grow(h, &g);
}

// The shared body of the three store calls. km_set switches the key-map entry after the new record
// and its side file are in place, and the old record is cleared after that. A step that fails
// jumps to out, which frees the buffers and unlocks. data may be null only when len is 0, and
// outkey is set on success only.
uint32_t do_store(BlobHandle *h, uint32_t typeword, uint32_t len, const void *data, uint32_t flags,
                  StoreKind kind, int64_t given, uint32_t *outkey) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if ((!data && len) || len > BLOB_MAXSIDE - 20)
        return BLOB_BAD_ARGS;
    blob_wlock(h);
    uint32_t s = blob_refresh(h);
    uint32_t key = BLOB_NOKEY;
    unsigned char *side = nullptr, *rec = nullptr;
    char sidename[BLOB_MAXPATH + 32], sidetmp[BLOB_MAXPATH + 40];
    bool symbolic = rec_size_for(len) > BLOB_MAXINLINE, sidetmp_made = false;
    uint32_t oldoff = 0, oldn = 0, oldflags = 0;
    if (s)
        goto out;

    // The key.
    if (kind == STORE_NEW) {
        for (;;) {
            if ((key = find_key(h, len)) != BLOB_NOKEY)
                break;
            if ((s = grow_by(h, h->L.km / 2 + 1, 0)) != 0)
                goto out;
        }
    } else {
        if (!key_ok(h, given)) {
            s = BLOB_KEY_RANGE;
            goto out;
        }
        key = uint32_t(given);
        uint32_t cur = km_get(h, key);
        if (kind == STORE_BYKEY && cur != BLOB_NOKEY) {
            s = BLOB_KEY_RANGE;
            goto out;
        }
        if (kind == STORE_REPLACE) {
            unsigned char hdr[BLOB_FRAG];
            if (cur == BLOB_NOKEY) {
                s = BLOB_KEY_NOT_USED;
                goto out;
            }
            if ((s = blob_rec_check(h, key, cur, hdr)) != 0)
                goto out;
        }
    }

    {
        uint32_t sizeword = rec_size_for(len), dlen = len;
        const void *body = data;
        blob_side_name(h->path, key, sidename, sizeof sidename);
        if (symbolic) {
            // The whole record goes to the side file; the blob file keeps its name.
            side = build_record(sizeword, typeword, key, len, data, sizeword);
            if (!side) {
                s = BLOB_NO_MEMORY;
                goto out;
            }
            const char *target = sidename;
            if (kind == STORE_REPLACE) {
                // The old record may use the same side file name, because the name depends only on
                // the path and the key. The new content therefore waits under a name ending in -r
                // until the rename; writing over the old side file would destroy the old value
                // before the new record is in place.
                snprintf(sidetmp, sizeof sidetmp, "%s-r", sidename);
                target = sidetmp;
                sidetmp_made = true;
            }
            if ((s = write_side(h, target, side, sizeword, flags & 3)) != 0) {
                sidetmp_made = false;
                goto out;
            }
            dlen = uint32_t(strlen(sidename)) + 1;
            body = sidename;
            sizeword = rec_size_for(dlen) | BLOB_SYMFLAG << 28;
        }
        uint32_t size = sizeword & 0x0FFFFFFF, n = frags_for(size);
        int64_t frag;
        while ((frag = find_frags(h, n)) < 0) {
            // A tenth of the data pages, held between 4 and 512 but not above the present count: 5
            // pages grow by 4, 100 by 10, 10000 by 512, and 3 by 3. The loop then searches again,
            // until a run fits or the growth fails.
            uint32_t add = h->L.dp / 10;
            add = add < 4 ? 4 : add > 512 ? 512 : add;
            if (add > h->L.dp)
                add = h->L.dp;
            if ((s = grow_by(h, 0, add)) != 0)
                goto out;
        }
        if (kind == STORE_REPLACE) {
            // A growth may have moved the old record.
            unsigned char hdr[BLOB_FRAG];
            oldoff = km_get(h, key);
            if ((s = blob_rec_check(h, key, oldoff, hdr)) != 0)
                goto out;
            oldflags = get32(hdr) >> 28;
            oldn = frags_for(get32(hdr) & 0x0FFFFFFF);
        }
        // The offset is worked out only now because a growth can move the start of the data area,
        // and a datastart read earlier would then be stale.
        uint64_t off = h->datastart + uint64_t(frag) * BLOB_FRAG;
        rec = build_record(sizeword, typeword, key, dlen, body, size_t(n) * BLOB_FRAG);
        if (!rec) {
            s = BLOB_NO_MEMORY;
            goto out;
        }
        // An interruption after this leaves at worst marked fragments that no key names. The
        // reverse order would let a key name room that the free map still counts as free, which
        // blob_rec_check refuses.
        if ((s = blob_write(h, rec, off, size_t(n) * BLOB_FRAG)) != 0 ||
            (s = fm_mark(h, uint32_t(frag), n, 1)) != 0)
            goto out;
        hd_set(h, HD_FREE, hd_get(h, HD_FREE) - n);
        if (sidetmp_made) {
            blob_fault_point();
            // If the old record is already symbolic, this rename switches the content, since the
            // old and the new record carry the same file name. fetch takes the length and the
            // returned type from the side file itself, so they fit the new content. An old inline
            // record is unaffected until km_set.
            if (rename(sidetmp, sidename) != 0) {
                s = BLOB_SYSERR;
                goto out;
            }
            sidetmp_made = false;
        }
        if ((s = km_set(h, key, uint32_t(off))) != 0)
            goto out;
        if (kind == STORE_REPLACE) {
            uint32_t ofrag = uint32_t((oldoff - h->datastart) / BLOB_FRAG);
            unsigned char *zero = static_cast<unsigned char *>(lmcalloc(oldn, BLOB_FRAG));
            if (!zero) {
                s = BLOB_NO_MEMORY;
                goto out;
            }
            s = blob_write(h, zero, oldoff, size_t(oldn) * BLOB_FRAG);
            lmfree(zero);
            if (s || (s = fm_mark(h, ofrag, oldn, 0)) != 0)
                goto out;
            hd_set(h, HD_FREE, hd_get(h, HD_FREE) + oldn);
            // The side file goes last and only when the new record is inline. If the new record is
            // symbolic too, sidename already holds the new content and must stay.
            if (oldflags == BLOB_SYMFLAG && !symbolic) {
                blob_fault_point();
                unlink(sidename);
            }
        }
        if (outkey)
            *outkey = key;
    }

out:
    if (sidetmp_made)
        unlink(sidetmp);
    lmfree(side);
    lmfree(rec);
    h->headdirty = 1;
    blob_unlock(h);
    if (flags & 3)
        fsync(h->fd);
    return s;
}

// Serves BlobFetch and BlobFetchByType; expect is null when the type does not matter. The result
// is a fresh buffer that the caller gives back through BlobFree, and *length and *typeword are
// written only on success.
uint32_t fetch(BlobHandle *h, int32_t key, uint32_t *length, void **data, uint32_t *typeword,
               const uint32_t *expect) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if (!length || !data)
        return BLOB_BAD_ARGS;
    *data = nullptr;
    blob_rlock(h);
    uint32_t s = blob_refresh(h);
    unsigned char hdr[BLOB_FRAG];
    int fd = -1;
    if (s)
        goto out;
    if (!key_ok(h, key)) {
        s = BLOB_KEY_RANGE;
        goto out;
    }
    {
        uint32_t off = km_get(h, uint32_t(key));
        if (off == BLOB_NOKEY) {
            s = BLOB_KEY_NOT_USED;
            goto out;
        }
        if ((s = blob_rec_check(h, uint32_t(key), off, hdr)) != 0)
            goto out;
        uint32_t tw = get32(hdr + 4), dlen = get32(hdr + 12);
        if (expect && tw != *expect) {
            s = BLOB_TYPE_MISMATCH;
            goto out;
        }
        if ((get32(hdr) >> 28) == 0) {
            void *buf = lmmalloc(dlen ? dlen : 1);
            if (!buf) {
                s = BLOB_NO_MEMORY;
                goto out;
            }
            if ((s = blob_read(h, buf, off + 16, dlen)) != 0) {
                lmfree(buf);
                goto out;
            }
            *data = buf;
            *length = dlen;
        } else {
            // The side file is always named after this handle's own path and the key.
            char name[BLOB_MAXPATH + 32];
            blob_side_name(h->path, uint32_t(key), name, sizeof name);
            struct stat st;
            unsigned char sh[16];
            fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 || fstat(fd, &st) != 0) {
                s = BLOB_SYSERR;
                goto out;
            }
            if (blob_pread_fd(fd, sh, 16, 0) != 0) {
                s = BLOB_SYSERR;
                goto out;
            }
            uint32_t ssize = get32(sh) & 0x0FFFFFFF, sdlen = get32(sh + 12);
            // The file must be exactly as long as its size word says, and the data must fit
            // between the 16-byte header and the 4-byte checksum. A 5000-byte value has a size
            // word of 5020; cut to 4096 bytes, the file fails the first test. The key in the
            // header ties the file to this entry.
            if (uint64_t(st.st_size) != ssize || ssize % 4 != 0 || ssize > BLOB_MAXSIDE ||
                ssize < 20 || uint64_t(sdlen) + 20 > ssize || get32(sh + 8) != uint32_t(key)) {
                s = BLOB_SYMBOLIC_DAMAGED;
                goto out;
            }
            tw = get32(sh + 4);
            if (expect && tw != *expect) {
                s = BLOB_TYPE_MISMATCH;
                goto out;
            }
            void *buf = lmmalloc(sdlen ? sdlen : 1);
            if (!buf) {
                s = BLOB_NO_MEMORY;
                goto out;
            }
            if (sdlen && blob_pread_fd(fd, buf, sdlen, 16) != 0) {
                lmfree(buf);
                s = BLOB_SYSERR;
                goto out;
            }
            *data = buf;
            *length = sdlen;
        }
        if (typeword)
            *typeword = tw;
    }
out:
    if (fd >= 0)
        close(fd);
    blob_unlock(h);
    return s;
}

// A length word larger than the area's pages is cut to their size, so a read of area_len bytes
// stays inside the area: with hp = 1, a stored 5000 counts as 4096. The product is 64-bit so that
// it cannot wrap.
uint32_t area_len(const BlobHandle *h, uint32_t a) {
    uint32_t len = hd_get(h, HD_HLEN + 4 * a);
    uint64_t cap = uint64_t(h->L.hp[a]) * BLOB_PAGE;
    return len > cap ? uint32_t(cap) : len;
}

// A head word written to the file at once in either mode.
uint32_t hd_put_now(BlobHandle *h, uint32_t off, uint32_t v) {
    if (h->mapbase)
        return hd_set(h, off, v);
    put32(h->hbuf + off, v);
    unsigned char b[4];
    put32(b, v);
    return blob_write(h, b, off, 4);
}

} // namespace

// Decides whether the key-map entry off points to a plausible record of key, and leaves the
// record's first fragment in hdr. Callers may then use the lengths in hdr as they are: the record
// ends inside the data area, its data ends before its checksum, and its size is within
// BLOB_MAXINLINE, which bounds the fragment count BlobDelete clears.
uint32_t blob_rec_check(BlobHandle *h, uint32_t key, uint32_t off, unsigned char hdr[BLOB_FRAG]) {
    uint64_t ds = h->datastart, de = h->L.dataend;
    if (off < ds || off >= de || (off - ds) % BLOB_FRAG != 0)
        return BLOB_HOSED;
    if (blob_read(h, hdr, off, BLOB_FRAG) != 0)
        return BLOB_SYSERR;
    uint32_t w0 = get32(hdr), size = w0 & 0x0FFFFFFF, fl = w0 >> 28;
    if ((fl != 0 && fl != BLOB_SYMFLAG) || size < 20 || size > BLOB_MAXINLINE || size % 4 != 0 ||
        off + uint64_t(size) > de || get32(hdr + 8) != key || uint64_t(get32(hdr + 12)) + 20 > size)
        return BLOB_HOSED;
    uint32_t f0 = uint32_t((off - ds) / BLOB_FRAG), n = frags_for(size);
    for (uint32_t f = f0; f < f0 + n; f++)
        if (!fm_bit(h, f))
            return BLOB_HOSED;
    return 0;
}

extern "C" {

uint32_t BlobStore(BLOB_HANDLE h, uint32_t typeword, uint32_t length, const void *data,
                   uint32_t flags, uint32_t *key) {
    if (key)
        *key = BLOB_NOKEY;
    return do_store(h, typeword, length, data, flags, STORE_NEW, 0, key);
}

uint32_t BlobStoreByKey(BLOB_HANDLE h, uint32_t typeword, uint32_t length, const void *data,
                        uint32_t flags, int32_t key) {
    return do_store(h, typeword, length, data, flags, STORE_BYKEY, key, nullptr);
}

uint32_t BlobReplaceByKey(BLOB_HANDLE h, uint32_t typeword, uint32_t length, const void *data,
                          uint32_t flags, int32_t key) {
    return do_store(h, typeword, length, data, flags, STORE_REPLACE, key, nullptr);
}

uint32_t BlobFetch(BLOB_HANDLE h, int32_t key, uint32_t *length, void **data, uint32_t *typeword,
                   uint32_t) {
    return fetch(h, key, length, data, typeword, nullptr);
}

uint32_t BlobFetchByType(BLOB_HANDLE h, int32_t key, uint32_t typeword, uint32_t *length,
                         void **data) {
    return fetch(h, key, length, data, nullptr, &typeword);
}

// Reads the type from the record in the blob file without opening a side file. That is enough
// because do_store puts the same type word into both records.
uint32_t BlobPeekType(BLOB_HANDLE h, int32_t key, uint32_t *typeword) {
    if (!h)
        return BLOB_BAD_HANDLE;
    blob_rlock(h);
    uint32_t s = blob_refresh(h);
    unsigned char hdr[BLOB_FRAG];
    if (s == 0) {
        if (!key_ok(h, key))
            s = BLOB_KEY_RANGE;
        else if (km_get(h, uint32_t(key)) == BLOB_NOKEY)
            s = BLOB_KEY_NOT_USED;
        else if ((s = blob_rec_check(h, uint32_t(key), km_get(h, uint32_t(key)), hdr)) == 0 &&
                 typeword)
            *typeword = get32(hdr + 4);
    }
    blob_unlock(h);
    return s;
}

void BlobFree(BLOB_HANDLE, void *data) {
    lmfree(data);
}

uint32_t BlobDelete(BLOB_HANDLE h, int32_t key) {
    if (!h)
        return BLOB_BAD_HANDLE;
    blob_wlock(h);
    uint32_t s = blob_refresh(h);
    unsigned char hdr[BLOB_FRAG];
    if (s)
        goto out;
    if (!key_ok(h, key)) {
        s = BLOB_KEY_RANGE;
        goto out;
    }
    {
        uint32_t off = km_get(h, uint32_t(key));
        if (off == BLOB_NOKEY) {
            s = BLOB_KEY_NOT_USED;
            goto out;
        }
        if ((s = blob_rec_check(h, uint32_t(key), off, hdr)) != 0)
            goto out;
        uint32_t n = frags_for(get32(hdr) & 0x0FFFFFFF);
        // If the process stops after this line, the record is already gone for readers, and what
        // remains is room still marked as used. Freeing the fragments first could leave the key
        // pointing at room given to another record.
        if ((s = km_set(h, uint32_t(key), BLOB_NOKEY)) != 0)
            goto out;
        if ((get32(hdr) >> 28) == BLOB_SYMFLAG) {
            char name[BLOB_MAXPATH + 32];
            blob_side_name(h->path, uint32_t(key), name, sizeof name);
            blob_fault_point();
            unlink(name);
        }
        // 32 fragments are enough: blob_rec_check refused a size above BLOB_MAXINLINE, and the
        // largest inline record, 4076 bytes, takes 32. The fragments are cleared before their
        // free-map bits, so the freed room does not keep the old record header.
        unsigned char zero[BLOB_FRAG * 32] = {};
        if ((s = blob_write(h, zero, off, size_t(n) * BLOB_FRAG)) != 0)
            goto out;
        s = fm_mark(h, uint32_t((off - h->datastart) / BLOB_FRAG), n, 0);
        hd_set(h, HD_FREE, hd_get(h, HD_FREE) + n);
    }
out:
    blob_unlock(h);
    return s;
}

// Start with *position = 0 and go on until BLOB_NOKEY comes back. *position is the first key to
// look at next: with keys 3 and 9 in use it goes 0, 4, 10, 0. The lock is held for one call only,
// so stores and deletes between calls can show in later ones. A failed refresh also ends the
// enumeration.
uint32_t BlobEnum(BLOB_HANDLE h, uint32_t *position) {
    if (!h || !position)
        return BLOB_NOKEY;
    blob_rlock(h);
    uint32_t r = BLOB_NOKEY;
    if (blob_refresh(h) == 0) {
        for (uint32_t k = *position; k < h->nkeys; k++)
            if (km_get(h, k) != BLOB_NOKEY) {
                r = k;
                break;
            }
    }
    blob_unlock(h);
    *position = r == BLOB_NOKEY ? 0 : r + 1;
    return r;
}

// Compares the area's generation in the file with hashgen, the one this handle last loaded or
// wrote, and copies no area data. A head that cannot be read counts as changed, so the caller does
// not go on with a copy it could not verify.
uint32_t BlobValidateHash(BLOB_HANDLE h, uint32_t area, uint32_t *changed) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if (area > 2 || !changed)
        return BLOB_BAD_ARGS;
    // A handle left on a replaced file must not trust that file's generations.
    if (blob_file_gone(h) != 0) {
        *changed = 1;
        return 0;
    }
    if (h->mapbase) {
        *changed = get32(h->mapbase + HD_HGEN + 4 * area) != h->hashgen[area];
        return 0;
    }
    unsigned char hd[104];
    *changed = blob_pread_fd(h->fd, hd, sizeof hd, 0) != 0 ||
               get32(hd + HD_HGEN + 4 * area) != h->hashgen[area] ||
               get32(hd + HD_LAYOUTGEN) != h->layoutgen;
    return 0;
}

uint32_t BlobRefreshHash(BLOB_HANDLE h, uint32_t area, uint32_t *size, void **buffer,
                         uint32_t *word1, uint32_t *word2) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if (area > 2 || !size || !buffer)
        return BLOB_BAD_ARGS;
    blob_rlock(h);
    uint32_t s = blob_refresh(h);
    if (s == 0) {
        uint32_t len = area_len(h, area);
        if (!*buffer || *size != len) {
            if (*buffer && *size)
                lmfree(*buffer);
            *buffer = lmmalloc(len ? len : 1);
            *size = *buffer ? len : 0;
            if (!*buffer)
                s = BLOB_NO_MEMORY;
        }
        if (s == 0)
            s = blob_read(h, *buffer, h->L.hashstart[area], len);
        if (s == 0) {
            // The generation is taken under the same read lock as the bytes, so it belongs to the
            // copy just made. After a failed read the old value stays, and a change reported
            // before is still reported by BlobValidateHash.
            h->hashgen[area] = hd_get(h, HD_HGEN + 4 * area);
            if (word1)
                *word1 = hd_get(h, HD_HW1 + 4 * area);
            if (word2)
                *word2 = hd_get(h, HD_HW2 + 4 * area);
        }
    }
    blob_unlock(h);
    return s;
}

uint32_t BlobReturnMappedHash(BLOB_HANDLE h, uint32_t area, uint32_t *length, void **pointer,
                              uint32_t *word1, uint32_t *word2) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if (area > 2 || !length || !pointer)
        return BLOB_BAD_ARGS;
    if (!h->mapped)
        return BLOB_MAP_FAILED;
    blob_rlock(h);
    uint32_t s = blob_refresh(h);
    if (s == 0 && h->mapbase) {
        *length = area_len(h, area);
        *pointer = h->mapbase + h->L.hashstart[area];
        h->hashgen[area] = hd_get(h, HD_HGEN + 4 * area);
        if (word1)
            *word1 = hd_get(h, HD_HW1 + 4 * area);
        if (word2)
            *word2 = hd_get(h, HD_HW2 + 4 * area);
    }
    blob_unlock(h);
    return s;
}

// Writes pieces of a hash area in place, its length unchanged: the area's generation moves first,
// so other processes' copies are marked stale before the bytes change, then the two words.
static uint32_t write_hash_pieces(BLOB_HANDLE h, uint32_t area, uint32_t count,
                                  const BlobHashRange *ranges, uint32_t word1, uint32_t word2) {
    uint32_t gen = next_gen(hd_get(h, HD_HGEN + 4 * area));
    uint32_t s = hd_put_now(h, HD_HGEN + 4 * area, gen);
    for (uint32_t i = 0; s == 0 && i < count; i++)
        s = blob_write(h, ranges[i].data, h->L.hashstart[area] + ranges[i].offset,
                       ranges[i].length);
    if (s == 0 && (s = hd_put_now(h, HD_HW1 + 4 * area, word1)) == 0)
        s = hd_put_now(h, HD_HW2 + 4 * area, word2);
    return s;
}

uint32_t BlobWriteHash(BLOB_HANDLE h, uint32_t area, uint32_t length, const void *data,
                       uint32_t word1, uint32_t word2, uint32_t flags) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if (area > 2 || (!data && length))
        return BLOB_BAD_ARGS;
    blob_wlock(h);
    if (flags & 1)
        fsync(h->fd);
    uint32_t s = blob_refresh(h);
    if (s == 0 && uint64_t(length) > uint64_t(h->L.hp[area]) * BLOB_PAGE) {
        // This rounds up to whole pages and adds one spare: 5000 bytes give (5000 + 8191) / 4096 =
        // 3 pages where 2 would hold them.
        uint32_t need = uint32_t((uint64_t(length) + 8191) / BLOB_PAGE);
        uint32_t missing = need - h->L.hp[area];
        // One growth adds no more than half the data pages present at the start, or 1 if that half
        // is 0; a larger need is met in several growths. With 16 data pages the step is 8, so 20
        // missing pages come as 8, 8 and 4.
        uint32_t step = h->L.dp / 2 ? h->L.dp / 2 : 1;
        while (s == 0 && missing > 0) {
            BlobGrowth g{};
            g.hash[area] = missing < step ? missing : step;
            s = blob_grow(h, &g);
            missing -= g.hash[area];
        }
    }
    if (s == 0) {
        if (length != area_len(h, area)) {
            // A new length: the area and the head change together in a replaced file.
            BlobHashRepl r{area, length, data, word1, word2};
            uint32_t add[6] = {};
            s = blob_rebuild(h, add, &r);
        } else {
            BlobHashRange whole{0, length, data};
            s = write_hash_pieces(h, area, 1, &whole, word1, word2);
        }
        if (s == 0)
            h->hashgen[area] = hd_get(h, HD_HGEN + 4 * area);
    }
    if (flags & 2)
        fsync(h->fd);
    h->headdirty = 0;
    blob_unlock(h);
    return s;
}

uint32_t BlobWriteHashRanges(BLOB_HANDLE h, uint32_t area, uint32_t count,
                             const BlobHashRange *ranges, uint32_t word1, uint32_t word2,
                             uint32_t flags) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if (area > 2 || (!ranges && count))
        return BLOB_BAD_ARGS;
    for (uint32_t i = 0; i < count; i++)
        if (!ranges[i].data && ranges[i].length)
            return BLOB_BAD_ARGS;
    blob_wlock(h);
    if (flags & 1)
        fsync(h->fd);
    uint32_t s = blob_refresh(h);
    // The ranges are checked against the length in use before the first one is written, so a
    // refused set leaves the area as it was. The 64-bit sum matters: offset 0xFFFFFFF0 with length
    // 32 would wrap to 16 in 32 bits.
    for (uint32_t i = 0; s == 0 && i < count; i++)
        if (uint64_t(ranges[i].offset) + ranges[i].length > area_len(h, area))
            s = BLOB_BAD_ARGS;
    if (s == 0 && (s = write_hash_pieces(h, area, count, ranges, word1, word2)) == 0)
        h->hashgen[area] = hd_get(h, HD_HGEN + 4 * area);
    if (flags & 2)
        fsync(h->fd);
    h->headdirty = 0;
    blob_unlock(h);
    return s;
}

} // extern "C"
