// Share checks, ACL checks with the per-session result cache, audited UNIX checks and object
// audits.
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/nttime.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "srvsmb/access.h"
#include "svc/clientinfo.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"

namespace {

// Longest path that is cached. CacheEntry keeps one byte more for the terminator, and accesscheck
// sends a longer path straight to AclAccessCheck each time.
constexpr size_t kCachePath = 255;

// The token a result was computed for: a new logon or a refreshed token never meets the results
// of an earlier one, even in a subject at the same address.
struct TokenStamp {
    LUID id;
    uint32_t groupchange;
    uint32_t groupfile;
    uint32_t groups;
};

// One cached answer. The path, its length, the subject, its stamp and the desired mask form the
// key; granted, result, audit and status are handed back on a hit. Refusals are kept as well as
// grants.
struct CacheEntry {
    char path[kCachePath + 1];
    uint32_t length; // 0: empty entry
    // Compared as an address and not followed through the entry, so it may outlive the subject;
    // the stamp tells a new token at the same address from the old one.
    SUBJECT_CONTEXT *subject;
    TokenStamp stamp;
    uint32_t desired;
    uint32_t granted;
    uint8_t result;
    uint8_t audit[2];
    NTSTATUS status;
};

// Header and entries share one allocation: entries[1] is the start of an array that aclcache_new
// makes count long.
struct AclCache {
    uint32_t generation;
    // Slot that the next store overwrites; it goes round the array, so the oldest result gives way
    // first.
    uint32_t next;
    uint32_t count;
    CacheEntry entries[1];
};

// Without a subject or token the stamp stays all zero, so two such calls compare equal.
TokenStamp stamp_of(const SUBJECT_CONTEXT *subject) {
    TokenStamp s{};
    if (subject && subject->Token) {
        const SECURITY_TOKEN *t = subject->Token;
        s.id = t->TokenId;
        s.groupchange = t->GroupChangeCounter;
        s.groupfile = t->GroupFileTime;
        s.groups = t->GroupCount;
    }
    return s;
}

bool same_stamp(const TokenStamp &a, const TokenStamp &b) {
    return a.id.LowPart == b.id.LowPart && a.id.HighPart == b.id.HighPart &&
           a.groupchange == b.groupchange && a.groupfile == b.groupfile && a.groups == b.groups;
}

// A length of 0 is enough to retire an entry: accesscheck looks up no path of length 0, so the old
// bytes can stay in place.
void empty(AclCache *c) {
    for (uint32_t i = 0; i < c->count; i++)
        c->entries[i].length = 0;
    c->next = 0;
}

// The running request's session cache while caching is on.
AclCache *current_cache() {
    // Read on each call, so setting the size to 0 stops the use of caches that sessions already
    // hold.
    if (srv_param(SC_ACLCACHESIZE, 6) == 0)
        return nullptr;
    SmbRequest *req = srv_curreq();
    if (!req || !req->session)
        return nullptr;
    AclCache *c = static_cast<AclCache *>(req->session->aclcache);
    return c && c->count ? c : nullptr;
}

// Drops the results once the ACL store's counter has moved. The new counter is not recorded here
// but in store, so until something is stored a further call empties the cache again, which does no
// harm.
void check_generation(AclCache *c) {
    if (c->generation != aclstore_generation())
        empty(c);
}

// Scans the slots for an exact key and returns a pointer into the cache. That pointer holds only
// until the next store or empty, so the caller copies the fields at once.
const CacheEntry *lookup(AclCache *c, const char *path, size_t len, SUBJECT_CONTEXT *subject,
                         ACCESS_MASK desired) {
    check_generation(c);
    TokenStamp now = stamp_of(subject);
    for (uint32_t i = 0; i < c->count; i++) {
        const CacheEntry &e = c->entries[i];
        if (e.length != len || e.desired != desired || e.subject != subject ||
            strcasecmp(e.path, path) != 0)
            continue;
        if (!same_stamp(e.stamp, now)) {
            // The subject's token changed since: none of its results hold any more.
            empty(c);
            // Counts as a miss: the caller computes the answer afresh and store begins again at
            // slot 0.
            return nullptr;
        }
        return &e;
    }
    return nullptr;
}

// Needs len to be at most kCachePath, which accesscheck has tested. It does not look for the same
// key again, since the caller has just missed on it.
void store(AclCache *c, const char *path, size_t len, SUBJECT_CONTEXT *subject, ACCESS_MASK desired,
           ACCESS_MASK granted, uint8_t result, const uint8_t audit[2], NTSTATUS status) {
    check_generation(c);
    if (c->next >= c->count)
        c->next = 0;
    CacheEntry &e = c->entries[c->next];
    memcpy(e.path, path, len);
    // For the longest path, 255 bytes, this writes path[255], the last byte of the array.
    e.path[len] = 0;
    e.length = uint32_t(len);
    e.subject = subject;
    e.stamp = stamp_of(subject);
    e.desired = desired;
    e.granted = granted;
    e.result = result;
    e.audit[0] = audit[0];
    e.audit[1] = audit[1];
    e.status = status;
    // With 6 entries, next goes 0 to 5 and then back to 0.
    c->next = c->next + 1 == c->count ? 0 : c->next + 1;
    c->generation = aclstore_generation();
}

// "C:" and the path in upper-case DOS form; a path that begins with two slashes loses one.
char *object_name(const char *path) {
    // A null path becomes the empty string, so the audit record names the object "C:".
    if (!path)
        path = "";
    if (path[0] == '/' && path[1] == '/')
        path++;
    size_t n = strlen(path);
    // Two bytes for "C:" and one for the terminator: "//a/b" is cut to "/a/b", 4 characters, and
    // takes 7 bytes. The caller frees the result with lmfree.
    char *s = static_cast<char *>(lmmalloc(n + 3));
    if (!s)
        return nullptr;
    s[0] = 'C';
    s[1] = ':';
    memcpy(s + 2, path, n + 1);
    slashtodos(s + 2, 0);
    return s;
}

// The generic rights of a UNIX access kind.
ACCESS_MASK kind_mask(int kind) {
    switch (kind) {
    case UNIX_READ:
        return SepFileMapping.GenericRead;
    case UNIX_WRITE:
    case UNIX_APPEND:
        return SepFileMapping.GenericWrite;
    case UNIX_READWRITE:
        return SepFileMapping.GenericRead | SepFileMapping.GenericWrite;
    case UNIX_EXECUTE:
        return SepFileMapping.GenericExecute;
    default:
        // An unknown kind is recorded as all rights. The mask goes into the audit record only and
        // grants nothing.
        return SepFileMapping.GenericAll;
    }
}

// Deleting or renaming an entry needs write permission on the directory that holds it.
int unix_deletecheck(FSI_pathid *name, int kind, int flags) {
    (void)kind;
    (void)flags;
    char parent[FSI_PATHSIZE];
    size_t n = strnlen(name->fullpath, sizeof parent - 1);
    memcpy(parent, name->fullpath, n);
    parent[n] = 0;
    char *slash = strrchr(parent, '/');
    if (!slash)
        return -1;
    // Keeps the slash when it is the first character: "/x" gives "/", while "/a/b" gives "/a".
    slash[slash == parent ? 1 : 0] = 0;
    FSI_pathid *dir = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!dir)
        return -1;
    // 0 comes back only when the parent was found and unixaccess allows the write; a parent that
    // cannot be resolved counts as a refusal.
    int r = FSI_getpathid(parent, nullptr, 0, dir) == 0 ? unixaccess(dir, UNIX_WRITE) : -1;
    lmfree(dir);
    return r;
}

} // namespace

// The cache compares this value for equality only, so what matters is that it differs after a
// change, not by how much.
uint32_t aclstore_generation(void) {
    return srv_param(SC_BLOBCHANGE, 0);
}

void *aclcache_new(uint32_t entries) {
    if (entries == 0)
        return nullptr;
    // AclCache already contains one entry, so 6 entries need the header plus 5 more. The zeroed
    // memory makes each entry start with length 0, which means empty.
    AclCache *c =
        static_cast<AclCache *>(lmcalloc(1, sizeof(AclCache) + (entries - 1) * sizeof(CacheEntry)));
    if (c) {
        c->count = entries;
        c->generation = aclstore_generation();
    }
    return c;
}

void aclcache_clear(SmbSession *s) {
    if (s && s->aclcache)
        empty(static_cast<AclCache *>(s->aclcache));
}

void aclcache_free(void *cache) {
    lmfree(cache);
}

int treeaccess(SmbRequest *req, uint32_t desired) {
    // A request without a tree (or with the map's no-object marker) is granted nothing.
    if (!req || !req->tree || req->tree == static_cast<TreeConnect *>(MAP_NONE))
        return 0;
    // These two bits are taken out before the comparison, so they cannot make the share check
    // fail. Generic bits are then turned into file rights, the form in which the masks are
    // compared.
    ACCESS_MASK mask = desired & ~(ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED);
    RtlMapGenericMask(&mask, &SepFileMapping);
    return RtlAreAllAccessesGranted(tree_granted(req->tree), mask) ? 1 : 0;
}

uint8_t accesscheck(const char *path, FSI_pathid *name, SUBJECT_CONTEXT *subject,
                    ACCESS_MASK desired, BOOLEAN isdir, const GENERIC_MAPPING *mapping,
                    ACCESS_MASK *previously, ACCESS_MASK *granted, NTSTATUS *status,
                    uint8_t audit[2]) {
    AclCache *c = current_cache();
    size_t len = path ? strlen(path) : 0;
    // A null, empty or overlong path bypasses both lookup and store, which keeps store's copy
    // within the entry.
    bool cacheable = c && path && len > 0 && len <= kCachePath;
    if (cacheable) {
        if (const CacheEntry *e = lookup(c, path, len, subject, desired)) {
            *granted = e->granted;
            *status = e->status;
            audit[0] = e->audit[0];
            audit[1] = e->audit[1];
            return e->result;
        }
    }
    uint8_t result = AclAccessCheck(path, name, subject, desired, isdir, mapping,
                                    previously ? *previously : 0, granted, status, audit)
                         ? 1
                         : 0;
    if (cacheable)
        store(c, path, len, subject, desired, *granted, result, audit, *status);
    return result;
}

// Audits refusals only. A caller that wants a granted access on record calls auditobject itself
// with success set, as copy_command does.
uint8_t accesscheckaudit(const char *path, FSI_pathid *name, SUBJECT_CONTEXT *subject,
                         ACCESS_MASK desired, BOOLEAN isdir, const GENERIC_MAPPING *mapping,
                         ACCESS_MASK *previously, ACCESS_MASK *granted, NTSTATUS *status,
                         uint8_t audit[2]) {
    uint8_t r = accesscheck(path, name, subject, desired, isdir, mapping, previously, granted,
                            status, audit);
    if (!r)
        auditobject(subject, name, audit, desired, *granted, 0);
    return r;
}

void auditobject(SUBJECT_CONTEXT *subject, FSI_pathid *name, const uint8_t audit[2],
                 ACCESS_MASK mask, ACCESS_MASK granted, int success) {
    // The first audit byte decides whether a record is written; the second is not looked at here.
    if (!audit || !audit[0])
        return;
    char *obj = object_name(name ? name->fullpath : nullptr);
    if (!obj)
        return;
    MBSCHAR_STRING objname;
    RtlInitMbsCharString(&objname, obj);
    LUID op;
    ExAllocateLocallyUniqueId(&op);
    AdtOpenObjectAuditAlarm(subject, &SeSubsystemName, name, &SeFileSubsystemName, &objname, mask,
                            granted, &op, nullptr, success ? 1 : 0);
    lmfree(obj);
}

// Turns unixaccess's 0 for allowed into 1, and anything else into 0 after the audit call.
int audit_fileaccess(FSI_pathid *name, SUBJECT_CONTEXT *subject, int kind, uint8_t audit[2]) {
    if (unixaccess(name, kind) == 0)
        return 1;
    auditobject(subject, name, audit, kind_mask(kind), 0, 0);
    return 0;
}

int audit_deleteaccess(FSI_pathid *name, SUBJECT_CONTEXT *subject, int kind, int flags,
                       uint8_t audit[2]) {
    if (unix_deletecheck(name, kind, flags) == 0)
        return 1;
    // The flags shape only the mask in the audit record, not the decision: 0x80 alone, as copy_one
    // passes it, records generic write.
    ACCESS_MASK mask = 0;
    if (flags & 0x80)
        mask |= SepFileMapping.GenericWrite;
    if (flags & 0x100)
        mask |= SepFileMapping.GenericRead;
    if (flags & 0x40)
        mask |= SepFileMapping.GenericExecute;
    auditobject(subject, name, audit, mask, 0, 0);
    return 0;
}

void auditopen(SUBJECT_CONTEXT *subject, OpenFile *fp, const uint8_t audit[2], ACCESS_MASK desired,
               ACCESS_MASK granted, const char *path) {
    // Stands in for a null audit, so the open stores two zero bytes and auditclose later writes no
    // record for it.
    uint8_t none[2] = {0, 0};
    if (!audit)
        audit = none;
    // Done before the early return below, because auditclose reads these bytes back to decide
    // whether the close is recorded.
    if (fp)
        fo_setaudit(fp, granted, audit);
    if (!audit[0])
        return;
    char *obj = object_name(path);
    if (!obj)
        return;
    MBSCHAR_STRING objname;
    RtlInitMbsCharString(&objname, obj);
    LUID op;
    ExAllocateLocallyUniqueId(&op);
    // Without an open the object counts as a file; kinds 2 and 3 are recorded under the print
    // subsystem.
    int kind = fp ? fo_gettype(fp) : 1;
    const MBSCHAR_STRING *type =
        kind == 2 || kind == 3 ? &SePrintSubsystemName : &SeFileSubsystemName;
    AdtOpenObjectAuditAlarm(subject, &SeSubsystemName, fp, type, &objname, desired, granted, &op,
                            nullptr, 1);
    lmfree(obj);
    if (fp)
        fo_setopentime(fp, srvnow);
}

void auditclose(SUBJECT_CONTEXT *subject, OpenFile *fp) {
    if (!fp)
        return;
    uint32_t granted = 0;
    uint8_t audit[2] = {0, 0};
    fo_getaudit(fp, &granted, audit);
    if (audit[0])
        AdtCloseObjectAuditAlarm(subject, &SeSubsystemName, fp);
}
