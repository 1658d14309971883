// Lenient decoders of the object records of both formats: the size and packing rules of the
// framing, the previous release's fixed parts mapped into the current layout, and the lists
// inside the values (members, groups, privileges, servers) taken only as far as they lie inside
// the value. A record that breaks a rule is counted in the problem table; one too long is kept.
#include <string.h>

#include "core/ntacl.h"
#include "fsck.h"
#include "secstore/security.h"

namespace fsck {

namespace {

struct Geometry {
    uint32_t fixed, attrs;
};
const Geometry kPrevious[10] = {{4, 2},   {76, 4}, {12, 4}, {4, 4},  {40, 17},
                                {100, 4}, {32, 3}, {8, 4},  {12, 4}, {4, 2}};
const Geometry kCurrent[10] = {{SAMP_SERVER_FIXED, 2},  {SAMP_DOMAIN_FIXED, 4},
                               {SAMP_GROUP_FIXED, 4},   {SAMP_ALIAS_FIXED, 4},
                               {SAMP_USER_FIXED, 17},   {SAMP_POLICY_FIXED, 6},
                               {SAMP_ACCOUNT_FIXED, 3}, {SAMP_TRUST_FIXED, 4},
                               {SAMP_SECRET_FIXED, 4},  {SAMP_MEMBERSHIP_FIXED, 2}};
static_assert(SAMP_SERVER_FIXED == 4 && SAMP_DOMAIN_FIXED == 100 && SAMP_GROUP_FIXED == 20 &&
                  SAMP_ALIAS_FIXED == 4 && SAMP_USER_FIXED == 56 && SAMP_POLICY_FIXED == 100 &&
                  SAMP_ACCOUNT_FIXED == 32 && SAMP_TRUST_FIXED == 8 && SAMP_SECRET_FIXED == 12 &&
                  SAMP_MEMBERSHIP_FIXED == 4,
              "current fixed parts");

constexpr uint32_t kPrevSidUNameHeader = 21;

uint32_t round4(uint32_t n) {
    return (n + 3u) & ~3u;
}

// Where a previous-release fixed field lies (offset, width) and where it goes.
struct Move {
    uint32_t from, width, to;
};
const Move kDomainMoves[] = {
    {0, 8, SAMP_DOMAIN_MODIFIED_COUNT},
    {8, 4, SAMP_DOMAIN_CREATION_TIME},
    {12, 4, SAMP_DOMAIN_MAX_PASSWORD_AGE},
    {16, 4, SAMP_DOMAIN_MIN_PASSWORD_AGE},
    {20, 4, SAMP_DOMAIN_FORCE_LOGOFF},
    {24, 4, SAMP_DOMAIN_USER_COUNT},
    {28, 4, SAMP_DOMAIN_GROUP_COUNT},
    {32, 4, SAMP_DOMAIN_ALIAS_COUNT},
    {36, 4, SAMP_DOMAIN_TRUST_COUNT},
    {40, 4, SAMP_DOMAIN_SECRET_COUNT},
    {44, 4, SAMP_DOMAIN_ACCOUNT_COUNT},
    {48, 4, SAMP_DOMAIN_NEXT_RID},
    {52, 4, SAMP_DOMAIN_NEXT_IID},
    {56, 4, SAMP_DOMAIN_SERVER_STATE},
    {60, 4, SAMP_DOMAIN_SERVER_ROLE},
    {64, 2, SAMP_DOMAIN_MIN_PASSWORD_LENGTH},
    {66, 2, SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH},
    {68, 4, SAMP_DOMAIN_PASSWORD_PROPERTIES},
    {72, 1, SAMP_DOMAIN_UAS_COMPATIBILITY},
};
const Move kGroupMoves[] = {{0, 4, SAMP_GROUP_RID}, {4, 4, SAMP_GROUP_ATTRIBUTES}};
const Move kUserMoves[] = {
    {0, 4, SAMP_USER_LAST_LOGON},
    {4, 4, SAMP_USER_LAST_LOGOFF},
    {8, 4, SAMP_USER_PASSWORD_LAST_SET},
    {12, 4, SAMP_USER_ACCOUNT_EXPIRES},
    {16, 4, SAMP_USER_RID},
    {20, 4, SAMP_USER_PRIMARY_GROUP},
    {24, 4, SAMP_USER_ACCOUNT_CONTROL},
    {28, 2, SAMP_USER_COUNTRY_CODE},
    {30, 2, SAMP_USER_CODE_PAGE},
    {32, 2, SAMP_USER_BAD_PASSWORD_COUNT},
    {34, 2, SAMP_USER_LOGON_COUNT},
    {36, 2, SAMP_USER_ADMIN_COUNT},
};

template <size_t N> void apply(const Move (&moves)[N], const uint8_t *from, Bytes &to) {
    for (const Move &m : moves)
        memcpy(to.data() + m.to, from + m.from, m.width);
}

// The fixed part of a record of a version in the current layout, with the values the previous
// release lacks.
void map_fixed(uint32_t type, const uint8_t *p, uint32_t version, Bytes &fixed) {
    fixed.assign(kCurrent[type].fixed, 0);
    if (version != SAMP_REVISION_PREVIOUS) {
        memcpy(fixed.data(), p, fixed.size());
        return;
    }
    switch (type) {
    case SampDomainObjectType:
        apply(kDomainMoves, p, fixed);
        SampPut32(fixed.data(), SAMP_DOMAIN_REVISION, SAMP_REVISION_CURRENT);
        SampPut32(fixed.data(), SAMP_DOMAIN_LOCKOUT_DURATION, (uint32_t)-1800);
        SampPut32(fixed.data(), SAMP_DOMAIN_LOCKOUT_WINDOW, (uint32_t)-1800);
        break;
    case SampGroupObjectType:
        apply(kGroupMoves, p, fixed);
        SampPut32(fixed.data(), SAMP_GROUP_REVISION, SAMP_REVISION_CURRENT);
        break;
    case SampUserObjectType:
        apply(kUserMoves, p, fixed);
        SampPut32(fixed.data(), SAMP_USER_REVISION, SAMP_REVISION_CURRENT);
        break;
    default:
        memcpy(fixed.data(), p, fixed.size()); // the same layout in both formats
    }
}

// The RID or IID a size report names, read in the record's own layout.
bool report_id(uint32_t type, const uint8_t *p, uint32_t version, uint32_t *id, bool *rid) {
    bool prev = version == SAMP_REVISION_PREVIOUS;
    *rid = true;
    switch (type) {
    case SampGroupObjectType:
        *id = SampGet32(p, prev ? 0 : SAMP_GROUP_RID);
        return true;
    case SampAliasObjectType:
        *id = SampGet32(p, SAMP_ALIAS_RID);
        return true;
    case SampUserObjectType:
        *id = SampGet32(p, prev ? 16 : SAMP_USER_RID);
        return true;
    case SampAccountObjectType:
        *rid = false;
        *id = SampGet32(p, SAMP_ACCOUNT_IID);
        return true;
    case SampTrustObjectType:
        *rid = false;
        *id = SampGet32(p, SAMP_TRUST_IID);
        return true;
    case SampSecretObjectType:
        *rid = false;
        *id = SampGet32(p, SAMP_SECRET_IID);
        return true;
    case SampMembershipObjectType:
        *rid = false;
        *id = SampGet32(p, SAMP_MEMBERSHIP_IID);
        return true;
    }
    return false;
}

void size_report(uint32_t type, const uint8_t *p, uint32_t length, uint64_t expected,
                 bool reached_fixed, uint32_t version, bool verbose) {
    problem(kBadSize, verbose, (int)length, (int)expected);
    if (!verbose)
        return;
    fputs(type_line(type), stdout);
    uint32_t id;
    bool rid;
    if (reached_fixed && report_id(type, p, version, &id, &rid))
        printf(rid ? "The object RID is %d.\n" : "The object IID is %d.\n", (int)id);
}

// A SID's length when one starts p with room bytes, else 0.
uint32_t sid_fits(const uint8_t *p, size_t room) {
    if (room < 8)
        return 0;
    uint32_t n = 8u + 4u * p[1];
    return n <= room ? n : 0;
}

// A list whose stored count and room disagree: the smaller is taken and the record counted,
// so that a repair writes one consistent count.
uint32_t list_count(uint32_t stored, uint32_t room, bool verbose, uint32_t entry) {
    if (stored == room)
        return stored;
    problem(kBadSize, verbose, (int)(room * entry), (int)((uint64_t)stored * entry));
    return stored < room ? stored : room;
}

void decode_lists(Object &o, bool verbose) {
    switch (o.type) {
    case SampGroupObjectType: {
        const Bytes &m = o.val[SAMP_GROUP_ATTR_MEMBERS];
        uint32_t q = o.qual[SAMP_GROUP_ATTR_MEMBERS];
        uint32_t n = list_count(q, (uint32_t)m.size() / 4, verbose, 4);
        for (uint32_t i = 0; i < n; i++)
            o.rids.push_back(SampGet32(m.data(), 4 * i));
        break;
    }
    case SampMembershipObjectType: {
        const Bytes &m = o.val[SAMP_MEMBERSHIP_ATTR_RID_LIST];
        uint32_t q = o.qual[SAMP_MEMBERSHIP_ATTR_RID_LIST];
        uint32_t n = list_count(q, (uint32_t)m.size() / 4, verbose, 4);
        for (uint32_t i = 0; i < n; i++)
            o.rids.push_back(SampGet32(m.data(), 4 * i));
        break;
    }
    case SampAliasObjectType: {
        const Bytes &m = o.val[SAMP_ALIAS_ATTR_MEMBERS];
        size_t off = 0;
        for (uint32_t i = 0; i < o.qual[SAMP_ALIAS_ATTR_MEMBERS]; i++) {
            uint32_t n = sid_fits(m.data() + off, m.size() - off);
            if (n == 0) {
                o.members_cut = true; // the validation counts it and keeps the members before
                break;
            }
            o.sids.emplace_back(m.begin() + (long)off, m.begin() + (long)(off + n));
            off += n;
        }
        break;
    }
    case SampUserObjectType: {
        const Bytes &g = o.val[SAMP_USER_ATTR_GROUPS];
        uint32_t n = list_count(o.qual[SAMP_USER_ATTR_GROUPS], (uint32_t)g.size() / 8, verbose, 8);
        for (uint32_t i = 0; i < n; i++)
            o.groups.push_back({SampGet32(g.data(), 8 * i), SampGet32(g.data(), 8 * i + 4)});
        // A bitmap shorter than its units: the missing units allow no hour.
        uint32_t units = o.qual[SAMP_USER_ATTR_LOGON_HOURS] & 0xFFFFu;
        Bytes &h = o.val[SAMP_USER_ATTR_LOGON_HOURS];
        if (units != 0 && h.size() < units / 8) {
            problem(kBadSize, verbose, (int)h.size(), (int)(units / 8));
            h.resize(units / 8, 0);
        }
        break;
    }
    case SampAccountObjectType: {
        const Bytes &p = o.val[SAMP_ACCOUNT_ATTR_PRIVILEGE];
        if (p.size() < 8)
            break;
        o.privilege_control = SampGet32(p.data(), 4);
        uint32_t n = list_count(SampGet32(p.data(), 0), (uint32_t)(p.size() - 8) / 12, verbose, 12);
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *e = p.data() + 8 + 12 * i;
            o.privileges.push_back({SampGet32(e, 0), (int32_t)SampGet32(e, 4), SampGet32(e, 8)});
        }
        break;
    }
    case SampTrustObjectType: {
        const Bytes &s = o.val[SAMP_TRUST_ATTR_SERVER_LIST];
        uint32_t q = o.qual[SAMP_TRUST_ATTR_SERVER_LIST];
        if (q == 0)
            break;
        uint32_t n = list_count(q, (uint32_t)s.size() / 8, verbose, 8);
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *e = s.data() + 8 * i;
            TrustServer t{SampGet16(e, 0), SampGet16(e, 2), {}};
            uint32_t off = SampGet32(e, 4);
            if (off > s.size() || t.length > s.size() - off) {
                problem(kBadSize, verbose, (int)s.size(), (int)((uint64_t)off + t.length));
                continue; // the name lies outside the value: the server is dropped
            }
            t.name.assign(s.begin() + off, s.begin() + off + t.length);
            o.servers.push_back(std::move(t));
        }
        break;
    }
    }
}

DecodeResult decode_siduname(const uint8_t *p, uint32_t length, uint32_t version, bool verbose,
                             Object *o) {
    bool prev = version == SAMP_REVISION_PREVIOUS;
    uint32_t least = prev ? 29 : 32;
    if (length < least) {
        problem(kBadSize, verbose, (int)length, (int)least);
        if (verbose)
            fputs(type_line(SampSidUNameObjectType), stdout);
        return kDropped;
    }
    // The current layout: 21 name bytes, 3 padding bytes, the SID.
    Bytes rec(p, p + length);
    if (prev)
        rec.insert(rec.begin() + kPrevSidUNameHeader, 3, 0);
    uint32_t n = rec[SAMP_SIDUNAME_SID + 1];
    uint64_t expected = (prev ? 29u : 32u) + 4ull * n;
    if (length != expected) {
        problem(kBadSize, verbose, (int)length, (int)expected);
        if (verbose) {
            fputs(type_line(SampSidUNameObjectType), stdout);
            PSID sid = (PSID)(rec.data() + SAMP_SIDUNAME_SID);
            if (length > expected && RtlValidSid(sid)) {
                fputs("The object SID is ", stdout);
                SepDumpSidToFile(stdout, sid);
            }
        }
        if (length < expected)
            return kDropped;
    }
    o->type = SampSidUNameObjectType;
    o->length = length;
    size_t nl = strnlen((const char *)rec.data(), SAMP_UNIX_NAME_MAX + 1);
    o->unix_name.assign((const char *)rec.data(),
                        nl > SAMP_UNIX_NAME_MAX ? SAMP_UNIX_NAME_MAX : nl);
    o->sid.assign(rec.begin() + SAMP_SIDUNAME_SID, rec.begin() + SAMP_SIDUNAME_SID + 8 + 4 * n);
    return length == expected ? kDecoded : kKeptTooLong;
}

} // namespace

uint32_t fixed_size(uint32_t type, uint32_t version) {
    if (type > SampMembershipObjectType)
        return 0;
    if (version == SAMP_REVISION_PREVIOUS)
        return kPrevious[type].fixed;
    if (version == SAMP_REVISION_CURRENT)
        return kCurrent[type].fixed;
    return 0;
}

uint32_t attribute_count(uint32_t type, uint32_t version) {
    if (type > SampMembershipObjectType)
        return 0;
    if (version == SAMP_REVISION_PREVIOUS)
        return kPrevious[type].attrs;
    return kCurrent[type].attrs;
}

const char *type_line(uint32_t type) {
    static const char *const lines[] = {
        "The object type is SampServerObjectType.\n",
        "The object type is SampDomainObjectType.\n",
        "The object type is SampGroupObjectType.\n",
        "The object type is SampAliasObjectType.\n",
        "The object type is SampUserObjectType.\n",
        "The object type is SampPolicyObjectType.\n",
        "The object type is SampAccountObjectType.\n",
        "The object type is SampTrustObjectType.\n",
        "The object type is SampSecretObjectType.\n",
        "The object type is SampMembershipObjectType.\n",
        "The object type is SampSidUNameObjectType.\n",
    };
    return type < 11 ? lines[type] : "";
}

uint32_t Object::id() const {
    switch (type) {
    case SampGroupObjectType:
        return u32(SAMP_GROUP_RID);
    case SampAliasObjectType:
        return u32(SAMP_ALIAS_RID);
    case SampUserObjectType:
        return u32(SAMP_USER_RID);
    case SampPolicyObjectType:
        return SAMP_POLICY_IID;
    case SampAccountObjectType:
        return u32(SAMP_ACCOUNT_IID);
    case SampTrustObjectType:
        return u32(SAMP_TRUST_IID);
    case SampSecretObjectType:
        return u32(SAMP_SECRET_IID);
    case SampMembershipObjectType:
        return u32(SAMP_MEMBERSHIP_IID);
    }
    return 0;
}

DecodeResult decode_record(uint32_t type, const uint8_t *p, uint32_t length, uint32_t version,
                           bool verbose, Object *o) {
    if (type == SampSidUNameObjectType)
        return decode_siduname(p, length, version, verbose, o);
    if (type > SampMembershipObjectType)
        return kDropped;
    uint32_t fixed = fixed_size(type, version), n = attribute_count(type, version);
    if (length < fixed) {
        problem(kBadSize, verbose, (int)length, (int)fixed);
        if (verbose)
            fputs(type_line(type), stdout);
        return kDropped;
    }
    uint32_t head = fixed + 12 * n;
    if (length < head) {
        size_report(type, p, length, head, true, version, verbose);
        return kDropped;
    }
    uint64_t expected = head;
    for (uint32_t i = 0; i < n; i++)
        expected += round4(SampGet32(p, fixed + 12 * i + 4));
    DecodeResult result = kDecoded;
    if (expected != length) {
        size_report(type, p, length, expected, true, version, verbose);
        if (length < expected)
            return kDropped;
        result = kKeptTooLong;
    }
    uint32_t area = length - head;
    uint64_t prev_end = 0;
    for (uint32_t i = 0; i < n; i++) {
        int32_t off = (int32_t)SampGet32(p, fixed + 12 * i);
        uint32_t len = SampGet32(p, fixed + 12 * i + 4);
        if (off < 0 || (uint64_t)off < prev_end || (uint64_t)off + len > area) {
            problem(kBadPacking, verbose);
            return kDropped;
        }
        prev_end = (uint64_t)off + len;
    }
    o->type = type;
    o->length = length;
    map_fixed(type, p, version, o->fixed);
    if (type == SampGroupObjectType && version == SAMP_REVISION_PREVIOUS)
        o->admin_group = p[8] != 0;
    uint32_t all = kCurrent[type].attrs;
    o->val.assign(all, Bytes());
    o->qual.assign(all, 0);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t off = SampGet32(p, fixed + 12 * i), len = SampGet32(p, fixed + 12 * i + 4);
        o->val[i].assign(p + head + off, p + head + off + len);
        o->qual[i] = SampGet32(p, fixed + 12 * i + 8);
    }
    if (type == SampSecretObjectType) {
        // A value's Length is its Qualifier, at most the stored (maximum) length.
        for (uint32_t a : {2u, 3u})
            if (o->qual[a] > o->val[a].size())
                o->qual[a] = (uint32_t)o->val[a].size();
    }
    decode_lists(*o, verbose);
    return result;
}

} // namespace fsck
