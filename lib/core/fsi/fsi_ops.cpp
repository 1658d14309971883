// File-system interface: start-up and the registry of file-system entries, path ids and the FSI
// current directory, the open-file ring with its descriptor multiplexing. The wrappers around the
// table operations are in fsipath.cpp (path ids), fsifile.cpp (open files) and fsiproc.cpp.
#include "fsicalls.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/util.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
// Zero means no error recorded. fsi_setfsierr keeps the first value it is given, while direct
// assignments such as those in FSI_fullpath replace whatever was there.
int FSI_errno;
// A marker recognised by its address, not its contents: getpathid compares mapstart with this
// array to learn that the path is to be taken without mapping.
char FSI_nullstr[1] = "";
// One slot more than can be registered, so the last one stays null after FSI_init clears the
// table.
FSI_libent *FSI_table[FSI_maxfstypes + 1];
// Changes together with FSI_curdirlen; length 0 means that no directory is recorded and relative
// paths can't be resolved.
char FSI_curdir[1024];
int FSI_curdirlen;
// Generation number of the current directory. A path id stores it in stamp when its short path is
// worked out, so a differing value tells fsi_sp that the short path is out of date.
uint32_t FSI_chdirIndex;
// One shared buffer filled by fsi_fidpath; the next call overwrites the result of the previous
// one.
FSI_pathid FSI_tmppathid;
// Sentinel of a circular ring, not an open file itself. fsi_forceopen moves files to the prev end,
// so a walk from next meets the least recently used first.
FSI_fid FidList;
}

FSI_lognores_t FSI_LogNoResource;
int fsi_rename_flags;
FSI_logbadea_t FSI_LogBadExtendedAttributes;
FSI_notifympx_t FSI_notifympx;
int FSI_entry; // next free slot of FSI_table
FSI_pathid _FSI_rootid;

namespace {

bool Initialized;
// Type names that fsi_fillpathid replaces by the base type of the mounted file system.
std::vector<std::string> FSI_remotemounts;
// Stands in for types with no entry of their own; while it is null, such a path fails with ENODEV.
FSI_libent *FSI_nosupentp;
FSI_libent *FSI_unknownentp;
// Short path of the current directory itself. Code tests for it by address, so every user must
// point at this one array rather than at another "." string.
char dot[] = ".";

enum Set { REALUNIX, NONUNIX, ALL };

bool in_set(const FSI_libent *e, Set s) {
    switch (s) {
    case REALUNIX:
        return (e->flags & FSI_REALUNIX) != 0;
    case NONUNIX:
        return (e->flags & FSI_REALUNIX) == 0;
    default:
        return true;
    }
}

// Returns the first match in registration order. Names are unique across the whole table because
// both places that add entries first look the name up with ALL.
FSI_libent *find_entry(const char *name, Set s) {
    for (int i = 0; i < FSI_entry; i++)
        if (in_set(FSI_table[i], s) && strcmp(FSI_table[i]->name, name) == 0)
            return FSI_table[i];
    return nullptr;
}

// The array ends at the first entry without a table. Entries are stored by pointer, not copied, so
// the array must live as long as FSI_table. For a repeated name the earlier registration wins, and
// a full table drops the rest silently.
void register_entries(FSI_libent *arr) {
    for (FSI_libent *e = arr; e && e->table; e++) {
        if (FSI_entry >= FSI_maxfstypes)
            return;
        if (!e->name || find_entry(e->name, ALL))
            continue;
        FSI_table[FSI_entry++] = e;
    }
}

void load_library(const char *path) {
    if (access(path, R_OK | X_OK) != 0)
        return;
    // RTLD_NOW makes a library with unresolved symbols fail here, where it is merely skipped,
    // instead of at the first call through its table.
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return;
    auto init = reinterpret_cast<FSI_libinit_t>(dlsym(h, "FSI_libinit"));
    if (!init) {
        dlclose(h);
        return;
    }
    // The handle is not closed from here on: registered entries and their function tables lie
    // inside the library.
    FSI_libent *ents = nullptr;
    if (init(&ents) != -1)
        register_entries(ents);
}

// The last dot decides: "x.so" is accepted, "x.so.1" is not, because its last part is ".1".
bool ends_in_so(const char *name) {
    const char *d = strrchr(name, '.');
    return d && strcmp(d, ".so") == 0;
}

// Splits text at runs of ',' and ' '.
std::vector<std::string> split_list(const char *text) {
    std::vector<std::string> out;
    std::string cur;
    // Null text gives an empty list. The terminator is handled inside the loop so that the last
    // item is stored too; "a, b" gives "a" and "b", the empty piece between comma and space being
    // dropped.
    for (const char *p = text ? text : "";; p++) {
        if (*p == ',' || *p == ' ' || *p == '\0') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
            if (!*p)
                break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// Each item reads alias:type, so "data:ufs" registers "data" as a copy of the "ufs" entry. Items
// without a colon, with an unknown type or with a name already taken are skipped. An alias made by
// an earlier item can serve as the type of a later one.
void make_aliases() {
    for (const std::string &item : split_list(Ini_str_value(INI_FSMAP))) {
        size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        std::string alias = item.substr(0, colon), type = item.substr(colon + 1);
        FSI_libent *base = find_entry(type.c_str(), ALL);
        if (!base || alias.empty())
            continue;
        if (FSI_entry >= FSI_maxfstypes || find_entry(alias.c_str(), ALL))
            continue;
        auto *copy = static_cast<FSI_libent *>(lmcalloc(1, sizeof(FSI_libent)));
        if (!copy)
            fsi_fatal("FSI can't lmcalloc fsmap entries");
        *copy = *base;
        copy->name = lmstrdup(alias.c_str());
        if (!copy->name)
            fsi_fatal("FSI can't lmstrdup fstype");
        // The copy shares the base entry's table, so the flag keeps it out of FSI_diridinit and
        // the claim loops, which would otherwise call the same functions twice.
        copy->flags |= FSI_ALIAS;
        FSI_table[FSI_entry++] = copy;
    }
}

// The path id or its parent (for an object that does not exist) with its attribute block.
int fetch_attr(FSI_pathid *p, FSI_pathid *scratch, FSI_attrblk *blk, gid_t *gid) {
    FSI_pathid *q = p;
    if (!exists(p)) {
        *scratch = *p;
        // Cuts the copy to its parent: "/a/b" becomes "/a", while "/a" keeps its slash and becomes
        // "/".
        char *slash = strrchr(scratch->fullpath, '/');
        if (slash == scratch->fullpath)
            slash[1] = '\0';
        else if (slash)
            *slash = '\0';
        // The copied short path points into the other path id's buffer and the copied attributes
        // belong to the missing object, so both are reset before the parent is queried.
        scratch->shortpath = nullptr;
        scratch->xs.valid = 0;
        scratch->xs.attr.mask = 0;
        FSI_shortpath(scratch);
        q = scratch;
    }
    if (FSI_getattr(q, 0x5780, blk) != 0)
        return -1;
    *gid = q->xs.st.st_gid;
    return 0;
}

// Tells whether a directory attribute may be overridden: setting 2 allows it for every group,
// setting 1 for groups islmgrp accepts, and other values for none.
bool dir_test(gid_t gid) {
    switch (fsi_conf(SC_UNIXDIRECTORYCHECK)) {
    case 2:
        return true;
    case 1:
        return islmgrp(gid) != 0;
    default:
        return false;
    }
}

} // namespace

void need_init() {
    if (!Initialized)
        fsi_fatal("FSI not initialized!!!");
}

bool exists(const FSI_pathid *p) {
    return p->xs.valid != 0;
}

// Ring operations of FidList.
void ring_unlink(FSI_fid *f) {
    f->prev->next = f->next;
    f->next->prev = f->prev;
    f->next = f->prev = f;
}
// The file must not be in the ring already, or its old neighbours would go on pointing at it;
// fsi_forceopen unlinks first for this reason.
void ring_append(FSI_fid *f) {
    f->prev = FidList.prev;
    f->next = &FidList;
    FidList.prev->next = f;
    FidList.prev = f;
}

void notify_closed(FSI_fid *f) {
    if (FSI_notifympx)
        FSI_notifympx(f->path);
}

void log_nores(int kind) {
    if (FSI_LogNoResource)
        FSI_LogNoResource(kind);
}

// Frees count low descriptors, starting with the least recently used files. Mode 0 first tries to
// move descriptors up with duphigh, then closes; mode 2 closes files in fdstate 1 before those in
// fdstate 0; other modes close fdstate 0 alone. With mode 0 and count 5, two successful moves
// leave up to three files to close.
int close_a_file(int mode, int count) {
    int handled = 0;
    if (mode == 0) {
        for (FSI_fid *f = FidList.next; f != &FidList && handled < count; f = f->next) {
            // Pinned files and files whose descriptor is already closed are passed over, as are
            // those in another fdstate.
            if (f->pincnt || f->fd < 0 || f->fdstate != 0)
                continue;
            if (!f->table->duphigh || f->table->duphigh(f) != 0)
                break; // no room above the low range: close instead
            handled++;
        }
    }
    for (int pass = mode == 2 ? 0 : 1; pass < 2 && handled < count; pass++) {
        int state = pass == 0 ? 1 : 0;
        for (FSI_fid *f = FidList.next, *next; f != &FidList && handled < count; f = next) {
            // Read before mpxclose and the notification run, so the walk does not depend on the
            // links of f afterwards.
            next = f->next;
            if (f->pincnt || f->fd < 0 || f->fdstate != state)
                continue;
            if (f->table->mpxclose && f->table->mpxclose(f) == 0) {
                notify_closed(f);
                handled++;
            }
        }
    }
    // Falling short of count is a failure even when some descriptors were freed; those stay
    // closed.
    if (handled < count) {
        log_nores(1);
        errno = ENFILE;
        return -1;
    }
    errno = 0;
    FSI_errno = 0;
    return 0;
}

// Attribute check before create (0), mkdir (1), open (2), rmdir (3), delete (4), link and
// rename (5) and copy (6).
int fsi_checkattr(int type, FSI_pathid *p, int flags, FSI_pathid *target) {
    FSI_pathid scratch;
    FSI_attrblk a{}, t{};
    gid_t gid = 0, tgid = 0;
    if (fetch_attr(p, &scratch, &a, &gid) != 0)
        return -1;
    bool refused;
    switch (type) {
    case 0:
        refused = (a.attr & FSI_AT_RDONLY) && !dir_test(gid);
        break;
    case 1:
        // No attribute bit stops a mkdir, yet the check still fails if the attributes can't be
        // read.
        refused = false;
        break;
    case 2:
        // The bits matter only when the low two bits of flags are 1 or 2; with 0 or 3 the open
        // passes whatever the attributes.
        refused = (a.attr & (0x0040 | 0x0400)) && ((flags & 3) == 1 || (flags & 3) == 2);
        break;
    case 3:
    case 4:
        refused = (a.attr & (0x0010 | 0x0040 | 0x0400)) != 0;
        break;
    case 5:
    case 6: {
        FSI_pathid tscratch;
        if (fetch_attr(target, &tscratch, &t, &tgid) != 0)
            return -1;
        // dir_test can lift the target's 0x0040 but not its 0x0400. The source bit depends on the
        // operation: a source with 0x0020 alone is refused for copy (6) and passes for link or
        // rename (5).
        refused = ((t.attr & 0x0040) && !dir_test(tgid)) || (t.attr & 0x0400) ||
                  (type == 5 && (a.attr & 0x0008)) || (type == 6 && (a.attr & 0x0020));
        break;
    }
    default:
        // An unknown operation type is refused rather than let through.
        refused = true;
    }
    if (refused) {
        fsi_setfsierr(FSIE_ATTRREFUSED);
        return -1;
    }
    errno = 0;
    FSI_errno = 0;
    return 0;
}

namespace {

// Records a directory the process has already entered. A path of up to 1023 characters fits; a
// longer one fails and leaves the recorded directory and the index as they were.
int chdir_done(const char *path) {
    size_t n = strlen(path);
    if (n >= sizeof FSI_curdir) {
        errno = ENAMETOOLONG;
        fsi_setfsierr(FSIE_BUFSMALL);
        return -1;
    }
    memcpy(FSI_curdir, path, n + 1);
    FSI_curdirlen = int(n);
    FSI_chdirIndex++;
    return 0;
}

// The process's working directory may have been removed, or moved away and replaced, since it
// was entered: relative paths would then name objects that are not at FSI_curdir.
bool curdir_intact() {
    struct stat here, named;
    // A removed directory can still be reached as ".", but its link count is 0. Comparing device
    // and inode then catches a different directory that has taken over the recorded name.
    if (stat(".", &here) != 0 || here.st_nlink == 0 || stat(FSI_curdir, &named) != 0)
        return false;
    return here.st_dev == named.st_dev && here.st_ino == named.st_ino;
}

// Relative paths are built no more until the next successful change of directory.
void forget_curdir() {
    FSI_curdir[0] = '\0';
    FSI_curdirlen = 0;
    FSI_chdirIndex++;
}

// Moves to the root when the working directory no longer is the one FSI_curdir names.
// True when it had to.
bool leave_stale_curdir() {
    if (FSI_curdirlen == 0 || curdir_intact())
        return false;
    // Must come before the chdir: with the length at 0 FSI_shortpath yields full paths, so the
    // move does not start from the stale directory, and full paths stay in use even if the move
    // fails. Callers must rebuild short paths they hold after a true result.
    forget_curdir();
    FSI_chdir(&_FSI_rootid);
    return true;
}

void xs_copy_stat(FSI_xstat *dst, const FSI_xstat *src) {
    *dst = *src;
}

} // namespace

[[noreturn]] void fsi_fatal(const char *fmt, ...) {
    char line[1200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    OZK_TRACE("\t%s\n", line);
    // Also said where a person sees it: a tool would otherwise end with nothing but the abort.
    fprintf(stderr, "%s\n", line);
    abort();
}

// The first cause survives: once a value is set, later calls are ignored until FSI_errno is 0
// again.
void fsi_setfsierr(int value) {
    if (FSI_errno == 0)
        FSI_errno = value;
}

// out must hold FSI_PATHSIZE bytes, terminator included. a may overlap out, hence memmove; sep and
// b must not, as they are copied after out has begun to change. On failure out is left untouched.
int fsi_join(char *out, const char *a, const char *sep, const char *b) {
    size_t la = strlen(a), ls = strlen(sep), lb = strlen(b);
    if (la + ls + lb >= FSI_PATHSIZE) {
        errno = ENAMETOOLONG;
        fsi_setfsierr(FSIE_BUFSMALL);
        return -1;
    }
    memmove(out, a, la);
    memcpy(out + la, sep, ls);
    memcpy(out + la + ls, b, lb + 1);
    return 0;
}

// Switches the effective user until end(). If the switch fails, active stays false, the caller
// goes on as the old user and end() does nothing.
void FsiOwner::begin(uid_t uid) {
    if (active)
        return;
    saved = geteuid();
    if (seteuid(uid) == 0)
        active = true;
}

void FsiOwner::end() {
    if (!active)
        return;
    // Callers read errno after end(), so the value from the operation is carried across the switch
    // back.
    int e = errno;
    // Going on under the wrong user id would run all later file operations with that user's
    // rights, so the process stops.
    if (seteuid(saved) != 0) {
        OZK_TRACE("\tFSI can't return to user id %u\n", unsigned(saved));
        abort();
    }
    active = false;
    errno = e;
}

char *fsi_sp(FSI_pathid *p) {
    char *s = p->shortpath;
    // A path id copied as a structure still points into the original's buffer; such a pointer is
    // treated like a missing one and rebuilt.
    bool inside = s == dot || (s >= p->fullpath && s < p->fullpath + FSI_PATHSIZE);
    if (!s || !inside || p->stamp != FSI_chdirIndex)
        FSI_shortpath(p);
    return p->shortpath;
}

// Chooses the table and entry. With a type, the name is looked up among the non-UNIX entries;
// without one, the file-system type in the stat data is looked up among the real UNIX entries.
// fullpath must name an existing object when the type is a remote mount, because statvfs is called
// on it.
int fsi_fillpathid(FSI_pathid *p, const char *type) {
    char name[SVR5_FSTYPSZ];
    snprintf(name, sizeof name, "%s", type ? type : p->xs.st.st_fstype);
    // Each list item is compared with the current name, so a base type put in by one item can
    // match a later one.
    for (const std::string &r : FSI_remotemounts) {
        if (r != name)
            continue;
        struct svr5_statvfs v;
        if (svr5_statvfs(p->fullpath, &v) != 0)
            return -1;
        snprintf(name, sizeof name, "%s", v.f_basetype);
        if (r == "nfs")
            p->pflags |= FSI_PF_REMOTENFS;
    }
    if (!fsi_shm() || fsi_conf(SC_USEEAS) == 0)
        p->xs.eaoff = 1;
    FSI_libent *e = find_entry(name, type ? NONUNIX : REALUNIX);
    if (!e)
        e = FSI_nosupentp;
    if (!e) {
        errno = ENODEV;
        return -1;
    }
    p->table = e->table;
    p->entry = e;
    return 0;
}

// Builds a path id for an open file in FSI_tmppathid. The result is valid until the next call and
// must not be freed.
FSI_pathid *fsi_fidpath(FSI_fid *f) {
    FSI_pathid *t = &FSI_tmppathid;
    memset(t, 0, sizeof *t);
    t->table = f->table;
    snprintf(t->fullpath, sizeof t->fullpath, "%s", f->path);
    xs_copy_stat(&t->xs, &f->xs);
    t->entry = f->entry;
    if (f->below)
        t->below = t->fullpath + (f->below - f->path);
    FSI_shortpath(t);
    return t;
}

int fsi_stat_slot(FSI_pathid *p, int kind, uint32_t mask, FSI_xstat *out) {
    if (!p->table->stat) {
        fsi_setfsierr(FSIE_NOTSUP);
        return -1;
    }
    return p->table->stat(p, kind, mask, out);
}

// Call before using f->fd: the descriptor may have been closed by close_a_file. The file becomes
// the newest in the ring, and a closed one is reopened with limited retries. Returns 0 with the
// descriptor open, or -1 with errno set.
int fsi_forceopen(FSI_fid *f) {
    ring_unlink(f);
    ring_append(f);
    if (f->fd >= 0)
        return 0;
    if (f->map && f->table->unmap)
        f->table->unmap(f);
    // Kept from before the reopening, since mpxopen may refresh the stat data; they show
    // afterwards whether the path still leads to the same file.
    uint64_t dev = f->xs.st.st_dev, ino = f->xs.st.st_ino;
    FsiOwner own;
    bool owner_tried = false, emfile_tried = false;
    for (int attempt = 0;;) {
        // Clears the value of the previous attempt so that it can't be taken for the cause of this
        // one.
        errno = 0;
        if (f->table->mpxopen && f->table->mpxopen(f) == 0)
            break;
        int e = errno;
        int err;
        if (e == ENOENT) {
            err = FSIE_NOFILE;
        } else if (e == EAGAIN) {
            err = FSIE_LOCKVIOL;
        } else if (e == EACCES && !owner_tried && f->xs.st.st_uid != 0) {
            // One retry as the file's owner, for a file whose permissions changed after it was
            // opened. Files of user 0 are excluded, so this never switches to root.
            owner_tried = true;
            own.begin(f->xs.st.st_uid);
            continue;
        } else if (e == EACCES) {
            err = FSIE_ACCESS;
        } else if (e == EFAULT) {
            err = FSIE_INVFUNC;
        } else if (e == ENOTDIR) {
            err = FSIE_NOPATH;
        } else if (e == ENFILE) {
            // Failures 1 to 4 each ask FSI_needinodes for relief and retry, the first also being
            // logged; the fifth gives up with FSIE_ACCESS.
            if (++attempt == 1)
                log_nores(1);
            if (attempt > 4) {
                err = FSIE_ACCESS;
            } else {
                FSI_needinodes(attempt, f->table);
                continue;
            }
        } else if (e == EMFILE && !emfile_tried) {
            emfile_tried = true;
            // The result is ignored because even fewer closed files than asked for may be enough.
            // A second EMFILE ends in the last branch.
            close_a_file(2, fsi_conf(SC_UNIXCLOSECOUNT));
            continue;
        } else {
            err = FSIE_ACCESS;
        }
        own.end();
        errno = e;
        fsi_setfsierr(err);
        return -1;
    }
    own.end();
    if (f->xs.st.st_dev != dev || f->xs.st.st_ino != ino) {
        // Replaced on disk: this record stays bound to the file it opened.
        if (f->table->mpxclose)
            f->table->mpxclose(f);
        // The old identity is put back so that the next call compares against the original file
        // again, not against its replacement.
        f->xs.st.st_dev = dev;
        f->xs.st.st_ino = ino;
        errno = ESTALE;
        return -1;
    }
    return 0;
}

extern "C" {

// Returns the function just set, not the previous one. Null turns the reports off, since log_nores
// tests the pointer.
FSI_lognores_t FSI_setlognores(FSI_lognores_t fn) {
    return FSI_LogNoResource = fn;
}
FSI_logbadea_t FSI_setlogbadea(FSI_logbadea_t fn) {
    return FSI_LogBadExtendedAttributes = fn;
}
FSI_notifympx_t FSI_setnotifympx(FSI_notifympx_t fn) {
    return FSI_notifympx = fn;
}

// Libraries from the add-on directory register first, then those from the library path, then the
// built-in table, so a loaded entry takes precedence over a built-in one of the same name. Later
// calls return at once; a failure in an essential step ends the process.
void FSI_init(void) {
    if (Initialized)
        return;
    FSI_ENTER();
    const char *libname = Ini_str_value(INI_FSLIBNAME);
    Initialized = true;
    FidList.next = FidList.prev = &FidList;
    memset(FSI_table, 0, sizeof FSI_table);
    FSI_entry = 0;
    auto *lib = static_cast<char *>(lmmalloc(PATH_MAX + 1));
    if (!lib)
        fsi_fatal("FSI can't lmmalloc libname");
    auto *dirname = static_cast<char *>(lmmalloc(PATH_MAX + 1));
    if (!dirname)
        fsi_fatal("FSI can't lmmalloc dirname");

    lmkwpath(INI_FSADDONPATH, dirname);
    DIR *d = opendir(dirname);
    // The add-on directory must exist even if it holds no library, whereas a missing library path
    // below is tolerated.
    if (!d)
        fsi_fatal("Could not open %s for libraries", dirname);
    for (struct dirent *e; FSI_entry < FSI_maxfstypes && (e = readdir(d));) {
        if (!ends_in_so(e->d_name))
            continue;
        // A result above PATH_MAX means the name was cut off, so the library is skipped instead of
        // opening a different path.
        if (snprintf(lib, PATH_MAX + 1, "%s/%s", dirname, e->d_name) <= PATH_MAX)
            load_library(lib);
    }
    closedir(d);

    // Looks exactly one level down: every subdirectory of the library path is searched for a file
    // whose name equals libname.
    if (FSI_entry < FSI_maxfstypes && libname && *libname) {
        lmkwpath(INI_FSLIBPATH, dirname);
        if (DIR *top = opendir(dirname)) {
            for (struct dirent *e; FSI_entry < FSI_maxfstypes && (e = readdir(top));) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                    continue;
                char sub[PATH_MAX + 1];
                if (snprintf(sub, sizeof sub, "%s/%s", dirname, e->d_name) > PATH_MAX)
                    continue;
                DIR *sd = opendir(sub);
                if (!sd)
                    continue;
                for (struct dirent *f; FSI_entry < FSI_maxfstypes && (f = readdir(sd));) {
                    if (strcmp(f->d_name, libname) != 0)
                        continue;
                    if (snprintf(lib, PATH_MAX + 1, "%s/%s", sub, f->d_name) <= PATH_MAX)
                        load_library(lib);
                }
                closedir(sd);
            }
            closedir(top);
        }
    }
    lmfree(lib);
    lmfree(dirname);

    FSI_libinit_t StaticLibs[] = {ufs_init};
    for (FSI_libinit_t fn : StaticLibs) {
        FSI_libent *ents = nullptr;
        if (fn(&ents) != -1)
            register_entries(ents);
    }
    // Without a real UNIX entry fsi_fillpathid would have nothing to match stat results against.
    bool real = false;
    for (int i = 0; i < FSI_entry; i++)
        real = real || (FSI_table[i]->flags & FSI_REALUNIX);
    if (!real)
        fsi_fatal("FSI has no real UNIX file systems!!!");

    // Runs after all registration so that every type can be found as a base, and before the
    // lookups below so that they may name an alias.
    make_aliases();
    FSI_unknownentp = find_entry("unknown", ALL);
    const char *nosup = Ini_str_value(INI_FSNOSUPPORT);
    FSI_nosupentp = nosup ? find_entry(nosup, ALL) : nullptr;
    FSI_remotemounts = split_list(Ini_str_value(INI_REMOTEMOUNTS));

    // Built last, because fsi_fillpathid needs the complete table, the fallback entry and the
    // remote mount list.
    FSI_pathid *r = &_FSI_rootid;
    memset(r, 0, sizeof *r);
    strcpy(r->fullpath, "/");
    if (svr5_stat("/", &r->xs.st) != 0)
        fsi_fatal("FSI can't stat root file system!!!");
    r->xs.valid = 1;
    r->shortpath = r->fullpath;
    r->stamp = FSI_chdirIndex;
    if (fsi_fillpathid(r, nullptr) != 0)
        fsi_fatal("root file system is unsupported: %s", r->xs.st.st_fstype);
    FSI_diridinit(0, 0);
    errno = 0;
    FSI_errno = 0;
}

int FSI_diridinit(long a, long b) {
    for (int i = 0; i < FSI_entry; i++)
        if (!(FSI_table[i]->flags & FSI_ALIAS) && FSI_table[i]->table->diridinit)
            FSI_table[i]->table->diridinit(a, b);
    return 0;
}

FSI_pathid *FSI_rootid(void) {
    return &_FSI_rootid;
}

// With "/srv/data" as current directory, "/srv/data" gives ".", "/srv/data/x" gives "x", and
// "/srv/database" keeps its full path because the next character is neither a slash nor the end.
uint32_t FSI_shortpath(FSI_pathid *p) {
    p->shortpath = p->fullpath;
    if (FSI_curdirlen > 0 && strncmp(p->fullpath, FSI_curdir, size_t(FSI_curdirlen)) == 0) {
        char next = p->fullpath[FSI_curdirlen];
        if (next == '\0')
            p->shortpath = dot;
        else if (next == '/')
            p->shortpath = p->fullpath + FSI_curdirlen + 1;
        else if (FSI_curdir[FSI_curdirlen - 1] == '/')
            p->shortpath = p->fullpath + FSI_curdirlen;
    }
    p->stamp = FSI_chdirIndex;
    return p->stamp;
}

// Matches whole names: root "/srv" accepts "/srv/a", setting below to "/a", and refuses "/srvx".
// root is expected without a trailing slash, as "/srv/" would not match "/srv/a".
int FSI_treetop(FSI_pathid *p, const char *root) {
    size_t n = strlen(root);
    if (strncmp(p->fullpath, root, n) != 0 || (p->fullpath[n] != '/' && p->fullpath[n] != '\0'))
        return -1;
    p->below = p->fullpath + n;
    return 0;
}

int FSI_fullpath(FSI_fid *f, char *buf, int size) {
    FSI_ENTER();
    size_t n = strlen(f->path);
    // size counts the terminator, so "/srv/a" needs 7. A buffer that is too small is left
    // unwritten.
    if (size < 0 || n + 1 > size_t(size)) {
        FSI_errno = FSIE_BUFSMALL;
        return -1;
    }
    memcpy(buf, f->path, n + 1);
    return 0;
}

// Builds the full path, then settles which table serves it. For paths found by stat, 0 means the
// object exists and 1 that only its parent does, with the parent's stat data in p and xs.valid 0;
// -1 is an error. Non-UNIX tables are asked first, then the object itself, then its parent, and
// finally every real UNIX table if mapping is on.
static int getpathid(const char *path, const char *mapstart, int mapmode, FSI_pathid *p) {
    bool nomap = mapstart == FSI_nullstr;
    if (nomap) {
        mapstart = path;
        mapmode = 0;
    }
    FSI_ENTER();
    need_init();
    memset(p, 0, sizeof *p);
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    size_t plen = strlen(path);
    size_t mapoff = 0;
    // Kept as an offset because the path is about to be copied and edited; a pointer outside path
    // counts as its start.
    if (mapstart && mapstart >= path && mapstart <= path + plen)
        mapoff = size_t(mapstart - path);
    if (path[0] == '/') {
        if (fsi_join(p->fullpath, path, "", "") != 0)
            return -1;
    } else {
        if (FSI_curdirlen == 0) {
            FSI_errno = FSIE_NOCURDIR;
            return -1;
        }
        if (fsi_join(p->fullpath, FSI_curdir, "/", path) != 0)
            return -1;
        if (mapstart)
            mapoff += size_t(FSI_curdirlen) + 1;
    }
    if (!mapstart)
        mapoff = 0;
    // Collapse "//" and drop trailing slashes, keeping the map position on its character.
    char *s = p->fullpath;
    size_t w = 0, mp = mapoff;
    for (size_t r = 0; s[r]; r++) {
        if (s[r] == '/' && w > 0 && s[w - 1] == '/') {
            // Every slash dropped before the map position moves it back by one: in "/srv//a"
            // offset 6 becomes 5, still on "a".
            if (r < mapoff)
                mp--;
            continue;
        }
        s[w++] = s[r];
    }
    s[w] = '\0';
    while (w > 1 && s[w - 1] == '/')
        s[--w] = '\0';
    // Trimming trailing slashes can leave the position past the end; it then rests on the
    // terminator.
    if (mp > w)
        mp = w;
    char *mapptr = s + mp;
    // "." and ".." would lead out of the share: refused in the part the client named.
    if (!nomap) {
        for (const char *c = mapptr; *c;) {
            while (*c == '/')
                c++;
            const char *e = strchrnul(c, '/');
            size_t n = size_t(e - c);
            // Whole names are compared, so "..." and ".x" pass.
            if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) {
                errno = EACCES;
                FSI_errno = FSIE_ACCESS;
                return -1;
            }
            c = e;
        }
    }
    FSI_shortpath(p);
    char *last = strrchr(s, '/');
    if (!last) {
        errno = EINVAL;
        return -1;
    }
    // Where the string is later cut to leave the parent: at the slash for "/a/b", after it for
    // "/a", so that "/" remains.
    char *split = last == s ? last + 1 : last;

    for (int i = 0; i < FSI_entry; i++) {
        FSI_libent *e = FSI_table[i];
        if ((e->flags & (FSI_REALUNIX | FSI_ALIAS)) || !e->table->claim)
            continue;
        p->table = e->table;
        p->entry = e;
        int r = e->table->claim(p, mapptr, mapmode);
        // -1 means the path is not this table's and the next one is asked; any other value ends
        // the search and is returned.
        if (r == -1)
            continue;
        if (fsi_fillpathid(p, e->name) != 0)
            return -1;
        if (r == 0)
            p->xs.valid = 1;
        FSI_shortpath(p);
        return r;
    }
    p->table = nullptr;
    p->entry = nullptr;

    for (int tries = 0;; tries++) {
        // The working directory itself is looked up by name: "." may be a removed directory.
        const char *sp = p->shortpath == dot ? p->fullpath : p->shortpath;
        if (svr5_stat(sp, &p->xs.st) == 0) {
            p->xs.valid = 1;
            if (fsi_fillpathid(p, nullptr) != 0)
                return -1;
            if (mapmode == 0 || (p->entry->flags & FSI_NOMAP))
                return 0;
            if (p->table->claim(p, mapptr, mapmode) != 0)
                return -1;
            FSI_shortpath(p);
            return 0;
        }
        // A relative lookup may fail because of the working directory rather than the path, so it
        // is tried again from the root. The tries test limits this to one repeat.
        if (errno == ENOTDIR && p->shortpath[0] != '/' && tries == 0) {
            FSI_chdir(&_FSI_rootid);
            FSI_shortpath(p);
            continue;
        }
        if (errno == ENOENT && p->shortpath[0] != '/' && tries == 0) {
            // The checks in leave_stale_curdir make system calls that change errno, so the
            // lookup's own error is kept for the case without a retry.
            int e = errno;
            if (leave_stale_curdir()) {
                FSI_shortpath(p);
                continue;
            }
            errno = e;
        }
        break;
    }
    memset(&p->xs.st, 0, sizeof p->xs.st);
    char saved = *split;
    *split = '\0';
    // The short path has to follow each cut and restore: in directory "/srv/data", "/srv/data/x"
    // has "x", but its parent has ".".
    FSI_shortpath(p);
    int perr =
        svr5_stat(p->shortpath == dot ? p->fullpath : p->shortpath, &p->xs.st) == 0 ? 0 : errno;
    if (perr == 0) {
        if (!S_ISDIR(p->xs.st.st_mode)) {
            *split = saved;
            FSI_shortpath(p);
            errno = ENOTDIR;
            return -1;
        }
        // Runs while the path is still cut, since a statvfs on the missing object would fail.
        int f = fsi_fillpathid(p, nullptr);
        *split = saved;
        FSI_shortpath(p);
        if (f != 0)
            return -1;
        if (mapmode == 0)
            return 1;
        int r = p->table->claim(p, split, mapmode);
        FSI_shortpath(p);
        if (r == -1)
            return -1;
        // 2 is treated as 0, an existing object, and 3 as 1, a missing one.
        if (r == 2)
            r = 0;
        if (r == 3)
            r = 1;
        if (r == 0) {
            // The mapping may have led to another object, so table and entry are chosen afresh
            // from its stat data.
            if (fsi_fillpathid(p, nullptr) != 0)
                return -1;
            p->xs.valid = 1;
            return 0;
        }
        return 1;
    }
    *split = saved;
    FSI_shortpath(p);
    if (mapmode == 0) {
        errno = perr;
        return -1;
    }
    int r = -1;
    // Not even the parent exists under the given spelling, so each real UNIX table may try to map
    // the whole path from the map start on; the first result other than -1 is used.
    for (int i = 0; i < FSI_entry && r == -1; i++) {
        FSI_libent *e = FSI_table[i];
        if (!(e->flags & FSI_REALUNIX) || (e->flags & FSI_ALIAS) || !e->table->claim)
            continue;
        p->table = e->table;
        p->entry = e;
        r = e->table->claim(p, mapptr, mapmode);
    }
    if (r == -1) {
        if (errno == 0)
            errno = ENOENT;
        return -1;
    }
    if (r == 2)
        r = 0;
    if (r == 3)
        r = 1;
    if (r == 1) {
        char *l = strrchr(p->fullpath, '/');
        // The mapped object does not exist, so the path is cut to its directory while
        // fsi_fillpathid runs, then restored.
        char *cut = l == p->fullpath ? l + 1 : l;
        char c = *cut;
        *cut = '\0';
        int f = fsi_fillpathid(p, nullptr);
        *cut = c;
        FSI_shortpath(p);
        return f != 0 ? -1 : 1;
    }
    if (fsi_fillpathid(p, nullptr) != 0)
        return -1;
    p->xs.valid = 1;
    FSI_shortpath(p);
    return 0;
}

// True when the object the path id names resolves, symbolic links followed, to root or below
// it; for an object that does not exist, its directory must. A link whose target is missing is
// refused: a create through it would make the target wherever the link points.
static bool confined_resolved(const char *root, const FSI_pathid *p) {
    char top[PATH_MAX], got[PATH_MAX];
    // The root is resolved as well, so that both sides of the final comparison are free of links.
    if (!realpath(root, top))
        return false;
    struct stat st;
    // lstat sees the link itself, so a link with a missing target takes this branch, where
    // realpath fails, and not the one for missing objects.
    if (lstat(p->fullpath, &st) == 0) {
        if (!realpath(p->fullpath, got))
            return false;
    } else {
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        char dir[FSI_PATHSIZE];
        snprintf(dir, sizeof dir, "%s", p->fullpath);
        char *slash = strrchr(dir, '/');
        if (!slash)
            return false;
        slash[slash == dir ? 1 : 0] = '\0';
        if (!realpath(dir, got))
            return false;
    }
    size_t n = strlen(top);
    if (n == 1)
        return true;
    // The character after the prefix must end a name, or "/srvx" would pass as being below "/srv".
    return strncmp(got, top, n) == 0 && (got[n] == '\0' || got[n] == '/');
}

// The quick form of the same answer: the full path is the root followed by names that are no
// links ("." and ".." never stand below a map start), so it cannot lead out; a link, or a path
// whose text does not begin with the root, takes the full resolution above.
static bool confined(const char *root, const FSI_pathid *p) {
    char top[FSI_PATHSIZE];
    size_t n = 0;
    // Slashes are collapsed and trimmed as getpathid does for the full path, so the two texts can
    // be compared.
    for (const char *c = root; *c && n + 1 < sizeof top; c++)
        if (*c != '/' || n == 0 || top[n - 1] != '/')
            top[n++] = *c;
    while (n > 1 && top[n - 1] == '/')
        n--;
    top[n] = '\0';
    const char *full = p->fullpath;
    if (n == 1 && top[0] == '/')
        n = 0; // every absolute path is below "/"
    if (strncmp(full, top, n) != 0 || (full[n] != '/' && full[n] != '\0'))
        return confined_resolved(root, p);
    char walk[FSI_PATHSIZE];
    snprintf(walk, sizeof walk, "%s", full);
    // With root "/srv" and path "/srv/a/b", n is 4 and the loop checks "/srv/a" at index 6 and
    // "/srv/a/b" at 8. A path equal to the root needs no step.
    for (size_t i = n + 1; i <= strlen(full); i++) {
        if (full[i] != '/' && full[i] != '\0')
            continue;
        walk[i] = '\0';
        struct stat st;
        bool last = full[i] == '\0';
        if (lstat(walk, &st) != 0) {
            // A missing last name is a name the caller may make in a directory checked above.
            if (last && errno == ENOENT)
                return true;
            return confined_resolved(root, p);
        }
        if (S_ISLNK(st.st_mode))
            return confined_resolved(root, p);
        walk[i] = full[i];
    }
    return true;
}

// The part before mapstart is the root the client's path is below: whatever the mapping found
// and whatever links it crosses, the result must stay under it.
int FSI_getpathid(const char *path, const char *mapstart, int mapmode, FSI_pathid *p) {
    int r = getpathid(path, mapstart, mapmode, p);
    // No root is implied when mapstart is absent, the no-map marker, at the start of path or
    // outside it, so the result is returned unchecked.
    if (r < 0 || !path || !mapstart || mapstart == FSI_nullstr || mapstart <= path ||
        mapstart > path + strlen(path))
        return r;
    char root[FSI_PATHSIZE];
    size_t n = size_t(mapstart - path);
    if (path[0] == '/')
        snprintf(root, sizeof root, "%.*s", int(n), path);
    else
        snprintf(root, sizeof root, "%s/%.*s", FSI_curdir, int(n), path);
    if (confined(root, p))
        return r;
    // Makes exists() false for the refused path id, in case the caller looks at it despite the
    // error.
    p->xs.valid = 0;
    errno = EACCES;
    FSI_errno = FSIE_ACCESS;
    return -1;
}

int FSI_chdir(FSI_pathid *p) {
    FSI_ENTER();
    if (FSI_curdirlen > 0 && strcmp(FSI_curdir, p->fullpath) == 0) {
        // The same name is not enough to skip the change, because the directory behind it may have
        // been replaced; in that case the record is dropped and the directory entered again.
        if (curdir_intact())
            return 0;
        forget_curdir();
    }
    fsi_sp(p);
    if (!p->table || !p->table->chdir) {
        errno = ENOSYS;
        return -1;
    }
    if (p->table->chdir(p) != 0) {
        // The short path depends on the present directory, so a failure is followed by one attempt
        // with the full path.
        p->shortpath = p->fullpath;
        if (p->table->chdir(p) != 0)
            return -1;
    }
    if (chdir_done(p->fullpath) != 0)
        return -1;
    // The short path was relative to the directory just left; null makes the next fsi_sp build a
    // new one. The shared root id keeps its pointer.
    if (p != &_FSI_rootid)
        p->shortpath = nullptr;
    return 0;
}

int FSI_fchdir(FSI_fid *f) {
    FSI_ENTER();
    if (fsi_forceopen(f) != 0)
        return -1;
    int r = f->table->fchdir ? f->table->fchdir(f) : (errno = ENOSYS, -1);
    // ENOSYS, also set here when the table has no fchdir, leads to a change by path through the
    // shared path id. Other errors are final.
    if (r != 0 && errno == ENOSYS) {
        FSI_pathid *t = fsi_fidpath(f);
        errno = 0;
        r = f->table->chdir ? f->table->chdir(t) : -1;
    }
    if (r != 0)
        return -1;
    return chdir_done(f->path);
}

// Hands out the internal buffer, which later directory changes overwrite; callers must not free
// it. The system is asked only when no directory is recorded.
int FSI_getcwd(char **cwd) {
    FSI_ENTER();
    if (FSI_curdirlen == 0) {
        if (!getcwd(FSI_curdir, sizeof FSI_curdir))
            return -1;
        FSI_curdirlen = int(strlen(FSI_curdir));
    }
    *cwd = FSI_curdir;
    return 0;
}

// Returns 0 for a match and -1 otherwise, so it must not be used as a truth value. The comparison
// is by text, without resolving links.
int FSI_iscurdir(const char *path) {
    return FSI_curdirlen > 0 && strcmp(FSI_curdir, path) == 0 ? 0 : -1;
}

} // extern "C"
