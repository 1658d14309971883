// Record codec of the accounts database: framing of types 0-9 (fixed part, 12-byte descriptors,
// values back to back padded to 4), the checks each type's values must pass, and the SidUName
// record of the lsa file.
#include <string.h>

#include <initializer_list>

#include "core/alloc.h"
#include "ledger/ledger_types.h"

// Converts records to bytes and back by the sizes in this table, indexed by record type: fixed
// bytes, head size (56 + 12 * 17 = 260 for a user) and number of values. Encoding writes head and
// padded values into one zeroed block. Decoding first checks that the descriptors stay inside the
// buffer, then runs a check for the type that also fills in Count. Decoded records point into the
// input buffer, which must outlive them. Records of the last row have their own pair of functions.
SAMP_OBJECT_INFORMATION SampObjectInformation[11] = {
    {4, 28, 2},    // server
    {100, 148, 4}, // domain
    {20, 68, 4},   // group
    {4, 52, 4},    // alias
    {56, 260, 17}, // user
    {100, 172, 6}, // policy
    {32, 68, 3},   // account
    {8, 56, 4},    // trust
    {12, 60, 4},   // secret
    {4, 28, 2},    // membership
    {24, 24, 0},   // SidUName
};

namespace {

constexpr NTSTATUS kCorrupt = 0xC0000102;

uint32_t round4(uint32_t n) {
    return (n + 3u) & ~3u;
}

// A SID value's length when it starts a buffer of at most room bytes, else 0.
uint32_t sid_length_in(const uint8_t *p, uint32_t room) {
    // Room is tested before p is read, so a null p with room 0 is fine. The SID may be shorter
    // than room, which lets a caller walk SIDs stored back to back. Two sub-authorities give 8 + 4
    // * 2 = 16 bytes.
    if (room < 8 || p[0] != 1 || p[1] > 15)
        return 0;
    uint32_t n = 8u + 4u * p[1];
    return n <= room ? n : 0;
}

bool name_ok(const SAMP_ATTRIBUTE &a) {
    return a.Length <= SAMP_MAX_NAME;
}

bool sid_ok(const SAMP_ATTRIBUTE &a, bool optional) {
    if (a.Length == 0)
        return optional;
    return SampValidSidValue(a.Value, a.Length);
}

// The rules of each type over a record whose framing passed.
bool values_ok(uint32_t type, SAMP_RECORD *r) {
    SAMP_ATTRIBUTE *a = r->Attributes;
    switch (type) {
    case SampServerObjectType:
        return name_ok(a[SAMP_SERVER_ATTR_DOMAIN_NAME]);
    case SampDomainObjectType:
        return sid_ok(a[SAMP_DOMAIN_ATTR_SID], false);
    case SampGroupObjectType: {
        SAMP_ATTRIBUTE &m = a[SAMP_GROUP_ATTR_MEMBERS];
        // The count is cut to the whole 4-byte entries present instead of being refused: Qualifier
        // 5 over 12 bytes gives Count 3.
        m.Count = m.Qualifier < m.Length / 4 ? m.Qualifier : m.Length / 4;
        return name_ok(a[SAMP_GROUP_ATTR_NAME]);
    }
    case SampAliasObjectType: {
        SAMP_ATTRIBUTE &m = a[SAMP_ALIAS_ATTR_MEMBERS];
        uint32_t off = 0;
        // Each SID must fit in what is left, so m.Length - off cannot wrap. Unlike the group case,
        // a Qualifier above the SIDs present refuses the record.
        for (uint32_t i = 0; i < m.Qualifier; i++) {
            uint32_t n = sid_length_in(m.Value + off, m.Length - off);
            if (n == 0)
                return false;
            off += n;
        }
        m.Count = m.Qualifier;
        return name_ok(a[SAMP_ALIAS_ATTR_NAME]);
    }
    case SampUserObjectType: {
        SAMP_ATTRIBUTE &g = a[SAMP_USER_ATTR_GROUPS];
        // Widened to 64 bits because 0x20000000 * 8 would wrap to 0 and pass.
        if ((uint64_t)g.Qualifier * 8 > g.Length)
            return false;
        g.Count = g.Qualifier;
        SAMP_ATTRIBUTE &h = a[SAMP_USER_ATTR_LOGON_HOURS];
        // The low 16 bits count units of one bit each: 168 units need (168 + 7) / 8 = 21 bytes.
        // Zero units accept any length.
        uint32_t units = h.Qualifier & 0xFFFFu;
        if (units != 0 && h.Length < (units + 7) / 8)
            return false;
        h.Count = units;
        for (int k : {SAMP_USER_ATTR_DBCS_PWD, SAMP_USER_ATTR_MBSCHAR_PWD})
            if (a[k].Length != 0 && a[k].Length != 16)
                return false;
        return name_ok(a[SAMP_USER_ATTR_ACCOUNT_NAME]);
    }
    case SampPolicyObjectType:
        return sid_ok(a[SAMP_POLICY_ATTR_PRIMARY_SID], true) &&
               name_ok(a[SAMP_POLICY_ATTR_PRIMARY_NAME]);
    case SampAccountObjectType: {
        SAMP_ATTRIBUTE &p = a[SAMP_ACCOUNT_ATTR_PRIVILEGE];
        if (p.Length != 0) {
            if (p.Length < 8)
                return false;
            uint32_t n = SampGet32(p.Value, 0);
            // 8 bytes come before the 12-byte entries, so 3 entries need 3 * 12 + 8 = 44 bytes. An
            // empty value keeps the Count of 0 set by the decoder.
            if ((uint64_t)n * 12 + 8 > p.Length)
                return false;
            p.Count = n;
        }
        return sid_ok(a[SAMP_ACCOUNT_ATTR_SID], false);
    }
    case SampTrustObjectType:
        return sid_ok(a[SAMP_TRUST_ATTR_SID], true) && name_ok(a[SAMP_TRUST_ATTR_NAME]);
    case SampSecretObjectType:
        return name_ok(a[SAMP_SECRET_ATTR_NAME]);
    case SampMembershipObjectType: {
        SAMP_ATTRIBUTE &l = a[SAMP_MEMBERSHIP_ATTR_RID_LIST];
        l.Count = l.Qualifier < l.Length / 4 ? l.Qualifier : l.Length / 4;
        return sid_ok(a[SAMP_MEMBERSHIP_ATTR_SID], false);
    }
    }
    return false;
}

} // namespace

extern "C" {

BOOLEAN SampValidSidValue(const void *value, uint32_t length) {
    if (!value)
        return 0;
    uint32_t n = sid_length_in(static_cast<const uint8_t *>(value), length);
    return n != 0 && n == length;
}

// A failure found after the memset leaves out partly filled, so its contents count only when the
// status is 0.
NTSTATUS SampDecodeRecord(uint32_t type, const void *data, uint32_t length, SAMP_RECORD *out) {
    if (type > SampMembershipObjectType || !data || !out)
        return kCorrupt;
    const SAMP_OBJECT_INFORMATION &g = SampObjectInformation[type];
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t head = g.FixedLength + 12 * g.AttributeCount;
    if (length < head || g.AttributeCount > SAMP_MAX_ATTRIBUTES)
        return kCorrupt;
    memset(out, 0, sizeof *out);
    out->Type = type;
    out->Fixed = p;
    out->FixedLength = g.FixedLength;
    out->AttributeCount = g.AttributeCount;
    uint32_t area = length - head;
    uint64_t expected = head;
    uint64_t prev_end = 0;
    for (uint32_t i = 0; i < g.AttributeCount; i++) {
        const uint8_t *d = p + g.FixedLength + 12 * i;
        int32_t off = (int32_t)SampGet32(d, 0);
        uint32_t len = SampGet32(d, 4);
        uint32_t qual = SampGet32(d, 8);
        // Offsets count from the end of the head. Values must follow descriptor order without
        // overlap, and the 64-bit sum keeps a huge len from wrapping past the area test.
        if (off < 0 || (uint64_t)off < prev_end || (uint64_t)off + len > area)
            return kCorrupt;
        prev_end = (uint64_t)off + len;
        expected += round4(len);
        SAMP_ATTRIBUTE &a = out->Attributes[i];
        a.Value = len ? p + head + off : nullptr;
        a.Length = len;
        a.Qualifier = qual;
        a.Count = 0;
    }
    // The padded lengths must account for the whole buffer: a server record with values of 5 and 4
    // bytes takes 28 + 8 + 4 = 40 bytes.
    if (expected != length)
        return kCorrupt;
    return values_ok(type, out) ? 0 : kCorrupt;
}

// values needs one entry for each attribute of the type; Value may be null where Length is 0. The
// type's value rules are applied on decoding, not here. The new block belongs to the caller.
NTSTATUS SampEncodeRecord(uint32_t type, const void *fixed, const SAMP_VALUE *values, void **out,
                          uint32_t *length) {
    if (type > SampMembershipObjectType || !fixed || !out || !length)
        return 0xC000000D;
    const SAMP_OBJECT_INFORMATION &g = SampObjectInformation[type];
    uint64_t total = g.FixedLength + 12ull * g.AttributeCount;
    for (uint32_t i = 0; i < g.AttributeCount; i++)
        total += round4(values[i].Length);
    if (total > 0x7FFFFFFF)
        return 0xC000000D;
    uint8_t *r = static_cast<uint8_t *>(lmcalloc(1, (size_t)total));
    if (!r)
        return 0xC0000017;
    memcpy(r, fixed, g.FixedLength);
    uint32_t head = g.FixedLength + 12 * g.AttributeCount;
    uint32_t off = 0;
    for (uint32_t i = 0; i < g.AttributeCount; i++) {
        uint8_t *d = r + g.FixedLength + 12 * i;
        SampPut32(d, 0, off);
        SampPut32(d, 4, values[i].Length);
        SampPut32(d, 8, values[i].Qualifier);
        if (values[i].Length)
            memcpy(r + head + off, values[i].Value, values[i].Length);
        off += round4(values[i].Length);
    }
    *out = r;
    *length = (uint32_t)total;
    return 0;
}

NTSTATUS SampDecodeSidUName(const void *data, uint32_t length, char name[21], PSID *sid) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (!p || length < 32)
        return kCorrupt;
    uint32_t n = sid_length_in(p + SAMP_SIDUNAME_SID, length - SAMP_SIDUNAME_SID);
    // The SID must run to the very end of the record, and a NUL within the first 21 bytes makes
    // the copied name a terminated string.
    if (n == 0 || SAMP_SIDUNAME_SID + n != length || memchr(p, 0, 21) == nullptr)
        return kCorrupt;
    if (name)
        memcpy(name, p, 21);
    if (sid)
        *sid = (PSID)(p + SAMP_SIDUNAME_SID);
    return 0;
}

NTSTATUS SampEncodeSidUName(const char *name, PSID sid, void **out, uint32_t *length) {
    if (!name || !sid || !out || !length || strlen(name) > SAMP_UNIX_NAME_MAX)
        return 0xC000000D;
    const uint8_t *s = static_cast<const uint8_t *>(sid);
    // The limit is the longest SID, 8 + 4 * 15 = 68 bytes; the caller's memory must hold as many
    // sub-authorities as the count byte says.
    uint32_t n = sid_length_in(s, 8 + 4 * 15);
    if (n == 0)
        return 0xC000000D;
    uint8_t *r = static_cast<uint8_t *>(lmcalloc(1, SAMP_SIDUNAME_SID + n));
    if (!r)
        return 0xC0000017;
    memcpy(r, name, strlen(name));
    memcpy(r + SAMP_SIDUNAME_SID, s, n);
    *out = r;
    *length = SAMP_SIDUNAME_SID + n;
    return 0;
}

uint32_t SampProbeRecordVersion(uint32_t type, const void *data, uint32_t length) {
    if (!data || length <= 3)
        return 0;
    uint32_t w = SampGet32(data, 0);
    if (type == SampServerObjectType)
        return w == SAMP_REVISION_PREVIOUS ? SAMP_REVISION_PREVIOUS : w - 1;
    if (type != SampDomainObjectType)
        return 0;
    // Offset 108 is the first descriptor's Qualifier, 100 fixed bytes + 8, and 148 bytes make a
    // whole domain head. A record that would match both tests counts as current.
    if (w == SAMP_REVISION_CURRENT && length > 147 && SampGet32(data, 108) == SAMP_SD_QUALIFIER)
        return SAMP_REVISION_CURRENT;
    if (length > 123 && SampGet32(data, 84) == SAMP_REVISION_PREVIOUS)
        return SAMP_REVISION_PREVIOUS;
    return 0;
}

} // extern "C"
