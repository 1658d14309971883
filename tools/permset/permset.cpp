// permset: sets the owner, the primary group, the DACL and the audit entries of files and other
// named objects in the ACL store, or deletes or replaces their stored descriptors. One descriptor
// is built from the options and applied to every object named on the command line or read from
// standard input.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "svc/extinit.h"
#include "secstore/acl.h"
#include "secstore/security.h"
#include "core/fsize.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/objname.h"

namespace {

constexpr NTSTATUS kPathInvalid = 0xC0000039;  // STATUS_OBJECT_PATH_INVALID
constexpr NTSTATUS kPathNotFound = 0xC000003A; // STATUS_OBJECT_PATH_NOT_FOUND
constexpr uint32_t kAclBytes = 1000;
constexpr size_t kMaxPath = TOOL_MAX_PATH;
// Longest mask texts used by -a and by -G/-B.
constexpr size_t kAuditMaskMax = 299;
constexpr size_t kAccessMaskMax = 29;

const char *prog = "permset";

// Which parts of the option descriptor are applied.
uint32_t classes = 0;
int count_D = 0, count_N = 0, count_d = 0, count_v = 0;
FILE *output = stdout;

SECURITY_DESCRIPTOR option_sd;
alignas(4) uint8_t sacl_buf[kAclBytes];
alignas(4) uint8_t dacl_buf[kAclBytes];
PACL option_sacl = reinterpret_cast<PACL>(sacl_buf);
PACL option_dacl = reinterpret_cast<PACL>(dacl_buf);
PSID owner_sid = nullptr, group_sid = nullptr;
SUBJECT_CONTEXT subject;

[[noreturn]] void usage() {
    fprintf(stderr, "usage: %s [ options ] [ filename ... | - ]\n", prog);
    fputs("\t-a mask:name[:success|:failure|:all]\tset audit ACE\n"
          "\t-A mask:name[:success|:failure|:all]\tset alarm ACE\n"
          "\t-B mask:name\tblock/deny access ACE\n"
          "\t-d\t\tnon-filesystem object behaves as a directory\n"
          "\t-D\t\tdelete ACL for target filename\n"
          "\t-g name\t\tset primary group\n"
          "\t-G mask:name\tgrant access ACE\n"
          "\t-N\t\toverwrite existing\n"
          "\t-O outfile\twrite output to file 'outfile'\n"
          "\t-o name\t\tset owner\n"
          "\t-v\t\tverbose mode\n",
          stderr);
    exit(1);
}

// A mask text of at most max characters; a longer one is refused rather than cut, since the
// letters past the cut would be lost without a word.
bool parse_mask(const std::string &text, size_t max, ACCESS_MASK *mask) {
    if (text.size() > max) {
        fprintf(stderr, "%s: access mask longer than %zu characters\n", prog, max);
        return false;
    }
    return ParseMask(text.c_str(), AccessData, mask) == 0;
}

bool parse_name(const std::string &name, PSID *sid) {
    if (ParseStringToSid(name.c_str(), sid) == 0)
        return true;
    fprintf(stderr, "%s: unknown account name '%s'\n", prog, name.c_str());
    return false;
}

// -a mask:name[:success|:failure|:all]
bool audit_option(const char *arg) {
    const char *colon = strchr(arg, ':');
    if (!colon)
        return false;
    ACCESS_MASK mask = 0;
    if (!parse_mask(std::string(arg, colon), kAuditMaskMax, &mask))
        return false;
    const char *name = colon + 1, *second = strchr(name, ':');
    BOOLEAN success = 1, failure = 1;
    if (second) {
        const char *kind = second + 1;
        if (strcmp(kind, "success") == 0)
            failure = 0;
        else if (strcmp(kind, "failure") == 0)
            success = 0;
        else if (strcmp(kind, "all") != 0)
            return false;
    }
    PSID sid = nullptr;
    if (!parse_name(second ? std::string(name, second) : std::string(name), &sid))
        return false;
    if (RtlAddAuditAccessAce(option_sacl, ACL_REVISION, mask, sid, success, failure) != 0) {
        fprintf(stderr, "%s: the audit ACL is full\n", prog);
        return false;
    }
    classes |= SACL_SECURITY_INFORMATION;
    return true;
}

// -G and -B mask:name
bool access_option(const char *arg, bool allow) {
    const char *colon = strchr(arg, ':');
    if (!colon)
        return false;
    ACCESS_MASK mask = 0;
    PSID sid = nullptr;
    if (!parse_mask(std::string(arg, colon), kAccessMaskMax, &mask) || !parse_name(colon + 1, &sid))
        return false;
    NTSTATUS st = allow ? RtlAddAccessAllowedAce(option_dacl, ACL_REVISION, mask, sid)
                        : RtlAddAccessDeniedAce(option_dacl, ACL_REVISION, mask, sid);
    if (st != 0) {
        fprintf(stderr, "%s: the access ACL is full\n", prog);
        return false;
    }
    classes |= DACL_SECURITY_INFORMATION;
    return true;
}

bool one_option(int c, const char *arg) {
    switch (c) {
    case 'a':
        return audit_option(arg);
    case 'A':
        classes |= SACL_SECURITY_INFORMATION;
        return true;
    case 'B':
    case 'G':
        return access_option(arg, c == 'G');
    case 'g':
        classes |= GROUP_SECURITY_INFORMATION;
        return parse_name(arg, &group_sid);
    case 'o':
        classes |= OWNER_SECURITY_INFORMATION;
        return parse_name(arg, &owner_sid);
    case 'd':
        count_d++;
        return true;
    case 'D':
        count_D++;
        return true;
    case 'N':
        count_N++;
        return true;
    case 'v':
        count_v++;
        return true;
    case 'O': {
        if (output != stdout)
            fclose(output);
        output = fopen(arg, "w");
        if (!output) {
            fprintf(stderr, "error opening output file %s\n", arg);
            output = stdout;
            return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// The owner, group, SACL and DACL of the option descriptor, with the token's values where no
// option gave one.
void complete_descriptor() {
    SECURITY_TOKEN *token = subject.Token;
    if (owner_sid)
        RtlSetOwnerSecurityDescriptor(&option_sd, owner_sid, 0);
    else
        RtlSetOwnerSecurityDescriptor(&option_sd, token ? token->Sids[0].Sid : nullptr, 1);
    if (group_sid)
        RtlSetGroupSecurityDescriptor(&option_sd, group_sid, 0);
    else
        RtlSetGroupSecurityDescriptor(&option_sd, token ? token->PrimaryGroup : nullptr, 1);
    if (classes & SACL_SECURITY_INFORMATION)
        RtlSetSaclSecurityDescriptor(&option_sd, 1, option_sacl, 0);
    else
        RtlSetSaclSecurityDescriptor(&option_sd, 0, nullptr, 1);
    if (classes & DACL_SECURITY_INFORMATION) {
        RtlSetDaclSecurityDescriptor(&option_sd, 1, option_dacl, 0);
    } else {
        PACL def = token ? token->DefaultDacl : nullptr;
        RtlSetDaclSecurityDescriptor(&option_sd, def != nullptr, def, 1);
    }
}

// Appends to merged every ACE of the queried DACL that differs from the first option ACE in type
// or SID. merged is a copy of the option DACL made for this object, so one object's entries
// never reach the next; without a DACL option nothing is merged, as the DACL is not applied.
void merge_dacl(PSECURITY_DESCRIPTOR queried, PACL merged) {
    BOOLEAN present = 0, defaulted = 0;
    PACL mine = nullptr;
    RtlGetDaclSecurityDescriptor(&option_sd, &present, &mine, &defaulted);
    uint8_t ref_type = 0;
    PSID ref_sid = nullptr;
    if (!present || !mine) {
        fputs("dacl: (not present)\n", stderr);
    } else if (mine->AceCount > 0) {
        void *p = nullptr;
        if (RtlGetAce(mine, 0, &p) == 0) {
            auto *ace = static_cast<KNOWN_ACE *>(p);
            ref_type = ace->Header.AceType;
            ref_sid = &ace->SidStart;
        }
    }
    PACL theirs = nullptr;
    present = 0;
    if (!queried || RtlGetDaclSecurityDescriptor(queried, &present, &theirs, &defaulted) != 0 ||
        !present || !theirs) {
        fputs("dacl: (not present)\n", stderr);
        return;
    }
    if (!merged)
        return;
    for (uint32_t i = 0; i < theirs->AceCount; i++) {
        void *p = nullptr;
        if (RtlGetAce(theirs, i, &p) != 0)
            break;
        auto *ace = static_cast<KNOWN_ACE *>(p);
        PSID sid = &ace->SidStart;
        if (ref_sid && ace->Header.AceType == ref_type && RtlEqualSid(sid, ref_sid))
            continue;
        // An entry that no longer fits is dropped.
        if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE)
            RtlAddAccessDeniedAceWithFlags(merged, ACL_REVISION, ace->Mask, sid,
                                           ace->Header.AceFlags);
        else
            RtlAddAccessAllowedAceWithFlags(merged, ACL_REVISION, ace->Mask, sid,
                                            ace->Header.AceFlags);
    }
}

void report_store_failure(const char *call, const char *path, NTSTATUS st) {
    fprintf(stderr, "%s: %s failed for %s: 0x%08X\n", prog, call, path, (unsigned)st);
}

NTSTATUS one_object(const char *name) {
    char path[kMaxPath + 1];
    if (object_absolute_path(prog, name, path) != 0 || object_path_refused(path) != 0)
        return kPathInvalid;

    FSI_pathid pid;
    FSI_pathid *id = nullptr;
    const char *object = path;
    int rc = FSI_getpathid(path, path, 2, &pid);
    if (rc == 0) {
        id = &pid;
        object = pid.fullpath;
    } else if (rc != 1 && rc != -1) {
        object_path_error("FSI failure", path);
        return kPathInvalid;
    }
    BOOLEAN is_dir = 0;
    if (id) {
        if (FSI_stat(id, 0, 1, nullptr) != 0) {
            object_path_error("Filename not found", path);
            return kPathNotFound;
        }
        is_dir = (id->xs.st.st_mode & 0xF000) == 0x4000;
    } else {
        is_dir = count_d > 0;
    }

    NTSTATUS st = 0;
    if (count_D || count_N) {
        hold_signals(1);
        st = AclDeleteSD(object, id, nullptr, &subject);
        hold_signals(0);
        if (st != 0) {
            report_store_failure("AclDeleteSD", object, st);
            return st;
        }
        if (!count_N)
            return 0;
        hold_signals(1);
        st = AclAssignSD(object, id, nullptr, &subject, &option_sd, is_dir, &SepFileMapping, 0);
        hold_signals(0);
        if (st != 0)
            report_store_failure("AclAssignSD", object, st);
        return st;
    }

    PSECURITY_DESCRIPTOR queried = nullptr;
    hold_signals(1);
    st = AclQuerySD(object, id, nullptr, &subject, classes, &queried, is_dir, &SepFileMapping);
    hold_signals(0);
    if (st != 0) {
        report_store_failure("AclQuerySD", object, st);
        return st;
    }
    alignas(4) uint8_t merged_buf[kAclBytes];
    PACL merged = nullptr;
    if (classes & DACL_SECURITY_INFORMATION) {
        memcpy(merged_buf, dacl_buf, sizeof merged_buf);
        merged = reinterpret_cast<PACL>(merged_buf);
    }
    merge_dacl(queried, merged);
    lmfree(queried);
    SECURITY_DESCRIPTOR sd = option_sd;
    if (merged)
        RtlSetDaclSecurityDescriptor(&sd, 1, merged, 0);
    hold_signals(1);
    st = AclSetSD(object, id, nullptr, &subject, classes, &sd, is_dir, &SepFileMapping);
    hold_signals(0);
    if (st != 0)
        report_store_failure("AclSetSD", object, st);
    return st;
}

uint32_t object_from_input(const char *name, void *) {
    return one_object(name);
}

} // namespace

int main(int argc, char **argv) {
    extinit();
    if (argc > 0 && argv[0])
        prog = argv[0];
    if (geteuid() != 0) {
        fprintf(stderr, "%s: must be run as root.\n", prog);
        return 1;
    }
    set_fsize_limit();
    bool shared = Shmem_attach() == 0;
    VapfUseSharedMemoryLocking = shared ? 1 : 0;
    hold_signals(1);
    NTSTATUS st = SamIInitialize(shared ? 1 : 0);
    hold_signals(0);
    if (int32_t(st) < 0) {
        fprintf(stderr, "SamIInitialize failed : %s\n", "");
        return 1;
    }
    hold_signals(1);
    st = AclOpen(0);
    hold_signals(0);
    if (st != 0) {
        fprintf(stderr, "error opening ACL Manager: %s\n", "");
        return 1;
    }
    RtlCreateSecurityDescriptor(&option_sd, SECURITY_DESCRIPTOR_REVISION);
    RtlCreateAcl(option_sacl, kAclBytes, ACL_REVISION);
    RtlCreateAcl(option_dacl, kAclBytes, ACL_REVISION);
    if (argc < 2)
        usage();

    opterr = 0;
    int c, options = 0;
    while ((c = getopt(argc, argv, "a:A:B:dDg:G:NO:o:v?")) != -1) {
        if (c == '?' || !one_option(c, optarg))
            usage();
        options++;
    }
    if (options == 0)
        usage();

    FSI_init();
    if (MakeSystemSubject(&subject) != 0) {
        fprintf(stderr, "%s: cannot make the system subject\n", prog);
        return 1;
    }
    complete_descriptor();

    st = 0;
    for (int i = optind; i < argc && st == 0; i++)
        st = strcmp(argv[i], "-") == 0
                 ? object_names_from_input(object_from_input, nullptr, kPathInvalid)
                 : one_object(argv[i]);

    hold_signals(1);
    AclClose();
    hold_signals(0);
    if (output != stdout)
        fclose(output);
    return st == 0 ? 0 : 1;
}
