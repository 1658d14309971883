// File ACL semantics: a path without a stored descriptor has the one it would inherit from its
// nearest stored ancestor (or from the built-in root descriptor), with the UNIX owner of the file
// as its owner; access checks, assignment, set and query of security on top of the ACL store,
// and the callbacks that keep the file's UNIX owner and the descriptor's owner in step.
#include <string.h>

#include "core/alloc.h"
#include "core/fsi.h"
#include "secpriv.h"
#include "secstore/acl.h"
#include "vapfint.h"

using namespace sec;

namespace {

// These rights are checked on the parent directory in NtaclAccessCheck: delete-child there yields
// DELETE on the entry, and list-directory yields read-attributes.
constexpr ACCESS_MASK kFileDeleteChild = 0x40;
constexpr ACCESS_MASK kFileListDirectory = 0x1;
constexpr ACCESS_MASK kFileReadAttributes = 0x80;
// Bit that working_descriptor sets in the token's SE_LM_RESTORE word while it assigns a
// descriptor, and takes back afterwards.
constexpr uint16_t kRestoreBit = 0x80;

// Neither pointer is ever null, because the setters turn null into the default function; the calls
// through them therefore need no test.
NtaclSetUnixOwnerFromSidFunction set_owner_fn = DefaultSetUnixOwnerFromSidFunction;
NtaclGetSidOfUnixOwnerFunction get_owner_fn = DefaultGetSidOfUnixOwnerFunction;

// Entries hold the address of each SID variable, not the SID, so the SIDs are read when the
// descriptor is built. Both tables must keep four rows, as root_descriptor passes the count as a
// literal 4; they differ only in the second row.
const ACE_TEMPLATE kRootTable[] = {
    {0, 0x3, 0, 0x001F01FF, &SeAliasAdminsSid},
    {0, 0x3, 0, 0x001301BF, &SeAliasSystemOpsSid},
    {0, 0x3, 0, 0x001F01FF, &SeCreatorOwnerSid},
    {0, 0x3, 0, 0x001200A9, &SeWorldSid},
};
const ACE_TEMPLATE kMemberRootTable[] = {
    {0, 0x3, 0, 0x001F01FF, &SeAliasAdminsSid},
    {0, 0x3, 0, 0x001301BF, &SeAliasPowerUsersSid},
    {0, 0x3, 0, 0x001F01FF, &SeCreatorOwnerSid},
    {0, 0x3, 0, 0x001200A9, &SeWorldSid},
};
// Self-relative root descriptors, built once each: [0] the server table, [1] the member's.
PSECURITY_DESCRIPTOR root_sd[2];

// A new copy of the root descriptor for the domain role in the shared control block.
NTSTATUS root_descriptor(PSECURITY_DESCRIPTOR *out) {
    *out = nullptr;
    // The domain role lives in the shared block, so without it there is no way to choose between
    // the two tables.
    if (!scnts_attached())
        return STATUS_UNSUCCESSFUL;
    // Only role 3 selects the member table; every other value falls to the server table at index
    // 0.
    int member = scnts_word(SC_DOMAINROLE, 0) == 3 ? 1 : 0;
    // The slot is filled only after every step has succeeded, so a failed build leaves it null and
    // the next call tries again.
    if (!root_sd[member]) {
        PSECURITY_DESCRIPTOR abs = nullptr;
        NTSTATUS st = NetpCreateSecurityDescriptor(member ? kMemberRootTable : kRootTable, 4,
                                                   SeAliasAdminsSid, SeAliasAdminsSid, &abs);
        if (st != STATUS_SUCCESS)
            return st;
        uint32_t len = 0;
        // The call without a buffer serves only to learn the size in len, which is why its status
        // is ignored.
        RtlMakeSelfRelativeSD(abs, nullptr, &len);
        void *rel = lmmalloc(len);
        st = rel ? RtlMakeSelfRelativeSD(abs, rel, &len) : STATUS_NO_MEMORY;
        // The absolute form is released before the status is looked at, so success and failure
        // both free it.
        lmfree(abs);
        if (st != STATUS_SUCCESS) {
            lmfree(rel);
            return st;
        }
        root_sd[member] = rel;
    }
    // Callers release what they get with lmfree, so they receive a copy and the cached descriptor
    // stays valid for later calls.
    uint32_t len = RtlLengthSecurityDescriptor(root_sd[member]);
    void *copy = lmmalloc(len);
    if (!copy)
        return STATUS_NO_MEMORY;
    memcpy(copy, root_sd[member], len);
    *out = copy;
    return STATUS_SUCCESS;
}

// The descriptor of the nearest stored ancestor of path (not path itself) with its record's
// type word, or the root descriptor with type word 0.
NTSTATUS parent_descriptor(const char *path, PSECURITY_DESCRIPTOR *sd, uint32_t *typeword) {
    *sd = nullptr;
    *typeword = 0;
    char buf[ACL_MAX_PATH + 1];
    // Scanning one byte past the limit tells a path of exactly ACL_MAX_PATH characters, which is
    // accepted, from a longer one. The copy of n + 1 bytes then includes the terminator and just
    // fits buf.
    size_t n = strnlen(path, ACL_MAX_PATH + 1);
    if (n > ACL_MAX_PATH)
        return STATUS_NAME_TOO_LONG;
    memcpy(buf, path, n + 1);
    // One hold covers the whole walk, so the ancestors are all read from the same state of the
    // store. working_descriptor already has a hold when it calls this, so holds must be able to
    // nest.
    VapfReadHold hold;
    // Each turn cuts the last component and looks up what is left: "/a/b" tries "/a", then "/",
    // and then leaves the loop for the root descriptor.
    for (;;) {
        char *slash = strrchr(buf, '/');
        // Ends the walk when no slash is left or when buf is already "/". Without the second test
        // "/" would be cut to itself and looked up forever.
        if (!slash || (slash == buf && buf[1] == 0))
            break;
        if (slash == buf)
            slash[1] = 0; // "/x" -> "/"
        else
            *slash = 0;
        uint32_t len = 0;
        NTSTATUS st = VapfFetchSD(buf, sd, &len, typeword);
        if (st == STATUS_SUCCESS)
            return st;
        // Only a missing record lets the walk go on. Any other error is returned, since skipping a
        // record that could not be read would apply a more distant ancestor's rights.
        if (st != STATUS_OBJECT_NAME_NOT_FOUND)
            return st;
    }
    *typeword = 0;
    return root_descriptor(sd);
}

// Group for descriptors made on a file's behalf: the account domain's SID with 513 appended, built
// on first use and kept. While there is no domain SID, or if the build fails, the administrators
// alias stands in, so the result does not depend on a domain being set up.
PSID users_group() {
    if (!SeAccountDomainUsersSid && SeAccountDomainSid &&
        RtlBuildExtendedSid(&SeAccountDomainUsersSid, SeAccountDomainSid, 513) != STATUS_SUCCESS)
        SeAccountDomainUsersSid = nullptr;
    return SeAccountDomainUsersSid ? SeAccountDomainUsersSid : SeAliasAdminsSid;
}

// Result of working_descriptor. It owns sd and frees it on every return path, so it must not be
// copied. The stored flag is true only when the path has its own record; otherwise typeword is
// that of the ancestor used, or 0.
struct Working {
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t typeword = 0;
    bool stored = false;
    ~Working() { lmfree(sd); }
};

// Three outcomes: the path's own record as it stands, the built-in descriptor for "/" without a
// record, or a new descriptor inherited from the nearest stored ancestor. Nothing is written to
// the store here. With neither name nor file, no creator descriptor is passed and no UNIX owner is
// looked up.
NTSTATUS working_descriptor(const char *path, FSI_pathid *name, FSI_fid *file,
                            SUBJECT_CONTEXT *subject, BOOLEAN is_directory,
                            const GENERIC_MAPPING *mapping, BOOLEAN for_access_check, Working *w) {
    // The token's privilege word is changed below, so the token must exist. The test of path also
    // covers NtaclAccessCheck and the set and query functions, which pass it on unchecked.
    if (!path || !subject || !subject->Token)
        return STATUS_INVALID_PARAMETER;
    PSECURITY_DESCRIPTOR parent = nullptr;
    {
        // The path and its ancestors are looked up under one read lock.
        VapfReadHold hold;
        uint32_t len = 0;
        NTSTATUS st = VapfFetchSD(path, &w->sd, &len, &w->typeword);
        // A stored descriptor is returned with the owner it was stored with; the file's UNIX owner
        // is not consulted.
        if (st == STATUS_SUCCESS) {
            w->stored = true;
            return st;
        }
        if (st != STATUS_OBJECT_NAME_NOT_FOUND)
            return st;
        // The root without a record has the built-in descriptor.
        if (strcmp(path, "/") == 0)
            return root_descriptor(&w->sd);
        // The ancestor's type word goes into w, so a later NtaclSetSD stores the new record with
        // the same word.
        st = parent_descriptor(path, &parent, &w->typeword);
        if (st != STATUS_SUCCESS)
            return st;
    }
    // The creator descriptor only points at the owner SID, so both locals have to outlive the
    // SeAssignSecurity call. 68 bytes hold the largest SID: 8 for the header and 15 subauthorities
    // of 4 bytes.
    SECURITY_DESCRIPTOR creator;
    uint8_t owner[68];
    bool made = false;
    if (name || file) {
        // A hook that cannot name the owner does not fail the lookup; the local system SID is used
        // instead.
        if (NtaclGetSidOfUnixOwner(name, file, subject->Token, owner, for_access_check) !=
            STATUS_SUCCESS)
            memcpy(owner, SeLocalSystemSid, sid_length(SeLocalSystemSid));
        RtlCreateSecurityDescriptor(&creator, SECURITY_DESCRIPTOR_REVISION);
        RtlSetOwnerSecurityDescriptor(&creator, owner, 0);
        RtlSetGroupSecurityDescriptor(&creator, users_group(), 0);
        made = true;
    }
    // The UNIX owner is always accepted as owner: the token holds restore for the assignment.
    uint16_t *restore = &subject->Token->Privileges[SE_LM_RESTORE];
    // The whole word is saved and written back, rather than the bit cleared, so a token that held
    // restore before still holds it afterwards.
    uint16_t saved = *restore;
    *restore = (uint16_t)(saved | kRestoreBit);
    NTSTATUS st = SeAssignSecurity(nullptr, parent, made ? &creator : nullptr, &w->sd, is_directory,
                                   subject, mapping, made, 0);
    *restore = saved;
    lmfree(parent);
    return st;
}

// The returned SID lies inside sd and is valid only as long as sd is; null means no descriptor or
// no readable owner.
PSID owner_of(PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr;
    BOOLEAN d;
    if (!sd || RtlGetOwnerSecurityDescriptor(sd, &owner, &d) != STATUS_SUCCESS)
        return nullptr;
    return owner;
}

} // namespace

extern "C" {

// Modes other than 0, 1 and 2 open nothing and still report success. Mode 1 writes the findings of
// its check to stderr.
NTSTATUS NtaclOpen(uint32_t mode) {
    switch (mode) {
    case 0:
        return VapfOpen();
    case 1:
        return VapfOpenWithCheck(1, stderr);
    case 2:
        return VapfCreate();
    default:
        return STATUS_SUCCESS;
    }
}

NTSTATUS NtaclClose(void) {
    return VapfClose();
}

NTSTATUS NtaclInitialize(void) {
    return STATUS_SUCCESS;
}

// Passing null puts the default function back.
NTSTATUS NtaclSetSetUnixOwnerFromSidFunction(NtaclSetUnixOwnerFromSidFunction fn) {
    set_owner_fn = fn ? fn : DefaultSetUnixOwnerFromSidFunction;
    return STATUS_SUCCESS;
}

NTSTATUS NtaclSetGetSidOfUnixOwnerFunction(NtaclGetSidOfUnixOwnerFunction fn) {
    get_owner_fn = fn ? fn : DefaultGetSidOfUnixOwnerFunction;
    return STATUS_SUCCESS;
}

NTSTATUS NtaclSetUnixOwnerFromSid(FSI_pathid *name, FSI_fid *file, PSID owner,
                                  SECURITY_TOKEN *token) {
    return set_owner_fn(name, file, owner, token);
}

// The sid buffer must have room for 68 bytes, the size working_descriptor provides and the default
// function checks against.
NTSTATUS NtaclGetSidOfUnixOwner(FSI_pathid *name, FSI_fid *file, SECURITY_TOKEN *token, void *sid,
                                BOOLEAN for_access_check) {
    return get_owner_fn(name, file, token, sid, for_access_check);
}

NTSTATUS DefaultGetSidOfUnixOwnerFunction(FSI_pathid *name, FSI_fid *file, SECURITY_TOKEN *token,
                                          void *sid, BOOLEAN for_access_check) {
    (void)for_access_check;
    if ((!name && !file) || !token || !sid)
        return STATUS_INVALID_PARAMETER;
    // When both are given, name decides. The uid comes from the stat data already held there, so
    // no new file system call is made.
    uint32_t uid = name ? name->xs.st.st_uid : file->xs.st.st_uid;
    // The token can name only its own user. With a token for uid 500, a file of uid 500 gets the
    // token's first SID, while a file of uid 501 gets local system, as does any file owned by
    // SeLmworldUid.
    PSID src = (uid != token->Uid || uid == SeLmworldUid) ? SeLocalSystemSid : token->Sids[0].Sid;
    if (sid_length(src) > 68)
        return STATUS_INVALID_PARAMETER;
    memcpy(sid, src, sid_length(src));
    return STATUS_SUCCESS;
}

NTSTATUS DefaultSetUnixOwnerFromSidFunction(FSI_pathid *name, FSI_fid *file, PSID owner,
                                            SECURITY_TOKEN *token) {
    // The only owner that can be turned into a uid here is the token's own user. Any other SID
    // leaves the file's UNIX owner alone and counts as success.
    if ((!name && !file) || !token || !owner || !RtlEqualSid(owner, token->Sids[0].Sid))
        return STATUS_SUCCESS;
    // Here file wins over name, the reverse of the order in DefaultGetSidOfUnixOwnerFunction. The
    // present gid is passed back, so only the owner changes, and no call is made when the uid
    // already matches.
    if (file) {
        if (file->xs.st.st_uid != token->Uid)
            FSI_fchown(file, (uid_t)token->Uid, (gid_t)file->xs.st.st_gid);
    } else if (name->xs.st.st_uid != token->Uid) {
        FSI_chown(name, (uid_t)token->Uid, (gid_t)name->xs.st.st_gid);
    }
    return STATUS_SUCCESS;
}

// Checks the path's own descriptor first and then, if needed, lets the parent directory supply
// DELETE and read-attributes. For example, a file that refuses DELETE can still be deleted by a
// subject with delete-child on its directory.
BOOLEAN NtaclAccessCheck(const char *path, FSI_pathid *name, SUBJECT_CONTEXT *subject,
                         ACCESS_MASK desired, BOOLEAN is_directory, const GENERIC_MAPPING *mapping,
                         ACCESS_MASK previously, ACCESS_MASK *granted, NTSTATUS *status,
                         uint8_t audit[2]) {
    // The outputs are cleared first, so an early return leaves no stale values in them.
    if (audit)
        audit[0] = audit[1] = 0;
    *granted = 0;
    Working w;
    NTSTATUS st = working_descriptor(path, name, nullptr, subject, is_directory, mapping, 1, &w);
    if (st != STATUS_SUCCESS) {
        *status = st;
        return 0;
    }
    BOOLEAN ok = SeAccessCheck(name, w.sd, subject, desired, previously, mapping, granted, status);
    const ACCESS_MASK kParentRights = DELETE | kFileReadAttributes;
    // The parent is consulted only when it could matter: one of the two rights was asked for and
    // the check failed, or the maximum was asked for and one of them is still lacking. Callers
    // without a name get the path's own result alone.
    if (name && (((desired & kParentRights) && !ok) ||
                 ((desired & MAXIMUM_ALLOWED) && (*granted & kParentRights) != kParentRights))) {
        char parent[ACL_MAX_PATH + 1];
        size_t n = strnlen(path, ACL_MAX_PATH);
        memcpy(parent, path, n);
        parent[n] = 0;
        char *slash = strrchr(parent, '/');
        Working pw;
        if (slash) {
            // Keeps the slash when it is the only one: "/x" becomes "/", while "/a/b" becomes
            // "/a".
            slash[slash == parent ? 1 : 0] = 0;
            st = working_descriptor(parent, nullptr, nullptr, subject, 1, mapping, 1, &pw);
        } else {
            st = STATUS_OBJECT_PATH_NOT_FOUND;
        }
        // If the parent has no usable descriptor, the result and status of the first check stand.
        if (st == STATUS_SUCCESS) {
            ACCESS_MASK g;
            NTSTATUS s;
            // Only the yes or no of the parent check counts; its mask and status go to g and s and
            // are dropped, so they cannot overwrite the caller's.
            if (!(*granted & DELETE) && (desired & (MAXIMUM_ALLOWED | DELETE)) &&
                SeAccessCheck(nullptr, pw.sd, subject, kFileDeleteChild, 0, mapping, &g, &s))
                *granted |= DELETE;
            if (!(*granted & kFileReadAttributes) &&
                (desired & (MAXIMUM_ALLOWED | kFileReadAttributes)) &&
                SeAccessCheck(nullptr, pw.sd, subject, kFileListDirectory, 0, mapping, &g, &s))
                *granted |= kFileReadAttributes;
            // MAXIMUM_ALLOWED is a request and not a right, so it is left out of the comparison.
            // If DELETE was refused and came from the parent, nothing is missing and the call
            // succeeds; if another requested right is still missing, the first denial remains.
            if ((desired & ~MAXIMUM_ALLOWED & ~*granted) == 0) {
                ok = 1;
                *status = STATUS_SUCCESS;
            }
        }
    }
    // Done last because the SACL is examined with the final outcome, after any rights gained from
    // the parent.
    if (audit) {
        BOOLEAN present = 0, d = 0;
        PACL sacl = nullptr;
        if (RtlGetSaclSecurityDescriptor(w.sd, &present, &sacl, &d) == STATUS_SUCCESS && present &&
            sacl) {
            BOOLEAN a = 0, l = 0;
            AdtExamineSacl(sacl, subject->Token, desired, ok, &a, &l);
            audit[0] = a;
            audit[1] = l;
        }
    }
    return ok;
}

NTSTATUS NtaclAssignSD(const char *path, FSI_pathid *name, FSI_fid *file, SUBJECT_CONTEXT *subject,
                       PSECURITY_DESCRIPTOR creator, BOOLEAN is_directory,
                       const GENERIC_MAPPING *mapping, BOOLEAN skip_checks) {
    if (!path || !subject)
        return STATUS_INVALID_PARAMETER;
    // Without an explicit descriptor, a record is written only if the force setting for
    // directories or files is on. Otherwise the path stays without a record and goes on
    // inheriting; a detached control block counts as not forced.
    if (!creator && (!scnts_attached() ||
                     scnts_word(is_directory ? SC_FORCEDIRECTORYACL : SC_FORCEFILEACL, 0) == 0))
        return STATUS_SUCCESS;
    PSECURITY_DESCRIPTOR parent = nullptr;
    uint32_t typeword = 0;
    NTSTATUS st = parent_descriptor(path, &parent, &typeword);
    if (st != STATUS_SUCCESS)
        return st;
    PSECURITY_DESCRIPTOR sd = nullptr;
    st = SeAssignSecurity(name ? (void *)name : (void *)file, parent, creator, &sd, is_directory,
                          subject, mapping, 1, skip_checks);
    lmfree(parent);
    if (st != STATUS_SUCCESS)
        return st;
    uint32_t len = RtlLengthSecurityDescriptor(sd);
    // Any record the path already has is overwritten, and the new one takes the ancestor's type
    // word.
    st = VapfStoreSD(path, sd, len, typeword);
    if (st == STATUS_OBJECT_NAME_EXISTS)
        st = VapfReplaceSD(path, sd, len, typeword);
    lmfree(sd);
    // Only an owner the caller named is carried over to the file. It points into creator, which
    // the caller owns, so it is still valid after sd is freed.
    PSID owner = (name || file) && creator ? owner_of(creator) : nullptr;
    if (owner) {
        NtaclSetUnixOwnerFromSid(name, file, owner, subject->Token);
        st = STATUS_SUCCESS;
    }
    return st;
}

NTSTATUS NtaclSetSD(const char *path, FSI_pathid *name, FSI_fid *file, SUBJECT_CONTEXT *subject,
                    uint32_t info, PSECURITY_DESCRIPTOR modification, BOOLEAN is_directory,
                    const GENERIC_MAPPING *mapping) {
    Working w;
    NTSTATUS st = working_descriptor(path, name, file, subject, is_directory, mapping, 0, &w);
    if (st != STATUS_SUCCESS)
        return st;
    // The descriptor is passed by address and may be exchanged for another, so its length is taken
    // only afterwards, and w frees whichever one it then holds.
    st = SeSetSecurityDescriptorInfo(nullptr, subject, info, modification, &w.sd, mapping);
    if (st != STATUS_SUCCESS)
        return st;
    uint32_t len = RtlLengthSecurityDescriptor(w.sd);
    st = w.stored ? VapfReplaceSD(path, w.sd, len, w.typeword)
                  : VapfStoreSD(path, w.sd, len, w.typeword);
    // The read lock ended with the lookup, so another process may have stored a record for this
    // path since; that record is then replaced.
    if (st == STATUS_OBJECT_NAME_EXISTS)
        st = VapfReplaceSD(path, w.sd, len, w.typeword);
    // The owner is taken from the merged descriptor, not from the modification.
    if ((name || file) && (info & OWNER_SECURITY_INFORMATION)) {
        NtaclSetUnixOwnerFromSid(name, file, owner_of(w.sd), subject->Token);
        st = STATUS_SUCCESS;
    }
    return st;
}

NTSTATUS NtaclQuerySD(const char *path, FSI_pathid *name, FSI_fid *file, SUBJECT_CONTEXT *subject,
                      uint32_t info, PSECURITY_DESCRIPTOR *out, BOOLEAN is_directory,
                      const GENERIC_MAPPING *mapping) {
    *out = nullptr;
    Working w;
    NTSTATUS st = working_descriptor(path, name, file, subject, is_directory, mapping, 0, &w);
    if (st != STATUS_SUCCESS)
        return st;
    // The requested parts cannot need more room than the full descriptor, so its length serves as
    // the buffer size.
    uint32_t len = RtlLengthSecurityDescriptor(w.sd);
    void *buf = lmmalloc(len);
    if (!buf)
        return STATUS_NO_MEMORY;
    st = SeQuerySecurityDescriptorInfo(nullptr, info, buf, &len, &w.sd);
    if (st != STATUS_SUCCESS) {
        lmfree(buf);
        return st;
    }
    *out = buf;
    return STATUS_SUCCESS;
}

// Unlike NtaclQuerySD, this never inherits: a path without its own record returns the store's
// not-found status.
NTSTATUS NtaclQueryExistingSD(const char *path, FSI_pathid *name, FSI_fid *file,
                              SUBJECT_CONTEXT *subject, uint32_t info, PSECURITY_DESCRIPTOR *out) {
    (void)name;
    (void)file;
    (void)subject;
    *out = nullptr;
    if (!path)
        return STATUS_INVALID_PARAMETER;
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t len = 0, typeword = 0;
    NTSTATUS st = VapfFetchSD(path, &sd, &len, &typeword);
    if (st != STATUS_SUCCESS)
        return st;
    void *buf = lmmalloc(len);
    st = buf ? SeQuerySecurityDescriptorInfo(nullptr, info, buf, &len, &sd) : STATUS_NO_MEMORY;
    lmfree(sd);
    if (st != STATUS_SUCCESS) {
        lmfree(buf);
        return st;
    }
    *out = buf;
    return STATUS_SUCCESS;
}

// A path without a record of its own is success; a deletion that fails is reported.
NTSTATUS NtaclDeleteSD(const char *path) {
    // A null path has nothing to delete and succeeds.
    return path ? VapfDeleteSD(path) : STATUS_SUCCESS;
}

} // extern "C"
