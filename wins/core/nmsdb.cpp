// The name database: row layouts packed field by field in little-endian order.
#include "wins/nmsdb.h"

#include "nmsdbint.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// Shifts make the stored order independent of the machine: 0x01020304 is written as 04 03 02 01.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not pass
// through a signed int.
uint32_t get32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}

// The widening to 64 bits has to come before the shift, as the upper four bytes move by 32 bits or
// more.
uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}

} // namespace

// Three 4-byte fields at offsets 0, 4 and 8. The member lists and the owner rows both embed this
// layout, so a change here changes both tables.
void NmsDbPackAddress(const NmsDbAddress *a, uint8_t out[NMSDB_ADDRESS_SIZE]) {
    put32(out, a->family);
    put32(out + 4, a->ip);
    put32(out + 8, a->zero);
}

void NmsDbUnpackAddress(const uint8_t in[NMSDB_ADDRESS_SIZE], NmsDbAddress *a) {
    a->family = get32(in);
    a->ip = get32(in + 4);
    a->zero = get32(in + 8);
}

// The count comes first, then the members at 4 + i * NMSDB_MEMBER_SIZE, each with owner at 0,
// timestamp at 4 and address at 8. Too many members give false and leave out untouched.
bool NmsDbPackMembers(const NmsDbMember *m, uint32_t count, uint8_t out[NMSDB_ADDRESS_WIDTH]) {
    if (count > NMSDB_MAX_MEMBERS)
        return false;
    // Clears the unused places, so equal lists always give equal bytes.
    memset(out, 0, NMSDB_ADDRESS_WIDTH);
    put32(out, count);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *p = out + 4 + i * NMSDB_MEMBER_SIZE;
        put32(p, m[i].owner);
        put32(p + 4, m[i].timestamp);
        NmsDbPackAddress(&m[i].address, p + 8);
    }
    return true;
}

// Returns the number of members actually read, cut to the array size, while stored receives the
// count as found in the row. A caller can compare the two to notice a damaged count.
uint32_t NmsDbUnpackMembers(const uint8_t in[NMSDB_ADDRESS_WIDTH], NmsDbMember *m,
                            uint32_t *stored) {
    uint32_t count = get32(in);
    if (stored)
        *stored = count;
    uint32_t n = count > NMSDB_MAX_MEMBERS ? NMSDB_MAX_MEMBERS : count;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *p = in + 4 + i * NMSDB_MEMBER_SIZE;
        m[i].owner = get32(p);
        m[i].timestamp = get32(p + 4);
        NmsDbUnpackAddress(p + 8, &m[i].address);
    }
    return n;
}

// Builds the fixed-size image of a name row. The key length is not part of the image, so whoever
// stores it must pass the length along separately. An empty or overlong name gives false before
// anything is written.
bool NmsDbPackNamRow(const NmsDbRow *row, uint8_t out[NMSDB_NAM_ROW]) {
    if (row->keylen == 0 || row->keylen > NMSDB_NAME_MAX)
        return false;
    memset(out, 0, NMSDB_NAM_ROW);
    memcpy(out, row->name, row->keylen);
    // The address column is copied as raw bytes, because it is already packed and its meaning
    // depends on the record type.
    memcpy(out + NmsDbNamColumns[NAM_ADDRESS].offset, row->addr_raw, NMSDB_ADDRESS_WIDTH);
    put32(out + NmsDbNamColumns[NAM_FLAGS].offset, row->flags);
    out[NmsDbNamColumns[NAM_OWNERID].offset] = row->owner;
    put64(out + NmsDbNamColumns[NAM_VERSIONNO].offset, row->version);
    put32(out + NmsDbNamColumns[NAM_TIMESTAMP].offset, row->timestamp);
    return true;
}

// Reverses NmsDbPackNamRow, with the name length supplied by the caller. An overlong length is cut
// to the maximum, and the rest of the name is zeroed so no old bytes remain behind it.
void NmsDbUnpackNamRow(const uint8_t in[NMSDB_NAM_ROW], uint32_t keylen, NmsDbRow *row) {
    row->keylen = keylen > NMSDB_NAME_MAX ? NMSDB_NAME_MAX : keylen;
    memset(row->name, 0, sizeof row->name);
    memcpy(row->name, in, row->keylen);
    memcpy(row->addr_raw, in + NmsDbNamColumns[NAM_ADDRESS].offset, NMSDB_ADDRESS_WIDTH);
    row->flags = get32(in + NmsDbNamColumns[NAM_FLAGS].offset);
    row->owner = in[NmsDbNamColumns[NAM_OWNERID].offset];
    row->version = get64(in + NmsDbNamColumns[NAM_VERSIONNO].offset);
    row->timestamp = get32(in + NmsDbNamColumns[NAM_TIMESTAMP].offset);
}

// Every owner column has a fixed width, so unlike a name row this image is complete without an
// extra length.
void NmsDbPackOwnRow(const NmsDbOwnRow *row, uint8_t out[NMSDB_OWN_ROW]) {
    memset(out, 0, NMSDB_OWN_ROW);
    out[0] = row->owner;
    NmsDbPackAddress(&row->address, out + NmsDbOwnColumns[OWN_ADDRESS].offset);
    out[NmsDbOwnColumns[OWN_STATE].offset] = row->state;
    put64(out + NmsDbOwnColumns[OWN_VERSIONNO].offset, row->version);
    put32(out + NmsDbOwnColumns[OWN_UID].offset, row->uid);
}

void NmsDbUnpackOwnRow(const uint8_t in[NMSDB_OWN_ROW], NmsDbOwnRow *row) {
    row->owner = in[0];
    NmsDbUnpackAddress(in + NmsDbOwnColumns[OWN_ADDRESS].offset, &row->address);
    row->state = in[NmsDbOwnColumns[OWN_STATE].offset];
    row->version = get64(in + NmsDbOwnColumns[OWN_VERSIONNO].offset);
    row->uid = get32(in + NmsDbOwnColumns[OWN_UID].offset);
}

// A name whose 16th byte is 0x1B is stored with that byte in front, so that all such names share
// their first key byte. The first character moves to position 15: 'D' at 0 and 0x1B at 15 change
// places. Shorter names are left alone.
void NmsDbToStoredName(uint8_t *name, uint32_t length) {
    if (length >= 16 && name[15] == 0x1B) {
        name[15] = name[0];
        name[0] = 0x1B;
    }
}

// Undoes NmsDbToStoredName. Both work in place, so a caller that needs the old form must convert a
// copy.
void NmsDbToWireName(uint8_t *name, uint32_t length) {
    if (length >= 16 && name[0] == 0x1B) {
        name[0] = name[15];
        name[15] = 0x1B;
    }
}

// The length is compared first, so memcmp never reads past a shorter name.
bool NmsDbIsMarker(const uint8_t *name, uint32_t length) {
    return length == NMSDB_MARKER_KEYLEN && memcmp(name, NMSDB_MARKER_NAME, length) == 0;
}

// The marker is accepted before the general rule, so it need not meet it. Other names must be 1 to
// NMSDB_NAME_MAX bytes long and end in a zero byte, which is counted in the length.
bool NmsDbStoredNameValid(const uint8_t *name, uint32_t length) {
    if (NmsDbIsMarker(name, length))
        return true;
    return length >= 1 && length <= NMSDB_NAME_MAX && name[length - 1] == 0;
}

// ---- Helpers of the units ----------------------------------------------------------------------

namespace nmsdb {

uint32_t Get32(const uint8_t *p) {
    return get32(p);
}
uint64_t Get64(const uint8_t *p) {
    return get64(p);
}
void Put32(uint8_t *p, uint32_t v) {
    put32(p, v);
}
void Put64(uint8_t *p, uint64_t v) {
    put64(p, v);
}

void StoreFailed(JET_ERR e, const char *file, int line) {
    EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_STORE_FAILED, file, line, nullptr);
}

// Makes a name printable for the log: at most 15 characters, trailing blanks removed, unprintable
// bytes shown as '?', and the 16th byte in hex. HOST padded with blanks and followed by 0x20
// becomes HOST[20].
void NameText(const uint8_t *name, uint32_t length, char out[64]) {
    uint32_t n = 0;
    while (n < length && n < 15 && name[n] != 0)
        n++;
    while (n > 0 && name[n - 1] == ' ')
        n--;
    char *p = out;
    for (uint32_t i = 0; i < n; i++)
        *p++ = name[i] >= 0x20 && name[i] < 0x7F ? (char)name[i] : '?';
    // At most 15 characters precede this and the suffix takes 4 plus the terminator, so the text
    // fits well within 64 bytes.
    if (length >= 16)
        snprintf(p, 8, "[%02X]", name[15]);
    else
        *p = 0;
}

// May be called with a null name and length 0 when the damaged row is not known; NameText then
// reads nothing and the text is empty.
void ReportBadRow(const uint8_t *name, uint32_t length, const char *file, int line) {
    char text[64];
    NameText(name, length, text);
    const char *inserts[] = {text};
    EvtStringList list = {1, inserts};
    EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_BAD_ROW, file, line, &list);
}

// Reads the row under the session's cursor. On an error row is left unchanged; on success the
// flags are reduced to the known bits, so stray stored bits do not reach the callers.
JET_ERR CurrentRow(NameDbSession *s, NmsDbRow *row) {
    uint8_t raw[NMSDB_NAM_ROW];
    uint32_t keylen = 0;
    JET_ERR e = NmsDbGetNamColumns(s->sesid, &s->tables, raw, &keylen);
    if (e)
        return e;
    NmsDbUnpackNamRow(raw, keylen, row);
    row->flags &= NMSDB_FLAG_BITS;
    return 0;
}

// Searches through the index that is current, so the name index must have been selected before. On
// success the cursor stands on the row and CurrentRow can read it.
JET_ERR SeekName(NameDbSession *s, const uint8_t *name, uint32_t length) {
    JET_ERR e = JetMakeKey(s->sesid, s->tables.nam, name, length, JET_bitNewKey);
    return e ? e : JetSeek(s->sesid, s->tables.nam, JET_bitSeekEQ);
}

// The marker owner is tested first, since the marker is not held to the rules for names. That
// owner id on a row with another name counts as damage, as do an owner out of range and a name
// without its closing zero.
RowKind ClassifyRow(const NmsDbRow &row) {
    if (row.owner == NMSDB_MARKER_OWNER)
        return NmsDbIsMarker(row.name, row.keylen) ? ROW_MARKER : ROW_DAMAGED;
    if (row.owner >= NMSDB_MAX_OWNERS || row.keylen == 0 || row.keylen > NMSDB_NAME_MAX ||
        row.name[row.keylen - 1] != 0)
        return ROW_DAMAGED;
    return ROW_NAME;
}

} // namespace nmsdb

// ---- Tables through the table store ------------------------------------------------------------

namespace {

JET_ERR add_columns(JET_SESID s, JET_TABLEID t, const NmsDbColumn *cols, size_t n,
                    JET_COLUMNID *ids) {
    for (size_t i = 0; i < n; i++) {
        JET_COLUMNDEF def{};
        def.cbStruct = sizeof def;
        def.coltyp = cols[i].type;
        def.langid = NMSDB_LANGID;
        def.cp = NMSDB_CODEPAGE;
        // The slot goes in holding the column's width and is also where JetAddColumn is told to
        // put the column id.
        ids[i] = cols[i].width;
        if (JET_ERR e = JetAddColumn(s, t, cols[i].name, &def, nullptr, 0, &ids[i]))
            return e;
    }
    return 0;
}

// Column ids belong to the table in the store, so they are looked up by name each time a table is
// opened and kept beside its handle.
JET_ERR column_ids(JET_SESID s, JET_TABLEID t, const NmsDbColumn *cols, size_t n,
                   JET_COLUMNID *ids) {
    for (size_t i = 0; i < n; i++) {
        JET_COLUMNDEF def{};
        if (JET_ERR e = JetGetTableColumnInfo(s, t, cols[i].name, &def, sizeof def, JET_ColInfo))
            return e;
        ids[i] = def.columnid;
    }
    return 0;
}

} // namespace

// Table 0 holds the names and 1 the owners; other numbers are logged and refused. On success the
// table is left open in out with its column ids filled in.
JET_ERR NmsDbCreateTable(JET_SESID s, JET_DBID db, uint32_t which, NmsDbTables *out) {
    if (which > 1) {
        EvtLog(WINS_EXC_BAD_HANDLE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__,
               nullptr);
        return JET_errFailure;
    }
    const char *name = which == 0 ? NMSDB_NAM_TABLE : NMSDB_OWN_TABLE;
    JET_TABLEID *t = which == 0 ? &out->nam : &out->own;
    JET_ERR e = JetCreateTable(s, db, name, which == 0 ? NMSDB_NAM_PAGES : NMSDB_OWN_PAGES,
                               NMSDB_DENSITY, t);
    // The new table is closed and opened again by name before columns are added, so the handle
    // that stays in out comes from JetOpenTable.
    if (!e)
        e = JetCloseTable(s, *t);
    if (!e)
        e = JetOpenTable(s, db, name, nullptr, 0, 0, t);
    // The counts 6 and 5 must match the column lists and the id arrays in NmsDbTables.
    if (!e)
        e = which == 0 ? add_columns(s, *t, NmsDbNamColumns, 6, out->nam_col)
                       : add_columns(s, *t, NmsDbOwnColumns, 5, out->own_col);
    if (which == 0) {
        for (const NmsDbIndex &x : NmsDbNamIndexes)
            if (!e)
                e = JetCreateIndex(s, *t, x.name, x.flags, x.key, x.keylen, NMSDB_DENSITY);
    } else {
        if (!e)
            e = JetCreateIndex(s, *t, NmsDbOwnIndex.name, NmsDbOwnIndex.flags, NmsDbOwnIndex.key,
                               NmsDbOwnIndex.keylen, NMSDB_DENSITY);
        // Only the owner table gets its index selected here. For the name table the caller still
        // has to choose one, as open_or_create does at its end.
        if (!e)
            e = JetSetCurrentIndex(s, *t, NmsDbOwnIndex.name);
    }
    return e;
}

JET_ERR NmsDbCreateTables(JET_SESID s, JET_DBID db, NmsDbTables *out) {
    JET_ERR e = NmsDbCreateTable(s, db, 0, out);
    return e ? e : NmsDbCreateTable(s, db, 1, out);
}

JET_ERR NmsDbNamColumnIds(JET_SESID s, NmsDbTables *t) {
    return column_ids(s, t->nam, NmsDbNamColumns, 6, t->nam_col);
}

JET_ERR NmsDbOwnColumnIds(JET_SESID s, NmsDbTables *t) {
    return column_ids(s, t->own, NmsDbOwnColumns, 5, t->own_col);
}

// Opens both tables and looks up their ids, but selects no index, so a caller that seeks must do
// that first.
JET_ERR NmsDbOpenExistingTables(JET_SESID s, JET_DBID db, NmsDbTables *out) {
    JET_ERR e = JetOpenTable(s, db, NMSDB_NAM_TABLE, nullptr, 0, 0, &out->nam);
    if (!e)
        e = NmsDbNamColumnIds(s, out);
    if (!e)
        e = JetOpenTable(s, db, NMSDB_OWN_TABLE, nullptr, 0, 0, &out->own);
    if (!e)
        e = NmsDbOwnColumnIds(s, out);
    return e;
}

// Writes the row image into an update the caller has already prepared, and the caller must
// complete it with JetUpdate.
JET_ERR NmsDbSetNamColumns(JET_SESID s, const NmsDbTables *t, const uint8_t raw[NMSDB_NAM_ROW],
                           uint32_t keylen) {
    if (keylen == 0 || keylen > NMSDB_NAME_MAX)
        return JET_errFailure;
    // The name is stored with its real length, not the padded width of the image; that length is
    // what NmsDbGetNamColumns gets back as keylen.
    JET_ERR e = JetSetColumn(s, t->nam, t->nam_col[NAM_NAME], raw, keylen, 0, nullptr);
    // Runs over the column numbers, so the enumerators from NAM_ADDRESS to NAM_TIMESTAMP must stay
    // consecutive and in the order of NmsDbNamColumns.
    for (int c = NAM_ADDRESS; !e && c <= NAM_TIMESTAMP; c++)
        e = JetSetColumn(s, t->nam, t->nam_col[c], raw + NmsDbNamColumns[c].offset,
                         NmsDbNamColumns[c].width, 0, nullptr);
    return e;
}

JET_ERR NmsDbGetNamColumns(JET_SESID s, const NmsDbTables *t, uint8_t raw[NMSDB_NAM_ROW],
                           uint32_t *keylen) {
    // Cleared first because a shorter name or column value does not fill its place in the image.
    memset(raw, 0, NMSDB_NAM_ROW);
    uint32_t got = 0;
    JET_ERR e =
        JetRetrieveColumn(s, t->nam, t->nam_col[NAM_NAME], raw, NMSDB_NAME_MAX, &got, 0, nullptr);
    *keylen = got;
    for (int c = NAM_ADDRESS; !e && c <= NAM_TIMESTAMP; c++)
        e = JetRetrieveColumn(s, t->nam, t->nam_col[c], raw + NmsDbNamColumns[c].offset,
                              NmsDbNamColumns[c].width, &got, 0, nullptr);
    return e;
}

// Like its counterpart for names, this needs an update prepared by the caller. The owner id is the
// first column and is written with the rest.
JET_ERR NmsDbSetOwnColumns(JET_SESID s, const NmsDbTables *t, const uint8_t raw[NMSDB_OWN_ROW]) {
    JET_ERR e = 0;
    for (int c = OWN_OWNERID; !e && c <= OWN_UID; c++)
        e = JetSetColumn(s, t->own, t->own_col[c], raw + NmsDbOwnColumns[c].offset,
                         NmsDbOwnColumns[c].width, 0, nullptr);
    return e;
}

// Stops at the first column that cannot be read; the columns after it are then zero in raw.
JET_ERR NmsDbGetOwnColumns(JET_SESID s, const NmsDbTables *t, uint8_t raw[NMSDB_OWN_ROW]) {
    memset(raw, 0, NMSDB_OWN_ROW);
    JET_ERR e = 0;
    uint32_t got = 0;
    for (int c = OWN_OWNERID; !e && c <= OWN_UID; c++)
        e = JetRetrieveColumn(s, t->own, t->own_col[c], raw + NmsDbOwnColumns[c].offset,
                              NmsDbOwnColumns[c].width, &got, 0, nullptr);
    return e;
}

// ---- Process-wide state, sessions and start-up -------------------------------------------------

namespace {

uint64_t version_counter = 1;    // the next local version; registration lock
uint64_t local_scan_start = 1;   // registration lock
uint64_t highest_local_at_start; // written once by NameDbInit
uint32_t database_start_time;    // written once by NameDbInit
uint32_t owner_count;            // owner-map lock
bool marker_exists;              // registration lock
uint64_t marker_version;         // registration lock
bool database_opened;            // start-up thread only
bool reservation_found;          // set by the configuration unit before the name handlers run
bool full_backup_done;           // table-store lock (held around the backup)
uint32_t last_backup_kind;       // the kind the last backup was made as
bool database_frozen;            // set by the stop sequence or a failed start-up
uint64_t version_save_mark;      // registration lock; 0: no save pending
bool version_save_started;       // registration lock
uint64_t owner_highest[NMSDB_MAX_OWNERS];    // owner-map lock
NmsDbOwnerEntry owner_map[NMSDB_MAX_OWNERS]; // owner-map lock

// UINT32_MAX means no slot has been allocated yet. Each thread keeps its own session pointer in
// this slot, so sessions are not shared.
uint32_t session_slot = UINT32_MAX;
// Recursive, and used that way: the getters below take it again while a writer already holds it.
UxCriticalSection registration_lock = UX_CRITICAL_SECTION_INIT;
// Code that needs both locks takes the registration lock first and this one second, as the
// start-up scan and NmsDbResetState do. The opposite order could deadlock with them.
UxCriticalSection owner_map_lock = UX_CRITICAL_SECTION_INIT;

void store_failed(JET_ERR e, int line) {
    EvtLog((uint32_t)e, EVT_TYPE_ERROR, NMSDB_EVT_STORE_FAILED, __FILE__, line, nullptr);
}

// Only negative results are failures; positive ones are warnings and pass. A failure returns from
// the enclosing function, so this must not be used between a manual lock and its release.
#define STORE_CALL(expr)                                                                           \
    do {                                                                                           \
        JET_ERR store_e_ = (expr);                                                                 \
        if (store_e_ < 0) {                                                                        \
            store_failed(store_e_, __LINE__);                                                      \
            return WINS_EXC_FAILURE;                                                               \
        }                                                                                          \
    } while (0)

// Null both before the slot exists and on a thread that has not started a session, so callers test
// the result.
NameDbSession *current_session() {
    return session_slot == UINT32_MAX ? nullptr
                                      : static_cast<NameDbSession *>(UxTlsGetValue(session_slot));
}

const char *db_file() {
    return WinsCnf.DbFileName ? WinsCnf.DbFileName : "";
}

} // namespace

UxCriticalSection *NmsDbRegistrationLock(void) {
    return &registration_lock;
}
UxCriticalSection *NmsDbOwnerMapLock(void) {
    return &owner_map_lock;
}

// Only looks at the next number and does not use it up. A writer that stores it keeps the
// registration lock until NmsDbLocalVersionUsed has advanced the counter, or two records could get
// the same version.
uint64_t NmsDbGetVersionCounter(void) {
    UxLockHolder hold(&registration_lock);
    return version_counter;
}

void NmsDbSetVersionCounter(uint64_t v) {
    UxLockHolder hold(&registration_lock);
    version_counter = v;
}

// Takes a number at once: with the counter at 41 it returns 41 and leaves 42. The number is gone
// even if the caller then writes nothing.
uint64_t NmsDbNextVersion(void) {
    UxLockHolder hold(&registration_lock);
    return version_counter++;
}

uint64_t NmsDbGetLocalScanStart(void) {
    UxLockHolder hold(&registration_lock);
    return local_scan_start;
}

void NmsDbSetLocalScanStart(uint64_t v) {
    UxLockHolder hold(&registration_lock);
    local_scan_start = v;
}

uint64_t NmsDbGetHighestLocalAtStart(void) {
    return highest_local_at_start;
}
uint32_t NmsDbGetStartTime(void) {
    return database_start_time;
}

uint32_t NmsDbGetOwnerCount(void) {
    UxLockHolder hold(&owner_map_lock);
    return owner_count;
}

void NmsDbSetOwnerCount(uint32_t n) {
    UxLockHolder hold(&owner_map_lock);
    owner_count = n;
}

// An owner out of range gives 0, the same as an owner for which nothing has been recorded.
uint64_t NmsDbGetOwnerHighest(uint32_t owner) {
    UxLockHolder hold(&owner_map_lock);
    return owner < NMSDB_MAX_OWNERS ? owner_highest[owner] : 0;
}

// The bound check keeps a bad owner id from writing past the array; such a call has no effect.
void NmsDbSetOwnerHighest(uint32_t owner, uint64_t v) {
    UxLockHolder hold(&owner_map_lock);
    if (owner < NMSDB_MAX_OWNERS)
        owner_highest[owner] = v;
}

// Hands out a copy, so the caller can read it without the lock but does not see later changes.
// False means the id is out of range and out was not written.
bool NmsDbGetOwnerEntry(uint32_t owner, NmsDbOwnerEntry *out) {
    UxLockHolder hold(&owner_map_lock);
    if (owner >= NMSDB_MAX_OWNERS)
        return false;
    *out = owner_map[owner];
    return true;
}

void NmsDbPutOwnerEntry(uint32_t owner, const NmsDbOwnerEntry *in) {
    UxLockHolder hold(&owner_map_lock);
    if (owner < NMSDB_MAX_OWNERS)
        owner_map[owner] = *in;
}

// Version and existence are read under one lock, so they belong together. The pointer may be null
// when only the existence matters.
bool NmsDbGetMarker(uint64_t *version) {
    UxLockHolder hold(&registration_lock);
    if (version)
        *version = marker_version;
    return marker_exists;
}

bool NmsDbIsOpened(void) {
    return database_opened;
}

// Read without a lock; the acquire here pairs with the release in the setter.
bool NmsDbGetReservationFound(void) {
    return __atomic_load_n(&reservation_found, __ATOMIC_ACQUIRE);
}
void NmsDbSetReservationFound(bool found) {
    __atomic_store_n(&reservation_found, found, __ATOMIC_RELEASE);
}

int32_t NmsDbCountedSessions(void) {
    UxLockHolder hold(&WinsThreadCountLock);
    return WinsCountedThreads;
}

NameDbSession *NameDbCurrentSession(void) {
    return current_session();
}

// Returns how many parameters there are, even when room is smaller: with logging on there are 12 +
// 5 = 17, so a room of 10 gets the first 10 entries and the result 17.
size_t NmsDbParameters(const CnfBlock *cnf, NmsDbParameter *out, size_t room) {
    static const NmsDbParameter fixed[] = {
        {0, 0, "/var/opt/lanman/wins/wins.gdb"},
        {1, 0, "/tmp/winstmp"},
        {8, 200, nullptr},
        {11, 104, nullptr},
        {10, 56, nullptr},
        {12, 448, nullptr},
        {14, 56, nullptr},
        {15, 10, nullptr},
        {36, 208, nullptr},
        {19, 80, nullptr},
        {20, 100, nullptr},
        {9, 52, nullptr},
    };
    size_t n = 0;
    auto add = [&](NmsDbParameter p) {
        if (n < room)
            out[n] = p;
        n++;
    };
    for (const NmsDbParameter &p : fixed)
        add(p);
    if (cnf->LoggingOn) {
        add({30, 0, "on"});
        add({16, 30, nullptr});
        add({18, 20, nullptr});
        add({21, 0, nullptr});
        // The text points into the configuration block, which must therefore outlive the list. A
        // missing or empty path falls back to the fixed one.
        add({13, 0, cnf->LogFilePath && *cnf->LogFilePath ? cnf->LogFilePath : ".\\wins"});
    }
    return n;
}

namespace {

// Runs with session 0 before JetInit, since the store takes these settings when it starts. The
// loop is bounded by the array as well, because the count may exceed it.
JET_ERR set_parameters(JET_SESID s) {
    NmsDbParameter p[NMSDB_MAX_PARAMETERS];
    size_t n = NmsDbParameters(&WinsCnf, p, NMSDB_MAX_PARAMETERS);
    for (size_t i = 0; i < n && i < NMSDB_MAX_PARAMETERS; i++)
        if (JET_ERR e = JetSetSystemParameter(nullptr, s, p[i].number, p[i].value, p[i].text))
            return e;
    return 0;
}

// Finds each owner's highest version and sets the counter from the local one and the marker.
uint32_t scan_highest_versions(NameDbSession *s) {
    JET_TABLEID nam = s->tables.nam;
    // Held for the whole scan, as the counter, the scan start and the marker state must change
    // together.
    UxLockHolder reg(&registration_lock);
    // Cleared first, so that a marker known from before does not survive when the table no longer
    // has one.
    marker_version = 0;
    marker_exists = false;
    // The jumps below need this index: it orders the rows by owner and, within an owner, by
    // version.
    STORE_CALL(JetSetCurrentIndex(s->sesid, nam, NmsDbNamIndexes[1].name));
    // No first row means an empty table. This is a normal start: the counter keeps its value and
    // the result is success.
    if (JetMove(s->sesid, nam, JET_MoveFirst, 0) != 0) {
        EvtLog(0, EVT_TYPE_INFORMATION, NMSDB_EVT_EMPTY_DB, __FILE__, __LINE__, nullptr);
        NmsDbSetOwnerCount(0);
        return 0;
    }
    // The local owner's rows sort first, so the first row alone tells whether there are any.
    bool local_rows = true, first = true, reported = false;
    uint32_t count = 0;
    for (;;) {
        uint8_t owner = 0;
        uint32_t got = 0;
        STORE_CALL(JetRetrieveColumn(s->sesid, nam, s->tables.nam_col[NAM_OWNERID], &owner, 1, &got,
                                     0, nullptr));
        if (first && owner != NMSDB_LOCAL_OWNER)
            local_rows = false;
        first = false;
        // The last row before the next owner's first is this owner's highest version.
        uint8_t next = (uint8_t)(owner + 1);
        // 255 + 1 would wrap to 0 in a byte and seek before the first row, so the last possible
        // owner uses the last row of the table instead.
        if (owner == 255) {
            STORE_CALL(JetMove(s->sesid, nam, JET_MoveLast, 0));
        } else {
            // For owner 3 the key is 4, and the seek lands on the last row below it, which is
            // owner 3's highest version. The scan thus visits one row per owner, however many
            // names there are.
            STORE_CALL(JetMakeKey(s->sesid, nam, &next, 1, JET_bitNewKey));
            STORE_CALL(JetSeek(s->sesid, nam, JET_bitSeekLT));
        }
        uint8_t vbuf[8];
        STORE_CALL(JetRetrieveColumn(s->sesid, nam, s->tables.nam_col[NAM_VERSIONNO], vbuf, 8, &got,
                                     0, nullptr));
        uint64_t v = 0;
        for (int i = 0; i < 8; i++)
            v |= (uint64_t)vbuf[i] << (8 * i);
        if (owner >= NMSDB_MAX_OWNERS && owner != NMSDB_MARKER_OWNER) {
            // A damaged owner id names no owner; the reads pass over such rows too.
            if (!reported)
                nmsdb::ReportBadRow(nullptr, 0, __FILE__, __LINE__);
            reported = true;
        } else if (owner == NMSDB_MARKER_OWNER) {
            marker_version = v;
            marker_exists = true;
            // The counter is the next number to give: never the marker's own number again.
            if (version_counter <= v)
                version_counter = v + 1;
        } else {
            NmsDbSetOwnerHighest(owner, v);
            // Counts owners that have rows; the marker and damaged ids are left out.
            count++;
        }
        // The cursor stands on an owner's last row, so one step reaches the first row of the next
        // owner.
        if (JetMove(s->sesid, nam, JET_MoveNext, 0) != 0)
            break;
    }
    NmsDbSetOwnerCount(count);
    uint64_t local = NmsDbGetOwnerHighest(NMSDB_LOCAL_OWNER);
    // Without a marker, a highest local version of 120 gives counter 121 and scan start 1. With a
    // marker at 200 the counter is already 201, so the second branch applies: 201 is recorded as
    // the local highest, and counter and scan start become 202. The higher source wins, so no
    // number is given twice.
    if (local_rows && local >= version_counter) {
        version_counter = local + 1;
        local_scan_start = 1;
    } else if (marker_exists) {
        NmsDbSetOwnerHighest(NMSDB_LOCAL_OWNER, version_counter);
        version_counter++;
        local_scan_start = version_counter;
    }
    return 0;
}

// Only a missing table leads to creation; any other failure is passed on. created tells the caller
// whether the table is new and so has nothing to load.
JET_ERR open_or_create_table(NameDbSession *s, int which, bool *created) {
    const char *name = which == 0 ? NMSDB_NAM_TABLE : NMSDB_OWN_TABLE;
    JET_TABLEID *t = which == 0 ? &s->tables.nam : &s->tables.own;
    JET_ERR e = JetOpenTable(s->sesid, s->dbid, name, nullptr, 0, 0, t);
    *created = false;
    if (e == JET_errObjectNotFound) {
        *created = true;
        return NmsDbCreateTable(s->sesid, s->dbid, which, &s->tables);
    }
    if (e < 0)
        return e;
    return which == 0 ? NmsDbNamColumnIds(s->sesid, &s->tables)
                      : NmsDbOwnColumnIds(s->sesid, &s->tables);
}

// The start-up path: start the store, begin a session, then create the database or open the
// existing one. The tables stay open in this session without the table-store lock, which
// NameDbEndSession has to allow for.
uint32_t open_or_create(NameDbSession *s) {
    STORE_CALL(JetInit(nullptr));
    STORE_CALL(JetBeginSession(0, &s->sesid, NMSDB_USER, NMSDB_PASSWORD));
    database_opened = true;
    // Creation is tried first, and the duplicate error is what tells that a database is already
    // there.
    JET_ERR e = JetCreateDatabase(s->sesid, db_file(), NMSDB_CONNECT, &s->dbid, 0);
    if (e == 0) {
        STORE_CALL(NmsDbCreateTables(s->sesid, s->dbid, &s->tables));
        s->nam_open = s->own_open = true;
    } else if (e == JET_errDatabaseDuplicate) {
        e = JetAttachDatabase(s->sesid, db_file(), 0);
        // Besides 0 the result 1007 also lets start-up go on.
        if (e != 0 && e != 1007) {
            store_failed(e, __LINE__);
            return WINS_EXC_FAILURE;
        }
        STORE_CALL(JetOpenDatabase(s->sesid, db_file(), nullptr, &s->dbid, 0));
        bool nam_new = false, own_new = false;
        STORE_CALL(open_or_create_table(s, 0, &nam_new));
        STORE_CALL(open_or_create_table(s, 1, &own_new));
        s->nam_open = s->own_open = true;
        // The store answers -1 for an empty rows file and for one with a damaged row, which it
        // leaves out of the indexes; only the second is worth an event.
        bool left_out = StoreLoadIndexes(s->sesid) != 0;
        // Needs both tables open and the indexes loaded. It leaves the index by owner and version
        // selected, which the end of this function changes back.
        if (uint32_t r = scan_highest_versions(s))
            return r;
        if (left_out) {
            bool rows = JetMove(s->sesid, s->tables.nam, JET_MoveFirst, 0) == 0;
            if (!rows && JetSetCurrentIndex(s->sesid, s->tables.own, NmsDbOwnIndex.name) == 0)
                rows = JetMove(s->sesid, s->tables.own, JET_MoveFirst, 0) == 0;
            if (rows)
                nmsdb::ReportBadRow(nullptr, 0, __FILE__, __LINE__);
        }
        // The result is that of the last removal of a doubled owner, which does not stop the
        // server; a damaged owner table raises and ends start-up.
        if (!own_new)
            (void)NameDbLoadOwners(s);
    } else {
        store_failed(e, __LINE__);
        return WINS_EXC_FAILURE;
    }
    // The seeks by name that follow start-up need the name index, whichever branch ran before.
    STORE_CALL(JetSetCurrentIndex(s->sesid, s->tables.nam, NmsDbNamIndexes[0].name));
    return 0;
}

} // namespace

// Builds the start-up thread's session by hand instead of through NameDbStartSession, since the
// store is not running yet. The order is slot, store parameters, store, and last the values
// derived from the scanned counter.
uint32_t NameDbInit(void) {
    // Allocated once and kept, so calling this again reuses the slot.
    if (session_slot == UINT32_MAX)
        session_slot = UxTlsAlloc();
    auto *s = static_cast<NameDbSession *>(calloc(1, sizeof(NameDbSession)));
    if (!s || session_slot == UINT32_MAX || !UxTlsSetValue(session_slot, s)) {
        EvtLog((uint32_t)errno, EVT_TYPE_ERROR, NMSDB_EVT_SLOT_START, __FILE__, __LINE__, nullptr);
        free(s);
        return WINS_EXC_FAILURE;
    }
    *s = NameDbSession{};
    tzset();
    if (JET_ERR e = set_parameters(0)) {
        store_failed(e, __LINE__);
        return WINS_EXC_FAILURE;
    }
    UxInitCriticalSection(&owner_map_lock);
    full_backup_done = false;
    // Code that ends or commits a session through these pointers needs them set before any other
    // thread starts one.
    WinsDbEndSession = NameDbEndSession;
    WinsDbCommit = NameDbCommit;
    if (uint32_t r = open_or_create(s))
        return r;
    uint64_t counter = NmsDbGetVersionCounter();
    if (counter > 0 && !WinsCnf.PushInitTimeReplication && WinsCnf.PushPartnersWithUpdateCount > 0)
        cnf_reset_push_baseline(&WinsCnf);
    // The counter holds the next number, so the highest one in use is one less: 121 gives 120, and
    // a fresh counter of 1 gives 0.
    highest_local_at_start = counter - 1;
    database_start_time = (uint32_t)time(nullptr);
    return 0;
}

// Gives the calling thread its own session and leaves the tables closed. Failures are raised, not
// returned, so the caller needs a handler around it.
void NameDbStartSession(uint32_t kind) {
    auto *s = static_cast<NameDbSession *>(calloc(1, sizeof(NameDbSession)));
    if (!s)
        ExcRaise(WINS_EXC_FAILURE);
    *s = NameDbSession{};
    JET_ERR e = JetBeginSession(0, &s->sesid, NMSDB_USER, NMSDB_PASSWORD);
    if (!e)
        e = JetOpenDatabase(s->sesid, db_file(), nullptr, &s->dbid, 0);
    if (e) {
        store_failed(e, __LINE__);
        if (s->sesid)
            JetEndSession(s->sesid, 0); // begun, but its database would not open
        free(s);
        ExcRaise(WINS_EXC_FAILURE);
    }
    // A session that cannot be put in the slot could not be found again by this thread, so it is
    // ended and freed here.
    if (session_slot == UINT32_MAX || !UxTlsSetValue(session_slot, s)) {
        EvtLog((uint32_t)errno, EVT_TYPE_ERROR, NMSDB_EVT_SLOT_SESSION, __FILE__, __LINE__,
               nullptr);
        JetEndSession(s->sesid, 0);
        free(s);
        ExcRaise(WINS_EXC_FAILURE);
    }
    s->kind = kind;
    // Stopping and admin sessions are left out of the count that NmsDbCountedSessions reports.
    if (kind != NMSDB_KIND_STOPPING && kind != NMSDB_KIND_ADMIN) {
        UxLockHolder hold(&WinsThreadCountLock);
        WinsCountedThreads++;
    }
}

// Takes the table-store lock and keeps it when it returns; NameDbCloseTables gives it back.
// Everything between the two calls runs alone in the store, so the stretch should be short.
uint32_t NameDbOpenTables(uint32_t kind) {
    NameDbSession *s = current_session();
    if (!s)
        ExcRaise(WINS_EXC_FAILURE);
    // The flag keeps a second call in the same session from taking the lock twice, which a single
    // close would not balance.
    if (!s->store_locked) {
        StoreLock();
        s->store_locked = true;
    }
    JET_ERR e = JetOpenTable(s->sesid, s->dbid, NMSDB_NAM_TABLE, nullptr, 0, 0, &s->tables.nam);
    if (!e) {
        // Set right after the open, so that a failure further down still leaves the close function
        // knowing what to close.
        s->nam_open = true;
        e = NmsDbNamColumnIds(s->sesid, &s->tables);
    }
    // Only these three kinds work with the owner table; other kinds must not touch tables.own
    // after this call.
    bool with_owners =
        kind == NMSDB_KIND_PULL || kind == NMSDB_KIND_PUSH || kind == NMSDB_KIND_SCAVENGER;
    // A push walks the records by owner and version, while the other kinds look names up.
    if (!e)
        e = JetSetCurrentIndex(s->sesid, s->tables.nam,
                               NmsDbNamIndexes[kind == NMSDB_KIND_PUSH ? 1 : 0].name);
    if (!e && with_owners) {
        e = JetOpenTable(s->sesid, s->dbid, NMSDB_OWN_TABLE, nullptr, 0, 0, &s->tables.own);
        if (!e) {
            s->own_open = true;
            e = NmsDbOwnColumnIds(s->sesid, &s->tables);
        }
        if (!e)
            e = JetSetCurrentIndex(s->sesid, s->tables.own, NmsDbOwnIndex.name);
    }
    if (e) {
        // The caller's handler closes the tables, which releases the lock.
        store_failed(e, __LINE__);
        ExcRaise(WINS_EXC_FAILURE);
    }
    return 0;
}

// Closes what the flags say is open, then releases the lock, and raises an error only after that.
// An error in one table therefore neither skips the other nor leaves the remaining threads waiting
// for the lock.
uint32_t NameDbCloseTables(void) {
    NameDbSession *s = current_session();
    if (!s)
        ExcRaise(WINS_EXC_FAILURE);
    JET_ERR e = 0;
    if (s->nam_open) {
        e = JetCloseTable(s->sesid, s->tables.nam);
        s->nam_open = false;
    }
    if (s->own_open) {
        JET_ERR e2 = JetCloseTable(s->sesid, s->tables.own);
        // The first error is the one reported.
        e = e ? e : e2;
        s->own_open = false;
    }
    // Only a lock this session took is given back: the start-up session has its tables open
    // without it.
    if (s->store_locked) {
        // Cleared before the release, while the lock still belongs to this session.
        s->store_locked = false;
        StoreUnlock();
    }
    if (e) {
        store_failed(e, __LINE__);
        ExcRaise(WINS_EXC_FAILURE);
    }
    return 0;
}

// Ends the thread's session: tables, lock, database, session, heap and slot, in that order. After
// a store error the later steps are skipped and the session stays in its slot.
uint32_t NameDbEndSession(void) {
    NameDbSession *s = current_session();
    if (!s) {
        if (session_slot != UINT32_MAX)
            UxTlsSetValue(session_slot, nullptr);
        return WINS_EXC_FAILURE;
    }
    JET_ERR e = 0;
    // Tables left open without the table-store lock (the start-up session's) share the store's
    // row buffers with the threads working under it: they are closed under the lock too.
    bool took = (s->nam_open || s->own_open) && !s->store_locked && !NmsDbIsFrozen();
    // When the database is frozen the lock is not requested, because a thread that outlived the
    // stop may still hold it and the wait might never end.
    if (took)
        StoreLock();
    if (s->nam_open && !e)
        e = JetCloseTable(s->sesid, s->tables.nam);
    if (s->own_open && !e)
        e = JetCloseTable(s->sesid, s->tables.own);
    if (took)
        StoreUnlock();
    if (!e)
        s->nam_open = s->own_open = false;
    // A lock taken by NameDbOpenTables is released here when the thread ends its session without
    // closing the tables itself.
    if (s->store_locked && !e) {
        s->store_locked = false;
        StoreUnlock();
    }
    if (!e)
        e = JetCloseDatabase(s->sesid, s->dbid, 0);
    if (!e)
        e = JetEndSession(s->sesid, 0);
    if (e) {
        store_failed(e, __LINE__);
        return WINS_EXC_FAILURE;
    }
    // The heap pointer lives in the session block, so the heap goes first.
    if (s->heap)
        UxHeapDestroy(s->heap);
    free(s);
    // Without this NameDbCurrentSession would return the freed block.
    UxTlsSetValue(session_slot, nullptr);
    return 0;
}

// Table 0 is the name table and 1 the owner table, and the table must be open. The choice lasts
// for this session's cursor until another index is selected.
uint32_t NameDbSetIndex(uint32_t table, const char *index) {
    NameDbSession *s = current_session();
    if (!s)
        return WINS_EXC_FAILURE;
    if (table > 1) {
        EvtLog(WINS_EXC_BAD_HANDLE, EVT_TYPE_ERROR, NMSDB_EVT_UNEXPECTED, __FILE__, __LINE__,
               nullptr);
        return WINS_EXC_FAILURE;
    }
    STORE_CALL(JetSetCurrentIndex(s->sesid, table == 0 ? s->tables.nam : s->tables.own, index));
    return 0;
}

uint32_t NameDbSetSessionParameter(uint32_t value) {
    NameDbSession *s = current_session();
    if (!s)
        return WINS_EXC_FAILURE;
    STORE_CALL(JetSetSystemParameter(nullptr, s->sesid, 21, value, nullptr));
    return 0;
}

// Commits the transaction of the calling thread's session, so it must run on the thread that began
// it.
uint32_t NameDbCommit(void) {
    NameDbSession *s = current_session();
    if (!s)
        return WINS_EXC_FAILURE;
    STORE_CALL(JetCommitTransaction(s->sesid, 0));
    return 0;
}

// Inserts the marker row or changes its version. A given session is used as it is; null means the
// calling thread's own. The name index is left selected afterwards.
uint32_t NameDbWriteMarker(NameDbSession *given, uint64_t version, bool take_lock) {
    NameDbSession *s = given ? given : current_session();
    if (!s)
        return WINS_EXC_FAILURE;
    // The seek below is by name. This stands before the manual lock because a failure returns from
    // here directly.
    STORE_CALL(JetSetCurrentIndex(s->sesid, s->tables.nam, NmsDbNamIndexes[0].name));
    // The lock is taken below in any case. What take_lock really decides is whether the version
    // may go down.
    if (take_lock)
        UxEnterCriticalSection(&registration_lock);
    uint32_t r = 0;
    {
        UxLockHolder reg(&registration_lock); // the marker state; recursive with the above
        NmsDbRow m{};
        memcpy(m.name, NMSDB_MARKER_NAME, NMSDB_MARKER_KEYLEN);
        m.keylen = NMSDB_MARKER_KEYLEN;
        m.flags = NMSDB_MARKER_FLAGS;
        m.owner = NMSDB_MARKER_OWNER;
        m.version = version;
        m.timestamp = NMSDB_NEVER;
        uint8_t raw[NMSDB_NAM_ROW];
        NmsDbPackNamRow(&m, raw);
        JET_ERR e = 0;
        // With the marker at 200, a request for 150 with take_lock writes nothing and still
        // returns success. Without take_lock the marker is set back to 150.
        if (marker_exists && take_lock && version <= marker_version) {
            // Never moves down when asked under the lock.
        } else if (marker_exists) {
            e = JetMakeKey(s->sesid, s->tables.nam, NMSDB_MARKER_NAME, NMSDB_MARKER_KEYLEN,
                           JET_bitNewKey);
            if (!e)
                e = JetSeek(s->sesid, s->tables.nam, JET_bitSeekEQ);
            if (!e)
                e = JetBeginTransaction(s->sesid);
            if (!e) {
                e = JetPrepareUpdate(s->sesid, s->tables.nam, JET_prepReplace);
                // Only the version differs between two markers, so the other columns of the row
                // are left as they are.
                if (!e)
                    e = JetSetColumn(s->sesid, s->tables.nam, s->tables.nam_col[NAM_VERSIONNO],
                                     raw + NmsDbNamColumns[NAM_VERSIONNO].offset, 8, 0, nullptr);
                if (!e)
                    e = JetUpdate(s->sesid, s->tables.nam, nullptr, 0, nullptr);
                // A failed change is rolled back and keeps its error code, so the row stays as it
                // was; only a successful update is committed.
                if (e)
                    JetRollback(s->sesid, 0);
                else
                    e = JetCommitTransaction(s->sesid, 0);
            }
            // The copy in memory follows only after the commit, so it does not get ahead of the
            // table.
            if (!e)
                marker_version = version;
        } else {
            // The first marker is a whole row, with its key, flags, owner and a timestamp that
            // does not expire. marker_exists is set after the commit, so a failed insert is tried
            // as an insert again next time.
            e = JetBeginTransaction(s->sesid);
            if (!e) {
                e = JetPrepareUpdate(s->sesid, s->tables.nam, JET_prepInsert);
                if (!e)
                    e = NmsDbSetNamColumns(s->sesid, &s->tables, raw, m.keylen);
                if (!e)
                    e = JetUpdate(s->sesid, s->tables.nam, nullptr, 0, nullptr);
                if (e)
                    JetRollback(s->sesid, 0);
                else
                    e = JetCommitTransaction(s->sesid, 0);
            }
            if (!e) {
                marker_version = version;
                marker_exists = true;
            }
        }
        if (e < 0) {
            store_failed(e, __LINE__);
            r = WINS_EXC_FAILURE;
        }
    }
    // Balances the extra entry made above; the inner holder has already released its own.
    if (take_lock)
        UxLeaveCriticalSection(&registration_lock);
    return r;
}

uint32_t NameDbBackup(const char *directory, uint32_t kind) {
    bool promoted = false;
    // A backup into a directory that is not full is made full until one promoted this way has
    // succeeded. Without a directory the requested kind is left alone.
    if (directory && kind != NMSDB_BACKUP_FULL && !full_backup_done) {
        kind = NMSDB_BACKUP_FULL;
        promoted = true;
    }
    JET_ERR e = JetBackup(directory, kind, nullptr);
    if (e) {
        char code[16];
        snprintf(code, sizeof code, "%d", (int)e);
        const char *inserts[] = {directory ? directory : "", code};
        EvtStringList list = {2, inserts};
        EvtLog(WINS_EXC_FAILURE, EVT_TYPE_ERROR, NMSDB_EVT_BACKUP_FAILED, __FILE__, __LINE__,
               &list);
        return WINS_EXC_FAILURE;
    }
    // Set after success only, so a failed attempt leaves the next one to be promoted again.
    if (promoted)
        full_backup_done = true;
    // Records the kind that was really made, which after a promotion differs from the one
    // requested.
    last_backup_kind = kind;
    return 0;
}

void NameDbTerminate(void) {
    // Threads that outlived the stop sequence may still be inside the store.
    if (!__atomic_load_n(&database_frozen, __ATOMIC_ACQUIRE))
        JetTerm(0);
}

// Published with release order and read with acquire, since other threads test the flag without a
// lock.
void NmsDbSetFrozen(bool frozen) {
    __atomic_store_n(&database_frozen, frozen, __ATOMIC_RELEASE);
}

bool NmsDbIsFrozen(void) {
    return __atomic_load_n(&database_frozen, __ATOMIC_ACQUIRE);
}

namespace {

// Thread body for saving the next version, so that the configuration write does not happen under
// the registration lock held by whoever started it.
uint32_t save_next_version(void *) {
    cnf_write_next_version(0);
    return 0;
}

} // namespace

// Called after a record was stored with the number from NmsDbGetVersionCounter, normally with the
// registration lock still held by the caller.
void NmsDbLocalVersionUsed(void) {
    bool notify = false;
    {
        UxLockHolder reg(&registration_lock);
        // Tested before the counter advances: with a mark of 1000 the record stored as 1001 starts
        // the save. The started flag prevents further threads until NmsDbVersionSaveDone clears
        // it, and a mark of 0 turns saving off.
        if (version_save_mark != 0 && version_counter > version_save_mark &&
            !version_save_started) {
            version_save_started = true;
            uint32_t id = 0;
            MscCreateThread(save_next_version, nullptr, &id);
        }
        version_counter++;
        notify = WinsCnf.PushPartnersWithUpdateCount > 0;
    }
    // Done after this function's own hold on the lock has ended, with the decision taken under it.
    if (notify)
        rpl_notify_push_partners(0, 0, nullptr, nullptr);
}

// Makes sure the next local version lies above one that is already in use. With the counter at 50,
// 49 changes nothing, 50 gives 51 and 80 gives 81; the counter never goes down here.
void NmsDbVersionCameBack(uint64_t last) {
    UxLockHolder reg(&registration_lock);
    if (last < version_counter)
        return;
    // The same rule for starting a save as in NmsDbLocalVersionUsed, but tested against the
    // version that came back, since the counter is about to jump past it.
    if (version_save_mark != 0 && last > version_save_mark && !version_save_started) {
        version_save_started = true;
        uint32_t id = 0;
        MscCreateThread(save_next_version, nullptr, &id);
    }
    version_counter = last + 1;
}

void NmsDbSetVersionSaveMark(uint64_t mark) {
    UxLockHolder reg(&registration_lock);
    version_save_mark = mark;
}

// Lets the next crossing of the mark start a new save. The mark itself is not changed here, so it
// has to be moved on separately.
void NmsDbVersionSaveDone(void) {
    UxLockHolder reg(&registration_lock);
    version_save_started = false;
}

uint32_t NmsDbGetLastBackupKind(void) {
    return last_backup_kind;
}

// Puts the shared state back to its starting values under both locks, taken in the usual order.
// The session slot is kept, and sessions that are still open are not ended.
void NmsDbResetState(void) {
    UxLockHolder reg(&registration_lock);
    UxLockHolder map(&owner_map_lock);
    version_counter = 1;
    local_scan_start = 1;
    highest_local_at_start = 0;
    database_start_time = 0;
    owner_count = 0;
    marker_exists = false;
    marker_version = 0;
    database_opened = false;
    reservation_found = false;
    full_backup_done = false;
    last_backup_kind = 0;
    database_frozen = false;
    version_save_mark = 0;
    version_save_started = false;
    memset(owner_highest, 0, sizeof owner_highest);
    for (NmsDbOwnerEntry &e : owner_map)
        e = NmsDbOwnerEntry{};
}
