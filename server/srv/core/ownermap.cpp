// How a file's UNIX owner maps to a SID and back, for the file ACL layer: the token's own user
// and groups first, then the accounts library's SID to UNIX name map.
#include <pwd.h>
#include <string.h>

#include "core/alloc.h"
#include "core/util.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "srvsmb/ownermap.h"

namespace {

constexpr uint32_t kSidBuffer = 68;
constexpr NTSTATUS kNotFound = 0xC0000034;
// Longest UNIX name the password lookup is given.
constexpr size_t kUnixName = 19;

NTSTATUS put_sid(void *buf, PSID sid) {
    return RtlCopySid(kSidBuffer, buf, sid) == STATUS_SUCCESS ? STATUS_SUCCESS
                                                              : STATUS_INVALID_PARAMETER;
}

const struct svr5_stat *stat_of(FSI_pathid *name, FSI_fid *file) {
    return file ? &file->xs.st : &name->xs.st;
}

} // namespace

NTSTATUS srv_getsidofunixowner(FSI_pathid *name, FSI_fid *file, SECURITY_TOKEN *token, void *sid,
                               BOOLEAN nolookup) {
    if (!SeServerHandle)
        return STATUS_UNSUCCESSFUL;
    if (!sid)
        return STATUS_INVALID_PARAMETER;
    put_sid(sid, SeLocalSystemSid);
    if ((!name && !file) || !token)
        return STATUS_INVALID_PARAMETER;
    uint32_t uid = stat_of(name, file)->st_uid;
    if (uid == SeLmworldUid)
        return STATUS_SUCCESS;
    if (uid == token->Uid)
        return put_sid(sid, token->Sids[0].Sid);
    if (token->MappedUids) {
        for (uint32_t i = 1; i < token->SidCount; i++)
            if (token->MappedUids[i - 1] == uid)
                return put_sid(sid, token->Sids[i].Sid);
    }
    if (nolookup)
        return STATUS_SUCCESS;
    struct passwd *pw = lmgetpwuid(uid_t(uid));
    if (!pw || !pw->pw_name)
        return kNotFound;
    MBSCHAR_STRING uname;
    RtlInitMbsCharString(&uname, pw->pw_name);
    LEDGER_SID_LIST *list = nullptr;
    NTSTATUS st = VorSamrEnumerateSidsByUnixName(SeServerHandle, &uname, &list);
    if (st != STATUS_SUCCESS)
        return st;
    if (list && list->Count > 0) {
        PSID pick = list->Sids[0];
        if (list->Count > 1) {
            for (uint32_t i = 0; i < list->Count; i++)
                if (SepSidInToken(token, list->Sids[i])) {
                    pick = list->Sids[i];
                    break;
                }
        }
        st = put_sid(sid, pick);
    }
    lmfree(list);
    return st;
}

NTSTATUS srv_setunixownerfromsid(FSI_pathid *name, FSI_fid *file, PSID owner,
                                 SECURITY_TOKEN *token) {
    if (!name && !file)
        return STATUS_SUCCESS;
    if (!owner || !token)
        return STATUS_INVALID_PARAMETER;
    uid_t uid;
    if (RtlEqualSid(owner, token->Sids[0].Sid)) {
        uid = uid_t(token->Uid);
    } else {
        MBSCHAR_STRING uname = {};
        NTSTATUS st = VorSamrMapSidToUnixName(SeServerHandle, owner, &uname);
        if (st != STATUS_SUCCESS)
            return st;
        char cut[kUnixName + 1] = {};
        if (uname.Buffer)
            memcpy(cut, uname.Buffer,
                   strnlen(uname.Buffer, uname.Length < kUnixName ? uname.Length : kUnixName));
        lmfree(uname.Buffer);
        Fdfuncs_use(2);
        struct passwd *pw = cut[0] ? lmgetpwnam(cut) : nullptr;
        if (!pw)
            return kNotFound;
        uid = pw->pw_uid;
    }
    const struct svr5_stat *st = stat_of(name, file);
    if (uid != uid_t(st->st_uid)) {
        if (file)
            FSI_fchown(file, uid, gid_t(st->st_gid));
        else
            FSI_chown(name, uid, gid_t(st->st_gid));
    }
    return STATUS_SUCCESS;
}

void ownermap_install(void) {
    NtaclSetGetSidOfUnixOwnerFunction(srv_getsidofunixowner);
    NtaclSetSetUnixOwnerFromSidFunction(srv_setunixownerfromsid);
}
