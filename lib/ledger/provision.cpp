// A new accounts database with the default objects of this server's role, and the account
// upkeep of ledgerctl: a new user, a new password. Changes of several records take their RIDs
// first (the domain object rewritten), then store records, then write the tables, then fix the
// counts; a record update is one replacement.
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "ledger/ledger_defaults.h"
#include "samp.h"
#include "secstore/security.h"

using namespace ledger;

namespace {

Bytes sid_rid(const Bytes &domain, uint32_t rid) {
    Bytes s = domain;
    s[1]++;
    s.resize(s.size() + 4);
    SampPut32(s.data(), (uint32_t)s.size() - 4, rid);
    return s;
}

// ---- Default security descriptors --------------------------------------------------------

const GENERIC_MAPPING kServerMap = {0x20010, 0x2000E, 0x20021, 0xF003F};
const GENERIC_MAPPING kDomainMap = {0x20084, 0x2047A, 0x20301, 0xF07FF};
const GENERIC_MAPPING kGroupMap = {0x20010, 0x2000E, 0x20001, 0xF001F};
const GENERIC_MAPPING kAliasMap = {0x20004, 0x20013, 0x20008, 0xF001F};
const GENERIC_MAPPING kUserMap = {0x2031A, 0x20044, 0x20041, 0xF07FF};
const GENERIC_MAPPING kPolicyMap = {0x20006, 0x207F8, 0x20801, 0xF0FFF};
const GENERIC_MAPPING kAccountMap = {0x20001, 0x2000E, 0x20000, 0xF000F};

} // namespace

// A default descriptor: owner and group Administrators (LSA kinds: group Local System), one
// allowed ACE per row mapped through the kind's mapping, and for the SAM kinds the audit ACE.
NTSTATUS ledger::build_sd(const std::vector<AceRow> &aces, const GENERIC_MAPPING &map, bool sam,
                          Bytes &out) {
    SECURITY_DESCRIPTOR sd;
    NTSTATUS s = RtlCreateSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    if (s)
        return s;
    uint32_t dsize = 8;
    for (const AceRow &a : aces)
        dsize += 16 + 4 * a.sid[1];
    Bytes dacl(dsize), sacl(24 + 4 * 1);
    Bytes world = sid_bytes(SeWorldSid);
    if ((s = RtlCreateAcl((PACL)dacl.data(), dsize, ACL_REVISION)) != 0)
        return s;
    for (AceRow a : aces) {
        uint32_t m = a.mask;
        RtlMapGenericMask(&m, &map);
        if ((s = RtlAddAccessAllowedAce((PACL)dacl.data(), ACL_REVISION, m, a.sid.data())) != 0)
            return s;
    }
    RtlSetOwnerSecurityDescriptor(&sd, SeAliasAdminsSid, 0);
    RtlSetGroupSecurityDescriptor(&sd, sam ? SeAliasAdminsSid : SeLocalSystemSid, 0);
    RtlSetDaclSecurityDescriptor(&sd, 1, (PACL)dacl.data(), 0);
    if (sam) {
        if ((s = RtlCreateAcl((PACL)sacl.data(), (uint32_t)sacl.size(), ACL_REVISION)) != 0 ||
            (s = RtlAddAuditAccessAce((PACL)sacl.data(), ACL_REVISION,
                                      (map.GenericWrite & 0xFEF8FFFFu) | 0x01050000u, world.data(),
                                      1, 1)) != 0)
            return s;
        RtlSetSaclSecurityDescriptor(&sd, 1, (PACL)sacl.data(), 0);
    }
    uint32_t len = 0;
    s = RtlAbsoluteToSelfRelativeSD(&sd, nullptr, &len);
    if (s != 0xC0000023 || len == 0)
        return s ? s : kUnsuccessful;
    out.assign(len, 0);
    return RtlAbsoluteToSelfRelativeSD(&sd, out.data(), &len);
}

namespace {

struct Defaults {
    bool controller;
    Bytes D, builtin, world, admins, users, guests, power, acctops, srvops, printops, backops,
        system, operators;
    Bytes sd[12];
};

Bytes alias_sid(uint32_t rid) {
    Bytes b = sid_bytes(SeAliasAdminsSid);
    SampPut32(b.data(), 12, rid);
    return b;
}

NTSTATUS user_sd(const Defaults &df, uint32_t rid, Bytes &out) {
    return build_sd({{df.world, 0x2035B}, {df.admins, 0xF07FF}, {sid_rid(df.D, rid), 0x20044}},
                    kUserMap, true, out);
}

NTSTATUS build_defaults(Defaults &df, const Bytes &D, bool controller) {
    df.controller = controller;
    df.D = D;
    df.world = sid_bytes(SeWorldSid);
    df.admins = sid_bytes(SeAliasAdminsSid);
    df.builtin = df.admins;
    df.builtin[1] = 1;
    df.builtin.resize(12);
    df.users = alias_sid(545);
    df.guests = alias_sid(546);
    df.power = alias_sid(547);
    df.acctops = alias_sid(548);
    df.srvops = alias_sid(549);
    df.printops = alias_sid(550);
    df.backops = alias_sid(551);
    df.system = sid_bytes(SeLocalSystemSid);
    df.operators = controller ? df.acctops : df.power;
    NTSTATUS s;
    if ((s = build_sd({{df.world, 0x20031}, {df.admins, 0xF003F}}, kServerMap, true, df.sd[0])) ||
        (s = build_sd({{df.world, 0x20385}, {df.admins, 0x207C5}}, kDomainMap, true, df.sd[1])) ||
        // Users may add aliases (local groups) to the account domain; groups and users are made
        // only by administrators and operators.
        (s = build_sd({{df.world, 0x20385},
                       {df.users, 0x203C5},
                       {df.admins, 0xF07FF},
                       {df.power, 0x203D5},
                       {df.acctops, 0x203F5}},
                      kDomainMap, true, df.sd[2])) ||
        (s = build_sd({{df.world, 0x2000C}, {df.admins, 0xF001F}}, kAliasMap, true, df.sd[3])) ||
        (s = build_sd({{df.world, 0x2000C}, {df.admins, 0xF001F}, {df.operators, 0xF001F}},
                      kAliasMap, true, df.sd[5])) ||
        (s = build_sd({{df.world, 0x2000C},
                       {df.admins, 0xF001F},
                       {df.acctops, 0xF001F},
                       {df.power, 0xF001F}},
                      kAliasMap, true, df.sd[4])) ||
        (s = build_sd({{df.world, 0x20011}, {df.admins, 0xF001F}}, kGroupMap, true, df.sd[6])) ||
        (s = build_sd({{df.world, 0x20011}, {df.admins, 0xF001F}, {df.operators, 0xF001F}},
                      kGroupMap, true, df.sd[7])) ||
        (s = user_sd(df, 500, df.sd[8])) ||
        (s = build_sd({{df.world, 0x2031B}, {df.admins, 0xF07FF}, {df.operators, 0xF07FF}},
                      kUserMap, true, df.sd[9])) ||
        (s = build_sd({{df.world, 0x20000000}, {df.admins, 0x10000000}}, kPolicyMap, false,
                      df.sd[10])) ||
        (s = build_sd({{df.world, 0x20000000}, {df.admins, 0x10010000}}, kAccountMap, false,
                      df.sd[11])))
        return s;
    return 0;
}

// ---- Names of the built-in objects -----------------------------------------------------

struct Text {
    uint32_t id;
    const char *english;
};
const Text kTexts[] = {
    {0x2000, "Administrator"},
    {0x2001, "Guest"},
    {0x2002, "Domain Admins"},
    {0x2003, "Domain Users"},
    {0x2005, "Administrators"},
    {0x2006, "Server Operators"},
    {0x2007, "Power Users"},
    {0x2008, "Users"},
    {0x2009, "Guests"},
    {0x200A, "Account Operators"},
    {0x200B, "Print Operators"},
    {0x200C, "Backup Operators"},
    {0x200D, "Replicator"},
    {0x200E, "Domain Guests"},
    {0x2100, "Built-in account for administering the computer/domain"},
    {0x2101, "Built-in account for guest access to the computer/domain"},
    {0x2102, "Designated administrators of the domain"},
    {0x2103, "All domain users"},
    {0x2105, "Members can fully administer the computer/domain"},
    {0x2106, "Members can administer domain servers"},
    {0x2107, "Members can share directories and printers"},
    {0x2108, "Ordinary users"},
    {0x2109, "Users granted guest access to the computer/domain"},
    {0x210A, "Members can administer domain user and group accounts"},
    {0x210B, "Members can administer domain printers"},
    {0x210C, "Members can bypass file security to back up files"},
    {0x210D, "Supports file replication in a domain"},
    {0x210E, "All domain guests"},
};

std::string sam_text(uint32_t id) {
    // The message library ends the process on a missing text: ask it only when it is installed.
    std::string dll = std::string(getozkpath()) + "/shares/qvu/system32/samsrv.dll";
    struct stat st;
    if (stat(dll.c_str(), &st) == 0) {
        char *t = GetSamMessageString(id);
        if (t) {
            std::string r = t;
            lmfree(t);
            return r;
        }
    }
    for (const Text &t : kTexts)
        if (t.id == id)
            return t.english;
    return std::string();
}

// ---- Records -----------------------------------------------------------------------------

struct Builder {
    uint32_t type;
    Bytes fixed;
    std::vector<Bytes> vals;
    std::vector<uint32_t> quals;
    explicit Builder(uint32_t t)
        : type(t), fixed(SampObjectInformation[t].FixedLength),
          vals(SampObjectInformation[t].AttributeCount),
          quals(SampObjectInformation[t].AttributeCount) {}
    void set(uint32_t i, const Bytes &v, uint32_t q = 0) {
        vals[i] = v;
        quals[i] = q;
    }
    void text(uint32_t i, const std::string &s) { vals[i].assign(s.begin(), s.end()); }
    NTSTATUS encode(Record &out) {
        SAMP_VALUE v[SAMP_MAX_ATTRIBUTES];
        for (size_t i = 0; i < vals.size(); i++)
            v[i] = {vals[i].data(), (uint32_t)vals[i].size(), quals[i]};
        out.clear();
        return SampEncodeRecord(type, fixed.data(), v, &out.data, &out.length);
    }
};

Bytes u32list(std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    Bytes b(4 * v.size());
    for (size_t i = 0; i < v.size(); i++)
        SampPut32(b.data(), (uint32_t)(4 * i), v[i]);
    return b;
}

Bytes sidlist(std::vector<Bytes> v) {
    std::sort(v.begin(), v.end(), sid_less);
    Bytes b;
    for (const Bytes &s : v)
        b.insert(b.end(), s.begin(), s.end());
    return b;
}

struct Context {
    Defaults df;
    std::string server, account_name, primary_name;
    Bytes primary_sid;
    int32_t now;
    uint32_t role = 3;
};

// Stores a record of domain d and enters it in the tables.
NTSTATUS store(uint32_t d, Builder &b, uint32_t id, const std::string &name, const Bytes *sid,
               uint32_t uac = 0, uint32_t dsize = 0) {
    Record r;
    NTSTATUS s = b.encode(r);
    if (s)
        return s;
    uint32_t key;
    uint32_t bs = BlobStore(SampDefinedDomains[d].BlobHandle, b.type, r.length, r.data, 0, &key);
    if (bs)
        return blob_status(bs);
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), (char *)name.data()};
    switch (b.type) {
    case SampDomainObjectType:
        return SampAddEntryByRid(d, 0, (int32_t)key, b.type, 0, 0, nullptr);
    case SampGroupObjectType:
    case SampAliasObjectType:
    case SampUserObjectType:
        SampTransactionWithinDomain = 1;
        SampTransactionDomainIndex = d;
        s = SampAddEntryByRid(d, id, (int32_t)key, b.type, uac, dsize, &n);
        SampTransactionWithinDomain = 0;
        if (s)
            return s;
        return SampAddRidOrIidByNameOrSid(d, &n, nullptr, b.type, id);
    case SampPolicyObjectType:
        return SampAddEntryByIid(d, id, (int32_t)key, b.type);
    default:
        if ((s = SampAddEntryByIid(d, id, (int32_t)key, b.type)) != 0)
            return s;
        return SampAddRidOrIidByNameOrSid(d, sid ? nullptr : &n, sid ? (PSID)sid->data() : nullptr,
                                          b.type, id);
    }
}

Builder domain_object(const Context &c, bool builtin, uint32_t users, uint32_t groups,
                      uint32_t aliases, uint32_t accounts) {
    Builder b(SampDomainObjectType);
    uint8_t *f = b.fixed.data();
    SampPut32(f, SAMP_DOMAIN_REVISION, SAMP_REVISION_CURRENT);
    uint32_t mc = c.role == 3 ? 1 : 0;
    SampPut32(f, SAMP_DOMAIN_MODIFIED_COUNT, mc);
    SampPut32(f, SAMP_DOMAIN_MODIFIED_AT_PROMOTION, mc);
    SampPut32(f, SAMP_DOMAIN_CREATION_TIME, (uint32_t)c.now);
    SampPut32(f, SAMP_DOMAIN_MAX_PASSWORD_AGE, 0xFFC8A100u);
    SampPut32(f, SAMP_DOMAIN_FORCE_LOGOFF, 0x80000000u);
    SampPut32(f, SAMP_DOMAIN_LOCKOUT_DURATION, (uint32_t)-1800);
    SampPut32(f, SAMP_DOMAIN_LOCKOUT_WINDOW, (uint32_t)-1800);
    SampPut32(f, SAMP_DOMAIN_USER_COUNT, users);
    SampPut32(f, SAMP_DOMAIN_GROUP_COUNT, groups);
    SampPut32(f, SAMP_DOMAIN_ALIAS_COUNT, aliases);
    SampPut32(f, SAMP_DOMAIN_ACCOUNT_COUNT, accounts);
    SampPut32(f, SAMP_DOMAIN_NEXT_RID, 1000);
    SampPut32(f, SAMP_DOMAIN_NEXT_IID, 1000);
    SampPut32(f, SAMP_DOMAIN_SERVER_STATE, 1);
    SampPut32(f, SAMP_DOMAIN_SERVER_ROLE, c.role);
    f[SAMP_DOMAIN_UAS_COMPATIBILITY] = 1;
    b.set(SAMP_DOMAIN_ATTR_SD, c.df.sd[builtin ? 1 : 2], SAMP_SD_QUALIFIER);
    b.set(SAMP_DOMAIN_ATTR_SID, builtin ? c.df.builtin : c.df.D);
    b.text(SAMP_DOMAIN_ATTR_REPLICA, c.server);
    return b;
}

Builder group_object(const Context &c, uint32_t rid, uint32_t nameid, uint32_t member) {
    Builder b(SampGroupObjectType);
    SampPut32(b.fixed.data(), SAMP_GROUP_REVISION, SAMP_REVISION_CURRENT);
    SampPut32(b.fixed.data(), SAMP_GROUP_RID, rid);
    SampPut32(b.fixed.data(), SAMP_GROUP_ATTRIBUTES, 7);
    b.fixed[SAMP_GROUP_ADMIN_COUNT] = rid == 512 ? 1 : 0;
    b.set(SAMP_GROUP_ATTR_SD, c.df.sd[rid == 512 ? 6 : 7], SAMP_SD_QUALIFIER);
    std::string name = sam_text(nameid), comment = sam_text(nameid + 0x100);
    b.text(SAMP_GROUP_ATTR_NAME, name);
    b.text(SAMP_GROUP_ATTR_COMMENT, comment);
    b.set(SAMP_GROUP_ATTR_MEMBERS, u32list({member}), 1);
    return b;
}

NTSTATUS add_group(const Context &c, uint32_t rid, uint32_t nameid, uint32_t member) {
    Builder b = group_object(c, rid, nameid, member);
    std::string name = sam_text(nameid), comment = sam_text(nameid + 0x100);
    return store(FILE_ACCOUNT, b, rid, name, nullptr, 0,
                 SampDisplayInformationSize(SampGroupObjectType, 0, (uint32_t)name.size(), 0,
                                            (uint32_t)comment.size()));
}

Builder alias_object(const Context &c, uint32_t rid, uint32_t nameid, std::vector<Bytes> members) {
    Builder b(SampAliasObjectType);
    SampPut32(b.fixed.data(), SAMP_ALIAS_RID, rid);
    b.set(SAMP_ALIAS_ATTR_SD,
          c.df.sd[rid == 545 || rid == 546 ? 4
                  : rid == 552             ? 5
                                           : 3],
          SAMP_SD_QUALIFIER);
    std::string name = sam_text(nameid), comment = sam_text(nameid + 0x100);
    b.text(SAMP_ALIAS_ATTR_NAME, name);
    b.text(SAMP_ALIAS_ATTR_COMMENT, comment);
    b.set(SAMP_ALIAS_ATTR_MEMBERS, sidlist(members), (uint32_t)members.size());
    return b;
}

NTSTATUS add_alias(const Context &c, uint32_t rid, uint32_t nameid, std::vector<Bytes> members) {
    Builder b = alias_object(c, rid, nameid, std::move(members));
    std::string name = sam_text(nameid), comment = sam_text(nameid + 0x100);
    return store(FILE_BUILTIN, b, rid, name, nullptr, 0,
                 SampDisplayInformationSize(SampAliasObjectType, 0, (uint32_t)name.size(), 0,
                                            (uint32_t)comment.size()));
}

struct UserRow {
    uint32_t rid;
    std::string name, comment;
    uint32_t primary;
    uint32_t uac;
    uint16_t admin_count;
    int32_t password_set;
    std::vector<uint32_t> groups;
    Bytes sd;
    Bytes ntpwd, lmpwd;
};

NTSTATUS build_user(const UserRow &u, Builder &b) {
    uint8_t *f = b.fixed.data();
    SampPut32(f, SAMP_USER_REVISION, SAMP_REVISION_CURRENT);
    SampPut32(f, SAMP_USER_PASSWORD_LAST_SET, (uint32_t)u.password_set);
    SampPut32(f, SAMP_USER_ACCOUNT_EXPIRES, LEDGER_TIME_NEVER);
    SampPut32(f, SAMP_USER_RID, u.rid);
    SampPut32(f, SAMP_USER_PRIMARY_GROUP, u.primary);
    SampPut32(f, SAMP_USER_ACCOUNT_CONTROL, u.uac);
    SampPut16(f, SAMP_USER_ADMIN_COUNT, u.admin_count);
    b.set(SAMP_USER_ATTR_SD, u.sd, SAMP_SD_QUALIFIER);
    b.text(SAMP_USER_ATTR_ACCOUNT_NAME, u.name);
    b.text(SAMP_USER_ATTR_ADMIN_COMMENT, u.comment);
    b.set(SAMP_USER_ATTR_LOGON_HOURS, Bytes(21, 0xFF), 168);
    std::vector<uint32_t> g = u.groups;
    std::sort(g.begin(), g.end());
    Bytes gl(8 * g.size());
    for (size_t i = 0; i < g.size(); i++) {
        SampPut32(gl.data(), (uint32_t)(8 * i), g[i]);
        SampPut32(gl.data(), (uint32_t)(8 * i + 4), 7);
    }
    b.set(SAMP_USER_ATTR_GROUPS, gl, (uint32_t)g.size());
    b.set(SAMP_USER_ATTR_DBCS_PWD, u.lmpwd);
    b.set(SAMP_USER_ATTR_MBSCHAR_PWD, u.ntpwd);
    return 0;
}

// The default Administrator (500, with the NT one-way password enciphered by its RID) or Guest.
NTSTATUS user_row(const Context &c, uint32_t rid, const uint8_t *admin_ntowf, UserRow &u) {
    bool dc = c.df.controller;
    if (rid == 500) {
        u = UserRow{500,   sam_text(0x2000), sam_text(0x2100), 513,       0x210,  2,
                    c.now, {512, 513},       c.df.sd[8],       Bytes(16), Bytes()};
        uint32_t r500 = 500;
        // A backup controller's comes with the first sync.
        if (!admin_ntowf) {
            u.ntpwd.clear();
            return 0;
        }
        return SystemFunction026(admin_ntowf, &r500, u.ntpwd.data());
    }
    if (rid != 501)
        return kInvalidParameter;
    u = UserRow{501, sam_text(0x2001),   sam_text(0x2101), dc ? 514u : 546u, 0x211,  0,
                0,   {dc ? 514u : 546u}, c.df.sd[9],       Bytes(),          Bytes()};
    return 0;
}

NTSTATUS add_user(const UserRow &u) {
    Builder b(SampUserObjectType);
    build_user(u, b);
    return store(FILE_ACCOUNT, b, u.rid, u.name, nullptr, u.uac,
                 SampDisplayInformationSize(SampUserObjectType, u.uac, (uint32_t)u.name.size(), 0,
                                            (uint32_t)u.comment.size()));
}

Builder account_object(const Context &c, const Bytes &sid, uint32_t iid, uint32_t access,
                       std::vector<uint32_t> privs, uint32_t attributes) {
    Builder b(SampAccountObjectType);
    uint8_t *f = b.fixed.data();
    SampPut32(f, SAMP_ACCOUNT_PAGED_POOL, 0x2000000);
    SampPut32(f, SAMP_ACCOUNT_NONPAGED_POOL, 0x100000);
    SampPut32(f, SAMP_ACCOUNT_MIN_WORKING_SET, 0x10000);
    SampPut32(f, SAMP_ACCOUNT_MAX_WORKING_SET, 0xF000000);
    SampPut32(f, SAMP_ACCOUNT_PAGEFILE, 0xF000000);
    SampPut32(f, SAMP_ACCOUNT_SYSTEM_ACCESS, access);
    SampPut32(f, SAMP_ACCOUNT_IID, iid);
    b.set(SAMP_ACCOUNT_ATTR_SD, c.df.sd[11], SAMP_SD_QUALIFIER);
    b.set(SAMP_ACCOUNT_ATTR_SID, sid);
    std::sort(privs.begin(), privs.end());
    Bytes p(8 + 12 * privs.size());
    SampPut32(p.data(), 0, (uint32_t)privs.size());
    for (size_t i = 0; i < privs.size(); i++) {
        SampPut32(p.data(), (uint32_t)(8 + 12 * i), privs[i]);
        SampPut32(p.data(), (uint32_t)(16 + 12 * i), attributes);
    }
    b.set(SAMP_ACCOUNT_ATTR_PRIVILEGE, p, (uint32_t)privs.size());
    return b;
}

NTSTATUS add_account(const Context &c, const Bytes &sid, uint32_t iid, uint32_t access,
                     std::vector<uint32_t> privs, uint32_t attributes) {
    Builder b = account_object(c, sid, iid, access, std::move(privs), attributes);
    return store(FILE_ACCOUNT, b, iid, std::string(), &sid);
}

Builder membership_object(const Bytes &sid, uint32_t iid, uint32_t alias) {
    Builder b(SampMembershipObjectType);
    SampPut32(b.fixed.data(), SAMP_MEMBERSHIP_IID, iid);
    b.set(SAMP_MEMBERSHIP_ATTR_SID, sid);
    b.set(SAMP_MEMBERSHIP_ATTR_RID_LIST, u32list({alias}), 1);
    return b;
}

NTSTATUS add_membership(const Bytes &sid, uint32_t iid, uint32_t alias) {
    Builder b = membership_object(sid, iid, alias);
    return store(FILE_BUILTIN, b, iid, std::string(), &sid);
}

Builder policy_object(const Context &c) {
    Builder b(SampPolicyObjectType);
    uint8_t *f = b.fixed.data();
    SampPut32(f, SAMP_POLICY_MAXIMUM_LOG_SIZE, 20480);
    SampPut32(f, SAMP_POLICY_AUDIT_RETENTION, 1);
    SampPut32(f, SAMP_POLICY_NEXT_AUDIT_RECORD, 1);
    SampPut32(f, SAMP_POLICY_MAX_AUDIT_EVENT_COUNT, 7);
    SampPut32(f, SAMP_POLICY_PAGED_POOL, 0x2000000);
    SampPut32(f, SAMP_POLICY_NONPAGED_POOL, 0x100000);
    SampPut32(f, SAMP_POLICY_MIN_WORKING_SET, 0x10000);
    SampPut32(f, SAMP_POLICY_MAX_WORKING_SET, 0xF000000);
    SampPut32(f, SAMP_POLICY_PAGEFILE, 0xF000000);
    SampPut32(f, SAMP_POLICY_MODIFIED_ID, 1);
    SampPut32(f, SAMP_POLICY_CREATION_TIME, (uint32_t)c.now);
    SampPut32(f, SAMP_POLICY_NEXT_POSIX_OFFSET, 0x200000);
    SampPut32(f, SAMP_POLICY_SERVER_ROLE, c.role);
    b.set(SAMP_POLICY_ATTR_SD, c.df.sd[10], SAMP_SD_QUALIFIER);
    b.text(SAMP_POLICY_ATTR_REPLICA_SOURCE, c.server);
    b.set(SAMP_POLICY_ATTR_PRIMARY_SID, c.primary_sid);
    b.text(SAMP_POLICY_ATTR_PRIMARY_NAME, c.primary_name);
    return b;
}

NTSTATUS add_policy(const Context &c) {
    Builder b = policy_object(c);
    return store(FILE_ACCOUNT, b, SAMP_POLICY_IID, std::string(), nullptr);
}

Builder server_object(const Context &c) {
    Builder b(SampServerObjectType);
    SampPut32(b.fixed.data(), SAMP_SERVER_REVISION_LEVEL, SAMP_SERVER_REVISION);
    b.set(SAMP_SERVER_ATTR_SD, c.df.sd[0], SAMP_SD_QUALIFIER);
    b.text(SAMP_SERVER_ATTR_DOMAIN_NAME, c.account_name);
    return b;
}

NTSTATUS add_server(const Context &c) {
    Builder b = server_object(c);
    Record r;
    NTSTATUS s = b.encode(r);
    if (s)
        return s;
    uint32_t key;
    uint32_t bs = BlobStore(SampRootBlobHandle, SampServerObjectType, r.length, r.data, 0, &key);
    if (bs)
        return blob_status(bs);
    SampPut32(SampRootTable.Entries, 0, key);
    SampRootHashesDirty |= 1u;
    return 0;
}

NTSTATUS add_uname(const Bytes &sid, const char *name) {
    MBSCHAR_STRING n{(uint16_t)strlen(name), (uint16_t)strlen(name), (char *)name};
    return SampAddSidUnixNamePair(&n, (PSID)sid.data());
}

NTSTATUS make_dir(const std::string &path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return kUnsuccessful;
    return 0;
}

NTSTATUS fill(Context &c, const uint8_t admin_ntowf[16]) {
    const Defaults &df = c.df;
    bool dc = df.controller;
    NTSTATUS s;
    uint32_t accounts = dc ? 6 : 4;
    Builder ad = domain_object(c, false, 2, 3, 0, accounts);
    Builder bd = domain_object(c, true, 0, 0, dc ? 8 : 6, 0);
    if ((s = store(FILE_ACCOUNT, ad, 0, std::string(), nullptr)) ||
        (s = store(FILE_BUILTIN, bd, 0, std::string(), nullptr)))
        return s;
    if ((s = add_group(c, 512, 0x2002, 500)) || (s = add_group(c, 513, 0x2003, 500)) ||
        (s = add_group(c, 514, 0x200E, 501)))
        return s;
    Bytes D500 = sid_rid(df.D, 500), D501 = sid_rid(df.D, 501), D512 = sid_rid(df.D, 512),
          D513 = sid_rid(df.D, 513), D514 = sid_rid(df.D, 514);
    if ((s = add_alias(c, 544, 0x2005,
                       dc ? std::vector<Bytes>{D500, D512} : std::vector<Bytes>{D500})) ||
        (s = add_alias(c, 545, 0x2008, dc ? std::vector<Bytes>{D513} : std::vector<Bytes>{})) ||
        (s = add_alias(c, 546, 0x2009, {dc ? D514 : D501})))
        return s;
    if (!dc && (s = add_alias(c, 547, 0x2007, {})))
        return s;
    if (dc && ((s = add_alias(c, 548, 0x200A, {})) || (s = add_alias(c, 549, 0x2006, {})) ||
               (s = add_alias(c, 550, 0x200B, {}))))
        return s;
    if ((s = add_alias(c, 551, 0x200C, {})) || (s = add_alias(c, 552, 0x200D, {})))
        return s;

    UserRow admin, guest;
    if ((s = user_row(c, 500, admin_ntowf, admin)) != 0)
        return s;
    s = add_user(admin);
    explicit_bzero(admin.ntpwd.data(), admin.ntpwd.size());
    if (s || (s = user_row(c, 501, nullptr, guest)) || (s = add_user(guest)))
        return s;
    if ((s = add_policy(c)))
        return s;
    if ((s = add_account(c, df.world, 0, 2, {23}, 3)) ||
        (s = add_account(c, df.admins, 544, 3,
                         {8, 17, 18, 12, 19, 24, 9, 20, 22, 11, 13, 14, 10, 15, 5}, 0)))
        return s;
    if (dc) {
        if ((s = add_account(c, df.acctops, 548, 1, {19}, 0)) ||
            (s = add_account(c, df.srvops, 549, 1, {17, 18, 12, 19, 24}, 0)) ||
            (s = add_account(c, df.printops, 550, 1, {19}, 0)))
            return s;
    } else if ((s = add_account(c, df.power, 547, 1, {17, 18, 12, 19, 24}, 0))) {
        return s;
    }
    if ((s = add_account(c, df.backops, 551, 1, {17, 18, 19}, 0)))
        return s;
    if ((s = add_membership(D500, 0, 544)))
        return s;
    if (dc) {
        if ((s = add_membership(D512, 1, 544)) || (s = add_membership(D513, 2, 545)) ||
            (s = add_membership(D514, 3, 546)))
            return s;
    } else if ((s = add_membership(D501, 1, 546))) {
        return s;
    }
    if ((s = add_server(c)))
        return s;
    struct {
        const Bytes *sid;
        const char *name;
        int when; // 0 always, 1 controller, 2 member
    } maps[] = {
        {&df.system, "root", 0},      {&df.admins, "ozkadmin", 0},  {&df.guests, "ozkguest", 0},
        {&df.acctops, "ozkadmin", 1}, {&df.srvops, "ozkadmin", 1},  {&df.printops, "ozkadmin", 1},
        {&df.power, "ozkadmin", 2},   {&df.backops, "ozkadmin", 0}, {&D500, "ozkadmin", 0},
        {&D501, "ozkguest", 0},       {&D512, "ozkadmin", 0},       {&D514, "ozkguest", 0}};
    for (const auto &m : maps) {
        if ((m.when == 1 && !dc) || (m.when == 2 && dc))
            continue;
        if ((s = add_uname(*m.sid, m.name)))
            return s;
    }
    return 0;
}

// Every table of the new files, and the change log's empty ring of 2048 entries.
NTSTATUS write_all_tables(BLOB_HANDLE chglog) {
    for (uint32_t d = 0; d < 2; d++)
        SampDefinedDomains[d].Dirty = 7;
    SampRootHashesDirty = 7;
    NTSTATUS s = store_flush_tables();
    if (s)
        return s;
    Bytes ring(2048 * 16, 0);
    for (uint32_t i = 0; i < 2048; i++)
        SampPut32(ring.data(), 16 * i, 0xFFFFFFFFu);
    return blob_status(BlobWriteHash(chglog, 0, (uint32_t)ring.size(), ring.data(), 0, 0, 3));
}

// The four files of a role: a new domain SID, or (a backup controller) the primary's with role
// 2, every ModifiedCount 0 and no Administrator password (the first sync brings it).
NTSTATUS provision(int controller, const uint8_t *admin_ntowf, const Bytes *backup_sid) {
    if (!SepVariableInitialization())
        return kInvalidParameter;
    if ((controller != 0) != is_controller())
        return kInvalidParameter; // the role must be the one lanman.ini gives
    std::string paths[FILE_COUNT];
    for (int i = 0; i < FILE_COUNT; i++) {
        paths[i] = file_path(i);
        if (paths[i].empty())
            return kInvalidParameter;
    }
    std::string root = getozkpath();
    NTSTATUS s;
    if ((s = make_dir(root + "/domains")) || (s = make_dir(root + "/datafiles")))
        return s;
    if (BlobLockStore(1, BLOB_LOCK_WRITE) != 0)
        return kUnsuccessful;
    struct stat st;
    for (const std::string &p : paths) {
        if (lstat(p.c_str(), &st) == 0) {
            BlobUnlockStore(1);
            return kNameCollision;
        }
    }
    // A journal left beside files that are gone belongs to them, never to the new ones.
    unlink(journal_path().c_str());
    Context c;
    c.now = (int32_t)time(nullptr);
    c.server = server_name();
    const char *dom = Ini_str_value(INI_DOMAIN);
    c.primary_name = dom ? dom : "";
    c.account_name = controller ? c.primary_name : c.server;
    uint32_t r[3];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r) {
        BlobUnlockStore(1);
        return kUnsuccessful;
    }
    Bytes D = {1, 4, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SampPut32(D.data(), 8, 21);
    for (int i = 0; i < 3; i++)
        SampPut32(D.data(), 12 + 4 * i, r[i]);
    if (backup_sid) {
        D = *backup_sid;
        c.role = 2;
    }
    if (controller)
        c.primary_sid = D;
    if ((s = build_defaults(c.df, D, controller)) != 0) {
        BlobUnlockStore(1);
        return s;
    }

    BLOB_HANDLE h[FILE_COUNT] = {};
    bool made[FILE_COUNT] = {};
    for (int i = 0; i < FILE_COUNT && s == 0; i++) {
        uint32_t b = BlobFileCreate(paths[i].c_str(), kFileBlobType[i], &h[i]);
        if (b) {
            h[i] = nullptr;
            s = blob_status(b);
        }
        made[i] = b == 0;
    }
    if (s == 0) {
        SampDefinedDomains[0].BlobHandle = h[FILE_BUILTIN];
        SampDefinedDomains[1].BlobHandle = h[FILE_ACCOUNT];
        SampRootBlobHandle = h[FILE_LSA];
        for (uint32_t d = 0; d < 2 && s == 0; d++) {
            if ((s = SampInitializeTable(&SampDefinedDomains[d].RidToKey, SAMP_TABLE_RID,
                                         SampTableSize(d ? 6 : 9))) ||
                (s = SampInitializeTable(&SampDefinedDomains[d].OtherToId, SAMP_TABLE_OTHER,
                                         SampTableSize(d ? 11 : 12))) ||
                (s = SampInitializeTable(&SampDefinedDomains[d].IidToKey, SAMP_TABLE_IID,
                                         SampTableSize(d ? 7 : 4))))
                break;
        }
        if (s == 0 && !(s = SampInitializeTable(&SampRootTable, SAMP_TABLE_ROOT, 1)) &&
            !(s = SampInitializeTable(&SampUNameToSidHashTable, SAMP_TABLE_UNAME,
                                      SampTableSize(12))) &&
            !(s = SampInitializeTable(&SampSidToUNameHashTable, SAMP_TABLE_SIDU,
                                      SampTableSize(12))))
            s = fill(c, admin_ntowf);
        if (s == 0)
            s = write_all_tables(h[FILE_CHGLOG]);
    }
    for (int i = 0; i < FILE_COUNT; i++)
        if (h[i])
            BlobFileClose(h[i]);
    SampDefinedDomains[0].BlobHandle = SampDefinedDomains[1].BlobHandle = nullptr;
    SampRootBlobHandle = nullptr;
    store_invalidate();
    if (s) {
        for (int i = 0; i < FILE_COUNT; i++)
            if (made[i])
                BlobFileDelete(paths[i].c_str());
        OZK_TRACE("ledger: provisioning failed, status 0x%08x\n", (unsigned)s);
    }
    BlobUnlockStore(1);
    return s;
}

} // namespace

extern "C" {

NTSTATUS LedgerProvision(int controller, const uint8_t admin_ntowf[16]) {
    if (!admin_ntowf)
        return kInvalidParameter;
    return provision(controller, admin_ntowf, nullptr);
}

NTSTATUS LedgerProvisionBackup(PSID domain_sid) {
    // An account domain SID: S-1-5-21 and three sub-authorities.
    const uint8_t *p = static_cast<const uint8_t *>(domain_sid);
    if (!domain_sid || !valid_sid(domain_sid) || p[1] != 4 || SampGet32(p, 8) != 21 ||
        memcmp(p + 2, "\0\0\0\0\0\5", 6) != 0)
        return kInvalidParameter;
    Bytes sid(p, p + 24);
    return provision(1, nullptr, &sid);
}

NTSTATUS LedgerAddUser(const char *name, const char *unix_name, uint32_t *rid_out) {
    if (!name || !unix_name || !*name || strlen(name) > SAMP_MAX_NAME ||
        strlen(unix_name) > SAMP_UNIX_NAME_MAX || !*unix_name)
        return kInvalidParameter;
    struct passwd pw, *res = nullptr;
    char pwbuf[2048];
    if (getpwnam_r(unix_name, &pw, pwbuf, sizeof pwbuf, &res) != 0 || !res)
        return kNoneMapped;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    MBSCHAR_STRING mn{(uint16_t)strlen(name), (uint16_t)(strlen(name) + 1), (char *)name};
    {
        // A builtin alias of the name would make the account ambiguous in the tools.
        StoreLock lk(false);
        if ((s = lk.status()) != 0)
            return s;
        if (SampLookupRidOrIidByNameOrSid(&mn, nullptr, FILE_BUILTIN, 0, nullptr, nullptr) == 0)
            return kUserExists;
    }
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    if ((s = create_account(SeAccountDomainHandle, SampUserObjectType, &mn, USER_NORMAL_ACCOUNT,
                            0xF07FF, &user, nullptr, &rid)) != 0)
        return s;
    handle_release(user);
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Bytes usid = sid_rid(sid_bytes(domain_sid(FILE_ACCOUNT)), rid);
    if ((s = add_uname(usid, unix_name)) != 0 || (s = store_flush_tables()) != 0)
        return s;
    if (rid_out)
        *rid_out = rid;
    return 0;
}

NTSTATUS LedgerAddMachine(const char *name, uint32_t uac, const uint8_t ntowf[16]) {
    if (!name || !*name || strlen(name) > 15 || !ntowf ||
        (uac != USER_WORKSTATION_TRUST_ACCOUNT && uac != USER_SERVER_TRUST_ACCOUNT))
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    std::string account = std::string(name) + "$";
    MBSCHAR_STRING mn{(uint16_t)account.size(), (uint16_t)(account.size() + 1), account.data()};
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    if ((s = create_account(SeAccountDomainHandle, SampUserObjectType, &mn, uac, 0xF07FF, &user,
                            nullptr, &rid)) != 0)
        return s;
    VOR_SAMPR_USER_INFO_BUFFER b{};
    b.Control = uac;
    s = SamSetInformationUser(user, 16, &b);
    handle_release(user);
    return s ? s : LedgerSetPassword(account.c_str(), ntowf, nullptr);
}

NTSTATUS LedgerSetPassword(const char *name, const uint8_t ntowf[16], const uint8_t *lmowf) {
    if (!name || !ntowf || strlen(name) > SAMP_MAX_NAME)
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    MBSCHAR_STRING mn{(uint16_t)strlen(name), (uint16_t)(strlen(name) + 1), (char *)name};
    uint32_t rid;
    {
        StoreLock lk(false);
        if ((s = lk.status()) != 0)
            return s;
        if (SampLookupRidOrIidByNameOrSid(&mn, nullptr, FILE_ACCOUNT, SampUserObjectType, &rid,
                                          nullptr) != 0)
            return kNoSuchUser;
    }
    SAMPR_HANDLE user = nullptr;
    if ((s = VorSamrOpenUser(SeAccountDomainHandle, 0xF07FF, rid, &user)) != 0)
        return s;
    VOR_SAMPR_USER_INFO_BUFFER b{};
    memcpy(b.Internal1.EncryptedNtOwfPassword, ntowf, 16);
    b.Internal1.NtPasswordPresent = 1;
    if (lmowf) {
        memcpy(b.Internal1.EncryptedLmOwfPassword, lmowf, 16);
        b.Internal1.LmPasswordPresent = 1;
    }
    s = SamSetInformationUser(user, 18, &b);
    explicit_bzero(&b, sizeof b);
    handle_release(user);
    return s;
}

} // extern "C"

// ---- The default records for the database checker ----------------------------------------

struct _SAMP_DEFAULTS {
    Context c;
};

namespace {

NTSTATUS encode_out(Builder &b, void **record, uint32_t *length) {
    if (!record || !length)
        return kInvalidParameter;
    Record r;
    NTSTATUS s = b.encode(r);
    if (s)
        return s;
    *record = r.data;
    *length = r.length;
    r.data = nullptr;
    return 0;
}

struct AccountRow {
    uint32_t alias; // 0: Everyone
    uint32_t iid, access;
    std::vector<uint32_t> privileges;
    uint32_t attributes;
};
const AccountRow kAccounts[] = {
    {0, 0, 2, {23}, 3},
    {544, 544, 3, {8, 17, 18, 12, 19, 24, 9, 20, 22, 11, 13, 14, 10, 15, 5}, 0},
    {547, 547, 1, {17, 18, 12, 19, 24}, 0},
    {548, 548, 1, {19}, 0},
    {549, 549, 1, {17, 18, 12, 19, 24}, 0},
    {550, 550, 1, {19}, 0},
    {551, 551, 1, {17, 18, 19}, 0},
};

} // namespace

extern "C" {

NTSTATUS SampBuildDefaultDescriptors(BOOLEAN controller, PSID domain,
                                     SAMP_DEFAULT_DESCRIPTOR rows[SAMP_DEFAULT_DESCRIPTORS]) {
    if (!domain || !rows || !SepVariableInitialization())
        return kInvalidParameter;
    Defaults df;
    NTSTATUS s = build_defaults(df, sid_bytes(domain), controller != 0);
    if (s)
        return s;
    memset(rows, 0, sizeof(SAMP_DEFAULT_DESCRIPTOR) * SAMP_DEFAULT_DESCRIPTORS);
    for (int i = 0; i < SAMP_DEFAULT_DESCRIPTORS; i++) {
        rows[i].Length = (uint32_t)df.sd[i].size();
        rows[i].Descriptor = static_cast<uint8_t *>(lmmalloc(df.sd[i].size()));
        if (!rows[i].Descriptor) {
            SampFreeDefaultDescriptors(rows);
            return 0xC0000017;
        }
        memcpy(rows[i].Descriptor, df.sd[i].data(), df.sd[i].size());
    }
    // The Administrator's own ACE closes the descriptor's last ACL (the DACL, after the SACL):
    // its SID ends the DACL, so the RID is the descriptor's last word of that ACL.
    SAMP_DEFAULT_DESCRIPTOR &u = rows[8];
    uint32_t dacl = SampGet32(u.Descriptor, 16);
    if (dacl + 4 <= u.Length) {
        uint32_t end = dacl + SampGet16(u.Descriptor, dacl + 2);
        if (end >= 4 && end <= u.Length) {
            u.RidOffset = end - 4;
            u.HasUserRid = 1;
        }
    }
    return 0;
}

void SampFreeDefaultDescriptors(SAMP_DEFAULT_DESCRIPTOR rows[SAMP_DEFAULT_DESCRIPTORS]) {
    if (!rows)
        return;
    for (int i = 0; i < SAMP_DEFAULT_DESCRIPTORS; i++) {
        if (rows[i].Descriptor)
            lmfree(rows[i].Descriptor);
        rows[i] = SAMP_DEFAULT_DESCRIPTOR{};
    }
}

NTSTATUS SampCreateDefaults(BOOLEAN controller, PSID domain, const char *server,
                            const char *account_domain, const char *primary_name, PSID primary_sid,
                            int32_t creation_time, uint32_t role, SAMP_DEFAULTS **out) {
    if (!domain || !out || (role != 2 && role != 3) || !SepVariableInitialization())
        return kInvalidParameter;
    auto *d = new (std::nothrow) _SAMP_DEFAULTS;
    if (!d)
        return 0xC0000017;
    NTSTATUS s = build_defaults(d->c.df, sid_bytes(domain), controller != 0);
    if (s) {
        delete d;
        return s;
    }
    d->c.server = server ? server : "";
    d->c.account_name = account_domain ? account_domain : "";
    d->c.primary_name = primary_name ? primary_name : "";
    if (primary_sid)
        d->c.primary_sid = sid_bytes(primary_sid);
    d->c.now = creation_time;
    d->c.role = role;
    *out = d;
    return 0;
}

void SampFreeDefaults(SAMP_DEFAULTS *d) {
    delete d;
}

NTSTATUS SampDefaultDomainRecord(const SAMP_DEFAULTS *d, BOOLEAN builtin, void **record,
                                 uint32_t *length) {
    if (!d)
        return kInvalidParameter;
    Builder b = domain_object(d->c, builtin != 0, 0, 0, 0, 0);
    return encode_out(b, record, length);
}

NTSTATUS SampDefaultGroupRecord(const SAMP_DEFAULTS *d, uint32_t rid, void **record,
                                uint32_t *length) {
    if (!d || rid < 512 || rid > 514)
        return kInvalidParameter;
    static const uint32_t names[3] = {0x2002, 0x2003, 0x200E};
    Builder b = group_object(d->c, rid, names[rid - 512], rid == 514 ? 501 : 500);
    return encode_out(b, record, length);
}

NTSTATUS SampDefaultAliasRecord(const SAMP_DEFAULTS *d, uint32_t rid, void **record,
                                uint32_t *length) {
    if (!d || rid < 544 || rid > 552)
        return kInvalidParameter;
    static const uint32_t names[9] = {0x2005, 0x2008, 0x2009, 0x2007, 0x200A,
                                      0x2006, 0x200B, 0x200C, 0x200D};
    const Defaults &df = d->c.df;
    bool dc = df.controller;
    std::vector<Bytes> members;
    if (rid == 544) {
        members.push_back(sid_rid(df.D, 500));
        if (dc)
            members.push_back(sid_rid(df.D, 512));
    } else if (rid == 545 && dc) {
        members.push_back(sid_rid(df.D, 513));
    } else if (rid == 546) {
        members.push_back(sid_rid(df.D, dc ? 514 : 501));
    }
    Builder b = alias_object(d->c, rid, names[rid - 544], members);
    return encode_out(b, record, length);
}

NTSTATUS SampDefaultUserRecord(const SAMP_DEFAULTS *d, uint32_t rid, const uint8_t *admin_ntowf,
                               void **record, uint32_t *length) {
    if (!d)
        return kInvalidParameter;
    UserRow u;
    NTSTATUS s = user_row(d->c, rid, admin_ntowf, u);
    if (s == 0) {
        Builder b(SampUserObjectType);
        build_user(u, b);
        s = encode_out(b, record, length);
        Bytes &pwd = b.vals[SAMP_USER_ATTR_MBSCHAR_PWD];
        if (!pwd.empty())
            explicit_bzero(pwd.data(), pwd.size());
    }
    if (!u.ntpwd.empty())
        explicit_bzero(u.ntpwd.data(), u.ntpwd.size());
    return s;
}

NTSTATUS SampDefaultPolicyRecord(const SAMP_DEFAULTS *d, void **record, uint32_t *length) {
    if (!d)
        return kInvalidParameter;
    Builder b = policy_object(d->c);
    return encode_out(b, record, length);
}

NTSTATUS SampDefaultAccountRecord(const SAMP_DEFAULTS *d, uint32_t alias, void **record,
                                  uint32_t *length) {
    if (!d)
        return kInvalidParameter;
    for (const AccountRow &a : kAccounts) {
        if (a.alias != alias)
            continue;
        Bytes sid = alias ? alias_sid(alias) : d->c.df.world;
        Builder b = account_object(d->c, sid, a.iid, a.access, a.privileges, a.attributes);
        return encode_out(b, record, length);
    }
    return kInvalidParameter;
}

NTSTATUS SampDefaultMembershipRecord(const SAMP_DEFAULTS *d, uint32_t rid, void **record,
                                     uint32_t *length) {
    if (!d)
        return kInvalidParameter;
    bool dc = d->c.df.controller;
    uint32_t iid, alias;
    switch (rid) {
    case 500:
        iid = 0, alias = 544;
        break;
    case 501:
        iid = 1, alias = 546;
        break;
    case 512:
        iid = 1, alias = 544;
        break;
    case 513:
        iid = 2, alias = 545;
        break;
    case 514:
        iid = 3, alias = 546;
        break;
    default:
        return kInvalidParameter;
    }
    if ((rid == 501 && dc) || (rid >= 512 && !dc))
        return kInvalidParameter; // the Guest's on member servers, the groups' on controllers
    Builder b = membership_object(sid_rid(d->c.df.D, rid), iid, alias);
    return encode_out(b, record, length);
}

NTSTATUS SampDefaultServerRecord(const SAMP_DEFAULTS *d, void **record, uint32_t *length) {
    if (!d)
        return kInvalidParameter;
    Builder b = server_object(d->c);
    return encode_out(b, record, length);
}

char *SampDefaultText(uint32_t id) {
    std::string t = sam_text(id);
    char *r = static_cast<char *>(lmmalloc(t.size() + 1));
    if (r)
        memcpy(r, t.c_str(), t.size() + 1);
    return r;
}

} // extern "C"
