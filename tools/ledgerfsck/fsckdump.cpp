// The dumps of -a, -b, -l and -c: every record of a database file in readable form, in list
// order, with the hash areas and record heads when verbose; the change log's ring and its
// deltas newest first. Names and lists print as far as they lie inside the record; password
// hashes and secret values print as their lengths only.
#include <string.h>
#include <time.h>

#include "fsck.h"
#include "secstore/security.h"

namespace fsck {

namespace {

void out(const void *p, size_t n) {
    if (n)
        fwrite(p, 1, n, stdout);
}

void num(const char *f, long v) {
    printf("\t\t%s:  %d\n", f, (int)v);
}
void unum(const char *f, uint32_t v) {
    printf("\t\t%s:  %u\n", f, v);
}
void bits(const char *f, uint32_t v) {
    printf("\t\t%s:  0x%x\n", f, v);
}
void boolean(const char *f, uint32_t v) {
    printf("\t\t%s:  %s\n", f, v ? "TRUE" : "FALSE");
}
void when(const char *f, int32_t v) {
    time_t t = v;
    char buf[64];
    const char *text = ctime_r(&t, buf);
    printf("\t\t%s:  %ld -- %s", f, (long)v, text ? text : "\n");
}
void counter(const char *f, const Object &o, uint32_t off) {
    printf("\t\t%s:  ", f);
    printf("(High) %d  , ", (int)o.s32(off + 4));
    printf("(Low) %u\n", o.u32(off));
}
void named(const char *f, const char *name) {
    printf("\t\t%s:  %s\n", f, name);
}
void corrupt(const char *f, long v) {
    printf("\t\t%s:  CORRUPT (%d)\n", f, (int)v);
}

// A SID as the security library prints it, when the bytes hold a whole one.
void sid_line(const uint8_t *p, size_t n) {
    if (!p || n < 8 || n < 8u + 4u * p[1]) {
        SepDumpSidToFile(stdout, nullptr);
        return;
    }
    SepDumpSidToFile(stdout, (PSID)p);
}
void sid_field(const char *f, const Bytes &b) {
    printf("\t\t%s:  ", f);
    sid_line(b.data(), b.size());
}

void string_field(const char *f, const Bytes &v) {
    uint16_t len = (uint16_t)v.size();
    printf("\t\t%s:\n", f);
    printf("\t\t\tLength:         %u\n", len);
    printf("\t\t\tMaximumLength:  %u\n", len);
    printf("\t\t\tBuffer:         ");
    out(v.data(), len < v.size() ? len : v.size());
    printf("\n");
}

// A hidden value (password hashes and histories): only its lengths.
void hidden_field(const char *f, const Bytes &v) {
    uint16_t len = (uint16_t)v.size();
    printf("\t\t%s:\n", f);
    printf("\t\t\tLength:         %u\n", len);
    printf("\t\t\tMaximumLength:  %u\n", len);
    printf("\t\t\tBuffer:         \n");
}

void rid_list(const char *f, uint32_t used, const std::vector<uint32_t> &rids) {
    printf("\t\t%s:  (UsedCount = %d)", f, (int)used);
    for (size_t i = 0; i < rids.size(); i++) {
        if (i % 6 == 0)
            printf("\n\t\t\t");
        printf("%08x ", rids[i]);
    }
    printf("\n");
}

// ---- Security descriptors, read with every offset checked against the value ----------------

void acl_dump(const Bytes &v, uint32_t off) {
    if (off + 8 > v.size())
        return;
    const uint8_t *a = v.data() + off;
    uint32_t size = SampGet16(a, 2), count = SampGet16(a, 4);
    uint32_t end = off + size > v.size() ? (uint32_t)v.size() : off + size;
    uint32_t pos = off + 8;
    for (uint32_t i = 0; i < count && pos + 4 <= end; i++) {
        const uint8_t *e = v.data() + pos;
        uint32_t type = e[0], asize = SampGet16(e, 2);
        if (asize < 4 || pos + asize > end)
            break;
        switch (type) {
        case 0:
            printf("\t\t\t\tAccess Allowed Ace:");
            break;
        case 1:
            printf("\t\t\t\tAccess Denied Ace: ");
            break;
        case 2:
            printf("\t\t\t\tAudit Ace:         ");
            break;
        case 3:
            printf("\t\t\t\tAlarm Ace:         ");
            break;
        default:
            printf("\t\t\t\tACE of Unknown Type, %d\n", (int)type);
            pos += asize;
            continue;
        }
        printf("  (Size = %d)\n", (int)asize);
        printf("\t\t\t\t\tFlags:       0x%02x\n", e[1]);
        printf("\t\t\t\t\tAccessMask:  0x%08x\n", asize >= 8 ? SampGet32(e, 4) : 0);
        printf("\t\t\t\t\tSID:      ");
        sid_line(asize > 8 ? e + 8 : nullptr, asize > 8 ? asize - 8 : 0);
        pos += asize;
    }
}

void sd_field(const char *f, const Bytes &v, uint32_t qualifier) {
    printf("\t\t%s:  (SDRevision %d)\n", f, (int)qualifier);
    if (v.size() < 20)
        return;
    const uint8_t *p = v.data();
    uint32_t control = SampGet16(p, 2);
    printf("\t\t\tRevision:   %d\n", p[0]);
    printf("\t\t\tControl:    0x%04x\n", control);
    auto sid_at = [&](uint32_t off) {
        if (off == 0 || off >= v.size())
            sid_line(nullptr, 0);
        else
            sid_line(p + off, v.size() - off);
    };
    printf("\t\t\tOwner:   ");
    sid_at(SampGet32(p, 4));
    printf("\t\t\tGroup:   ");
    sid_at(SampGet32(p, 8));
    if (control & 0x10) {
        printf("\t\t\tSacl:\n");
        acl_dump(v, SampGet32(p, 12));
    }
    if (control & 0x04) {
        printf("\t\t\tDacl:\n");
        acl_dump(v, SampGet32(p, 16));
    }
}

// ---- Records ---------------------------------------------------------------------------

const char *type_name(uint32_t t) {
    static const char *const names[] = {
        "SampServerObjectType",     "SampDomainObjectType",   "SampGroupObjectType",
        "SampAliasObjectType",      "SampUserObjectType",     "SampPolicyObjectType",
        "SampAccountObjectType",    "SampTrustObjectType",    "SampSecretObjectType",
        "SampMembershipObjectType", "SampSidUNameObjectType", "SampUnknownObjectType",
        "HASH_ENTRY_FREED",         "HASH_ENTRY_NEVER_USED"};
    return t < 14 ? names[t] : nullptr;
}

void type_field(const char *f, uint32_t t) {
    const char *n = type_name(t);
    if (n)
        named(f, n);
    else
        corrupt(f, (long)t);
}

void key_field(const char *f, int32_t key) {
    if (key == BLOB_INVALID_KEY)
        printf("\t\t%s:  BLOB_INVALID_KEY\n", f);
    else
        num(f, key);
}

void head(const Object &o, bool verbose) {
    if (!verbose)
        return;
    key_field("BlobKey", o.key);
    printf("\t\t%s:  %lu\n", "BlobDataLength", (unsigned long)o.length);
    type_field("BlobType", o.type);
}

void dump_server(const Object &o) {
    num("RevisionLevel", o.u32(SAMP_SERVER_REVISION_LEVEL));
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    string_field("AccountDomainName", o.val[1]);
}

void dump_domain(const Object &o, bool current) {
    if (current) {
        num("Revision", o.u32(SAMP_DOMAIN_REVISION));
        num("Unused1", o.u32(SAMP_DOMAIN_UNUSED1));
    }
    counter("ModifiedCount", o, SAMP_DOMAIN_MODIFIED_COUNT);
    if (current)
        counter("ModifiedCountAtLastPromotion", o, SAMP_DOMAIN_MODIFIED_AT_PROMOTION);
    when("CreationTime", o.s32(SAMP_DOMAIN_CREATION_TIME));
    when("MaxPasswordAge", o.s32(SAMP_DOMAIN_MAX_PASSWORD_AGE));
    when("MinPasswordAge", o.s32(SAMP_DOMAIN_MIN_PASSWORD_AGE));
    when("ForceLogoff", o.s32(SAMP_DOMAIN_FORCE_LOGOFF));
    if (current) {
        when("LockoutDuration", o.s32(SAMP_DOMAIN_LOCKOUT_DURATION));
        when("LockoutObservationWindow", o.s32(SAMP_DOMAIN_LOCKOUT_WINDOW));
    }
    num("UserCount", o.u32(SAMP_DOMAIN_USER_COUNT));
    num("GroupCount", o.u32(SAMP_DOMAIN_GROUP_COUNT));
    num("AliasCount", o.u32(SAMP_DOMAIN_ALIAS_COUNT));
    num("TrustCount", o.u32(SAMP_DOMAIN_TRUST_COUNT));
    num("SecretCount", o.u32(SAMP_DOMAIN_SECRET_COUNT));
    num("AccountCount", o.u32(SAMP_DOMAIN_ACCOUNT_COUNT));
    num("NextRid", o.u32(SAMP_DOMAIN_NEXT_RID));
    num("NextIid", o.u32(SAMP_DOMAIN_NEXT_IID));
    uint32_t state = o.u32(SAMP_DOMAIN_SERVER_STATE), role = o.u32(SAMP_DOMAIN_SERVER_ROLE);
    if (state == 1 || state == 2)
        named("ServerState", state == 1 ? "DomainServerEnabled" : "DomainServerDisabled");
    else
        corrupt("ServerState", state);
    if (role == 2 || role == 3)
        named("ServerRole", role == 2 ? "DomainServerRoleBackup" : "DomainServerRolePrimary");
    else
        corrupt("ServerRole", role);
    num("MinPasswordLength", o.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH));
    unum("PasswordHistoryLength", o.u16(SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH));
    bits("PasswordProperties", o.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES));
    if (current)
        num("LockoutThreshold", o.u16(SAMP_DOMAIN_LOCKOUT_THRESHOLD));
    boolean("UasCompatibilityRequired", o.fixed[SAMP_DOMAIN_UAS_COMPATIBILITY]);
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    sid_field("Sid", o.val[1]);
    string_field("OemInformation", o.val[2]);
    string_field("Replica", o.val[3]);
}

void dump_group(const Object &o, bool current) {
    if (current) {
        num("Revision", o.u32(SAMP_GROUP_REVISION));
        num("Unused1", o.u32(SAMP_GROUP_UNUSED1));
    }
    num("RelativeId", o.u32(SAMP_GROUP_RID));
    bits("Attributes", o.u32(SAMP_GROUP_ATTRIBUTES));
    if (current) {
        unum("AdminCount", o.fixed[SAMP_GROUP_ADMIN_COUNT]);
        unum("OperatorCount", o.fixed[SAMP_GROUP_OPERATOR_COUNT]);
    } else {
        boolean("AdminGroup", o.admin_group);
    }
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    string_field("Name", o.val[1]);
    string_field("AdminComment", o.val[2]);
    rid_list("Members", o.qual[3], o.rids);
}

void dump_alias(const Object &o) {
    num("RelativeId", o.u32(SAMP_ALIAS_RID));
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    string_field("Name", o.val[1]);
    string_field("AdminComment", o.val[2]);
    printf("\t\t%s:\n", "Members");
    for (const Bytes &s : o.sids) {
        printf("\t\t\t");
        sid_line(s.data(), s.size());
    }
}

void logon_hours(const Object &o) {
    uint32_t units = o.qual[SAMP_USER_ATTR_LOGON_HOURS] & 0xFFFFu;
    const Bytes &h = o.val[SAMP_USER_ATTR_LOGON_HOURS];
    printf("\t\t%s:", "LogonHours");
    uint32_t per = units >= 56 ? units / 56 : 1;
    for (uint32_t i = 0; i < units / 8 && i < h.size(); i++) {
        if (i % per == 0)
            printf("\n\t\t\t");
        for (int b = 0; b < 8; b++)
            putchar((h[i] >> b) & 1 ? '1' : '0');
    }
    printf("\n");
}

void dump_user(const Object &o, bool current) {
    if (current) {
        num("Revision", o.u32(SAMP_USER_REVISION));
        num("Unused1", o.u32(SAMP_USER_UNUSED1));
    }
    when("LastLogon", o.s32(SAMP_USER_LAST_LOGON));
    when("LastLogoff", o.s32(SAMP_USER_LAST_LOGOFF));
    when("PasswordLastSet", o.s32(SAMP_USER_PASSWORD_LAST_SET));
    when("AccountExpires", o.s32(SAMP_USER_ACCOUNT_EXPIRES));
    if (current)
        when("LastBadPasswordTime", o.s32(SAMP_USER_LAST_BAD_PASSWORD));
    num("UserId", o.u32(SAMP_USER_RID));
    num("PrimaryGroupId", o.u32(SAMP_USER_PRIMARY_GROUP));
    bits("UserAccountControl", o.u32(SAMP_USER_ACCOUNT_CONTROL));
    num("CountryCode", o.u16(SAMP_USER_COUNTRY_CODE));
    num("CodePage", o.u16(SAMP_USER_CODE_PAGE));
    num("BadPasswordCount", o.u16(SAMP_USER_BAD_PASSWORD_COUNT));
    num("LogonCount", o.u16(SAMP_USER_LOGON_COUNT));
    num("AdminCount", o.u16(SAMP_USER_ADMIN_COUNT));
    if (current) {
        num("Unused2", o.u16(SAMP_USER_UNUSED2));
        num("OperatorCount", o.u16(SAMP_USER_OPERATOR_COUNT));
    }
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    static const char *const strings[] = {
        "AccountName",   "FullName",           "AdminComment", "UserComment", "Parameters",
        "HomeDirectory", "HomeDirectoryDrive", "ScriptPath",   "ProfilePath", "Workstations"};
    for (uint32_t i = 0; i < 10; i++)
        string_field(strings[i], o.val[1 + i]);
    logon_hours(o);
    printf("\t\t%s:\n", "Groups");
    for (const GroupRef &g : o.groups)
        printf("\t\t\t((RID) %d, (Attributes) 0x%08x)\n", (int)g.rid, g.attributes);
    hidden_field("DbcsPwd", o.val[SAMP_USER_ATTR_DBCS_PWD]);
    hidden_field("MbscharPwd", o.val[SAMP_USER_ATTR_MBSCHAR_PWD]);
    hidden_field("NtPwdHistory", o.val[SAMP_USER_ATTR_NT_HISTORY]);
    hidden_field("LmPwdHistory", o.val[SAMP_USER_ATTR_LM_HISTORY]);
}

void dump_policy(const Object &o, bool current) {
    num("MaximumLogSize", o.u32(SAMP_POLICY_MAXIMUM_LOG_SIZE));
    when("AuditRetentionPeriod", o.s32(SAMP_POLICY_AUDIT_RETENTION));
    when("TimeToShutdown", o.s32(SAMP_POLICY_TIME_TO_SHUTDOWN));
    num("NextAuditRecordId", o.u32(SAMP_POLICY_NEXT_AUDIT_RECORD));
    boolean("AuditingMode", o.fixed[SAMP_POLICY_AUDITING_MODE]);
    std::vector<uint32_t> options;
    for (uint32_t i = 0; i < 7; i++)
        options.push_back(o.u32(SAMP_POLICY_EVENT_AUDITING + 4 * i));
    rid_list("EventAuditingOptions", 7, options);
    num("MaximumAuditEventCount", o.u32(SAMP_POLICY_MAX_AUDIT_EVENT_COUNT));
    num("PagedPoolLimit", o.u32(SAMP_POLICY_PAGED_POOL));
    num("NonPagedPoolLimit", o.u32(SAMP_POLICY_NONPAGED_POOL));
    num("MinimumWorkingSetSize", o.u32(SAMP_POLICY_MIN_WORKING_SET));
    num("MaximumWorkingSetSize", o.u32(SAMP_POLICY_MAX_WORKING_SET));
    num("PagefileLimit", o.u32(SAMP_POLICY_PAGEFILE));
    when("TimeLimit", o.s32(SAMP_POLICY_TIME_LIMIT));
    counter("ModifiedId", o, SAMP_POLICY_MODIFIED_ID);
    when("DatabaseCreationTime", o.s32(SAMP_POLICY_CREATION_TIME));
    num("NextPosixOffset", o.u32(SAMP_POLICY_NEXT_POSIX_OFFSET));
    boolean("ShutDownOnFull", o.fixed[SAMP_POLICY_SHUTDOWN_ON_FULL]);
    uint32_t role = o.u32(SAMP_POLICY_SERVER_ROLE);
    if (role == 2 || role == 3)
        named("LsaServerRole", role == 2 ? "PolicyServerRoleBackup" : "PolicyServerRolePrimary");
    else
        corrupt("LsaServerRole", role);
    sd_field("SecurityInformation", o.val[0], o.qual[0]);
    string_field("AccountName", o.val[1]);
    string_field("ReplicaSource", o.val[2]);
    string_field("ReplicaAccountName", o.val[3]);
    if (current) {
        sid_field("PrimaryDomainSid", o.val[4]);
        string_field("PrimaryDomainName", o.val[5]);
    }
}

void dump_account(const Object &o) {
    num("PagedPoolLimit", o.u32(SAMP_ACCOUNT_PAGED_POOL));
    num("NonPagedPoolLimit", o.u32(SAMP_ACCOUNT_NONPAGED_POOL));
    num("MinimumWorkingSetSize", o.u32(SAMP_ACCOUNT_MIN_WORKING_SET));
    num("MaximumWorkingSetSize", o.u32(SAMP_ACCOUNT_MAX_WORKING_SET));
    num("PagefileLimit", o.u32(SAMP_ACCOUNT_PAGEFILE));
    when("TimeLimit", o.s32(SAMP_ACCOUNT_TIME_LIMIT));
    bits("AccountSystemAccess", o.u32(SAMP_ACCOUNT_SYSTEM_ACCESS));
    num("InternalId", o.u32(SAMP_ACCOUNT_IID));
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    sid_field("Sid", o.val[1]);
    printf("\t\t%s:  (Count = %d, Control = %d)\n", "Privilege", (int)o.privileges.size(),
           (int)o.privilege_control);
    for (const Privilege &p : o.privileges)
        printf("\t\t\t(((High) %d, (Low) %u), 0x%x)\n", (int)p.high, p.low, p.attributes);
}

void dump_trust(const Object &o) {
    num("PosixId", o.u32(SAMP_TRUST_POSIX_ID));
    num("InternalId", o.u32(SAMP_TRUST_IID));
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    string_field("Name", o.val[1]);
    sid_field("Sid", o.val[2]);
    printf("\t\t%s:\n", "ServerList");
    for (const TrustServer &s : o.servers) {
        printf("\t\t\t%6d, %6d, ", (int)s.length, (int)s.maximum_length);
        out(s.name.data(), s.name.size());
        printf("\n");
    }
}

void dump_secret(const Object &o) {
    when("CurrentValueSetTime", o.s32(SAMP_SECRET_CURRENT_SET_TIME));
    when("OldValueSetTime", o.s32(SAMP_SECRET_OLD_SET_TIME));
    num("InternalId", o.u32(SAMP_SECRET_IID));
    sd_field("SecurityDescriptor", o.val[0], o.qual[0]);
    string_field("Name", o.val[1]);
    printf("\t\t%s:  (Length %d, MaxLength %d)\n", "CurrentValue", (int)o.qual[2],
           (int)o.val[2].size());
    printf("\t\t%s:  (Length %d, MaxLength %d)\n", "OldValue", (int)o.qual[3],
           (int)o.val[3].size());
}

void dump_membership(const Object &o) {
    num("InternalId", o.u32(SAMP_MEMBERSHIP_IID));
    sid_field("Sid", o.val[0]);
    rid_list("RidList", o.qual[1], o.rids);
}

void dump_siduname(const Object &o) {
    if (o.unix_name.empty())
        printf("\t\t%s:  String is NULL\n", "UnixName");
    else
        printf("\t\t%s:  %s\n", "UnixName", o.unix_name.c_str());
    sid_field("Sid", o.sid);
}

void dump_list(const FileContext &fc, uint32_t type, const char *heading, bool verbose) {
    printf("%s", heading);
    bool current = fc.version != SAMP_REVISION_PREVIOUS;
    for (const ObjectPtr &p : fc.lists[type]) {
        const Object &o = *p;
        head(o, verbose);
        switch (type) {
        case SampServerObjectType:
            dump_server(o);
            break;
        case SampDomainObjectType:
            dump_domain(o, current);
            break;
        case SampGroupObjectType:
            dump_group(o, current);
            break;
        case SampAliasObjectType:
            dump_alias(o);
            break;
        case SampUserObjectType:
            dump_user(o, current);
            break;
        case SampPolicyObjectType:
            dump_policy(o, current);
            break;
        case SampAccountObjectType:
            dump_account(o);
            break;
        case SampTrustObjectType:
            dump_trust(o);
            break;
        case SampSecretObjectType:
            dump_secret(o);
            break;
        case SampMembershipObjectType:
            dump_membership(o);
            break;
        case SampSidUNameObjectType:
            dump_siduname(o);
            break;
        }
        printf("\n");
    }
}

// ---- Hash areas ------------------------------------------------------------------------

void statistics(const HashArea &a) {
    printf("\tHASH TABLE STATISTICS:\n");
    printf("\t\tLength:   %ld\n", (long)a.length);
    printf("\t\tEntries:  %d\n", (int)a.entries);
    printf("\t\tArg1:     %d\n", (int)a.arg1);
    printf("\t\tArg2:     %d\n", (int)a.arg2);
}

bool free_line(uint32_t type) {
    if (type == HASH_ENTRY_FREED || type == HASH_ENTRY_NEVER_USED) {
        named("FreeEntry", type_name(type));
        return true;
    }
    return false;
}

void prefix_line(const char *f, const uint8_t *p, size_t most) {
    printf("\t\t%s:  ", f);
    size_t n = strnlen((const char *)p, most);
    out(p, n);
    printf("\n");
}

void domain_tables(const FileContext &fc) {
    const HashArea &r = fc.area[0], &o = fc.area[1], &i = fc.area[2];
    printf("PRINTING RID TO KEY HASH TABLE:\n\n");
    statistics(r);
    for (uint32_t n = 0; n < r.entries; n++) {
        const uint8_t *e = r.data.data() + SAMP_RID_ENTRY_SIZE * n;
        printf("\tENTRY %d:\n", (int)n);
        uint32_t type = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        if (free_line(type))
            continue;
        num("Rid", SampGet32(e, SAMP_RID_ENTRY_RID));
        num("UserAccountControl", SampGet32(e, SAMP_RID_ENTRY_UAC));
        num("DisplayInformationSize", SampGet32(e, SAMP_RID_ENTRY_DISPLAY_SIZE));
        num("ActualNameLength", SampGet32(e, SAMP_RID_ENTRY_NAME_LENGTH));
        prefix_line("NamePrefix", e + SAMP_RID_ENTRY_PREFIX, SAMP_NAME_PREFIX);
        key_field("Key", (int32_t)SampGet32(e, SAMP_RID_ENTRY_KEY));
        type_field("Type", type);
        num("Rank", (int32_t)SampGet32(e, SAMP_RID_ENTRY_RANK));
    }
    printf("\n");
    printf("PRINTING OTHER TO ID HASH TABLE:\n\n");
    statistics(o);
    for (uint32_t n = 0; n < o.entries; n++) {
        const uint8_t *e = o.data.data() + SAMP_OTHER_ENTRY_SIZE * n;
        printf("\tENTRY %d:\n", (int)n);
        uint32_t type = SampGet32(e, SAMP_OTHER_ENTRY_TYPE);
        if (free_line(type))
            continue;
        num("FullPrimaryHash", (int32_t)SampGet32(e, SAMP_OTHER_ENTRY_HASH));
        num("RidOrIid", (int32_t)SampGet32(e, SAMP_OTHER_ENTRY_ID));
        type_field("Type", type);
    }
    printf("\n");
    printf("PRINTING IID TO KEY HASH TABLE:\n\n");
    statistics(i);
    for (uint32_t n = 0; n < i.entries; n++) {
        const uint8_t *e = i.data.data() + SAMP_IID_ENTRY_SIZE * n;
        printf("\tENTRY %d:\n", (int)n);
        uint32_t type = SampGet32(e, SAMP_IID_ENTRY_TYPE);
        if (free_line(type))
            continue;
        num("Iid", (int32_t)SampGet32(e, SAMP_IID_ENTRY_IID));
        key_field("Key", (int32_t)SampGet32(e, SAMP_IID_ENTRY_KEY));
        type_field("Type", type);
    }
    printf("\n");
}

void root_tables(const FileContext &fc) {
    const HashArea &r = fc.area[0], &u = fc.area[1], &s = fc.area[2];
    printf("PRINTING ROOT HASH TABLE:\n\n");
    statistics(r);
    for (uint32_t n = 0; n < r.entries; n++)
        key_field("BlobKey", (int32_t)SampGet32(r.data.data(), 4 * n));
    printf("\n");
    printf("PRINTING UNAME TO SID HASH TABLE:\n\n");
    statistics(u);
    for (uint32_t n = 0; n < u.entries; n++) {
        const uint8_t *e = u.data.data() + SAMP_UNAME_ENTRY_SIZE * n;
        printf("\tENTRY %d:\n", (int)n);
        uint32_t type = SampGet32(e, SAMP_UNAME_ENTRY_TYPE);
        if (free_line(type))
            continue;
        type_field("Type", type);
        prefix_line("Name", e + SAMP_UNAME_ENTRY_NAME, 21);
        key_field("BlobKey", (int32_t)SampGet32(e, SAMP_UNAME_ENTRY_KEY));
    }
    printf("\n");
    printf("PRINTING SID TO UNAME HASH TABLE:\n\n");
    statistics(s);
    for (uint32_t n = 0; n < s.entries; n++) {
        const uint8_t *e = s.data.data() + SAMP_SIDU_ENTRY_SIZE * n;
        printf("\tENTRY %d:\n", (int)n);
        uint32_t type = SampGet32(e, SAMP_SIDU_ENTRY_TYPE);
        if (free_line(type))
            continue;
        type_field("Type", type);
        num("FullPrimaryHash", (int32_t)SampGet32(e, SAMP_SIDU_ENTRY_HASH));
        key_field("BlobKey", (int32_t)SampGet32(e, SAMP_SIDU_ENTRY_KEY));
    }
    printf("\n");
}

const char *const kDeltaNames[] = {nullptr,
                                   "AddOrChangeDomain",
                                   "AddOrChangeGroup",
                                   "DeleteGroup",
                                   "RenameGroup",
                                   "AddOrChangeUser",
                                   "DeleteUser",
                                   "RenameUser",
                                   "ChangeGroupMembership",
                                   "AddOrChangeAlias",
                                   "DeleteAlias",
                                   "RenameAlias",
                                   "ChangeAliasMembership",
                                   "AddOrChangeLsaPolicy",
                                   "AddOrChangeLsaTDomain",
                                   "DeleteLsaTDomain",
                                   "AddOrChangeLsaAccount",
                                   "DeleteLsaAccount",
                                   "AddOrChangeLsaSecret",
                                   "DeleteLsaSecret"};

void counter64(const char *f, uint64_t v) {
    printf("\t\t%s:  ", f);
    printf("(High) %d  , ", (int)(int32_t)(v >> 32));
    printf("(Low) %u\n", (uint32_t)v);
}

} // namespace

void dump_file(const FileContext &fc, bool verbose) {
    if (fc.kind == kRootFile) {
        if (verbose)
            root_tables(fc);
        dump_list(fc, SampServerObjectType, "PRINTING SERVER RECORDS:\n\n", verbose);
        dump_list(fc, SampSidUNameObjectType, "PRINTING SIDUNAME RECORDS:\n\n", verbose);
        return;
    }
    if (verbose)
        domain_tables(fc);
    static const char *const headings[] = {
        nullptr,
        "PRINTING DOMAIN RECORDS:\n\n",
        "PRINTING GROUP RECORDS:\n\n",
        "PRINTING ALIAS RECORDS:\n\n",
        "PRINTING USER RECORDS:\n\n",
        "PRINTING POLICY RECORDS:\n\n",
        "PRINTING ACCOUNT RECORDS:\n\n",
        "PRINTING TRUST RECORDS:\n\n",
        "PRINTING SECRET RECORDS:\n\n",
        "PRINTING MEMBERSHIP RECORDS:\n\n",
    };
    for (uint32_t t = SampDomainObjectType; t <= SampMembershipObjectType; t++)
        dump_list(fc, t, headings[t], verbose);
}

void dump_change_log(const ChangeLog &log, bool verbose) {
    if (verbose) {
        printf("PRINTING ROOT HASH TABLE:\n\n");
        statistics(log.ring);
        for (size_t i = 0; i < log.slots.size(); i++) {
            printf("\tENTRY %d:\n", (int)i);
            key_field("BlobKey", log.slots[i].key);
            counter64("SerialNumber", log.slots[i].serial);
            num("DBIndex", log.slots[i].db_index);
        }
        printf("\n");
    }
    printf("PRINTING LOG ENTRIES:\n\n");
    static const char *const dbs[] = {"SAM_DB", "BUILTIN_DB", "LSA_DB", "VOID_DB"};
    for (const Delta &d : log.deltas) {
        if (verbose) {
            key_field("BlobKey", d.key);
            printf("\t\t%s:  %lu\n", "BlobDataLength", (unsigned long)d.length);
            num("BlobType", d.type_word);
        }
        counter64("ModificationCount", d.modification_count);
        num("Size", d.size);
        if (d.delta_type >= 1 && d.delta_type <= 19)
            named("DeltaType", kDeltaNames[d.delta_type]);
        else
            corrupt("DeltaType", d.delta_type);
        if (d.db_index <= 3)
            named("DBIndex", dbs[d.db_index]);
        else
            corrupt("DBIndex", d.db_index);
        boolean("ReplicateImmediately", d.replicate_immediately);
        num("ObjectRid", d.object_rid);
        unum("ObjectSidOffset", d.sid_offset);
        unum("ObjectNameOffset", d.name_offset);
        printf("\t\t%s:  ", "ObjectSid");
        sid_line(d.sid.empty() ? nullptr : d.sid.data(), d.sid.size());
        if (d.has_name)
            printf("\t\t%s:  %s\n", "ObjectName", d.name.c_str());
        else
            printf("\t\t%s:  String is NULL\n", "ObjectName");
        printf("\n");
    }
}

} // namespace fsck
