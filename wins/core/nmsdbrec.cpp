// The name database: operations on single name rows (insert, replace, release, query, refresh)
// and the member lists of special group and multihomed rows.
#include "wins/nmsdb.h"

#include <string.h>

#include "nmsdbint.h"

using namespace nmsdb;

namespace {

// Rows of these two types keep a packed member list in the address column; the other types keep a
// single address there. Reading one form as the other would misinterpret the column.
bool has_members(uint32_t type) {
    return type == NMSDB_SPECIAL_GROUP || type == NMSDB_MULTIHOMED;
}

// Stops at zero because the times are unsigned: 100 less 300 gives 0, where a wrapped result would
// be a huge threshold that drops locally owned members wholesale in NameDbReadMembers.
uint32_t sub_floor(uint32_t t, uint32_t interval) {
    return t > interval ? t - interval : 0;
}

void unexpected(uint32_t status, int line) {
    EvtLog(status, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, line, nullptr);
}

// Gives the current session only while its name table is open. The public operations turn the null
// into WINS_EXC_FAILURE before they touch a table.
NameDbSession *names_session() {
    NameDbSession *s = NameDbCurrentSession();
    return s && s->nam_open ? s : nullptr;
}

// Needs an update already prepared on t; the value reaches the row with the caller's JetUpdate.
JET_ERR set32(NameDbSession *s, JET_TABLEID t, int col, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    return JetSetColumn(s->sesid, t, s->tables.nam_col[col], b, 4, 0, nullptr);
}

// Owner and version change within one prepared update. An error on the owner skips the version and
// goes back to the caller, which rolls both back.
JET_ERR set_owner_version(NameDbSession *s, JET_TABLEID t, uint8_t owner, uint64_t version) {
    uint8_t b[8];
    Put64(b, version);
    JET_ERR e = JetSetColumn(s->sesid, t, s->tables.nam_col[NAM_OWNERID], &owner, 1, 0, nullptr);
    return e ? e : JetSetColumn(s->sesid, t, s->tables.nam_col[NAM_VERSIONNO], b, 8, 0, nullptr);
}

// Writes the full column width from a zeroed buffer, so a row that held a member list before keeps
// none of it behind the single address.
JET_ERR set_address(NameDbSession *s, JET_TABLEID t, const NmsDbAddress *a) {
    uint8_t col[NMSDB_ADDRESS_WIDTH] = {};
    NmsDbPackAddress(a, col);
    return JetSetColumn(s->sesid, t, s->tables.nam_col[NAM_ADDRESS], col, NMSDB_ADDRESS_WIDTH, 0,
                        nullptr);
}

// Writes a member list over the whole address column, so no member of a longer old list stays.
JET_ERR set_members(NameDbSession *s, JET_TABLEID t, const NmsDbMember *m, uint32_t count) {
    uint8_t col[NMSDB_ADDRESS_WIDTH];
    // A list that cannot be packed becomes a JET error, so the caller's error path rolls back
    // before the column is touched.
    if (!NmsDbPackMembers(m, count, col))
        return JET_errFailure;
    return JetSetColumn(s->sesid, t, s->tables.nam_col[NAM_ADDRESS], col, NMSDB_ADDRESS_WIDTH, 0,
                        nullptr);
}

// Closes the transaction the caller opened, on either path: an earlier error rolls back and is
// handed on unchanged, otherwise the commit's own result counts. Callers must therefore route
// their errors through here or roll back themselves, not both.
JET_ERR finish(NameDbSession *s, JET_ERR e) {
    if (e) {
        JetRollback(s->sesid, 0);
        return e;
    }
    return JetCommitTransaction(s->sesid, 0);
}

// Before the local row holding the highest version gives way to a replica, the marker takes that
// version, so the counter cannot fall back to it even if the server stops right after the
// replacement; the cursor then stands on the name's row again.
uint32_t keep_marker(NameDbSession *s, const NameRecord *r, const NameRecord *a) {
    // Here a describes the row in the table and r the record replacing it. With the counter at 51,
    // a local row of version 50 giving way to another owner's record needs the marker; one of
    // version 49 does not, and nothing is written.
    if (a->owner != NMSDB_LOCAL_OWNER || r->owner == NMSDB_LOCAL_OWNER ||
        a->version != NmsDbGetVersionCounter() - 1)
        return 0;
    if (uint32_t w = NameDbWriteMarker(s, a->version, false))
        return w;
    // JET_prepReplace works on the row under the cursor, and writing the marker may have moved it.
    // Without this seek the replacement could land on the marker row.
    if (JET_ERR e = SeekName(s, r->name, r->name_length)) {
        EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_CONFLICT_LOST, __FILE__, __LINE__, nullptr);
        return WINS_EXC_FAILURE;
    }
    return 0;
}

// The cursor must already stand on the name's row. The marker goes first, so if it fails the name
// row is still as it was.
uint32_t replace_row(NameDbSession *s, NameRecord *r, NameRecord *a) {
    if (uint32_t m = keep_marker(s, r, a))
        return m;
    int32_t w = NameDbWriteRow(s, s->tables.nam, r, NMSDB_WRITE_REPLACE);
    if (w) {
        StoreFailed(w, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    return 0;
}

// Tries the insert without looking first and lets the duplicate key reveal an existing name. Both
// outcomes return 0: match_result tells them apart, and after NMSDB_MATCH_EXISTS the record in a
// describes the row in the way and the cursor stands on it, ready for NameDbReplaceConflicting.
uint32_t insert_name(NameRecord *r, NameRecord *a, bool group) {
    NameDbSession *s = names_session();
    if (!s || !r || !a)
        return WINS_EXC_FAILURE;
    a->match_result = NMSDB_MATCH_NONE;
    int32_t w = NameDbWriteRow(s, s->tables.nam, r, NMSDB_WRITE_INSERT);
    if (w == 0)
        return 0;
    if (w == (int32_t)WINS_EXC_FAILURE)
        return WINS_EXC_FAILURE; // refused before the store was asked, or no transaction
    if (w != JET_errKeyDuplicate) {
        StoreFailed(w, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    a->match_result = NMSDB_MATCH_EXISTS;
    NmsDbRow row;
    // The store has just reported this name as present, so failing to read it is raised as an
    // exception rather than returned; callers need a handler as well as a check of the result.
    JET_ERR e = SeekName(s, r->name, r->name_length);
    if (!e)
        e = CurrentRow(s, &row);
    if (e) {
        EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_CONFLICT_LOST, __FILE__, __LINE__, nullptr);
        ExcRaise(WINS_EXC_FAILURE);
    }
    uint32_t type = NmsDbEntryType(row.flags);
    bool is_static = row.flags & NMSDB_STATIC;
    a->entry_type = (uint8_t)type;
    a->is_static = is_static;
    a->state = NmsDbState(row.flags);
    a->member_count = 0;
    // A normal group row leaves member_count at 0, and so does a special group row met by a unique
    // insert: its list is not read, and the type and state describe the conflict.
    if (type == NMSDB_UNIQUE) {
        NmsDbUnpackAddress(row.addr_raw, &a->members[0].address);
        a->member_count = 1;
    } else if (type == NMSDB_MULTIHOMED || (group && type == NMSDB_SPECIAL_GROUP)) {
        if (a->state == NMSDB_ACTIVE) {
            // The incoming record's owner picks the interval. At time 10000 with an interval of
            // 4000 the threshold is 6000: a locally owned member stamped 6000 is left out, one
            // stamped 6001 stays. A static row keeps its members whatever their time.
            uint32_t interval =
                r->owner == NMSDB_LOCAL_OWNER ? WinsCnf.RefreshInterval : WinsCnf.VerifyInterval;
            bool found = false;
            if (NameDbReadMembers(s, s->tables.nam, r, sub_floor(r->timestamp, interval),
                                  &a->member_count, a->members, is_static, &found))
                return WINS_EXC_FAILURE;
            // An active list whose members have all lapsed is presented as released. Only the
            // answer changes; the flags in the table stay active.
            if (a->member_count == 0)
                a->state = NMSDB_RELEASED;
        }
    }
    a->owner = row.owner;
    if (type == NMSDB_UNIQUE) {
        a->members[0].owner = row.owner;
        if (row.owner == NMSDB_LOCAL_OWNER)
            a->members[0].timestamp = r->timestamp;
    }
    // The version is filled in for local rows alone. keep_marker looks at it only after finding
    // the owner local, so a replica's missing version does no harm there.
    if (row.owner == NMSDB_LOCAL_OWNER)
        a->version = row.version;
    return 0;
}

} // namespace

// For a replacement the cursor must stand on the row to change. The result is 0, a JET error, or
// WINS_EXC_FAILURE when the write was refused before any column was set; insert_name depends on
// that difference to recognise a duplicate key.
int32_t NameDbWriteRow(NameDbSession *s, JET_TABLEID table, const NameRecord *r, uint32_t mode) {
    // The name column is 239 bytes wide; a longer name would run into the address column.
    if (!s || !r || !r->name || r->name_length == 0 || r->name_length > NMSDB_NAME_MAX ||
        (mode != NMSDB_WRITE_INSERT && mode != NMSDB_WRITE_REPLACE)) {
        unexpected(WINS_EXC_FAILURE, __LINE__);
        return (int32_t)WINS_EXC_FAILURE;
    }
    if (JetBeginTransaction(s->sesid))
        return (int32_t)WINS_EXC_FAILURE;
    JET_ERR e = JetPrepareUpdate(s->sesid, table,
                                 mode == NMSDB_WRITE_INSERT ? JET_prepInsert : JET_prepReplace);
    if (e == 1067 && mode == NMSDB_WRITE_REPLACE)
        e = 0;
    if (e) {
        JetRollback(s->sesid, 0);
        return (int32_t)WINS_EXC_FAILURE;
    }
    // The name is set for a new row only. A replacement keeps the name already under the cursor,
    // so a cursor on the wrong row would give that other name this record's data.
    if (mode == NMSDB_WRITE_INSERT)
        e = JetSetColumn(s->sesid, table, s->tables.nam_col[NAM_NAME], r->name, r->name_length, 0,
                         nullptr);
    uint32_t type = r->entry_type & NMSDB_TYPE_MASK;
    // A single-address type without an address fails here and the whole write is rolled back,
    // rather than storing a row that points nowhere.
    if (!e) {
        if (has_members(type))
            e = NameDbWriteMembers(s, table, r, mode);
        else
            e = r->address ? set_address(s, table, r->address) : JET_errFailure;
    }
    // The flag word is built afresh from the record, so a replacement overwrites type, state,
    // locality, node type and static bit together; the caller must fill in all five.
    if (!e)
        e = set32(s, table, NAM_FLAGS,
                  NmsDbMakeFlags(type, r->state, r->local, r->node_type, r->is_static));
    // With update_version clear a replacement keeps both the stored owner and the stored version;
    // update_timestamp does the same for the time.
    if (!e && r->update_version)
        e = set_owner_version(s, table, r->owner, r->version);
    if (!e && r->update_timestamp)
        e = set32(s, table, NAM_TIMESTAMP, r->timestamp);
    // An existing name shows up here as JET_errKeyDuplicate; finish rolls back and passes the code
    // on to insert_name.
    if (!e)
        e = JetUpdate(s->sesid, table, nullptr, 0, nullptr);
    return finish(s, e);
}

// Runs inside the update NameDbWriteRow has prepared. It works on a copy, so repairing a member's
// owner does not alter the caller's record.
int32_t NameDbWriteMembers(NameDbSession *s, JET_TABLEID table, const NameRecord *r, uint32_t) {
    // Checked before the copy, because the local array holds NMSDB_MAX_MEMBERS entries.
    if (r->member_count > NMSDB_MAX_MEMBERS) {
        ReportBadRow(r->name, r->name_length, __FILE__, __LINE__);
        return JET_errFailure;
    }
    NmsDbMember m[NMSDB_MAX_MEMBERS];
    bool reported = false;
    for (uint32_t i = 0; i < r->member_count; i++) {
        m[i] = r->members[i];
        // A member whose owner is out of range is kept and counted as local. The event is written
        // once per record: three such members give one event.
        if (m[i].owner >= NMSDB_MAX_OWNERS) {
            if (!reported)
                ReportBadRow(r->name, r->name_length, __FILE__, __LINE__);
            reported = true;
            m[i].owner = NMSDB_LOCAL_OWNER;
        }
    }
    return set_members(s, table, m, r->member_count);
}

// Reads the row under the cursor. From r it takes nothing but the first member's address, the one
// found reports on, so r may be null. The members array needs room for NMSDB_MAX_MEMBERS entries,
// and the count is zero on a failure.
uint32_t NameDbReadMembers(NameDbSession *s, JET_TABLEID table, const NameRecord *r,
                           uint32_t threshold, uint32_t *count, NmsDbMember *members, bool keep_all,
                           bool *found) {
    *count = 0;
    if (found)
        *found = false;
    uint8_t col[NMSDB_ADDRESS_WIDTH] = {};
    uint32_t got = 0;
    if (JET_ERR e = JetRetrieveColumn(s->sesid, table, s->tables.nam_col[NAM_ADDRESS], col,
                                      NMSDB_ADDRESS_WIDTH, &got, 0, nullptr)) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    // Events about a damaged list carry the row's own name.
    auto report = [&] {
        // If the name cannot be read either, len stays 0 and the event goes out with an empty
        // name.
        uint8_t name[NMSDB_NAME_MAX];
        uint32_t len = 0;
        JetRetrieveColumn(s->sesid, table, s->tables.nam_col[NAM_NAME], name, NMSDB_NAME_MAX, &len,
                          0, nullptr);
        ReportBadRow(name, len, __FILE__, __LINE__);
    };
    NmsDbMember stored[NMSDB_MAX_MEMBERS];
    uint32_t n = 0;
    NmsDbUnpackMembers(col, stored, &n);
    // An impossible count is reported but returns 0 with an empty list. Callers then see a row
    // without members: an insert shows it as released, a release changes nothing, a query refuses
    // it unless an administrator asks.
    if (n > NMSDB_MAX_MEMBERS) {
        report();
        return 0;
    }
    bool reported = false;
    uint32_t want = r && r->member_count ? r->members[0].address.ip : 0;
    for (uint32_t i = 0; i < n; i++) {
        NmsDbMember m = stored[i];
        if (m.owner >= NMSDB_MAX_OWNERS) {
            if (!reported)
                report();
            reported = true;
            m.owner = NMSDB_LOCAL_OWNER;
        }
        // Age counts for locally owned members alone. With a threshold of 500, a local member
        // stamped 500 is skipped, a local one stamped 501 is kept, and another owner's member
        // stamped 100 is kept too.
        if (!keep_all && m.owner == NMSDB_LOCAL_OWNER && m.timestamp <= threshold)
            continue;
        members[(*count)++] = m;
        // Tested after the age filter, so a lapsed member does not count as found and a release of
        // its address changes nothing.
        if (found && r && r->member_count && m.address.ip == want)
            *found = true;
    }
    return 0;
}

// A special group row in the way is reported without its members.
uint32_t NameDbInsertUnique(NameRecord *r, NameRecord *a) {
    return insert_name(r, a, false);
}

// Differs from the unique insert in one point: an active special group row already in the table is
// reported with its current members.
uint32_t NameDbInsertGroup(NameRecord *r, NameRecord *a) {
    return insert_name(r, a, true);
}

// Does no seek of its own: the cursor must still stand where the failed insert left it, and a must
// still hold the owner and version found there, since keep_marker decides by them.
uint32_t NameDbReplaceConflicting(NameRecord *r, NameRecord *a) {
    NameDbSession *s = names_session();
    if (!s || !r || !a)
        return WINS_EXC_FAILURE;
    a->match_result = NMSDB_MATCH_NONE;
    return replace_row(s, r, a);
}

// Finds the row itself and replaces it only if it still belongs to the owner in a. Otherwise it
// returns 0 with nothing written, so the result alone does not prove a replacement.
uint32_t NameDbReplaceIfSameOwner(NameRecord *r, NameRecord *a) {
    NameDbSession *s = names_session();
    if (!s || !r || !a)
        return WINS_EXC_FAILURE;
    NmsDbRow row;
    JET_ERR e = SeekName(s, r->name, r->name_length);
    if (!e)
        e = CurrentRow(s, &row);
    if (e) {
        EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_CONFLICT_LOST, __FILE__, __LINE__, nullptr);
        return WINS_EXC_FAILURE;
    }
    if (row.owner != a->owner)
        return 0;
    return replace_row(s, r, a);
}

// Returns 0 for a release done, a release refused and a release with nothing to do; match_result
// marks the refusals for type and address. The checks run from the cheapest to the member list,
// and the row is written only once all have passed.
uint32_t NameDbReleaseIfMatch(NameRecord *r, NameRecord *a) {
    NameDbSession *s = names_session();
    if (!s || !r || !a)
        return WINS_EXC_FAILURE;
    a->match_result = NMSDB_MATCH_NONE;
    JET_ERR e = SeekName(s, r->name, r->name_length);
    if (e == JET_errRecordNotFound)
        return 0;
    NmsDbRow row;
    if (!e)
        e = CurrentRow(s, &row);
    if (e) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    a->local = (row.flags & NMSDB_LOCAL) != 0;
    if (NmsDbState(row.flags) != NMSDB_ACTIVE)
        return 0;
    uint32_t type = NmsDbEntryType(row.flags), asked = r->entry_type & NMSDB_TYPE_MASK;
    bool row_group = type == NMSDB_NORMAL_GROUP || type == NMSDB_SPECIAL_GROUP;
    bool asked_group = asked == NMSDB_NORMAL_GROUP || asked == NMSDB_SPECIAL_GROUP;
    // A unique row asked for as a group is refused, and so is a group row asked for as a single
    // name. A multihomed row passes even a group request and is settled by the address below.
    if (row_group != asked_group && (type == NMSDB_UNIQUE || row_group)) {
        a->match_result = NMSDB_MATCH_REFUSED;
        if (WinsCnf.LogDetailedEvents)
            EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_RELEASE_TYPE, __FILE__, __LINE__,
                   nullptr);
        return 0;
    }
    a->entry_type = (uint8_t)type;
    bool is_static = row.flags & NMSDB_STATIC;
    // A static row yields to an administrator only. The request ends quietly: match_result stays
    // NMSDB_MATCH_NONE.
    if (is_static && !r->admin)
        return 0;
    uint32_t ip = r->address ? r->address->ip : 0;
    NmsDbMember left[NMSDB_MAX_MEMBERS];
    uint32_t nleft = 0;
    bool shorter = false;
    if (type == NMSDB_UNIQUE) {
        NmsDbUnpackAddress(row.addr_raw, &a->members[0].address);
        a->member_count = 1;
        a->node_type = (uint8_t)NmsDbNodeType(row.flags);
        if (a->members[0].address.ip != ip && !r->admin) {
            a->match_result = NMSDB_MATCH_REFUSED;
            if (WinsCnf.LogDetailedEvents) {
                char text[64];
                NameText(r->name, r->name_length, text);
                EvtLogDetail(1, NMSDB_EVT_RELEASE_ADDRESS, __FILE__, __LINE__, "ssdd", "nmsdb",
                             text, (int)ip, (int)a->members[0].address.ip);
            }
            return 0;
        }
    } else if (has_members(type)) {
        // NameDbReadMembers takes the wanted address from the first member, so the request's
        // address is moved there; this changes the caller's record.
        if (r->address)
            r->members[0].address = *r->address;
        r->member_count = 1;
        bool found = false;
        if (NameDbReadMembers(s, s->tables.nam, r, r->timestamp, &a->member_count, a->members,
                              is_static, &found))
            return WINS_EXC_FAILURE;
        // An address that is not a current member is no refusal: the row stays as it is.
        if (!found || a->member_count == 0)
            return 0;
        // With members A, B and C, releasing B writes A and C and the row stays active. If B was
        // the only one, nothing is left and the row itself is released, its address column
        // untouched. Members that lapsed by the request's time are missing from the new list as
        // well.
        for (uint32_t i = 0; i < a->member_count; i++)
            if (a->members[i].address.ip != ip)
                left[nleft++] = a->members[i];
        shorter = nleft > 0;
    }
    // Release the row, or give it the shorter member list; a replica becomes this server's.
    bool taken = row.owner != NMSDB_LOCAL_OWNER;
    uint32_t flags = row.flags;
    // Replaces the state bits alone, so type, node type and the static bit survive the release.
    if (!shorter)
        flags = (flags & ~NMSDB_STATE_MASK) | (NMSDB_RELEASED << NMSDB_STATE_SHIFT);
    if (JetBeginTransaction(s->sesid))
        return WINS_EXC_FAILURE;
    e = JetPrepareUpdate(s->sesid, s->tables.nam, JET_prepReplace);
    if (!e && shorter)
        e = set_members(s, s->tables.nam, left, nleft);
    if (!e)
        e = set32(s, s->tables.nam, NAM_FLAGS, flags);
    if (!e && taken)
        e = set_owner_version(s, s->tables.nam, NMSDB_LOCAL_OWNER, r->version);
    // The stored time lies one refresh interval ahead: a release at 1000 with an interval of 400
    // stores 1400.
    if (!e)
        e = set32(s, s->tables.nam, NAM_TIMESTAMP, r->timestamp + WinsCnf.RefreshInterval);
    if (!e)
        e = JetUpdate(s->sesid, s->tables.nam, nullptr, 0, nullptr);
    if ((e = finish(s, e))) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    // The counter moves on after the commit, so a failed write uses up no version. A row that was
    // local already keeps its version.
    if (taken)
        NmsDbNextVersion();
    return 0;
}

// A name that is not in the table gives WINS_EXC_FAILURE without an event; a name that may not be
// answered gives 0 with NMSDB_MATCH_REFUSED. An administrator's query sees rows in any state.
uint32_t NameDbQuery(NameRecord *r, NameRecord *a) {
    NameDbSession *s = names_session();
    if (!s || !r || !a)
        return WINS_EXC_FAILURE;
    a->member_count = 1;
    a->match_result = NMSDB_MATCH_NONE;
    NmsDbRow row;
    JET_ERR e = SeekName(s, r->name, r->name_length);
    if (!e)
        e = CurrentRow(s, &row);
    if (e)
        return WINS_EXC_FAILURE;
    uint32_t type = NmsDbEntryType(row.flags), state = NmsDbState(row.flags);
    bool is_static = row.flags & NMSDB_STATIC;
    a->entry_type = (uint8_t)type;
    a->local = (row.flags & NMSDB_LOCAL) != 0;
    if (type == NMSDB_UNIQUE) {
        if (state == NMSDB_ACTIVE || r->admin) {
            NmsDbUnpackAddress(row.addr_raw, &a->members[0].address);
            a->node_type = (uint8_t)NmsDbNodeType(row.flags);
        } else {
            // member_count still holds the 1 set at the start, so callers must look at
            // match_result before using the member.
            a->match_result = NMSDB_MATCH_REFUSED;
        }
    } else if (type == NMSDB_NORMAL_GROUP) {
        if (state == NMSDB_TOMBSTONE && !r->admin)
            a->match_result = NMSDB_MATCH_REFUSED;
        else
            a->members[0].address = NmsDbAddress{4, 0xFFFFFFFFu, 0};
    } else if (state != NMSDB_ACTIVE && !r->admin) {
        a->member_count = 0;
        a->match_result = NMSDB_MATCH_REFUSED;
    } else {
        if (NameDbReadMembers(s, s->tables.nam, nullptr, r->timestamp, &a->member_count, a->members,
                              is_static, nullptr))
            return WINS_EXC_FAILURE;
        if (type == NMSDB_MULTIHOMED)
            a->node_type = (uint8_t)NmsDbNodeType(row.flags);
        // A list with no current member is refused like an inactive row, while an administrator
        // gets it back empty.
        if (a->member_count == 0 && !r->admin)
            a->match_result = NMSDB_MATCH_REFUSED;
    }
    if (r->admin) {
        a->state = state;
        a->is_static = is_static;
        a->owner = row.owner;
        a->version = row.version;
        a->timestamp = row.timestamp;
    }
    return 0;
}

// Writes a new version, and the time if asked, leaving flags and addresses alone. The strict flag
// decides what a missing row or another owner's row means: an error when set, otherwise an
// optional information event and a 0.
uint32_t NameDbRefresh(bool strict, NameRecord *r, NameRecord *a) {
    NameDbSession *s = names_session();
    if (!s || !r || !a)
        return WINS_EXC_FAILURE;
    a->match_result = NMSDB_MATCH_NONE;
    JET_ERR e = SeekName(s, r->name, r->name_length);
    if (e == JET_errRecordNotFound) {
        if (strict) {
            EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_CONFLICT_LOST, __FILE__, __LINE__,
                   nullptr);
            return WINS_EXC_FAILURE;
        }
        if (WinsCnf.LogDetailedEvents)
            EvtLog(0, EVT_TYPE_INFORMATION, NMSDB_EVT_REFRESH_NO_ROW, __FILE__, __LINE__, nullptr);
        return 0;
    }
    if (e) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    if (JetBeginTransaction(s->sesid))
        return WINS_EXC_FAILURE;
    // The owner is read inside the transaction after the update is prepared, so the row checked is
    // the row written.
    e = JetPrepareUpdate(s->sesid, s->tables.nam, JET_prepReplace);
    uint8_t owner = 0;
    uint32_t got = 0;
    if (!e)
        e = JetRetrieveColumn(s->sesid, s->tables.nam, s->tables.nam_col[NAM_OWNERID], &owner, 1,
                              &got, 0, nullptr);
    if (e) {
        JetRollback(s->sesid, 0);
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    a->owner = owner;
    if (owner != NMSDB_LOCAL_OWNER) {
        // Rolled back before either way out, because ExcRaise would otherwise leave the
        // transaction open on the session. In the lenient case a->owner is what tells the caller
        // that nothing was refreshed.
        JetRollback(s->sesid, 0);
        if (!strict) {
            if (WinsCnf.LogDetailedEvents)
                EvtLog(0, EVT_TYPE_INFORMATION, NMSDB_EVT_REFRESH_NOT_OWNED, __FILE__, __LINE__,
                       nullptr);
            return 0;
        }
        a->match_result = NMSDB_MATCH_REFUSED;
        EvtLog(owner, EVT_TYPE_ERROR, NMSDB_EVT_REFRESH_NOT_OWNED, __FILE__, __LINE__, nullptr);
        ExcRaise(WINS_EXC_NOT_OWNER);
    }
    uint8_t v[8];
    Put64(v, r->version);
    e = JetSetColumn(s->sesid, s->tables.nam, s->tables.nam_col[NAM_VERSIONNO], v, 8, 0, nullptr);
    if (!e && r->update_timestamp)
        e = set32(s, s->tables.nam, NAM_TIMESTAMP, r->timestamp);
    if (!e)
        e = JetUpdate(s->sesid, s->tables.nam, nullptr, 0, nullptr);
    if ((e = finish(s, e))) {
        StoreFailed(e, __FILE__, __LINE__);
        return WINS_EXC_FAILURE;
    }
    return 0;
}
