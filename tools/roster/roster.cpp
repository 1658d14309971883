// roster: creates or destroys one user, or adds or destroys one global group or alias, in a
// domain of this server's accounts database. Every failure closes the open handles and ends
// the run with a numbered message; a run makes one change at most.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/fsize.h"
#include "ledger/ledger.h"
#include "ledger/sam.h"
#include "svc/extinit.h"
#include "secstore/eventlog.h"
#include "toolscommon/accounts.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/samclean.h"

namespace {

constexpr NTSTATUS kUserExists = 0xC0000063;
constexpr NTSTATUS kGroupExists = 0xC0000065;
constexpr NTSTATUS kAliasExists = 0xC0000154;
constexpr size_t kMaxName = 256;

const char *prog = "roster";
bool verbose = false;
std::string domain_name, name;

[[noreturn]] void usage() {
    fprintf(stderr, "usage: %s -CDV domain:user\n", prog);
    fputs("\t\t-LGRV domain:group\n"
          "\t-C            create the named user\n"
          "\t-D            destroy the named user\n"
          "\t-L            add the named local group\n"
          "\t-G            add the named global group\n"
          "\t-R            destroy the named group\n"
          "\t-v            verbose mode\n"
          "\n",
          stderr);
    exit(1);
}

MBSCHAR_STRING counted(const std::string &s) {
    return MBSCHAR_STRING{(uint16_t)s.size(), (uint16_t)(s.size() + 1), (char *)s.c_str()};
}

void fatal(uint32_t msgno, const std::string &text = "") {
    clean_sam(0, 1, msgno, text.c_str());
    exit(1); // clean_sam does not come back
}

// The name already belongs to an object of some kind.
void tell_exists(NTSTATUS s) {
    const char *n = name.c_str();
    if (s == kUserExists)
        fprintf(stderr, "User %s already exists.\n", n);
    else if (s == kGroupExists)
        fprintf(stderr, "Global group %s already exists.\n", n);
    else if (s == kAliasExists)
        fprintf(stderr, "Local group %s already exists.\n", n);
}

// The relative id and kind of the name in the domain; false when the look-up failed.
bool lookup(uint32_t *rid, uint32_t *kind) {
    MBSCHAR_STRING n = counted(name);
    uint32_t *rids = nullptr, *kinds = nullptr;
    hold_signals(1);
    NTSTATUS s = SamLookupNamesInDomain(tool_sam.domain, 1, &n, &rids, &kinds);
    hold_signals(0);
    bool ok = s == 0 && rids && kinds;
    if (ok) {
        *rid = rids[0];
        *kind = kinds[0];
    }
    SamFreeMemory(rids);
    SamFreeMemory(kinds);
    return ok;
}

void create_user() {
    MBSCHAR_STRING n = counted(name);
    uint32_t rid = 0;
    hold_signals(1);
    NTSTATUS s = SamCreateUserInDomain(tool_sam.domain, &n, 0xF07FF, &tool_sam.user, &rid);
    hold_signals(0);
    if (s != 0) {
        tell_exists(s);
        if (verbose)
            fprintf(stderr, "roster: user %s was not created in domain %s\n", name.c_str(),
                    domain_name.c_str());
        fatal(6310, "Adding User in Domain failed");
    }
    if (verbose)
        printf("User %s created in domain %s with relative id %u\n", name.c_str(),
               domain_name.c_str(), rid);
}

void destroy_user() {
    uint32_t rid = 0, kind = 0;
    if (!lookup(&rid, &kind))
        fatal(6310, "Lookup User name in Domain failed");
    if (kind != 1) {
        clean_sam(0, 0, 0, nullptr);
        usage();
    }
    hold_signals(1);
    NTSTATUS s = SamOpenUser(tool_sam.domain, 0xF07FF, rid, &tool_sam.user);
    hold_signals(0);
    if (s != 0)
        fatal(6317);
    hold_signals(1);
    s = SamDeleteUser(tool_sam.user);
    hold_signals(0);
    if (s == 0) {
        tool_sam.user = nullptr; // the deletion closed it
        return;
    }
    if ((int32_t)s < 0)
        fprintf(stderr, "Error removing user %s from domain %s.\n", name.c_str(),
                domain_name.c_str());
    fatal(6310, "Removal of User failed for " + domain_name + ":" + name);
}

void create_group(bool local) {
    MBSCHAR_STRING n = counted(name);
    uint32_t rid = 0;
    hold_signals(1);
    NTSTATUS s = local
                     ? SamCreateAliasInDomain(tool_sam.domain, &n, 0xF001F, &tool_sam.group, &rid)
                     : SamCreateGroupInDomain(tool_sam.domain, &n, 0xF001F, &tool_sam.group, &rid);
    hold_signals(0);
    if (s == 0)
        return;
    fprintf(stderr, "Error adding %s group %s to domain %s.\n", local ? "local" : "global",
            name.c_str(), domain_name.c_str());
    tell_exists(s);
    fatal(6310, "Adding Group in Domain failed");
}

void destroy_group() {
    uint32_t rid = 0, kind = 0;
    if (!lookup(&rid, &kind))
        fatal(6310, "Lookup Group name in Domain failed");
    if (kind != 2 && kind != 4) {
        clean_sam(0, 0, 0, nullptr);
        usage();
    }
    bool local = kind == 4;
    hold_signals(1);
    NTSTATUS s = local ? SamOpenAlias(tool_sam.domain, 0xF001F, rid, &tool_sam.group)
                       : SamOpenGroup(tool_sam.domain, 0xF001F, rid, &tool_sam.group);
    hold_signals(0);
    if (s != 0)
        fatal(6318);
    hold_signals(1);
    s = local ? SamDeleteAlias(tool_sam.group) : SamDeleteGroup(tool_sam.group);
    hold_signals(0);
    if (s == 0) {
        tool_sam.group = nullptr; // the deletion closed it
        return;
    }
    if ((int32_t)s < 0)
        fprintf(stderr, "Error removing %s group %s from domain %s.\n", local ? "local" : "global",
                name.c_str(), domain_name.c_str());
    fatal(6310, "Removal of Group failed for " + domain_name + ":" + name);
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
    while ((c = getopt(argc, argv, "CDLGRv")) != -1) {
        if (c == '?')
            usage();
        if (c == 'v') {
            verbose = true;
            continue;
        }
        actions++;
        action = c;
    }
    if (actions != 1 || argc - optind != 1)
        usage();
    std::string target = argv[optind];
    size_t colon = target.find(':');
    if (colon == std::string::npos || colon + 1 == target.size())
        usage();
    domain_name = target.substr(0, colon);
    name = target.substr(colon + 1);
    if (domain_name.size() > kMaxName || name.size() > kMaxName)
        usage();

    if (accounts_startup(nullptr) != 0)
        fatal(6314);
    hold_signals(1);
    NTSTATUS s = SamConnect(nullptr, &tool_sam.server, 0xF003F, nullptr);
    hold_signals(0);
    if (s != 0)
        fatal(6315);
    MBSCHAR_STRING dn = counted(domain_name);
    PSID dsid = nullptr;
    hold_signals(1);
    s = SamLookupDomainInSamServer(tool_sam.server, &dn, &dsid);
    hold_signals(0);
    if (s != 0)
        fatal(6310, "Lookup Domain name in Server failed");
    hold_signals(1);
    s = SamOpenDomain(tool_sam.server, 0xF07FF, dsid, &tool_sam.domain);
    hold_signals(0);
    SamFreeMemory(dsid);
    if (s != 0)
        fatal(6316);

    switch (action) {
    case 'C':
        create_user();
        break;
    case 'D':
        destroy_user();
        break;
    case 'G':
        create_group(false);
        break;
    case 'L':
        create_group(true);
        break;
    case 'R':
        destroy_group();
        break;
    }
    clean_sam(0, 0, 0, nullptr);
    printf("\nAll Operations were successfully completed\n");
    return 0;
}
