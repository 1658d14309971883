// Check and repair of a blob file before use: the head's derived fields, every record's size,
// key and checksum, the side files, and the key map and free map rebuilt from the records. A
// record counts only when the file's key map names it (or names nothing valid for its key), so an
// interrupted store or delete leaves no second copy behind.
#include "blobint.h"

#include "core/alloc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// State of one check run. The result field indexes summaries below: 1 means repaired without loss,
// 2 repaired with loss, 3 beyond repair, 4 name changed. It is separate from the status run_check
// returns, which tells whether the check could run at all.
struct Check {
    int fd;
    const char *path;
    uint32_t type;
    FILE *out;
    uint32_t result = 0;
    // Kept apart from result because the totalnumfrags repair sets it without raising result. At
    // the end of the run it forces a new layout generation.
    bool repaired = false;

    // The attribute counts the hidden this as argument 1, so fmt is 2 and the values start at 3.
    // With no report stream the text is dropped and the check goes on unchanged.
    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!out)
            return;
        va_list ap;
        va_start(ap, fmt);
        vfprintf(out, fmt, ap);
        va_end(ap);
    }
    void set4() {
        repaired = true;
        if (result == 0)
            result = 4;
    }
    void raise1() {
        repaired = true;
        if (result == 0)
            result = 1;
    }
    // Loss replaces 0 and 1 but not 4: a run that first changes the name and later drops a record
    // ends with 4. If the loss comes first, set4 leaves the 2 in place.
    void raise2() {
        repaired = true;
        if (result != 4 && result != 3)
            result = 2;
    }
    // The counter moves before the write, even if the write then fails. The type indexes blobinit,
    // so it must be below BLOB_NTYPES; BlobFileOpenWithCheck tests that before building a Check.
    uint32_t write(const void *data, size_t len, uint64_t off) {
        blob_bump(blobinit[type].counter);
        return blob_pwrite_fd(fd, data, len, off) == 0 ? 0 : BLOB_SYSERR;
    }
};

// The order is fixed by the values of Check::result, 0 to 4.
const char *const summaries[] = {
    "BLOB file checks OK.\n",
    "BLOB file was repaired and no data was lost.\n",
    "BLOB file was repaired, but DATA WAS LOST.\n",
    "BLOB file is hosed and cannot be salvaged\n",
    "The internal BLOB file name is changed.\n",
};

// Side file: 0, 5, 16, 18 (size) or 9 (checksum); a damaged one is moved to "<name>.bad".
uint32_t side_check(const char *name, uint32_t type, uint32_t key) {
    struct stat st;
    // lstat here and O_NOFOLLOW at the open both refuse a symbolic link as the last path
    // component, so the attribute change below cannot land on a link's target.
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return BLOB_SYSERR;
    uint32_t s = 0;
    std::vector<unsigned char> buf;
    // The smallest record is 20 bytes: four header words and the checksum word. The checksum runs
    // over whole 32-bit words, hence the multiple of 4.
    if (st.st_size < 20 || st.st_size > BLOB_MAXSIDE || st.st_size % 4 != 0) {
        s = BLOB_SYMBOLIC_DAMAGED;
    } else {
        try {
            buf.resize(size_t(st.st_size));
        } catch (...) {
            return BLOB_NO_MEMORY;
        }
        int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return BLOB_SYSERR;
        blob_set_attrs(fd, type);
        int r = blob_pread_fd(fd, buf.data(), buf.size(), 0);
        close(fd);
        if (r != 0)
            return BLOB_SYSERR;
        // The low 28 bits of the first word are the size, the top 4 the flags. The data length is
        // added in 64 bits, since a value such as 0xFFFFFFF0 plus 20 would wrap to 4 in 32 bits
        // and pass.
        uint32_t size = get32(buf.data()) & 0x0FFFFFFF;
        if (size != buf.size() || get32(buf.data() + 8) != key ||
            uint64_t(get32(buf.data() + 12)) + 20 > size)
            s = BLOB_SYMBOLIC_DAMAGED;
        else if (blob_checksum(buf.data(), size) != get32(buf.data() + size - 4))
            s = BLOB_CHECKSUM;
    }
    // Only damage renames the file. One that could not be opened or read keeps its name, although
    // run_check drops its record in that case too.
    if ((s == BLOB_SYMBOLIC_DAMAGED || s == BLOB_CHECKSUM) && strlen(name) <= 1018) {
        std::string bad = std::string(name) + ".bad";
        rename(name, bad.c_str());
    }
    return s;
}

// True when a whole, sound record of key lies at off in the file.
bool sound_at(int fd, uint64_t off, uint32_t key, const BlobLayout &L) {
    // The lower bound must be tested first: for an offset before datastart the unsigned
    // subtraction would wrap. The offset comes straight from the file's key map, so it can hold
    // any value.
    if (off < L.datastart || off >= L.dataend || (off - L.datastart) % BLOB_FRAG != 0)
        return false;
    unsigned char rec[BLOB_MAXINLINE];
    uint64_t room = L.dataend - off;
    // Close to the end of the data area less than a full buffer is left. The size test below uses
    // the same n, which keeps the checksum inside the bytes asked for.
    size_t n = room < sizeof rec ? size_t(room) : sizeof rec;
    memset(rec, 0, sizeof rec);
    if (pread(fd, rec, n, off_t(off)) <= 0)
        return false;
    uint32_t size = get32(rec) & 0x0FFFFFFF;
    if (size < 20 || size > n || size % 4 != 0 || get32(rec + 8) != key)
        return false;
    return blob_checksum(rec, size) == get32(rec + size - 4);
}

// First fit over a bit map with the lowest bit of each byte first and 1 meaning used; gives a
// fragment index, or -1 when nothing fits. For n = 3 a start at 6 is passed over, as 6 + 3 is more
// than 8, and so is 7; the next candidate is 8.
int64_t find_free(const std::vector<unsigned char> &fm, uint32_t n) {
    for (uint64_t f = 0; f + n <= fm.size() * 8; f++) {
        if (n <= 5 && (f & 7) + n > 8) // small records stay inside one byte
            continue;
        uint32_t i = 0;
        while (i < n && !((fm[(f + i) >> 3] >> ((f + i) & 7)) & 1))
            i++;
        if (i == n)
            return int64_t(f);
    }
    return -1;
}

// Does no range check. Callers pass a run that find_free returned or that was tested against the
// total number of fragments.
void set_bits(std::vector<unsigned char> &fm, uint32_t f, uint32_t n) {
    for (uint32_t i = f; i < f + n; i++)
        fm[i >> 3] |= uint8_t(1u << (i & 7));
}

// The check proper; status 0 unless it could not run. The summary is printed except where the
// steps say otherwise.
uint32_t run_check(Check &c) {
    c.say("checking BLOB file %s\n", c.path);
    // Repairs are made in head while orig keeps the bytes as read. Comparing the two at the end
    // decides whether the head is written.
    std::vector<unsigned char> head, orig;
    try {
        head.assign(BLOB_PAGE, 0);
    } catch (...) {
        return BLOB_NO_MEMORY;
    }
    blob_set_attrs(c.fd, c.type);
    struct stat st;
    if (fstat(c.fd, &st) != 0) {
        c.say("fstat of blob file failed with error: %s\n", strerror(errno));
        c.result = 3;
        return BLOB_SYSERR;
    }
    uint64_t fsize = uint64_t(st.st_size);
    // Reads c.result when called, so result has to be set before each call.
    auto summary = [&]() { c.say("%s", summaries[c.result]); };
    if (fsize == 0) {
        c.say("blob file is 0 bytes!!!\n");
        c.result = 3;
        summary();
        return 0;
    }
    ssize_t got = pread(c.fd, head.data(), BLOB_PAGE, 0);
    if (got < 0) {
        int e = errno;
        c.say("read failed with (%d): %s\n", e, strerror(e));
        c.result = 3;
        return BLOB_SYSERR;
    }
    orig = head;
    if (get32(&head[HD_MAGIC]) != BLOB_MAGIC) {
        c.say("bad blob magic number (0x%lx)\n", (unsigned long)get32(&head[HD_MAGIC]));
        c.result = 3;
        summary();
        return 0;
    }
    if (get32(&head[HD_TYPE]) != c.type) {
        c.say("blob type should be %d, but is %d\n", int(c.type), int(get32(&head[HD_TYPE])));
        c.result = 3;
        summary();
        return 0;
    }
    // Only the first of the three hash areas must have pages; the other two may be 0, as in
    // several rows of blobinit.
    if (!get32(&head[HD_CTL]) || !get32(&head[HD_KM]) || !get32(&head[HD_HP]) ||
        !get32(&head[HD_DP])) {
        c.say("page counts are messed up\n");
        c.result = 3;
        summary();
        return 0;
    }

    // Head repairs.
    size_t plen = strlen(c.path);
    const char *stored = reinterpret_cast<const char *>(&head[HD_NAME]);
    // The bound stops the scan at the end of the page when the stored name has no terminating
    // zero.
    size_t slen = strnlen(stored, BLOB_PAGE - HD_NAME);
    if (get16(&head[HD_NAMELEN]) != slen || slen != plen || memcmp(stored, c.path, plen) != 0) {
        c.say("repairing BLOB filename or length\n");
        // Clearing the old name first leaves no tail behind when the new path is shorter.
        memset(&head[HD_NAME], 0, slen);
        memcpy(&head[HD_NAME], c.path, plen + 1);
        put16(&head[HD_NAMELEN], uint16_t(plen));
        c.set4();
    }
    uint32_t dp = get32(&head[HD_DP]);
    if (get32(&head[HD_TOTAL]) != uint32_t(uint64_t(dp) * 32)) {
        c.say("repairing totalnumfrags\n");
        put32(&head[HD_TOTAL], dp * 32);
        c.repaired = true;
    }
    // Depends on the name length, so it must follow the name repair. The free map starts right
    // after the head, so a changed length also moves the place where the map is read and written
    // below.
    uint32_t want = head_len_for(get16(&head[HD_NAMELEN]));
    if (get16(&head[HD_HEADLEN]) != want) {
        c.say("repairing controllen to %d\n", int(want));
        put16(&head[HD_HEADLEN], uint16_t(want));
        c.raise1();
    }
    for (uint32_t i = 0; i < 3; i++) {
        // Computed in 64 bits because a damaged page count could overflow 32. The cast back is
        // exact: cap is stored only when it is below a 32-bit length.
        uint64_t cap = uint64_t(get32(&head[HD_HP + 4 * i])) * BLOB_PAGE;
        if (get32(&head[HD_HLEN + 4 * i]) > cap) {
            c.say("hash table %d length repaired\n", int(i));
            put32(&head[HD_HLEN + 4 * i], uint32_t(cap));
            c.raise1();
        }
    }
    BlobLayout L;
    // So far only the copy in memory has been repaired, so a file rejected here keeps its
    // contents. From here on the layout in L is used for every offset.
    if (blob_validate_head(head.data(), fsize, &L) != 0) {
        c.say("page counts are messed up\n");
        c.result = 3;
        summary();
        return 0;
    }

    uint32_t nkeys = L.km * 1024, total = L.dp * 32;
    std::vector<unsigned char> fm, km, filekm, window;
    try {
        fm.assign(total / 8, 0);
        // All bits set is BLOB_NOKEY, so a key for which no record is kept ends up unused in the
        // rebuilt map.
        km.assign(size_t(nkeys) * 4, 0xFF);
        filekm.assign(size_t(nkeys) * 4, 0xFF);
        // Two pages, so that a record starting near the end of one page and running into the next
        // is checked in one piece.
        window.assign(2 * BLOB_PAGE, 0);
    } catch (...) {
        return BLOB_NO_MEMORY;
    }
    if (pread(c.fd, filekm.data(), filekm.size(), off_t(uint64_t(L.ctl) * BLOB_PAGE)) < 0) {
        c.result = 3;
        return BLOB_SYSERR;
    }
    c.say("checking BLOB data blocks...\n");
    struct Deferred {
        uint32_t key, typeword;
    };
    std::vector<Deferred> deferred;
    uint32_t cursor = 0;
    for (uint32_t p = 0; p < L.dp; p++) {
        uint64_t pageoff = L.datastart + uint64_t(p) * BLOB_PAGE;
        uint64_t room = L.dataend - pageoff;
        size_t wlen = room < window.size() ? size_t(room) : window.size();
        std::fill(window.begin(), window.end(), 0);
        if (pread(c.fd, window.data(), wlen, off_t(pageoff)) < 0) {
            c.result = 3;
            return BLOB_SYSERR;
        }
        // Carries on behind a record that crossed the page end. With 32 fragments a page, a record
        // of 4 fragments at fragment 30 leaves the cursor at 34, which is fragment 2 of the next
        // page.
        cursor = p == 0 ? 0 : cursor - BLOB_PAGE;
        int lossy = 0, lossless = 0;
        while (cursor < BLOB_PAGE) {
            unsigned char *w = window.data() + cursor;
            uint32_t w0 = get32(w), size = w0 & 0x0FFFFFFF, fl = w0 >> 28;
            uint32_t key = get32(w + 8), dlen = get32(w + 12);
            uint32_t frag = p * 32 + cursor / BLOB_FRAG;
            if (w0 == 0) {
                cursor += BLOB_FRAG;
                continue;
            }
            uint32_t n = frags_for(size);
            // The key test guards the indexing of both key maps below. When a header fails, its
            // size cannot tell where the next record starts, so just one fragment is cleared and
            // skipped.
            if (size < 20 || size > BLOB_MAXINLINE || size % 4 != 0 || key >= nkeys ||
                (fl != 0 && fl != BLOB_SYMFLAG) || uint64_t(dlen) + 20 > size ||
                uint64_t(frag) + n > total) {
                put32(w, 0);
                lossy++;
                cursor += BLOB_FRAG;
                continue;
            }
            if (blob_checksum(w, size) != get32(w + size - 4)) {
                // The first word of every fragment is cleared, not just the header. A later scan
                // steps one fragment at a time over free space and would otherwise take leftover
                // data for a header.
                for (uint32_t j = 0; j < n; j++) {
                    uint64_t fo = pageoff + cursor + uint64_t(j) * BLOB_FRAG;
                    c.say("salvaging lost BLOB at file offset 0x%lx / %ld.\n", (unsigned long)fo,
                          (long)fo);
                    put32(w + j * BLOB_FRAG, 0);
                }
                lossy++;
                cursor += n * BLOB_FRAG;
                continue;
            }
            uint64_t fo = pageoff + cursor;
            // The entry is a file offset. If it points elsewhere, this record is dropped only when
            // a sound record of the same key stands there; a damaged entry therefore does not cost
            // the record.
            uint32_t named = get32(&filekm[4 * key]);
            bool keep;
            if (named == fo)
                keep = true;
            else if (named == BLOB_NOKEY)
                keep = false; // never committed, or deleted
            else
                keep = !sound_at(c.fd, named, key, L); // a second copy of a named record
            if (!keep) {
                // Its side file, if any, is the named record's: leave it alone.
                for (uint32_t j = 0; j < n; j++)
                    put32(w + j * BLOB_FRAG, 0);
                lossless++;
                cursor += n * BLOB_FRAG;
                continue;
            }
            // Two records can both be kept when the map entry for their key is unsound. The first
            // one found wins, and the second counts as lost data.
            if (get32(&km[4 * key]) != BLOB_NOKEY) {
                for (uint32_t j = 0; j < n; j++)
                    put32(w + j * BLOB_FRAG, 0);
                lossy++;
                cursor += n * BLOB_FRAG;
                continue;
            }
            // Such a record holds the path of its side file, terminating zero included, in place
            // of the data. The path is the store's own path, a dot and the key, so it must change
            // when the store is renamed.
            if (fl == BLOB_SYMFLAG) {
                char expect[BLOB_MAXPATH + 32];
                snprintf(expect, sizeof expect, "%s.%u", c.path, key);
                uint32_t elen = uint32_t(strlen(expect)) + 1;
                bool same = dlen == elen && memcmp(w + 16, expect, elen) == 0;
                if (side_check(expect, c.type, key) != 0) {
                    put32(w, 0);
                    lossy++;
                    cursor += BLOB_FRAG;
                    continue;
                }
                if (!same) {
                    // A name that needs no more fragments is rewritten in place. All n old
                    // fragments are zeroed first, so those beyond nn read as free when the scan
                    // reaches them.
                    uint32_t nsize = rec_size_for(elen), nn = frags_for(nsize);
                    uint32_t tw = get32(w + 4);
                    c.set4();
                    lossless++;
                    if (nn > n) {
                        // The longer name is stored again once the maps are rebuilt.
                        for (uint32_t j = 0; j < n; j++)
                            put32(w + j * BLOB_FRAG, 0);
                        // Free space is not known until the whole data area has been scanned, so
                        // only the key and type word are kept for now.
                        deferred.push_back({key, tw});
                        cursor += n * BLOB_FRAG;
                        continue;
                    }
                    memset(w, 0, size_t(n) * BLOB_FRAG);
                    put32(w, nsize | BLOB_SYMFLAG << 28);
                    put32(w + 4, tw);
                    put32(w + 8, key);
                    put32(w + 12, elen);
                    memcpy(w + 16, expect, elen);
                    put32(w + nsize - 4, blob_checksum(w, nsize));
                    n = nn;
                }
            }
            set_bits(fm, frag, n);
            put32(&km[4 * key], uint32_t(fo));
            cursor += n * BLOB_FRAG;
        }
        if (lossy || lossless) {
            c.say("repairing BLOB data page at offset 0x%lx (%ld.)\n", (unsigned long)pageoff,
                  (long)pageoff);
            // The whole window goes out, as a cleared record may reach into the second page. The
            // next round reads that page back with the change in it.
            if (c.write(window.data(), wlen, pageoff) != 0) {
                c.result = 3;
                return BLOB_SYSERR;
            }
            if (lossy)
                c.raise2();
            else
                c.raise1();
        }
    }

    // Symbolic records whose new name needs more room.
    for (const Deferred &d : deferred) {
        char name[BLOB_MAXPATH + 32];
        snprintf(name, sizeof name, "%s.%u", c.path, d.key);
        uint32_t dlen = uint32_t(strlen(name)) + 1, size = rec_size_for(dlen), n = frags_for(size);
        int64_t f = find_free(fm, n);
        // The key may have gained a record since this one was deferred. In that case, or with no
        // room left, the record is given up and counts as loss.
        if (f < 0 || get32(&km[4 * d.key]) != BLOB_NOKEY) {
            c.raise2();
            continue;
        }
        std::vector<unsigned char> rec(size_t(n) * BLOB_FRAG, 0);
        put32(rec.data(), size | BLOB_SYMFLAG << 28);
        put32(rec.data() + 4, d.typeword);
        put32(rec.data() + 8, d.key);
        put32(rec.data() + 12, dlen);
        memcpy(rec.data() + 16, name, dlen);
        put32(rec.data() + size - 4, blob_checksum(rec.data(), size));
        uint64_t off = L.datastart + uint64_t(f) * BLOB_FRAG;
        if (c.write(rec.data(), rec.size(), off) != 0) {
            c.result = 3;
            return BLOB_SYSERR;
        }
        // Marked at once, so the next deferred record cannot be given the same fragments.
        set_bits(fm, uint32_t(f), n);
        put32(&km[4 * d.key], uint32_t(off));
    }

    // The maps: free map before key map, so no key-map entry names fragments marked free.
    c.say("checking the key mapping table...\n");
    bool kmdiff = km != filekm;
    if (kmdiff)
        c.say("key mapping table repaired\n");
    c.say("checking the free block map table...\n");
    std::vector<unsigned char> filefm(fm.size(), 0);
    // A short read counts as a difference and leads to a rewrite.
    bool fmdiff = pread(c.fd, filefm.data(), filefm.size(), L.headlen) != ssize_t(filefm.size()) ||
                  filefm != fm;
    if (fmdiff) {
        c.say("repairing the free block map table\n");
        if (c.write(fm.data(), fm.size(), L.headlen) != 0) {
            c.result = 3;
            return BLOB_SYSERR;
        }
        c.raise1();
    }
    if (kmdiff) {
        if (c.write(km.data(), km.size(), uint64_t(L.ctl) * BLOB_PAGE) != 0) {
            c.result = 3;
            return BLOB_SYSERR;
        }
        c.raise1();
    }
    // Pages beyond the counts are not part of the file.
    if (fsize > L.pages * BLOB_PAGE) {
        // Truncation does not pass through blob_pwrite_fd, so it is counted as a change of its
        // own.
        blob_fault_point();
        if (ftruncate(c.fd, off_t(L.pages * BLOB_PAGE)) == 0)
            c.raise1();
    }
    uint32_t nfree = 0;
    for (uint32_t f = 0; f < total; f++)
        nfree += !((fm[f >> 3] >> (f & 7)) & 1);
    put32(&head[HD_FREE], nfree);
    // Every handle reloads after a repair.
    if (c.repaired || memcmp(head.data(), orig.data(), L.headlen) != 0)
        put32(&head[HD_LAYOUTGEN], next_gen(get32(&head[HD_LAYOUTGEN])));
    // The new generation itself makes the head differ, so a run with repairs gets here. Writing
    // the head after records and maps means other handles see the new generation only when the
    // rest has been written.
    if (memcmp(head.data(), orig.data(), L.headlen) != 0) {
        c.say("updating the BLOB control structure\n");
        if (c.write(head.data(), L.headlen, 0) != 0) {
            c.result = 3;
            return BLOB_SYSERR;
        }
        if (c.result == 0)
            c.result = 1;
    }
    fsync(c.fd);
    blob_remove_leftovers(c.path);
    summary();
    return 0;
}

} // namespace

// Runs the check on a descriptor of its own, closes it and then opens the store in the normal way.
// After run_check the result is passed on even when the call fails, so a caller can look at both.
extern "C" uint32_t BlobFileOpenWithCheck(const char *path, uint32_t type, BLOB_HANDLE *out,
                                          uint32_t *result, FILE *report) {
    blob_init();
    if (out)
        *out = nullptr;
    if (result)
        *result = 0;
    if (!path || !*path || !out || !result || type >= BLOB_NTYPES)
        return BLOB_BAD_ARGS;
    if (strlen(path) > BLOB_MAXPATH)
        return BLOB_NAME_TOO_LONG;
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT ? BLOB_NO_FILE : errno == EACCES ? BLOB_NO_PERM : BLOB_SYSERR;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == EAGAIN ? BLOB_EAGAIN : BLOB_SYSERR;
    Check c{fd, path, type, report};
    uint32_t s = run_check(c);
    close(fd);
    *result = c.result;
    if (report)
        fflush(report);
    if (s != 0)
        return s;
    if (c.result == 3)
        return BLOB_HOSED;
    s = BlobFileOpen(path, out);
    // The path is opened a second time and may by now name another file, so the type is compared
    // again.
    if (s == 0 && (*out)->L.type != type) {
        BlobFileClose(*out);
        *out = nullptr;
        return BLOB_HOSED;
    }
    return s;
}
