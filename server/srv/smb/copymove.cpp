// COPY and MOVE inside the server, and the tree copy that also moves directories between file
// systems. Trees are walked without recursion and with a loop check; a copy is complete on disk
// (data synced, then times, mode, owner and group) before any source goes, and sources are
// removed only after everything was copied. Both files stay registered while they are copied.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "secstore/acl.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/copymove.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/namespace.h"
#include "srvsmb/openreg.h"
#include "srvsmb/oplock.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"
#include "srvsmb/wildcard.h"
#include "core/scnts.h"

namespace {

constexpr uint32_t kTypeMask = 0170000, kDirType = 0040000, kRegType = 0100000;
// The move mask is the copy mask plus 0x110000, so a move asks for more on its source. The target
// mask is the same for both commands.
constexpr ACCESS_MASK kCopySource = 0x20089, kMoveSource = 0x130089, kTargetMask = 0x1C0112;
// Directories deeper than this below a copied tree end the walk.
constexpr size_t kMaxDepth = 512;
constexpr int kDentsSize = 4096;

bool is_dir(const FSI_pathid &p) {
    return (p.xs.st.st_mode & kTypeMask) == kDirType;
}

bool is_reg(const FSI_pathid &p) {
    return (p.xs.st.st_mode & kTypeMask) == kRegType;
}

// The root takes no second slash: "/" and "a" give "/a", "/x" and "a" give "/x/a". out must hold
// SRV_PATHSIZE bytes; a result that was cut short returns false.
bool join(char *out, const char *dir, const char *name) {
    int n = snprintf(out, SRV_PATHSIZE, "%s%s%s", dir, strcmp(dir, "/") == 0 ? "" : "/", name);
    return n >= 0 && n < SRV_PATHSIZE;
}

// Returns false so that a caller's "too_long() ? 0 : -1" sets the error and yields -1 in one
// statement.
bool too_long() {
    replace_error(0xC0000106, 1, 206);
    return false;
}

// The names of a directory (without ".", ".." and extended-attribute side files, which go with
// their files), read in batches.
bool read_names(FSI_pathid *dir, std::vector<std::string> &names) {
    FSI_fid *fid = nullptr;
    if (FSI_open(dir, nullptr, 0, FSI_MAINDATA, 0, &fid) != 0 || !fid) {
        replace_error(0xC0000022, 1, 5);
        return false;
    }
    char *buf = static_cast<char *>(lmmalloc(kDentsSize));
    if (!buf) {
        FSI_close(fid);
        replace_error(0xC0000205, 1, 8);
        return false;
    }
    // Carries the directory position from one batch to the next; FSI_getdents updates it.
    uint32_t off = 0;
    bool ok = true;
    for (;;) {
        int used = 0, end = 0;
        if (FSI_getdents(fid, buf, kDentsSize, &off, 0, &used, &end) != 0) {
            replace_error(fsierr_status(FSI_errno ? FSI_errno : FSIE_ACCESS), 1, 5);
            ok = false;
            break;
        }
        for (int pos = 0; used > 0 && pos + SVR5_DIRENT_HDR < used;) {
            // The record length lies in bytes 12 and 13, low byte first: 0x20 and 0x01 make 288.
            uint16_t len = uint16_t(uint8_t(buf[pos + 12]) | uint8_t(buf[pos + 13]) << 8);
            // A length that does not pass the header would keep pos from reaching a name, and zero
            // would loop for ever; one beyond used would read outside the batch. Either ends the
            // batch.
            if (len <= SVR5_DIRENT_HDR || pos + len > used)
                break;
            const char *name = buf + pos + SVR5_DIRENT_HDR;
            size_t n = strnlen(name, size_t(len - SVR5_DIRENT_HDR));
            // n smaller than the space left proves that the name is terminated inside its record,
            // so the string comparisons cannot run past it.
            if (n < size_t(len - SVR5_DIRENT_HDR) && strcmp(name, ".") != 0 &&
                strcmp(name, "..") != 0 && strncmp(name, ".EA@", 4) != 0)
                names.emplace_back(name, n);
            pos += len;
        }
        // An empty batch ends the loop even without the end mark, so it cannot spin.
        if (end || used <= 0)
            break;
    }
    lmfree(buf);
    FSI_close(fid);
    return ok;
}

// One directory on the walk's stack. Its names are read in full beforehand, so no descriptor stays
// open while the walk is deeper down.
struct Frame {
    std::vector<std::string> names;
    size_t next = 0;
    // Lengths of the walk's two shared path buffers at this directory; cutting the buffers back to
    // them returns to it.
    size_t plen, rlen;
    // Identity of the directory, compared with each directory met further down to detect a loop.
    uint64_t dev, ino;
};

// ---- Copies ------------------------------------------------------------------------------------

struct Made {
    // Serves two lists: what the copy made, and the sources to remove. Only directories made by
    // copy_step carry a filled src; elsewhere it is zero.
    std::string path;
    bool dir;
    struct stat src; // the source's status, for the times, mode and owners
};

// Uses lstat, so a link yields its own status. If that fails, the fields known from the path id
// are used and the times lose their fractions of a second.
struct stat native_stat(const FSI_pathid *p) {
    struct stat st;
    if (lstat(p->fullpath, &st) != 0) {
        memset(&st, 0, sizeof st);
        st.st_uid = uid_t(p->xs.st.st_uid);
        st.st_gid = gid_t(p->xs.st.st_gid);
        st.st_mode = mode_t(p->xs.st.st_mode);
        st.st_atim.tv_sec = time_t(p->xs.st.st_atime_);
        st.st_mtim.tv_sec = time_t(p->xs.st.st_mtime_);
    }
    return st;
}

struct CopyWalk {
    SmbRequest *req;
    // Directory under which it->rel is placed; it has to exist before the walk starts.
    const char *dst;
    // Identity of the target directory, by which copy_step notices that the walk has reached the
    // copy's own target.
    uint64_t dstdev, dstino;
    int move;
    int *count;
    std::vector<Made> made;    // what this call made, in order
    std::vector<Made> sources; // what was copied, in order
};

// The source's owner, group, mode and times on a copy, the group literally (also where groups
// carry DOS attributes: the copy keeps them that way).
void set_meta(FSI_pathid *p, const struct stat &s, bool *ok) {
    // Owner first, then mode, because chown may clear the set-ID bits: in the other order a 04755
    // file could end as 0755. A failing step does not stop the others, and ok is never set back to
    // true, so one flag can gather several calls.
    if (copy_fault("chown") ||
        fchownat(AT_FDCWD, p->fullpath, s.st_uid, s.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        *ok = false;
    // Keeps the permission, set-ID and sticky bits and drops the file type, which chmod does not
    // take.
    if (copy_fault("chmod") || fchmodat(AT_FDCWD, p->fullpath, s.st_mode & 07777, 0) != 0)
        *ok = false;
    struct timespec times[2] = {s.st_atim, s.st_mtim};
    if (copy_fault("times") || utimensat(AT_FDCWD, p->fullpath, times, AT_SYMLINK_NOFOLLOW) != 0)
        *ok = false;
}

void undo_made(std::vector<Made> &made) {
    // Backwards, because a directory was noted before its contents and rmdir needs it empty. Three
    // items are visited as 2, 1, 0, and an empty list not at all, although i is unsigned.
    for (size_t i = made.size(); i-- > 0;) {
        FSI_pathid p;
        if (FSI_getpathid(made[i].path.c_str(), FSI_nullstr, 0, &p) != 0 || !p.xs.valid)
            continue;
        // The results are ignored: a directory into which somebody else has put something
        // meanwhile simply stays.
        if (made[i].dir)
            FSI_rmdir(&p);
        else
            FSI_purge(&p);
    }
    made.clear();
}

// An existing target file overwritten with the source's data.
int overwrite(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst, int append) {
    // The target is held against other openers during the copy, and the hold is released whether
    // or not the copy succeeded.
    NsHold h;
    if (ns_hold(req, dst, NS_DENYALL, &h) != 0)
        return -1;
    int r = copy_fault("copy") || FSI_copyfile(src, dst, 3, append) != 0 ? -1 : 0;
    ns_release(&h);
    if (r != 0)
        replace_error(0xC0000022, 1, 5);
    return r;
}

// Callback of walk_tree: 0 goes on, -1 ends the walk with the error set. It makes directories and
// copies files as they are met, and notes both what it made and what it took, for copy_walk to
// undo or to remove afterwards.
int copy_step(SmbRequest *req, const WalkItem *it, void *arg) {
    CopyWalk *w = static_cast<CopyWalk *>(arg);
    // Directories need no work on the way back up: their times are set and the sources removed
    // from the lists once the walk is over.
    if (it->post)
        return 0;
    char dpath[SRV_PATHSIZE];
    if (!join(dpath, w->dst, it->rel))
        return too_long() ? 0 : -1;
    FSI_pathid dp;
    // Only a negative result is an error; a target that does not exist yet comes back with valid
    // unset and is created below.
    if (FSI_getpathid(dpath, FSI_nullstr, 0, &dp) < 0) {
        replace_error(0xC0000022, 1, 5);
        return -1;
    }
    FSI_pathid *sp = const_cast<FSI_pathid *>(it->p);
    if (it->isdir) {
        // The target itself met below the source: a copy into itself.
        if (sp->xs.st.st_dev == w->dstdev && sp->xs.st.st_ino == w->dstino) {
            replace_error(0xC0000022, 1, 5);
            return -1;
        }
        // An existing directory is merged into. It is not noted as made, so an undo leaves it
        // standing.
        if (dp.xs.valid) {
            if (!is_dir(dp)) {
                replace_error(0xC0000103, 1, 267);
                return -1;
            }
        } else {
            SUBJECT_CONTEXT *subj = subject_of(req);
            uid_t uid = subj ? uid_t(subj->Token->Uid) : 0;
            gid_t gid =
                srv_param(SC_UNIXGROUPS, 0) && subj ? gid_t(subj->Token->Gid) : atr_to_grp(0);
            int mk = 0;
            if (copy_fault("mkdir") ||
                FSI_mkdir(&dp, mode_t(srv_param(SC_UNIXDIRECTORYPERMS, 0775)), uid, gid, &mk) !=
                    0) {
                replace_error(0xC0000022, 1, 5);
                return -1;
            }
            // Noted only after mkdir worked, so undo_made touches nothing that this call did not
            // create. The source's status is kept for set_meta at the end of a move.
            w->made.push_back({dpath, true, native_stat(sp)});
        }
        w->sources.push_back({it->path, true, {}});
        return 0;
    }
    if (copy_check(req, sp, &dp) != 0)
        return -1;
    NsHold h;
    // A move shuts out everybody, since the source is to go; a copy only keeps writers away while
    // the data is read.
    if (ns_hold(req, sp, w->move ? NS_DENYALL : NS_DENYWRITE, &h) != 0)
        return -1;
    int r;
    // An overwritten file is not entered in made either: an undo removes new files, not ones that
    // were there before.
    if (dp.xs.valid) {
        r = overwrite(req, sp, &dp, 0);
    } else {
        r = copy_file(req, sp, &dp, w->move);
        if (r == 0)
            w->made.push_back({dpath, false, {}});
    }
    ns_release(&h);
    if (r != 0)
        return -1;
    // Counts files only; directories do not add to the number in the reply.
    ++*w->count;
    w->sources.push_back({it->path, false, {}});
    return 0;
}

// Removes the copied sources, deepest first; a source opened meanwhile stays and fails the call.
int remove_sources(SmbRequest *req, std::vector<Made> &sources) {
    // Goes on after a failure, so whatever can go does go, and remembers the failure in r. The
    // first error set is the one reported.
    int r = 0;
    for (size_t i = sources.size(); i-- > 0;) {
        FSI_pathid p;
        // A source that has already disappeared is no failure.
        if (FSI_getpathid(sources[i].path.c_str(), FSI_nullstr, 0, &p) != 0 || !p.xs.valid)
            continue;
        if (sources[i].dir) {
            // rmdir refuses a directory that still has contents, so one whose file could not be
            // removed, or that gained a new one, stays too.
            if (copy_fault("delete") || FSI_rmdir(&p) != 0) {
                if (!error_set(req))
                    seterror(0xC0000022, 1, 5);
                r = -1;
            }
            continue;
        }
        NsHold h;
        if (ns_hold(req, &p, NS_DENYALL, &h) != 0) {
            r = -1;
            continue;
        }
        if (copy_fault("delete") || FSI_purge(&p) != 0) {
            if (!error_set(req))
                seterror(0xC0000022, 1, 5);
            r = -1;
        }
        ns_release(&h);
    }
    return r;
}

// The open-file table's word for "not open at all".
bool open_at_all(SmbRequest *req, FSI_pathid *p) {
    // Any answer but 0 counts as open here. The check of a source in copy_command is narrower and
    // looks for -1.
    return Filedata_notopen(p->xs.st.st_dev, p->xs.st.st_ino, 0, tree_key(req->tree), req->pid) !=
           0;
}

} // namespace

// ---- Fault hook --------------------------------------------------------------------------------

#ifdef OZKSRV_FAULTS
namespace {
int passes[16];
const char *names[16];
} // namespace
#endif

void copy_faultreset(void) {
#ifdef OZKSRV_FAULTS
    memset(passes, 0, sizeof passes);
    memset(names, 0, sizeof names);
#endif
}

// Makes a named step fail on purpose in fault builds. OZKSRV_COPYFAULT holds "step" or "step:N":
// with "copy:3" the third pass through "copy" since the last reset returns 1 and the others 0.
int copy_fault(const char *step) {
#ifdef OZKSRV_FAULTS
    const char *f = getenv("OZKSRV_COPYFAULT");
    if (!f)
        return 0;
    size_t n = strlen(step);
    // The name must be followed by the end or a colon, so a step that merely begins the same way
    // does not match.
    if (strncmp(f, step, n) != 0 || (f[n] != 0 && f[n] != ':'))
        return 0;
    int slot = 0;
    for (; slot < 15 && names[slot] && strcmp(names[slot], step) != 0; slot++) {
    }
    // Keeps the pointer, not a copy, so callers must pass strings that last, such as the literals
    // used here.
    names[slot] = step;
    int want = f[n] == ':' ? atoi(f + n + 1) : 1;
    return ++passes[slot] == want;
#else
    (void)step;
    // In ordinary builds no step fails here, so conditions such as "copy_fault(...) ||" always go
    // on to the real call.
    return 0;
#endif
}

// ---- The walk ----------------------------------------------------------------------------------

int walk_tree(SmbRequest *req, const char *top, WalkFn fn, void *arg) {
    // Both buffers are shared by the whole walk and rewritten for each entry, so a callback has to
    // copy any path it wants to keep. The top directory itself is never handed to fn; copy_walk
    // deals with it separately.
    char path[SRV_PATHSIZE], rel[SRV_PATHSIZE];
    if (strlen(top) >= sizeof path)
        return too_long() ? 0 : -1;
    strcpy(path, top);
    rel[0] = 0;
    FSI_pathid p;
    if (FSI_getpathid(path, FSI_nullstr, 0, &p) != 0 || !p.xs.valid || !is_dir(p)) {
        replace_error(0xC0000103, 1, 3);
        return -1;
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{{}, 0, strlen(path), 0, p.xs.st.st_dev, p.xs.st.st_ino});
    if (!read_names(&p, stack.back().names))
        return -1;
    while (!stack.empty()) {
        // Refers into the vector, so it must not be used after the push_back at the end of the
        // loop, which may move the frames.
        Frame &f = stack.back();
        if (f.next == f.names.size()) {
            path[f.plen] = 0;
            rel[f.rlen] = 0;
            bool top_frame = stack.size() == 1;
            stack.pop_back();
            if (top_frame)
                break;
            // p has been overwritten by the entries below, so the finished directory is looked up
            // again. If it is gone, its second visit is left out.
            if (FSI_getpathid(path, FSI_nullstr, 0, &p) == 0 && p.xs.valid) {
                WalkItem it{path, rel, &p, 1, 1};
                if (fn(req, &it, arg) < 0)
                    return -1;
            }
            continue;
        }
        const std::string &name = f.names[f.next++];
        // Cuts off whatever the previous entry appended. With top "/s/a" and the frame of its
        // directory "b", entry "c" gives path "/s/a/b/c" and rel "b/c".
        path[f.plen] = 0;
        rel[f.rlen] = 0;
        size_t plen = f.plen, rlen = f.rlen;
        int n1 = snprintf(path + plen, sizeof path - plen, "/%s", name.c_str());
        int n2 = snprintf(rel + rlen, sizeof rel - rlen, "%s%s", rlen ? "/" : "", name.c_str());
        // A return value as large as the space left means the name was cut short, and a shortened
        // path could name something else.
        if (n1 < 0 || size_t(n1) >= sizeof path - plen || n2 < 0 || size_t(n2) >= sizeof rel - rlen)
            return too_long() ? 0 : -1;
        // Below the share root: an entry that is a link leading out of it is not followed.
        if (FSI_getpathid(path, sharerelpath(req, path), 0, &p) != 0 || !p.xs.valid)
            continue; // gone meanwhile, or outside the share
        bool dir = is_dir(p);
        if (dir) {
            // Compares with the directories above only. One that is its own ancestor ends the walk
            // with an error, while the same directory met again in a sibling branch is walked
            // again.
            for (const Frame &up : stack)
                if (up.dev == p.xs.st.st_dev && up.ino == p.xs.st.st_ino) {
                    replace_error(0xC0000022, 1, 5);
                    return -1;
                }
            if (stack.size() >= kMaxDepth)
                return too_long() ? 0 : -1;
        }
        WalkItem it{path, rel, &p, dir ? 1 : 0, 0};
        // For a directory, 1 means that its contents are skipped; a negative value ends the walk.
        int r = fn(req, &it, arg);
        if (r < 0)
            return -1;
        if (!dir || r == 1)
            continue;
        Frame sub{{}, 0, strlen(path), strlen(rel), p.xs.st.st_dev, p.xs.st.st_ino};
        if (!read_names(&p, sub.names))
            return -1;
        stack.push_back(std::move(sub));
    }
    return 0;
}

// ---- Copies ------------------------------------------------------------------------------------

int copy_file(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst, int keep) {
    // Makes a new file at dst, complete or not at all. With keep set, as for a move, it gets the
    // source's owner, group, mode and times; otherwise the requester's ids, the configured
    // permissions and the archive attribute.
    SUBJECT_CONTEXT *subj = subject_of(req);
    // Taken before the data is read, because reading can change the access time that a move has to
    // carry over.
    struct stat before = native_stat(src);
    uid_t uid;
    gid_t gid;
    mode_t mode;
    if (keep) {
        uid = uid_t(src->xs.st.st_uid);
        gid = gid_t(src->xs.st.st_gid);
        // Closed to others until set_meta gives the copy its real mode once the data is in.
        mode = 0600;
    } else {
        uid = subj ? uid_t(subj->Token->Uid) : 0;
        gid = srv_param(SC_UNIXGROUPS, 0) && subj ? gid_t(subj->Token->Gid) : atr_to_grp(0);
        mode = mode_t(srv_param(SC_UNIXFILEPERMS, 02664));
    }
    FSI_fid *fid = nullptr;
    if (FSI_create(dst, mode, uid, gid, 2, &fid) != 0 || !fid) {
        // Somebody else made the file after the caller had looked. It is reported as existing, and
        // returning without undo leaves that file alone.
        if (errno == EEXIST || FSI_errno == FSIE_EXISTS)
            replace_error(0xC0000035, 1, 80);
        else
            replace_error(0xC0000022, 1, 5);
        return -1;
    }
    // A separate copy of the path, because the lookups below fill dst, which holds the path
    // itself.
    char made[FSI_PATHSIZE];
    memcpy(made, dst->fullpath, sizeof made);
    FSI_getpathid(made, FSI_nullstr, 0, dst);
    // Nobody opens the copy before it is complete.
    NsHold h;
    bool held = ns_hold(req, dst, NS_DENYALL, &h) == 0;
    // undo releases h in every case, so a hold that was not obtained must at least be zeroed.
    if (!held)
        memset(&h, 0, sizeof h);
    // Common way out for failures after the create: lets go of the hold and the descriptor, looks
    // the path up afresh, purges the unfinished file, marks dst as missing and returns -1 for the
    // caller to pass on.
    auto undo = [&](uint32_t status, int cls, int code) {
        ns_release(&h);
        if (fid)
            FSI_close(fid);
        FSI_pathid again;
        if (FSI_getpathid(made, FSI_nullstr, 0, &again) == 0 && again.xs.valid)
            FSI_purge(&again);
        dst->xs.valid = 0;
        replace_error(status, cls, code);
        return -1;
    };
    if (!held)
        return undo(0xC0000043, 1, 32);
    if (copy_fault("copy") || FSI_copyfile(src, dst, 3, 0) != 0)
        return undo(0xC0000022, 1, 5);
    // The data has to be on disk before success is reported, since a move removes its source on
    // the strength of it.
    if (copy_fault("fsync") || FSI_fsync(fid) != 0)
        return undo(0xC0000022, 1, 5);
    FSI_close(fid);
    // Cleared so that an undo after a failed set_meta does not close the descriptor a second time.
    fid = nullptr;
    FSI_getpathid(made, FSI_nullstr, 0, dst);
    if (keep) {
        bool ok = true;
        set_meta(dst, before, &ok);
        if (!ok)
            return undo(0xC0000022, 1, 5);
    } else {
        setdosattr(dst, DOSATTR_ARCHIVE);
        // An attribute that could not be set does not fail the copy. The error must be cleared,
        // because copy_command judges the outcome by error_set.
        seterror(0, 0, 0);
    }
    ns_release(&h);
    FSI_getpathid(made, FSI_nullstr, 0, dst);
    return 0;
}

// Refuses with the error set if the source is open, or if an existing target is read-only, hidden,
// system or open. dst may be null or not exist; then only the source is checked.
extern "C" int copy_check(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst) {
    if (open_at_all(req, src)) {
        replace_error(0xC0000043, 1, 32);
        return -1;
    }
    if (dst && dst->xs.valid) {
        FSI_attrblk b{};
        if (FSI_getattr(dst, 0x474, &b) == 0 &&
            (b.attr & (FSI_AT_RDONLY | FSI_AT_HIDDEN | FSI_AT_SYSTEM))) {
            replace_error(0xC0000022, 2, 1);
            return -1;
        }
        if (open_at_all(req, dst)) {
            replace_error(0xC0000043, 1, 32);
            return -1;
        }
    }
    return 0;
}

// Copies one file or a whole tree. removing becomes 1 just before the first source is deleted: a
// failure while it is 0 leaves the sources untouched, while after that the copies are complete and
// stay even if a source could not be removed.
int copy_walk(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst, int move, int *count,
              int *removing) {
    *removing = 0;
    struct stat before = native_stat(src);
    if (!is_dir(*src)) {
        if (copy_check(req, src, dst) != 0)
            return -1;
        NsHold h;
        if (ns_hold(req, src, move ? NS_DENYALL : NS_DENYWRITE, &h) != 0)
            return -1;
        // The hold on the source lasts over the copy and the purge that follows, so nobody can
        // change the file between the two.
        int r = dst->xs.valid ? overwrite(req, src, dst, 0) : copy_file(req, src, dst, move);
        if (r == 0) {
            ++*count;
            if (move) {
                *removing = 1;
                if (copy_fault("delete") || FSI_purge(src) != 0) {
                    replace_error(0xC0000022, 1, 5);
                    r = -1;
                }
            }
        }
        ns_release(&h);
        return r;
    }
    CopyWalk w{req, dst->fullpath, dst->xs.st.st_dev, dst->xs.st.st_ino, move, count, {}, {}};
    // The walk uses a private copy of the target path, so it does not depend on the caller's path
    // id keeping its contents.
    char dtop[FSI_PATHSIZE];
    memcpy(dtop, dst->fullpath, sizeof dtop);
    w.dst = dtop;
    if (walk_tree(req, src->fullpath, copy_step, &w) != 0) {
        undo_made(w.made);
        // Makes sure that a failed walk leaves an error behind, since copy_command looks at the
        // error and not at this result.
        if (!error_set(req))
            seterror(0xC0000022, 1, 5);
        return -1;
    }
    if (!move)
        return 0;
    // Every file is copied: the directories take their sources' times and owners (after their
    // contents, which change the times), then the sources go.
    bool ok = true;
    // Files already received their owner, mode and times in copy_file; only the directories made
    // here are left.
    for (size_t i = w.made.size(); i-- > 0;) {
        if (!w.made[i].dir)
            continue;
        FSI_pathid p;
        if (FSI_getpathid(w.made[i].path.c_str(), FSI_nullstr, 0, &p) == 0)
            set_meta(&p, w.made[i].src, &ok);
    }
    // The target's top directory was made by a caller or existed before, so it is not in made and
    // takes the status saved at the start.
    FSI_pathid top;
    if (FSI_getpathid(dtop, FSI_nullstr, 0, &top) == 0)
        set_meta(&top, before, &ok);
    // This is the last point at which a move can be taken back: no source has been removed yet.
    if (!ok) {
        undo_made(w.made);
        replace_error(0xC0000022, 1, 5);
        return -1;
    }
    *removing = 1;
    // The walk did not report the top. Put first, it is removed last, because remove_sources runs
    // backwards: a, a/b, a/b/f go as f, b, a.
    w.sources.insert(w.sources.begin(), Made{src->fullpath, true, {}});
    if (remove_sources(req, w.sources) != 0)
        return -1;
    return 0;
}

extern "C" int copy_tree(SmbRequest *req, FSI_pathid *src, FSI_pathid *dst, int move, int *count) {
    int removing = 0;
    return copy_walk(req, src, dst, move, count, &removing);
}

extern "C" int copy_entry(SmbRequest *req, const char *srcdir, const char *dstdir, const char *name,
                          int move, int *count) {
    // These two names count as done, so a caller can pass on a raw directory listing.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    char s[SRV_PATHSIZE], d[SRV_PATHSIZE];
    if (!join(s, srcdir, name) || !join(d, dstdir, name))
        return too_long() ? 0 : -1;
    FSI_pathid sp, dp;
    if (FSI_getpathid(s, FSI_nullstr, 0, &sp) != 0 || !sp.xs.valid ||
        FSI_getpathid(d, FSI_nullstr, 0, &dp) < 0) {
        replace_error(0xC0000022, 1, 5);
        return -1;
    }
    // copy_walk expects the target directory to exist, so a missing one is made first and looked
    // up again; its device and inode then serve the check for a copy into itself.
    if (is_dir(sp) && !dp.xs.valid) {
        SUBJECT_CONTEXT *subj = subject_of(req);
        int mk = 0;
        uid_t uid = subj ? uid_t(subj->Token->Uid) : 0;
        gid_t gid = srv_param(SC_UNIXGROUPS, 0) && subj ? gid_t(subj->Token->Gid) : atr_to_grp(0);
        if (FSI_mkdir(&dp, mode_t(srv_param(SC_UNIXDIRECTORYPERMS, 0775)), uid, gid, &mk) != 0) {
            replace_error(0xC0000022, 1, 5);
            return -1;
        }
        FSI_getpathid(d, FSI_nullstr, 0, &dp);
    }
    return copy_tree(req, &sp, &dp, move, count);
}

// ---- COPY and MOVE -----------------------------------------------------------------------------

namespace {

// One string of the byte area: format 0x04, then ASCII or (aligned) Unicode text terminated
// inside the area, converted to the server's code set.
bool take_string(SmbRequest *req, unsigned char **pos, unsigned char *end, char *out, size_t size) {
    // Works on a local pointer; the caller's position moves on only when the string was taken
    // completely.
    unsigned char *p = *pos;
    if (p >= end || *p != 0x04)
        return false;
    p++;
    if (req->flags2 & SMB_FLAGS2_UNICODE) {
        // Unicode text starts at an even offset from the start of the request: a string at offset
        // 45 is read from 46.
        if (((p - req->request) & 1) && p < end)
            p++;
        unsigned char *q = p;
        while (q + 1 < end && (q[0] || q[1]))
            q += 2;
        size_t units = size_t(q - p) / 2;
        // Refuses text without a terminator inside the area and text that would not fit. With the
        // callers' SRV_PATHSIZE buffers, wide then has room for the units and the terminator.
        if (q + 1 >= end || units >= size / 2)
            return false;
        uint16_t wide[SRV_PATHSIZE / 2 + 1];
        for (size_t i = 0; i <= units; i++)
            wide[i] = smb_get16(p + 2 * i);
        uint32_t used = 0;
        if (InplaceUnicodeToMbsChar(wide, &used) != 0)
            return false;
        // The conversion worked in place, so wide now holds the text in the server's code set and
        // is read as bytes.
        int n = snprintf(out, size, "%s", reinterpret_cast<char *>(wide));
        if (n < 0 || size_t(n) >= size)
            return false;
        *pos = q + 2;
        return true;
    }
    unsigned char *z = static_cast<unsigned char *>(memchr(p, 0, size_t(end - p)));
    if (!z || size_t(z - p) >= size)
        return false;
    memcpy(out, p, size_t(z - p) + 1);
    if (ClientToServerCodeSetConv(out, req->name2) != 0)
        return false;
    *pos = z + 1;
    return true;
}

bool has_wild(const char *s) {
    return strpbrk(s, "*?") != nullptr;
}

// path is the share root itself (root with or without its trailing separators).
bool is_root(const char *path, const char *root) {
    // Trailing slashes are ignored but a lone "/" is kept, so root "/srv/x/" matches path
    // "/srv/x". A null or empty root matches nothing.
    size_t r = root ? strlen(root) : 0;
    while (r > 1 && root[r - 1] == '/')
        r--;
    return r > 0 && strlen(path) == r && strncmp(path, root, r) == 0;
}

// inner lies inside outer, whole components compared.
bool inside(const char *inner, const char *outer) {
    size_t n = strlen(outer);
    // The character after the prefix decides: "/a/bc" is not inside "/a/b", but "/a/b/c" and
    // "/a/b" itself are.
    return strncmp(inner, outer, n) == 0 && (inner[n] == '/' || inner[n] == 0);
}

// The rights of mask on a tree connection.
bool tree_allows(SmbRequest *req, TreeConnect *tp, uint32_t mask) {
    // treeaccess reads the tree from the request, so the tree is swapped in for the call and put
    // back before returning.
    TreeConnect *own = req->tree;
    req->tree = tp;
    bool ok = treeaccess(req, mask) != 0;
    req->tree = own;
    return ok;
}

struct CopyCmd {
    SmbRequest *req;
    SUBJECT_CONTEXT *subj;
    bool move;
    uint16_t openfunc, flags;
    TreeConnect *ttree;
    const char *troot;
    int count = 0;
    // Client form of the path at which the command stopped; it stays empty if no entry failed.
    char failed[SRV_PATHSIZE] = {};
};

// The target checks: the target tree's rights and the ACL.
bool target_checks(CopyCmd &c, FSI_pathid *t, bool dir) {
    // The share's rights come first, then the ACL, and both must allow the target mask. A refusal
    // by the ACL reports its own status if it gave one.
    if (!tree_allows(c.req, c.ttree, kTargetMask)) {
        seterror(0xC0000022, 1, 5);
        return false;
    }
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    if (!accesscheckaudit(t->fullpath, t, c.subj, kTargetMask, dir, &SepFileMapping, nullptr,
                          &granted, &st, audit)) {
        seterror(st ? uint32_t(st) : 0xC0000022, 1, 5);
        return false;
    }
    return true;
}

bool make_target_dir(CopyCmd &c, FSI_pathid *t) {
    uid_t uid = uid_t(c.subj->Token->Uid);
    gid_t gid = srv_param(SC_UNIXGROUPS, 0) ? gid_t(c.subj->Token->Gid) : atr_to_grp(0);
    int mk = 0;
    char made[FSI_PATHSIZE];
    memcpy(made, t->fullpath, sizeof made);
    if (FSI_mkdir(t, mode_t(srv_param(SC_UNIXDIRECTORYPERMS, 0775)), uid, gid, &mk) != 0) {
        replace_error(0xC0000034, 1, 2);
        return false;
    }
    FSI_getpathid(made, FSI_nullstr, 0, t);
    if (srv_param(SC_FORCEDIRECTORYACL, 1)) {
        NTSTATUS st =
            AclAssignSD(t->fullpath, t, nullptr, c.subj, nullptr, TRUE, &SepFileMapping, FALSE);
        if (st != 0) {
            // A directory that could not be given its security descriptor is taken away again
            // instead of being left without one.
            FSI_rmdir(t);
            replace_error(uint32_t(st), 1, 5);
            return false;
        }
    }
    return true;
}

// One file source into its target path. 0 or -1 with the error set.
int copy_one(CopyCmd &c, FSI_pathid *sp, const char *tpath) {
    SmbRequest *req = c.req;
    FSI_pathid tp;
    if (FSI_getpathid(tpath, sharerelpath_root(c.troot, tpath), name_mode(req), &tp) < 0) {
        seterror(0xC000003A, 1, 3);
        return -1;
    }
    NsHold sh;
    // Held until the source is copied and, for a move, removed; each way out below releases it.
    if (ns_hold(req, sp, c.move ? NS_DENYALL : NS_DENYWRITE, &sh) != 0) {
        replace_error(0xC0000098, 1, 32);
        return -1;
    }
    int r = 0;
    if (!tp.xs.valid) {
        // A copy may create a missing target only if bit 0x10 of openfunc is set; a move does not
        // need the bit.
        if (!c.move && !(c.openfunc & 0x10)) {
            seterror(0xC0000034, 1, 2);
            r = -1;
        } else if (!target_checks(c, &tp, false)) {
            r = -1;
        } else {
            r = copy_file(req, sp, &tp, c.move ? 1 : 0);
        }
    } else if (tp.xs.st.st_dev == sp->xs.st.st_dev && tp.xs.st.st_ino == sp->xs.st.st_ino) {
        // Source and target are the same file, for instance through a second name. Overwriting
        // would destroy the data being read, so it counts as done and is left alone, also on a
        // move.
        ns_release(&sh);
        c.count++;
        return 0; // the file itself
    } else {
        uint8_t ua[2] = {0, 0};
        uint16_t attr = 0;
        // The first test that fails decides the error, and nothing is written until the whole
        // chain has passed.
        if (!target_checks(c, &tp, is_dir(tp))) {
            r = -1;
        } else if (!audit_deleteaccess(&tp, c.subj, 1, 0x80, ua)) {
            replace_error(0xC0000022, 1, 5);
            r = -1;
        } else if (getdosattr(&tp, &attr) != 0) {
            replace_error(0xC0000001, 2, 1);
            r = -1;
        } else if (attr & (DOSATTR_RDONLY | DOSATTR_HIDDEN | DOSATTR_SYSTEM)) {
            seterror(0xC0000022, 1, 5);
            r = -1;
        } else if (open_at_all(req, &tp)) {
            seterror(0xC0000098, 1, 32);
            r = -1;
        } else if ((c.openfunc & 3) == 0) {
            // The low two bits of openfunc choose what happens to an existing target: 0 refuses, 1
            // appends on a copy, and other values overwrite. A move refuses on 0 too but never
            // appends.
            seterror(0x40000000, 1, 80);
            r = -1;
        } else {
            r = overwrite(req, sp, &tp, !c.move && (c.openfunc & 3) == 1);
        }
    }
    if (r == 0) {
        if (!c.move) {
            FSI_pathid again;
            if (FSI_getpathid(tpath, FSI_nullstr, 0, &again) == 0 && again.xs.valid) {
                FSI_attrblk b{};
                // The mask names the read-only attribute and the zeroed value clears it, so the
                // finished copy is writable.
                b.mask = FSI_AM_RDONLY;
                FSI_setattr(&again, &b);
            }
        } else if (copy_fault("delete") || FSI_purge(sp) != 0) {
            // The purge may have failed because the source is read-only, so the attribute is
            // cleared and the purge tried once more. If that fails as well, the copy stays.
            FSI_attrblk b{};
            b.mask = FSI_AM_RDONLY;
            if (FSI_setattr(sp, &b) != 0 || FSI_purge(sp) != 0) {
                replace_error(0xC0000022, 1, 5);
                r = -1;
            }
        }
    }
    ns_release(&sh);
    if (r == 0)
        c.count++;
    return r;
}

void copy_reply(CopyCmd &c) {
    SmbRequest *req = c.req;
    req->rwordcount = 1;
    req->rwords[0] = uint16_t(c.count);
    bool failed = error_set(req);
    if (!failed) {
        smb_putwords();
        req->wp += 2;
        return;
    }
    // A failure still tells the client how far it got and which file failed.
    unsigned char *h = req->reply;
    unsigned char *w = req->wordcount;
    unsigned char *limit = h + req->replysize;
    // Room for the word count, the one word and the byte count, 1 + 2 + 2 bytes; with less than
    // that no block can be built.
    if (!w || w + 5 > limit)
        return;
    w[0] = 1;
    smb_put16(w + 1, uint16_t(c.count));
    size_t n = c.failed[0] ? strlen(c.failed) + 1 : 0;
    // A name that does not fit is left out, but the client still gets the count.
    if (w + 5 + n > limit)
        n = 0;
    // For "\A.TXT", 6 characters and the terminator, the byte count is 7 and the block at w is 12
    // bytes long.
    smb_put16(w + 3, uint16_t(n));
    if (n)
        memcpy(w + 5, c.failed, n);
    smb_put16(h + 24, req->tid);
    uint32_t len = uint32_t(w + 5 + n - h);
    req->replylen = len;
    sendreply(req, h, len, 0);
}

void note_failure(CopyCmd &c, const char *full) {
    const char *rel = sharerelpath(c.req, full);
    snprintf(c.failed, sizeof c.failed, "\\%s", rel);
    todospath(c.req, c.failed);
}

// Runs in stages: resolve both trees and paths, check or make the target, collect the sources,
// then copy them one by one until the first failure. Returns in the early stages leave just an
// error; after the loop copy_reply also reports the count.
void copy_command(SmbRequest *req, bool move) {
    copy_faultreset();
    SUBJECT_CONTEXT *subj;
    const char *root;
    if (!subject_and_root(req, &subj, &root))
        return;
    CopyCmd c{req, subj, move, req->words[1], req->words[2], req->tree, nullptr};
    uint16_t tid2 = req->words[0];
    // The request's own TID or 0xFFFF keeps the target in the source's tree. Any other must be in
    // the session's tree map and have a root.
    if (tid2 != req->tid && tid2 != 0xFFFF) {
        void *o = req->session && req->session->treemap ? PtrMap.getptr(req->session->treemap, tid2)
                                                        : MAP_NONE;
        if (o == MAP_NONE || !o || !tree_root(static_cast<TreeConnect *>(o))) {
            seterror(0xC00000BB, 1, 50);
            return;
        }
        c.ttree = static_cast<TreeConnect *>(o);
    }
    c.troot = tree_root(c.ttree);
    uint16_t bc = 0;
    unsigned char *pos = smb_bytes(req, &bc);
    unsigned char *end = pos + bc;
    char sclient[SRV_PATHSIZE], tclient[SRV_PATHSIZE];
    if (!take_string(req, &pos, end, sclient, sizeof sclient) ||
        !take_string(req, &pos, end, tclient, sizeof tclient)) {
        seterror(0xC000000D, 2, 1);
        return;
    }
    size_t tl = strlen(tclient);
    // "\DIR\" becomes "\DIR", while a single separator stays, since it names the share root.
    while (tl > 1 && (tclient[tl - 1] == '\\' || tclient[tl - 1] == '/'))
        tclient[--tl] = 0;
    if (has_wild(tclient)) {
        seterror(0xC000003B, 1, 2);
        return;
    }
    char spath[SRV_PATHSIZE], tpath[SRV_PATHSIZE];
    // Each path is built on its own share's root, because the target may lie in another tree.
    if (buildpath(req, sclient, spath, root) != 0 || buildpath(req, tclient, tpath, c.troot) != 0)
        return;
    // Names without a leading separator lie in the share roots. The source root itself is no
    // entry: its directory would lie outside the share.
    if (is_root(spath, root)) {
        seterror(0xC0000039, 2, 4);
        return;
    }
    bool tree = c.flags & 0x20;
    FSI_pathid tp;
    int rc = FSI_getpathid(tpath, sharerelpath_root(c.troot, tpath), name_mode(req), &tp);
    if (rc < 0) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    bool texists = rc == 0 && tp.xs.valid;
    if (!texists) {
        // Bit 0x20 asks for a tree copy and 0x02 says that the target is a directory; a tree goes
        // to a missing target only when both are set.
        if (tree && !(c.flags & 0x02)) {
            seterror(0xC0000103, 1, 2);
            return;
        }
        if (!target_checks(c, &tp, c.flags & 0x02))
            return;
        if (c.flags & 0x02) {
            if (move && !tree) {
                seterror(0xC0000034, 1, 2);
                return;
            }
            if (!make_target_dir(c, &tp))
                return;
            texists = true;
        }
    } else {
        if (!target_checks(c, &tp, is_dir(tp)))
            return;
        // An existing target has to be what the flags claim: a regular file for 0x01, a directory
        // for 0x02 or 0x20.
        if (((c.flags & 0x01) && !is_reg(tp)) || ((c.flags & 0x22) && !is_dir(tp))) {
            seterror(0xC0000034, 1, 2);
            return;
        }
    }
    bool tdir = texists && is_dir(tp);
    char tfull[FSI_PATHSIZE];
    memcpy(tfull, tp.fullpath, sizeof tfull);

    // The source directory and the entries to take.
    char sdir[SRV_PATHSIZE];
    const char *slash = strrchr(spath, '/');
    size_t dn = slash == spath ? 1 : size_t(slash - spath);
    memcpy(sdir, spath, dn);
    sdir[dn] = 0;
    const char *pattern = slash + 1;
    FSI_pathid dp;
    rc = FSI_getpathid(sdir, sharerelpath(req, sdir), name_mode(req), &dp);
    if (rc < 0 || (rc == 0 && dp.xs.valid && !is_dir(dp))) {
        seterror(0xC0000039, 1, 3);
        return;
    }
    if (rc != 0 || !dp.xs.valid) {
        seterror(0xC000003A, 1, 3);
        return;
    }
    struct Entry {
        std::string full, shown;
    };
    // Collected completely before the first copy, so files that the command creates in the same
    // directory are not taken as sources in turn.
    std::vector<Entry> entries;
    bool wild = has_wild(pattern);
    if (wild) {
        SearchTable *t =
            req->session ? static_cast<SearchTable *>(req->session->searchtab) : nullptr;
        DirSearch *s = dirsearch_open(t, &dp, name_mode(req));
        if (!s) {
            replace_error(0xC0000022, 2, 4);
            return;
        }
        MatchFunc match = (req->flags2 & 0x0001) ? dosmatch : fcbmatch;
        char name[DIRSEARCH_NAMESIZE];
        FSI_pathid ep;
        for (;;) {
            dirsearch_next(s, name, &ep, match, pattern, nullptr);
            if (!name[0])
                break;
            if (is_dir(ep))
                continue;
            uint16_t a = 0;
            if (getdosattr(&ep, &a) != 0) {
                // An entry whose attributes cannot be read is passed over; its error must not make
                // the whole command look failed.
                seterror(0, 0, 0);
                continue;
            }
            // A wildcard leaves out hidden files for both commands, and system files for a copy
            // but not for a move. A name given in full is not filtered.
            if ((a & DOSATTR_HIDDEN) || ((a & DOSATTR_SYSTEM) && !move))
                continue;
            entries.push_back({ep.fullpath, name});
        }
        dirsearch_close(s);
    } else {
        FSI_pathid ep;
        if (FSI_getpathid(spath, sharerelpath(req, spath), name_mode(req), &ep) != 0 ||
            !ep.xs.valid) {
            seterror(0xC0000034, 1, 2);
            return;
        }
        entries.push_back({ep.fullpath, pattern});
    }
    ACCESS_MASK smask = move ? kMoveSource : kCopySource;
    for (const Entry &e : entries) {
        FSI_pathid sp;
        // A source that has vanished since it was listed is skipped without an error.
        if (FSI_getpathid(e.full.c_str(), sharerelpath(req, e.full.c_str()), 0, &sp) != 0 ||
            !sp.xs.valid)
            continue;
        ACCESS_MASK granted = 0;
        NTSTATUS st = 0;
        uint8_t audit[2] = {0, 0};
        if (!treeaccess(req, smask)) {
            seterror(0xC0000022, 1, 5);
        } else if (!accesscheckaudit(sp.fullpath, &sp, subj, smask, is_dir(sp), &SepFileMapping,
                                     nullptr, &granted, &st, audit)) {
            seterror(st ? uint32_t(st) : 0xC0000022, 1, 5);
        } else if (Filedata_notopen(sp.xs.st.st_dev, sp.xs.st.st_ino, 0, tree_key(req->tree),
                                    req->pid) == -1) {
            seterror(0xC0000098, 1, 32);
        } else if (is_dir(sp)) {
            FSI_pathid tt = tp;
            if (!texists) {
                if (target_checks(c, &tt, true) && make_target_dir(c, &tt))
                    texists = tdir = true;
            } else if (!tdir) {
                seterror(0xC0000103, 1, 267);
            }
            // Refuses a target at or below the source before anything is copied, since the walk
            // would otherwise run into its own output.
            if (!error_set(req) && inside(tfull, sp.fullpath))
                seterror(0xC00000BA, 1, 267);
            if (!error_set(req)) {
                // Looked up again so that copy_walk gets the current device and inode of a target
                // directory that may just have been made.
                FSI_getpathid(tfull, FSI_nullstr, 0, &tt);
                int removing = 0;
                copy_walk(req, &sp, &tt, move ? COPY_MOVE : 0, &c.count, &removing);
            }
            if (error_set(req))
                note_failure(c, sp.fullpath);
            // A directory is the only source: wildcards leave directories out, so one gets here
            // only by its full name.
            break;
        } else {
            char target[SRV_PATHSIZE];
            if (tdir) {
                if (!join(target, tfull, e.shown.c_str())) {
                    too_long();
                    note_failure(c, sp.fullpath);
                    break;
                }
            } else {
                // Without a target directory each source goes to the same file, so with the append
                // setting several matches are joined there in the order they were found.
                strcpy(target, tfull);
            }
            copy_one(c, &sp, target);
            // accesscheckaudit recorded refusals only, so the granted access to the source is put
            // on record here.
            auditobject(subj, &sp, audit, smask, granted, 1);
        }
        // The first failure ends the command. Files done before it stay copied or moved and are
        // included in the count sent back.
        if (error_set(req)) {
            note_failure(c, sp.fullpath);
            break;
        }
    }
    copy_reply(c);
}

} // namespace

void smb_copy(SmbRequest *req) {
    copy_command(req, false);
}

void smb_move(SmbRequest *req) {
    copy_command(req, true);
}
