// ledgerfsck: the command line, the refusals (not root, a running server, a wrong option set),
// the work directory, and the modes: the four dumps and the removal of the database. Every mode
// works on copies in <root>/samsave and samsave/X; the live files are read only through them.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "core/shmem.h"
#include "fsck.h"
#include "net/extinit.h"
#include "secstore/eventlog.h"
#include "secstore/security.h"

using namespace fsck;

namespace {

enum Mode {
    kDumpAccount = 0,
    kDumpBuiltin = 1,
    kDumpLsa = 2,
    kDumpLog = 3,
    kCheck = 4,
    kRepair = 5,
    kRebuild = 6,
    kRemove = 7,
    kNoMode = -1
};

const char *prog = "ledgerfsck";

int usage() {
    printf("USAGE:\n\t%s -s|r [-v] [-P]\n\t%s -c|a|b|l [-v] [-F filename]\n\n\t-s  Check the "
           "current SAM database.\n\t-r  Check and repair the current SAM database.\n\n\t-c  "
           "Dump the change log.\n\t-a  Dump the account file.\n\t-b  Dump the Builtin "
           "file.\n\t-l  Dump the lsa file.\n\t-F  Names a file to be dumped.\n\t-P  Delete "
           "operators from member server.\n\t-v  Run in verbose mode.\n\n\t    The server must be "
           "stopped if one of s or r is specified.\n",
           prog, prog);
    return 0;
}

struct Options {
    int mode = kNoMode;
    int modes = 0;
    bool verbose = false, progress = false, delete_operators = false;
    bool controller = false;
    const char *primary = nullptr;
    const char *file = nullptr;
};

// Message 6546 of qvumsg.dll when the locale of lanman.ini cannot be set.
void locale_warning() {
    char *text = nullptr;
    if (FormatMessage(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                          FORMAT_MESSAGE_IGNORE_INSERTS,
                      "qvumsg.dll", 6546, 0, (char *)&text, 0, nullptr) != 0 &&
        text) {
        printf("%s \n", text);
        lmfree(text);
    }
}

// Opens a work copy with the store's check: 0, 1 when it does not exist, -1 when it cannot be
// opened or salvaged.
int open_copy(const std::string &path, uint32_t type, bool verbose, BLOB_HANDLE *h) {
    *h = nullptr;
    struct stat st;
    bool missing = stat(path.c_str(), &st) != 0 && errno == ENOENT;
    uint32_t result = 0;
    uint32_t bs =
        missing ? BLOB_NO_FILE : BlobFileOpenWithCheck(path.c_str(), type, h, &result, nullptr);
    if (bs != 0 || result == 3) {
        if (*h)
            BlobFileClose(*h);
        *h = nullptr;
        detail(verbose, type == 3 ? "Failed to open %s.\n" : "Failed to open or create %s.\n",
               path.c_str());
        problem(kMiscellaneous, false);
        return missing ? 1 : -1;
    }
    // Result 4 (the store's inner name follows the copy's new path) changes no data.
    if (result == 1 || result == 2) {
        detail(verbose, "Changes were made to the underlying data storage file.\n");
        problem(kMiscellaneous, false);
    }
    return 0;
}

FileId dump_file_id(int mode) {
    switch (mode) {
    case kDumpAccount:
        return kAccountFile;
    case kDumpBuiltin:
        return kBuiltinFile;
    case kDumpLsa:
        return kLsaFile;
    }
    return kChangeLog;
}

int run_dump(const Options &o) {
    FileId f = dump_file_id(o.mode);
    std::string src = o.file ? o.file : live_path(f, o.controller);
    if (src.empty() || src.find('/') == std::string::npos)
        return -1; // a name without a directory cannot be copied
    if (o.file) {
        // A relative name counts from the current directory.
        char full[PATH_MAX];
        if (!realpath(o.file, full))
            return -1;
        src = full;
    }
    std::string copy = work_copy(f, src);
    remove_family(copy);
    if (copy_family(src, copy) != 0) {
        remove_family(copy);
        return -1;
    }
    int result = 0;
    BLOB_HANDLE h = nullptr;
    static const uint32_t types[4] = {1, 1, 2, 3};
    if (open_copy(copy, types[f], o.verbose, &h) != 0) {
        result = -1;
    } else if (f == kChangeLog) {
        ChangeLog log;
        if (read_change_log(h, log) != 0)
            result = -1;
        else
            dump_change_log(log, o.verbose);
        BlobFileClose(h);
    } else {
        FileContext fc;
        fc.handle = h;
        fc.kind = f == kLsaFile ? kRootFile : kDomainFile;
        read_file(fc, false, nullptr);
        dump_file(fc, o.verbose);
        BlobFileClose(h);
    }
    fflush(stdout);
    if (remove_family(copy) != 0)
        result = -1;
    return result;
}

int run_remove(const Options &o) {
    if (!o.verbose) {
        printf("\n\tThis Option will remove the SAM database completely.\n");
        printf("\n\tAll user account information will be lost.\n");
        printf("\tDo you really want to delete the SAM database 'y' or 'n' (n)? ");
        fflush(stdout);
        char line[64] = "";
        if (!fgets(line, sizeof line, stdin) || (line[0] != 'y' && line[0] != 'Y')) {
            printf("\n\tThe SAM database was not removed\n");
            return 0;
        }
    }
    for (FileId f : {kAccountFile, kBuiltinFile, kLsaFile, kChangeLog}) {
        std::string p = live_path(f, o.controller);
        if (!p.empty())
            BlobFileDelete(p.c_str());
    }
    return 0;
}

// ---- Check (and the groundwork of repair and rebuild) ------------------------------------

struct Run {
    FileContext files[3];
    std::string live[3], work[3], saved[3];
    bool copied[3] = {false, false, false};
    ~Run() {
        for (FileContext &fc : files)
            if (fc.handle)
                BlobFileClose(fc.handle);
    }
    void remove_copies() {
        for (int f = 0; f < 3; f++) {
            if (!work[f].empty())
                remove_family(work[f]);
            if (!saved[f].empty())
                remove_family(saved[f]);
        }
    }
};

// A check writes nothing: an Administrator it would make needs no real password.
bool no_password(uint8_t owf[16]) {
    memset(owf, 0, 16);
    return true;
}

void summary(bool verbose) {
    if (problems_found() == 0) {
        printf("\nNo corruption was detected in the SAM database.\n");
        return;
    }
    printf("\n");
    for (const ProblemRow &r : Problems)
        if (r.count)
            printf(r.summary, (int)r.count);
    if (!verbose)
        printf("Use the -v option for more detailed information.\n");
}

int check_files(const Options &o, Run &run) {
    static const uint32_t types[3] = {1, 1, 2};
    for (int f = 0; f < 3; f++) {
        run.live[f] = live_path((FileId)f, o.controller);
        if (run.live[f].empty())
            return -1;
        run.work[f] = work_copy((FileId)f, run.live[f]);
        run.saved[f] = saved_copy((FileId)f);
        remove_family(run.work[f]);
        remove_family(run.saved[f]);
        int c = copy_family(run.live[f], run.work[f]);
        if (c < 0)
            return -1;
        if (c == 0 && copy_family(run.live[f], run.saved[f]) != 0)
            return -1;
        run.copied[f] = c == 0;
    }
    if (o.progress)
        fprintf(stderr, "\n    Reading the accounts database");
    Progress progress;
    static const int domains[3] = {1, 0, -1};
    for (int f = 0; f < 3; f++) {
        FileContext &fc = run.files[f];
        fc.kind = f == kLsaFile ? kRootFile : kDomainFile;
        int r = open_copy(run.work[f], types[f], o.verbose, &fc.handle);
        if (r != 0)
            return r == 1 ? 1 : -1;
        read_file(fc, o.verbose, o.progress ? &progress : nullptr);
        if (file_phases(fc, domains[f], o.verbose) != 0)
            return -1;
    }
    if (o.progress)
        fprintf(stderr, "\n");
    return 0;
}

// The domain identity: the primary domain's name and SID, and the account domain's.
int settle_identity(const Options &o, Run &run, Identity &id) {
    id.controller = o.controller;
    id.primary_named = o.primary != nullptr;
    id.delete_operators = o.delete_operators;
    id.server = this_server_name();
    const char *dom = Ini_str_value(INI_DOMAIN);
    id.primary_name = dom ? dom : "";
    FileContext &account = run.files[kAccountFile];
    if (account.lists[SampDomainObjectType].empty())
        return 1;
    id.account_sid = account.lists[SampDomainObjectType].front()->val[SAMP_DOMAIN_ATTR_SID];
    if (o.controller) {
        id.account_name = id.primary_name;
        id.primary_sid = id.account_sid;
    } else {
        id.account_name = id.server;
        if (!account.lists[SampPolicyObjectType].empty())
            id.primary_sid =
                account.lists[SampPolicyObjectType].front()->val[SAMP_POLICY_ATTR_PRIMARY_SID];
    }
    return 0;
}

int run_check(const Options &o) {
    reset_problems();
    Run run;
    int r = check_files(o, run);
    Identity id;
    if (r == 0)
        r = settle_identity(o, run, id);
    if (r == 0 && cross_file_phases(run.files, id, o.verbose, no_password) != 0)
        r = -1;
    if (r == 0) {
        summary(o.verbose);
        r = problems_found() == 0 ? 0 : -1;
    }
    run.remove_copies();
    if (o.progress && r != 0)
        fprintf(stderr, "\n");
    return r;
}

int run_mode(const Options &o) {
    FSI_init();
    if (make_work_dirs() != 0 || !SepVariableInitialization())
        return -1;
    switch (o.mode) {
    case kDumpAccount:
    case kDumpBuiltin:
    case kDumpLsa:
    case kDumpLog:
        return run_dump(o);
    case kRemove:
        return run_remove(o);
    case kCheck:
        return run_check(o);
    }
    fprintf(stderr, "%s: repairing and rebuilding the database are not available in this build\n",
            prog);
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0] && *argv[0]) {
        const char *slash = strrchr(argv[0], '/');
        prog = slash ? slash + 1 : argv[0];
    }
    Debug_signal_init();
    extinit();
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    set_fsize_limit();
    if (SetServerLocale() != 0)
        locale_warning();
    Options o;
    const char *pt = Ini_str_value(INI_PRODUCTTYPE);
    o.controller = pt && strcmp(pt, "LanmanNT") == 0;
    bool force_dc = false, force_member = false;
    opterr = 0;
    int c;
    auto mode = [&](int m) {
        o.mode = m;
        o.modes++;
    };
    while ((c = getopt(argc, argv, "sridmqp:cablPF:v?")) != -1) {
        switch (c) {
        case 's':
            mode(kCheck);
            break;
        case 'r':
            mode(kRepair);
            break;
        case 'd':
            mode(kRebuild);
            force_dc = true;
            break;
        case 'm':
            mode(kRebuild);
            force_member = true;
            break;
        case 'q':
            mode(kRemove);
            break;
        case 'a':
            mode(kDumpAccount);
            break;
        case 'b':
            mode(kDumpBuiltin);
            break;
        case 'l':
            mode(kDumpLsa);
            break;
        case 'c':
            mode(kDumpLog);
            break;
        case 'i':
            o.progress = true;
            break;
        case 'p':
            o.primary = optarg;
            break;
        case 'P':
            o.delete_operators = true;
            break;
        case 'F':
            o.file = optarg;
            break;
        case 'v':
            o.verbose = true;
            break;
        default:
            return usage();
        }
    }
    if (force_dc)
        o.controller = true;
    if (force_member)
        o.controller = false;
    bool dump = o.mode >= kDumpAccount && o.mode <= kDumpLog;
    bool bad = o.modes != 1 || optind < argc || (o.primary && o.mode != kRebuild) ||
               (o.file && (!dump || strlen(o.file) > 1024));
    if (!bad && o.delete_operators) {
        if (o.mode != kRepair) {
            bad = true;
        } else if (o.controller) {
            fprintf(stderr, "\nERROR:-P option is only valid on member servers.\n");
            bad = true;
        }
    }
    if (bad) {
        usage();
        return 255;
    }
    if (Shmem_attach() == 0) {
        if (o.mode == kRepair || o.mode == kRebuild || o.mode == kRemove) {
            printf("The server is running.  It must be stopped before\n");
            printf("running this program with the specified options.\n");
            printf("The program is exiting...\n");
            return 255;
        }
        fprintf(stderr, "\nWARNING:  The server is running.\n\n");
        if (o.mode == kCheck) {
            fprintf(stderr, "If this command is used to check the accounts database\n"
                            "while the server is running, this command may terminate\n"
                            "abnormally, fail to find corruption, or report\n"
                            "corruption where none exists.\n\n");
        } else {
            fprintf(stderr, "If this command is used to dump the accounts database\n"
                            "while the server is running, this command may terminate\n"
                            "abnormally or return incorrect data.\n\n");
        }
        Shmem_detach();
    }
    if (o.file) {
        struct stat st;
        if (stat(o.file, &st) != 0) {
            printf("Could not access file:  %s\n", o.file);
            return 255;
        }
    }
    int r = run_mode(o);
    if (r == -1) {
        printf("The command failed.\n");
        return 255;
    }
    if (r == 1) {
        printf("The SAM database is too corrupt to check or repair.\n");
        printf("If the role of the server is a backup domain controller, you must\n");
        printf("synchronize your account database with primary domain controller.\n");
        printf("Otherwise, you must run accede to create a new database.\n");
    }
    return r;
}
