// The name database: bulk reads for the push replicator, the scavenger and the administration
// interface, and the change or deletion of a row that one of them read.
#include "wins/nmsdb.h"

#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "nmsdbint.h"

using namespace nmsdb;

namespace {

// A bulk read's answer: a buffer of records in the session's heap that doubles when it fills.
struct Answer {
    NameDbSession *s = nullptr;
    ReadRecord *records = nullptr;
    // Counts the records that may be taken. The array always has one slot more, so that a cleared
    // record follows the last one even when the buffer is full.
    uint32_t capacity = 0;
    uint32_t count = 0;
    // Kept in 64 bits so that adding names and pairs cannot wrap it; estimate_out cuts it to 32
    // bits at the end.
    uint64_t estimate = 0;
    bool reported = false; // a damaged row has been reported by this read
};

// The session holds one answer at a time. Starting a read destroys the heap with the records,
// names and pairs of the previous one, so a caller must be done with those before it reads again
// on the same session.
void start_answer(NameDbSession *s, Answer *a, uint32_t capacity, size_t heap_size) {
    if (s->heap)
        UxHeapDestroy(s->heap); // the previous answer of this thread
    // Cleared before the creation below, so that if that raises, the next read does not destroy
    // the old heap a second time.
    s->heap = 0;
    a->s = s;
    a->capacity = capacity;
    a->estimate = 10000 + (uint64_t)(capacity + 1) * NMSDB_READ_SLOT;
    s->heap = UxHeapCreate(0, heap_size, 0);
    a->records = static_cast<ReadRecord *>(
        UxHeapAlloc(s->heap, UX_HEAP_ZERO_MEMORY | UX_HEAP_GENERATE_EXCEPTIONS,
                    (size_t)(capacity + 1) * sizeof(ReadRecord)));
}

// Doubles the array, which may move it. A pointer into the records is stale afterwards, so both
// walks take theirs only after this call.
void grow(Answer *a) {
    // Keeps doubled + 1 inside 32 bits.
    if (a->capacity > UINT32_MAX / 4)
        ExcRaise(WINS_EXC_NO_MEMORY);
    uint32_t doubled = a->capacity * 2;
    // Capacity and estimate change only after the reallocation has succeeded. If it raises, the
    // answer still describes the old array.
    a->records =
        static_cast<ReadRecord *>(UxHeapReAlloc(a->s->heap, UX_HEAP_GENERATE_EXCEPTIONS, a->records,
                                                (size_t)(doubled + 1) * sizeof(ReadRecord)));
    // The reallocation is not asked to clear the new part. Slot number capacity was already the
    // spare of the old array, so clearing starts one after it: growing from 4 to 8, slots 0 to 4
    // exist and 5 to 8 are cleared.
    for (uint32_t i = a->capacity + 1; i <= doubled; i++)
        a->records[i] = ReadRecord{};
    a->estimate += (uint64_t)(doubled - a->capacity) * NMSDB_READ_SLOT;
    a->capacity = doubled;
}

// The copy has no terminator; its length goes into name_length. An empty name still gets one byte,
// so the pointer refers to a real allocation.
uint8_t *copy_name(Answer *a, const NmsDbRow &row) {
    auto *n = static_cast<uint8_t *>(
        UxHeapAlloc(a->s->heap, UX_HEAP_GENERATE_EXCEPTIONS, row.keylen ? row.keylen : 1));
    memcpy(n, row.name, row.keylen);
    return n;
}

uint32_t estimate_out(const Answer &a) {
    return a.estimate > UINT32_MAX ? UINT32_MAX : (uint32_t)a.estimate;
}

// Whether a walk takes the current row; damaged rows are reported once per read.
bool usable(Answer *a, const NmsDbRow &row) {
    RowKind k = ClassifyRow(row);
    if (k == ROW_DAMAGED && !a->reported) {
        ReportBadRow(row.name, row.keylen, __FILE__, __LINE__);
        a->reported = true;
    }
    return k == ROW_NAME;
}

// The owner id of an address in the owner map; false when it has none or the lookup raised.
bool lookup_owner(const NmsDbAddress *address, uint32_t *owner) {
    bool ok = false;
    // The readers call this before they enter their own handler, so a raise has to be caught here
    // and turned into false.
    ExcEnter {
        int add = 0;
        ok = rpl_find_or_add_owner(address, &add, owner, 2, 0, nullptr, nullptr, nullptr,
                                   nullptr) == 0;
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMSDB_EVT_OWNER_LOOKUP, __FILE__, __LINE__, nullptr);
        ok = false;
    }
    return ok;
}

// Address or member pairs of a row as the administration interface sees it; false when the row
// is to be left out (a push read of an active row without members).
bool fill_address(Answer *a, uint32_t kind, int priority, const NmsDbRow &row, ReadRecord *rec) {
    uint32_t type = NmsDbEntryType(row.flags);
    // These two types hold their single address in the row itself. The other types need their
    // members read, which costs a further call per row.
    if (type == NMSDB_UNIQUE || type == NMSDB_NORMAL_GROUP) {
        rec->group = type == NMSDB_NORMAL_GROUP;
        NmsDbUnpackAddress(row.addr_raw, &rec->address);
        return true;
    }
    rec->group = type == NMSDB_SPECIAL_GROUP;
    NameDbGetMemberPairs(a->s, kind, priority, a->s->sesid, a->s->tables.nam,
                         (row.flags & NMSDB_STATIC) != 0, rec);
    // An active row without members is shown as released to readers other than push. Only the
    // record's flags change, not the stored row.
    if (rec->member_count == 0 && NmsDbState(row.flags) == NMSDB_ACTIVE) {
        if (kind == NMSDB_KIND_PUSH)
            return false;
        rec->flags = (rec->flags & ~NMSDB_STATE_MASK) | (NMSDB_RELEASED << NMSDB_STATE_SHIFT);
    }
    // Only push adds its pairs here. NameDbGetRecordsByName passes the admin kind and adds them
    // itself, so they are not counted twice.
    if (kind == NMSDB_KIND_PUSH)
        a->estimate += (uint64_t)rec->member_count * NMSDB_READ_PAIR;
    return true;
}

// Builds a two-part key, owner first and then version, and looks for the first row at or after it.
// JET_bitNewKey belongs to the first part only; on the second it would throw the owner away.
JET_ERR seek_owner_version(NameDbSession *s, uint8_t owner, uint64_t version) {
    uint8_t v[8];
    Put64(v, version);
    JET_ERR e = JetSetCurrentIndex(s->sesid, s->tables.nam, NmsDbNamIndexes[1].name);
    if (!e)
        e = JetMakeKey(s->sesid, s->tables.nam, &owner, 1, JET_bitNewKey);
    if (!e)
        e = JetMakeKey(s->sesid, s->tables.nam, v, 8, 0);
    return e ? e : JetSeek(s->sesid, s->tables.nam, JET_bitSeekGE);
}

// The walk of NameDbGetRecords from the seek on; its result.
uint32_t read_by_version(Answer *a, uint32_t kind, int priority, uint8_t owner, uint64_t first,
                         uint64_t last, uint32_t max, bool bounded, bool all_replicas,
                         const NmsDbVerifyData *verify, bool dynamic_only) {
    NameDbSession *s = a->s;
    JET_ERR e = seek_owner_version(s, owner, first);
    if (e < 0) {
        if (e != JET_errRecordNotFound) {
            StoreFailed(e, __FILE__, __LINE__);
            return WINS_EXC_FAILURE;
        }
        // When no row lies at or after the start, push treats it as a failure and logs it, while
        // the other kinds get an empty answer.
        if (kind == NMSDB_KIND_PUSH) {
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_NO_START_ROW, __FILE__, __LINE__,
                   nullptr);
            return WINS_EXC_FAILURE;
        }
        return 0;
    }
    for (; e == 0; e = JetMove(s->sesid, s->tables.nam, JET_MoveNext, 0)) {
        NmsDbRow row;
        e = CurrentRow(s, &row);
        // The loop's own step overwrites e, so this row is passed over and the walk goes on.
        if (e == -1017)
            continue;
        if (e) {
            StoreFailed(e, __FILE__, __LINE__);
            return WINS_EXC_FAILURE;
        }
        // The index sorts by owner and then version, so the first row of another owner ends a read
        // of one owner. A replica read goes on into the owners that follow.
        if (!all_replicas && row.owner != owner)
            break;
        // Versions rise only within one owner, so this test could not end a walk across several.
        // NameDbGetRecords therefore never sets bounded together with all_replicas.
        if (bounded && row.version > last)
            break;
        if (!usable(a, row))
            continue;
        bool is_static = row.flags & NMSDB_STATIC;
        uint32_t state = NmsDbState(row.flags);
        if (dynamic_only && is_static)
            continue;
        // The buffer grows only for a row that may be taken, not for the one that ends the read.
        if (a->count == a->capacity) {
            if (kind == NMSDB_KIND_SCAVENGER && WinsTermEvt)
                MscCheckTermination(1);
            grow(a);
        }
        // The slot is not counted until the end of the loop body. A row rejected further down
        // leaves it half filled, and the next row clears and reuses it.
        ReadRecord *rec = &a->records[a->count];
        *rec = ReadRecord{};
        rec->flags = row.flags;
        rec->version = row.version;
        if (kind == NMSDB_KIND_SCAVENGER) {
            // A scavenger read across replicas takes tombstones only. With verify data for a
            // single owner it takes active rows only, and without verify data it takes any state.
            if (all_replicas && state != NMSDB_TOMBSTONE)
                continue;
            if (verify && !all_replicas && state != NMSDB_ACTIVE)
                continue;
            rec->timestamp = row.timestamp;
            // Leaves out rows stamped later than the verify time, except static rows in a
            // single-owner read. With a time of 1000, a dynamic row stamped 1500 is skipped, a
            // static one with the same stamp is kept, and a row stamped exactly 1000 is kept
            // either way.
            if (verify && (int32_t)row.timestamp > (int32_t)verify->time &&
                ((!all_replicas && !is_static) || all_replicas))
                continue;
        } else {
            if (kind == NMSDB_KIND_PUSH && state == NMSDB_RELEASED)
                continue;
            if (!fill_address(a, kind, priority, row, rec))
                continue;
            if (kind == NMSDB_KIND_ADMIN) {
                rec->timestamp = row.timestamp;
                if (!dynamic_only && is_static && row.owner == NMSDB_LOCAL_OWNER)
                    rec->timestamp = NMSDB_NEVER;
            }
        }
        rec->name_length = row.keylen;
        // Copied only once the row has passed every test, so that skipped rows take no heap for
        // their names.
        rec->name = copy_name(a, row);
        if (kind == NMSDB_KIND_PUSH)
            a->estimate += row.keylen;
        a->count++;
        // A max of 0 means no limit, but push stops at NMSDB_PUSH_LIMIT whatever max says. A
        // caller that gets that many records may have to ask again from the next version.
        if ((kind == NMSDB_KIND_PUSH && a->count >= NMSDB_PUSH_LIMIT) || (max && a->count >= max))
            break;
    }
    // Running off the end of the index is the normal end of a walk and arrives as
    // JET_errNoCurrentRecord. A walk left by break has e at 0.
    if (e < 0 && e != JET_errNoCurrentRecord && e != JET_errRecordNotFound) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    return 0;
}

// The tables go back to name order for every kind but the push replicator's.
void name_order_again(NameDbSession *s, uint32_t kind) {
    if (kind != NMSDB_KIND_PUSH)
        JetSetCurrentIndex(s->sesid, s->tables.nam, NmsDbNamIndexes[0].name);
}

} // namespace

// The records, names and pairs handed out live in the session's heap and last until the next read
// on that session that starts an answer. When the walk fails, the outputs still describe what was
// taken before the failure, so the result must be checked first.
uint32_t NameDbGetRecords(uint32_t kind, int priority, uint64_t first, uint64_t last,
                          uint32_t max_records, bool no_upper_bound, bool all_replicas,
                          const NmsDbVerifyData *verify, const NmsDbAddress *owner_address,
                          bool dynamic_only, ReadRecord **out, uint32_t *size_estimate,
                          uint32_t *count) {
    *out = nullptr;
    *size_estimate = 0;
    *count = 0;
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->nam_open)
        return WINS_EXC_FAILURE;
    bool bounded = !all_replicas && !no_upper_bound;
    uint32_t capacity = NMSDB_READ_FIRST;
    if (bounded) {
        // last - first + 1 without overflow; first above last reads nothing.
        uint64_t span = last >= first ? last - first : 0;
        // For versions 5 to 7 the span is 2 and 3 records are wanted. A span of NMSDB_READ_FIRST
        // or more is left without the + 1, which could wrap to 0 for the full 64-bit range and
        // makes no difference after the cut below. The result is at least 1, which grow needs
        // because doubling 0 gives 0.
        uint64_t want = max_records ? max_records : (span >= NMSDB_READ_FIRST ? span : span + 1);
        capacity = want < NMSDB_READ_FIRST ? (uint32_t)want : NMSDB_READ_FIRST;
    }
    uint32_t owner = 0;
    uint64_t start = first;
    if (all_replicas) {
        // The replica walk starts at owner 1, so with fewer than two owners there is nothing to
        // walk. The previous answer's heap is left alone here.
        if (NmsDbGetOwnerCount() < 2)
            return 0;
        owner = 1;
        start = 0;
    } else if (kind == NMSDB_KIND_SCAVENGER) {
        // The scavenger names its owner through the verify data, or means the local one;
        // owner_address is not used for it.
        owner = verify ? verify->owner : NMSDB_LOCAL_OWNER;
    } else if (!owner_address || !lookup_owner(owner_address, &owner)) {
        return WINS_EXC_FAILURE;
    }
    // Tested before the id is narrowed to the single byte that the index key takes.
    if (owner >= NMSDB_MAX_OWNERS)
        return WINS_EXC_FAILURE;
    uint64_t estimate = 10000 + (uint64_t)(capacity + 1) * NMSDB_READ_SLOT;
    size_t heap =
        17 * (size_t)capacity + 1000 + (size_t)(kind == NMSDB_KIND_PUSH ? 4 * estimate : estimate);
    // Declared outside the handler so that it outlives a raise. If the raise comes before the
    // array is allocated, the outputs become null and 0.
    Answer a;
    uint32_t r = 0;
    ExcEnter {
        start_answer(s, &a, capacity, heap);
        if (JetBeginTransaction(s->sesid))
            ExcRaise(WINS_EXC_FAILURE);
        r = read_by_version(&a, kind, priority, (uint8_t)owner, start, last, max_records, bounded,
                            all_replicas, verify, dynamic_only);
        JetCommitTransaction(s->sesid, 0);
    }
    ExcLeave {
        uint32_t id = kind == NMSDB_KIND_ADMIN  ? NMSDB_EVT_READ_ADMIN
                      : kind == NMSDB_KIND_PUSH ? NMSDB_EVT_READ_PUSH
                                                : NMSDB_EVT_READ_OTHER;
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, id, __FILE__, __LINE__, nullptr);
        r = WINS_EXC_FAILURE;
    }
    // Placed after the handler so that the order is restored after a failed read too.
    name_order_again(s, kind);
    if (a.count == 0) {
        // An empty push read is logged whatever the detail setting. Each 64-bit version goes out
        // as its low half and then its high half: 0x100000002 appears as 2 and 1.
        if (kind == NMSDB_KIND_PUSH)
            EvtLogDetail(1, NMSDB_EVT_PUSH_NONE, __FILE__, __LINE__, "ddddd",
                         (int)(owner_address ? owner_address->ip : 0), (int)(uint32_t)first,
                         (int)(uint32_t)(first >> 32), (int)(uint32_t)last,
                         (int)(uint32_t)(last >> 32));
        else if (WinsCnf.LogDetailedEvents)
            EvtLogDetail(1, NMSDB_EVT_READ_NONE, __FILE__, __LINE__, "s",
                         kind == NMSDB_KIND_SCAVENGER ? "Scavenging" : "Client");
    }
    *out = a.records;
    *size_estimate = estimate_out(a);
    *count = a.count;
    return r;
}

// Takes no name, so the table must stand on the row whose members are wanted. The pairs are
// allocated in the session's heap and are released with the rest of the answer.
void NameDbGetMemberPairs(NameDbSession *s, uint32_t kind, int priority, JET_SESID,
                          JET_TABLEID table, bool keep_all, ReadRecord *rec) {
    ExcEnter {
        NmsDbMember m[NMSDB_MAX_MEMBERS];
        uint32_t n = 0;
        NameDbReadMembers(s, table, nullptr, (uint32_t)time(nullptr), &n, m, keep_all, nullptr);
        uint32_t self = UxGetCurrentThreadId();
        if (kind == NMSDB_KIND_SCAVENGER)
            MscSetThreadPriority(self, 0);
        rec->member_count = n;
        rec->pairs = n ? static_cast<NmsDbPair *>(UxHeapAlloc(s->heap, UX_HEAP_GENERATE_EXCEPTIONS,
                                                              n * sizeof(NmsDbPair)))
                       : nullptr;
        {
            UxLockHolder map(NmsDbOwnerMapLock());
            for (uint32_t i = 0; i < n; i++) {
                // Starts cleared for each member, so that no address from the previous member can
                // carry over.
                NmsDbOwnerEntry e{};
                NmsDbGetOwnerEntry(m[i].owner, &e);
                // The owner id is turned into an address here. The map lock is held over the whole
                // loop, so all pairs of a record come from one state of the map.
                rec->pairs[i].owner = e.address;
                rec->pairs[i].member = m[i].address;
            }
        }
        if (kind == NMSDB_KIND_SCAVENGER)
            MscSetThreadPriority(self, priority);
    }
    // A raise stays inside this call and leaves the record with no pairs; the caller's walk goes
    // on.
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMSDB_EVT_PAIRS, __FILE__, __LINE__, nullptr);
        rec->member_count = 0;
        rec->pairs = nullptr;
    }
}

uint32_t NameDbGetRecordsByName(const uint8_t *start_name, uint32_t start_length,
                                uint32_t direction, uint32_t max_records,
                                const NmsDbAddress *owner_address, uint32_t filter,
                                ReadRecord **out, uint32_t *size_estimate, uint32_t *count) {
    *out = nullptr;
    *size_estimate = 0;
    *count = 0;
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->nam_open)
        return WINS_EXC_FAILURE;
    uint32_t capacity =
        max_records && max_records < NMSDB_READ_FIRST ? max_records : NMSDB_READ_FIRST;
    uint32_t owner = 0;
    bool by_owner = owner_address != nullptr;
    if (by_owner) {
        if (!lookup_owner(owner_address, &owner) || owner >= NMSDB_MAX_OWNERS)
            return WINS_EXC_FAILURE;
        // An owner whose highest version is 0 gets an empty answer without a walk.
        if (owner != NMSDB_LOCAL_OWNER && NmsDbGetOwnerHighest(owner) == 0)
            return 0;
    }
    size_t heap = 17 * (size_t)capacity + 11000 + (size_t)(capacity + 1) * NMSDB_READ_SLOT;
    int32_t step = direction == 1 ? JET_MovePrevious : JET_MoveNext;
    Answer a;
    uint32_t r = 0;
    ExcEnter {
        start_answer(s, &a, capacity, heap);
        JET_TABLEID nam = s->tables.nam;
        JET_ERR e = JetSetCurrentIndex(s->sesid, nam, NmsDbNamIndexes[0].name);
        if (!e && !start_name)
            e = JetMove(s->sesid, nam, direction == 1 ? JET_MoveLast : JET_MoveFirst, 0);
        else if (!e) {
            // The seek finds the first name at or after the start in both directions. With names A
            // and C stored and a start of B, a forward and a backward read both begin at C.
            e = JetMakeKey(s->sesid, nam, start_name, start_length, JET_bitNewKey);
            if (!e)
                e = JetSeek(s->sesid, nam, JET_bitSeekGE);
            // Landing on a later name is a warning, not an error. It is set to 0 because the walk
            // below runs only while e is 0.
            if (e == JET_wrnSeekNotEqual)
                e = 0;
        }
        // An empty table, or no name at or after the start: no records.
        if (e != 0 && e != JET_errRecordNotFound && e != JET_errNoCurrentRecord) {
            if (WinsCnf.LogDetailedEvents)
                StoreFailed(e, __FILE__, __LINE__);
            ExcRaise(WINS_EXC_FAILURE);
        }
        for (; e == 0; e = JetMove(s->sesid, nam, step, 0)) {
            NmsDbRow row;
            if ((e = CurrentRow(s, &row))) {
                StoreFailed(e, __FILE__, __LINE__);
                ExcRaise(WINS_EXC_FAILURE);
            }
            // The row is classified before the owner is compared, so a damaged row is reported
            // even when it belongs to another owner.
            if (!usable(&a, row) || (by_owner && row.owner != owner))
                continue;
            bool is_static = row.flags & NMSDB_STATIC;
            // With neither bit set all rows pass; with both set none does.
            if (((filter & NMSDB_FILTER_STATIC) && !is_static) ||
                ((filter & NMSDB_FILTER_DYNAMIC) && is_static))
                continue;
            if (a.count == a.capacity)
                grow(&a);
            ReadRecord *rec = &a.records[a.count];
            *rec = ReadRecord{};
            rec->flags = row.flags;
            rec->version = row.version;
            // The result can be ignored, because only a push read can be told to leave a row out.
            fill_address(&a, NMSDB_KIND_ADMIN, 0, row, rec);
            rec->timestamp =
                is_static && row.owner == NMSDB_LOCAL_OWNER ? NMSDB_NEVER : row.timestamp;
            rec->name_length = row.keylen;
            rec->name = copy_name(&a, row);
            a.estimate += row.keylen + (uint64_t)rec->member_count * NMSDB_READ_PAIR;
            a.count++;
            if (max_records && a.count >= max_records)
                break;
        }
    }
    ExcLeave {
        if (WinsCnf.LogDetailedEvents)
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_READ_ADMIN, __FILE__, __LINE__,
                   nullptr);
        r = WINS_EXC_FAILURE;
    }
    // Unlike in NameDbGetRecords, a failed read is not also logged as an empty one.
    if (a.count == 0 && r == 0 && WinsCnf.LogDetailedEvents)
        EvtLogDetail(1, NMSDB_EVT_READ_NONE, __FILE__, __LINE__, "s", "Client");
    *out = a.records;
    *size_estimate = estimate_out(a);
    *count = a.count;
    return r;
}

// Works in two passes: the first counts the matching names, the second copies the active ones into
// a list of that size. List and names come from lmcalloc and not from the session's heap, so later
// reads leave them alone and the caller has to free each name and then the list.
uint32_t NameDbGetNamesByFirstByte(uint8_t byte, NmsDbNameEntry **list, uint32_t *count) {
    *list = nullptr;
    *count = 0;
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->nam_open)
        return WINS_EXC_FAILURE;
    JET_TABLEID nam = s->tables.nam;
    NmsDbNameEntry *entries = nullptr;
    uint32_t taken = 0;
    uint32_t r = 0;
    bool reported = false;
    // Walks the rows whose stored name begins with byte; f sees each sound one.
    auto walk = [&](auto f) -> JET_ERR {
        JET_ERR e = JetSetCurrentIndex(s->sesid, nam, NmsDbNamIndexes[0].name);
        if (!e)
            e = JetMakeKey(s->sesid, nam, &byte, 1, JET_bitNewKey);
        if (!e)
            e = JetSeek(s->sesid, nam, JET_bitSeekGE);
        if (e < 0)
            return e;
        // Setting e to 0 also accepts a seek that landed on a later name; the first-byte test
        // below then decides whether that row belongs.
        for (e = 0; e == 0; e = JetMove(s->sesid, nam, JET_MoveNext, 0)) {
            NmsDbRow row;
            if (JET_ERR g = CurrentRow(s, &row))
                return g;
            // Names are in order, so the first one with another first byte ends the walk.
            if (row.keylen == 0 || row.name[0] != byte)
                break;
            RowKind k = ClassifyRow(row);
            // The flag is shared by both passes, so a damaged row met in the first is not reported
            // again in the second.
            if (k == ROW_DAMAGED && !reported) {
                ReportBadRow(row.name, row.keylen, __FILE__, __LINE__);
                reported = true;
            }
            // The length test comes first and keeps the index inside the name: at 17 bytes, byte
            // 15 is looked at. The callback is last, so it sees only rows that passed the rest,
            // and its false ends the walk.
            if (k == ROW_NAME && row.keylen > 16 && row.name[row.keylen - 2] != 0 && !f(row))
                break;
        }
        return 0;
    };
    ExcEnter {
        uint32_t counted = 0;
        JET_ERR e = walk([&](const NmsDbRow &) {
            // Counts rows in any state, so the list may be larger than the number of active names
            // put into it.
            counted++;
            return true;
        });
        if (e == JET_errRecordNotFound || (e == 0 && counted == 0)) {
            // No such name: an empty answer.
        } else if (e) {
            StoreFailed(e, __FILE__, __LINE__);
            r = WINS_EXC_FAILURE;
        } else {
            entries = static_cast<NmsDbNameEntry *>(lmcalloc(counted, sizeof(NmsDbNameEntry)));
            if (!entries)
                ExcRaise(WINS_EXC_NO_MEMORY);
            e = walk([&](const NmsDbRow &row) {
                // Nothing holds the table still between the passes. Rows added since the count
                // would otherwise be written past the end of the list.
                if (taken == counted)
                    return false;
                if (NmsDbState(row.flags) != NMSDB_ACTIVE)
                    return true;
                auto *n = static_cast<uint8_t *>(lmcalloc(row.keylen, 1));
                if (!n)
                    ExcRaise(WINS_EXC_NO_MEMORY);
                memcpy(n, row.name, row.keylen);
                // Converts the copy only; the stored name keeps its form, on which the index order
                // rests.
                NmsDbToWireName(n, row.keylen);
                // Counted only once the name is stored, so the clean-up below frees exactly the
                // names that were allocated and put in the list.
                entries[taken++].name = n;
                return true;
            });
            if (e) {
                StoreFailed(e, __FILE__, __LINE__);
                r = WINS_EXC_FAILURE;
            }
        }
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMSDB_EVT_FIRST_BYTE, __FILE__, __LINE__, nullptr);
        r = WINS_EXC_FAILURE;
    }
    if (r) {
        for (uint32_t i = 0; i < taken; i++)
            lmfree(entries[i].name);
        lmfree(entries);
        return r;
    }
    // Rows were found but none was active. The caller gets null and 0, so it has nothing to free.
    if (taken == 0) {
        lmfree(entries);
        return 0;
    }
    *list = entries;
    *count = taken;
    return 0;
}

namespace {

// Must run under the registration lock, which NameDbUpdateOrDelete takes. The row is read,
// compared and written in separate steps, and the version counter is read here and advanced only
// at the end.
uint32_t update_or_delete(NameDbSession *s, ReadRecord *rec, uint32_t kind, uint32_t new_state) {
    JET_TABLEID nam = s->tables.nam;
    JET_ERR e = SeekName(s, rec->name, rec->name_length);
    if (e == JET_errRecordNotFound)
        return 0; // the row is gone already
    NmsDbRow row;
    if (!e)
        e = CurrentRow(s, &row);
    if (e) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    // Administration is exempt from this test: its records can carry NMSDB_NEVER in place of the
    // stored timestamp, so the two need not match even for an unchanged row.
    if (kind != NMSDB_KIND_ADMIN && row.timestamp != rec->timestamp)
        return 0; // changed since the scavenger read it
    if (new_state == NMSDB_DELETED) {
        // The local row holding the highest version hands it to the marker first, so that the
        // counter cannot fall back to it, whoever deletes it.
        if (row.owner == NMSDB_LOCAL_OWNER && row.version == NmsDbGetVersionCounter() - 1) {
            // The counter is one above the highest version in use: with the counter at 42, the row
            // holding 41 is the one that matters. If the marker cannot be written, the row stays.
            if (NameDbWriteMarker(s, row.version, false))
                return WINS_EXC_FAILURE;
            // JetDelete removes the row the cursor stands on, and writing the marker may have
            // moved it. A failed seek leaves e set, which stops the delete.
            e = SeekName(s, rec->name, rec->name_length);
        }
        if (!e)
            e = JetDelete(s->sesid, nam);
        if (e) {
            StoreFailed(e, __FILE__, __LINE__);
            return WINS_EXC_FAILURE;
        }
        return 0;
    }
    uint32_t was = NmsDbEntryType(row.flags), now = NmsDbEntryType(rec->flags);
    bool was_list = was == NMSDB_SPECIAL_GROUP || was == NMSDB_MULTIHOMED;
    bool now_list = now == NMSDB_SPECIAL_GROUP || now == NMSDB_MULTIHOMED;
    // Only flags, timestamp, owner and version are written below, never addresses. A change
    // between a single-address type and a member-list type would leave the row's type at odds with
    // its stored addresses.
    if (kind == NMSDB_KIND_ADMIN && was_list != now_list)
        return WINS_EXC_FAILURE;
    if (JetBeginTransaction(s->sesid))
        return WINS_EXC_FAILURE;
    uint8_t b[8];
    // From here on the first error stays in e and skips every later call, down to the rollback.
    e = JetPrepareUpdate(s->sesid, nam, JET_prepReplace);
    Put32(b, rec->flags & NMSDB_FLAG_BITS);
    if (!e)
        e = JetSetColumn(s->sesid, nam, s->tables.nam_col[NAM_FLAGS], b, 4, 0, nullptr);
    Put32(b, rec->new_timestamp);
    if (!e)
        e = JetSetColumn(s->sesid, nam, s->tables.nam_col[NAM_TIMESTAMP], b, 4, 0, nullptr);
    bool versioned = false;
    // An administration change to active or tombstone makes the row local and gives it a new
    // version. A scavenger's tombstone gets a new version but keeps its owner, and its change to
    // active gets neither. Any other state, such as released, changes flags and timestamp only.
    if (new_state == NMSDB_TOMBSTONE || new_state == NMSDB_ACTIVE) {
        uint8_t local = NMSDB_LOCAL_OWNER;
        if (!e && kind == NMSDB_KIND_ADMIN)
            e = JetSetColumn(s->sesid, nam, s->tables.nam_col[NAM_OWNERID], &local, 1, 0, nullptr);
        versioned = kind == NMSDB_KIND_ADMIN || new_state == NMSDB_TOMBSTONE;
        Put64(b, NmsDbGetVersionCounter());
        if (!e && versioned)
            e = JetSetColumn(s->sesid, nam, s->tables.nam_col[NAM_VERSIONNO], b, 8, 0, nullptr);
    }
    if (!e)
        e = JetUpdate(s->sesid, nam, nullptr, 0, nullptr);
    if (e) {
        JetRollback(s->sesid, 0);
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    if ((e = JetCommitTransaction(s->sesid, 0))) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    // The counter moves only after the commit, so a failed update does not use up its version and
    // the next one takes the same number.
    if (versioned)
        NmsDbLocalVersionUsed();
    return 0;
}

} // namespace

// A result of 0 also covers a row that was already gone, or that had changed since a reader other
// than administration read it; nothing is written in those cases.
uint32_t NameDbUpdateOrDelete(ReadRecord *rec, int priority, bool change_priority, uint32_t kind) {
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->nam_open || !rec || !rec->name)
        return WINS_EXC_FAILURE;
    uint32_t self = UxGetCurrentThreadId();
    uint32_t r = 0;
    // Tells the code after the handler whether a raise came before or after the lock was taken, so
    // that it leaves only a lock it holds.
    bool locked = false;
    ExcEnter {
        if (change_priority)
            MscSetThreadPriority(self, 0);
        UxEnterCriticalSection(NmsDbRegistrationLock());
        locked = true;
        r = update_or_delete(s, rec, kind, NmsDbState(rec->flags));
    }
    ExcLeave {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__, nullptr);
        r = WINS_EXC_FAILURE;
    }
    if (locked)
        UxLeaveCriticalSection(NmsDbRegistrationLock());
    // Restored after the lock is released, and after a raise as well, so that the lock is not held
    // at the caller's priority.
    if (change_priority)
        MscSetThreadPriority(self, priority);
    return r;
}
