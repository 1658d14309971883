// gravok -U: the removal of ACEs of deleted and unknown accounts. Before the pass three lists are
// built from the accounts library: the trusted domains, the RIDs of the builtin domain's aliases
// and the RIDs of the account domain's aliases, groups and users; each ACL is then walked and an
// ACE is kept for a well-known SID, a trusted domain, or a RID its domain still holds.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "gravok.h"
#include "ledger/ledger.h"
#include "ledger/ledger_tables.h"
#include "ledger/sam.h"
#include "policy.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"

namespace gravok {
namespace {

constexpr NTSTATUS kMoreEntries = 0x105;
constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr NTSTATUS kUnsuccessful = 0xC0000001;
constexpr NTSTATUS kNoMemory = 0xC000009A;
constexpr uint32_t kPreferred = 4096;
// Room in the account list beyond the counts the domain gave, for accounts made meanwhile.
constexpr uint64_t kAccountSlack = 100;

struct Lists {
    std::vector<TrustedDomain> trusted;
    std::vector<uint32_t> builtin, account; // sorted ascending once complete
};
Lists lists;

// One enumeration answer, freed node by node whichever way the caller leaves.
struct EnumAnswer {
    SAMPR_ENUMERATION_BUFFER *b = nullptr;
    EnumAnswer() = default;
    EnumAnswer(const EnumAnswer &) = delete;
    EnumAnswer &operator=(const EnumAnswer &) = delete;
    ~EnumAnswer() {
        if (!b)
            return;
        if (b->Buffer)
            for (uint32_t i = 0; i < b->EntriesRead; i++)
                lmfree(b->Buffer[i].Name.Buffer);
        lmfree(b->Buffer);
        lmfree(b);
    }
};

using EnumCall = NTSTATUS (*)(SAMPR_HANDLE, uint32_t *, SAMPR_ENUMERATION_BUFFER **, uint32_t,
                              uint32_t *);

NTSTATUS enumerate_users(SAMPR_HANDLE domain, uint32_t *context, SAMPR_ENUMERATION_BUFFER **buffer,
                         uint32_t preferred, uint32_t *count) {
    return VorSamrEnumerateUsersInDomain(domain, context, 0, buffer, preferred, count);
}

// Appends the RIDs of every account the call enumerates, 4096 bytes at a time; 0xC0000001 when
// the list would grow past its capacity.
NTSTATUS append_rids(SAMPR_HANDLE domain, EnumCall call, std::vector<uint32_t> &list,
                     uint64_t capacity) {
    uint32_t context = 0;
    for (;;) {
        EnumAnswer answer;
        uint32_t count = 0;
        hold_signals(true);
        NTSTATUS st = call(domain, &context, &answer.b, kPreferred, &count);
        hold_signals(false);
        if (st == kNoMoreEntries)
            return 0;
        if (st != 0 && st != kMoreEntries)
            return st;
        uint32_t n = answer.b ? answer.b->EntriesRead : 0;
        if (n && !answer.b->Buffer)
            return kUnsuccessful;
        for (uint32_t i = 0; i < n; i++) {
            if (list.size() >= capacity)
                return kUnsuccessful;
            list.push_back(answer.b->Buffer[i].RelativeId);
        }
        if (st == 0)
            return 0;
        if (n == 0) // "more entries" that hands out none would never end
            return kUnsuccessful;
    }
}

// The general information of a domain (class 2).
NTSTATUS domain_counts(SAMPR_HANDLE domain, uint32_t *users, uint32_t *groups, uint32_t *aliases) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *info = nullptr;
    hold_signals(true);
    NTSTATUS st = VorSamrQueryInformationDomain(domain, 2, &info);
    hold_signals(false);
    if (st != 0)
        return st;
    if (!info)
        return kUnsuccessful;
    *users = info->General.UserCount;
    *groups = info->General.GroupCount;
    *aliases = info->General.AliasCount;
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(info, 2);
    return 0;
}

bool trusted(PSID domain) {
    for (TrustedDomain &t : lists.trusted)
        if (!t.sid.empty() && RtlEqualSid(domain, t.sid.data()))
            return true;
    return false;
}

NTSTATUS build() {
    NTSTATUS st = policy_trusted_domains(lists.trusted);
    if (st != 0)
        return st;
    // A member's primary domain need not be among the domains its policy lists as trusted; its
    // accounts are known all the same.
    std::vector<uint8_t> primary;
    st = policy_primary_domain(primary);
    if (st != 0)
        return st;
    if (!primary.empty() &&
        !(SeAccountDomainSid && RtlEqualSid(primary.data(), SeAccountDomainSid)) &&
        !trusted(primary.data()))
        lists.trusted.push_back(TrustedDomain{"", primary});

    uint32_t bu = 0, bg = 0, ba = 0, au = 0, ag = 0, aa = 0;
    if ((st = domain_counts(SeBuiltinDomainHandle, &bu, &bg, &ba)) != 0 ||
        (st = domain_counts(SeAccountDomainHandle, &au, &ag, &aa)) != 0)
        return st;
    uint64_t account_capacity = uint64_t(au) + ag + aa + kAccountSlack;
    lists.builtin.reserve(ba);
    lists.account.reserve(account_capacity);
    if ((st = append_rids(SeBuiltinDomainHandle, VorSamrEnumerateAliasesInDomain, lists.builtin,
                          ba)) != 0 ||
        (st = append_rids(SeAccountDomainHandle, VorSamrEnumerateAliasesInDomain, lists.account,
                          account_capacity)) != 0 ||
        (st = append_rids(SeAccountDomainHandle, VorSamrEnumerateGroupsInDomain, lists.account,
                          account_capacity)) != 0 ||
        (st = append_rids(SeAccountDomainHandle, enumerate_users, lists.account,
                          account_capacity)) != 0)
        return st;
    std::sort(lists.builtin.begin(), lists.builtin.end());
    std::sort(lists.account.begin(), lists.account.end());
    return 0;
}

// The SIDs whose ACEs are always kept.
bool well_known(PSID sid) {
    PSID kept[] = {SeWorldSid,           SeCreatorOwnerSid,   SeCreatorGroupSid,
                   SeNetworkSid,         SeInteractiveSid,    SeLocalSystemSid,
                   SeAuthUsersSid,       SeAliasAdminsSid,    SeAliasGuestsSid,
                   SeAliasAccountOpsSid, SeAliasSystemOpsSid, SeAliasPrintOpsSid,
                   SeAliasBackupOpsSid};
    for (PSID k : kept)
        if (k && RtlEqualSid(sid, k))
            return true;
    return false;
}

// 1 when the ACE of the SID stays, 0 when it goes, or a negative status.
NTSTATUS known(PSID sid) {
    if (well_known(sid))
        return 1;
    PSID domain = nullptr;
    uint32_t rid = 0;
    NTSTATUS st = SampSplitSid(sid, &domain, &rid);
    if (st == kNoMemory)
        return st;
    if (st != 0) // a SID without a RID belongs to no domain
        return 0;
    NTSTATUS keep = 0;
    if (trusted(domain))
        keep = 1;
    else if (SeBuiltinDomainSid && RtlEqualSid(domain, SeBuiltinDomainSid))
        keep = std::binary_search(lists.builtin.begin(), lists.builtin.end(), rid);
    else if (SeAccountDomainSid && RtlEqualSid(domain, SeAccountDomainSid))
        keep = std::binary_search(lists.account.begin(), lists.account.end(), rid);
    lmfree(domain);
    return keep;
}

} // namespace

NTSTATUS build_account_lists() {
    free_account_lists();
    NTSTATUS st;
    try {
        st = build();
    } catch (const std::bad_alloc &) {
        st = kNoMemory;
    } catch (const std::length_error &) {
        st = kNoMemory;
    }
    if (st != 0)
        free_account_lists();
    return st;
}

void free_account_lists() {
    Lists none;
    std::swap(lists, none);
}

NTSTATUS remove_unknown(PACL acl, bool *changed) {
    for (uint32_t i = 0; i < acl->AceCount;) {
        void *p = nullptr;
        NTSTATUS st = RtlGetAce(acl, i, &p);
        if (st != 0)
            return st;
        auto *ace = static_cast<KNOWN_ACE *>(p);
        if (ace->Header.AceType > SYSTEM_ALARM_ACE_TYPE) {
            i++;
            continue;
        }
        NTSTATUS keep = known(&ace->SidStart);
        if (int32_t(keep) < 0)
            return keep;
        if (keep) {
            i++;
            continue;
        }
        if ((st = RtlDeleteAce(acl, i)) != 0)
            return st;
        *changed = true;
    }
    return 0;
}

} // namespace gravok
