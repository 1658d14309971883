// Growth and shrink. Both build a complete new file beside the live one ("<path>-<generation>"),
// mark the old file's generations so that every other handle reloads, and rename the copy over
// the path: the path always names a complete file.
#include "blobint.h"

#include "core/alloc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Copy {
    int fd = -1;
    char name[BLOB_MAXPATH + 32];
};

uint32_t open_copy(BlobHandle *h, Copy &c, uint64_t pages) {
    if (strlen(h->path) > 984)
        return BLOB_SYSERR;
    blob_remove_leftovers(h->path);
    snprintf(c.name, sizeof c.name, "%s-%lu", h->path, (unsigned long)h->layoutgen);
    unlink(c.name);
    c.fd = open(c.name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (c.fd < 0)
        return BLOB_SYSERR;
    if (blob_set_attrs(c.fd, h->L.type) != 0 || ftruncate(c.fd, off_t(pages * BLOB_PAGE)) != 0)
        return BLOB_SYSERR;
    return 0;
}

void drop_copy(Copy &c) {
    if (c.fd >= 0) {
        close(c.fd);
        unlink(c.name);
        c.fd = -1;
    }
}

uint32_t cwrite(BlobHandle *h, Copy &c, const void *data, size_t len, uint64_t off) {
    blob_bump(h->ctroff);
    if (blob_pwrite_fd(c.fd, data, len, off) != 0) {
        blob_hook(6331, h->path);
        return BLOB_SYSERR;
    }
    return 0;
}

// Copies len bytes at off in the live file to noff in the copy.
uint32_t copy_range(BlobHandle *h, Copy &c, uint64_t off, uint64_t len, uint64_t noff) {
    const size_t chunk = 1 << 20;
    std::vector<unsigned char> buf(size_t(std::min<uint64_t>(len, chunk)));
    while (len > 0) {
        size_t n = size_t(std::min<uint64_t>(len, chunk));
        if (blob_read(h, buf.data(), off, n) != 0)
            return BLOB_SYSERR;
        if (uint32_t s = cwrite(h, c, buf.data(), n, noff))
            return s;
        off += n;
        noff += n;
        len -= n;
    }
    return 0;
}

uint32_t zero_bits(const std::vector<unsigned char> &fm, uint32_t total) {
    uint32_t z = 0;
    for (uint32_t f = 0; f < total; f++)
        z += !((fm[f >> 3] >> (f & 7)) & 1);
    return z;
}

void set_bits(std::vector<unsigned char> &fm, uint32_t f, uint32_t n, bool on) {
    for (uint32_t i = f; i < f + n; i++) {
        if (on)
            fm[i >> 3] |= uint8_t(1u << (i & 7));
        else
            fm[i >> 3] &= uint8_t(~(1u << (i & 7)));
    }
}

// Writes hash areas, key map, free map and head of the new layout N into the copy, then puts the
// copy in place of the live file and reloads the handle.
uint32_t finish_copy(BlobHandle *h, Copy &c, const BlobLayout &N,
                     const std::vector<unsigned char> &km, const std::vector<unsigned char> &fm,
                     const BlobHashRepl *repl) {
    uint32_t s;
    unsigned char head[BLOB_HEADBUF] = {};
    memcpy(head, h->head, h->L.headlen);
    for (uint32_t i = 0; i < 3; i++) {
        if (repl && repl->area == i) {
            if ((s = cwrite(h, c, repl->data, repl->length, N.hashstart[i])) != 0)
                return s;
            put32(head + HD_HLEN + 4 * i, repl->length);
            put32(head + HD_HW1 + 4 * i, repl->word1);
            put32(head + HD_HW2 + 4 * i, repl->word2);
            continue;
        }
        uint32_t len = get32(h->head + HD_HLEN + 4 * i);
        uint64_t cap = uint64_t(h->L.hp[i]) * BLOB_PAGE;
        if (len > cap)
            len = uint32_t(cap);
        put32(head + HD_HLEN + 4 * i, len);
        if ((s = copy_range(h, c, h->L.hashstart[i], len, N.hashstart[i])) != 0)
            return s;
    }
    if ((s = cwrite(h, c, km.data(), km.size(), uint64_t(N.ctl) * BLOB_PAGE)) != 0 ||
        (s = cwrite(h, c, fm.data(), fm.size(), N.headlen)) != 0)
        return s;
    put32(head + HD_CTL, N.ctl);
    put32(head + HD_KM, N.km);
    for (int i = 0; i < 3; i++)
        put32(head + HD_HP + 4 * i, N.hp[i]);
    put32(head + HD_DP, N.dp);
    put32(head + HD_TOTAL, N.dp * 32);
    put32(head + HD_FREE, zero_bits(fm, N.dp * 32));
    // The generations move in both files: the old one tells other handles to reload.
    unsigned char gens[20];
    put32(gens, next_gen(h->layoutgen));
    for (int i = 0; i < 3; i++)
        put32(gens + 4 + 4 * i, next_gen(get32(h->head + HD_HGEN + 4 * i)));
    put32(gens + 16, next_gen(get32(h->head + HD_GROWTH)));
    memcpy(head + HD_LAYOUTGEN, gens, sizeof gens);
    if ((s = cwrite(h, c, head, N.headlen, 0)) != 0)
        return s;
    if (fsync(c.fd) != 0)
        return BLOB_SYSERR;
    if ((s = blob_write(h, gens, HD_LAYOUTGEN, sizeof gens)) != 0)
        return s;
    blob_fault_point();
    if (rename(c.name, h->path) != 0)
        return BLOB_SYSERR;
    close(c.fd);
    c.fd = -1;
    blob_sync_dir(h->path);
    blob_bump(h->ctroff);
    return blob_load(h, 1);
}

BlobLayout layout_with(const BlobLayout &L, const uint32_t add[5], uint32_t dp) {
    BlobLayout N = L;
    N.ctl += add[0];
    N.km += add[1];
    for (int i = 0; i < 3; i++)
        N.hp[i] += add[2 + i];
    N.dp = dp;
    N.pages = uint64_t(N.ctl) + N.km + N.hp[0] + N.hp[1] + N.hp[2] + N.dp;
    uint64_t p = uint64_t(N.ctl) + N.km;
    for (int i = 0; i < 3; i++) {
        N.hashstart[i] = p * BLOB_PAGE;
        p += N.hp[i];
    }
    N.datastart = p * BLOB_PAGE;
    N.dataend = N.datastart + uint64_t(N.dp) * BLOB_PAGE;
    return N;
}

} // namespace

uint32_t blob_rebuild(BlobHandle *h, const uint32_t add[6], const BlobHashRepl *repl) {
    const BlobLayout L = h->L;
    uint32_t s = add[0] + add[1] + add[2] + add[3] + add[4];
    if (s > 0 && s >= L.dp)
        return BLOB_GROW_TOO_BIG;
    BlobLayout N = layout_with(L, add, L.dp + add[5]);
    if (N.pages > 0xFFFFFFFFull / BLOB_PAGE ||
        uint64_t(N.headlen) + uint64_t(N.dp) * 4 > uint64_t(N.ctl) * BLOB_PAGE)
        return BLOB_GROW_TOO_BIG;
    if (repl && uint64_t(repl->length) > uint64_t(N.hp[repl->area]) * BLOB_PAGE)
        return BLOB_BAD_ARGS;
    std::vector<unsigned char> km, fm;
    try {
        km.assign(size_t(N.km) * BLOB_PAGE, 0xFF);
        fm.assign(size_t(N.dp) * 4, 0);
    } catch (...) {
        return BLOB_NO_MEMORY;
    }
    memcpy(km.data(), h->keymap, size_t(h->nkeys) * 4);
    memcpy(fm.data(), h->freemap + 4 * s, size_t(L.dp - s) * 4);

    Copy c;
    uint32_t st = open_copy(h, c, N.pages);
    // Data pages s.. keep their file offsets; they become the first pages of the new data area.
    if (st == 0)
        st = copy_range(h, c, L.datastart + uint64_t(s) * BLOB_PAGE, uint64_t(L.dp - s) * BLOB_PAGE,
                        L.datastart + uint64_t(s) * BLOB_PAGE);
    // The records of the first s pages move behind the old end.
    uint64_t moved_lo = L.datastart, moved_hi = L.datastart + uint64_t(s) * BLOB_PAGE;
    for (uint32_t key = 0; st == 0 && s > 0 && key < h->nkeys; key++) {
        uint32_t off = km_get(h, key);
        if (off == BLOB_NOKEY || off < moved_lo || off >= moved_hi)
            continue;
        unsigned char hdr[BLOB_FRAG];
        if ((st = blob_rec_check(h, key, off, hdr)) != 0)
            break;
        uint32_t f = uint32_t((off - L.datastart) / BLOB_FRAG);
        uint32_t n = frags_for(get32(hdr) & 0x0FFFFFFF);
        uint64_t noff = L.dataend + (off - L.datastart);
        if ((st = copy_range(h, c, off, uint64_t(n) * BLOB_FRAG, noff)) != 0)
            break;
        set_bits(fm, (L.dp - s) * 32 + f, n, true);
        put32(km.data() + 4 * key, uint32_t(noff));
        // A record that ran into page s leaves its tail there: those fragments become free.
        for (uint32_t t = 32 * s; t < f + n; t++) {
            set_bits(fm, t - 32 * s, 1, false);
            unsigned char z[4] = {};
            if ((st = cwrite(h, c, z, 4, L.datastart + uint64_t(t) * BLOB_FRAG)) != 0)
                break;
        }
    }
    if (st == 0)
        st = finish_copy(h, c, N, km, fm, repl);
    drop_copy(c);
    return st;
}

uint32_t blob_grow(BlobHandle *h, const BlobGrowth *req) {
    if (!req)
        return BLOB_BAD_ARGS;
    const BlobLayout &L = h->L;
    uint32_t add[6] = {req->control, req->keymap,  req->hash[0],
                       req->hash[1], req->hash[2], req->data ? req->data : 1};
    uint64_t need = (uint64_t(L.dp) + add[5]) * 4;
    if (uint64_t(L.headlen) + need > uint64_t(L.ctl) * BLOB_PAGE)
        add[0] = uint32_t((L.headlen + need + BLOB_PAGE - 1) / BLOB_PAGE - L.ctl);
    if (add[1] == 0) {
        uint32_t nfree = 0;
        for (uint32_t k = 0; k < h->nkeys; k++)
            nfree += km_get(h, k) == BLOB_NOKEY;
        if (nfree < h->nkeys / 4)
            add[1] = L.km / 4 + 1;
    }
    uint64_t s = uint64_t(add[0]) + add[1] + add[2] + add[3] + add[4];
    if (s >= L.dp || L.pages + s + add[5] > 0xFFFFFFFFull / BLOB_PAGE)
        return BLOB_GROW_TOO_BIG;
    return blob_rebuild(h, add, nullptr);
}

extern "C" {

uint32_t BlobGrowBlobFile(BLOB_HANDLE h, const BlobGrowth *req) {
    if (!h)
        return BLOB_BAD_HANDLE;
    if (!req)
        return BLOB_BAD_ARGS;
    blob_wlock(h);
    uint32_t s = blob_refresh(h);
    if (s == 0)
        s = blob_grow(h, req);
    blob_unlock(h);
    return s;
}

uint32_t BlobFileShrink(BLOB_HANDLE h) {
    if (!h)
        return 2;
    sigset_t hold, old;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTERM);
    sigaddset(&hold, SIGINT);
    sigaddset(&hold, SIGHUP);
    sigprocmask(SIG_BLOCK, &hold, &old);
    blob_wlock(h);
    uint32_t result = 2;
    if (blob_refresh(h) == 0) {
        const BlobLayout L = h->L;
        struct Rec {
            uint32_t off, key, n, dest;
        };
        std::vector<Rec> recs;
        bool ok = true;
        for (uint32_t key = 0; ok && key < h->nkeys; key++) {
            uint32_t off = km_get(h, key);
            if (off == BLOB_NOKEY)
                continue;
            unsigned char hdr[BLOB_FRAG];
            if (blob_rec_check(h, key, off, hdr) != 0)
                ok = false;
            else
                recs.push_back({off, key, frags_for(get32(hdr) & 0x0FFFFFFF), 0});
        }
        std::sort(recs.begin(), recs.end(),
                  [](const Rec &a, const Rec &b) { return a.off < b.off; });
        // Compacted places: a record never starts so that it crosses a page boundary.
        uint32_t d = 0;
        for (Rec &r : recs) {
            if ((d + r.n - 1) / 32 != d / 32)
                d = (d / 32 + 1) * 32;
            r.dest = d;
            d += r.n;
        }
        uint32_t slack = d / 10;
        slack = slack < 128 ? 128 : slack > 16384 ? 16384 : slack;
        uint32_t ndp = (d + slack) / 32 + 1;
        if (ok && ndp >= L.dp) {
            result = 1;
        } else if (ok) {
            uint32_t add[5] = {};
            BlobLayout N = layout_with(L, add, ndp);
            std::vector<unsigned char> km(size_t(L.km) * BLOB_PAGE), fm(size_t(ndp) * 4, 0);
            memcpy(km.data(), h->keymap, km.size());
            std::vector<unsigned char> area(size_t(d) * BLOB_FRAG, 0);
            uint32_t st = 0;
            for (const Rec &r : recs) {
                if ((st = blob_read(h, area.data() + size_t(r.dest) * BLOB_FRAG, r.off,
                                    size_t(r.n) * BLOB_FRAG)) != 0)
                    break;
                set_bits(fm, r.dest, r.n, true);
                put32(km.data() + 4 * r.key, uint32_t(N.datastart + uint64_t(r.dest) * BLOB_FRAG));
            }
            Copy c;
            if (st == 0)
                st = open_copy(h, c, N.pages);
            if (st == 0)
                st = cwrite(h, c, area.data(), area.size(), N.datastart);
            if (st == 0)
                st = finish_copy(h, c, N, km, fm, nullptr);
            drop_copy(c);
            result = st == 0 ? 0 : 2;
        }
    }
    blob_unlock(h);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return result;
}

} // extern "C"
