// All-or-nothing changes of the database files. The records and hash areas a write lock changes
// are held in memory (reads of the same lock see them) and written when the lock ends: first the
// whole change goes to the journal file, synced and renamed into place, then the records and
// areas, then the journal is removed. A process killed on the way leaves either no journal (the
// files untouched) or a whole one, which the next lock of any process applies again before it
// reads; applying is idempotent, as the journal holds the final image of every key, and of every
// area or of the slots of an area that the change wrote.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/debug.h"
#include "core/ini.h"
#include "core/util.h"
#include "samp.h"

namespace ledger {

namespace {

constexpr char kMagic[8] = {'O', 'Z', 'K', 'L', 'J', 'N', 'L', '1'};
constexpr uint8_t kPut = 1, kDelete = 2, kHash = 3, kHashPieces = 4;
constexpr uint32_t kHeader = 16; // magic, entry count, body length
constexpr uint32_t kEntry = 24;  // kind, file, area, key, type or word 1, word 2, length

struct PendingRecord {
    bool deleted = false;
    uint32_t type = 0;
    Bytes data;
};

// A hash area the change writes: its whole image (set), or else pieces of it in the order
// written (pieces: offset, length, bytes, repeated) when any were.
struct PendingArea {
    bool set = false;
    uint32_t word1 = 0, word2 = 0;
    Bytes data;
    Bytes pieces;
    bool any() const { return set || !pieces.empty(); }
};

struct FileChanges {
    std::map<int32_t, PendingRecord> records;
    PendingArea areas[3];
    uint32_t next_key = 0; // where the search for a free key goes on
};

struct Txn {
    bool active = false;
    std::thread::id owner;
    FileChanges files[FILE_COUNT];
} txn;

thread_local int depth; // write locks of this thread, nested

uint32_t fnv1a(const uint8_t *p, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

bool mine() {
    return txn.active && txn.owner == std::this_thread::get_id();
}

int file_of(BLOB_HANDLE h) {
    for (int i = 0; i < FILE_COUNT; i++)
        if (h && file_handle(i) == h)
            return i;
    return -1;
}

bool empty_changes() {
    for (const FileChanges &f : txn.files) {
        if (!f.records.empty())
            return false;
        for (const PendingArea &a : f.areas)
            if (a.any())
                return false;
    }
    return true;
}

void clear_changes() {
    for (FileChanges &f : txn.files) {
        f.records.clear();
        for (PendingArea &a : f.areas) {
            a.set = false;
            a.data.clear();
            a.data.shrink_to_fit();
            a.pieces.clear();
            a.pieces.shrink_to_fit();
        }
    }
}

void put32(Bytes &b, uint32_t v) {
    uint8_t w[4];
    SampPut32(w, 0, v);
    b.insert(b.end(), w, w + 4);
}

void put_entry(Bytes &b, uint8_t kind, int file, uint32_t area, int32_t key, uint32_t a1,
               uint32_t a2, const Bytes *data) {
    b.push_back(kind);
    b.push_back((uint8_t)file);
    b.push_back((uint8_t)area);
    b.push_back(0);
    put32(b, (uint32_t)key);
    put32(b, a1);
    put32(b, a2);
    put32(b, data ? (uint32_t)data->size() : 0);
    put32(b, 0);
    if (data)
        b.insert(b.end(), data->begin(), data->end());
}

Bytes encode_changes() {
    Bytes body;
    uint32_t count = 0;
    for (int f = 0; f < FILE_COUNT; f++) {
        const FileChanges &fc = txn.files[f];
        for (const auto &r : fc.records) {
            if (r.second.deleted)
                put_entry(body, kDelete, f, 0, r.first, 0, 0, nullptr);
            else
                put_entry(body, kPut, f, 0, r.first, r.second.type, 0, &r.second.data);
            count++;
        }
        for (uint32_t a = 0; a < 3; a++) {
            const PendingArea &pa = fc.areas[a];
            if (!pa.any())
                continue;
            put_entry(body, pa.set ? kHash : kHashPieces, f, a, 0, pa.word1, pa.word2,
                      pa.set ? &pa.data : &pa.pieces);
            count++;
        }
    }
    Bytes out(kMagic, kMagic + 8);
    put32(out, count);
    put32(out, (uint32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, fnv1a(out.data(), out.size()));
    return out;
}

// The pieces of a kHashPieces entry, checked against its length.
bool split_pieces(const uint8_t *data, uint32_t len, std::vector<BlobHashRange> &out) {
    out.clear();
    for (uint32_t p = 0; p < len;) {
        if (len - p < 8)
            return false;
        uint32_t off = SampGet32(data, p), n = SampGet32(data, p + 4);
        if (len - p - 8 < n)
            return false;
        out.push_back({off, n, data + p + 8});
        p += 8 + n;
    }
    return true;
}

void add_piece(Bytes &pieces, uint32_t offset, uint32_t length, const void *data) {
    uint8_t w[8];
    SampPut32(w, 0, offset);
    SampPut32(w, 4, length);
    pieces.insert(pieces.end(), w, w + 8);
    pieces.insert(pieces.end(), (const uint8_t *)data, (const uint8_t *)data + length);
}

// One entry of a journal image, applied to the files.
uint32_t apply_entry(BLOB_HANDLE *h, const uint8_t *e, const uint8_t *data) {
    int f = e[1];
    uint32_t area = e[2];
    int32_t key = (int32_t)SampGet32(e, 4);
    uint32_t a1 = SampGet32(e, 8), a2 = SampGet32(e, 12), len = SampGet32(e, 16);
    if (f >= FILE_COUNT || !h[f] || area > 2)
        return BLOB_BAD_ARGS;
    uint32_t have = 0;
    uint32_t peek = e[0] == kHash || e[0] == kHashPieces ? 0 : BlobPeekType(h[f], key, &have);
    switch (e[0]) {
    case kPut:
        if (peek == BLOB_KEY_NOT_USED)
            return BlobStoreByKey(h[f], a1, len, data, 0, key);
        return BlobReplaceByKey(h[f], a1, len, data, 0, key);
    case kDelete:
        if (peek == BLOB_KEY_NOT_USED || peek == BLOB_KEY_RANGE)
            return 0;
        return BlobDelete(h[f], key);
    case kHash:
        return BlobWriteHash(h[f], area, len, data, a1, a2, 0);
    case kHashPieces: {
        std::vector<BlobHashRange> r;
        if (!split_pieces(data, len, r))
            return BLOB_BAD_ARGS;
        return BlobWriteHashRanges(h[f], area, (uint32_t)r.size(), r.data(), a1, a2, 0);
    }
    }
    return BLOB_BAD_ARGS;
}

// Checks a journal image whole; the entries are applied only when every one is in place.
bool image_whole(const Bytes &img) {
    if (img.size() < kHeader + 4 || memcmp(img.data(), kMagic, 8) != 0)
        return false;
    uint32_t body = SampGet32(img.data(), 12);
    if ((uint64_t)kHeader + body + 4 != img.size())
        return false;
    if (fnv1a(img.data(), img.size() - 4) != SampGet32(img.data(), img.size() - 4))
        return false;
    uint32_t count = SampGet32(img.data(), 8);
    size_t p = kHeader, end = kHeader + body;
    for (uint32_t i = 0; i < count; i++) {
        if (end - p < kEntry)
            return false;
        uint32_t len = SampGet32(img.data() + p, 16);
        if (end - p - kEntry < len)
            return false;
        p += kEntry + len;
    }
    return p == end;
}

uint32_t apply_image(BLOB_HANDLE *h, const Bytes &img) {
    uint32_t count = SampGet32(img.data(), 8);
    size_t p = kHeader;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = img.data() + p;
        uint32_t len = SampGet32(e, 16);
        uint32_t s = apply_entry(h, e, e + kEntry);
        if (s)
            return s;
        p += kEntry + len;
    }
    return 0;
}

bool read_file(const std::string &path, Bytes &out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize((size_t)st.st_size);
        size_t got = 0;
        while (got < out.size()) {
            ssize_t n = pread(fd, out.data() + got, out.size() - got, (off_t)got);
            if (n <= 0) {
                ok = false;
                break;
            }
            got += (size_t)n;
        }
    }
    close(fd);
    return ok;
}

// Writes the image under a temporary name, synced, and renames it into place.
NTSTATUS write_journal(const Bytes &img) {
    std::string path = journal_path(), tmp = path + ".new";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kUnsuccessful;
    size_t done = 0;
    bool ok = true;
    while (done < img.size()) {
        ssize_t n = write(fd, img.data() + done, img.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += (size_t)n;
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return kUnsuccessful;
    }
    return 0;
}

} // namespace

std::string journal_path() {
    return std::string(getozkpath()) + "/datafiles/.ledger.jnl";
}

bool journal_pending() {
    struct stat st;
    return lstat(journal_path().c_str(), &st) == 0;
}

NTSTATUS journal_apply_pending(BLOB_HANDLE *handles) {
    std::string path = journal_path();
    unlink((path + ".new").c_str()); // never renamed: none of it reached the files
    Bytes img;
    if (!read_file(path, img)) {
        if (errno == ENOENT)
            return 0;
        return kUnsuccessful;
    }
    if (!image_whole(img)) {
        // Only a whole image is ever renamed into place; anything else changed nothing.
        OZK_TRACE("ledger: an unreadable journal was dropped\n");
        unlink(path.c_str());
        return 0;
    }
    BLOB_HANDLE h[FILE_COUNT] = {};
    bool opened[FILE_COUNT] = {};
    NTSTATUS s = 0;
    for (int i = 0; i < FILE_COUNT && s == 0; i++) {
        h[i] = handles ? handles[i] : nullptr;
        if (h[i])
            continue;
        std::string p = file_path(i);
        if (p.empty() || BlobFileOpen(p.c_str(), &h[i]) != 0) {
            h[i] = nullptr;
            if (i != FILE_CHGLOG)
                s = kUnsuccessful;
            continue;
        }
        opened[i] = true;
    }
    if (s == 0) {
        uint32_t b = apply_image(h, img);
        if (b) {
            OZK_TRACE("ledger: the journal could not be applied, blob status %u\n", (unsigned)b);
            s = blob_status(b);
        }
    }
    for (int i = 0; i < FILE_COUNT; i++)
        if (opened[i])
            BlobFileClose(h[i]);
    if (s == 0)
        unlink(path.c_str());
    return s;
}

void journal_begin() {
    if (depth++ > 0)
        return;
    clear_changes();
    txn.owner = std::this_thread::get_id();
    txn.active = true;
}

NTSTATUS journal_end(bool discard) {
    if (depth == 0 || --depth > 0)
        return 0;
    NTSTATUS s = 0;
    if (!discard && !empty_changes()) {
        s = journal_commit_now();
        if (s)
            OZK_TRACE("ledger: a change could not be written, 0x%08x\n", (unsigned)s);
    }
    clear_changes();
    txn.active = false;
    return s;
}

NTSTATUS journal_commit_now() {
    if (!mine() || empty_changes())
        return 0;
    Bytes img = encode_changes();
    NTSTATUS s = write_journal(img);
    if (s) {
        clear_changes();
        store_invalidate();
        return s;
    }
    clear_changes();
    BLOB_HANDLE h[FILE_COUNT];
    for (int i = 0; i < FILE_COUNT; i++)
        h[i] = file_handle(i);
    uint32_t b = apply_image(h, img);
    if (b) {
        // The journal stays: the next lock applies it again.
        store_invalidate();
        return blob_status(b);
    }
    unlink(journal_path().c_str());
    return 0;
}

bool journal_active() {
    return mine();
}

uint32_t jstore(BLOB_HANDLE h, uint32_t type, uint32_t length, const void *data, uint32_t *key) {
    int f = mine() ? file_of(h) : -1;
    if (f < 0)
        return BlobStore(h, type, length, data, 0, key);
    FileChanges &fc = txn.files[f];
    // A key free in the file and not taken by this change; the key map grows when it is full.
    for (int pass = 0;; pass++) {
        uint32_t k = fc.next_key;
        for (;; k++) {
            auto it = fc.records.find((int32_t)k);
            if (it != fc.records.end())
                continue;
            // The key map in memory tells a key in use without reading its record.
            uint32_t pos = k;
            if (BlobEnum(h, &pos) == k)
                continue;
            uint32_t s = BlobPeekType(h, (int32_t)k, nullptr);
            if (s == BLOB_KEY_NOT_USED) {
                fc.next_key = k + 1;
                PendingRecord &r = fc.records[(int32_t)k];
                r.type = type;
                r.data.assign((const uint8_t *)data, (const uint8_t *)data + length);
                *key = k;
                return 0;
            }
            if (s == BLOB_KEY_RANGE)
                break;
            if (s != 0 && s != BLOB_HOSED && s != BLOB_CHECKSUM)
                return s;
        }
        if (pass == 0 && fc.next_key != 0) {
            fc.next_key = 0; // keys freed below the last one taken
            continue;
        }
        BlobGrowth g{};
        g.keymap = k / (BLOB_PAGE / 4) / 2 + 1;
        uint32_t s = BlobGrowBlobFile(h, &g);
        if (s)
            return s;
        fc.next_key = k;
        pass = 0;
    }
}

// The pending record of a key the change replaces or deletes: the key must hold a record, in the
// file or made earlier in the change.
static uint32_t pending_existing(BLOB_HANDLE h, FileChanges &fc, int32_t key, PendingRecord **out) {
    auto it = fc.records.find(key);
    if (it == fc.records.end()) {
        uint32_t s = BlobPeekType(h, key, nullptr);
        if (s)
            return s;
    } else if (it->second.deleted) {
        return BLOB_KEY_NOT_USED;
    }
    *out = &fc.records[key];
    return 0;
}

uint32_t jreplace(BLOB_HANDLE h, uint32_t type, uint32_t length, const void *data, int32_t key) {
    int f = mine() ? file_of(h) : -1;
    if (f < 0)
        return BlobReplaceByKey(h, type, length, data, 0, key);
    PendingRecord *r;
    if (uint32_t s = pending_existing(h, txn.files[f], key, &r))
        return s;
    r->type = type;
    r->data.assign((const uint8_t *)data, (const uint8_t *)data + length);
    return 0;
}

uint32_t jdelete(BLOB_HANDLE h, int32_t key) {
    int f = mine() ? file_of(h) : -1;
    if (f < 0)
        return BlobDelete(h, key);
    PendingRecord *r;
    if (uint32_t s = pending_existing(h, txn.files[f], key, &r))
        return s;
    r->deleted = true;
    r->data.clear();
    return 0;
}

uint32_t jfetch(BLOB_HANDLE h, int32_t key, uint32_t *length, void **data, uint32_t *type) {
    int f = mine() ? file_of(h) : -1;
    if (f >= 0) {
        auto it = txn.files[f].records.find(key);
        if (it != txn.files[f].records.end()) {
            if (it->second.deleted)
                return BLOB_KEY_NOT_USED;
            const Bytes &d = it->second.data;
            void *p = lmmalloc(d.size() + 1);
            if (!p)
                return BLOB_NO_MEMORY;
            if (!d.empty())
                memcpy(p, d.data(), d.size());
            *data = p;
            *length = (uint32_t)d.size();
            if (type)
                *type = it->second.type;
            return 0;
        }
    }
    return BlobFetch(h, key, length, data, type, 0);
}

uint32_t jwrite_hash(BLOB_HANDLE h, uint32_t area, uint32_t length, const void *data,
                     uint32_t word1, uint32_t word2) {
    int f = mine() ? file_of(h) : -1;
    if (f < 0 || area > 2)
        return BlobWriteHash(h, area, length, data, word1, word2, 0);
    PendingArea &a = txn.files[f].areas[area];
    a.set = true;
    a.word1 = word1;
    a.word2 = word2;
    a.data.assign((const uint8_t *)data, (const uint8_t *)data + length);
    a.pieces.clear(); // the whole image holds them
    return 0;
}

uint32_t jwrite_hash_ranges(BLOB_HANDLE h, uint32_t area, uint32_t count,
                            const BlobHashRange *ranges, uint32_t word1, uint32_t word2) {
    int f = mine() ? file_of(h) : -1;
    if (f < 0 || area > 2)
        return BlobWriteHashRanges(h, area, count, ranges, word1, word2, 0);
    PendingArea &a = txn.files[f].areas[area];
    for (uint32_t i = 0; i < count; i++) {
        const BlobHashRange &r = ranges[i];
        if (a.set) {
            // A whole image earlier in the change takes the pieces into it.
            if ((uint64_t)r.offset + r.length > a.data.size())
                return BLOB_BAD_ARGS;
            memcpy(a.data.data() + r.offset, r.data, r.length);
        } else {
            add_piece(a.pieces, r.offset, r.length, r.data);
        }
    }
    a.word1 = word1;
    a.word2 = word2;
    return 0;
}

uint32_t jrefresh_hash(BLOB_HANDLE h, uint32_t area, uint32_t *size, void **buffer, uint32_t *word1,
                       uint32_t *word2) {
    int f = mine() ? file_of(h) : -1;
    if (f >= 0 && area <= 2 && txn.files[f].areas[area].set) {
        const PendingArea &a = txn.files[f].areas[area];
        if (*buffer)
            lmfree(*buffer);
        void *p = lmmalloc(a.data.size() + 1);
        *buffer = p;
        if (!p)
            return BLOB_NO_MEMORY;
        if (!a.data.empty())
            memcpy(p, a.data.data(), a.data.size());
        *size = (uint32_t)a.data.size();
        *word1 = a.word1;
        *word2 = a.word2;
        return 0;
    }
    uint32_t s = BlobRefreshHash(h, area, size, buffer, word1, word2);
    if (s || f < 0 || area > 2 || txn.files[f].areas[area].pieces.empty())
        return s;
    // The file's area with the pieces this change wrote over it.
    const PendingArea &a = txn.files[f].areas[area];
    std::vector<BlobHashRange> r;
    if (!split_pieces(a.pieces.data(), (uint32_t)a.pieces.size(), r))
        return BLOB_BAD_ARGS;
    for (const BlobHashRange &x : r) {
        if ((uint64_t)x.offset + x.length > *size)
            return BLOB_BAD_ARGS;
        memcpy((uint8_t *)*buffer + x.offset, x.data, x.length);
    }
    *word1 = a.word1;
    *word2 = a.word2;
    return 0;
}

} // namespace ledger
