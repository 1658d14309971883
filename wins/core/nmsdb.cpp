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
