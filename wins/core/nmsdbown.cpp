// The name database: the owner table OwnAddTbl and the owner map loaded from it.
#include "wins/nmsdb.h"

#include <string.h>

// Null until someone sets it, so the call in NameDbDeleteOwnerRange tests it first. It runs once
// after a pass that got through without a store error and receives the number of rows that pass
// deleted.
void (*NmsDbRangeBatchHook)(uint32_t deleted);

namespace {

// The caller passes its own line, so the event points at the call that failed and not at this
// helper.
void store_failed(JET_ERR e, int line) {
    EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_STORE_FAILED, __FILE__, line, nullptr);
}

// Only family and ip decide; the third member of NmsDbAddress is not compared.
bool same_address(const NmsDbAddress &a, const NmsDbAddress &b) {
    return a.family == b.family && a.ip == b.ip;
}

// On success e holds the entry, which callers go on to use for its address. An id without an entry
// counts as not active.
bool owner_active(uint32_t id, NmsDbOwnerEntry *e) {
    return NmsDbGetOwnerEntry(id, e) && e->state == NMSDB_OWNER_ACTIVE;
}

// Reads the entry first so that its address and other fields survive the state change. An id
// without an entry gets a zeroed one in the deleted state.
void mark_deleted(uint32_t id) {
    NmsDbOwnerEntry e{};
    NmsDbGetOwnerEntry(id, &e);
    e.state = NMSDB_OWNER_DELETED;
    NmsDbPutOwnerEntry(id, &e);
}

// Removes the owners left over from another run: this server's own rows kept under a foreign
// id, and the lower of two active owners with one address.
uint32_t remove_doubled_owners(void) {
    // The count bounds the ids and is read once; deleting an owner only changes its state, so ids
    // do not shift during the loops.
    uint32_t count = NmsDbGetOwnerCount();
    uint32_t r = 0;
    // A configured length of zero is taken as 4 so that the comparison with stored owners still
    // has a usable first member.
    NmsDbAddress self{WinsLocalAddress.Length ? WinsLocalAddress.Length : 4,
                      WinsLocalAddress.IpAddress, 0};
    // Starts at 1 because id 0 must stay: only the copies of this address under other ids go.
    for (uint32_t id = 1; id < count; id++) {
        NmsDbOwnerEntry e{};
        if (owner_active(id, &e) && same_address(e.address, self))
            r = NameDbDeleteOwner(id, &e.address);
    }
    bool reported = false;
    for (uint32_t i = 1; i < count; i++)
        for (uint32_t j = i + 1; j < count; j++) {
            NmsDbOwnerEntry a{}, b{};
            // Both entries are read anew for each pair, so an owner deleted a moment ago drops out
            // of the remaining pairs and is not deleted twice.
            if (!owner_active(i, &a) || !owner_active(j, &b) || !same_address(a.address, b.address))
                continue;
            if (!reported) {
                EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_SAME_ADDRESS, __FILE__, __LINE__,
                       nullptr);
                reported = true;
            }
            // Lower refers to the highest version number, not to the id. With owner 2 at 50 and
            // owner 5 at 80, owner 2 goes; on a tie the smaller id goes.
            uint32_t lower = NmsDbGetOwnerHighest(i) <= NmsDbGetOwnerHighest(j) ? i : j;
            r = NameDbDeleteOwner(lower, &a.address);
        }
    return r;
}

} // namespace

// Rebuilds the owner map from the table in one ascending walk, then drops doubled owners and
// returns the result of that step. An inconsistent table raises an exception instead of returning.
uint32_t NameDbLoadOwners(NameDbSession *s) {
    JET_TABLEID own = s->tables.own;
    if (JET_ERR e = JetSetCurrentIndex(s->sesid, own, NmsDbOwnIndex.name)) {
        EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_STORE_FAILED, __FILE__, __LINE__, nullptr);
        return WINS_EXC_FAILURE;
    }
    // The count as it stood before the load is the least number of rows the table must supply. It
    // is compared after the walk and has to be read before the count is replaced.
    uint32_t scanned = NmsDbGetOwnerCount();
    uint32_t rows = 0;
    int last = -1;
    for (JET_ERR e = JetMove(s->sesid, own, JET_MoveFirst, 0);;
         e = JetMove(s->sesid, own, JET_MoveNext, 0)) {
        uint8_t raw[NMSDB_OWN_ROW];
        if (e == 0)
            e = NmsDbGetOwnColumns(s->sesid, &s->tables, raw);
        if (e != 0) {
            // The end of the table also arrives here as an error. With no row read, an empty table
            // is acceptable only if no owners were expected; the count then becomes 0.
            if (rows == 0) {
                if (scanned > 0) {
                    EvtLog((uint32_t)JET_errNoCurrentRecord, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED,
                           __FILE__, __LINE__, nullptr);
                    ExcRaise(WINS_EXC_BAD_HANDLE);
                }
                EvtLog(0, EVT_TYPE_INFORMATION, NMSDB_EVT_NO_OWNERS, __FILE__, __LINE__, nullptr);
            }
            break;
        }
        NmsDbOwnRow o;
        NmsDbUnpackOwnRow(raw, &o);
        // The table must begin with this server; an id the map cannot hold is a damaged table.
        if ((rows == 0 && o.owner != NMSDB_LOCAL_OWNER) || o.owner >= NMSDB_MAX_OWNERS) {
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_BAD_OWNERS, __FILE__, __LINE__,
                   nullptr);
            ExcRaise(WINS_EXC_DB_INCONSISTENT);
        }
        // Ids without a row are entered as deleted so that the map has no holes. After rows 0 and
        // 1, a row with id 3 makes id 2 a deleted entry. This relies on the index delivering ids
        // in ascending order.
        NmsDbOwnerEntry gap{};
        gap.state = NMSDB_OWNER_DELETED;
        for (int id = last + 1; id < o.owner; id++)
            NmsDbPutOwnerEntry((uint32_t)id, &gap);
        NmsDbOwnerEntry entry{};
        // Fetches the existing entry first, so fields that the row does not carry keep their
        // values.
        NmsDbGetOwnerEntry(o.owner, &entry);
        entry.address = o.address;
        entry.state = o.state;
        entry.start_version = o.version;
        entry.uid = o.uid;
        NmsDbPutOwnerEntry(o.owner, &entry);
        last = o.owner;
        rows++;
    }
    if (rows < scanned) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_BAD_OWNERS, __FILE__, __LINE__, nullptr);
        ExcRaise(WINS_EXC_DB_INCONSISTENT);
    }
    // This is the highest id plus one, not the number of rows: ids 0, 1 and 3 give 4. It must be
    // set before the doubled owners are removed, since that step takes its loop bound from it.
    NmsDbSetOwnerCount((uint32_t)(last + 1));
    return remove_doubled_owners();
}

// Inserts, replaces or deletes one owner row in its own transaction. Bad arguments and failed
// writes return WINS_EXC_FAILURE, but a row that cannot be found for a modify or delete raises
// WINS_EXC_BAD_HANDLE. Address, version and uid may be null only for a delete.
uint32_t NameDbWriteOwnerRow(uint32_t action, uint32_t owner, const NmsDbAddress *address,
                             uint32_t state, const uint64_t *version, const uint32_t *uid) {
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->own_open)
        return WINS_EXC_FAILURE;
    if (action > NMSDB_OWNER_DELETE || owner >= NMSDB_MAX_OWNERS ||
        (action != NMSDB_OWNER_DELETE && (!address || !version || !uid))) {
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__, nullptr);
        return WINS_EXC_FAILURE;
    }
    JET_TABLEID own = s->tables.own;
    uint8_t id = (uint8_t)owner;
    // Replace and delete act on the cursor's current row, so the cursor must be placed on this id
    // first. An insert needs no position.
    if (action != NMSDB_OWNER_INSERT) {
        JET_ERR e = JetSetCurrentIndex(s->sesid, own, NmsDbOwnIndex.name);
        if (!e)
            e = JetMakeKey(s->sesid, own, &id, 1, JET_bitNewKey);
        if (!e)
            e = JetSeek(s->sesid, own, JET_bitSeekEQ);
        if (e) {
            if (action == NMSDB_OWNER_MODIFY)
                EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__,
                       nullptr);
            ExcRaise(WINS_EXC_BAD_HANDLE);
        }
    }
    uint8_t raw[NMSDB_OWN_ROW];
    if (action != NMSDB_OWNER_DELETE) {
        NmsDbOwnRow o{};
        o.owner = id;
        o.address = *address;
        o.state = (uint8_t)state;
        o.version = *version;
        o.uid = *uid;
        NmsDbPackOwnRow(&o, raw);
    }
    JET_ERR e = JetBeginTransaction(s->sesid);
    if (e) {
        store_failed(e, __LINE__);
        return WINS_EXC_FAILURE;
    }
    if (action == NMSDB_OWNER_DELETE) {
        e = JetDelete(s->sesid, own);
    } else {
        e = JetPrepareUpdate(s->sesid, own,
                             action == NMSDB_OWNER_INSERT ? JET_prepInsert : JET_prepReplace);
        if (!e)
            e = NmsDbSetOwnColumns(s->sesid, &s->tables, raw);
        if (!e)
            e = JetUpdate(s->sesid, own, nullptr, 0, nullptr);
    }
    if (!e)
        e = JetCommitTransaction(s->sesid, 0);
    if (e) {
        // Undoes whatever part of the change was made, so the row is either written whole or left
        // as it was.
        JetRollback(s->sesid, 0);
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_OWNER_TXN, __FILE__, __LINE__, nullptr);
        return WINS_EXC_FAILURE;
    }
    // Counted only after the commit, so a failed insert leaves the count alone. A delete does not
    // lower it, because the count bounds the ids and higher ids may still be in use.
    if (action == NMSDB_OWNER_INSERT)
        NmsDbSetOwnerCount(NmsDbGetOwnerCount() + 1);
    return 0;
}

// Works in the order map entry, owner row, name rows, highest version. The address serves only the
// log event and may be null.
uint32_t NameDbDeleteOwner(uint32_t owner, const NmsDbAddress *address) {
    EvtLogDetail(1, NMSDB_EVT_OWNER_REMOVING, __FILE__, __LINE__, "dd", (int)owner,
                 (int)(address ? address->ip : 0));
    mark_deleted(owner);
    uint32_t r = NameDbWriteOwnerRow(NMSDB_OWNER_DELETE, owner, nullptr, 0, nullptr, nullptr);
    if (r)
        return r;
    // The owner's rows may already be gone (a range with no row answers a failure then).
    r = NameDbDeleteOwnerRange(owner, 0, 0, false, false);
    // A failure counts only if the owner has a highest version on record; at zero there were no
    // rows to expect and the removal goes on.
    if (r && NmsDbGetOwnerHighest(owner) != 0)
        return r;
    NmsDbSetOwnerHighest(owner, 0);
    EvtLog(0, EVT_TYPE_INFORMATION, NMSDB_EVT_OWNER_REMOVED, __FILE__, __LINE__, nullptr);
    return 0;
}

// Deletes the owner's rows with versions from first to last, both included, walking the owner and
// version index in batches. Both bounds zero means every version; first 5 with last 0 is a
// bounded, empty range and deletes nothing.
uint32_t NameDbDeleteOwnerRange(uint32_t owner, uint64_t first, uint64_t last, bool take_lock,
                                bool release_between) {
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->nam_open || owner >= NMSDB_MAX_OWNERS)
        return WINS_EXC_FAILURE;
    UxCriticalSection *reg = NmsDbRegistrationLock();
    bool held = false;
    if (take_lock) {
        UxEnterCriticalSection(reg);
        held = true;
    }
    bool bounded = first != 0 || last != 0;
    uint32_t r = 0;
    // The counter must not fall back below numbers now being deleted.
    if (owner == NMSDB_LOCAL_OWNER)
        r = NameDbWriteMarker(s, NmsDbGetVersionCounter() - 1, false);
    JET_TABLEID nam = s->tables.nam;
    uint64_t start = first;
    for (bool more = r == 0; more;) {
        if (take_lock && !held) {
            UxEnterCriticalSection(reg);
            held = true;
        }
        uint8_t key[8];
        uint8_t id = (uint8_t)owner;
        // The version enters the key low byte first, the same order in which it is read back
        // below: 0x0102 becomes 02 01 followed by six zero bytes.
        for (int i = 0; i < 8; i++)
            key[i] = (uint8_t)(start >> (8 * i));
        JET_ERR e = JetSetCurrentIndex(s->sesid, nam, NmsDbNamIndexes[1].name);
        if (!e)
            e = JetMakeKey(s->sesid, nam, &id, 1, JET_bitNewKey);
        if (!e)
            e = JetMakeKey(s->sesid, nam, key, 8, 0);
        if (!e) {
            e = JetSeek(s->sesid, nam, JET_bitSeekGE);
            if (e == JET_errRecordNotFound) {
                // The store's seek stays within the owner; a row of a higher owner is still a
                // row after the key, which ends the walk without deleting.
                if (JetMakeKey(s->sesid, nam, &id, 1, JET_bitNewKey) == 0 &&
                    JetSeek(s->sesid, nam, JET_bitSeekGT) >= 0)
                    break;
                r = WINS_EXC_FAILURE;
                break;
            }
            // A positive result is a warning that the seek landed past the exact key, which is
            // normal when the first version has no row.
            e = e > 0 ? 0 : e;
        }
        uint32_t deleted = 0;
        uint64_t last_deleted = start;
        bool next_row = false;
        while (!e) {
            uint8_t row_owner = 0, vbuf[8];
            uint32_t got = 0;
            e = JetRetrieveColumn(s->sesid, nam, s->tables.nam_col[NAM_OWNERID], &row_owner, 1,
                                  &got, 0, nullptr);
            if (!e)
                e = JetRetrieveColumn(s->sesid, nam, s->tables.nam_col[NAM_VERSIONNO], vbuf, 8,
                                      &got, 0, nullptr);
            if (e)
                break;
            uint64_t v = 0;
            for (int i = 0; i < 8; i++)
                v |= (uint64_t)vbuf[i] << (8 * i);
            if (row_owner != owner || (bounded && v > last))
                break;
            // Tested only once another matching row is in hand, so a further pass starts only when
            // there is work. With a batch of B, 2B rows take two passes and 2B + 1 take three.
            if (deleted == NMSDB_RANGE_BATCH) {
                next_row = true;
                break;
            }
            e = JetDelete(s->sesid, nam);
            if (e)
                break;
            deleted++;
            last_deleted = v;
            e = JetMove(s->sesid, nam, JET_MoveNext, 0);
            // Running out of rows after a delete is the normal end of the walk, so the error is
            // cleared.
            if (e == JET_errNoCurrentRecord || e == JET_errRecordNotFound) {
                e = 0;
                break;
            }
        }
        if (e < 0) {
            store_failed(e, __LINE__);
            r = WINS_EXC_FAILURE;
            break;
        }
        more = next_row;
        if (more && release_between) {
            // The next pass resumes at the last deleted version. If that was 57, the seek finds
            // the first remaining row from 57 on, and rows added below it while the lock was free
            // are not visited.
            start = last_deleted;
            if (held) {
                UxLeaveCriticalSection(reg);
                held = false;
            }
        }
        if (NmsDbRangeBatchHook)
            NmsDbRangeBatchHook(deleted);
    }
    if (held)
        UxLeaveCriticalSection(reg);
    (void)JetSetCurrentIndex(s->sesid, nam, NmsDbNamIndexes[0].name);
    EvtLogDetail(0, NMSDB_EVT_RANGE_DELETED, __FILE__, __LINE__, "ddddd", (int)owner,
                 (int)(uint32_t)start, (int)(uint32_t)(start >> 32), (int)(uint32_t)last,
                 (int)(uint32_t)(last >> 32));
    return r;
}

// Marks active owners without name rows as deleted, in map and table, and returns the highest
// owner id that has rows, or 0 if none. It seeks downwards from the owner count: with count 6 and
// rows under 0, 2 and 4, it retires 5, 3 and 1 and sets highest to 4.
uint32_t NameDbCleanupOwners(uint32_t *highest) {
    NameDbSession *s = NameDbCurrentSession();
    if (!s || !s->nam_open || !highest)
        return WINS_EXC_FAILURE;
    uint32_t r = 0;
    ExcEnter {
        JET_TABLEID nam = s->tables.nam;
        if (JET_ERR e = JetSetCurrentIndex(s->sesid, nam, NmsDbNamIndexes[1].name)) {
            store_failed(e, __LINE__);
            ExcRaise(WINS_EXC_FAILURE);
        }
        UxLockHolder map(NmsDbOwnerMapLock());
        uint32_t id = NmsDbGetOwnerCount();
        *highest = id;
        bool found = false;
        auto retire = [](uint32_t from, uint32_t down_to) {
            // The second condition protects the local owner, which stays even without rows.
            for (uint32_t k = from; k >= down_to && k > NMSDB_LOCAL_OWNER; k--) {
                NmsDbOwnerEntry e{};
                if (!owner_active(k, &e))
                    continue;
                mark_deleted(k);
                // A failed write raises and so ends the whole walk; owners retired before it stay
                // retired.
                if (uint32_t w =
                        NameDbWriteOwnerRow(NMSDB_OWNER_DELETE, k, nullptr, 0, nullptr, nullptr))
                    ExcRaise(w);
            }
        };
        for (;;) {
            uint8_t key = (uint8_t)id;
            if (id == 0 || JetMakeKey(s->sesid, nam, &key, 1, JET_bitNewKey) ||
                JetSeek(s->sesid, nam, JET_bitSeekLT) < 0)
                break;
            uint8_t f = 0;
            uint32_t got = 0;
            if (JET_ERR e = JetRetrieveColumn(s->sesid, nam, s->tables.nam_col[NAM_OWNERID], &f, 1,
                                              &got, 0, nullptr)) {
                store_failed(e, __LINE__);
                ExcRaise(WINS_EXC_FAILURE);
            }
            // The walk goes downwards, so the first owner found is the highest.
            if (!found)
                *highest = f;
            found = true;
            // No row lies between f and id, so the ids strictly between them own nothing.
            if (id > (uint32_t)f + 1)
                retire(id - 1, (uint32_t)f + 1);
            id = f;
        }
        if (!found)
            *highest = 0;
        if (id > 1)
            retire(id - 1, 1);
    }
    ExcLeave {
        EvtLog(ExcGetCode(), EVT_TYPE_ERROR, NMSDB_EVT_CLEANUP_FAILED, __FILE__, __LINE__, nullptr);
        r = WINS_EXC_FAILURE;
    }
    // Done after the handler so that the first index is current again on both the normal and the
    // failed path.
    if (JetSetCurrentIndex(s->sesid, s->tables.nam, NmsDbNamIndexes[0].name) && !r)
        r = WINS_EXC_FAILURE;
    return r;
}
