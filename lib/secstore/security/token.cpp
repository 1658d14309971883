// Tokens and subject contexts: building a token with its SIDs, privileges and UNIX identity, the
// SID-array builders of logons, the system token, and the refresh of a token's UNIX groups from
// the group file.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/nttime.h"
#include "core/util.h"
#include "secpriv.h"
#include "secstore/security.h"

using namespace sec;

extern "C" {

uint32_t Defgids[SE_MAX_DEFGIDS];
int Ndefgid = -1;
int Avail = SE_MAX_DEFGIDS;
int SepNewGidsFound;
const char *SepGroupFile = "/etc/group";

} // extern "C"

namespace {

uint32_t next_sequence = 1;

constexpr uint32_t kGidChunk = 20;

uint32_t shared_clock() {
    return scnts_word(SC_CLOCK, (uint32_t)time(nullptr));
}

} // namespace

extern "C" {

NTSTATUS SepCreateToken(SECURITY_TOKEN **out, uint32_t token_type, const LUID *auth_id,
                        const SID_AND_ATTRIBUTES *user, uint32_t group_count,
                        const SID_AND_ATTRIBUTES *groups, uint32_t groups_length,
                        const uint32_t *mapped_uids, PSID primary_group, PACL default_dacl,
                        uint32_t default_owner, uint32_t uid, const char *account_name,
                        uint32_t gid, const MBSCHAR_STRING *domain_name, BOOLEAN skip_refresh) {
    (void)groups_length; // quoted in 32-bit entry sizes; the tail is sized from the entries
    *out = nullptr;
    if (!user || !user->Sid || !primary_group || group_count >= SE_MAX_TOKEN_SIDS ||
        (group_count && !groups) || default_owner > group_count)
        return STATUS_INVALID_PARAMETER;
    // Login name of the uid, kept whole.
    struct passwd *pw = lmgetpwuid((uid_t)uid);
    if (!pw)
        return STATUS_UNSUCCESSFUL;
    const char *login = pw->pw_name ? pw->pw_name : "";

    const char *account = account_name ? account_name : "";
    uint32_t account_len = (uint32_t)strnlen(account, 0xFFFE);
    uint32_t domain_len = domain_name && domain_name->Buffer ? domain_name->Length : 0;
    uint32_t login_len = (uint32_t)strlen(login);
    uint32_t sids_area = 0;
    for (uint32_t i = 0; i < group_count; i++)
        sids_area += round4(sid_length(groups[i].Sid));
    uint32_t entries = (1 + group_count) * (uint32_t)sizeof(SID_AND_ATTRIBUTES);
    uint32_t tail = round4(account_len + 1) + round4(domain_len + 1) + round4(login_len + 1) +
                    round4(entries) + round4(sid_length(user->Sid)) + sids_area +
                    round4(sid_length(primary_group)) +
                    (default_dacl ? round4(acl_size(default_dacl)) : 0);
    // Keep the tail pointer-aligned for the entry array.
    uint32_t fixed = (uint32_t)((sizeof(SECURITY_TOKEN) + 7) & ~(size_t)7);
    uint8_t *block = (uint8_t *)lmcalloc(1, fixed + tail);
    if (!block)
        return STATUS_NO_MEMORY;
    SECURITY_TOKEN *t = (SECURITY_TOKEN *)block;
    ExAllocateLocallyUniqueId(&t->TokenId);
    t->TokenType = token_type;
    if (auth_id)
        t->AuthenticationId = *auth_id;
    t->VariableLength = tail;
    t->Uid = uid;
    t->Gid = gid;
    t->DefaultOwnerIndex = default_owner;
    if (group_count && mapped_uids) {
        t->MappedUids = (uint32_t *)lmmalloc(group_count * sizeof(uint32_t));
        if (!t->MappedUids) {
            lmfree(block);
            return STATUS_NO_MEMORY;
        }
        memcpy(t->MappedUids, mapped_uids, group_count * sizeof(uint32_t));
    }

    uint8_t *p = block + fixed;
    // Entry array first: it holds pointers.
    t->Sids = (SID_AND_ATTRIBUTES *)p;
    p += round4(entries);
    memcpy(p, account, account_len);
    RtlInitMbsCharString(&t->AccountName, (char *)p);
    p += round4(account_len + 1);
    if (domain_len)
        memcpy(p, domain_name->Buffer, domain_len);
    RtlInitMbsCharString(&t->DomainName, (char *)p);
    p += round4(domain_len + 1);
    memcpy(p, login, login_len);
    t->LoginName = (char *)p;
    p += round4(login_len + 1);

    if (!skip_refresh) {
        NTSTATUS st = RefreshLMGroups(t);
        if (st != STATUS_SUCCESS) {
            SepFreeToken(t);
            return st;
        }
    }

    uint32_t user_len = sid_length(user->Sid);
    memcpy(p, user->Sid, user_len);
    t->Sids[0].Sid = p;
    t->Sids[0].Attributes = user->Attributes;
    p += round4(user_len);
    t->SidCount = 1 + group_count;
    NTSTATUS st = STATUS_SUCCESS;
    if (group_count) {
        PSID next = nullptr;
        uint32_t remaining = 0;
        st = RtlCopySidAndAttributesArray(group_count, groups, sids_area, t->Sids + 1, p, &next,
                                          &remaining);
        for (uint32_t i = 0; i < group_count; i++)
            if (t->Sids[1 + i].Attributes & SE_GROUP_MANDATORY)
                t->Sids[1 + i].Attributes |= SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
        p += sids_area;
    }
    uint32_t pg_len = sid_length(primary_group);
    memcpy(p, primary_group, pg_len);
    t->PrimaryGroup = p;
    p += round4(pg_len);
    if (default_dacl) {
        memcpy(p, default_dacl, acl_size(default_dacl));
        t->DefaultDacl = (PACL)p;
    }
    *out = t;
    return st;
}

void SepFreeToken(SECURITY_TOKEN *token) {
    if (!token)
        return;
    lmfree(token->MappedUids);
    lmfree(token->Gids);
    lmfree(token);
}

NTSTATUS AddUserSidToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t *count, PSID domain,
                               uint32_t rid) {
    if (*count + 1 > SE_MAX_TOKEN_SIDS)
        return STATUS_TOO_MANY_CONTEXT_IDS;
    PSID sid = nullptr;
    if (RtlBuildExtendedSid(&sid, domain, rid) != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
    sids[*count].Sid = sid;
    sids[*count].Attributes = 0;
    ++*count;
    return STATUS_SUCCESS;
}

NTSTATUS AddGroupSidsToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t *count, PSID domain,
                                 const GROUP_MEMBERSHIP *groups, uint32_t number) {
    if (number > SE_MAX_TOKEN_SIDS || *count + number > SE_MAX_TOKEN_SIDS)
        return STATUS_TOO_MANY_CONTEXT_IDS;
    for (uint32_t i = 0; i < number; i++) {
        PSID sid = nullptr;
        if (RtlBuildExtendedSid(&sid, domain, groups[i].RelativeId) != STATUS_SUCCESS)
            return STATUS_UNSUCCESSFUL;
        uint32_t attributes = groups[i].Attributes;
        if (IsSidLogonSid(sid))
            attributes |= SE_GROUP_LOGON_ID;
        sids[*count].Sid = sid;
        sids[*count].Attributes = attributes;
        ++*count;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AddStandardSidsToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t *count,
                                    BOOLEAN authenticated) {
    if (*count > (authenticated == 1 ? SE_MAX_TOKEN_SIDS - 3u : SE_MAX_TOKEN_SIDS - 2u))
        return STATUS_TOO_MANY_CONTEXT_IDS;
    PSID list[3] = {SeWorldSid, SeNetworkSid, authenticated == 1 ? SeAuthUsersSid : nullptr};
    for (PSID src : list) {
        if (!src)
            continue;
        uint32_t len = sid_length(src);
        PSID sid = lmmalloc(len);
        if (!sid)
            return STATUS_UNSUCCESSFUL;
        memcpy(sid, src, len);
        sids[*count].Sid = sid;
        sids[*count].Attributes =
            SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
        ++*count;
    }
    return STATUS_SUCCESS;
}

BOOLEAN IsSidLogonSid(PSID sid) {
    if (!sid)
        return 0;
    const uint8_t *s = bytes(sid);
    static const uint8_t nt[6] = {0, 0, 0, 0, 0, 5};
    return s[1] == 3 && memcmp(s + 2, nt, 6) == 0 && ld32(s + 8) == 5;
}

NTSTATUS VerifyLogonType(uint32_t logon_type, uint32_t allowed) {
    uint32_t need;
    switch (logon_type) {
    case 2:
        need = 0x1;
        break;
    case 3:
        need = 0x2;
        break;
    case 4:
        need = 0x4;
        break;
    case 5:
        need = 0x10;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return (allowed & need) ? STATUS_SUCCESS : STATUS_LOGON_TYPE_NOT_GRANTED;
}

SECURITY_TOKEN *SeMakeSystemToken(void) {
    if (!pSidNameNtAuthority || !pSidNameSystem)
        SepLoadSidNames();
    SID_AND_ATTRIBUTES user = {SeLocalSystemSid, 0};
    SID_AND_ATTRIBUTES groups[2] = {{SeAliasAdminsSid, 0xE}, {SeWorldSid, 7}};
    uint32_t uids[2] = {SeOzkadminUid, SeLmworldUid};
    MBSCHAR_STRING domain;
    RtlInitMbsCharString(&domain, pSidNameNtAuthority);
    SECURITY_TOKEN *t = nullptr;
    NTSTATUS st =
        SepCreateToken(&t, 1, &SeSystemAuthenticationId, &user, 2, groups, 0, uids,
                       SeLocalSystemSid, SeSystemDefaultDacl, 0, 0, pSidNameSystem, 0, &domain, 1);
    if (st != STATUS_SUCCESS) {
        SepFreeToken(t);
        return nullptr;
    }
    t->Privileges[SE_LM_TCB] = 3;
    t->Privileges[SE_LM_TAKE_OWNERSHIP] = 0;
    t->Privileges[SE_LM_AUDIT] = 3;
    t->Privileges[SE_LM_SECURITY] = 3;
    t->Privileges[SE_LM_RESTORE] = 3;
    t->Privileges[SE_LM_BACKUP] = 3;
    return t;
}

SECURITY_TOKEN *SeMakeAnonymousToken(void) {
    // The UNIX identity of "lmworld", or of "nobody" where it is missing: never root's.
    struct passwd *pw = lmgetpwnam("lmworld");
    if (!pw || pw->pw_uid == 0)
        pw = lmgetpwnam("nobody");
    if (!pw || pw->pw_uid == 0)
        return nullptr;
    uint32_t uid = (uint32_t)pw->pw_uid, gid = (uint32_t)pw->pw_gid;
    SID_AND_ATTRIBUTES user = {SeAnonymousSid, 0};
    SID_AND_ATTRIBUTES groups[2] = {{SeWorldSid, 7}, {SeNetworkSid, 7}};
    uint32_t uids[2] = {uid, uid};
    MBSCHAR_STRING domain;
    RtlInitMbsCharString(&domain, "");
    LUID id;
    ExAllocateLocallyUniqueId(&id);
    SECURITY_TOKEN *t = nullptr;
    if (SepCreateToken(&t, 1, &id, &user, 2, groups, 0, uids, SeWorldSid, nullptr, 0, uid, "", gid,
                       &domain, 1) != STATUS_SUCCESS) {
        SepFreeToken(t);
        return nullptr;
    }
    return t;
}

void SeSetupSubjectContext(SECURITY_TOKEN *token, SUBJECT_CONTEXT *subject) {
    subject->Signature = SUBJECT_SIGNATURE;
    subject->Token = token;
    subject->SequenceNumber = next_sequence++;
    subject->ProcessId = (uint32_t)getpid();
    subject->Flags = 0;
}

NTSTATUS MakeSystemSubject(SUBJECT_CONTEXT *subject) {
    SECURITY_TOKEN *t = SeMakeSystemToken();
    if (!t)
        return STATUS_NO_MEMORY;
    t->Privileges[SE_LM_SECURITY] = 2;
    SeSetupSubjectContext(t, subject);
    return STATUS_SUCCESS;
}

void SepGetDefaultsSubjectContext(SUBJECT_CONTEXT *subject, PSID *owner, PSID *group, PACL *dacl) {
    SECURITY_TOKEN *t = subject ? subject->Token : nullptr;
    if (!t) {
        *owner = *group = nullptr;
        *dacl = nullptr;
        return;
    }
    *owner =
        t->DefaultOwnerIndex < t->SidCount ? t->Sids[t->DefaultOwnerIndex].Sid : t->Sids[0].Sid;
    *group = t->PrimaryGroup;
    *dacl = t->DefaultDacl;
}

BOOLEAN SepIdAssignableAsOwner(SECURITY_TOKEN *token, uint32_t index) {
    if (index == 0)
        return 1;
    return index < token->SidCount && (token->Sids[index].Attributes & SE_GROUP_OWNER);
}

BOOLEAN SepValidOwnerSubjectContext(SUBJECT_CONTEXT *subject, PSID sid) {
    if (!sid || !subject || !subject->Token)
        return 0;
    SECURITY_TOKEN *t = subject->Token;
    for (uint32_t i = 0; i < t->SidCount; i++) {
        if (RtlEqualSid(t->Sids[i].Sid, sid)) {
            if (SepIdAssignableAsOwner(t, i))
                return 1;
            break;
        }
    }
    return SepSinglePrivilegeCheck(t, SE_LM_RESTORE);
}

BOOLEAN SepSinglePrivilegeCheck(SECURITY_TOKEN *token, uint32_t lm) {
    if (!token || lm >= SE_LM_PRIVILEGES)
        return 0;
    return (token->Privileges[lm] & 0xFF) != 0;
}

BOOLEAN SepSidInToken(SECURITY_TOKEN *token, PSID sid) {
    if (!token || !sid)
        return 0;
    const uint8_t *s = bytes(sid);
    uint32_t len = sid_length(s);
    for (uint32_t i = 0; i < token->SidCount; i++) {
        const uint8_t *e = bytes(token->Sids[i].Sid);
        if (e[0] != s[0] || sid_length(e) != len || memcmp(e, s, len) != 0)
            continue;
        if (i == 0 || (token->Sids[i].Attributes & SE_GROUP_ENABLED))
            return 1;
    }
    return 0;
}

NTSTATUS gidalloc(SECURITY_TOKEN *token) {
    uint32_t capacity = token->GroupCapacity + kGidChunk;
    uint32_t *g = (uint32_t *)lmrealloc(token->Gids, capacity * sizeof(uint32_t));
    if (!g)
        return STATUS_NO_MEMORY;
    token->Gids = g;
    token->GroupCapacity = capacity;
    return STATUS_SUCCESS;
}

void printgid(SECURITY_TOKEN *token) {
    (void)token;
}

NTSTATUS RefreshUnixGroups(SECURITY_TOKEN *token) {
    FILE *fp = fopen(SepGroupFile, "r");
    if (!fp) {
        Fdfuncs_use(1);
        fp = fopen(SepGroupFile, "r");
    }
    uint32_t found = 0;
    int ndef = 0;
    NTSTATUS st = STATUS_SUCCESS;
    if (fp) {
        struct group *gr;
        while ((gr = fgetgrent(fp)) != nullptr) {
            const char *name = gr->gr_name ? gr->gr_name : "";
            if (strcmp(name, "other") == 0 || strncmp(name, "DOS", 3) == 0) {
                bool known = false;
                for (int i = 0; i < ndef; i++)
                    known = known || Defgids[i] == (uint32_t)gr->gr_gid;
                // The list has 16 places: the first 16 such groups of the file keep them.
                if (!known && ndef < SE_MAX_DEFGIDS)
                    Defgids[ndef++] = (uint32_t)gr->gr_gid;
            }
            bool member = false;
            for (char **m = gr->gr_mem; m && *m && !member; m++)
                member = strcmp(*m, token->LoginName ? token->LoginName : "") == 0;
            if (!member)
                continue;
            if (found == token->GroupCapacity && (st = gidalloc(token)) != STATUS_SUCCESS)
                break;
            token->Gids[found++] = (uint32_t)gr->gr_gid;
        }
        fclose(fp);
    }
    Ndefgid = ndef;
    Avail = SE_MAX_DEFGIDS - ndef;
    token->UnixGroupCount = found;
    SepNewGidsFound = 1;
    printgid(token);
    return st;
}

NTSTATUS RefreshLMGroups(SECURITY_TOKEN *token) {
    uint32_t now = shared_clock();
    uint32_t interval = scnts_word(SC_GROUPUPDATETIME, 0);
    bool read = true;
    if (Ndefgid >= 0 && token->RefreshStamp != 0 && now - token->RefreshStamp < interval) {
        SepNewGidsFound = 0;
        read = false;
    }
    if (read) {
        token->RefreshStamp = now;
        struct stat sb;
        bool have_time = stat(SepGroupFile, &sb) == 0;
        if (have_time && (uint32_t)sb.st_mtime == token->GroupFileTime) {
            SepNewGidsFound = 0;
            read = false;
        } else {
            token->GroupFileTime = have_time ? (uint32_t)sb.st_mtime : 0;
        }
    }
    if (read) {
        token->UnixGroupCount = 0;
        token->GroupCount = 0;
        NTSTATUS st = RefreshUnixGroups(token);
        if (st != STATUS_SUCCESS)
            return st;
    }
    uint32_t counter = scnts_word(SC_GRPMODCOUNT, 0);
    if (!SepNewGidsFound && token->GroupChangeCounter == counter)
        return STATUS_SUCCESS;
    token->GroupCount = token->UnixGroupCount;
    token->GroupChangeCounter = counter;
    return STATUS_SUCCESS;
}

} // extern "C"
