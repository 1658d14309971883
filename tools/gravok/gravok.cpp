// gravok: the administrator's command for the file ACL store: create a new store, overwrite the
// standard ACLs, list the stored paths, prune entries of missing files, squeeze redundant ACEs,
// move the ACLs of a tree, remove the store; the check and repair (-C) is check.cpp, the removal
// of ACEs of unknown accounts (-U) unknown.cpp.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/fsi.h"
#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/shmem.h"
#include "ledger/ledger.h"
#include "svc/extinit.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/blob.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"
#include "gravok.h"
#include "stdacl.h"
#include "core/fsize.h"
#include "toolscommon/holdsig.h"
#include "secstore/regparm.h"

namespace gravok {

// Holds how often each option letter was given, indexed by its character code. main sends a getopt
// result outside 0 to 127 to usage before counting it, so the index stays inside the array.
int opt[128];
bool given(char c) {
    return opt[(unsigned char)c] != 0;
}
// Set by main when the shared memory could be attached. check_store, remove_store and move refuse
// to run then; the other commands go on with shared memory locking switched on.
bool shared_memory = false;
bool verbose = false;
// Tells main that a store opened through open_store still has to be closed at the end.
bool store_open = false;
// Set after a successful change to an entry and read by flag_status. clean_up also clears it for a
// moment to learn what a single prune_one call did.
bool repairs_made = false;
// Set when a proposed change was turned down, by -n, by -f or by a typed no; it outranks
// repairs_made in the exit status.
bool more_repairs = false;

// The callers pass mode 0 for a normal open, 1 for an open with the store's check and 2 to create
// the store; text names the attempt in the error message. On false the error has been reported
// already, and the callers just return 4.
bool open_store(uint32_t mode, const char *text) {
    hold_signals(true);
    NTSTATUS st = AclOpen(mode);
    // The hold is released before the status is looked at, so neither return can leave signals
    // held.
    hold_signals(false);
    if (st != 0) {
        DisplayLMerror(0, 6311, text, "", nullptr);
        return false;
    }
    store_open = true;
    return true;
}

// Returns true when the caller is to make the change; nothing is changed here. The options -y, -n
// and -f answer without a prompt, and main refuses any two of them together, so the order of these
// tests decides nothing. Under -P a deletion is worded as a missing file instead of a corrupt
// descriptor.
bool question(const char *path, const char *text, Kind kind) {
    if (!verbose)
        printf("Database inconsistency on object %s \n", path);
    bool prune = given('P');
    if (given('y')) {
        if (kind == FIX_QUESTION)
            printf("\tsecurity descriptor for object %s fixed\n", path);
        else if (prune)
            printf("\tACL refers to a file that does not exist.\n\tObject has been deleted.\n");
        else
            printf("\tsecurity descriptor for object %s deleted\n", path);
        return true;
    }
    if (given('n')) {
        if (kind == FIX_QUESTION)
            printf("\tsecurity descriptor for object %s is corrupt\n\tObject could be fixed. No "
                   "repairs made\n",
                   path);
        else if (prune)
            printf("\tACL refers to a file that does not exist.\n\tObject should be deleted. No "
                   "changes made\n");
        else
            printf("\tsecurity descriptor for object %s is corrupt\n\tObject should be deleted. "
                   "No changes made\n",
                   path);
        more_repairs = true;
        return false;
    }
    // With -f only fixes are agreed to. A deletion is turned down and noted in more_repairs, so
    // the run ends with status 2 even if every fix succeeded.
    if (given('f')) {
        if (kind == FIX_QUESTION) {
            printf("\tsecurity descriptor for object %s fixed\n", path);
            return true;
        }
        printf("\tsecurity descriptor for object %s is corrupt\n\tObject should be deleted. No "
               "changes made\n",
               path);
        more_repairs = true;
        return false;
    }
    printf("\t%s", text);
    for (;;) {
        printf("\n\tanswer 'y' or 'n': ");
        fflush(stdout);
        char answer[30];
        // End of input or a read error counts as a no; asking again would loop forever on a closed
        // stdin.
        if (!fgets(answer, sizeof answer, stdin))
            return false;
        // fgets keeps at most 29 characters here. Of a 40-character line the rest would stay in
        // stdin and be read as the reply to the next prompt, so it is discarded up to the newline.
        bool whole = strchr(answer, '\n') != nullptr;
        // The rest of a long line is not a further answer.
        for (int ch; !whole && (ch = getchar()) != EOF && ch != '\n';) {
        }
        // Only the first character counts: "yes" is taken as y, while "maybe" or an empty line
        // brings the prompt back.
        if (answer[0] == 'y' || answer[0] == 'Y')
            return true;
        if (answer[0] == 'n' || answer[0] == 'N') {
            more_repairs = true;
            return false;
        }
    }
}

// An open repair outranks a finished one: with one entry fixed and another turned down the result
// is 2, with only the fix it is 1, and with neither it is 0.
int flag_status() {
    return more_repairs ? 2 : repairs_made ? 1 : 0;
}

} // namespace gravok

namespace {

using namespace gravok;

// Ends an enumeration. The value has its top bit set, so failed() would take it for an error; the
// loops therefore compare against it before they test for any other status.
constexpr NTSTATUS kNoMoreEntries = 0x8000001A;

const char *prog = "gravok";
const char *argv0 = "gravok";

// A negative status: the error and warning severities.
bool failed(NTSTATUS st) {
    // The severity sits in the top bits, so the sign is enough: 0xC0000001 and 0x8000001A are
    // negative as int32_t, whereas 0 and informational values such as 0x40000000 are not.
    return int32_t(st) < 0;
}

[[noreturn]] void usage() {
    fprintf(stderr,
            "usage:\n%s [ -C | -E | -N | -O | [ -P | -S | -U ] | -R ] [ -y | -n | -f | -p ] [-v]\n",
            argv0);
    fprintf(stderr, "%s -M [-v] <from UNIX path> <to UNIX path>\n", argv0);
    fputs("\t-C\tcheck & repair the ACL data store. Corrupt entries are\n\t\teither fixed or "
          "deleted.\n"
          "\t-E\tenumerate all files with ACLs\n"
          "\t-N\tcreate a new ACL data store, only if it does'nt exist\n"
          "\t-O\toverwrite standard existing ACLs with default values\n"
          "\t-P\tprune unused records from ACL data store\n"
          "\t-R\tremove an ACL data store completely\n"
          "\t-S\tsqueeze redundant ACEs from ACLs\n"
          "\t-U\tremove ACEs of deleted and unknown users\n"
          "\t-M\tmoves all ACLs in <from UNIX path> to <to UNIX path>\n"
          "\t-f\tOnly valid with C. Corrupt entries are fixed in the ACL store\n\t\tNo corrupt "
          "entries are deleted\n"
          "\t-p\tOnly valid with C. Only valid on member servers.\n\t\tCorrupt entries are fixed "
          "in the ACL store\n\t\tPower User takes over ACLs associated with\n\t\toperators local "
          "groups\n"
          "\t-y\tWhen used with C, P, or R, ACL store changes are\n\t\tmade without asking\n"
          "\t-n\tWhen used with C or P, no changes are made to the ACL store\n"
          "\t-v\tVerbose mode\n",
          stderr);
    exit(1);
}

// Ends the process with 1, as usage does, whereas a command that was started and failed gives 4.
[[noreturn]] void refuse(const char *text) {
    fputs(text, stderr);
    exit(1);
}

// Paths whose entries stand for objects that are not files, kept whether a file exists or not.
bool kept_by_name(const char *path) {
    // The string must live as long as the names array, which holds a pointer into it.
    std::string logs = std::string(getozkpath()) + "/logs";
    const char *names[] = {"/$Vorlith-API/", "/$SHARE/connect", "/$SHARE/file", "/print",
                           "/$IPC",          "/$DEVICE",        logs.c_str(),   "/$registry/"};
    // These are prefix tests that ignore case. A name without a closing slash also covers longer
    // ones, so "/$IPC" keeps "/$ipc/x" and "/print" keeps every path that begins with those six
    // characters.
    for (const char *n : names)
        if (strncasecmp(path, n, strlen(n)) == 0)
            return true;
    // The length test keeps path + 1 inside the string when the path is empty. This comparison,
    // unlike the ones above, respects case.
    return strlen(path) > 1 && strncmp(path + 1, "SC Manager Audit", 16) == 0;
}

// 0, or the status of a failed deletion.
NTSTATUS prune_one(const char *path) {
    if (verbose)
        printf("checking: %s\n", path);
    if (kept_by_name(path))
        return 0;
    FSI_pathid pid;
    // A path id was found, so the file exists and its entry stays. clean_up has called FSI_init
    // before the first lookup.
    if (FSI_getpathid(path, nullptr, 2, &pid) == 0)
        return 0;
    // Leaving the entry after a no is not a failure: the pass goes on, and question has already
    // recorded any refusal that affects the exit status.
    if (!question(path, "ACL refers to a file that does not exist; delete it?", DELETE_QUESTION))
        return 0;
    hold_signals(true);
    NTSTATUS st = AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
    hold_signals(false);
    if (st == 0)
        repairs_made = true;
    return st;
}

// Removes from acl every later ACE equal to an earlier one in type, SID and mask, merging its
// flags into the earlier one; true when something was removed.
bool squeeze(PACL acl) {
    bool changed = false;
    for (uint32_t i = 0; i < acl->AceCount; i++) {
        void *pa = nullptr;
        if (RtlGetAce(acl, i, &pa) != 0)
            return changed;
        auto *a = static_cast<KNOWN_ACE *>(pa);
        // The cast to KNOWN_ACE holds only for the types up to SYSTEM_ALARM_ACE_TYPE, where the
        // SID follows the mask directly; other types are left alone.
        if (a->Header.AceType > SYSTEM_ALARM_ACE_TYPE)
            continue;
        for (uint32_t j = i + 1; j < acl->AceCount;) {
            void *pb = nullptr;
            if (RtlGetAce(acl, j, &pb) != 0)
                return changed;
            auto *b = static_cast<KNOWN_ACE *>(pb);
            // The type is compared first, so the mask and SID of b are read only once it is known
            // to have the same layout as a.
            if (b->Header.AceType != a->Header.AceType || b->Mask != a->Mask ||
                !RtlEqualSid(&a->SidStart, &b->SidStart)) {
                j++;
                continue;
            }
            uint8_t fa = a->Header.AceFlags, fb = b->Header.AceFlags;
            // Bits outside 0x0C are kept if either ACE has them, bits inside it only if both do.
            // Flags 0x0B and 0x03 merge to 0x03, because 0x08 is in one only; 0x0B and 0x0A merge
            // to 0x0B, because 0x08 is in both.
            if (fa != fb)
                a->Header.AceFlags = uint8_t(((fa | fb) & ~0x0C) | (fa & fb & 0x0C));
            // After the deletion the next ACE has moved to index j, so j is not advanced; stepping
            // on would skip it. The ACE at a lies earlier in the list and does not move.
            if (RtlDeleteAce(acl, j) != 0)
                return changed;
            changed = true;
        }
    }
    return changed;
}

// Edits the ACLs inside the queried copy of the descriptor and writes that copy back only if
// something changed. Every return after the query has succeeded must free sd.
NTSTATUS clean_one(const char *path) {
    if (verbose)
        printf("cleaning up SD for: %s\n", path);
    PSECURITY_DESCRIPTOR sd = nullptr;
    hold_signals(true);
    // The 12 asks for the SACL (8) and the DACL (4), the same two values as in the parts table
    // below; owner and group are not touched.
    NTSTATUS st = AclQuerySD(path, nullptr, nullptr, &SeSystemSubject, 12, &sd, 0, &SepFileMapping);
    hold_signals(false);
    if (st != 0)
        return st;
    uint32_t classes = 0;
    bool changed = false;
    struct {
        uint32_t info;
        NTSTATUS (*get)(PSECURITY_DESCRIPTOR, BOOLEAN *, PACL *, BOOLEAN *);
    } parts[] = {{8, RtlGetSaclSecurityDescriptor}, {4, RtlGetDaclSecurityDescriptor}};
    for (auto &part : parts) {
        BOOLEAN present = 0, defaulted = 0;
        PACL acl = nullptr;
        if (part.get(sd, &present, &acl, &defaulted) != 0 || !present)
            continue;
        // Collects which ACLs the entry really has, so that the write names only those: an entry
        // with just a DACL is written with 4, one with both with 12.
        classes |= part.info;
        if (!acl || !RtlValidAcl(acl))
            continue;
        if (given('U')) {
            bool removed = false;
            // Only a negative status gives up the entry, and nothing of it has been written by
            // then, since the changes so far are in the copy alone.
            if (failed(st = remove_unknown(acl, &removed))) {
                lmfree(sd);
                return st;
            }
            changed = changed || removed;
        }
        if (given('S') && squeeze(acl))
            changed = true;
    }
    if (changed) {
        hold_signals(true);
        st = AclSetSD(path, nullptr, nullptr, &SeSystemSubject, classes, sd, 0, &SepFileMapping);
        hold_signals(false);
        if (st == 0)
            repairs_made = true;
    }
    lmfree(sd);
    return st;
}

// The account lists of -U live for one pass and are freed whichever way it ends.
struct AccountLists {
    AccountLists() = default;
    AccountLists(const AccountLists &) = delete;
    AccountLists &operator=(const AccountLists &) = delete;
    ~AccountLists() { free_account_lists(); }
};

// The clean-up pass of -P, -S and -U over every stored entry.
int clean_up() {
    if (!open_store(0, "Normal Open"))
        return 4;
    if (given('P'))
        FSI_init();
    // Declared ahead of the build so that the lists are freed on each return below, including the
    // one after a failed build. The destructor also runs without -U, when no lists were built.
    AccountLists lists;
    if (given('U')) {
        NTSTATUS st = build_account_lists();
        if (st != 0) {
            fprintf(stderr, "%s: the account lists could not be built: 0x%08X\n", prog,
                    unsigned(st));
            return 4;
        }
    }
    // All paths are collected before the first change, because the loop below deletes and rewrites
    // entries and would otherwise alter the store in the middle of its own enumeration.
    std::vector<std::string> paths;
    ACL_ENUM_STATE state{0, 0};
    char path[ACL_MAX_PATH + 1];
    for (;;) {
        hold_signals(true);
        NTSTATUS st = AclEnumerateSD(nullptr, &state, path);
        hold_signals(false);
        if (st == kNoMoreEntries)
            break;
        if (st != 0)
            return 4;
        paths.push_back(path);
    }
    // Only the -P branch updates this value. With -S or -U alone the result stays 0 when nothing
    // fails, even if entries were rewritten.
    int status = given('P') ? 4 : 0;
    for (const std::string &p : paths) {
        if (given('P')) {
            bool was = repairs_made;
            // The flag is cleared so that it shows what this one call did, then the earlier value
            // is merged back. Without that, one deletion would make every later entry look
            // deleted, and -S and -U would skip them all.
            repairs_made = false;
            NTSTATUS st = prune_one(p.c_str());
            bool deleted = repairs_made;
            repairs_made = was || deleted;
            status = flag_status();
            if (st != 0)
                return 4;
            // A deleted entry has no descriptor left for clean_one to read.
            if (deleted)
                continue;
        }
        if (given('S') || given('U')) {
            NTSTATUS st = clean_one(p.c_str());
            // clean_one may hand back a nonzero status that is not an error, and the pass goes on
            // after it; prune_one above ends the pass on anything but 0.
            if (failed(st)) {
                fprintf(stderr, "%s: the clean-up of %s failed: 0x%08X\n", prog, p.c_str(),
                        unsigned(st));
                return 4;
            }
        }
    }
    return status;
}

int remove_store() {
    if (shared_memory) {
        DisplayLMerror(0, 6320, nullptr);
        return 4;
    }
    if (!given('y')) {
        printf("\n\tThis Option will remove the ACL data store completely\n");
        printf("\tDo you really want to delete the ACL store 'y' or 'n' (n) ?  ");
        fflush(stdout);
        char answer[16] = "";
        // Anything but a leading y, including an empty line or end of input, keeps the store. The
        // exit here bypasses main's closing message, which would report a removal.
        if (!fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
            printf("\tACL data store was not removed\n");
            exit(0);
        }
    }
    std::string path = std::string(getozkpath()) + "/datafiles/acl";
    hold_signals(true);
    BlobFileDelete(path.c_str());
    hold_signals(false);
    return 0;
}

int new_store() {
    hold_signals(true);
    // Probes for an existing store. AclOpen is called directly because a failure is the expected
    // case here and open_store would report it; store_open also stays false, so the probe has to
    // close the store itself.
    NTSTATUS st = AclOpen(0);
    hold_signals(false);
    if (st == 0) {
        hold_signals(true);
        st = AclClose();
        hold_signals(false);
        if (st != 0)
            DisplayLMerror(0, 6312, "", nullptr);
        DisplayLMerror(1, 6310, "ACL data store already exists", nullptr);
    }
    if (!open_store(2, "Create Option"))
        return 4;
    return GravokWriteStandardAcls() == 0 ? 0 : 4;
}

int overwrite_standard() {
    if (!open_store(0, "Normal Open"))
        return 4;
    return GravokWriteStandardAcls() == 0 ? 0 : 4;
}

int enumerate() {
    // The paths can be printed as they are found, since this command changes nothing in the store.
    if (!open_store(0, "Normal Open"))
        return 4;
    ACL_ENUM_STATE state{0, 0};
    char path[ACL_MAX_PATH + 1];
    for (;;) {
        hold_signals(true);
        NTSTATUS st = AclEnumerateSD(nullptr, &state, path);
        hold_signals(false);
        if (st == kNoMoreEntries)
            return 0;
        if (st != 0)
            return 4;
        printf("%s\n", path);
    }
}

// One path of the tree at from moved under to; a negative status ends the move.
NTSTATUS move_one(const char *path, const std::string &dest) {
    if (verbose)
        printf("moving: %s to %s\n", path, dest.c_str());
    PSECURITY_DESCRIPTOR sd = nullptr;
    // One hold spans all three steps, so a held signal cannot interrupt the move between writing
    // the new entry and deleting the old one.
    hold_signals(true);
    NTSTATUS st =
        AclQueryExistingSD(path, nullptr, nullptr, &SeSystemSubject, 15, &sd, 0, &SepFileMapping);
    if (!failed(st))
        st = AclSetSD(dest.c_str(), nullptr, nullptr, &SeSystemSubject, 15, sd, 0, &SepFileMapping);
    // The source is deleted last and only if the copy was stored, so a failed query or write
    // leaves the old entry in place.
    if (!failed(st))
        st = AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
    hold_signals(false);
    lmfree(sd);
    return st;
}

// Moves entries while enumerating them, so one pass may miss some. Passes are repeated from a
// fresh state until one finds nothing left to move.
int move(const char *from, const char *to) {
    if (shared_memory) {
        fputs("This option cannot be used while the server is running or\nwhile shared memory "
              "exists.\n",
              stderr);
        return 4;
    }
    if (!open_store(0, "Normal Open"))
        return 4;
    size_t flen = strlen(from);
    for (;;) {
        bool moved = false;
        ACL_ENUM_STATE state{0, 0};
        char path[ACL_MAX_PATH + 1];
        for (;;) {
            hold_signals(true);
            NTSTATUS st = AclEnumerateSD(nullptr, &state, path);
            hold_signals(false);
            if (st == kNoMoreEntries)
                break;
            if (st != 0)
                return 4;
            // The match must end at a path component: from "/a" takes "/a" and "/a/x" but not
            // "/ab".
            if (strncmp(path, from, flen) != 0 || (path[flen] != '\0' && path[flen] != '/'))
                continue;
            // The rest of the path is carried over unchanged: with from "/a" and to "/b", "/a/x"
            // becomes "/b/x" and "/a" itself becomes "/b".
            std::string dest = std::string(to) + (path + flen);
            // Tested before move_one so that an entry whose new path is too long stays where it
            // is; entries moved earlier in the run keep their new paths. A length of exactly
            // ACL_MAX_PATH is accepted.
            if (dest.size() > ACL_MAX_PATH) {
                fprintf(stderr, "%s: the new path of %s is longer than %d characters\n", prog, path,
                        ACL_MAX_PATH);
                return 4;
            }
            if (failed(move_one(path, dest)))
                return 4;
            moved = true;
        }
        if (!moved)
            return 0;
    }
}

// refuse does not return, so the first test that matches picks the message: "/$SHARE/x" gets the
// second one, and "a/b" or an empty string the third.
void check_move_path(const char *p) {
    if (strcmp(p, "/") == 0)
        refuse("Cannot move to or from '/'.\n");
    if (strncmp(p, "/$", 2) == 0)
        refuse("Only disk files and directories can be moved.\n");
    if (p[0] != '/')
        refuse("From and To paths must be absolute paths.\n");
}

} // namespace

int main(int argc, char **argv) {
    if (extinit() != 0)
        return 1;
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    DebugSetProgramName(prog);
    set_fsize_limit();

    argv0 = argv[0];
    // Silences getopt's own messages; an unknown option comes back as '?' and leads to usage.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "MCENOPRSUfpvyn?")) != -1) {
        if (c == '?' || c < 0 || c >= 128)
            usage();
        opt[c]++;
    }
    verbose = given('v');
    bool action = false;
    // The letters y, n, f, p and v only modify a command, so a call with nothing else ends in
    // usage.
    for (char a : std::string("CENOPSUMR"))
        action = action || given(a);
    if (!action)
        usage();

    if (Shmem_attach() == 0) {
        VapfUseSharedMemoryLocking = 1;
        shared_memory = true;
    } else {
        // Without shared memory the process sets up its own registry parameters. A failure is only
        // reported, and the run continues.
        VapfUseSharedMemoryLocking = 0;
        if (regparm_private_init() != 0)
            printf("Both Attach Memory and Init Registry Failed!\n");
    }
    // Remembered now for the end of main: regparm_private_free is to run only if no shared memory
    // was attached and Scnts is set.
    bool private_block = !shared_memory && Scnts;
    hold_signals(true);
    SamIInitialize(shared_memory ? 1 : 0);
    AdtInitialize(Scnts, 0);
    hold_signals(false);

    if ((given('y') && given('n')) || (given('y') && given('f')) || (given('n') && given('f')) ||
        (given('P') && given('f')))
        usage();
    // The letter p is not in this list, but -M with -p still ends below, because -p needs -C and
    // -C is refused here.
    if (given('M'))
        for (char o : std::string("NEOPfRCUS"))
            if (given(o))
                refuse("-M cannot be used with any other option\n");
    if (given('p') && !given('C'))
        usage();
    if (given('p') && strcmp(Ini_str_value(INI_PRODUCTTYPE), "LanmanNT") == 0)
        refuse("This command only runs on member servers.\n");
    const char *from = nullptr, *to = nullptr;
    if (given('M')) {
        if (argc - optind < 2)
            usage();
        from = argv[optind];
        to = argv[optind + 1];
        check_move_path(from);
        check_move_path(to);
        size_t flen = strlen(from);
        // A target inside the source would match from again after each move, and move would never
        // run out of entries. From "/a", the target "/a/b" overlaps and "/a" is the same path,
        // while "/ab" only shares its beginning and is allowed.
        if (strncmp(to, from, flen) == 0) {
            if (to[flen] == '/')
                refuse("The From and To paths cannot overlap.\n");
            if (to[flen] == '\0')
                refuse("The From and To paths must be different.\n");
        }
    }

    int status = 4;
    char first = 0;
    // If several commands are given, the first in this order runs: -E with -C only enumerates. P,
    // S and U lead to the same function, which reads all three options, so these can be combined
    // in one pass.
    for (char a : std::string("RNOPSUMEC"))
        if (!first && given(a))
            first = a;
    switch (first) {
    case 'R':
        status = remove_store();
        break;
    case 'N':
        status = new_store();
        break;
    case 'O':
        status = overwrite_standard();
        break;
    case 'M':
        status = move(from, to);
        break;
    case 'E':
        status = enumerate();
        break;
    case 'P':
    case 'S':
    case 'U':
        status = clean_up();
        break;
    case 'C':
        status = check_store();
        break;
    default:
        break;
    }

    if (store_open) {
        hold_signals(true);
        NTSTATUS st = AclClose();
        hold_signals(false);
        if (st != 0)
            DisplayLMerror(0, 6312, "", nullptr);
    }
    // Status 0 means done, 1 repaired and 2 repairs still open; 4, a failure, prints nothing here.
    // The value is also the exit status of the program.
    if (status == 0) {
        const char *line = "";
        if (given('N'))
            line = "Successfully created new ACL store\n";
        else if (given('O'))
            line = "Successfully overwrote standard ACLs into ACL store\n";
        else if (given('R'))
            line = "Successfully removed ACL store\n";
        else if (given('P') || given('S') || given('U'))
            line = "Successfully cleaned up ACL store\n";
        else if (given('E'))
            line = "\n";
        else if (given('C'))
            line = "Successfully checked ACL store\n";
        else if (given('M'))
            line = "Successfully moved items in ACL store\n";
        fputs(line, stdout);
    } else if (status == 1) {
        fputs("ACL store repaired\n", stdout);
    } else if (status == 2) {
        fputs(repairs_made ? "Some repairs made, ACL store needs more repairs\n"
                           : "ACL store needs to be repaired\n",
              stdout);
    }
    if (private_block)
        regparm_private_free();
    return status;
}
