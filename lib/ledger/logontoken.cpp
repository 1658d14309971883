// The token of a network logon, shared by session setup and authenticated RPC binds.
#include "ledger/logontoken.h"

#include <pwd.h>
#include <string.h>

#include "core/alloc.h"
#include "core/nttime.h"
#include "core/util.h"

namespace {

constexpr size_t kNameMax = 256;

// Entry 0 is the user's SID and the rest are groups. The destructor frees the first owned entries
// only, so owned must never reach past the SIDs allocated here.
struct SidList {
    SID_AND_ATTRIBUTES sids[SE_MAX_TOKEN_SIDS] = {};
    uint32_t count = 0;
    uint32_t owned = 0; // entries this side allocated; the alias SIDs belong to the library
    ~SidList() {
        for (uint32_t i = 0; i < owned; i++)
            lmfree(sids[i].Sid);
    }
    // Bytes taken by the groups without the user: 8 per list entry, plus 8 and 4 per sub-authority
    // for each SID, whose byte 1 holds that count. Two groups with 5 and 1 sub-authorities give 16
    // + 28 + 12 = 56.
    uint32_t groups_length() const {
        uint32_t n = count ? (count - 1) * 8 : 0;
        for (uint32_t i = 1; i < count; i++)
            n += 8 + 4 * static_cast<const uint8_t *>(sids[i].Sid)[1];
        return n;
    }
};

MBSCHAR_STRING mbs(const char *s) {
    MBSCHAR_STRING m;
    RtlInitMbsCharString(&m, const_cast<char *>(s ? s : ""));
    return m;
}

// The UNIX account the user SID maps to, or null.
struct passwd *unix_account(const LEDGER_USER_INFO *info) {
    PSID usersid = nullptr;
    if (RtlBuildExtendedSid(&usersid, info->LogonDomainSid, info->UserId) != 0)
        return nullptr;
    SAMPR_HANDLE server = nullptr;
    MBSCHAR_STRING uname{};
    NTSTATUS st = SamIConnect(&server, SAM_SERVER_ALL_ACCESS, 1);
    if (st == 0) {
        st = VorSamrMapSidToUnixName(server, usersid, &uname);
        VorSamrCloseHandle(&server);
    }
    lmfree(usersid);
    // The mapped name is counted, so it is copied into a bounded buffer and terminated before the
    // lookup by name.
    char name[kNameMax + 1] = "";
    if (st == 0 && uname.Buffer) {
        size_t n = uname.Length < kNameMax ? uname.Length : kNameMax;
        memcpy(name, uname.Buffer, n);
        name[n] = 0;
    }
    lmfree(uname.Buffer);
    return st == 0 ? lmgetpwnam(name) : nullptr;
}

} // namespace

// Finds the UNIX account, collects the SIDs and their privileges, maps the groups to UNIX ids and
// creates the token. The return value names the stage that failed; *status is non-zero only for
// the SID and creation stages. out->Token is set last, so it stays null on every failure.
extern "C" int LedgerBuildLogonToken(const LEDGER_USER_INFO *info, const char *user,
                                     const char *domain, uint32_t vouched, LOGON_TOKEN *out,
                                     NTSTATUS *status) {
    memset(out, 0, sizeof *out);
    *status = 0;
    struct passwd *pw = unix_account(info);
    if (!pw)
        return LOGON_TOKEN_NO_UNIX;
    out->Uid = pw->pw_uid;
    out->Gid = pw->pw_gid;

    SidList sl;
    uint32_t owner = 0;
    static_assert(sizeof(GROUP_MEMBERSHIP) == sizeof(LEDGER_GROUP_MEMBERSHIP));
    // The user must be added first, because the token takes entry 0 as its user and everything
    // after it as groups. owned is brought up to date after each step even when the step failed,
    // so that SIDs already added are freed.
    NTSTATUS st = AddUserSidToTokenSids(sl.sids, &sl.count, info->LogonDomainSid, info->UserId);
    sl.owned = sl.count;
    if (st == 0)
        st = AddGroupSidsToTokenSids(sl.sids, &sl.count, info->LogonDomainSid,
                                     reinterpret_cast<const GROUP_MEMBERSHIP *>(info->Groups),
                                     info->GroupCount);
    sl.owned = sl.count;
    if (st == 0)
        st = AddStandardSidsToTokenSids(sl.sids, &sl.count, 1);
    sl.owned = sl.count;
    // Aliases come last and owned is not advanced past them, which keeps the library's SIDs out of
    // the destructor's reach.
    if (st == 0)
        st = AddAliasSidsToTokenSids(sl.sids, vouched, &sl.count, &owner, &out->Administrators,
                                     &out->ServerOperators);
    uint16_t privs[SE_LM_PRIVILEGES] = {};
    if (st == 0)
        st = SamIGetPrivilegesAndSystemAccessForSids(sl.count, sl.sids, privs, &out->SystemAccess,
                                                     3);
    if (st != 0) {
        *status = st;
        return LOGON_TOKEN_SIDS;
    }

    uint32_t *uids = nullptr;
    PSID primary = nullptr;
    // Only the groups are mapped, hence the + 1 and - 1. Either call may be the one that failed,
    // so uids is freed on this path too.
    if (GetMappedUnixUidsForSids(sl.sids + 1, sl.count - 1, &uids) != 0 ||
        RtlBuildExtendedSid(&primary, info->LogonDomainSid, info->PrimaryGroupId) != 0) {
        lmfree(uids);
        return LOGON_TOKEN_MAPPING;
    }
    ExAllocateLocallyUniqueId(&out->AuthenticationId);
    MBSCHAR_STRING dom = mbs(domain);
    SECURITY_TOKEN *tok = nullptr;
    st = SepCreateToken(&tok, 1, &out->AuthenticationId, &sl.sids[0], sl.count - 1, sl.sids + 1,
                        sl.groups_length(), uids, primary, SeSystemDefaultDacl, owner, out->Uid,
                        user, out->Gid, &dom, 0);
    lmfree(uids);
    lmfree(primary);
    if (st != 0) {
        SepFreeToken(tok);
        *status = st;
        return LOGON_TOKEN_CREATE;
    }
    // Privileges and session keys are not arguments of SepCreateToken, so they are copied in
    // before the token is handed out.
    memcpy(tok->Privileges, privs, sizeof privs);
    memcpy(tok->UserSessionKey, info->UserSessionKey, sizeof tok->UserSessionKey);
    memcpy(tok->LmKey, info->LmKey, sizeof tok->LmKey);
    out->Token = tok;
    return LOGON_TOKEN_OK;
}
