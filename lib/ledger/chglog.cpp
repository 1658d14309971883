// The change log of the accounts database: every change ends by moving the domain's
// ModifiedCount on and adding one delta record under that serial number to the ring of
// chglog.ozk. The ring keeps the newest entries; the blob of an entry that leaves it is
// deleted after the ring is written.
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "core/debug.h"
#include "samp.h"

namespace ledger {

namespace {

constexpr uint32_t kRingEntries = 2048;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kDeltaFixed = 24;

NTSTATUS write_empty_ring(BLOB_HANDLE h) {
    Bytes ring(kRingEntries * kEntrySize, 0);
    for (uint32_t i = 0; i < kRingEntries; i++)
        SampPut32(ring.data(), kEntrySize * i, 0xFFFFFFFFu);
    return blob_status(BlobWriteHash(h, 0, (uint32_t)ring.size(), ring.data(), 0, 0, 0));
}

} // namespace

NTSTATUS chglog_open(const std::string &path, BLOB_HANDLE *out) {
    uint32_t s = BlobFileOpen(path.c_str(), out);
    if (s == 0)
        return 0;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return blob_status(s);
    // A missing change log starts empty; the database files are never made here.
    if ((s = BlobFileCreate(path.c_str(), kFileBlobType[FILE_CHGLOG], out)) != 0) {
        *out = nullptr;
        return blob_status(s);
    }
    NTSTATUS n = write_empty_ring(*out);
    if (n) {
        BlobFileClose(*out);
        *out = nullptr;
        BlobFileDelete(path.c_str());
    }
    return n;
}

uint64_t modified_count(const Obj &dom) {
    return (uint64_t)dom.u32(SAMP_DOMAIN_MODIFIED_COUNT) |
           ((uint64_t)dom.u32(SAMP_DOMAIN_MODIFIED_COUNT + 4) << 32);
}

NTSTATUS chglog_append(uint32_t db_index, uint64_t serial, const Delta &d) {
    BLOB_HANDLE h = file_handle(FILE_CHGLOG);
    if (!h)
        return kUnsuccessful;
    Bytes rec(kDeltaFixed);
    SampPut32(rec.data(), 0, (uint32_t)serial);
    SampPut32(rec.data(), 4, (uint32_t)(serial >> 32));
    SampPut16(rec.data(), 12, (uint16_t)d.type);
    rec[14] = (uint8_t)db_index;
    rec[15] = d.immediate ? 1 : 0;
    SampPut32(rec.data(), 16, d.rid);
    if (!d.sid.empty()) {
        SampPut16(rec.data(), 20, (uint16_t)rec.size());
        rec.insert(rec.end(), d.sid.begin(), d.sid.end());
    }
    if (!d.name.empty()) {
        SampPut16(rec.data(), 22, (uint16_t)rec.size());
        rec.insert(rec.end(), d.name.begin(), d.name.end());
        rec.push_back(0);
    }
    SampPut32(rec.data(), 8, (uint32_t)rec.size());
    uint32_t key;
    uint32_t b = jstore(h, 0, (uint32_t)rec.size(), rec.data(), &key);
    if (b)
        return blob_status(b);

    uint32_t size = 0, first = 0, end = 0;
    void *buf = nullptr;
    if ((b = jrefresh_hash(h, 0, &size, &buf, &first, &end)) != 0 ||
        size != kRingEntries * kEntrySize || first >= kRingEntries || end >= kRingEntries) {
        if (buf)
            lmfree(buf);
        OZK_TRACE("ledger: the change-log ring is unreadable\n");
        return b ? blob_status(b) : kCorrupt;
    }
    uint8_t *ring = static_cast<uint8_t *>(buf);
    // At most kRingEntries - 1 live entries: equal ends mean an empty ring.
    int32_t dropped = BLOB_INVALID_KEY;
    if ((end + 1) % kRingEntries == first) {
        dropped = (int32_t)SampGet32(ring, kEntrySize * first);
        SampPut32(ring, kEntrySize * first, 0xFFFFFFFFu);
        first = (first + 1) % kRingEntries;
    }
    uint8_t *e = ring + kEntrySize * end;
    SampPut32(e, 0, key);
    SampPut32(e, 4, (uint32_t)serial);
    SampPut32(e, 8, (uint32_t)(serial >> 32));
    SampPut32(e, 12, db_index);
    end = (end + 1) % kRingEntries;
    b = jwrite_hash(h, 0, size, ring, first, end);
    lmfree(buf);
    if (b)
        return blob_status(b);
    if (dropped != BLOB_INVALID_KEY)
        jdelete(h, dropped);
    return 0;
}

NTSTATUS chglog_forget(uint32_t db_index) {
    BLOB_HANDLE h = file_handle(FILE_CHGLOG);
    if (!h)
        return kUnsuccessful;
    uint32_t size = 0, first = 0, end = 0;
    void *buf = nullptr;
    uint32_t b = jrefresh_hash(h, 0, &size, &buf, &first, &end);
    if (b || size != kRingEntries * kEntrySize || first >= kRingEntries || end >= kRingEntries) {
        if (buf)
            lmfree(buf);
        return b ? blob_status(b) : kCorrupt;
    }
    const uint8_t *old = static_cast<const uint8_t *>(buf);
    // The other databases' entries keep their order from the start of a fresh ring.
    Bytes ring(kRingEntries * kEntrySize, 0);
    for (uint32_t i = 0; i < kRingEntries; i++)
        SampPut32(ring.data(), kEntrySize * i, 0xFFFFFFFFu);
    std::vector<int32_t> gone;
    uint32_t kept = 0;
    for (uint32_t i = first; i != end; i = (i + 1) % kRingEntries) {
        const uint8_t *e = old + kEntrySize * i;
        if (SampGet32(e, 12) == db_index)
            gone.push_back((int32_t)SampGet32(e, 0));
        else
            memcpy(ring.data() + kEntrySize * kept++, e, kEntrySize);
    }
    lmfree(buf);
    if (gone.empty())
        return 0;
    if ((b = jwrite_hash(h, 0, (uint32_t)ring.size(), ring.data(), 0, kept)) != 0)
        return blob_status(b);
    for (int32_t key : gone)
        jdelete(h, key);
    return 0;
}

NTSTATUS commit(uint32_t domain, const Delta &d, const std::function<void(Obj &)> &edit) {
    NTSTATUS s = store_flush_tables();
    if (s)
        return s;
    Obj dom;
    if ((s = load(domain, 0, SampDomainObjectType, dom)) != 0)
        return s;
    if (edit)
        edit(dom);
    uint64_t mc = modified_count(dom) + 1;
    dom.put32(SAMP_DOMAIN_MODIFIED_COUNT, (uint32_t)mc);
    dom.put32(SAMP_DOMAIN_MODIFIED_COUNT + 4, (uint32_t)(mc >> 32));
    if ((s = dom.save()) != 0)
        return s;
    if ((s = chglog_append(domain == FILE_ACCOUNT ? 0 : 1, mc, d)) != 0)
        return s;
    // The change is whole: written now, so that a failure to write it reaches the caller.
    return journal_commit_now();
}

} // namespace ledger
