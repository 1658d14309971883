// The reader: a database file's hash areas, its format version and every record decoded into
// the file context's lists, each problem counted in the problem table; then the lists sorted
// (descending keys) and the lists inside the objects (ascending). Also the change log: its ring
// of 2048 entries walked from the oldest entry to the newest, and each delta record decoded.
#include <stdarg.h>
#include <string.h>

#include <algorithm>

#include "core/ntstring.h"
#include "fsck.h"

namespace fsck {

ProblemRow Problems[kRowCount] = {
    {"Failed to read %s.\n", "%d objects could not be read from the file.\n", 0},
    {"A %d byte object was read when %d bytes were expected.\n",
     "%d objects had incorrect sizes.\n", 0},
    {"An object's variable length attributes were not properly packed.\n",
     "%d objects had improperly packed variable length attributes.\n", 0},
    {"An object of unknown type was found.", "%d objects of unknown type were found.", 0},
    {"A %s object had an invalid RID of %d.\n", "%d objects had invalid RID's.\n", 0},
    {"A %s object had an invalid IID of %d.\n", "%d objects had invalid IID's.\n", 0},
    {"A %s object had an invalid SID.\n", "%d objects had invalid SID's.\n", 0},
    {"A %s object had an invalid security descriptor.\n",
     "%d objects had invalid security descriptors.\n", 0},
    {"A %s object had an invalid LUID.\n", "%d objects had invalid LUID's.\n", 0},
    {"The %s is missing.\n", "%d built-in objects were missing.\n", 0},
    {"A duplicate %s object was found.\n", "%d objects were duplicates.\n", 0},
    {"An incomplete membership link was found.\n", "%d membership links were incomplete.\n", 0},
    {"An incorrect server role indication was found.\n", "%d role indications were incorrect.\n",
     0},
    {"A duplicate hash entry was found with ID %d.\n", "%d hash table entries were duplicates.\n",
     0},
    {"An invalid hash entry was found with ID %d.\n", "%d hash table entries were invalid.\n", 0},
    {"The %s object, %s %d, was not found in the hash table.\n",
     "%d objects were not found in the hash table.\n", 0},
    {"A hash entry listed the wrong blob key for a %s, %s %d.\n",
     "%d hash entries contained incorrect blob keys.\n", 0},
    {"A hash entry listed the wrong type for a %s, %s %d.\n",
     "%d hash entries contained incorrect types.\n", 0},
    {"A hash entry listed the wrong ID for a %s.\n", "%d hash entries contained incorrect ID's.\n",
     0},
    {"A hash entry listed the wrong account control for a %s, RID %d.\n",
     "%d hash entries contained incorrect account control.\n", 0},
    {"A hash entry listed the wrong display info. size for a %s, RID %d.\n",
     "%d hash entries contained incorrect display info. sizes.\n", 0},
    {"A hash entry listed the wrong actual name length for a %s, RID %d.\n",
     "%d hash entries contained incorrect actual name lengths.\n", 0},
    {"A hash entry listed the wrong name prefix for a %s, RID %d.\n",
     "%d hash entries contained incorrect name prefixes.\n", 0},
    {"A hash entry listed the wrong rank for %s.\n", "%d hash entries contained incorrect ranks.\n",
     0},
    {"A problem was found in the account database.\n", "%d miscellaneous problems were found.\n",
     0},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void problem(int row, bool verbose, ...) {
    if (row < 0 || row >= kRowCount)
        return;
    Problems[row].count++;
    if (!verbose)
        return;
    va_list ap;
    va_start(ap, verbose);
    vprintf(Problems[row].detail, ap);
    va_end(ap);
}
#pragma GCC diagnostic pop

void detail(bool verbose, const char *fmt, ...) {
    if (!verbose)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void reset_problems() {
    for (ProblemRow &r : Problems)
        r.count = 0;
}

uint32_t problems_found() {
    uint32_t n = 0;
    for (const ProblemRow &r : Problems)
        n += r.count;
    return n;
}

void Progress::step() {
    count++;
    if (count % 250 == 1) {
        fputc('.', stderr);
        fflush(stderr);
    }
    if (count % 5000 == 0) {
        fprintf(stderr, "\n    %d objects %s", (int)count, what);
        fflush(stderr);
    }
}

namespace {

const uint32_t kDomainEntry[3] = {SAMP_RID_ENTRY_SIZE, SAMP_OTHER_ENTRY_SIZE, SAMP_IID_ENTRY_SIZE};
const uint32_t kRootEntry[3] = {SAMP_ROOT_ENTRY_SIZE, SAMP_UNAME_ENTRY_SIZE, SAMP_SIDU_ENTRY_SIZE};

// One hash area with its two words; an area that cannot be read, or whose length is not a
// whole number of entries, is taken as empty and counted.
void read_area(BLOB_HANDLE h, uint32_t i, uint32_t entry, bool verbose, HashArea &a) {
    static const char *const names[3] = {"hash table 0", "hash table 1", "hash table 2"};
    a = HashArea();
    void *buf = nullptr;
    uint32_t size = 0, w1 = 0, w2 = 0;
    if (BlobRefreshHash(h, i, &size, &buf, &w1, &w2) != 0 || size % entry != 0) {
        if (buf)
            BlobFree(h, buf);
        problem(kReadFailed, verbose, names[i]);
        return;
    }
    a.data.assign((uint8_t *)buf, (uint8_t *)buf + size);
    if (buf)
        BlobFree(h, buf);
    a.length = size;
    a.arg1 = w1;
    a.arg2 = w2;
    a.entries = size / entry;
}

bool sid_less(const Bytes &a, const Bytes &b) {
    return sid_compare(a, b) < 0;
}

} // namespace

int sid_compare(const Bytes &a, const Bytes &b) {
    // Revision, then the authority, then the sub-authorities pairwise.
    uint8_t ra = a.empty() ? 0 : a[0], rb = b.empty() ? 0 : b[0];
    if (ra != rb)
        return ra < rb ? -1 : 1;
    for (size_t i = 2; i < 8; i++) {
        uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    size_t na = a.size() >= 8 ? (a.size() - 8) / 4 : 0, nb = b.size() >= 8 ? (b.size() - 8) / 4 : 0;
    for (size_t i = 0; i < na && i < nb; i++) {
        uint32_t x = SampGet32(a.data(), (uint32_t)(8 + 4 * i)),
                 y = SampGet32(b.data(), (uint32_t)(8 + 4 * i));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

int name_compare_nocase(const Bytes &a, const Bytes &b) {
    MBSCHAR_STRING x{(uint16_t)a.size(), (uint16_t)a.size(), (char *)a.data()};
    MBSCHAR_STRING y{(uint16_t)b.size(), (uint16_t)b.size(), (char *)b.data()};
    return RtlCompareMbsCharString(&x, &y, 1);
}

void sort_inner(Object &o) {
    std::sort(o.rids.begin(), o.rids.end());
    std::sort(o.groups.begin(), o.groups.end(),
              [](const GroupRef &a, const GroupRef &b) { return a.rid < b.rid; });
    std::sort(o.sids.begin(), o.sids.end(), sid_less);
    std::stable_sort(o.privileges.begin(), o.privileges.end(),
                     [](const Privilege &a, const Privilege &b) {
                         if (a.high != b.high)
                             return a.high < b.high;
                         if (a.low != b.low)
                             return a.low < b.low;
                         return a.attributes < b.attributes;
                     });
    std::stable_sort(o.servers.begin(), o.servers.end(),
                     [](const TrustServer &a, const TrustServer &b) {
                         return name_compare_nocase(a.name, b.name) < 0;
                     });
}

void sort_lists(FileContext &fc) {
    auto by = [&](int type, auto less) {
        std::stable_sort(fc.lists[type].begin(), fc.lists[type].end(),
                         [&](const ObjectPtr &a, const ObjectPtr &b) { return less(*b, *a); });
    };
    auto by_id = [](const Object &a, const Object &b) { return a.id() < b.id(); };
    auto by_attr_sid = [](uint32_t attr) {
        return [attr](const Object &a, const Object &b) {
            return sid_compare(a.val[attr], b.val[attr]) < 0;
        };
    };
    by(SampGroupObjectType, by_id);
    by(SampAliasObjectType, by_id);
    by(SampUserObjectType, by_id);
    by(SampAccountObjectType, by_attr_sid(SAMP_ACCOUNT_ATTR_SID));
    by(SampTrustObjectType, by_attr_sid(SAMP_TRUST_ATTR_SID));
    by(SampSecretObjectType, [](const Object &a, const Object &b) {
        return name_compare_nocase(a.val[SAMP_SECRET_ATTR_NAME], b.val[SAMP_SECRET_ATTR_NAME]) < 0;
    });
    by(SampMembershipObjectType, by_attr_sid(SAMP_MEMBERSHIP_ATTR_SID));
    by(SampSidUNameObjectType,
       [](const Object &a, const Object &b) { return sid_compare(a.sid, b.sid) < 0; });
    for (auto &list : fc.lists)
        for (ObjectPtr &o : list)
            sort_inner(*o);
}

void read_file(FileContext &fc, bool verbose, Progress *progress) {
    const uint32_t *entry = fc.kind == kRootFile ? kRootEntry : kDomainEntry;
    for (uint32_t i = 0; i < 3; i++)
        read_area(fc.handle, i, entry[i], verbose, fc.area[i]);
    bool failed = false;
    fc.version = probe_version(fc.handle, &failed);
    for (auto &l : fc.lists)
        l.clear();
    uint32_t pos = 0;
    for (;;) {
        uint32_t key = BlobEnum(fc.handle, &pos);
        if (key == BLOB_NOKEY)
            break;
        void *data = nullptr;
        uint32_t length = 0, type = 0;
        uint32_t bs = BlobFetch(fc.handle, (int32_t)key, &length, &data, &type, 0);
        if (progress)
            progress->step();
        if (bs != 0) {
            problem(kReadFailed, verbose, "a blob");
            continue;
        }
        if (type == SampUnknownObjectType || type > HASH_ENTRY_NEVER_USED) {
            problem(kUnknownType, verbose);
        } else if (type <= SampSidUNameObjectType) {
            auto o = std::make_unique<Object>();
            DecodeResult r =
                decode_record(type, (const uint8_t *)data, length, fc.version, verbose, o.get());
            if (r != kDropped) {
                o->key = (int32_t)key;
                fc.lists[type].push_back(std::move(o));
            }
        }
        BlobFree(fc.handle, data);
    }
    // The lists are kept front-inserted, newest first, before the sort.
    for (auto &l : fc.lists)
        std::reverse(l.begin(), l.end());
    sort_lists(fc);
}

bool ring_walk(uint32_t arg1, uint32_t arg2, std::vector<uint32_t> &indexes) {
    indexes.clear();
    if (arg1 >= kRingEntries || arg2 >= kRingEntries)
        return false;
    for (uint32_t i = arg1; i != arg2; i = (i + 1) % kRingEntries)
        indexes.push_back(i);
    return true;
}

NTSTATUS read_change_log(BLOB_HANDLE h, ChangeLog &log) {
    log = ChangeLog();
    void *buf = nullptr;
    uint32_t size = 0, w1 = 0, w2 = 0;
    if (BlobRefreshHash(h, 0, &size, &buf, &w1, &w2) != 0) {
        if (buf)
            BlobFree(h, buf);
        return kLogCorrupt;
    }
    HashArea &r = log.ring;
    r.data.assign((uint8_t *)buf, (uint8_t *)buf + size);
    if (buf)
        BlobFree(h, buf);
    r.length = size;
    r.arg1 = w1;
    r.arg2 = w2;
    r.entries = size / kRingEntrySize;
    if (size != kRingEntries * kRingEntrySize)
        return kLogCorrupt;
    for (uint32_t i = 0; i < r.entries; i++) {
        const uint8_t *e = r.data.data() + kRingEntrySize * i;
        log.slots.push_back({(int32_t)SampGet32(e, 0),
                             SampGet32(e, 4) | ((uint64_t)SampGet32(e, 8) << 32),
                             SampGet32(e, 12)});
    }
    std::vector<uint32_t> live;
    if (!ring_walk(w1, w2, live))
        return kLogCorrupt;
    for (uint32_t i : live) {
        Delta d{};
        d.key = log.slots[i].key;
        void *data = nullptr;
        if (BlobFetch(h, d.key, &d.length, &data, &d.type_word, 0) != 0)
            return kLogCorrupt;
        Bytes rec((uint8_t *)data, (uint8_t *)data + d.length);
        BlobFree(h, data);
        if (d.type_word != 0 || rec.size() < kDeltaFixed)
            return kLogCorrupt;
        const uint8_t *p = rec.data();
        d.modification_count = SampGet32(p, 0) | ((uint64_t)SampGet32(p, 4) << 32);
        d.size = SampGet32(p, 8);
        d.delta_type = SampGet16(p, 12);
        d.db_index = p[14];
        d.replicate_immediately = p[15];
        d.object_rid = SampGet32(p, 16);
        d.sid_offset = SampGet16(p, 20);
        d.name_offset = SampGet16(p, 22);
        if (d.sid_offset) {
            size_t off = d.sid_offset;
            if (off + 8 > rec.size() || off + 8 + 4u * p[off + 1] > rec.size())
                return kLogCorrupt;
            d.sid.assign(rec.begin() + (long)off, rec.begin() + (long)(off + 8 + 4u * p[off + 1]));
        }
        if (d.name_offset) {
            size_t off = d.name_offset;
            const void *nul = off < rec.size() ? memchr(p + off, 0, rec.size() - off) : nullptr;
            if (!nul)
                return kLogCorrupt;
            d.name.assign((const char *)p + off);
            d.has_name = true;
        }
        log.deltas.insert(log.deltas.begin(), std::move(d));
    }
    return 0;
}

} // namespace fsck
