// The in-memory SAM and LSA of the Net API tests.
#include "fakesam.h"

#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <string.h>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "core/wksta.h"
#include "netstub/lsa.h"
#include "netstub/sam.h"

namespace fakesam {

namespace {

// Keeps the whole fake server in one object that the stubs below read and change. A test prepares
// it through S() and Fail, runs the code under test, then inspects what is left. A stub that does
// server work passes through Enter, which logs the call and may inject a failure, before it
// touches the account, secret or trust lists. Open hands out heap handles that carry identifiers
// instead of pointers to records, and Close releases them. Results are built with the lm
// allocator, so callers own them. Reset restores the starting state and should run with no handles
// open.
State state;
// AccountOf tests for kUser, and LsaDelete tests for kSecret and kTrusted. The other kinds are
// recorded but not checked, so a stub given a handle of the wrong kind does not notice it.
enum Kind { kPolicy, kServer, kDomain, kAlias, kUser, kGroup, kSecret, kTrusted };
// A handle names its object by relative id or text and does not point at the record. The accounts
// sit in a vector whose elements move on insertion and erasure, so a stored Account pointer would
// go stale, while a fresh lookup also shows that the object has been deleted.
struct Handle {
    Kind kind;
    // Points at state.account or state.builtin, or is null for policy, server, secret and
    // trusted-domain handles. Stubs tell the two domains apart by comparing this address with
    // &state.builtin, so it must not point to a copy.
    const Domain *domain;
    // User and group handles keep their relative id here too; it stays 0 for the remaining kinds.
    uint32_t rid = 0;      // an alias's
    std::string name = {}; // a secret's or a trusted domain's
};

// Records the call; the injected status when this is the call to fail, else 0.
NTSTATUS Enter(const char *name) {
    // Logged before the failure test, so an injected failure still shows up in the call list.
    state.calls.push_back(name);
    // The short circuit means that only calls of the chosen name count down. With fail_nth 2, the
    // first matching call lowers it to 1 and passes, and the second lowers it to 0 and fails.
    if (state.fail_call == name && --state.fail_nth == 0) {
        // Setting fail_nth back to 1 makes the next matching call fail as well. With fail_repeat 3
        // the chosen call fails and so do the three matching calls after it, four in total, before
        // the name is cleared and calls pass again.
        if (state.fail_repeat > 0) {
            state.fail_repeat--;
            state.fail_nth = 1;
        } else {
            state.fail_call.clear();
        }
        return state.fail_status;
    }
    return 0;
}

void *Open(Kind kind, const Domain *domain = nullptr, uint32_t rid = 0,
           const std::string &name = {}) {
    // Raised here and lowered in Close, so a test that ends with a nonzero count has leaked a
    // handle.
    state.open_handles++;
    return new Handle{kind, domain, rid, name};
}

Handle *H(void *h) {
    return static_cast<Handle *>(h);
}

// The alias behind an alias handle, or null when it has gone.
Account *AliasOf(void *h) {
    // A relative id is unique only within its domain, so the builtin flag must agree with the
    // domain of the handle as well.
    for (Account &a : state.accounts)
        if (a.use == 4 && a.rid == H(h)->rid && a.builtin == (H(h)->domain == &state.builtin))
            return &a;
    return nullptr;
}

// Counts successful additions, removals and attribute changes of members. It lives outside State,
// so Reset has to clear it separately.
int member_changes = 0;

// Releases a handle and lowers the open count. Null is the one bad handle it recognises; a handle
// must not be used or closed again afterwards, because its memory is gone. The delete stubs call
// this too, so a successful delete also ends the handle.
NTSTATUS Close(void *handle) {
    if (!handle)
        return 0xC0000008;
    state.open_handles--;
    delete static_cast<Handle *>(handle);
    return 0;
}

// Copies a SID into a block the caller owns. An empty vector stands for a domain without a SID and
// gives null.
PSID CopySid(const std::vector<uint8_t> &bytes) {
    if (bytes.empty())
        return nullptr;
    void *sid = lmmalloc(bytes.size());
    memcpy(sid, bytes.data(), bytes.size());
    return sid;
}

// Builds a counted string with its own buffer. Length leaves out the terminating zero and
// MaximumLength includes it: "Guest" gives 5 and 6. Both are 16 bits wide, so the text must stay
// below 65535 bytes. An empty text still gets a one-byte buffer, not a null one.
MBSCHAR_STRING Text(const std::string &t) {
    char *b = static_cast<char *>(lmmalloc(t.size() + 1));
    memcpy(b, t.c_str(), t.size() + 1);
    return {static_cast<uint16_t>(t.size()), static_cast<uint16_t>(t.size() + 1), b};
}

// The referenced-domain list of one domain.
LSAPR_REFERENCED_DOMAIN_LIST *OneDomain(const Domain &d) {
    auto *list = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
        lmcalloc(1, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
    // With a single entry, the DomainIndex that goes with this list has to be 0, which is what
    // LsaICLookupNames fills in unless the test asks for a bad index.
    list->Entries = list->MaxEntries = 1;
    list->Domains = static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(1, sizeof *list->Domains));
    list->Domains[0].Name = Text(d.name);
    list->Domains[0].Sid = CopySid(d.sid);
    return list;
}

// Display classes: 1 normal users, 2 workstation and server trusts, 3 account-domain groups.
bool InClass(const Account &a, uint32_t info_class) {
    // Builtin entries are left out of each display class, whatever domain handle the caller used.
    if (a.builtin)
        return false;
    if (info_class == 3)
        return a.use == 2;
    if (a.use != 1)
        return false;
    // Classes 1 and 2 both hold entries of use 1 and differ by control bits. The seeded Guest has
    // control 0x211, which contains 0x10, so it is listed in class 1 and not in class 2.
    return info_class == 1 ? (a.control & 0x10) != 0 : (a.control & 0x180) != 0;
}

} // namespace

// Gives tests the live object, not a copy, so changes made through it take effect on the next stub
// call.
State &S() {
    return state;
}

// Finds an alias by name without regard to case, in the Builtin domain or the account domain. The
// pointer is good only until an account is added or erased, since the vector may move its
// elements.
Account *FindAlias(const std::string &name, bool builtin) {
    for (Account &a : state.accounts)
        if (a.use == 4 && a.builtin == builtin && strcasecmp(a.name.c_str(), name.c_str()) == 0)
            return &a;
    return nullptr;
}

int MemberChanges() {
    return member_changes;
}

// Unlike FindAlias this matches an entry of whatever use. The create stubs for users and groups
// rely on that to refuse a name already taken by another kind of account. The result is
// invalidated by changes to the account list.
Account *Find(const std::string &name, bool builtin) {
    for (Account &a : state.accounts)
        if (a.builtin == builtin && strcasecmp(a.name.c_str(), name.c_str()) == 0)
            return &a;
    return nullptr;
}

// Builds a revision 2 ACL with one access-allowed entry per pair of SID and access mask, in the
// given order. The bytes can be stored directly as an account's dacl.
std::vector<uint8_t> Dacl(const std::vector<std::pair<std::vector<uint8_t>, uint32_t>> &aces) {
    // The size must be exact before RtlCreateAcl: 8 bytes of ACL header, then for each entry 8
    // bytes of header and mask plus the SID. One entry with a 12-byte SID needs 8 + 8 + 12 = 28
    // bytes.
    uint32_t size = 8;
    for (const auto &a : aces)
        size += 8 + static_cast<uint32_t>(a.first.size());
    std::vector<uint8_t> acl(size);
    RtlCreateAcl(reinterpret_cast<PACL>(acl.data()), size, 2);
    for (const auto &a : aces)
        RtlAddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), 2, a.second,
                               const_cast<uint8_t *>(a.first.data()));
    return acl;
}

// Assigns in place, so &state.account and &state.builtin keep their addresses. The open-handle
// count starts afresh too, so a handle closed after this call would upset it.
void Reset() {
    state = State{};
    member_changes = 0;
    state.account.sid = SidBytes("S-1-5-21-1-2-3");
    state.builtin.sid = SidBytes("S-1-5-32");
    // The seed gives the account domain three users and one group, and Builtin one alias. Its
    // relative ids and names decide the order in which the enumeration and display stubs return
    // entries.
    state.accounts = {
        {"Administrator", 500, 1, false, 0x210, "Built-in administrator", ""},
        {"Guest", 501, 1, false, 0x211, "", ""},
        {"tuser", 1000, 1, false, 0x10, "test user", "Test User"},
        {"Domain Users", 513, 2, false, 0x7, "All users", ""},
        {"Administrators", 544, 4, true, 0, "", ""},
    };
}

// Arms one failure: the nth call of that name from now returns the status, where 1 means the next
// one. A second use replaces the first. fail_repeat is left untouched, so a test wanting a run of
// failures sets it through S().
void Fail(const std::string &call, int nth, uint32_t status) {
    state.fail_call = call;
    state.fail_nth = nth;
    state.fail_status = status;
}

// Turns SID text into the binary layout: revision, subauthority count, six authority bytes with
// the highest first, then 32-bit subauthorities with the lowest byte first. "S-1-5-32" becomes 01
// 01 00 00 00 00 00 05 20 00 00 00.
std::vector<uint8_t> SidBytes(const char *text) {
    // "S-1-<authority>-<sub>..." with a small authority.
    std::vector<uint8_t> out(8, 0);
    out[0] = 1;
    // Skips the four characters "S-1-", so the text has to begin that way; the revision byte is
    // set above and not parsed.
    const char *p = text + 4;
    char *next = nullptr;
    // The authority goes into the last of its six bytes, which holds values up to 255.
    out[7] = static_cast<uint8_t>(strtoul(p, &next, 10));
    uint8_t count = 0;
    // strtoul leaves next at the first character it did not consume, so the loop goes on while
    // another dash follows. "S-1-5-21-1-2-3" runs it four times and yields 8 + 4 * 4 = 24 bytes.
    while (*next == '-') {
        uint32_t sub = static_cast<uint32_t>(strtoul(next + 1, &next, 10));
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(sub >> (8 * i)));
        count++;
    }
    // The count is known only after parsing, so its byte is filled in last.
    out[1] = count;
    return out;
}

} // namespace fakesam

using namespace fakesam;

extern "C" {

NTSTATUS LsaOpenPolicy(const char *server, LSA_OBJECT_ATTRIBUTES *attributes, uint32_t,
                       LSAPR_HANDLE *policy) {
    *policy = nullptr;
    // The server and the current logon are recorded ahead of Enter, so tests can see where and as
    // whom a policy was opened even when the open is made to fail. A null server is stored as an
    // empty string.
    state.servers.push_back(server ? server : "");
    // Cleared first, so the recorded name is an empty string if logoninfo writes nothing.
    char user[LOGON_USERLEN] = {};
    logoninfo(user, nullptr, nullptr, nullptr, nullptr, nullptr, LOGON_GET);
    state.policy_logons.push_back(user);
    if (NTSTATUS s = Enter("LsaOpenPolicy"))
        return s;
    const lsarpc::SECURITY_QUALITY_OF_SERVICE *q =
        attributes ? attributes->SecurityQualityOfService : nullptr;
    // Insists on these exact quality-of-service values, so a caller that leaves out the attributes
    // or the structure, or fills it differently, fails the test with an error status.
    if (!q || q->Length != 12 || q->ImpersonationLevel != 2 || q->ContextTrackingMode != 1 ||
        q->EffectiveOnly != 0)
        return 0xC000000D;
    *policy = Open(kPolicy);
    return 0;
}

NTSTATUS LsaClose(LSAPR_HANDLE *handle) {
    // The returned status is deliberately unused: the call is logged and may use up an injected
    // failure, but the handle is closed all the same.
    Enter("LsaClose");
    NTSTATUS s = Close(*handle);
    *handle = nullptr;
    return s;
}

NTSTATUS LsaFreeMemory(void *buffer) {
    lmfree(buffer);
    return 0;
}

NTSTATUS LsaQueryInformationPolicy(LSAPR_HANDLE, uint32_t info_class,
                                   VOR_LSAPR_POLICY_INFORMATION **buffer) {
    *buffer = nullptr;
    if (NTSTATUS s = Enter("LsaQueryInformationPolicy"))
        return s;
    // Class 3 describes the primary domain. If the test gave it no name, the account domain's name
    // and SID are returned instead.
    if (info_class == 3) {
        const Domain &p = state.primary.name.empty() ? state.account : state.primary;
        auto *info = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
            lmcalloc(1, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
        info->PolicyPrimaryDomainInfo.Name = Text(p.name);
        info->PolicyPrimaryDomainInfo.Sid = CopySid(p.sid);
        *buffer = info;
        return 0;
    }
    // Class 6 returns the role that LsaSetInformationPolicy stores, so a set followed by a query
    // gives the same value back.
    if (info_class == 6) {
        auto *info = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
            lmcalloc(1, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
        info->PolicyServerRoleInfo.LsaServerRole = state.lsa_role;
        *buffer = info;
        return 0;
    }
    if (info_class != 5)
        return 0xC0000003;
    // Node by node, as the accounts library's free releases it.
    const Domain &d = state.account;
    // lsa_domain_name lets a test make the LSA report another name than the SAM does, while the
    // SID stays that of the account domain.
    const std::string &own = state.lsa_domain_name.empty() ? d.name : state.lsa_domain_name;
    auto *info = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
        lmcalloc(1, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
    char *name = static_cast<char *>(lmmalloc(own.size() + 1));
    memcpy(name, own.c_str(), own.size() + 1);
    info->PolicyAccountDomainInfo.DomainName = {static_cast<uint16_t>(own.size()),
                                                static_cast<uint16_t>(own.size() + 1), name};
    info->PolicyAccountDomainInfo.DomainSid = CopySid(d.sid);
    *buffer = info;
    return 0;
}

NTSTATUS C_SamFreeMemory(void *buffer) {
    lmfree(buffer);
    return 0;
}

NTSTATUS C_SamConnect(const MBSCHAR_STRING *server, SAMPR_HANDLE *handle, uint32_t, void *) {
    *handle = nullptr;
    // Built from Buffer and Length, so the text need not end in a zero. Goes to the same list as
    // the servers of LsaOpenPolicy, in call order, and before a failure can be injected.
    state.servers.push_back(server ? std::string(server->Buffer, server->Length) : "");
    if (NTSTATUS s = Enter("C_SamConnect"))
        return s;
    *handle = Open(kServer);
    return 0;
}

NTSTATUS C_SamCloseHandle(SAMPR_HANDLE handle) {
    // As in LsaClose, an injected status is used up but not returned, and the handle is released
    // anyway.
    Enter("C_SamCloseHandle");
    return Close(handle);
}

NTSTATUS C_SamLookupDomainInSamServer(SAMPR_HANDLE, const MBSCHAR_STRING *name, PSID *sid) {
    *sid = nullptr;
    if (NTSTATUS s = Enter("C_SamLookupDomainInSamServer"))
        return s;
    std::string n(name->Buffer, name->Length);
    // The server knows exactly two domains, and either is found by name without regard to case.
    for (const Domain *d : {&state.account, &state.builtin})
        if (strcasecmp(d->name.c_str(), n.c_str()) == 0) {
            *sid = CopySid(d->sid);
            return 0;
        }
    return 0xC00000DF;
}

NTSTATUS C_SamOpenDomain(SAMPR_HANDLE, uint32_t, PSID sid, SAMPR_HANDLE *domain) {
    *domain = nullptr;
    if (NTSTATUS s = Enter("C_SamOpenDomain"))
        return s;
    // The handle gets the address of the matching Domain inside state, which later calls compare
    // with &state.builtin. A domain without a SID is skipped, since there would be no bytes to
    // compare.
    for (const Domain *d : {&state.account, &state.builtin})
        if (!d->sid.empty() && RtlEqualSid(sid, const_cast<uint8_t *>(d->sid.data()))) {
            *domain = Open(kDomain, d);
            return 0;
        }
    return 0xC00000DF;
}

NTSTATUS LsaICLookupNames(LSAPR_HANDLE, uint32_t count, const MBSCHAR_STRING *names,
                          LSAPR_REFERENCED_DOMAIN_LIST **domains, LSA_TRANSLATED_SID **sids,
                          uint32_t, uint32_t *mapped) {
    *domains = nullptr;
    *sids = nullptr;
    if (NTSTATUS s = Enter("LsaICLookupNames"))
        return s;
    // Handles a single name per call; another count is refused before something is allocated.
    if (count != 1)
        return 0xC000000D;
    std::string n(names[0].Buffer, names[0].Length);
    auto *out = static_cast<LSA_TRANSLATED_SID *>(lmcalloc(1, sizeof(LSA_TRANSLATED_SID)));
    // Domain names are tried before accounts, so a name borne by both resolves to the domain, with
    // use 3 and relative id 0.
    for (const Domain *d : {&state.account, &state.builtin})
        if (strcasecmp(d->name.c_str(), n.c_str()) == 0) {
            *out = {3, 0, 0};
            *domains = OneDomain(*d);
        }
    // *domains doubles as the found flag: once it is set the remaining accounts are passed over,
    // so the first match in list order wins. Both domains are searched, with the account's builtin
    // flag choosing the domain returned.
    for (const Account &a : state.accounts)
        if (!*domains && strcasecmp(a.name.c_str(), n.c_str()) == 0) {
            *out = {a.use, a.rid, 0};
            *domains = OneDomain(a.builtin ? state.builtin : state.account);
        }
    if (!*domains) {
        lmfree(out);
        return 0xC0000073;
    }
    // Lets a test hand the caller an index that does not fit the one-entry domain list, to
    // exercise its range check.
    if (state.bad_index)
        out->DomainIndex = state.bad_domain_index;
    *sids = out;
    *mapped = 1;
    return 0;
}

NTSTATUS LsaICLookupSids(LSAPR_HANDLE, uint32_t count, PSID *sids,
                         LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAME **names,
                         uint32_t, uint32_t *mapped) {
    *domains = nullptr;
    *names = nullptr;
    if (NTSTATUS s = Enter("LsaICLookupSids"))
        return s;
    // Both domains referenced: 0 the account domain, 1 Builtin.
    auto *list = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
        lmcalloc(1, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
    list->Entries = list->MaxEntries = 2;
    list->Domains =
        static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(2, sizeof(LSAPR_TRUST_INFORMATION)));
    // The order has to match the indexes stored in DomainIndex: di below is both the place in this
    // array and the index given to the caller.
    const Domain *doms[2] = {&state.account, &state.builtin};
    for (int i = 0; i < 2; i++) {
        list->Domains[i].Name = Text(doms[i]->name);
        list->Domains[i].Sid = CopySid(doms[i]->sid);
    }
    auto *out =
        static_cast<LSAPR_TRANSLATED_NAME *>(lmcalloc(count, sizeof(LSAPR_TRANSLATED_NAME)));
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; k++) {
        auto *sid = static_cast<SID *>(sids[k]);
        // Starts as unknown: use 8, no name, and -1 for no domain. The steps below replace this
        // when they recognise the SID.
        out[k] = {8, {0, 0, nullptr}, -1};
        // SIDs listed as deleted get use 6 and an empty name. Because the use is then no longer 8,
        // the domain search below is skipped and the entry counts as mapped.
        for (const auto &del : state.deleted)
            if (RtlEqualSid(sid, const_cast<uint8_t *>(del.data())))
                out[k] = {6, Text(""), -1};
        for (int di = 0; di < 2 && out[k].Use == 8; di++) {
            const Domain *d = doms[di];
            if (RtlEqualSid(sid, const_cast<uint8_t *>(d->sid.data()))) {
                out[k] = {3, Text(d->name), di};
                break;
            }
            // Tests whether the SID is this domain's SID plus one subauthority. The count differs
            // by one, so byte 1 is left out and the authority and the subauthorities are compared
            // separately. For S-1-5-32-544 the count is 2, so the domain SID must have 8 + 4 * 1 =
            // 12 bytes, which Builtin's has.
            if (sid->SubAuthorityCount == 0 ||
                d->sid.size() != 8 + 4 * (sid->SubAuthorityCount - 1u) ||
                memcmp(d->sid.data() + 2, reinterpret_cast<uint8_t *>(sid) + 2, 6) != 0 ||
                memcmp(d->sid.data() + 8, sid->SubAuthority, d->sid.size() - 8) != 0)
                continue;
            // With the domain part matched, the last subauthority is the relative id, 544 in that
            // example.
            uint32_t rid = sid->SubAuthority[sid->SubAuthorityCount - 1];
            bool found = false;
            for (const Account &a : state.accounts)
                if (a.rid == rid && a.builtin == (di == 1)) {
                    out[k] = {a.use, Text(a.name), di};
                    found = true;
                }
            // In a known domain but no account there: unknown, with the domain.
            if (!found)
                out[k].DomainIndex = di;
            // No second domain is tried once the prefix has matched, so an unknown account keeps
            // the index of the domain it belongs to.
            break;
        }
        if (out[k].Use != 8)
            n++;
        // Applied after counting, so a bad index changes what the caller sees but not the mapped
        // count or the status.
        if (state.bad_index)
            out[k].DomainIndex = state.bad_domain_index;
    }
    // When nothing was mapped the caller gets null pointers and an error, so both results are
    // released here, inner buffers before the arrays that hold them. A count of 0 ends here as
    // well.
    if (n == 0) {
        for (uint32_t k = 0; k < count; k++)
            lmfree(out[k].Name.Buffer);
        lmfree(out);
        for (int i = 0; i < 2; i++) {
            lmfree(list->Domains[i].Name.Buffer);
            lmfree(list->Domains[i].Sid);
        }
        lmfree(list->Domains);
        lmfree(list);
        return 0xC0000073;
    }
    *domains = list;
    *names = out;
    *mapped = n;
    // A partial result is returned with 0x107 and is still owned by the caller. Two SIDs of which
    // one is unknown give *mapped 1 and this status.
    return n == count ? 0 : 0x107;
}

NTSTATUS C_SamLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, const MBSCHAR_STRING *names,
                                  uint32_t **rids, uint32_t **uses) {
    *rids = nullptr;
    *uses = nullptr;
    if (NTSTATUS s = Enter("C_SamLookupNamesInDomain"))
        return s;
    if (count == 0)
        return 0xC000000D;
    // The search stays within the domain of the handle, so "Administrators" is found through a
    // Builtin handle and not through an account-domain one.
    bool builtin = H(domain)->domain == &state.builtin;
    *rids = static_cast<uint32_t *>(lmcalloc(count, 4));
    *uses = static_cast<uint32_t *>(lmcalloc(count, 4));
    // The arrays keep the order of the names: an unknown name leaves relative id 0 and use 8 at
    // its position and is not counted.
    uint32_t mapped = 0;
    for (uint32_t i = 0; i < count; i++) {
        std::string n(names[i].Buffer, names[i].Length);
        (*uses)[i] = 8;
        for (const Account &a : state.accounts)
            if (a.builtin == builtin && strcasecmp(a.name.c_str(), n.c_str()) == 0) {
                (*rids)[i] = a.rid;
                (*uses)[i] = a.use;
                mapped++;
                break;
            }
    }
    // With no match the arrays are freed and set back to null, so a caller has nothing to release
    // after this status.
    if (mapped == 0) {
        lmfree(*rids);
        lmfree(*uses);
        *rids = *uses = nullptr;
        return 0xC0000073;
    }
    return mapped == count ? 0 : 0x107;
}

NTSTATUS C_SamOpenAlias(SAMPR_HANDLE domain, uint32_t, uint32_t rid, SAMPR_HANDLE *alias) {
    *alias = nullptr;
    if (NTSTATUS s = Enter("C_SamOpenAlias"))
        return s;
    // A temporary handle on the stack lets AliasOf do the check without raising open_handles, so a
    // failed open leaves the count unchanged.
    Handle probe{kAlias, H(domain)->domain, rid};
    if (!AliasOf(&probe))
        return 0xC0000151;
    *alias = Open(kAlias, H(domain)->domain, rid);
    return 0;
}

NTSTATUS C_SamCreateAliasInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t,
                                  SAMPR_HANDLE *alias, uint32_t *rid) {
    *alias = nullptr;
    if (NTSTATUS s = Enter("C_SamCreateAliasInDomain"))
        return s;
    std::string n(name->Buffer, name->Length);
    bool builtin = H(domain)->domain == &state.builtin;
    // The name must be free among the domain's accounts of all uses, not just aliases. The check
    // comes before next_rid is advanced, so a refused create uses up no relative id.
    for (const Account &a : state.accounts)
        if (a.builtin == builtin && strcasecmp(a.name.c_str(), n.c_str()) == 0)
            return 0xC0000154;
    Account a{n, state.next_rid++, 4, builtin, 0, "", "", {}};
    state.accounts.push_back(a);
    *rid = a.rid;
    *alias = Open(kAlias, H(domain)->domain, a.rid);
    return 0;
}

NTSTATUS C_SamDeleteAlias(SAMPR_HANDLE alias) {
    if (NTSTATUS s = Enter("C_SamDeleteAlias"))
        return s;
    // On the error paths the handle stays open and the caller must still close it; only a
    // successful delete releases it.
    Account *a = AliasOf(alias);
    if (!a)
        return 0xC0000151;
    // The pointer difference gives the vector index that erase needs. After the erase, a refers to
    // another entry or to the end and must not be read.
    state.accounts.erase(state.accounts.begin() + (a - state.accounts.data()));
    return Close(alias);
}

NTSTATUS C_SamQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                    SAMPR_ALIAS_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    if (NTSTATUS s = Enter("C_SamQueryInformationAlias"))
        return s;
    Account *a = AliasOf(alias);
    if (!a)
        return 0xC0000151;
    if (info_class != 1)
        return 0xC0000003;
    // The buffer and its two texts are three separate allocations. Class 1 is the one supported
    // here.
    auto *b = static_cast<SAMPR_ALIAS_INFO_BUFFER *>(lmcalloc(1, sizeof(SAMPR_ALIAS_INFO_BUFFER)));
    b->General.Name = Text(a->name);
    b->General.AdminComment = Text(a->comment);
    b->General.MemberCount = static_cast<uint32_t>(a->members.size());
    *buffer = b;
    return 0;
}

NTSTATUS C_SamSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                  const SAMPR_ALIAS_INFO_BUFFER *buffer) {
    if (NTSTATUS s = Enter("C_SamSetInformationAlias"))
        return s;
    Account *a = AliasOf(alias);
    if (!a)
        return 0xC0000151;
    // Classes 2 and 3 each carry a single string, and both are read through the Name member.
    std::string t(buffer->Name.Buffer, buffer->Name.Length);
    if (info_class == 2) {
        // An alias may not lose its name, while an empty comment is accepted and clears the old
        // one.
        if (t.empty())
            return 0xC000000D;
        a->name = t;
    } else if (info_class == 3) {
        a->comment = t;
    } else {
        return 0xC0000003;
    }
    return 0;
}

NTSTATUS C_SamAddMemberToAlias(SAMPR_HANDLE alias, PSID member) {
    if (NTSTATUS s = Enter("C_SamAddMemberToAlias"))
        return s;
    Account *a = AliasOf(alias);
    if (!a)
        return 0xC0000151;
    // Stores the SID by value, since the caller's block may be freed after the call. The length
    // comes from the SID's own count: five subauthorities give 8 + 4 * 5 = 28 bytes.
    std::vector<uint8_t> m(static_cast<uint8_t *>(member),
                           static_cast<uint8_t *>(member) +
                               RtlLengthRequiredSid(static_cast<SID *>(member)->SubAuthorityCount));
    // A duplicate is refused before the change counter moves, so MemberChanges counts only real
    // changes.
    for (const auto &x : a->members)
        if (x == m)
            return 0xC0000178;
    a->members.push_back(m);
    member_changes++;
    return 0;
}

NTSTATUS C_SamRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member) {
    if (NTSTATUS s = Enter("C_SamRemoveMemberFromAlias"))
        return s;
    Account *a = AliasOf(alias);
    if (!a)
        return 0xC0000151;
    // Removing a SID that is not a member gives an error instead of silent success, and members
    // keep their order after a removal.
    for (size_t i = 0; i < a->members.size(); i++)
        if (RtlEqualSid(a->members[i].data(), member)) {
            a->members.erase(a->members.begin() + i);
            member_changes++;
            return 0;
        }
    return 0xC0000152;
}

NTSTATUS C_SamGetMembersInAlias(SAMPR_HANDLE alias, PSID **members, uint32_t *count) {
    *members = nullptr;
    *count = 0;
    if (NTSTATUS s = Enter("C_SamGetMembersInAlias"))
        return s;
    Account *a = AliasOf(alias);
    if (!a)
        return 0xC0000151;
    // An empty alias succeeds with a null array and count 0, so callers have to go by the count.
    if (a->members.empty())
        return 0;
    // One block: the array, then the SIDs, as the client stub unmarshals it.
    size_t size = a->members.size() * sizeof(PSID);
    // SIDs are padded to a multiple of 8 so that the next one starts aligned: a 28-byte SID takes
    // (28 + 7) & ~7 = 32 bytes. The copy loop below must advance by the same amount or it would
    // run out of the block.
    for (const auto &m : a->members)
        size += (m.size() + 7) & ~size_t{7};
    auto *block = static_cast<uint8_t *>(lmcalloc(1, size));
    *members = reinterpret_cast<PSID *>(block);
    // The SIDs begin right behind the pointer array. The pointers lead into the same block, so the
    // caller frees the array once and no SID by itself.
    uint8_t *p = block + a->members.size() * sizeof(PSID);
    for (size_t i = 0; i < a->members.size(); i++) {
        memcpy(p, a->members[i].data(), a->members[i].size());
        (*members)[i] = p;
        p += (a->members[i].size() + 7) & ~size_t{7};
    }
    *count = static_cast<uint32_t>(a->members.size());
    return 0;
}

NTSTATUS C_SamQueryDisplayInformation(SAMPR_HANDLE, uint32_t info_class, uint32_t index,
                                      uint32_t entries, uint32_t, uint32_t *total_available,
                                      uint32_t *total_returned, uint32_t *returned, void **buffer) {
    *returned = 0;
    *buffer = nullptr;
    if (NTSTATUS s = Enter("C_SamQueryDisplayInformation"))
        return s;
    // Lets a test play a server that does not support the group display class.
    if (info_class == 3 && state.no_group_display)
        return 0xC0000003;
    std::vector<const Account *> list;
    for (const Account &a : state.accounts)
        if (InClass(a, info_class))
            list.push_back(&a);
    // The index is a position in this order, so it must agree with the sort in
    // C_SamGetDisplayEnumerationIndex.
    std::sort(list.begin(), list.end(), [](const Account *a, const Account *b) {
        return strcasecmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    *total_available = static_cast<uint32_t>(list.size());
    // total_available is already set at this point, so a caller that starts past the end still
    // learns how many entries exist.
    if (index >= list.size())
        return 0x8000001A;
    // The batch is limited by the caller's count, the test's display_cut and what remains.
    // display_cut lets a test force short batches, so that callers must loop.
    uint32_t n = std::min<uint32_t>(
        {entries, state.display_cut, static_cast<uint32_t>(list.size() - index)});
    size_t size = info_class == 1   ? sizeof(SAMPR_DOMAIN_DISPLAY_USER)
                  : info_class == 2 ? sizeof(SAMPR_DOMAIN_DISPLAY_MACHINE)
                                    : sizeof(SAMPR_DOMAIN_DISPLAY_GROUP);
    // At least one record is allocated, so a request for 0 entries still comes back with a buffer
    // to free.
    void *batch = lmcalloc(n ? n : 1, size);
    for (uint32_t i = 0; i < n; i++) {
        // Records carry their absolute position, index + i, so a caller can resume from the last
        // one it received.
        const Account &a = *list[index + i];
        if (info_class == 1)
            static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(batch)[i] = {
                index + i, a.rid, a.control, Text(a.name), Text(a.comment), Text(a.full_name)};
        else if (info_class == 2)
            static_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(batch)[i] = {index + i, a.rid, a.control,
                                                                     Text(a.name), Text(a.comment)};
        else
            static_cast<SAMPR_DOMAIN_DISPLAY_GROUP *>(batch)[i] = {index + i, a.rid, a.control,
                                                                   Text(a.name), Text(a.comment)};
    }
    *total_returned = n * static_cast<uint32_t>(size);
    *returned = n;
    *buffer = batch;
    // With the three seeded users, index 1 and one entry return Guest. Since 1 + 1 is less than 3,
    // the status is 0x105 to say that more follow; index 2 returns tuser and 0.
    return index + n < list.size() ? 0x105 : 0;
}

NTSTATUS C_SamGetDisplayEnumerationIndex(SAMPR_HANDLE, uint32_t info_class,
                                         const MBSCHAR_STRING *prefix, uint32_t *index) {
    if (NTSTATUS s = Enter("C_SamGetDisplayEnumerationIndex"))
        return s;
    std::string p(prefix->Buffer, prefix->Length);
    uint32_t i = 0;
    std::vector<std::string> names;
    for (const Account &a : state.accounts)
        if (InClass(a, info_class))
            names.push_back(a.name);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    // Finds the first name that does not sort before the prefix, which need not begin with it.
    // Among Administrator, Guest and tuser, the prefix "h" gives index 2.
    while (i < names.size() && strcasecmp(names[i].c_str(), p.c_str()) < 0)
        i++;
    // If the names all sort before the prefix there is no position to give, and *index keeps the
    // caller's value.
    if (i == names.size())
        return 0x8000001A;
    *index = i;
    return 0;
}

} // extern "C"

// ---- Users and groups -----------------------------------------------------------------------

namespace {

// The account behind a user or group handle, or null when it has gone.
Account *AccountOf(void *h) {
    // A handle that is not kUser is taken for a group, so callers must pass a user or group
    // handle. Only account-domain entries can match.
    uint16_t use = H(h)->kind == kUser ? 1 : 2;
    for (Account &a : state.accounts)
        if (a.use == use && a.rid == H(h)->rid && !a.builtin)
            return &a;
    return nullptr;
}

// Matches whatever the use is, so the open stubs check the use themselves and LsaICLookupSids'
// counterpart C_SamLookupIdsInDomain can name users, groups and aliases alike.
Account *ByRid(uint32_t rid, bool builtin) {
    for (Account &a : state.accounts)
        if (a.rid == rid && a.builtin == builtin)
            return &a;
    return nullptr;
}

// Copies by Length, so no terminating zero is needed. A null Buffer is accepted for an empty
// string and must then come with Length 0.
std::string Str(const MBSCHAR_STRING &s) {
    return std::string(s.Buffer ? s.Buffer : "", s.Length);
}

// The which-field bits of the record's texts other than name, full name and admin comment.
constexpr uint32_t kTextBits[] = {0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x200000};

// Maps a bit of kTextBits to its member so that query and set share one table. The default case
// serves 0x200000, so a bit added to the table needs its own case here or it would land in
// Parameters.
MBSCHAR_STRING *TextField(VOR_SAMPR_USER_ALL_INFORMATION &u, uint32_t bit) {
    switch (bit) {
    case 0x20:
        return &u.UserComment;
    case 0x40:
        return &u.HomeDirectory;
    case 0x80:
        return &u.HomeDirectoryDrive;
    case 0x100:
        return &u.ScriptPath;
    case 0x200:
        return &u.ProfilePath;
    case 0x400:
        return &u.WorkStations;
    default:
        return &u.Parameters;
    }
}

} // namespace

extern "C" {

NTSTATUS C_SamCreateUserInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t,
                                 SAMPR_HANDLE *user, uint32_t *rid) {
    *user = nullptr;
    if (NTSTATUS s = Enter("C_SamCreateUserInDomain"))
        return s;
    // Users can be created in the account domain only; a Builtin handle is refused before the name
    // is looked at.
    if (H(domain)->domain != &state.account)
        return 0xC0000022;
    if (Find(Str(*name)))
        return 0xC0000063;
    // The starting control 0x15 contains 0x10, so a new user shows up in display class 1 at once.
    Account a{Str(*name), state.next_rid++, 1, false, 0x15, "", ""};
    state.accounts.push_back(a);
    *rid = a.rid;
    *user = Open(kUser, H(domain)->domain, a.rid);
    return 0;
}

NTSTATUS C_SamOpenUser(SAMPR_HANDLE domain, uint32_t, uint32_t rid, SAMPR_HANDLE *user) {
    *user = nullptr;
    if (NTSTATUS s = Enter("C_SamOpenUser"))
        return s;
    Account *a = ByRid(rid, H(domain)->domain == &state.builtin);
    // A relative id that belongs to a group or alias counts as not found, because the use has to
    // be 1.
    if (!a || a->use != 1)
        return 0xC0000064;
    *user = Open(kUser, H(domain)->domain, rid);
    return 0;
}

NTSTATUS C_SamOpenGroup(SAMPR_HANDLE domain, uint32_t, uint32_t rid, SAMPR_HANDLE *group) {
    *group = nullptr;
    if (NTSTATUS s = Enter("C_SamOpenGroup"))
        return s;
    Account *a = ByRid(rid, H(domain)->domain == &state.builtin);
    if (!a || a->use != 2)
        return 0xC0000066;
    *group = Open(kGroup, H(domain)->domain, rid);
    return 0;
}

NTSTATUS C_SamDeleteUser(SAMPR_HANDLE user) {
    if (NTSTATUS s = Enter("C_SamDeleteUser"))
        return s;
    Account *a = AccountOf(user);
    if (!a)
        return 0xC0000064;
    // Saved before the erase, after which a no longer points at this user.
    uint32_t rid = a->rid;
    state.accounts.erase(state.accounts.begin() + (a - state.accounts.data()));
    // Groups hold members by relative id, so the deleted user is taken out of each group here.
    // Alias membership is by SID and stays until C_SamRemoveMemberFromForeignDomain removes it.
    for (Account &g : state.accounts)
        std::erase_if(g.group_members, [&](const auto &m) { return m.first == rid; });
    return Close(user);
}

NTSTATUS C_SamQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    if (NTSTATUS s = Enter("C_SamQueryInformationUser"))
        return s;
    Account *a = AccountOf(user);
    if (!a)
        return 0xC0000064;
    auto *b =
        static_cast<VOR_SAMPR_USER_INFO_BUFFER *>(lmcalloc(1, sizeof(VOR_SAMPR_USER_INFO_BUFFER)));
    // Class 16 returns the control bits alone and allocates no texts, so the buffer is the only
    // block to free.
    if (info_class == 16) {
        b->Control = a->control;
        *buffer = b;
        return 0;
    }
    if (info_class != 21) {
        lmfree(b);
        return 0xC0000003;
    }
    VOR_SAMPR_USER_ALL_INFORMATION &u = b->All;
    u.UserName = Text(a->name);
    u.FullName = Text(a->full_name);
    u.AdminComment = Text(a->comment);
    // The optional texts are kept in a map by field bit. One that was not set yet is returned as
    // an empty string with its own buffer, not as null.
    for (uint32_t bit : kTextBits) {
        auto t = a->text.find(bit);
        *TextField(u, bit) = Text(t == a->text.end() ? "" : t->second);
    }
    u.PasswordLastSet.LowPart = a->password_last_set;
    u.PasswordMustChange.LowPart = a->must_change;
    u.AccountExpires.LowPart = a->expires;
    u.UserId = a->rid;
    u.PrimaryGroupId = a->primary_group;
    u.UserAccountControl = a->control;
    // which_returned lets a test clear bits to play a server that withholds fields. The members
    // themselves are filled in regardless, so a caller that ignores WhichFields would still find
    // values there.
    u.WhichFields = 0xFFFFFF & state.which_returned;
    u.LogonHours.UnitsPerWeek = a->units;
    // Without stored hours the pointer stays null from the calloc, while UnitsPerWeek is still
    // reported.
    if (!a->hours.empty()) {
        u.LogonHours.LogonHours = static_cast<uint8_t *>(lmmalloc(a->hours.size()));
        memcpy(u.LogonHours.LogonHours, a->hours.data(), a->hours.size());
    }
    u.CountryCode = a->country;
    u.CodePage = a->code_page;
    u.PasswordExpired = a->password_expired;
    *buffer = b;
    return 0;
}

NTSTATUS C_SamSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                 VOR_SAMPR_USER_INFO_BUFFER *buffer) {
    if (NTSTATUS s = Enter("C_SamSetInformationUser"))
        return s;
    Account *a = AccountOf(user);
    if (!a)
        return 0xC0000064;
    // Class 18 keeps the 16 bytes exactly as they arrive, without decrypting them, so a test
    // compares them with what the caller sent.
    if (info_class == 18) {
        a->nt_hash.assign(buffer->Internal1.EncryptedNtOwfPassword,
                          buffer->Internal1.EncryptedNtOwfPassword + 16);
        return 0;
    }
    // Both password classes are read through the SetPassword member, and the text is stored as
    // received.
    if (info_class == 15 || info_class == 25) {
        a->password = Str(buffer->SetPassword.Password);
        return 0;
    }
    if (info_class == 16) {
        a->control = buffer->Control;
        return 0;
    }
    if (info_class != 21)
        return 0xC0000003;
    const VOR_SAMPR_USER_ALL_INFORMATION &u = buffer->All;
    uint32_t w = u.WhichFields;
    // The name clash is tested before the first field is written, so a refused call leaves the
    // account as it was. Finding the account itself is allowed, which permits a change of case
    // only, such as "tuser" to "TUser".
    if (w & 0x1) {
        Account *other = Find(Str(u.UserName));
        if (other && other != a)
            return 0xC0000063;
    }
    if (w & 0x1)
        a->name = Str(u.UserName);
    if (w & 0x2)
        a->full_name = Str(u.FullName);
    if (w & 0x8)
        a->primary_group = u.PrimaryGroupId;
    if (w & 0x10)
        a->comment = Str(u.AdminComment);
    // From here on just the fields whose bit is set in WhichFields are taken; the others keep
    // their values, and bits not tested here are ignored.
    for (uint32_t bit : kTextBits)
        if (w & bit)
            a->text[bit] = Str(*TextField(const_cast<VOR_SAMPR_USER_ALL_INFORMATION &>(u), bit));
    // The hours are a bitmap with one bit per unit, rounded up to whole bytes: 168 units take (168
    // + 7) / 8 = 21 bytes.
    if (w & 0x2000) {
        a->units = u.LogonHours.UnitsPerWeek;
        a->hours.assign(u.LogonHours.LogonHours,
                        u.LogonHours.LogonHours + (u.LogonHours.UnitsPerWeek + 7) / 8);
    }
    if (w & 0x80000)
        a->expires = u.AccountExpires.LowPart;
    if (w & 0x100000)
        a->control = u.UserAccountControl;
    if (w & 0x400000)
        a->country = u.CountryCode;
    if (w & 0x800000)
        a->code_page = u.CodePage;
    if (w & 0x8000000)
        a->password_expired = u.PasswordExpired;
    if (w & 0x2000000)
        a->lm_hash.assign(u.LmOwfPassword.Buffer, u.LmOwfPassword.Buffer + 16);
    return 0;
}

NTSTATUS C_SamQuerySecurityObject(SAMPR_HANDLE handle, uint32_t, void **descriptor) {
    *descriptor = nullptr;
    if (NTSTATUS s = Enter("C_SamQuerySecurityObject"))
        return s;
    Account *a = AccountOf(handle);
    if (!a)
        return 0xC0000064;
    SECURITY_DESCRIPTOR sd;
    RtlCreateSecurityDescriptor(&sd, 1);
    // Without a stored ACL the descriptor is returned with no DACL set, which is how an account
    // starts out.
    if (!a->dacl.empty())
        RtlSetDaclSecurityDescriptor(&sd, 1, reinterpret_cast<PACL>(a->dacl.data()), 0);
    uint32_t length = 0;
    // The first call, with no buffer, only reports the size needed; the second fills the block.
    // The self-relative form holds a copy of the ACL, so the result does not depend on the
    // account's own bytes.
    RtlMakeSelfRelativeSD(&sd, nullptr, &length);
    void *out = lmcalloc(1, length);
    RtlMakeSelfRelativeSD(&sd, out, &length);
    *descriptor = out;
    return 0;
}

NTSTATUS C_SamSetSecurityObject(SAMPR_HANDLE handle, uint32_t, void *descriptor) {
    if (NTSTATUS s = Enter("C_SamSetSecurityObject"))
        return s;
    Account *a = AccountOf(handle);
    if (!a)
        return 0xC0000064;
    BOOLEAN present = 0, defaulted = 0;
    PACL acl = nullptr;
    if (RtlGetDaclSecurityDescriptor(descriptor, &present, &acl, &defaulted) != 0)
        return 0xC000000D;
    // Copies the ACL by its own AclSize. A missing DACL and a null one are both stored as empty,
    // so a later query cannot tell them apart.
    if (present && acl)
        a->dacl.assign(reinterpret_cast<uint8_t *>(acl),
                       reinterpret_cast<uint8_t *>(acl) + acl->AclSize);
    else
        a->dacl.clear();
    return 0;
}

NTSTATUS C_SamGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GROUP_MEMBERSHIP **groups,
                               uint32_t *count) {
    *groups = nullptr;
    *count = 0;
    if (NTSTATUS s = Enter("C_SamGetGroupsForUser"))
        return s;
    std::vector<SAMPR_GROUP_MEMBERSHIP> found;
    // Goes by the relative id in the handle and lists explicit memberships in account order. The
    // primary group appears only if the user is also among that group's members.
    for (const Account &g : state.accounts)
        for (const auto &m : g.group_members)
            if (g.use == 2 && m.first == H(user)->rid)
                found.push_back({g.rid, m.second});
    if (found.empty())
        return 0;
    *groups = static_cast<SAMPR_GROUP_MEMBERSHIP *>(
        lmmalloc(found.size() * sizeof(SAMPR_GROUP_MEMBERSHIP)));
    memcpy(*groups, found.data(), found.size() * sizeof(SAMPR_GROUP_MEMBERSHIP));
    *count = static_cast<uint32_t>(found.size());
    return 0;
}

NTSTATUS C_SamGetAliasMembership(SAMPR_HANDLE domain, uint32_t count, PSID *sids,
                                 uint32_t *membership_count, uint32_t **aliases) {
    *membership_count = 0;
    *aliases = nullptr;
    if (NTSTATUS s = Enter("C_SamGetAliasMembership"))
        return s;
    bool builtin = H(domain)->domain == &state.builtin;
    std::vector<uint32_t> found;
    for (const Account &a : state.accounts) {
        if (a.use != 4 || a.builtin != builtin)
            continue;
        bool member = false;
        // The search stops at the first SID that matches, so an alias containing several of the
        // given SIDs is still listed once.
        for (uint32_t i = 0; i < count && !member; i++)
            for (const auto &m : a.members)
                member = member || RtlEqualSid(const_cast<uint8_t *>(m.data()), sids[i]);
        if (member)
            found.push_back(a.rid);
    }
    if (found.empty())
        return 0;
    *aliases = static_cast<uint32_t *>(lmmalloc(found.size() * 4));
    memcpy(*aliases, found.data(), found.size() * 4);
    *membership_count = static_cast<uint32_t>(found.size());
    return 0;
}

NTSTATUS C_SamEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                     SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                     uint32_t *count) {
    *entries = nullptr;
    *count = 0;
    // Recorded before Enter, so tests can check the preferred length of each call, including those
    // that fail.
    state.enum_lengths.push_back(preferred);
    if (NTSTATUS s = Enter("C_SamEnumerateUsersInDomain"))
        return s;
    std::vector<const Account *> users;
    // A filter of 0 takes all users of the domain; otherwise one shared control bit is enough.
    for (const Account &a : state.accounts)
        if (a.use == 1 && a.builtin == (H(domain)->domain == &state.builtin) &&
            (filter == 0 || (a.control & filter)))
            users.push_back(&a);
    std::sort(users.begin(), users.end(),
              [](const Account *a, const Account *b) { return a->rid < b->rid; });
    // The context is a position in relative-id order; each entry costs its record and name.
    uint32_t pos = *context, n = 0;
    uint64_t cost = 0;
    std::vector<const Account *> out;
    // The cost is tested before an entry is added, so the last one may overshoot the preferred
    // length. The n == 0 clause lets the first entry through even when preferred is 0, so a caller
    // that loops makes progress.
    while (pos < users.size() && n < state.enum_batch && (n == 0 || cost < preferred)) {
        out.push_back(users[pos]);
        cost += sizeof(SAMPR_RID_ENUMERATION) + users[pos]->name.size();
        pos++;
        n++;
    }
    if (!out.empty()) {
        *entries = static_cast<SAMPR_RID_ENUMERATION *>(
            lmcalloc(out.size(), sizeof(SAMPR_RID_ENUMERATION)));
        for (size_t i = 0; i < out.size(); i++)
            (*entries)[i] = {out[i]->rid, Text(out[i]->name)};
    }
    *count = n;
    *context = pos;
    // With the three seeded users and enum_batch 2, the first call returns 500 and 501, sets the
    // context to 2 and gives 0x105. The second returns 1000, sets it to 3 and gives 0.
    return pos < users.size() ? 0x105 : 0;
}

NTSTATUS C_SamLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                                MBSCHAR_STRING **names, uint32_t **uses) {
    *names = nullptr;
    *uses = nullptr;
    if (NTSTATUS s = Enter("C_SamLookupIdsInDomain"))
        return s;
    bool builtin = H(domain)->domain == &state.builtin;
    // Allocates room for at least one element, so a count of 0 does not depend on a zero-sized
    // allocation; it then ends as nothing mapped.
    auto *n = static_cast<MBSCHAR_STRING *>(lmcalloc(count ? count : 1, sizeof(MBSCHAR_STRING)));
    auto *u = static_cast<uint32_t *>(lmcalloc(count ? count : 1, 4));
    uint32_t mapped = 0;
    for (uint32_t i = 0; i < count; i++) {
        u[i] = 8;
        if (Account *a = ByRid(rids[i], builtin)) {
            n[i] = Text(a->name);
            u[i] = a->use;
            mapped++;
        }
    }
    if (mapped == 0) {
        lmfree(n);
        lmfree(u);
        return 0xC0000073;
    }
    // Up to 1000 ids, the names have separate buffers; above that, they lie inside the array's
    // block and must not be freed one by one. Both layouts exist so that callers' handling of each
    // is tested.
    if (count > 1000) {
        // As the client joins its pieces: the array and every text in one block.
        size_t text = 0;
        for (uint32_t i = 0; i < count; i++)
            text += n[i].MaximumLength;
        auto *joined =
            static_cast<MBSCHAR_STRING *>(lmcalloc(1, count * sizeof(MBSCHAR_STRING) + text));
        // Texts start right after the last array element. Unknown ids have MaximumLength 0 and a
        // null Buffer, so they take no space and are not moved.
        char *at = reinterpret_cast<char *>(joined + count);
        for (uint32_t i = 0; i < count; i++) {
            joined[i] = n[i];
            if (n[i].Buffer) {
                memcpy(at, n[i].Buffer, n[i].MaximumLength);
                joined[i].Buffer = at;
                at += n[i].MaximumLength;
            }
            lmfree(n[i].Buffer);
        }
        lmfree(n);
        n = joined;
    }
    *names = n;
    *uses = u;
    return mapped == count ? 0 : 0x107;
}

NTSTATUS C_SamAddMemberToGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    if (NTSTATUS s = Enter("C_SamAddMemberToGroup"))
        return s;
    Account *g = AccountOf(group);
    if (!g)
        return 0xC0000066;
    // A test can pick one attribute value to be refused; 0 turns this off. The check comes before
    // the duplicate test, so it decides the status if both apply.
    if (state.refused_attributes && attributes == state.refused_attributes)
        return 0xC00000A4;
    // A member is identified by its relative id alone, so adding it again with other attributes is
    // refused; C_SamSetMemberAttributesOfGroup is the way to change them.
    for (const auto &m : g->group_members)
        if (m.first == rid)
            return 0xC0000065;
    g->group_members.push_back({rid, attributes});
    member_changes++;
    return 0;
}

NTSTATUS C_SamRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t rid) {
    if (NTSTATUS s = Enter("C_SamRemoveMemberFromGroup"))
        return s;
    Account *g = AccountOf(group);
    if (!g)
        return 0xC0000066;
    for (size_t i = 0; i < g->group_members.size(); i++)
        if (g->group_members[i].first == rid) {
            g->group_members.erase(g->group_members.begin() + i);
            member_changes++;
            return 0;
        }
    return 0xC0000068;
}

// Replaces the attributes of an existing member and counts as a member change, even when the new
// value equals the old one.
NTSTATUS C_SamSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    if (NTSTATUS s = Enter("C_SamSetMemberAttributesOfGroup"))
        return s;
    Account *g = AccountOf(group);
    if (!g)
        return 0xC0000066;
    for (auto &m : g->group_members)
        if (m.first == rid) {
            m.second = attributes;
            member_changes++;
            return 0;
        }
    return 0xC0000068;
}

NTSTATUS C_SamRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member) {
    if (NTSTATUS s = Enter("C_SamRemoveMemberFromForeignDomain"))
        return s;
    bool builtin = H(domain)->domain == &state.builtin;
    // Strips the SID from the aliases of the handle's domain only, so a caller must repeat the
    // call for the other domain. Finding nothing to remove is a success, and member_changes is not
    // touched.
    for (Account &a : state.accounts)
        if (a.use == 4 && a.builtin == builtin)
            std::erase_if(a.members, [&](const std::vector<uint8_t> &m) {
                return RtlEqualSid(const_cast<uint8_t *>(m.data()), member) != 0;
            });
    return 0;
}

} // extern "C"

// ---- Domain information ---------------------------------------------------------------------

extern "C" {

NTSTATUS LsaSetInformationPolicy(LSAPR_HANDLE, uint32_t info_class,
                                 VOR_LSAPR_POLICY_INFORMATION *buffer) {
    if (NTSTATUS s = Enter("LsaSetInformationPolicy"))
        return s;
    // The role is the one policy class that can be set; the domain classes can only be queried.
    if (info_class != 6)
        return 0xC0000003;
    state.lsa_role = buffer->PolicyServerRoleInfo.LsaServerRole;
    return 0;
}

NTSTATUS C_SamQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                     VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    if (NTSTATUS s = Enter("C_SamQueryInformationDomain"))
        return s;
    bool builtin = H(domain)->domain == &state.builtin;
    auto *b = static_cast<VOR_SAMPR_DOMAIN_INFO_BUFFER *>(
        lmcalloc(1, sizeof(VOR_SAMPR_DOMAIN_INFO_BUFFER)));
    const Policy &p = state.policy;
    switch (info_class) {
    case 1:
        // Ages are 64-bit relative times, which NT stores as negative counts of 100 ns. Most keep
        // just a low part here and get -1 as the high part: low 0xFF676980 then reads as
        // -10,000,000, one second. The maximum age keeps its own high part as well.
        b->Password = {
            p.min_length, p.history, p.properties, {p.max_age, p.max_age_high}, {p.min_age, -1}};
        break;
    case 2:
        for (const Account &a : state.accounts)
            if (a.builtin == builtin) {
                // Each comparison adds 0 or 1. With the seeded accounts, the account domain gives
                // 3 users, 1 group and 0 aliases, and Builtin gives 0, 0 and 1.
                b->General.UserCount += a.use == 1;
                b->General.GroupCount += a.use == 2;
                b->General.AliasCount += a.use == 4;
            }
        b->General.DomainName = Text(H(domain)->domain->name);
        b->General.OemInformation = Text("");
        b->General.ReplicaSource = Text(p.replica);
        // Builtin has a role of its own, so the two domains can be set apart and a caller that
        // updates just one of them is noticed.
        b->General.ServerRole = builtin ? state.builtin_role : p.role;
        break;
    case 3:
        b->Logoff = {p.force_logoff, -1};
        break;
    case 5:
        b->Name = Text(H(domain)->domain->name);
        break;
    case 6:
        b->Replication = Text(p.replica);
        break;
    case 7:
        b->Role = builtin ? state.builtin_role : p.role;
        break;
    case 12:
        b->Lockout = {{p.lockout_duration, -1}, {p.lockout_window, -1}, p.lockout_threshold};
        break;
    default:
        // The buffer was allocated before the class was known, so it has to be released for an
        // unsupported one.
        lmfree(b);
        return 0xC0000003;
    }
    *buffer = b;
    return 0;
}

NTSTATUS C_SamSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                   VOR_SAMPR_DOMAIN_INFO_BUFFER *b) {
    if (NTSTATUS s = Enter("C_SamSetInformationDomain"))
        return s;
    bool builtin = H(domain)->domain == &state.builtin;
    Policy &p = state.policy;
    // Builtin accepts nothing but its role; its other values are not kept separately, so further
    // classes are refused here before they could change the account domain's policy.
    if (builtin) {
        if (info_class != 7)
            return 0xC0000003;
        state.builtin_role = b->Role;
        return 0;
    }
    switch (info_class) {
    case 1:
        p.min_length = b->Password.MinPasswordLength;
        p.history = b->Password.PasswordHistoryLength;
        p.properties = b->Password.PasswordProperties;
        p.max_age = b->Password.MaxPasswordAge.LowPart;
        p.max_age_high = b->Password.MaxPasswordAge.HighPart;
        // Just the low part is stored, and a query puts -1 back as the high part. The same goes
        // for the logoff and lockout times below.
        p.min_age = b->Password.MinPasswordAge.LowPart;
        break;
    case 3:
        p.force_logoff = b->Logoff.LowPart;
        break;
    case 5:
        // Renames the account domain in place. Open domain handles point at the same object, so
        // they stay usable and report the new name.
        state.account.name = std::string(b->Name.Buffer, b->Name.Length);
        break;
    case 6:
        p.replica =
            std::string(b->Replication.Buffer ? b->Replication.Buffer : "", b->Replication.Length);
        break;
    case 7:
        p.role = b->Role;
        break;
    case 12:
        p.lockout_duration = b->Lockout.LockoutDuration.LowPart;
        p.lockout_window = b->Lockout.LockoutObservationWindow.LowPart;
        p.lockout_threshold = b->Lockout.LockoutThreshold;
        break;
    default:
        return 0xC0000003;
    }
    return 0;
}

} // extern "C"

// ---- Groups ---------------------------------------------------------------------------------

namespace {

// One batch of the domain's accounts of a use in relative-id order from *context.
NTSTATUS EnumerateUse(SAMPR_HANDLE domain, uint16_t use, uint32_t *context,
                      SAMPR_RID_ENUMERATION **entries, uint32_t preferred, uint32_t *count) {
    *entries = nullptr;
    *count = 0;
    // Pages in the same way as C_SamEnumerateUsersInDomain, but without a control filter and
    // without recording the preferred length. The list is rebuilt on each call, so adding or
    // deleting accounts between calls shifts the positions that the context refers to.
    std::vector<const Account *> list;
    for (const Account &a : state.accounts)
        if (a.use == use && a.builtin == (H(domain)->domain == &state.builtin))
            list.push_back(&a);
    std::sort(list.begin(), list.end(),
              [](const Account *a, const Account *b) { return a->rid < b->rid; });
    uint32_t pos = *context, n = 0;
    uint64_t cost = 0;
    // One entry is let through whatever its cost, provided enum_batch is not 0, so repeated calls
    // get to the end.
    while (pos + n < list.size() && n < state.enum_batch && (n == 0 || cost < preferred)) {
        cost += sizeof(SAMPR_RID_ENUMERATION) + list[pos + n]->name.size();
        n++;
    }
    if (n) {
        *entries = static_cast<SAMPR_RID_ENUMERATION *>(lmcalloc(n, sizeof(SAMPR_RID_ENUMERATION)));
        for (uint32_t i = 0; i < n; i++)
            (*entries)[i] = {list[pos + i]->rid, Text(list[pos + i]->name)};
    }
    *count = n;
    *context = pos + n;
    return pos + n < list.size() ? 0x105 : 0;
}

} // namespace

extern "C" {

NTSTATUS C_SamCreateGroupInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t,
                                  SAMPR_HANDLE *group, uint32_t *rid) {
    *group = nullptr;
    if (NTSTATUS s = Enter("C_SamCreateGroupInDomain"))
        return s;
    // Users and groups share one set of names, so a user of that name blocks the group too.
    if (Find(Str(*name)))
        return 0xC0000065;
    Account a{Str(*name), state.next_rid++, 2, false, 0x7, "", ""};
    state.accounts.push_back(a);
    *rid = a.rid;
    *group = Open(kGroup, H(domain)->domain, a.rid);
    return 0;
}

NTSTATUS C_SamDeleteGroup(SAMPR_HANDLE group) {
    if (NTSTATUS s = Enter("C_SamDeleteGroup"))
        return s;
    Account *a = AccountOf(group);
    if (!a)
        return 0xC0000066;
    if (!a->group_members.empty())
        return 0xC0000069; // members left
    state.accounts.erase(state.accounts.begin() + (a - state.accounts.data()));
    return Close(group);
}

NTSTATUS C_SamQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                    SAMPR_GROUP_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    if (NTSTATUS s = Enter("C_SamQueryInformationGroup"))
        return s;
    Account *a = AccountOf(group);
    if (!a)
        return 0xC0000066;
    if (info_class != 1)
        return 0xC0000003;
    auto *b = static_cast<SAMPR_GROUP_INFO_BUFFER *>(lmcalloc(1, sizeof(SAMPR_GROUP_INFO_BUFFER)));
    b->General.Name = Text(a->name);
    b->General.AdminComment = Text(a->comment);
    // Groups keep their attributes in the control field, which holds the account control bits for
    // users.
    b->General.Attributes = a->control;
    b->General.MemberCount = static_cast<uint32_t>(a->group_members.size());
    *buffer = b;
    return 0;
}

NTSTATUS C_SamSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                  const SAMPR_GROUP_INFO_BUFFER *buffer) {
    if (NTSTATUS s = Enter("C_SamSetInformationGroup"))
        return s;
    Account *a = AccountOf(group);
    if (!a)
        return 0xC0000066;
    // The comment is class 4 here but class 3 for aliases; class 3 sets a group's attributes
    // instead.
    switch (info_class) {
    case 2:
        if (buffer->Name.Length == 0)
            return 0xC000000D;
        a->name = Str(buffer->Name);
        break;
    case 3:
        a->control = buffer->Attributes;
        break;
    case 4:
        a->comment = Str(buffer->AdminComment);
        break;
    default:
        return 0xC0000003;
    }
    return 0;
}

NTSTATUS C_SamGetMembersInGroup(SAMPR_HANDLE group, uint32_t **members, uint32_t **attributes,
                                uint32_t *count) {
    *members = *attributes = nullptr;
    *count = 0;
    if (NTSTATUS s = Enter("C_SamGetMembersInGroup"))
        return s;
    Account *a = AccountOf(group);
    if (!a)
        return 0xC0000066;
    if (a->group_members.empty())
        return 0;
    // Returns two parallel arrays in separate blocks, where element i of both describes the same
    // member. Each has to be freed by the caller.
    size_t n = a->group_members.size();
    *members = static_cast<uint32_t *>(lmmalloc(n * 4));
    *attributes = static_cast<uint32_t *>(lmmalloc(n * 4));
    for (size_t i = 0; i < n; i++) {
        (*members)[i] = a->group_members[i].first;
        (*attributes)[i] = a->group_members[i].second;
    }
    *count = static_cast<uint32_t>(n);
    return 0;
}

NTSTATUS C_SamEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                      SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                      uint32_t *count) {
    // The call is logged under its own name here because EnumerateUse, shared with the alias stub,
    // does not pass through Enter.
    if (NTSTATUS s = Enter("C_SamEnumerateGroupsInDomain"))
        return s;
    return EnumerateUse(domain, 2, context, entries, preferred, count);
}

NTSTATUS C_SamEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                       SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                       uint32_t *count) {
    if (NTSTATUS s = Enter("C_SamEnumerateAliasesInDomain"))
        return s;
    return EnumerateUse(domain, 4, context, entries, preferred, count);
}

} // extern "C"

// ---- Secrets and trusted domains ------------------------------------------------------------

namespace {

// Finds a trusted domain by SID, or gives end(). Entries without a SID are skipped. The iterator
// is good only until the list is changed.
std::vector<Domain>::iterator TrustedBySid(PSID sid) {
    return std::find_if(state.trusted.begin(), state.trusted.end(), [&](const Domain &d) {
        return !d.sid.empty() && RtlEqualSid(const_cast<uint8_t *>(d.sid.data()), sid);
    });
}

} // namespace

extern "C" {

NTSTATUS LsaCreateSecret(LSAPR_HANDLE, const MBSCHAR_STRING *name, uint32_t, LSAPR_HANDLE *secret) {
    *secret = nullptr;
    if (NTSTATUS s = Enter("LsaCreateSecret"))
        return s;
    std::string n = Str(*name);
    // Secret names are compared exactly, with case, unlike account and domain names.
    if (state.secrets.count(n))
        return 0xC0000035;
    // A new secret starts with both its values empty. The handle keeps the name and not a
    // reference, so later calls notice if the secret has been deleted meanwhile.
    state.secrets[n] = {};
    *secret = Open(kSecret, nullptr, 0, n);
    return 0;
}

NTSTATUS LsaOpenSecret(LSAPR_HANDLE, const MBSCHAR_STRING *name, uint32_t, LSAPR_HANDLE *secret) {
    *secret = nullptr;
    if (NTSTATUS s = Enter("LsaOpenSecret"))
        return s;
    std::string n = Str(*name);
    if (!state.secrets.count(n))
        return 0xC0000034;
    *secret = Open(kSecret, nullptr, 0, n);
    return 0;
}

NTSTATUS LsaSetSecret(LSAPR_HANDLE secret, const MBSCHAR_STRING *current,
                      const MBSCHAR_STRING *old) {
    if (NTSTATUS s = Enter("LsaSetSecret"))
        return s;
    auto it = state.secrets.find(H(secret)->name);
    if (it == state.secrets.end())
        return 0xC0000034;
    // A null argument leaves that value as it was, so the current and the old value can be set
    // independently.
    if (current)
        it->second.first = Str(*current);
    if (old)
        it->second.second = Str(*old);
    return 0;
}

// Deletes what the handle stands for, a secret or a trusted domain, and closes the handle on
// success. On an error the handle stays open for the caller to close; policy handles are refused.
NTSTATUS LsaDelete(LSAPR_HANDLE handle) {
    if (NTSTATUS s = Enter("LsaDelete"))
        return s;
    Handle *h = H(handle);
    if (h->kind == kSecret) {
        if (!state.secrets.erase(h->name))
            return 0xC0000034;
    } else if (h->kind == kTrusted) {
        auto it = std::find_if(state.trusted.begin(), state.trusted.end(),
                               [&](const Domain &d) { return d.name == h->name; });
        if (it == state.trusted.end())
            return 0xC0000034;
        // Lets a test play a server that drops the trust's secret together with the trust, so a
        // caller that deletes the secret afterwards finds it gone. This must precede the erase
        // below, which ends the life of it->name.
        if (state.object_takes_secret)
            state.secrets.erase("G$$" + it->name);
        state.trusted.erase(it);
    } else {
        return 0xC0000008;
    }
    return Close(handle);
}

NTSTATUS LsaCreateTrustedDomain(LSAPR_HANDLE, const LSAPR_TRUST_INFORMATION *info, uint32_t,
                                LSAPR_HANDLE *trusted) {
    *trusted = nullptr;
    if (NTSTATUS s = Enter("LsaCreateTrustedDomain"))
        return s;
    std::string n = Str(info->Name);
    // A SID that is missing or already trusted is refused, and so is a name already in the list,
    // compared without case.
    if (!info->Sid || TrustedBySid(info->Sid) != state.trusted.end())
        return 0xC0000035;
    for (const Domain &d : state.trusted)
        if (strcasecmp(d.name.c_str(), n.c_str()) == 0)
            return 0xC0000035;
    auto *sid = static_cast<uint8_t *>(info->Sid);
    // Byte 1 of a SID is its subauthority count, from which the length to copy follows: a count of
    // 4 gives 24 bytes.
    state.trusted.push_back({n, {sid, sid + RtlLengthRequiredSid(sid[1])}});
    *trusted = Open(kTrusted, nullptr, 0, n);
    return 0;
}

NTSTATUS LsaOpenTrustedDomain(LSAPR_HANDLE, PSID sid, uint32_t, LSAPR_HANDLE *trusted) {
    *trusted = nullptr;
    if (NTSTATUS s = Enter("LsaOpenTrustedDomain"))
        return s;
    auto it = TrustedBySid(sid);
    if (it == state.trusted.end())
        return 0xC0000034;
    *trusted = Open(kTrusted, nullptr, 0, it->name);
    return 0;
}

NTSTATUS LsaEnumerateTrustedDomains(LSAPR_HANDLE, uint32_t *context,
                                    LSAPR_TRUST_INFORMATION **domains, uint32_t, uint32_t *count) {
    *domains = nullptr;
    *count = 0;
    if (NTSTATUS s = Enter("LsaEnumerateTrustedDomains"))
        return s;
    // A context at or past the end gives 0x8000001A, unlike the SAM enumerations, which return 0
    // with no entries. An empty list therefore gives this status on the first call.
    if (*context >= state.trusted.size())
        return 0x8000001A;
    uint32_t first = *context;
    uint32_t n =
        std::min<uint32_t>(state.enum_batch, static_cast<uint32_t>(state.trusted.size()) - first);
    auto *out =
        static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(n, sizeof(LSAPR_TRUST_INFORMATION)));
    for (uint32_t i = 0; i < n; i++) {
        out[i].Name = Text(state.trusted[first + i].name);
        out[i].Sid = CopySid(state.trusted[first + i].sid);
    }
    *domains = out;
    *count = n;
    *context = first + n;
    // Three trusts and enum_batch 2 give two entries with 0x105 and context 2, then one entry with
    // 0 and context 3; another call from there gets the end status.
    return *context < state.trusted.size() ? 0x105 : 0;
}

} // extern "C"
