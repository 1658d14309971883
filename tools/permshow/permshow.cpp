// permshow: prints the security descriptors the ACL store holds for named objects, or for every
// object in the store: owner, primary group and the DACL entries with their flags, access
// masks and SIDs. It changes nothing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "svc/extinit.h"
#include "secstore/acl.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "toolscommon/holdsig.h"
#include "toolscommon/objname.h"

namespace {

constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr NTSTATUS kPathInvalid = 0xC0000039;
constexpr NTSTATUS kPathNotFound = 0xC000003A;

const char *prog = "permshow";
bool show_name = false, show_owner = false, show_group = false, show_flags = false;
SUBJECT_CONTEXT subject;

[[noreturn]] void usage() {
    fprintf(stderr, "usage: %s [ options ] Objectname ...\n", prog);
    fprintf(stderr, "       %s [ display options ] -E \n", prog);
    fputs("\t-E\tthis enumerates ALL ACLs in the system\n"
          "\tIf Objectname is -, list of objects is read from standard input\n\n"
          "\t-F\tdisplay all ACE flags\n"
          "\t-g\tdisplay primary groups\n"
          "\t-l\tdisplay the long listing\n"
          "\t-M\tdisplay meaning of mask abbreviations\n"
          "\t-o\tdisplay owners\n",
          stderr);
    exit(1);
}

// "%c owner%s: " or the group's line; false when the part cannot be read.
bool show_sid_line(const char *what, NTSTATUS (*get)(PSECURITY_DESCRIPTOR, PSID *, BOOLEAN *),
                   PSECURITY_DESCRIPTOR sd) {
    PSID sid = nullptr;
    BOOLEAN defaulted = 0;
    if (get(sd, &sid, &defaulted) != 0)
        return false;
    printf("%c %s%s: ", '%', what, defaulted ? " (defaulted)" : "");
    DisplaySid(stdout, sid);
    putchar('\n');
    return true;
}

void show(const char *path, PSECURITY_DESCRIPTOR sd) {
    if (show_name)
        printf("%c object name: %s\n", '%', path);
    if (show_owner && !show_sid_line("owner", RtlGetOwnerSecurityDescriptor, sd))
        return;
    if (show_group && !show_sid_line("group", RtlGetGroupSecurityDescriptor, sd))
        return;
    BOOLEAN present = 0, defaulted = 0;
    PACL dacl = nullptr;
    if (RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted) != 0 || !present || !dacl) {
        printf("dacl: (not present)\n");
        return;
    }
    for (uint32_t i = 0; i < dacl->AceCount; i++) {
        void *p = nullptr;
        if (RtlGetAce(dacl, i, &p) != 0)
            return;
        auto *ace = static_cast<KNOWN_ACE *>(p);
        if (ace->Header.AceType > ACCESS_DENIED_ACE_TYPE)
            continue;
        printf("%s:", ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "granted" : "denied");
        if (show_flags) {
            DisplayAceFlags(stdout, ace->Header.AceFlags);
            putchar(':');
        }
        DisplayAccessMask(stdout, ace->Mask);
        putchar(':');
        DisplaySid(stdout, &ace->SidStart);
        putchar('\n');
    }
}

// One object by its absolute path; 0 or the status that failed it.
NTSTATUS one_object(const char *path) {
    FSI_pathid pid;
    FSI_pathid *id = nullptr;
    const char *object = path;
    BOOLEAN is_dir = 0;
    if (FSI_getpathid(path, path, 2, &pid) == 0) {
        id = &pid;
        object = pid.fullpath;
        if (FSI_stat(id, 0, 1, nullptr) != 0) {
            object_path_error("Filename not found", path);
            return kPathNotFound;
        }
        is_dir = (id->xs.st.st_mode & 0xF000) == 0x4000;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    hold_signals(1);
    NTSTATUS st = AclQuerySD(object, id, nullptr, &subject, 15, &sd, is_dir, &SepFileMapping);
    hold_signals(0);
    if (st != 0) {
        object_path_error("ACL Manager query failed ()", path);
        return st;
    }
    show(path, sd);
    lmfree(sd);
    return 0;
}

uint32_t one_name(const char *name, void *) {
    char path[TOOL_MAX_PATH + 1];
    if (object_absolute_path(prog, name, path) != 0 || object_path_refused(path) != 0)
        return kPathInvalid;
    return one_object(path);
}

// Every stored path; an entry that cannot be returned is skipped. 0, or 1 when the enumeration
// stopped moving on (its status was met twice at the same place).
int enumerate() {
    ACL_ENUM_STATE state{0, 0};
    char path[ACL_MAX_PATH + 1];
    ACL_ENUM_STATE last{~0u, ~0u};
    for (;;) {
        ACL_ENUM_STATE before = state;
        hold_signals(1);
        NTSTATUS st = AclEnumerateSD(nullptr, &state, path);
        hold_signals(0);
        if (st == kNoMoreEntries)
            return 0;
        if (st != 0) {
            if (state.Phase == before.Phase && state.Position == before.Position) {
                if (last.Phase == state.Phase && last.Position == state.Position) {
                    fprintf(stderr, "%s: the ACL store cannot be enumerated: 0x%08X\n", prog,
                            unsigned(st));
                    return 1;
                }
                last = state;
            }
            continue;
        }
        one_object(path);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0])
        prog = argv[0];
    if (argc < 2)
        usage();
    extinit();
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    bool all = false;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "EFglMo?")) != -1) {
        switch (c) {
        case 'E':
            all = show_name = true;
            break;
        case 'F':
            show_flags = true;
            break;
        case 'g':
            show_group = true;
            break;
        case 'l':
            show_name = show_owner = show_group = show_flags = true;
            break;
        case 'o':
            show_owner = true;
            break;
        case 'M':
            DisplayMaskHelp(stdout, AceFlagData, "Access Control Flags");
            putchar('\n');
            DisplayMaskHelp(stdout, AccessData, "Access Permission Bits");
            return 0;
        default:
            usage();
        }
    }
    bool shared = Shmem_attach() == 0;
    VapfUseSharedMemoryLocking = shared ? 1 : 0;
    hold_signals(1);
    NTSTATUS st = SamIInitialize(shared ? 1 : 0);
    hold_signals(0);
    if (int32_t(st) < 0)
        return 1;
    hold_signals(1);
    st = AclOpen(0);
    hold_signals(0);
    if (st != 0)
        DisplayLMerror(1, 6311, "Normal Open", "", nullptr);
    FSI_init();
    MakeSystemSubject(&subject);

    int status = 0;
    if (all) {
        status = enumerate();
    } else {
        st = 0;
        for (int i = optind; i < argc && st == 0; i++)
            st = strcmp(argv[i], "-") == 0
                     ? object_names_from_input(one_name, nullptr, kPathInvalid)
                     : one_name(argv[i], nullptr);
    }
    hold_signals(1);
    st = AclClose();
    hold_signals(0);
    if (st != 0) {
        DisplayLMerror(0, 6312, "", nullptr);
        DisplayLMerror(0, 6310, "permshow exited with: ", nullptr);
        return 1;
    }
    return status;
}
