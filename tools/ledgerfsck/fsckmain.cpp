// ledgerfsck: the command line, the refusals (not root, a running server, a wrong option set),
// the work directory, and the modes: the four dumps and the removal of the database. Every mode
// works on copies in <root>/samsave and samsave/X; the live files are read only through them.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/fsize.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/messages.h"
#include "core/shmem.h"
#include "core/crypto.h"
#include "fsck.h"
#include "ledger/ledger_secret.h"
#include "svc/extinit.h"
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
    // A dump of the live files shows them with an interrupted change completed, as any reader.
    if (!o.file && LedgerRecoverJournal() != 0)
        detail(o.verbose, "The journal of an interrupted change could not be applied.\n");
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

const uint32_t kTypes[3] = {1, 1, 2};

int check_files(const Options &o, Run &run, bool verbose) {
    const uint32_t *types = kTypes;
    bool rebuild = o.mode == kRebuild;
    // A change a killed writer left half written is completed first, as any open of the files
    // does: the copies then hold the database every reader sees.
    if (LedgerRecoverJournal() != 0)
        detail(verbose, "The journal of an interrupted change could not be applied.\n");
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
        // A rebuild starts from empty domain files.
        if (rebuild && f != kLsaFile)
            remove_family(run.work[f]);
    }
    if (o.progress)
        fprintf(stderr, "\n    Reading the accounts database");
    Progress progress;
    static const int domains[3] = {1, 0, -1};
    for (int f = 0; f < 3; f++) {
        FileContext &fc = run.files[f];
        fc.kind = f == kLsaFile ? kRootFile : kDomainFile;
        int r = open_copy(run.work[f], types[f], verbose, &fc.handle);
        if (r == 1 && rebuild) {
            Problems[kMiscellaneous].count--; // a file a rebuild creates is no problem
            if (BlobFileCreate(run.work[f].c_str(), types[f], &fc.handle) != 0)
                return -1;
        } else if (r != 0) {
            return r == 1 ? 1 : -1;
        }
        read_file(fc, verbose, o.progress ? &progress : nullptr);
        if (file_phases(fc, domains[f], verbose) != 0)
            return -1;
    }
    if (o.progress)
        fprintf(stderr, "\n");
    return 0;
}

// The domain identity: the primary domain's name and SID, and the account domain's.
// A new domain SID: S-1-5-21 and three random words.
bool new_domain_sid(Bytes &sid) {
    uint32_t r[3];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
        return false;
    sid = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    for (uint32_t w : r) {
        sid.resize(sid.size() + 4);
        SampPut32(sid.data(), (uint32_t)sid.size() - 4, w);
    }
    return true;
}

int settle_identity(const Options &o, Run &run, Identity &id) {
    id.controller = o.controller;
    id.primary_named = o.primary != nullptr;
    id.delete_operators = o.delete_operators;
    id.server = this_server_name();
    const char *dom = Ini_str_value(INI_DOMAIN);
    id.primary_name = dom ? dom : "";
    FileContext &account = run.files[kAccountFile];
    if (o.primary && primary_identity(o.primary, id.primary_name, id.primary_sid) != 0) {
        printf("Failed to contact primary domain controller %s\n", o.primary);
        return -1;
    }
    if (o.primary && o.controller) {
        // A controller of the primary's domain has the primary's account domain.
        id.account_name = id.primary_name;
        id.account_sid = id.primary_sid;
        return 0;
    }
    if (o.mode == kRebuild) {
        if (!new_domain_sid(id.account_sid))
            return -1;
    } else if (account.lists[SampDomainObjectType].empty()) {
        return 1;
    } else {
        id.account_sid = account.lists[SampDomainObjectType].front()->val[SAMP_DOMAIN_ATTR_SID];
    }
    if (o.controller) {
        id.account_name = id.primary_name;
        id.primary_sid = id.account_sid;
    } else {
        id.account_name = id.server;
        if (!o.primary && !account.lists[SampPolicyObjectType].empty())
            id.primary_sid =
                account.lists[SampPolicyObjectType].front()->val[SAMP_POLICY_ATTR_PRIMARY_SID];
    }
    return 0;
}

int run_check(const Options &o) {
    reset_problems();
    Run run;
    int r = check_files(o, run, o.verbose);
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

const char *password_file = nullptr;

// The Administrator's NT one-way password from the prompt or the password file.
bool admin_password(uint8_t owf[16]) {
    ledger_secret::Secret pw;
    if (!ledger_secret::get_password(prog, password_file, pw))
        return false;
    uint16_t wide[sizeof pw.buf];
    uint32_t bytes = 0;
    bool ok = MbsCharToUnicodeString(pw.buf, wide, sizeof wide, &bytes) == 0;
    if (ok) {
        UNICODE_STRING u{(uint16_t)bytes, (uint16_t)sizeof wide, wide};
        SystemFunction007(&u, owf);
    }
    explicit_bzero(wide, sizeof wide);
    return ok;
}

std::string dir_of(const std::string &p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? "." : p.substr(0, s);
}

std::string base_of(const std::string &p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

void list_of_names(const Options &o) {
    std::string root = getozkpath();
    std::string b = root + "/datafiles/Builtin", l = root + "/datafiles/lsa", d = root + "/domains";
    (void)o;
    printf("The SAM database files have the following names:\n     %s\n     %s.<number>\n     "
           "%s\n     %s.<number>\n     %s/<domain name>\n     %s/<domain name>.<number>\n",
           b.c_str(), b.c_str(), l.c_str(), l.c_str(), d.c_str(), d.c_str());
}

// Removes the temporary copies ".fsck.<pid>.<name>" (and their side files) that an earlier run,
// killed while it put its copy in place, left beside the live file.
void remove_stale_temporaries(const std::string &dir, const std::string &name) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, 6, ".fsck.") != 0)
            continue;
        size_t dot = n.find('.', 6);
        if (dot == std::string::npos || dot == 6 || n.find_first_not_of("0123456789", 6) != dot)
            continue;
        std::string rest = n.substr(dot + 1);
        if (rest == name || rest.compare(0, name.size() + 1, name + ".") == 0)
            stale.push_back(dir + "/" + n);
    }
    closedir(d);
    for (const std::string &p : stale)
        unlink(p.c_str());
}

// The note of a family being put in place, in the work directory: the temporary copy's path,
// the live path and the new family's suffixes, one a line. It is written once every temporary
// file is flushed and removed once the main file is in place; while it exists the live family
// may hold new side files beside the old main file, and finish_install completes the renames.
std::string install_note() {
    return work_subdir() + "/install";
}

// The whole of a small file; empty when it is missing or empty.
std::string read_text_file(const std::string &path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

int sync_dir(const std::string &dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = fsync(fd);
    close(fd);
    return r;
}

int write_install_note(const std::string &tmp, const std::string &live,
                       const std::vector<std::string> &fresh) {
    std::string text = tmp + "\n" + live + "\n";
    for (const std::string &sfx : fresh)
        text += sfx + "\n";
    std::string note = install_note(), part = note + ".new";
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size() && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(part.c_str(), note.c_str()) != 0)
        return -1;
    return sync_dir(work_subdir());
}

// Renames the rest of the temporary family over the live one: side files, then the main file;
// live side files the new family lacks go.
int complete_install(const std::string &tmp, const std::string &live,
                     const std::vector<std::string> &fresh) {
    for (const std::string &sfx : fresh) {
        std::string from = tmp + "." + sfx;
        if (access(from.c_str(), F_OK) == 0 &&
            rename(from.c_str(), (live + "." + sfx).c_str()) != 0)
            return -1;
    }
    for (const std::string &sfx : family_suffixes(live))
        if (std::find(fresh.begin(), fresh.end(), sfx) == fresh.end())
            unlink((live + "." + sfx).c_str());
    if (access(tmp.c_str(), F_OK) == 0 && rename(tmp.c_str(), live.c_str()) != 0)
        return -1;
    if (sync_dir(dir_of(live)) != 0)
        return -1;
    return unlink(install_note().c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

// Completes the putting in place of a family that a killed run left half done; 0 when nothing
// was pending or it is done.
int finish_install() {
    std::string text = read_text_file(install_note());
    if (text.empty())
        return access(install_note().c_str(), F_OK) == 0 ? -1 : 0;
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(text.substr(p, e - p));
    if (lines.size() < 2)
        return -1;
    std::vector<std::string> fresh(lines.begin() + 2, lines.end());
    return complete_install(lines[0], lines[1], fresh);
}

// Puts one clean family in place of the live one: each file is copied under a temporary name
// of the live directory that is not of the form "<file>.<suffix>", flushed, and renamed over
// its live name, side files first and the main file last, so that a crash leaves every live
// file wholly old or wholly new.
int install_family(const std::string &clean, const std::string &live) {
    std::string dir = dir_of(live);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    std::string tmp = dir + "/.fsck." + std::to_string((long)getpid()) + "." + base_of(live);
    remove_stale_temporaries(dir, base_of(live));
    if (copy_family(clean, tmp, true) != 0) {
        remove_family(tmp);
        return -1;
    }
    std::vector<std::string> fresh = family_suffixes(clean);
    if (write_install_note(tmp, live, fresh) != 0)
        return -1;
    return complete_install(tmp, live, fresh);
}

int put_in_place(const Options &o, Run &run) {
    bool failed = false;
    for (int f = 0; f < 3 && !failed; f++) {
        if (install_family(run.work[f], run.live[f]) != 0) {
            failed = true;
            break;
        }
        BLOB_HANDLE h = nullptr;
        uint32_t result = 0;
        if (BlobFileOpenWithCheck(run.live[f].c_str(), kTypes[f], &h, &result, nullptr) != 0 ||
            (result != 0 && result != 4))
            failed = true;
        if (h)
            BlobFileClose(h);
    }
    if (failed) {
        printf("\nIt was not possible to overwrite the original SAM database.\n");
        printf("Please remove the original SAM database and replace it with\n");
        printf("the copy found in:\n    %s and\n    %s\n", work_dir().c_str(),
               work_subdir().c_str());
        list_of_names(o);
        return -1;
    }
    bool any = false;
    for (int f = 0; f < 3; f++) {
        remove_family(run.work[f]);
        if (!run.copied[f])
            continue;
        any = true;
        std::string saved = run.saved[f];
        for (const std::string &sfx : family_suffixes(saved))
            rename((saved + "." + sfx).c_str(), (run.work[f] + "." + sfx).c_str());
        rename(saved.c_str(), run.work[f].c_str());
    }
    if (any) {
        printf("A copy of the original SAM database may found in:\n");
        printf("    %s and\n    %s\n", work_dir().c_str(), work_subdir().c_str());
        list_of_names(o);
    }
    return 0;
}

int write_clean(const Options &o, Run &run) {
    for (FileContext &fc : run.files)
        if (fc.handle) {
            BlobFileClose(fc.handle);
            fc.handle = nullptr;
        }
    upgrade(run.files[kAccountFile], run.files[kBuiltinFile], run.files[kLsaFile]);
    BLOB_HANDLE h[3] = {nullptr, nullptr, nullptr};
    for (int f = 0; f < 3; f++) {
        remove_family(run.work[f]);
        if (BlobFileCreate(run.work[f].c_str(), kTypes[f], &h[f]) != 0) {
            for (BLOB_HANDLE x : h)
                if (x)
                    BlobFileClose(x);
            return -1;
        }
    }
    SampDefinedDomains[1].BlobHandle = h[kAccountFile];
    SampDefinedDomains[0].BlobHandle = h[kBuiltinFile];
    SampRootBlobHandle = h[kLsaFile];
    std::string log = live_path(kChangeLog, o.controller);
    remove_family(log);
    Progress progress;
    progress.what = "written";
    if (o.progress)
        fprintf(stderr, "\n    Updating the accounts database");
    Progress *p = o.progress ? &progress : nullptr;
    NTSTATUS s = write_domain(run.files[kAccountFile], 1, p);
    BlobFileClose(h[kAccountFile]);
    if (s == 0)
        s = write_domain(run.files[kBuiltinFile], 0, p);
    BlobFileClose(h[kBuiltinFile]);
    if (s == 0)
        s = write_lsa(run.files[kLsaFile], p);
    BlobFileClose(h[kLsaFile]);
    SampDefinedDomains[0].BlobHandle = SampDefinedDomains[1].BlobHandle = nullptr;
    SampRootBlobHandle = nullptr;
    if (s != 0)
        return -1;
    printf("\nA clean copy of the SAM database has been written.\n");
    if (o.progress)
        fprintf(stderr, "\n");
    return put_in_place(o, run) == 0 ? 0 : -2;
}

int run_repair(const Options &o) {
    reset_problems();
    Run run;
    bool rebuild = o.mode == kRebuild;
    bool verbose = rebuild ? false : o.verbose;
    int r = check_files(o, run, verbose);
    Identity id;
    if (r == 0)
        r = settle_identity(o, run, id);
    if (r == 0 && cross_file_phases(run.files, id, verbose, admin_password) != 0)
        r = -1;
    if (r == 0 && !rebuild) {
        summary(verbose);
        if (id.role != 3 && problems_found() != 0)
            r = 1;
    }
    if (r == 0) {
        r = write_clean(o, run);
        if (r != -1)
            return r == 0 ? 0 : -1; // a failed put-in-place leaves the copies for the administrator
    }
    run.remove_copies();
    if (o.progress)
        fprintf(stderr, "\n");
    return r;
}

int run_mode(const Options &o) {
    FSI_init();
    if (make_work_dirs() != 0 || !SepVariableInitialization())
        return -1;
    // A repair killed while it put its copy in place is completed before anything is read.
    if ((o.mode == kCheck || o.mode == kRepair) && finish_install() != 0)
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
    return run_repair(o);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0] && *argv[0]) {
        const char *slash = strrchr(argv[0], '/');
        prog = slash ? slash + 1 : argv[0];
    }
    Debug_signal_init();
    extinit();
    // The Administrator's password file of -d, -m and -r: --password-file or the environment.
    password_file = getenv("OZK_ADMIN_PASSWORD_FILE");
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--password-file") != 0)
            continue;
        if (i + 1 >= argc) {
            usage();
            return 255;
        }
        password_file = argv[i + 1];
        for (int j = i; j + 2 <= argc; j++)
            argv[j] = argv[j + 2];
        argc -= 2;
        break;
    }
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
