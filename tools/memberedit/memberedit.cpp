// memberedit: adds members to a global group or an alias of a domain of this server's
// accounts database, removes them, or sets the group's comment. The members are handled from
// the last named to the first, and the exit status follows the first one named.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsize.h"
#include "ledger/ledger.h"
#include "ledger/ledger_types.h"
#include "ledger/sam.h"
#include "svc/extinit.h"
#include "secstore/eventlog.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"

namespace {

constexpr NTSTATUS kFailure = 0xC0000001;
constexpr NTSTATUS kMemberInGroup = 0xC0000067;
constexpr NTSTATUS kNotMemberOfGroup = 0xC0000068;
constexpr NTSTATUS kNoSuchMember = 0xC000017A;
constexpr NTSTATUS kNotMemberOfAlias = 0xC0000152;
constexpr NTSTATUS kMemberInAlias = 0xC0000153;
constexpr size_t kMaxName = 256;

const char *prog = "memberedit";
SAMPR_HANDLE server = nullptr, domain = nullptr, group = nullptr;
std::string domain_name, group_name;
bool alias = false;
int errors = 0;

[[noreturn]] void usage() {
    fprintf(stderr, "usage: %s [ option ] domain:group [ member... | - ]\n", prog);
    fputs("\t-a            add members to the named group\n"
          "\t-r            remove members from the named group\n"
          "\t-c \"text\"     set the comment of the named group to equal \"text\"\n"
          "\n",
          stderr);
    exit(2);
}

MBSCHAR_STRING counted(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

void close_all() {
    hold_signals(1);
    for (SAMPR_HANDLE *h : {&group, &domain, &server})
        if (*h) {
            SamCloseHandle(*h);
            *h = nullptr;
        }
    hold_signals(0);
}

// The relative id of a name in the domain handle's domain.
NTSTATUS lookup(SAMPR_HANDLE dh, const std::string &name, uint32_t *rid, uint32_t *kind) {
    MBSCHAR_STRING n = counted(name);
    uint32_t *rids = nullptr, *kinds = nullptr;
    hold_signals(1);
    NTSTATUS s = SamLookupNamesInDomain(dh, 1, &n, &rids, &kinds);
    hold_signals(0);
    if (s == 0 && rids && kinds) {
        *rid = rids[0];
        if (kind)
            *kind = kinds[0];
    } else if (s == 0) {
        s = kFailure;
    }
    SamFreeMemory(rids);
    SamFreeMemory(kinds);
    return s;
}

// A member of an alias is looked up in the alias's own domain: its SID is that domain's SID
// with the member's relative id appended.
NTSTATUS member_sid(const std::string &member, std::vector<uint8_t> &sid) {
    MBSCHAR_STRING dn = counted(domain_name);
    PSID dsid = nullptr;
    hold_signals(1);
    NTSTATUS s = SamLookupDomainInSamServer(server, &dn, &dsid);
    SAMPR_HANDLE dh = nullptr;
    if (s == 0)
        s = SamOpenDomain(server, 0xF07FF, dsid, &dh);
    hold_signals(0);
    uint32_t rid = 0;
    if (s == 0)
        s = lookup(dh, member, &rid, nullptr);
    if (dh) {
        hold_signals(1);
        SamCloseHandle(dh);
        hold_signals(0);
    }
    if (s == 0) {
        const uint8_t *p = (const uint8_t *)dsid;
        sid.assign(p, p + 8 + 4 * (size_t)p[1]);
        sid[1]++;
        sid.resize(sid.size() + 4);
        SampPut32(sid.data(), (uint32_t)sid.size() - 4, rid);
    }
    SamFreeMemory(dsid);
    return s;
}

NTSTATUS add_member(const std::string &m) {
    const char *mn = m.c_str(), *gn = group_name.c_str();
    const char *kind = alias ? "local" : "global";
    NTSTATUS s;
    if (alias) {
        std::vector<uint8_t> sid;
        s = member_sid(m, sid);
        if (s == 0) {
            hold_signals(1);
            s = SamAddMemberToAlias(group, sid.data());
            hold_signals(0);
        }
    } else {
        uint32_t rid = 0;
        s = lookup(domain, m, &rid, nullptr);
        if (s == 0) {
            hold_signals(1);
            s = SamAddMemberToGroup(group, rid, 7);
            hold_signals(0);
        }
    }
    if (s == 0)
        return 0;
    fprintf(stderr, "Error adding %s to %s group %s.\n", mn, kind, gn);
    if (s == (alias ? kMemberInAlias : kMemberInGroup))
        fprintf(stderr, "Member %s exists in group %s.\n", mn, gn);
    else if (s == kNoSuchMember)
        fprintf(stderr, "User %s does not exist.\n", mn);
    return s;
}

NTSTATUS remove_member(const std::string &m) {
    const char *mn = m.c_str(), *gn = group_name.c_str();
    NTSTATUS s;
    if (alias) {
        std::vector<uint8_t> sid;
        s = member_sid(m, sid);
        if (s == 0) {
            hold_signals(1);
            s = SamRemoveMemberFromAlias(group, sid.data());
            hold_signals(0);
        }
    } else {
        uint32_t rid = 0;
        s = lookup(domain, m, &rid, nullptr);
        if (s == 0) {
            hold_signals(1);
            s = SamRemoveMemberFromGroup(group, rid);
            hold_signals(0);
        }
    }
    if (s == 0)
        return 0;
    fprintf(stderr, "Error removing %s from %s group %s.\n", mn, alias ? "local" : "global", gn);
    if (s == (alias ? kNotMemberOfAlias : kNotMemberOfGroup))
        fprintf(stderr, "%s is not a member of group %s.\n", mn, gn);
    return s;
}

NTSTATUS set_comment(const std::string &text) {
    MBSCHAR_STRING c = counted(text);
    hold_signals(1);
    NTSTATUS s =
        alias ? SamSetInformationAlias(group, 3, &c) : SamSetInformationGroup(group, 4, &c);
    hold_signals(0);
    if (s != 0)
        fprintf(stderr, "Error setting comment for %s group %s.\n", alias ? "local" : "global",
                group_name.c_str());
    return s;
}

// Connects and opens the domain and the group; false after the message.
bool open_group() {
    hold_signals(1);
    NTSTATUS s = SamConnect(nullptr, &server, 0xF003F, nullptr);
    PSID dsid = nullptr;
    MBSCHAR_STRING dn = counted(domain_name);
    if (s == 0)
        s = SamLookupDomainInSamServer(server, &dn, &dsid);
    if (s == 0)
        s = SamOpenDomain(server, 0xF07FF, dsid, &domain);
    hold_signals(0);
    SamFreeMemory(dsid);
    if (s != 0) {
        fprintf(stderr, "Error opening domain %s.\n", domain_name.c_str());
        return false;
    }
    uint32_t rid = 0, kind = 0;
    if (lookup(domain, group_name, &rid, &kind) != 0) {
        fprintf(stderr, "Error opening group %s.\n", group_name.c_str());
        return false;
    }
    if (kind != 2 && kind != 4) {
        close_all();
        usage();
    }
    alias = kind == 4;
    hold_signals(1);
    s = alias ? SamOpenAlias(domain, 0xF001F, rid, &group)
              : SamOpenGroup(domain, 0xF001F, rid, &group);
    hold_signals(0);
    if (s != 0) {
        fprintf(stderr, "Error opening group %s.\n", group_name.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    extinit();
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    set_fsize_limit();

    opterr = 0;
    int c, actions = 0, action = 0;
    std::string comment;
    while ((c = getopt(argc, argv, "arc:")) != -1) {
        if (c == '?')
            usage();
        actions++;
        action = c;
        if (c == 'c')
            comment = optarg;
    }
    if (actions != 1 || optind >= argc)
        usage();
    std::string target = argv[optind];
    size_t colon = target.find(':');
    if (colon == std::string::npos || colon + 1 == target.size())
        usage();
    domain_name = target.substr(0, colon);
    group_name = target.substr(colon + 1);
    std::vector<std::string> members(argv + optind + 1, argv + argc);
    if (domain_name.size() > kMaxName || group_name.size() > kMaxName || comment.size() > kMaxName)
        usage();
    for (const std::string &m : members)
        if (m.empty() || m.size() > kMaxName)
            usage();

    if ((int32_t)accounts_startup(nullptr) < 0) {
        fprintf(stderr, "Error opening domain %s.\n", domain_name.c_str());
        return 1;
    }
    if (!open_group()) {
        close_all();
        return 1;
    }
    NTSTATUS result = kFailure;
    if (action == 'c') {
        result = set_comment(comment);
    } else {
        for (size_t i = members.size(); i-- > 0;)
            result = action == 'a' ? add_member(members[i]) : remove_member(members[i]);
    }
    if (result != 0)
        errors++;
    close_all();
    return errors ? 1 : 0;
}
