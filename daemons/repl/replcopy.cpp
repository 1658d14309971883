// Replicator directory copy: listings, file copies, the FILE merge, the TREE build and swap, and
// the recovery.
#include "replcopy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/debug.h"
#include "core/fsi.h"
#include "replmsg.h"

// Called with 1 to 5 as replcopy_tree passes the stages of its swap, so a caller can act between
// two of them. Null means no call.
void (*replcopy_step_hook)(int step) = nullptr;
// While these are null, attributes are derived from and written to the mode bits;
// repl_fsi_attr_ops is the table that goes through the file-system interface.
ReplAttrOps repl_attr_ops = {nullptr, nullptr};

namespace {

void step(int n) {
    if (replcopy_step_hook)
        replcopy_step_hook(n);
}

// One listed name, remote or local, with DOS attribute bits; 0x10 marks a directory.
struct Entry {
    std::string name;
    uint32_t attributes = 0, size = 0, time = 0, ms = 0;
    bool dir() const { return (attributes & 0x10) != 0; }
};

// Decides whether an entry needs copying. Milliseconds are left out because the local listing
// reports them as 0, so a remote entry with a fraction would otherwise never match its copy.
bool equal(const Entry &a, const Entry &b) {
    return a.attributes == b.attributes && a.size == b.size && a.time == b.time;
}

// ---- local listing without links followed ----

struct LocalSearch {
    DIR *d;
    // FindEntry::name points into name, so it holds only until the next local_fill on this search;
    // listing copies it at once.
    std::string dir, name;
};

// Gives the next directory or regular file and skips links, devices and entries that cannot be
// examined. 18 means no more entries, which listing takes as the normal end.
int local_fill(LocalSearch *s, FindEntry *e) {
    for (;;) {
        struct dirent *de = readdir(s->d);
        if (!de)
            return 18;
        struct stat st;
        if (fstatat(dirfd(s->d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            continue;
        s->name = de->d_name;
        bool dir = S_ISDIR(st.st_mode);
        uint32_t a = 0;
        if (repl_attr_ops.get != nullptr &&
            repl_attr_ops.get((s->dir + "/" + s->name).c_str(), dir, &a) == 0) {
            // The directory bit comes from the stat result, whatever the interface reported: 0x31
            // for a regular file becomes 0x21.
            e->attributes = (a & ~0x10u) | (dir ? 0x10 : 0);
        } else {
            // Fallback from the mode: a file is 0x20 and a directory 0x10, with 0x01 added when
            // the owner may not write, so a 0444 file lists as 0x21.
            e->attributes = dir ? 0x10 : 0x20;
            if (!(st.st_mode & S_IWUSR))
                e->attributes |= 0x01;
        }
        e->size = S_ISDIR(st.st_mode) ? 0 : uint32_t(st.st_size);
        e->time = uint32_t(st.st_mtime);
        e->milliseconds = 0;
        e->name = s->name.data();
        return 0;
    }
}

int local_first(void *, const char *dir, FindEntry *e, void **out) {
    *out = nullptr;
    // A link in place of the directory is refused and reported as 5, like other failures; only a
    // missing directory gives 3.
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? 3 : 5;
    DIR *d = fdopendir(fd);
    // fdopendir takes over the descriptor only on success, so on failure it is closed by hand.
    if (!d) {
        close(fd);
        return 5;
    }
    LocalSearch *s = new LocalSearch{d, dir, {}};
    *out = s;
    // The search is already stored in *out, so the caller can close it even when the directory is
    // empty and this returns 18.
    return local_fill(s, e);
}

int local_next(void *s, FindEntry *e) {
    return local_fill((LocalSearch *)s, e);
}

void local_close(void *s) {
    LocalSearch *l = (LocalSearch *)s;
    closedir(l->d);
    delete l;
}

// All entries but "." and ".." sorted by name, case-insensitive; false when it cannot be read.
// Names that are not one path component are dropped.
bool listing(const ReplLister *l, const std::string &dir, std::vector<Entry> *out, int *rc) {
    // Appends to *out without clearing it, so a vector that is used again has to be emptied first.
    FindEntry fe = {};
    void *search = nullptr;
    *rc = l->first(l->ctx, dir.c_str(), &fe, &search);
    while (*rc == 0) {
        std::string n = fe.name ? fe.name : "";
        if (n != "." && n != "..") {
            // Names are joined onto local paths later, so one that is more than a single component
            // could lead out of the directory.
            if (!repl_name_ok(n)) {
                OZK_TRACE("repl: listed name dropped in %s\n", dir.c_str());
            } else {
                Entry e;
                e.name = n;
                e.attributes = fe.attributes;
                e.size = fe.size;
                e.time = fe.time;
                e.ms = fe.milliseconds;
                out->push_back(e);
            }
        }
        *rc = l->next(search, &fe);
    }
    if (search)
        l->close(search);
    // Any end other than 18 means the list is incomplete. It must not be used, because merge
    // deletes local entries that it does not find in the remote list.
    if (*rc != 18)
        return false;
    *rc = 0;
    std::sort(out->begin(), out->end(), [](const Entry &a, const Entry &b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return true;
}

// Case-insensitive, as DOS names are. The pointer goes into v and holds only while v is unchanged.
const Entry *find(const std::vector<Entry> &v, const std::string &name) {
    for (const Entry &e : v)
        if (strcasecmp(e.name.c_str(), name.c_str()) == 0)
            return &e;
    return nullptr;
}

// Eight characters are compared, so "UserLock.jim" counts as well as "userlock"; a directory of
// that name does not.
bool has_userlock(const std::vector<Entry> &v) {
    for (const Entry &e : v)
        if (!e.dir() && strncasecmp(e.name.c_str(), "userlock", 8) == 0)
            return true;
    return false;
}

bool is_repl_ini(const std::string &n) {
    return strcasecmp(n.c_str(), "repl.ini") == 0;
}

// The owner and group a copy gives its files or its directories, looked up once per copy
// rather than for every file; -1 for a name that is empty or unknown.
struct Ids {
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

Ids ids_of(const std::string &user, const std::string &group) {
    Ids ids;
    if (struct passwd *pw = user.empty() ? nullptr : getpwnam(user.c_str()))
        ids.uid = pw->pw_uid;
    if (struct group *gr = group.empty() ? nullptr : getgrnam(group.c_str()))
        ids.gid = gr->gr_gid;
    return ids;
}

// An id of -1 leaves that half of the ownership as it is. A refused change is ignored, so a
// process without the right to give files away still completes the copy.
void owner(const std::string &path, const Ids &ids) {
    if (ids.uid != uid_t(-1) || ids.gid != gid_t(-1))
        (void)!lchown(path.c_str(), ids.uid, ids.gid);
}

// Sets access and modification time in whole seconds, on a link itself rather than on its target.
void set_time(const std::string &path, uint32_t t) {
    struct timespec ts[2] = {{time_t(t), 0}, {time_t(t), 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// The entry's DOS attributes: through the file-system interface when the daemon gave one (a
// failure is error 31), else read-only in the mode (never for directories). 0 or a status.
int set_attrs(const std::string &path, const Entry &e) {
    if (repl_attr_ops.set != nullptr)
        return repl_attr_ops.set(path.c_str(), e.attributes, e.dir()) == 0 ? 0 : 31;
    struct stat st;
    // chmod follows links, so a link is left alone to keep the target's mode from changing.
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return 0;
    mode_t m = st.st_mode & 07777;
    // Read-only removes write permission for everybody (0664 becomes 0444), but clearing it gives
    // write back to the owner alone (0444 becomes 0644).
    if (!e.dir())
        m = (e.attributes & 0x01) ? (m & ~mode_t(0222)) : (m | S_IWUSR);
    chmod(path.c_str(), m);
    return 0;
}

// A fresh local file: a stale one (a link too) is unlinked, then made exclusively.
int create_new(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (repl_delete_tree(path) != 0)
                return -1;
        } else if (unlink(path.c_str()) != 0) {
            return -1;
        }
    }
    // O_EXCL makes the open fail if something, even a link, appeared at the path after the removal
    // above, so the data goes into a file made here.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
}

// State shared by one whole copy and passed down the recursion. It only refers to the job and the
// result, so both must outlive it.
struct Ctx {
    const ReplCopyJob &job;
    ReplCopyResult &res;
    // Set by limits deep in the recursion and turned into events once by limit_events, after merge
    // or build has returned.
    bool too_deep = false, too_long = false;
    // Initialised from job, which therefore has to be declared before it.
    Ids file_ids = ids_of(job.file_owner, job.file_group);
    Ids dir_ids = ids_of(job.dir_owner, job.dir_group);
};

// Keeps the first event of each number per copy, so a tree with hundreds of unreadable files gives
// one 3222, naming the first.
void event_once(Ctx &c, uint32_t ev, const std::string &ins) {
    for (auto &e : c.res.events)
        if (e.first == ev)
            return;
    c.res.events.emplace_back(ev, ins);
}

// One remote file to a local path, with its time, attributes and owner. 0 or a status.
int fetch(Ctx &c, const std::string &rpath, const std::string &lpath, const Entry &e) {
    void *f = nullptr;
    int rc = c.job.src.open(c.job.src.ctx, rpath.c_str(), &f);
    if (rc != 0)
        return rc;
    // The local file is made only after the remote one has opened, so a failed open leaves
    // whatever is at lpath untouched.
    int fd = create_new(lpath);
    if (fd < 0) {
        c.job.src.close(f);
        return 5;
    }
    // Blocks of 60 KiB rather than 4 KiB: the redirector reads each with one large READ_ANDX,
    // not one round trip for every 4 KiB. A short block is the end: no round trip to read
    // nothing.
    std::vector<char> buf(61440);
    for (;;) {
        uint32_t got = 0;
        rc = c.job.src.read(f, buf.data(), uint32_t(buf.size()), &got);
        if (rc != 0 || got == 0)
            break;
        // A short write is treated as a full disk, status 39, and the partial file is removed
        // below.
        if (write(fd, buf.data(), got) != ssize_t(got)) {
            rc = 39;
            break;
        }
        if (got < buf.size())
            break;
    }
    c.job.src.close(f);
    close(fd);
    if (rc != 0) {
        unlink(lpath.c_str());
        return rc;
    }
    // Done after the close, since a later write would move the modification time again. If the
    // attributes cannot be set, the file is removed and the status returned.
    owner(lpath, c.file_ids);
    set_time(lpath, e.time);
    if ((rc = set_attrs(lpath, e)) != 0)
        unlink(lpath.c_str());
    return rc;
}

// A local file into another local path (for entries taken from L).
int local_copy(const std::string &from, const std::string &to, const Entry &e, const Ctx &c) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return 2;
    int out = create_new(to);
    if (out < 0) {
        close(in);
        return 5;
    }
    char buf[65536];
    ssize_t n;
    int rc = 0;
    // A failed write leaves the loop with n still positive, so the n < 0 test after it catches
    // read errors only.
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, size_t(n)) != n) {
            rc = 39;
            break;
        }
    if (n < 0)
        rc = 30;
    close(in);
    close(out);
    // The partial file stays behind here. It lies in the tree being built, which replcopy_tree
    // deletes as a whole when build fails.
    if (rc)
        return rc;
    owner(to, c.file_ids);
    set_time(to, e.time);
    if ((rc = set_attrs(to, e)) != 0)
        unlink(to.c_str());
    return rc;
}

// Statuses 5 and 65 are reported as 3222 and the rest as 3208, with the number in front of the
// path, as in "39 /x/y". Twelve bytes hold the longest int with its sign and terminator.
void copy_failed(Ctx &c, int rc, const std::string &path) {
    char num[12];
    snprintf(num, sizeof num, "%d", rc);
    if (rc == 5 || rc == 65)
        event_once(c, 3222, std::string(num) + " " + path);
    else
        event_once(c, 3208, std::string(num) + " " + path);
}

// The top directory has depth 1, so 32 levels pass and the 33rd sets too_deep. The length test
// covers directory paths, because merge and build call this once per directory.
bool limits(Ctx &c, int depth, const std::string &local) {
    if (depth > 32) {
        c.too_deep = true;
        return false;
    }
    if (local.size() > REPL_MAXLOCAL) {
        c.too_long = true;
        return false;
    }
    return true;
}

// The mkdir result is ignored, so a directory that already exists only gets its owner, attributes
// and time.
void mkdir_owned(const Ctx &c, const std::string &path, const Entry *e) {
    mkdir(path.c_str(), 0775);
    owner(path, c.dir_ids);
    if (e) {
        set_attrs(path, *e);
        // Local times are set in whole seconds, so a fraction is rounded up: 100 s and 250 ms
        // becomes 101.
        set_time(path, e->time + (e->ms ? 1 : 0));
    }
}

// Merges remote r into local l, one level and for TREE each common subdirectory. False on a
// listing error or a limit.
bool merge(Ctx &c, const std::string &r, const std::string &l, int depth) {
    if (!limits(c, depth, l))
        return false;
    std::vector<Entry> re, le;
    int rc;
    // Both sides must list completely. A missing local directory fails here too, so l has to exist
    // before the call.
    if (!listing(c.job.src.lister, r, &re, &rc) || !listing(&repl_local_lister, l, &le, &rc))
        return false;
    // Each file is fetched to this one name in the import directory and then renamed over its
    // target, so readers find the old file or the complete new one, never a half-written one.
    std::string tmp = c.job.import_path + "/" REPL_TMPFILE;
    char sep = c.job.src.lister->sep;
    for (const Entry &e : re) {
        // Not copied. The entry stays in re, though, so the clean-up loop below does not delete a
        // local file of that name.
        if (is_repl_ini(e.name))
            continue;
        const Entry *mine = find(le, e.name);
        // The local spelling wins when the names differ only in case, so "Readme.txt" is replaced
        // instead of gaining a second file "README.TXT" beside it.
        std::string lp = l + "/" + (mine ? mine->name : e.name), rp = r + sep + e.name;
        // A directory that matches is skipped here only for its attributes and time; for TREE the
        // last loop still descends into it.
        if (mine && equal(*mine, e))
            continue;
        if (e.dir()) {
            // A file where the master has a directory gives way to it; clearing mine sends the
            // code on to the mkdir branch.
            if (mine && !mine->dir()) {
                unlink(lp.c_str());
                mine = nullptr;
            }
            if (!mine) {
                mkdir_owned(c, lp, &e);
            } else {
                set_attrs(lp, e);
                set_time(lp, e.time + (e.ms ? 1 : 0));
            }
            continue;
        }
        int frc = fetch(c, rp, tmp, e);
        // One file that fails does not stop the merge. The old local file stays, and the checksum
        // in replcopy_file decides whether the result counts as complete.
        if (frc != 0) {
            copy_failed(c, frc, rp);
            continue;
        }
        // rename cannot put a file over a directory, so the directory goes first, but only once
        // the new file has been fetched.
        if (mine && mine->dir())
            repl_delete_tree(lp);
        if (rename(tmp.c_str(), lp.c_str()) != 0) {
            copy_failed(c, 5, lp);
            unlink(tmp.c_str());
        }
    }
    // Removes what the master no longer has. Names containing ".rp$" in any case are spared.
    for (const Entry &e : le) {
        if (find(re, e.name) || strcasestr(e.name.c_str(), ".rp$"))
            continue;
        std::string lp = l + "/" + e.name;
        if (e.dir())
            repl_delete_tree(lp);
        else
            unlink(lp.c_str());
    }
    if (c.job.extent != REPL_EXTENT_TREE)
        return true;
    for (const Entry &e : re) {
        if (!e.dir())
            continue;
        std::string lp = l + "/" + e.name;
        struct stat st;
        // Descends only into real directories: one that could not be made is passed over, and so
        // is a link, which could lead elsewhere.
        if (lstat(lp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (!merge(c, r + sep + e.name, lp, depth + 1))
            return false;
        // Changes inside the directory moved its modification time, so it is set again after the
        // descent.
        set_time(lp, e.time + (e.ms ? 1 : 0));
    }
    return true;
}

// Builds n from remote r and local source l (l empty: none). False on any error.
bool build(Ctx &c, const std::string &r, const std::string &l, const std::string &n, int depth) {
    // The directory n must already exist. Unlike merge, this writes only below n and merely reads
    // from l.
    if (!limits(c, depth, n))
        return false;
    std::vector<Entry> re, le;
    int rc;
    if (!listing(c.job.src.lister, r, &re, &rc))
        return false;
    // The local listing only saves transfers. If it fails, files missing from le are fetched from
    // the master instead.
    if (!l.empty())
        listing(&repl_local_lister, l, &le, &rc);
    char sep = c.job.src.lister->sep;
    for (const Entry &e : re) {
        if (is_repl_ini(e.name))
            continue;
        const Entry *mine = find(le, e.name);
        std::string np = n + "/" + e.name;
        if (e.dir()) {
            mkdir_owned(c, np, mine && equal(*mine, e) ? mine : &e);
            continue;
        }
        // A file whose size, time and attributes match is copied from the present local tree,
        // which spares the network transfer.
        int frc = (mine && equal(*mine, e)) ? local_copy(l + "/" + mine->name, np, *mine, c)
                                            : fetch(c, r + sep + e.name, np, e);
        if (frc != 0) {
            copy_failed(c, frc, r + sep + e.name);
            // Any failed file ends the build, since the finished tree replaces the old one as a
            // whole and must not have gaps.
            return false;
        }
    }
    if (c.job.extent != REPL_EXTENT_TREE)
        return true;
    for (const Entry &e : re) {
        if (!e.dir())
            continue;
        const Entry *mine = find(le, e.name);
        // Without a matching local directory the source is empty, and everything below is fetched.
        std::string sub = (mine && mine->dir() && !l.empty()) ? l + "/" + mine->name : "";
        if (!build(c, r + sep + e.name, sub, n + "/" + e.name, depth + 1))
            return false;
        // Set after the subtree is filled, because creating entries in it changed the time given
        // by mkdir_owned.
        set_time(n + "/" + e.name, e.time + (e.ms ? 1 : 0));
    }
    return true;
}

// l is the top directory of the import, cut to 64 characters in the event, not the deeper path
// that ran over the limit.
void limit_events(Ctx &c, const std::string &l) {
    if (c.too_deep)
        event_once(c, 3214, c.job.name);
    if (c.too_long)
        event_once(c, 3208, "206 " + l.substr(0, 64) + " " + c.job.remote);
}

bool local_userlock(const std::string &l) {
    std::vector<Entry> le;
    int rc;
    return listing(&repl_local_lister, l, &le, &rc) && has_userlock(le);
}

// Looks at the name itself, so a link counts as present even when its target is gone.
bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

} // namespace

// DOS attributes of local files and directories through the file-system interface.
namespace {

// A failure returns 2 and writes nothing to *attributes; local_fill then falls back to the mode
// bits.
int fsi_get_attrs(const char *path, bool dir, uint32_t *attributes) {
    FSI_pathid pid;
    FSI_attrblk b = {};
    if (FSI_getpathid(path, nullptr, 0, &pid) != 0 ||
        FSI_getattr(&pid,
                    FSI_AM_ARCHIVE | FSI_AM_HIDDEN | FSI_AM_SYSTEM | FSI_AM_RDONLY | FSI_AM_MTIME,
                    &b) != 0)
        return 2;
    uint32_t a = 0;
    if (b.attr & FSI_AT_RDONLY)
        a |= 0x01;
    if (b.attr & FSI_AT_HIDDEN)
        a |= 0x02;
    if (b.attr & FSI_AT_SYSTEM)
        a |= 0x04;
    if (b.attr & FSI_AT_ARCHIVE)
        a |= 0x20;
    *attributes = a | (dir ? 0x10 : 0);
    return 0;
}

int fsi_set_attrs(const char *path, uint32_t attributes, bool dir) {
    FSI_pathid pid;
    if (FSI_getpathid(path, nullptr, 0, &pid) != 0)
        return 2;
    FSI_attrblk b = {};
    // Read-only is left out for directories in the mask and again in attr below, in line with
    // set_attrs, whose mode fallback does not touch it for them either.
    b.mask = FSI_AM_ARCHIVE | FSI_AM_HIDDEN | FSI_AM_SYSTEM | (dir ? 0 : FSI_AM_RDONLY);
    if (attributes & 0x20)
        b.attr |= FSI_AT_ARCHIVE;
    if (attributes & 0x02)
        b.attr |= FSI_AT_HIDDEN;
    if (attributes & 0x04)
        b.attr |= FSI_AT_SYSTEM;
    if (!dir && (attributes & 0x01))
        b.attr |= FSI_AT_RDONLY;
    return FSI_setattr(&pid, &b) == 0 ? 0 : 31;
}

} // namespace

const ReplAttrOps repl_fsi_attr_ops = {fsi_get_attrs, fsi_set_attrs};

// Gives local directories the same interface as a remote source, so listing and repl_checksum work
// on both without a special case.
const ReplLister repl_local_lister = {nullptr, local_first, local_next, local_close, '/'};

// Returns 0 or an errno value, and a path that is already gone counts as success. Links are
// unlinked themselves and never entered.
int repl_delete_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0 ? 0 : errno;
    // The path is opened without following links, so a directory exchanged for a link since the
    // lstat makes this fail rather than emptying the link's target.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return errno;
    }
    int rc = 0;
    while (struct dirent *de = readdir(d)) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        struct stat cs;
        if (fstatat(fd, de->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(cs.st_mode))
            rc = repl_delete_tree(path + "/" + de->d_name);
        else if (unlinkat(fd, de->d_name, 0) != 0)
            rc = errno;
        // The first error stops the walk and is returned; what was deleted before it stays
        // deleted.
        if (rc)
            break;
    }
    closedir(d);
    // Reached after closedir, which also closed fd. The directory itself goes only if its entries
    // were all dealt with.
    if (rc == 0 && rmdir(path.c_str()) != 0)
        rc = errno;
    return rc;
}

// Updates the import directory in place. The status becomes 0 only when the checksum and count of
// the local result equal the expected ones, so a file that failed in merge shows up here as a
// mismatch.
ReplCopyResult replcopy_file(const ReplCopyJob &job) {
    ReplCopyResult res;
    Ctx c{job, res};
    std::string l = job.import_path + "/" + job.name;
    std::vector<Entry> re;
    int rc;
    if (!listing(job.src.lister, job.remote, &re, &rc))
        return res;
    // A userlock file in the master's top directory holds the copy off, and nothing local is
    // changed.
    if (!has_userlock(re)) {
        bool ok = merge(c, job.remote, l, 1);
        limit_events(c, l);
        if (ok) {
            repl_checksum(&repl_local_lister, l.c_str(), job.extent, job.zone, job.server_zone,
                          &res.sum, &res.count);
            if (res.sum == job.expected_sum && res.count == job.expected_count)
                res.status = 0;
        }
    }
    // Also clears a temporary file left over from an earlier run that was cut short.
    unlink((job.import_path + "/" REPL_TMPFILE).c_str());
    return res;
}

// Builds a full new tree beside the old one and changes them over with two renames, so a failure
// during the build leaves the old tree untouched. A lock file holding the target path travels with
// the old tree and tells replcopy_recover where it belongs.
ReplCopyResult replcopy_tree(const ReplCopyJob &job) {
    ReplCopyResult res;
    Ctx c{job, res};
    std::string l = job.import_path + "/" + job.name;
    // n is the tree being built and x the old tree set aside during the swap. Both sit next to l
    // in the import directory, so the swap needs only renames.
    std::string n = job.import_path + "/" REPL_TMPTREE, x = job.import_path + "/" REPL_TMPTREEX;
    std::string lock = l + "/" REPL_LOCKFILE;
    std::vector<Entry> re;
    int rc;
    // Each exit after the build starts goes through here to drop the new tree. After a successful
    // swap n no longer exists and the deletion does nothing.
    auto done = [&]() {
        repl_delete_tree(n);
        return res;
    };
    if (!listing(job.src.lister, job.remote, &re, &rc) || has_userlock(re))
        return res;
    repl_delete_tree(n);
    if (mkdir(n.c_str(), 0775) != 0) {
        event_once(c, 3208, std::to_string(errno) + " " + n);
        return res;
    }
    owner(n, c.dir_ids);
    if (!build(c, job.remote, exists(l) ? l : "", n, 1)) {
        limit_events(c, l);
        return done();
    }
    repl_checksum(&repl_local_lister, n.c_str(), job.extent, job.zone, job.server_zone, &res.sum,
                  &res.count);
    // With a guard time, a mismatch marks the copy as pending and leaves the old tree in place.
    // With guard 0 the swap goes ahead, and sum and count still report what was built.
    if (job.guard != 0 && (res.sum != job.expected_sum || res.count != job.expected_count)) {
        res.pending = true;
        return done();
    }
    // A userlock may have appeared on the master during the build, so it is listed again; the
    // vector is emptied because listing appends.
    re.clear();
    if (!listing(job.src.lister, job.remote, &re, &rc) || has_userlock(re))
        return done();
    // A first import gets an empty directory, so the lock and both renames work the same way as
    // for an update.
    if (!exists(l)) {
        mkdir(l.c_str(), 0775);
        owner(l, c.dir_ids);
    }
    // Lock D: a stale lock (or a link planted in its place) goes first.
    int fd = create_new(lock);
    if (fd < 0) {
        event_once(c, 3208, std::to_string(errno) + " " + lock);
        return done();
    }
    step(1);
    // The lock holds the full path of l without a terminator. It moves along when l is renamed to
    // x, and replcopy_recover reads it there.
    bool written = write(fd, l.data(), l.size()) == ssize_t(l.size());
    close(fd);
    step(2);
    if (!written) {
        unlink(lock.c_str());
        event_once(c, 3208, "39 " + lock);
        return done();
    }
    // Local users can hold the swap off too, through a userlock file or open files. The old tree
    // then stays, with its lock removed.
    if (local_userlock(l) || (job.open_files && job.open_files(job.open_ctx, l))) {
        unlink(lock.c_str());
        return done();
    }
    // A leftover x has to go first, since a directory cannot be renamed over one that is not
    // empty.
    repl_delete_tree(x);
    if (rename(l.c_str(), x.c_str()) != 0) {
        res.events.emplace_back(3206, l);
        unlink(lock.c_str());
        return done();
    }
    step(3);
    // Between the two renames l does not exist. If the second fails, the old tree is moved back
    // and its lock, now under l again, is removed; after a crash at this point replcopy_recover
    // does the same from x.
    if (rename(n.c_str(), l.c_str()) != 0) {
        rename(x.c_str(), l.c_str());
        unlink(lock.c_str());
        return done();
    }
    step(4);
    // The lock is deleted together with the old tree, so the new tree in l never contains one.
    repl_delete_tree(x);
    step(5);
    res.status = 0;
    return done();
}

// Finishes or undoes a swap that was cut short. It removes the working files and locks that a copy
// relies on, so it must not run while one is in progress.
std::vector<std::pair<uint32_t, std::string>> replcopy_recover(const std::string &import_path) {
    std::vector<std::pair<uint32_t, std::string>> events;
    std::string n = import_path + "/" REPL_TMPTREE, x = import_path + "/" REPL_TMPTREEX;
    unlink((import_path + "/" REPL_TMPFILE).c_str());
    if (exists(x)) {
        // The saved tree names its place in its lock file.
        std::string target;
        int fd = open((x + "/" REPL_LOCKFILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            char buf[REPL_MAXLOCAL + 1];
            // The path is stored without a terminator, so its length is the number of bytes read,
            // up to REPL_MAXLOCAL. An empty or unreadable lock leaves target empty.
            ssize_t got = read(fd, buf, REPL_MAXLOCAL);
            close(fd);
            if (got > 0)
                target.assign(buf, size_t(got));
        }
        // The target is accepted only as a direct child of the import directory: with "/r/imp",
        // "/r/imp/docs" passes while "/etc/docs" does not. Otherwise the contents of the lock
        // could send the rename elsewhere.
        bool inside = !target.empty() && target.rfind(import_path + "/", 0) == 0 &&
                      repl_name_ok(target.substr(import_path.size() + 1));
        if (inside && exists(target)) {
            repl_delete_tree(x); // the new tree is in place
        } else if (inside && rename(x.c_str(), target.c_str()) == 0) {
            OZK_TRACE("repl: %s restored after an interrupted swap\n", target.c_str());
        } else {
            // Without a usable target, or when the rename fails, the saved tree stays where it is
            // and is reported, as it may be the only copy.
            events.emplace_back(3206, x);
        }
    }
    // The half-built tree is dropped only once the saved one has been dealt with; while x remains,
    // n is kept as well.
    if (!exists(x))
        repl_delete_tree(n);
    // A lock left in any imported directory.
    if (DIR *d = opendir(import_path.c_str())) {
        while (struct dirent *de = readdir(d)) {
            std::string name = de->d_name;
            // The saved tree is skipped because its lock is the only record of where it belongs,
            // and a later recovery needs it.
            if (name == "." || name == ".." || name == REPL_TMPTREEX)
                continue;
            std::string p = import_path + "/" + name;
            struct stat st;
            // Only real directories are touched, not links to them. A directory without a lock
            // just makes the unlink fail, which is ignored.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                unlink((p + "/" REPL_LOCKFILE).c_str());
        }
        closedir(d);
    }
    return events;
}
