// builtinsync: on a member server, puts the primary domain's Domain Admins into the local
// Administrators and its Domain Users into the local Users; with -x, takes every member whose
// last sub-authority is 512, 513 or 514 out of Administrators, Users and Guests again. -a, -p,
// -d and -s are required for adding but not used: the password is wiped at once.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <vector>

#include "core/alloc.h"
#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntacl.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "ledger/ledger_types.h"
#include "ledger/sam.h"
#include "secstore/audit.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/samclean.h"

namespace {

constexpr NTSTATUS kMemberInAlias = 0xC0000153;

const char *prog = "builtinsync";

struct Pair {
    uint32_t alias, group;
};
const Pair kPairs[3] = {{544, 512}, {545, 513}, {546, 514}};

[[noreturn]] void usage(int status) {
    fprintf(stderr,
            "Usage:%s -d domain_name -a admin_account -p passwd -s domain_controller\n"
            "\tAdds built-in global groups of the domain to\n"
            "\tbuilt-in local groups at member server. It adds domain\n"
            "\tadministrators group to local administrators group, and\n"
            "\tdomain users group to local users group\n"
            "Usage:%s -x \n"
            "\tRemoves domain global groups from the local groups\n"
            "\tof the member server.\n\n",
            prog, prog);
    exit(status);
}

int add_groups() {
    bool failed = false;
    for (int i = 0; i < 2; i++) {
        const Pair &p = kPairs[i];
        hold_signals(1);
        NTSTATUS s = SamOpenAlias(tool_sam.domain, 0x1, p.alias, &tool_sam.group);
        hold_signals(0);
        if (s != 0) {
            fprintf(stderr, "OpenAlias Failed: index %d code %s\n", i, "");
            failed = true;
            continue;
        }
        PSID sid = nullptr;
        if (!PolicynameDomainSid || RtlBuildExtendedSid(&sid, PolicynameDomainSid, p.group) != 0) {
            fprintf(stderr, "RtlBuildExtendedSid Failed: index %d code %s\n", i, "");
            failed = true;
        } else {
            hold_signals(1);
            s = SamAddMemberToAlias(tool_sam.group, sid);
            hold_signals(0);
            // A group already there is where it should be.
            if (s != 0 && s != kMemberInAlias) {
                fprintf(stderr, "AddMember Failed: index %d code %s\n", i, "");
                failed = true;
            }
            lmfree(sid);
        }
        hold_signals(1);
        SamCloseHandle(tool_sam.group);
        hold_signals(0);
        tool_sam.group = nullptr;
    }
    clean_sam(0, 0, 0, nullptr);
    fprintf(stderr, failed ? "Failed to add one or more built-in global groups.\n"
                           : "Member server local group adjusted successfully!\n");
    return failed ? 255 : 0;
}

int remove_groups() {
    bool failed = false;
    for (int i = 0; i < 3; i++) {
        const Pair &p = kPairs[i];
        hold_signals(1);
        NTSTATUS s = SamOpenAlias(tool_sam.domain, 0x6, p.alias, &tool_sam.group);
        hold_signals(0);
        if (s != 0) {
            fprintf(stderr, "OpenAlias Failed: index %d code %s\n", i, "");
            failed = true;
            continue;
        }
        SAMPR_PSID_ARRAY members{0, nullptr};
        hold_signals(1);
        s = VorSamrGetMembersInAlias(tool_sam.group, &members);
        hold_signals(0);
        if (s != 0) {
            fprintf(stderr, "SamGetMember Failed: index %d code %s\n", i, "");
            failed = true;
        }
        for (uint32_t m = 0; s == 0 && m < members.Count; m++) {
            // The SIDs of the list lie at any byte: read through an aligned copy.
            const uint8_t *b = (const uint8_t *)members.Sids[m].SidPointer;
            std::vector<uint8_t> sid(b, b + 8 + 4 * (size_t)b[1]);
            if (b[1] == 0 || SampGet32(sid.data(), 8 + 4 * (b[1] - 1u)) != p.group)
                continue;
            hold_signals(1);
            NTSTATUS r = SamRemoveMemberFromAlias(tool_sam.group, sid.data());
            hold_signals(0);
            if (r != 0) {
                fprintf(stderr, "RemoveMember Failed: index %d code %s\n", i, "");
                failed = true;
            } else {
                fprintf(stderr, "Remove Member with RID %d\n", (int)p.group);
            }
        }
        lmfree(members.Sids);
        hold_signals(1);
        SamCloseHandle(tool_sam.group);
        hold_signals(0);
        tool_sam.group = nullptr;
    }
    clean_sam(0, 0, 0, nullptr);
    return failed ? 255 : 0;
}

} // namespace

int main(int argc, char **argv) {
    prog = argv[0];
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    const char *type = Ini_str_value(INI_PRODUCTTYPE);
    if (!type || strcasecmp(type, "ServerNT") != 0) {
        fprintf(stderr, "This command only runs on member server.\n");
        return 255;
    }
    opterr = 0;
    int c, remove = 0, given = 0;
    while ((c = getopt(argc, argv, "xd:a:p:s:")) != -1) {
        switch (c) {
        case 'x':
            remove++;
            break;
        case 'p':
            explicit_bzero(optarg, strlen(optarg)); // not used: it leaves the command line
            given |= 1;
            break;
        case 'd':
            given |= 2;
            break;
        case 'a':
            given |= 4;
            break;
        case 's':
            given |= 8;
            break;
        default:
            usage(optopt == '?' ? 0 : 255);
        }
    }
    if (remove ? remove != 1 || given || argc != 2 : given != 15 || argc != 9 || optind != 9)
        usage(255);
    set_fsize_limit();
    hold_signals(1);
    int attached = Shmem_attach() == 0;
    NTSTATUS s = SamIInitialize(attached ? 1 : 0);
    AdtInitialize(nullptr, 0);
    hold_signals(0);
    if (s != 0)
        clean_sam(s, 1, 6314, nullptr);
    hold_signals(1);
    s = SamConnect(nullptr, &tool_sam.server, 0xF003F, nullptr);
    hold_signals(0);
    if (s != 0)
        clean_sam(s, 1, 6315, nullptr);
    char builtin[] = "Builtin";
    MBSCHAR_STRING bn{7, 8, builtin};
    PSID dsid = nullptr;
    hold_signals(1);
    s = SamLookupDomainInSamServer(tool_sam.server, &bn, &dsid);
    hold_signals(0);
    if (s != 0)
        clean_sam(s, 1, 6310, "Lookup Domain name in Server failed");
    hold_signals(1);
    s = SamOpenDomain(tool_sam.server, 0x200, dsid, &tool_sam.domain);
    hold_signals(0);
    SamFreeMemory(dsid);
    if (s != 0)
        clean_sam(s, 1, 6316, nullptr);
    return remove ? remove_groups() : add_groups();
}
