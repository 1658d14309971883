// The lookup tables of the database files: sizing, empty slots, FNV-1a hashing, linear probing,
// freed slots, doubling, the display-class ranks of the RID-to-key table, and the lookups that
// compare an object's real name or SID.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/util.h"
#include "ledgerpriv.h"

using namespace ledger;

extern "C" {
// Starts zeroed. Lookups treat a table with EntryCount 0 as empty, and the first insertion
// allocates it through make_room.
SAMP_DEFINED_DOMAIN SampDefinedDomains[2];
uint32_t SampDefinedDomainsCount = 2;
uint32_t SampAccountDomainIndex = 1;
uint32_t SampBuiltinDomainIndex = 0;
BLOB_HANDLE SampRootBlobHandle;
SAMP_HASH_TABLE SampRootTable;
SAMP_HASH_TABLE SampUNameToSidHashTable;
SAMP_HASH_TABLE SampSidToUNameHashTable;
uint32_t SampRootHashesDirty;
BOOLEAN SampTransactionWithinDomain;
uint32_t SampTransactionDomainIndex;
}

// Goes up when a RID entry is added, deleted or updated in place, and when any table is rebuilt or
// installed. A new value therefore does not prove that a RID table changed.
uint64_t ledger::rid_table_generation;

namespace {

// The slots of a database table changed in memory since it was last read or written, so that
// a write carries only those; a table made anew (sized, rebuilt) is written whole.
struct SlotChanges {
    // Starts true because a table that was neither read from nor written to a file has nothing
    // there that a partial write could build on.
    bool whole = true;
    // May hold the same slot more than once, in the order of the changes; table_changed_ranges
    // sorts and removes repeats.
    std::vector<uint32_t> slots;
};
// The second index is the area number used in the file and the Dirty masks.
SlotChanges domain_changes[2][3], root_changes[3];

// Tables are recognised by address. The local table that rebuild fills is none of these, so it
// gets null and place records nothing for it.
SlotChanges *changes_of(const SAMP_HASH_TABLE *t) {
    for (uint32_t d = 0; d < 2; d++) {
        if (t == &SampDefinedDomains[d].RidToKey)
            return &domain_changes[d][0];
        if (t == &SampDefinedDomains[d].OtherToId)
            return &domain_changes[d][1];
        if (t == &SampDefinedDomains[d].IidToKey)
            return &domain_changes[d][2];
    }
    if (t == &SampRootTable)
        return &root_changes[0];
    if (t == &SampUNameToSidHashTable)
        return &root_changes[1];
    if (t == &SampSidToUNameHashTable)
        return &root_changes[2];
    return nullptr;
}

void touch(const SAMP_HASH_TABLE *t, uint32_t i) {
    SlotChanges *c = changes_of(t);
    if (!c || c->whole)
        return;
    // Past a sixteenth of the table one write of the whole area costs less than the pieces.
    if (c->slots.size() >= t->EntryCount / 16) {
        c->whole = true;
        c->slots.clear();
        return;
    }
    c->slots.push_back(i);
}

// The entries of each display class of a domain's RID table in rank order, so that a new name
// is ranked by a binary search and only the entries after it are renumbered. Dropped whenever
// the table is read, sized or rebuilt, or a slot is freed from outside; made again from the
// stored ranks on the next use.
struct RankOrder {
    // While true, slots[c][r] is the slot of the entry with rank r in class c, and each of those
    // entries stores that same r.
    bool valid = false;
    std::vector<uint32_t> slots[SAMP_CLASS_USER + 1];
};
RankOrder rank_order[2];

// Does nothing for tables other than the two RID tables. The vectors keep their old contents,
// which order_of replaces before it sets valid again.
void drop_order(const SAMP_HASH_TABLE *t) {
    for (uint32_t d = 0; d < 2; d++)
        if (t == &SampDefinedDomains[d].RidToKey)
            rank_order[d].valid = false;
}

// Needed wherever slots move or the buffer is replaced: recorded slot numbers and rank lists would
// otherwise point at the wrong entries.
void mark_whole(const SAMP_HASH_TABLE *t) {
    drop_order(t);
    if (SlotChanges *c = changes_of(t)) {
        c->whole = true;
        c->slots.clear();
    }
}

constexpr NTSTATUS kNotFound = 0xC0000034;

// This array and the next are indexed by table kind, so their order must follow the SAMP_TABLE
// values.
const uint32_t kEntrySize[6] = {SAMP_RID_ENTRY_SIZE,  SAMP_OTHER_ENTRY_SIZE, SAMP_IID_ENTRY_SIZE,
                                SAMP_ROOT_ENTRY_SIZE, SAMP_UNAME_ENTRY_SIZE, SAMP_SIDU_ENTRY_SIZE};
const uint32_t kTypeOffset[6] = {SAMP_RID_ENTRY_TYPE,   SAMP_OTHER_ENTRY_TYPE,
                                 SAMP_IID_ENTRY_TYPE,   0,
                                 SAMP_UNAME_ENTRY_TYPE, SAMP_SIDU_ENTRY_TYPE};

// The 32-bit form. Its results decide slot positions and are stored in some entries, and both go
// to the files, so a different function or constant would make existing entries impossible to
// find. Empty input returns the starting value.
uint32_t fnv1a(const uint8_t *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// The never-used mark is what ends a probe, so a new table must have it in every slot; zeroed
// memory alone would not do. Kind and EntrySize must be set before the call.
void empty_slot(SAMP_HASH_TABLE *t, uint32_t i) {
    uint8_t *e = SampEntry(t, i);
    memset(e, 0, t->EntrySize);
    switch (t->Kind) {
    case SAMP_TABLE_RID:
        SampPut32(e, SAMP_RID_ENTRY_RID, 0xFFFFFFFFu);
        SampPut32(e, SAMP_RID_ENTRY_KEY, 0xFFFFFFFFu);
        SampPut32(e, SAMP_RID_ENTRY_TYPE, HASH_ENTRY_NEVER_USED);
        SampPut32(e, SAMP_RID_ENTRY_RANK, 0xFFFFFFFFu);
        break;
    case SAMP_TABLE_OTHER:
    case SAMP_TABLE_IID:
    case SAMP_TABLE_SIDU:
        // The SID table has its type in the first word, while the other two kinds here have it in
        // the third, so the marker and the filler change places.
        SampPut32(e, 0, t->Kind == SAMP_TABLE_SIDU ? HASH_ENTRY_NEVER_USED : 0xFFFFFFFFu);
        SampPut32(e, 4, 0xFFFFFFFFu);
        SampPut32(e, 8, t->Kind == SAMP_TABLE_SIDU ? 0xFFFFFFFFu : HASH_ENTRY_NEVER_USED);
        break;
    case SAMP_TABLE_ROOT:
        SampPut32(e, 0, 0xFFFFFFFFu);
        break;
    case SAMP_TABLE_UNAME:
        SampPut32(e, SAMP_UNAME_ENTRY_TYPE, HASH_ENTRY_NEVER_USED);
        SampPut32(e, SAMP_UNAME_ENTRY_KEY, 0xFFFFFFFFu);
        break;
    }
}

uint32_t entry_type(const SAMP_HASH_TABLE *t, uint32_t i) {
    return SampGet32(SampEntry(t, i), kTypeOffset[t->Kind]);
}

// Both states accept an insertion, but they differ for lookups: a freed slot is passed over, a
// never-used one ends the search.
bool slot_free(uint32_t type) {
    return type == HASH_ENTRY_FREED || type == HASH_ENTRY_NEVER_USED;
}

// The hash a used entry was placed by.
uint32_t entry_hash(const SAMP_HASH_TABLE *t, uint32_t i) {
    // Must give the same value that the inserting function passed to place, or entries would be
    // lost in a rebuild. Tables whose entries lack the name or SID itself store the hash; the rest
    // is computed again from the RID, IID or name in the entry.
    const uint8_t *e = SampEntry(t, i);
    switch (t->Kind) {
    case SAMP_TABLE_RID:
        return SampHashId(SampGet32(e, SAMP_RID_ENTRY_RID));
    case SAMP_TABLE_OTHER:
        return SampGet32(e, SAMP_OTHER_ENTRY_HASH);
    case SAMP_TABLE_IID:
        return SampHashId(SampGet32(e, SAMP_IID_ENTRY_IID));
    case SAMP_TABLE_UNAME: {
        const char *n = (const char *)e + SAMP_UNAME_ENTRY_NAME;
        // The name field is padded with zeros, so strnlen finds the length that was hashed at
        // insertion.
        return SampHashName(n, (uint32_t)strnlen(n, 21));
    }
    case SAMP_TABLE_SIDU:
        return SampGet32(e, SAMP_SIDU_ENTRY_HASH);
    }
    return 0;
}

// Places a slot image at the first free slot from hash; the index or -1.
long place(SAMP_HASH_TABLE *t, uint32_t hash, const uint8_t *image) {
    if (t->EntryCount == 0)
        return -1;
    // The mask gives a start slot for power-of-two sizes, and the step wraps round: with 256
    // slots, hash 0x1FF starts at 255 and goes on to 0. Equal keys are not looked for here, so
    // ruling out duplicates is up to the callers.
    uint32_t mask = t->EntryCount - 1;
    for (uint32_t n = 0, i = hash & mask; n < t->EntryCount; n++, i = (i + 1) % t->EntryCount) {
        uint32_t ty = entry_type(t, i);
        if (slot_free(ty)) {
            // Reusing a freed slot moves one from Freed to Used, so their sum stays the same. The
            // test for zero keeps the unsigned count from wrapping.
            if (ty == HASH_ENTRY_FREED && t->Freed)
                t->Freed--;
            memcpy(SampEntry(t, i), image, t->EntrySize);
            touch(t, i);
            t->Used++;
            return (long)i;
        }
    }
    return -1;
}

// Rebuilds into a table of entries slots (tombstones dropped).
NTSTATUS rebuild(SAMP_HASH_TABLE *t, uint32_t entries) {
    // Every slot index obtained earlier is invalid after a rebuild, as entries are placed anew by
    // hash.
    ledger::rid_table_generation++;
    SAMP_HASH_TABLE n{};
    NTSTATUS s = SampInitializeTable(&n, t->Kind, entries);
    if (s)
        return s;
    for (uint32_t i = 0; i < t->EntryCount; i++) {
        if (slot_free(entry_type(t, i)))
            continue;
        // The old table is still complete here, so a failure costs just the new one and the caller
        // keeps its data.
        if (place(&n, entry_hash(t, i), SampEntry(t, i)) < 0) {
            SampFreeTable(&n);
            return kUnsuccessful;
        }
    }
    // The old buffer is released before the structure copy hands the new one to t. From then on t
    // owns the buffer, and n must not be freed.
    SampFreeTable(t);
    *t = n;
    // Repeated on t because the marking goes by address, and the one made while initialising n had
    // no effect.
    mark_whole(t);
    return 0;
}

// Makes room before an insertion: an empty table gets 256 slots; a table whose used and freed
// slots pass half doubles.
NTSTATUS make_room(SAMP_HASH_TABLE *t, uint32_t kind) {
    if (t->EntryCount == 0 || !t->Entries)
        return SampInitializeTable(t, kind, SAMP_MIN_TABLE_ENTRIES);
    // Freed slots count as they lengthen probes like used ones. With 256 slots, 100 used and 28
    // freed, 129 * 2 = 258 passes 256 and 101 * 4 = 404 does too, so the table grows to 512. With
    // 40 used and 88 freed, 41 * 4 = 164 does not, so it is rebuilt at 256 just to drop the freed
    // slots.
    if ((uint64_t)(t->Used + t->Freed + 1) * 2 > t->EntryCount) {
        uint32_t size =
            (uint64_t)(t->Used + 1) * 4 > t->EntryCount ? t->EntryCount * 2 : t->EntryCount;
        return rebuild(t, size);
    }
    return 0;
}

// The slot is marked freed and not never-used: entries that were placed further along because this
// slot was taken would otherwise become unreachable. Just the type word changes; the other fields
// keep their old values.
void free_slot(SAMP_HASH_TABLE *t, uint32_t i) {
    SampPut32(SampEntry(t, i), kTypeOffset[t->Kind], HASH_ENTRY_FREED);
    touch(t, i);
    if (t->Used)
        t->Used--;
    t->Freed++;
}

// Turns a domain number from a caller into its structure, or null when out of range, which the
// exported functions report as an invalid parameter.
SAMP_DEFINED_DOMAIN *dom(uint32_t d) {
    return d < 2 ? &SampDefinedDomains[d] : nullptr;
}

// The name attribute (index 1) of a group, alias or user record by blob key.
bool record_name(uint32_t d, int32_t key, std::string &out) {
    // The type is not known here, so any record is accepted and then decoded by its stored type.
    // This costs a read from the file, which is why compare_entry tries the prefix first.
    Record rec;
    SAMP_RECORD dec;
    if (fetch(SampDefinedDomains[d].BlobHandle, key, 0xFFFFFFFFu, rec) != 0 ||
        SampDecodeRecord(rec.type, rec.data, rec.length, &dec) != 0 || dec.AttributeCount < 2)
        return false;
    out.assign((const char *)dec.Attributes[1].Value, dec.Attributes[1].Length);
    return true;
}

// Wraps counted text without copying it, so no terminator is needed. Lengths are cut to 16 bits.
int compare(const char *a, uint32_t la, const char *b, uint32_t lb) {
    MBSCHAR_STRING x{(uint16_t)la, (uint16_t)la, (char *)a};
    MBSCHAR_STRING y{(uint16_t)lb, (uint16_t)lb, (char *)b};
    return RtlCompareMbsCharString(&x, &y, 1);
}

// Name of RID-to-key entry e compared with name (ignoring case): the prefix decides unless both
// names are longer than the prefix and it is equal.
int compare_entry(uint32_t d, const uint8_t *e, const char *name, uint32_t len) {
    // Compares over the part that both sides have, at most the prefix kept in the entry.
    uint32_t elen = SampGet32(e, SAMP_RID_ENTRY_NAME_LENGTH);
    uint32_t ep = elen < SAMP_NAME_PREFIX ? elen : SAMP_NAME_PREFIX;
    uint32_t np = len < SAMP_NAME_PREFIX ? len : SAMP_NAME_PREFIX;
    uint32_t k = ep < np ? ep : np;
    int c = compare((const char *)e + SAMP_RID_ENTRY_PREFIX, k, name, k);
    if (c)
        return c;
    // The common part is equal and at least one name ends within the prefix, so the shorter sorts
    // first: "ann" against "anna" gives 3 - 4 = -1.
    if (elen <= SAMP_NAME_PREFIX || len <= SAMP_NAME_PREFIX)
        return (int)elen - (int)len;
    std::string full;
    // An unreadable record makes the entry count as above the name, so it is never taken for a
    // match.
    if (!record_name(d, (int32_t)SampGet32(e, SAMP_RID_ENTRY_KEY), full))
        return 1;
    return compare(full.data(), (uint32_t)full.size(), name, len);
}

// Testing the length first settles most mismatches without the possible file read in
// compare_entry.
bool entry_names(uint32_t d, const uint8_t *e, const char *name, uint32_t len) {
    return SampGet32(e, SAMP_RID_ENTRY_NAME_LENGTH) == len && compare_entry(d, e, name, len) == 0;
}

int entry_class(const uint8_t *e) {
    return SampDisplayClass(SampGet32(e, SAMP_RID_ENTRY_TYPE), SampGet32(e, SAMP_RID_ENTRY_UAC));
}

// Groups, aliases and users with a display class have a rank; anything else, such as the domain
// entry or a user without an account-type bit, is left out.
bool ranked(const uint8_t *e) {
    uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
    return ty >= SampGroupObjectType && ty <= SampUserObjectType && entry_class(e) >= 0;
}

// The rank order of a domain, made from the stored ranks when it is not held; null when those
// ranks are not 0..n-1 within each class (the callers then count by scans, as before).
RankOrder *order_of(uint32_t d) {
    RankOrder &o = rank_order[d];
    if (o.valid)
        return &o;
    const SAMP_HASH_TABLE *t = &SampDefinedDomains[d].RidToKey;
    // The first pass counts each class and the second puts every slot at its stored rank.
    // UINT32_MAX marks a position not filled yet.
    size_t count[SAMP_CLASS_USER + 1] = {};
    for (uint32_t i = 0; i < t->EntryCount; i++)
        if (ranked(SampEntry(t, i)))
            count[entry_class(SampEntry(t, i))]++;
    for (int c = 0; c <= SAMP_CLASS_USER; c++)
        o.slots[c].assign(count[c], UINT32_MAX);
    for (uint32_t i = 0; i < t->EntryCount; i++) {
        const uint8_t *e = SampEntry(t, i);
        if (!ranked(e))
            continue;
        std::vector<uint32_t> &v = o.slots[entry_class(e)];
        uint32_t r = SampGet32(e, SAMP_RID_ENTRY_RANK);
        // With n entries, n distinct ranks below n must fill every position, so no later search
        // for gaps is needed. Ranks 0, 1, 1 fail here at the second 1. valid stays false, so the
        // next call tries again.
        if (r >= v.size() || v[r] != UINT32_MAX)
            return nullptr;
        v[r] = i;
    }
    o.valid = true;
    return &o;
}

// A wanted type of 0 stands for a group, alias or user; any other value must match exactly.
bool type_matches(uint32_t want, uint32_t have) {
    if (want == 0)
        return have >= SampGroupObjectType && have <= SampUserObjectType;
    return want == have;
}

// Does the object of an other-to-ID entry have this name or SID?
bool other_entry_is(uint32_t d, uint32_t type, uint32_t id, const MBSCHAR_STRING *name, PSID sid) {
    // Equal hashes do not prove equal keys, so the object itself is consulted. For groups, aliases
    // and users that is their entry in the RID table, which must therefore still be present, and a
    // name is required: a SID alone never matches them.
    if (type >= SampGroupObjectType && type <= SampUserObjectType) {
        uint32_t i;
        if (!name || SampLookupIndexByRid(id, d, &i) != 0)
            return false;
        return entry_names(d, SampEntry(&SampDefinedDomains[d].RidToKey, i), name->Buffer,
                           name->Length);
    }
    Record rec;
    SAMP_RECORD dec;
    // The remaining types keep their name or SID in the record, so each candidate costs a read
    // from the file.
    if (fetch_by_iid(d, id, type, rec, dec, nullptr) != 0)
        return false;
    // Secrets are the one type here that is matched by name; the others are matched by SID.
    if (type == SampSecretObjectType) {
        const SAMP_ATTRIBUTE &a = dec.Attributes[SAMP_SECRET_ATTR_NAME];
        return name && compare((const char *)a.Value, a.Length, name->Buffer, name->Length) == 0 &&
               a.Length == name->Length;
    }
    uint32_t at = type == SampAccountObjectType ? SAMP_ACCOUNT_ATTR_SID
                  : type == SampTrustObjectType ? SAMP_TRUST_ATTR_SID
                                                : SAMP_MEMBERSHIP_ATTR_SID;
    const SAMP_ATTRIBUTE &a = dec.Attributes[at];
    // The length comes from the sub-authority count, 8 + 4 * n bytes, so five sub-authorities need
    // 28. Comparing it with the attribute length first keeps memcmp within both.
    return sid && a.Length == RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid)) &&
           memcmp(a.Value, sid, a.Length) == 0;
}

} // namespace

void ledger::table_free_slot(SAMP_HASH_TABLE *t, uint32_t index) {
    // An index out of range or a slot that is already free is ignored, so Used and Freed are not
    // adjusted twice for one slot. The Dirty bit is left to the caller.
    if (index < t->EntryCount && !slot_free(entry_type(t, index))) {
        drop_order(t);
        free_slot(t, index);
    }
}

// Changes an entry where it stands, so its slot, rank and stored name remain. A renamed object
// cannot be handled this way, since neither the prefix nor the name length is touched.
NTSTATUS ledger::table_update_entry(uint32_t domain, uint32_t rid, int32_t key, uint32_t type,
                                    uint32_t uac, uint32_t display_size) {
    uint32_t i;
    NTSTATUS s = SampLookupIndexByRid(rid, domain, &i);
    if (s)
        return s;
    uint8_t *e = SampEntry(&SampDefinedDomains[domain].RidToKey, i);
    // The rank stays only where the display class does (a user's account-control word picks
    // users or machines).
    if (SampGet32(e, SAMP_RID_ENTRY_TYPE) != type || SampDisplayClass(type, uac) != entry_class(e))
        return kNotFound;
    SampPut32(e, SAMP_RID_ENTRY_KEY, (uint32_t)key);
    SampPut32(e, SAMP_RID_ENTRY_UAC, uac);
    SampPut32(e, SAMP_RID_ENTRY_DISPLAY_SIZE, display_size);
    touch(&SampDefinedDomains[domain].RidToKey, i);
    SampDefinedDomains[domain].Dirty |= 1u;
    ledger::rid_table_generation++;
    return 0;
}

// Joins neighbouring slots into runs: changes to 7, 3, 4, 4 become 3, 4, 7 and then two ranges,
// one of two entries from slot 3 and one of a single entry at slot 7. The ranges point into the
// live buffer, so they must be used before the table changes. False means that the whole area has
// to be written and out is not to be used.
bool ledger::table_changed_ranges(const SAMP_HASH_TABLE *t, std::vector<BlobHashRange> &out) {
    out.clear();
    SlotChanges *c = changes_of(t);
    if (!c || c->whole || c->slots.empty())
        return false;
    std::vector<uint32_t> v = c->slots;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    for (size_t i = 0; i < v.size();) {
        size_t j = i + 1;
        while (j < v.size() && v[j] == v[j - 1] + 1)
            j++;
        // The last slot of the run is its highest, so this one test covers the run.
        if (v[j - 1] >= t->EntryCount)
            return false;
        out.push_back({v[i] * t->EntrySize, (uint32_t)(j - i) * t->EntrySize,
                       t->Entries + (size_t)v[i] * t->EntrySize});
        i = j;
    }
    return true;
}

// To be called after the file has taken the data; from here on changes are recorded slot by slot
// again.
void ledger::table_written(const SAMP_HASH_TABLE *t) {
    if (SlotChanges *c = changes_of(t)) {
        c->whole = false;
        c->slots.clear();
    }
}

extern "C" {

// The smallest power of two, from the minimum up, that leaves the table at most half full: 200
// objects want 400 slots and get 512. The cap keeps the result within 32 bits, and beyond half of
// it in objects the half-full rule no longer holds.
uint32_t SampTableSize(uint32_t objects) {
    uint64_t want = 2ull * objects;
    uint64_t n = SAMP_MIN_TABLE_ENTRIES;
    while (n < want)
        n <<= 1;
    return n > 0x40000000u ? 0x40000000u : (uint32_t)n;
}

// The structure must be zeroed or hold a real table, because a non-null Entries is freed. For
// kinds that are probed, entries must be a power of two, which is not tested here.
NTSTATUS SampInitializeTable(SAMP_HASH_TABLE *table, uint32_t kind, uint32_t entries) {
    if (!table || kind > SAMP_TABLE_SIDU)
        return kInvalidParameter;
    // Allocated before the old buffer is released, so running out of memory leaves the table
    // intact. The extra byte keeps the request above zero when entries is 0.
    uint8_t *p = static_cast<uint8_t *>(lmmalloc((size_t)entries * kEntrySize[kind] + 1));
    if (!p)
        return kNoMemory;
    if (table->Entries)
        lmfree(table->Entries);
    table->Entries = p;
    table->EntryCount = entries;
    table->EntrySize = kEntrySize[kind];
    table->Kind = kind;
    table->Freed = table->Used = 0;
    for (uint32_t i = 0; i < entries; i++)
        empty_slot(table, i);
    mark_whole(table);
    return 0;
}

void SampFreeTable(SAMP_HASH_TABLE *table) {
    if (!table)
        return;
    if (table->Entries)
        lmfree(table->Entries);
    // The kind survives the clearing, so the emptied structure still says which layout it is for.
    uint32_t kind = table->Kind;
    memset(table, 0, sizeof *table);
    table->Kind = kind;
    mark_whole(table);
}

// Adopts a buffer read from the file without copying it: on success the table owns area and later
// frees it with lmfree. The counts are taken as given and not checked against the slots.
NTSTATUS SampInstallTable(SAMP_HASH_TABLE *table, uint32_t kind, void *area, uint32_t length,
                          uint32_t freed, uint32_t used) {
    ledger::rid_table_generation++;
    mark_whole(table);
    if (!table || kind > SAMP_TABLE_SIDU || length % kEntrySize[kind] != 0)
        return kCorrupt;
    uint32_t n = length / kEntrySize[kind];
    // Probing masks with n - 1: every table but the root table has a power-of-two size.
    if (kind != SAMP_TABLE_ROOT && n != 0 && (n & (n - 1)) != 0)
        return kCorrupt;
    // The store may return the same buffer it was given, which must not be freed while it is being
    // installed.
    if (table->Entries && table->Entries != area)
        lmfree(table->Entries);
    table->Entries = static_cast<uint8_t *>(area);
    table->EntryCount = n;
    table->EntrySize = kEntrySize[kind];
    table->Kind = kind;
    table->Freed = freed;
    table->Used = used;
    // As read from the file: nothing to write yet.
    if (SlotChanges *c = changes_of(table)) {
        c->whole = false;
        c->slots.clear();
    }
    return 0;
}

// Hashes the upper-case form, so spellings that differ in case start at the same slot, in line
// with the comparison that ignores case.
uint32_t SampHashName(const char *name, uint32_t length) {
    std::string u = upper(name, length);
    return fnv1a(reinterpret_cast<const uint8_t *>(u.data()), u.size());
}

// Covers the whole binary SID, with its length taken from the sub-authority count; the caller must
// pass a well-formed one.
uint32_t SampHashSid(PSID sid) {
    if (!sid)
        return 0;
    return fnv1a(static_cast<const uint8_t *>(sid),
                 RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid)));
}

// Hashes the four bytes as SampPut32 lays them out, the same way the ID is stored in an entry.
uint32_t SampHashId(uint32_t id) {
    uint8_t b[4];
    SampPut32(b, 0, id);
    return fnv1a(b, 4);
}

int SampDisplayClass(uint32_t type, uint32_t uac) {
    switch (type) {
    case SampGroupObjectType:
        return SAMP_CLASS_GROUP;
    case SampAliasObjectType:
        return SAMP_CLASS_ALIAS;
    case SampUserObjectType:
        // The order decides when several bits are set: trust goes before machine, and machine
        // before user. A user with none of these bits gets no class and so no rank.
        if (uac & USER_INTERDOMAIN_TRUST_ACCOUNT)
            return SAMP_CLASS_TRUST;
        if (uac & (USER_WORKSTATION_TRUST_ACCOUNT | USER_SERVER_TRUST_ACCOUNT))
            return SAMP_CLASS_MACHINE;
        if (uac & (USER_TEMP_DUPLICATE_ACCOUNT | USER_NORMAL_ACCOUNT))
            return SAMP_CLASS_USER;
        return SAMP_CLASS_NONE;
    }
    return SAMP_CLASS_NONE;
}

// A fixed part plus two bytes for each unit of length. A group with a 5-character name and a
// 10-character comment gives 28 + 2 * 15 = 58. The full name counts in the first user case alone.
uint32_t SampDisplayInformationSize(uint32_t type, uint32_t uac, uint32_t name_length,
                                    uint32_t full_name_length, uint32_t comment_length) {
    if (type == SampGroupObjectType || type == SampAliasObjectType)
        return 28 + 2 * (name_length + comment_length);
    if (type != SampUserObjectType)
        return 0;
    // The checker's order of cases, a later one overriding an earlier; a user carries exactly one
    // account-type bit, so the cases never disagree with the reader's.
    uint32_t size = 0;
    if (uac & 0x18)
        size = 36 + 2 * (name_length + full_name_length + comment_length);
    if (uac & 0x180)
        size = 28 + 2 * (name_length + comment_length);
    if (uac & 0x40)
        size = 28 + 2 * (name_length + comment_length);
    return size;
}

// Finds the rank of the new name in its display class, moves up the ranks from there on, then
// places the entry. An existing entry with the same RID is not refused, so callers must check for
// one.
NTSTATUS SampAddEntryByRid(uint32_t domain, uint32_t rid, int32_t key, uint32_t type, uint32_t uac,
                           uint32_t display_size, const MBSCHAR_STRING *name) {
    SAMP_DEFINED_DOMAIN *d = dom(domain);
    if (!d || type < SampDomainObjectType || type > SampUserObjectType)
        return kInvalidParameter;
    uint32_t len = name ? name->Length : 0;
    const char *text = name && name->Buffer ? name->Buffer : "";
    if (len > SAMP_MAX_NAME)
        return kInvalidParameter;
    SAMP_HASH_TABLE *t = &d->RidToKey;
    // Has to come before order_of: it may rebuild the table, which moves the slots and drops the
    // rank order.
    NTSTATUS s = make_room(t, SAMP_TABLE_RID);
    if (s)
        return s;
    int cls = SampDisplayClass(type, uac);
    // Stays -1 for an entry without a display class and is stored as 0xFFFFFFFF, the same value an
    // empty slot has.
    int32_t rank = -1;
    RankOrder *order = cls != SAMP_CLASS_NONE ? order_of(domain) : nullptr;
    if (order) {
        // Rank = number of names of the class below this one; the ones after it move up.
        std::vector<uint32_t> &v = order->slots[cls];
        // With "ann" and "carl" held and "bob" added, mid is 1 and "carl" is not below, so hi is
        // 1; then "ann" is below, so lo is 1. "bob" gets rank 1 and "carl" moves to 2.
        size_t lo = 0, hi = v.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (compare_entry(domain, SampEntry(t, v[mid]), text, len) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        rank = (int32_t)lo;
        // The list itself is not changed yet, because the slot of the new entry is known only
        // after place.
        for (size_t p = lo; p < v.size(); p++) {
            SampPut32(SampEntry(t, v[p]), SAMP_RID_ENTRY_RANK, (uint32_t)(p + 1));
            touch(t, v[p]);
        }
    } else if (cls != SAMP_CLASS_NONE) {
        // Used when the stored ranks cannot be turned into a list. One scan counts the lower
        // names, which may read records from the file; the second raises every rank from that
        // value on.
        rank = 0;
        for (uint32_t i = 0; i < t->EntryCount; i++) {
            const uint8_t *e = SampEntry(t, i);
            uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
            if (ty < SampGroupObjectType || ty > SampUserObjectType || entry_class(e) != cls)
                continue;
            if (compare_entry(domain, e, text, len) < 0)
                rank++;
        }
        for (uint32_t i = 0; i < t->EntryCount; i++) {
            uint8_t *e = SampEntry(t, i);
            uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
            if (ty < SampGroupObjectType || ty > SampUserObjectType || entry_class(e) != cls)
                continue;
            int32_t r = (int32_t)SampGet32(e, SAMP_RID_ENTRY_RANK);
            if (r >= rank) {
                SampPut32(e, SAMP_RID_ENTRY_RANK, (uint32_t)(r + 1));
                touch(t, i);
            }
        }
    }
    // Zeroed so that the unused bytes behind a short prefix have a fixed value in the file.
    uint8_t img[SAMP_RID_ENTRY_SIZE] = {};
    SampPut32(img, SAMP_RID_ENTRY_RID, rid);
    SampPut32(img, SAMP_RID_ENTRY_UAC, uac);
    SampPut32(img, SAMP_RID_ENTRY_DISPLAY_SIZE, display_size);
    SampPut32(img, SAMP_RID_ENTRY_NAME_LENGTH, len);
    memcpy(img + SAMP_RID_ENTRY_PREFIX, text, len < SAMP_NAME_PREFIX ? len : SAMP_NAME_PREFIX);
    SampPut32(img, SAMP_RID_ENTRY_KEY, (uint32_t)key);
    SampPut32(img, SAMP_RID_ENTRY_TYPE, type);
    SampPut32(img, SAMP_RID_ENTRY_RANK, (uint32_t)rank);
    long at = place(t, SampHashId(rid), img);
    if (at < 0) {
        // The ranks in the table have moved already while the list has not, so the two no longer
        // agree.
        drop_order(t);
        return kUnsuccessful;
    }
    if (order)
        order->slots[cls].insert(order->slots[cls].begin() + rank, (uint32_t)at);
    // Bit 0 stands for the RID table; store_flush_tables writes the areas named by these bits.
    d->Dirty |= 1u;
    ledger::rid_table_generation++;
    return 0;
}

// Returns a slot index, which holds until the next insertion or rebuild.
NTSTATUS SampLookupIndexByRid(uint32_t rid, uint32_t domain, uint32_t *index) {
    SAMP_DEFINED_DOMAIN *d = dom(domain);
    if (!d)
        return kInvalidParameter;
    const SAMP_HASH_TABLE *t = &d->RidToKey;
    // Must come before the mask is formed, since 0 - 1 would wrap to all ones.
    if (t->EntryCount == 0)
        return kNotFound;
    for (uint32_t n = 0, i = SampHashId(rid) & (t->EntryCount - 1); n < t->EntryCount;
         n++, i = (i + 1) % t->EntryCount) {
        const uint8_t *e = SampEntry(t, i);
        uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        // An entry is placed at the first free slot from its hash and freed slots never turn back
        // into never-used ones, so nothing with this RID can lie beyond this point.
        if (ty == HASH_ENTRY_NEVER_USED)
            break;
        if (ty != HASH_ENTRY_FREED && SampGet32(e, SAMP_RID_ENTRY_RID) == rid) {
            if (index)
                *index = i;
            return 0;
        }
    }
    return kNotFound;
}

NTSTATUS SampDeleteEntryByRid(uint32_t domain, uint32_t rid) {
    uint32_t i;
    NTSTATUS s = SampLookupIndexByRid(rid, domain, &i);
    if (s)
        return s;
    SAMP_HASH_TABLE *t = &SampDefinedDomains[domain].RidToKey;
    uint8_t *e = SampEntry(t, i);
    // Class and rank are read before free_slot, which overwrites the type that both depend on.
    int cls = entry_class(e);
    int32_t rank = (int32_t)SampGet32(e, SAMP_RID_ENTRY_RANK);
    bool has_rank = ranked(e) && rank >= 0;
    free_slot(t, i);
    RankOrder &o = rank_order[domain];
    // The list is used when it really has this slot at this rank. Removing rank 1 of four then
    // moves ranks 2 and 3 down to 1 and 2, without touching other entries.
    if (has_rank && o.valid && (size_t)rank < o.slots[cls].size() && o.slots[cls][rank] == i) {
        std::vector<uint32_t> &v = o.slots[cls];
        v.erase(v.begin() + rank);
        for (size_t p = (size_t)rank; p < v.size(); p++) {
            SampPut32(SampEntry(t, v[p]), SAMP_RID_ENTRY_RANK, (uint32_t)p);
            touch(t, v[p]);
        }
    } else if (cls != SAMP_CLASS_NONE && rank >= 0) {
        // The list does not describe this entry, so it is dropped and the ranks above are lowered
        // by a scan of the table.
        o.valid = false;
        for (uint32_t k = 0; k < t->EntryCount; k++) {
            uint8_t *o = SampEntry(t, k);
            uint32_t ty = SampGet32(o, SAMP_RID_ENTRY_TYPE);
            if (ty < SampGroupObjectType || ty > SampUserObjectType || entry_class(o) != cls)
                continue;
            int32_t r = (int32_t)SampGet32(o, SAMP_RID_ENTRY_RANK);
            if (r > rank) {
                SampPut32(o, SAMP_RID_ENTRY_RANK, (uint32_t)(r - 1));
                touch(t, k);
            }
        }
    }
    SampDefinedDomains[domain].Dirty |= 1u;
    ledger::rid_table_generation++;
    return 0;
}

// Adds the entry that leads from a name or SID to a RID or IID. The entry holds the hash and not
// the name itself, so lookups succeed only when the object can be found by that ID as well.
NTSTATUS SampAddRidOrIidByNameOrSid(uint32_t domain, const MBSCHAR_STRING *name, PSID sid,
                                    uint32_t type, uint32_t id) {
    SAMP_DEFINED_DOMAIN *d = dom(domain);
    if (!d || (!name && !sid) || type < SampGroupObjectType || type > SampMembershipObjectType)
        return kInvalidParameter;
    SAMP_HASH_TABLE *t = &d->OtherToId;
    NTSTATUS s = make_room(t, SAMP_TABLE_OTHER);
    if (s)
        return s;
    // A SID takes precedence when both are given; the lookup makes the same choice, so both arrive
    // at the same hash.
    uint32_t h = sid ? SampHashSid(sid) : SampHashName(name->Buffer, name->Length);
    uint8_t img[SAMP_OTHER_ENTRY_SIZE];
    SampPut32(img, SAMP_OTHER_ENTRY_HASH, h);
    SampPut32(img, SAMP_OTHER_ENTRY_ID, id);
    SampPut32(img, SAMP_OTHER_ENTRY_TYPE, type);
    if (place(t, h, img) < 0)
        return kUnsuccessful;
    d->Dirty |= 2u;
    return 0;
}

// A type of 0 searches groups, aliases and users together. Both id and index are optional and are
// written on success alone.
NTSTATUS SampLookupRidOrIidByNameOrSid(const MBSCHAR_STRING *name, PSID sid, uint32_t domain,
                                       uint32_t type, uint32_t *id, uint32_t *index) {
    SAMP_DEFINED_DOMAIN *d = dom(domain);
    if (!d || (!name && !sid))
        return kInvalidParameter;
    if (name && name->Length > SAMP_MAX_NAME)
        return kNotFound;
    const SAMP_HASH_TABLE *t = &d->OtherToId;
    if (t->EntryCount == 0)
        return kNotFound;
    uint32_t h = sid ? SampHashSid(sid) : SampHashName(name->Buffer, name->Length);
    for (uint32_t n = 0, i = h & (t->EntryCount - 1); n < t->EntryCount;
         n++, i = (i + 1) % t->EntryCount) {
        const uint8_t *e = SampEntry(t, i);
        uint32_t ty = SampGet32(e, SAMP_OTHER_ENTRY_TYPE);
        if (ty == HASH_ENTRY_NEVER_USED)
            break;
        // These tests need nothing but the entry, so the costlier look at the object is made just
        // for entries with the same hash and a suitable type.
        if (ty == HASH_ENTRY_FREED || SampGet32(e, SAMP_OTHER_ENTRY_HASH) != h ||
            !type_matches(type, ty))
            continue;
        uint32_t found = SampGet32(e, SAMP_OTHER_ENTRY_ID);
        // A different object with the same hash: the search goes on, as the right one may follow.
        if (!other_entry_is(domain, ty, found, sid ? nullptr : name, sid))
            continue;
        if (id)
            *id = found;
        if (index)
            *index = i;
        return 0;
    }
    return kNotFound;
}

// Must run before the object's RID or IID entry is deleted: the lookup verifies each candidate
// through that entry and would otherwise report "not found".
NTSTATUS SampDeleteRidOrIidByNameOrSid(uint32_t domain, const MBSCHAR_STRING *name, PSID sid,
                                       uint32_t type) {
    uint32_t i;
    NTSTATUS s = SampLookupRidOrIidByNameOrSid(name, sid, domain, type, nullptr, &i);
    if (s)
        return s;
    free_slot(&SampDefinedDomains[domain].OtherToId, i);
    SampDefinedDomains[domain].Dirty |= 2u;
    return 0;
}

// Takes the object types from policy to membership, whose records are found by IID. As with RIDs,
// an IID already present is not refused.
NTSTATUS SampAddEntryByIid(uint32_t domain, uint32_t iid, int32_t key, uint32_t type) {
    SAMP_DEFINED_DOMAIN *d = dom(domain);
    if (!d || type < SampPolicyObjectType || type > SampMembershipObjectType)
        return kInvalidParameter;
    SAMP_HASH_TABLE *t = &d->IidToKey;
    NTSTATUS s = make_room(t, SAMP_TABLE_IID);
    if (s)
        return s;
    uint8_t img[SAMP_IID_ENTRY_SIZE];
    SampPut32(img, SAMP_IID_ENTRY_IID, iid);
    SampPut32(img, SAMP_IID_ENTRY_KEY, (uint32_t)key);
    SampPut32(img, SAMP_IID_ENTRY_TYPE, type);
    if (place(t, SampHashId(iid), img) < 0)
        return kUnsuccessful;
    d->Dirty |= 4u;
    return 0;
}

// Probes like SampLookupIndexByRid: freed slots are passed over, and a never-used slot ends the
// search.
NTSTATUS SampLookupIndexByIid(uint32_t iid, uint32_t domain, uint32_t *index) {
    SAMP_DEFINED_DOMAIN *d = dom(domain);
    if (!d)
        return kInvalidParameter;
    const SAMP_HASH_TABLE *t = &d->IidToKey;
    if (t->EntryCount == 0)
        return kNotFound;
    for (uint32_t n = 0, i = SampHashId(iid) & (t->EntryCount - 1); n < t->EntryCount;
         n++, i = (i + 1) % t->EntryCount) {
        const uint8_t *e = SampEntry(t, i);
        uint32_t ty = SampGet32(e, SAMP_IID_ENTRY_TYPE);
        if (ty == HASH_ENTRY_NEVER_USED)
            break;
        if (ty != HASH_ENTRY_FREED && SampGet32(e, SAMP_IID_ENTRY_IID) == iid) {
            if (index)
                *index = i;
            return 0;
        }
    }
    return kNotFound;
}

NTSTATUS SampDeleteEntryByIid(uint32_t domain, uint32_t iid) {
    uint32_t i;
    NTSTATUS s = SampLookupIndexByIid(iid, domain, &i);
    if (s)
        return s;
    // IID entries have no rank, so nothing else in the table needs to change.
    free_slot(&SampDefinedDomains[domain].IidToKey, i);
    SampDefinedDomains[domain].Dirty |= 4u;
    return 0;
}

// Returns the key of the record that pairs this SID with a Unix name. The table holds just hashes,
// so each entry with the right hash has its record read and the SID compared; a record that cannot
// be read or decoded is passed over.
int32_t SampLookupSidUName(PSID sid, uint32_t *index) {
    const SAMP_HASH_TABLE *t = &SampSidToUNameHashTable;
    if (!sid || t->EntryCount == 0)
        return BLOB_INVALID_KEY;
    uint32_t h = SampHashSid(sid);
    uint32_t slen = RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid));
    for (uint32_t n = 0, i = h & (t->EntryCount - 1); n < t->EntryCount;
         n++, i = (i + 1) % t->EntryCount) {
        const uint8_t *e = SampEntry(t, i);
        uint32_t ty = SampGet32(e, SAMP_SIDU_ENTRY_TYPE);
        if (ty == HASH_ENTRY_NEVER_USED)
            break;
        if (ty != SampSidUNameObjectType || SampGet32(e, SAMP_SIDU_ENTRY_HASH) != h)
            continue;
        int32_t key = (int32_t)SampGet32(e, SAMP_SIDU_ENTRY_KEY);
        Record rec;
        PSID have;
        if (fetch(SampRootBlobHandle, key, SampSidUNameObjectType, rec) != 0 ||
            SampDecodeSidUName(rec.data, rec.length, nullptr, &have) != 0)
            continue;
        // The SID runs from its offset to the end of the record, so the remaining length must
        // equal slen before the bytes are compared.
        if (rec.length - SAMP_SIDUNAME_SID == slen && memcmp(have, sid, slen) == 0) {
            if (index)
                *index = i;
            return key;
        }
    }
    return BLOB_INVALID_KEY;
}

NTSTATUS SampAddSidUnixNamePair(const MBSCHAR_STRING *name, PSID sid) {
    if (!name || !sid || !RtlValidSid(sid))
        return kInvalidParameter;
    char text[21] = {};
    // Counts up to the first NUL or the given length, whichever comes first; a null buffer counts
    // as empty and is refused.
    uint32_t len = (uint32_t)strnlen(name->Buffer ? name->Buffer : "", name->Length);
    if (len == 0 || len > SAMP_UNIX_NAME_MAX)
        return kInvalidParameter;
    memcpy(text, name->Buffer, len);
    // Uniqueness is tested for the SID alone; whether the name is already paired with another SID
    // is not looked at.
    if (SampLookupSidUName(sid, nullptr) != BLOB_INVALID_KEY)
        return kUserExists;
    NTSTATUS s;
    // Both tables get room before the record is stored, so running out of memory here leaves no
    // record behind without entries.
    if ((s = make_room(&SampUNameToSidHashTable, SAMP_TABLE_UNAME)) != 0 ||
        (s = make_room(&SampSidToUNameHashTable, SAMP_TABLE_SIDU)) != 0)
        return s;
    void *rec;
    uint32_t rlen, key;
    if ((s = SampEncodeSidUName(text, sid, &rec, &rlen)) != 0)
        return s;
    uint32_t b = jstore(SampRootBlobHandle, SampSidUNameObjectType, rlen, rec, &key);
    lmfree(rec);
    if (b)
        return blob_status(b);
    uint8_t u[SAMP_UNAME_ENTRY_SIZE] = {};
    // Both entries carry the same record key, so the pair can be reached from the name and from
    // the SID.
    SampPut32(u, SAMP_UNAME_ENTRY_TYPE, SampSidUNameObjectType);
    memcpy(u + SAMP_UNAME_ENTRY_NAME, text, len);
    SampPut32(u, SAMP_UNAME_ENTRY_KEY, key);
    uint8_t si[SAMP_SIDU_ENTRY_SIZE];
    uint32_t h = SampHashSid(sid);
    SampPut32(si, SAMP_SIDU_ENTRY_TYPE, SampSidUNameObjectType);
    SampPut32(si, SAMP_SIDU_ENTRY_HASH, h);
    SampPut32(si, SAMP_SIDU_ENTRY_KEY, key);
    if (place(&SampUNameToSidHashTable, SampHashName(text, len), u) < 0 ||
        place(&SampSidToUNameHashTable, h, si) < 0)
        return kUnsuccessful;
    // 6 is 2 | 4, the name and SID areas; the root table in area 0 is not changed.
    SampRootHashesDirty |= 6u;
    return 0;
}

// Splits off the last sub-authority: S-1-5-21-1-2-3-1001 has five, so the result is S-1-5-21-1-2-3
// in 8 + 4 * 4 = 24 bytes, and the RID is 1001. The caller owns the new SID and frees it with
// lmfree; rid may be null.
NTSTATUS SampSplitSid(PSID sid, PSID *domain, uint32_t *rid) {
    if (!sid || !domain || !RtlValidSid(sid))
        return kInvalidParameter;
    uint8_t n = *RtlSubAuthorityCountSid(sid);
    // Without a sub-authority there is no RID to split off, and n - 1 would wrap below.
    if (n == 0)
        return kInvalidParameter;
    uint32_t len = RtlLengthRequiredSid(n - 1u);
    uint8_t *d = static_cast<uint8_t *>(lmmalloc(len));
    if (!d)
        return kNoMemory;
    memcpy(d, sid, len);
    // Byte 1 of a SID is its sub-authority count. The copy still has the old count, which would
    // make readers go past the shorter buffer.
    d[1] = (uint8_t)(n - 1);
    if (rid)
        *rid = *RtlSubAuthoritySid(sid, n - 1u);
    *domain = d;
    return 0;
}

} // extern "C"
