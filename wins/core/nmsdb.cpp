// The name database: row layouts packed field by field in little-endian order.
#include "wins/nmsdb.h"

#include <string.h>

namespace {

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}

uint64_t get64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}

} // namespace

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

bool NmsDbPackMembers(const NmsDbMember *m, uint32_t count, uint8_t out[NMSDB_ADDRESS_WIDTH]) {
    if (count > NMSDB_MAX_MEMBERS)
        return false;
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

bool NmsDbPackNamRow(const NmsDbRow *row, uint8_t out[NMSDB_NAM_ROW]) {
    if (row->keylen == 0 || row->keylen > NMSDB_NAME_MAX)
        return false;
    memset(out, 0, NMSDB_NAM_ROW);
    memcpy(out, row->name, row->keylen);
    memcpy(out + NmsDbNamColumns[NAM_ADDRESS].offset, row->addr_raw, NMSDB_ADDRESS_WIDTH);
    put32(out + NmsDbNamColumns[NAM_FLAGS].offset, row->flags);
    out[NmsDbNamColumns[NAM_OWNERID].offset] = row->owner;
    put64(out + NmsDbNamColumns[NAM_VERSIONNO].offset, row->version);
    put32(out + NmsDbNamColumns[NAM_TIMESTAMP].offset, row->timestamp);
    return true;
}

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

void NmsDbToStoredName(uint8_t *name, uint32_t length) {
    if (length >= 16 && name[15] == 0x1B) {
        name[15] = name[0];
        name[0] = 0x1B;
    }
}

void NmsDbToWireName(uint8_t *name, uint32_t length) {
    if (length >= 16 && name[0] == 0x1B) {
        name[0] = name[15];
        name[15] = 0x1B;
    }
}

bool NmsDbIsMarker(const uint8_t *name, uint32_t length) {
    return length == NMSDB_MARKER_KEYLEN && memcmp(name, NMSDB_MARKER_NAME, length) == 0;
}

bool NmsDbStoredNameValid(const uint8_t *name, uint32_t length) {
    if (NmsDbIsMarker(name, length))
        return true;
    return length >= 1 && length <= NMSDB_NAME_MAX && name[length - 1] == 0;
}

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
        ids[i] = cols[i].width;
        if (JET_ERR e = JetAddColumn(s, t, cols[i].name, &def, nullptr, 0, &ids[i]))
            return e;
    }
    return 0;
}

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

JET_ERR NmsDbCreateTables(JET_SESID s, JET_DBID db, NmsDbTables *out) {
    JET_ERR e = JetCreateTable(s, db, NMSDB_NAM_TABLE, NMSDB_NAM_PAGES, NMSDB_DENSITY, &out->nam);
    if (!e)
        e = add_columns(s, out->nam, NmsDbNamColumns, 6, out->nam_col);
    for (const NmsDbIndex &x : NmsDbNamIndexes)
        if (!e)
            e = JetCreateIndex(s, out->nam, x.name, x.flags, x.key, x.keylen, NMSDB_DENSITY);
    if (!e)
        e = JetCreateTable(s, db, NMSDB_OWN_TABLE, NMSDB_OWN_PAGES, NMSDB_DENSITY, &out->own);
    if (!e)
        e = add_columns(s, out->own, NmsDbOwnColumns, 5, out->own_col);
    if (!e)
        e = JetCreateIndex(s, out->own, NmsDbOwnIndex.name, NmsDbOwnIndex.flags, NmsDbOwnIndex.key,
                           NmsDbOwnIndex.keylen, NMSDB_DENSITY);
    return e;
}

JET_ERR NmsDbOpenExistingTables(JET_SESID s, JET_DBID db, NmsDbTables *out) {
    JET_ERR e = JetOpenTable(s, db, NMSDB_NAM_TABLE, nullptr, 0, 0, &out->nam);
    if (!e)
        e = column_ids(s, out->nam, NmsDbNamColumns, 6, out->nam_col);
    if (!e)
        e = JetOpenTable(s, db, NMSDB_OWN_TABLE, nullptr, 0, 0, &out->own);
    if (!e)
        e = column_ids(s, out->own, NmsDbOwnColumns, 5, out->own_col);
    return e;
}

JET_ERR NmsDbSetNamColumns(JET_SESID s, const NmsDbTables *t, const uint8_t raw[NMSDB_NAM_ROW],
                           uint32_t keylen) {
    if (keylen == 0 || keylen > NMSDB_NAME_MAX)
        return JET_errFailure;
    JET_ERR e = JetSetColumn(s, t->nam, t->nam_col[NAM_NAME], raw, keylen, 0, nullptr);
    for (int c = NAM_ADDRESS; !e && c <= NAM_TIMESTAMP; c++)
        e = JetSetColumn(s, t->nam, t->nam_col[c], raw + NmsDbNamColumns[c].offset,
                         NmsDbNamColumns[c].width, 0, nullptr);
    return e;
}

JET_ERR NmsDbGetNamColumns(JET_SESID s, const NmsDbTables *t, uint8_t raw[NMSDB_NAM_ROW],
                           uint32_t *keylen) {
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

JET_ERR NmsDbSetOwnColumns(JET_SESID s, const NmsDbTables *t, const uint8_t raw[NMSDB_OWN_ROW]) {
    JET_ERR e = 0;
    for (int c = OWN_OWNERID; !e && c <= OWN_UID; c++)
        e = JetSetColumn(s, t->own, t->own_col[c], raw + NmsDbOwnColumns[c].offset,
                         NmsDbOwnColumns[c].width, 0, nullptr);
    return e;
}

JET_ERR NmsDbGetOwnColumns(JET_SESID s, const NmsDbTables *t, uint8_t raw[NMSDB_OWN_ROW]) {
    memset(raw, 0, NMSDB_OWN_ROW);
    JET_ERR e = 0;
    uint32_t got = 0;
    for (int c = OWN_OWNERID; !e && c <= OWN_UID; c++)
        e = JetRetrieveColumn(s, t->own, t->own_col[c], raw + NmsDbOwnColumns[c].offset,
                              NmsDbOwnColumns[c].width, &got, 0, nullptr);
    return e;
}
