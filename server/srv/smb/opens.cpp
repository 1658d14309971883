// Open and create commands. open_file is the one road to an open object for OPEN_ANDX and the
// transaction and NT create commands; the core commands take shorter roads of their own. Every
// failure undoes the registration it made, and only a file the failing call created is removed.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/names.h"
#include "core/ntstatus.h"
#include "ledger/ledger.h"
#include "secstore/acl.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/dosattr.h"
#include "srvsmb/entry.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/fwdreq.h"
#include "srvsmb/namedpipe.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/unixperm.h"
#include "core/scnts.h"

namespace {

// The S_IFMT type codes in octal. A type is a value, not a flag, so the mask has to come first:
// mode 0100644 & 0170000 gives 0100000, a regular file, and 0040755 gives 0040000, a directory.
constexpr uint32_t kTypeMask = 0170000, kRegType = 0100000, kDirType = 0040000, kFifoType = 0010000,
                   kChrType = 0020000;
constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr uint32_t kDelete = 0x10000;

// Tests the stat data held in the path id and makes no new lookup, so the answer is as old as the
// last FSI_getpathid on p.
bool is_dir(const FSI_pathid &p) {
    return (p.xs.st.st_mode & kTypeMask) == kDirType;
}

// The oplock a core command asks for in its header: 2 batch, 1 exclusive, 0 none.
int header_oplock(const SmbRequest *req) {
    // Batch wins when both bits are set: flags 0x60 give 2.
    return req->flags & 0x40 ? 2 : req->flags & 0x20 ? 1 : 0;
}

// A granted oplock shows in the reply header when the client asked for it.
void grant_header(SmbRequest *req, int granted) {
    // The granted level and the asked-for bit must both match. A client that set just 0x40 and was
    // given an exclusive oplock (level 1) sees no bit in the reply. Byte 9 of the SMB header is
    // its flags byte.
    if (granted == 2 && (req->flags & 0x40))
        req->reply[9] |= 0x40;
    else if (granted == 1 && (req->flags & 0x20))
        req->reply[9] |= 0x20;
}

// The path of a core command: a format-0x04 string (smb_parse checked its terminator).
const char *core_path(SmbRequest *req) {
    // Returns a pointer into the parsed request, so the string lives as long as req does. On
    // nullptr the error is already set and the caller just returns.
    if (req->nelems < 1 || req->elems[0].format != 4 || !req->elems[0].data) {
        seterror(0xC000000D, 2, 1);
        return nullptr;
    }
    return req->elems[0].data;
}

// DOS times count in steps of two seconds, so the converted time is rounded up to an even value,
// as open_eventime does.
uint32_t reply_time(time_t t) {
    return open_eventime(uint32_t(convert_time(1, t)));
}

// Saturates instead of wrapping for the 32-bit size fields of the replies: a 5 GiB file reports
// 0xFFFFFFFF, not 1 GiB.
uint32_t size32(uint64_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

// Truncates a file in place to zero bytes and replaces its DOS attributes; the owner and the
// permission bits stay (write bits dropped for a read-only file).
int truncate_in_place(OpenFile *of, FSI_pathid *p, uint16_t attrs) {
    // The data goes first. If setdosattr then fails, the file is already empty, so a caller must
    // finish every check that can refuse the request before it comes here.
    if (fo_truncate(of, 0) != 0)
        return -1;
    // 0x27 keeps the read-only, hidden, system and archive bits and drops the rest, such as the
    // directory bit 0x10.
    if (setdosattr(p, uint16_t(attrs & 0x27)) != 0)
        return -1;
    // 07555 clears the three write bits and leaves the others: 0644 becomes 0444. The mode comes
    // from the stat data in p, and the result of the fchmod does not affect the return value.
    if ((attrs & DOSATTR_RDONLY) && of->fh)
        FSI_fchmod(of->fh, mode_t(p->xs.st.st_mode & 07555));
    return 0;
}

// A directory that cannot be opened counts as not empty, so superseding it is refused. The scan
// stops at the first entry other than "." and "..".
bool dir_empty(const char *path) {
    DIR *d = opendir(path);
    if (!d)
        return false;
    bool empty = true;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

// Turns the failure of FSI_setextattr into the client's error. errno is consulted only when
// FSI_errno is 0, and the value is copied first so that every test sees the same one.
void ea_error() {
    int e = FSI_errno;
    if (e == FSIE_NOMEM || (e == 0 && errno == ENOMEM))
        replace_error(0xC0000205, 2, 89);
    else if (e == FSIE_BADEA)
        replace_error(0xC0000053, 1, 276);
    else if (e == FSIE_NOTSUP)
        replace_error(0xC000004F, 1, 282);
    else
        replace_error(0xC0000001, 2, 1);
}

// The open state shared by the steps of open_file.
struct OpenState {
    // The request, the result and the subject are borrowed from the caller. check_existing may
    // lower b->ntaccess, and the caller then sees the changed request.
    SmbRequest *req;
    OpenRequest *b;
    OpenResult *q;
    SUBJECT_CONTEXT *subj;
    // p carries the device and inode that open_release needs, so it must keep describing the
    // object that was registered.
    FSI_pathid p;
    char path[SRV_PATHSIZE];
    bool fcb;
    bool created = false; // this call made the file
    // of, fid and tableid together are the registration. nullptr and -1 mean that there is none,
    // and fail() decides by these two whether open_release is called. Pipes and print jobs leave
    // both unset.
    OpenFile *of = nullptr;
    int fid = -1;
    uint32_t tableid = uint32_t(-1);
    uint8_t audit[2] = {0, 0};
    ACCESS_MASK granted = 0;
    // Set when an existing file is to be emptied but still holds its old data. open_file carries
    // the truncation out as its last step.
    bool zerotrunc = false;
    int oplock = 0;

    // Undoes the registration and, for a file this call made, the file.
    int fail() {
        // The registration is released before the file is removed. Resetting of and fid afterwards
        // keeps a second call from releasing them twice.
        if (of || fid != -1)
            open_release(of, tableid, fid, p.xs.st.st_dev, p.xs.st.st_ino);
        of = nullptr;
        fid = -1;
        // created is set by create_file after open_new succeeded, so a file that was there before
        // is not purged. The name is looked up again into a separate id, and if that lookup fails
        // nothing is removed.
        if (created) {
            FSI_pathid again;
            if (FSI_getpathid(p.fullpath, FSI_nullstr, 0, &again) == 0)
                FSI_purge(&again);
        }
        q->fid = 0xFFFF;
        return -1;
    }
};

int wanted_oplock(const OpenRequest *b) {
    return b->flags & OPENF_BATCH ? 2 : b->flags & OPENF_EXCLUSIVE ? 1 : 0;
}

// Must run after q->action has its base value, because it adds a bit to it: a created file (2)
// with an oplock becomes 0x8002. The header bit follows separately and depends on what the request
// header asked for.
void note_oplock(OpenState &s) {
    if (s.oplock) {
        s.q->action |= 0x8000;
        grant_header(s.req, s.oplock);
    }
}

// Steps 7-8 for an existing object: the tree and the object's ACL grant the NT access.
bool check_existing(OpenState &s) {
    OpenRequest *b = s.b;
    if (!treeaccess(s.req, b->ntaccess)) {
        seterror(0xC0000022, 1, 5);
        return false;
    }
    // For NT creates the privilege check can take rights out of desired and put them into pre. The
    // ACL is then asked for what is left, with pre handed in as already held. When nothing is left
    // the ACL is not consulted and pre becomes the granted mask.
    ACCESS_MASK desired = b->ntaccess, pre = 0;
    if (b->ntcreate)
        SepCheckBackupRestorePrivilege(&desired, &pre, b->createopts, s.subj, b->privword);
    NTSTATUS st = 0;
    if (desired && !accesscheckaudit(s.p.fullpath, &s.p, s.subj, desired, is_dir(s.p),
                                     &SepFileMapping, &pre, &s.granted, &st, s.audit)) {
        // An FCB open (mode 0xFF) that is refused its full access gets a second try with read
        // alone. On success b->ntaccess is lowered too, so that the audit record shows the access
        // really asked of the ACL.
        if (s.fcb && accesscheckaudit(s.p.fullpath, &s.p, s.subj, kGenericRead, is_dir(s.p),
                                      &SepFileMapping, nullptr, &s.granted, &st, s.audit)) {
            b->ntaccess = kGenericRead;
            return true;
        }
        seterror(st ? uint32_t(st) : 0xC0000022, 1, 5);
        return false;
    }
    if (!desired)
        s.granted = pre;
    return true;
}

// Step 8 for a file to be created: the parent grants adding a file (or a directory).
bool check_parent(OpenState &s, bool dir) {
    // On a directory, 2 is the right to add a file and 4 the right to add a subdirectory. The same
    // bit is asked of the tree and of the parent's ACL.
    ACCESS_MASK need = dir ? 4 : 2;
    if (!treeaccess(s.req, need)) {
        seterror(0xC0000022, 1, 5);
        return false;
    }
    ACCESS_MASK desired = need, pre = 0;
    if (s.b->ntcreate) {
        // When the privileges cover the whole right, desired drops to 0 and the parent is not even
        // looked up.
        SepCheckBackupRestorePrivilege(&desired, &pre, s.b->createopts, s.subj, s.b->privword);
        if (!desired)
            return true;
    }
    char parent[SRV_PATHSIZE];
    FSI_pathid dp;
    // A parent that cannot be derived or resolved is answered as access denied, not as a missing
    // path.
    if (!parent_of(s.p.fullpath, parent, sizeof parent) ||
        FSI_getpathid(parent, FSI_nullstr, 0, &dp) != 0) {
        seterror(0xC0000022, 1, 5);
        return false;
    }
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    if (!accesscheckaudit(parent, &dp, s.subj, desired, TRUE, &SepFileMapping, &pre, &granted, &st,
                          audit)) {
        seterror(st ? uint32_t(st) : 0xC0000022, 1, 5);
        return false;
    }
    return true;
}

// Step 9: a named pipe on the IPC share.
int open_pipe(OpenState &s) {
    OpenRequest *b = s.b;
    // The low two bits of openfunc say what to do with an existing object, and 0 means fail. A
    // pipe open attaches to a pipe that is already there, so a create-only request is refused.
    if ((b->openfunc & 3) == 0) {
        seterror(0xC0000024, 2, 4);
        return -1;
    }
    // Relies on open_resolve having matched the prefix, which is why this is called for OPEN_PIPE
    // alone. A pipe called lsarpc is checked against the ACL of "/$IPC/lsarpc", already in lower
    // case.
    const char *name = s.path + strlen(OPEN_PIPEPREFIX);
    char acl[SRV_PATHSIZE + 8];
    snprintf(acl, sizeof acl, "/$IPC/%s", name);
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    if (!accesscheck(acl, nullptr, s.subj, b->ntaccess, FALSE, &SepFileMapping, nullptr, &granted,
                     &st, s.audit)) {
        seterror(st ? uint32_t(st) : 0xC0000022, 1, 5);
        return -1;
    }
    // The ACL check stands before this call, so a refused client does not touch the pipe.
    OpenFile *of = fo_pipeopen(name, uint32_t(s.q->access) | FO_PIPEMODE);
    if (!of)
        return -1;
    // The object gets its FID by being put into the tree's file map. If there is no map or no free
    // slot, the handle is closed here, because s.of is not set and fail() would not know about the
    // pipe.
    void *map = tree_filemap(s.req->tree);
    int fid = map ? open_mapops->putptr(map, of) : -1;
    if (fid < 0) {
        FileHandle *h = fo_handle(of, nullptr);
        if (h)
            fo_close(h);
        seterror(0xC00000AD, 2, 1);
        return -1;
    }
    of->owner = s.req->pid;
    of->uid = request_uid(s.req);
    auditopen(s.subj, of, s.audit, b->ntaccess, granted, acl);
    uint16_t state = np_state(of);
    s.q->fid = uint16_t(fid);
    s.q->action = 1;
    s.q->devstate = state;
    if (b->flags & OPENF_INFO)
        s.q->filetype = state & NPS_TYPEMSG ? 2 : 1;
    s.q->extra = 1;
    return 0;
}

// Step 2: a print job on a print queue share.
int open_printjob(OpenState &s) {
    SmbRequest *req = s.req;
    OpenRequest *b = s.b;
    char acl[64];
    const char *share = tree_sharename(req->tree);
    // Print rights hang on the share and not on a file: a share named laser is checked as
    // "/print/laser". A subject without a token is checked with an empty user name.
    snprintf(acl, sizeof acl, "/print/%s", share ? share : "");
    const char *user = s.subj->Token ? s.subj->Token->LoginName : "";
    if (!PrintAccessCheck(1, 8, user, acl, nullptr, nullptr)) {
        replace_error(0xC0000022, 1, 5);
        return -1;
    }
    int fid = PrintJobOpen(1, 1, nullptr, nullptr);
    if (fid < 0) {
        if (!error_set(req))
            seterror(0xC0000001, 2, 1);
        return -1;
    }
    // PrintJobOpen returns just the FID, so the object behind it is fetched from the tree's map to
    // learn the spool file's name and stat data.
    void *map = tree_filemap(req->tree);
    void *o = map ? open_mapops->getptr(map, fid) : MAP_NONE;
    if (o == MAP_NONE || !o) {
        seterror(0xC0000008, 1, 6);
        return -1;
    }
    OpenFile *of = static_cast<OpenFile *>(o);
    const char *name = fo_name(of);
    if (!name || FSI_getpathid(name, FSI_nullstr, 0, &s.p) != 0) {
        FileHandle *h = fo_handle(of, req->tree);
        if (h)
            fo_close(h);
        seterror(0xC0000001, 2, 4);
        return -1;
    }
    s.q->fid = uint16_t(fid);
    // Write access (1) with sharing denied to all others (0x10), whatever mode the client sent.
    s.q->access = 0x11;
    s.q->action = 1;
    // The oplock is reported as granted whenever it is asked for; no open table is consulted here.
    // The action becomes 0x8001, that is, opened with an oplock.
    if (b->flags & OPENF_BATCH) {
        s.q->action = 0x8001;
        if (req->flags & 0x40)
            req->reply[9] |= 0x40;
    } else if (b->flags & OPENF_EXCLUSIVE) {
        s.q->action |= 0x8000;
        if (req->flags & 0x20)
            req->reply[9] |= 0x20;
    }
    if (b->flags & OPENF_INFO) {
        s.q->attrs = b->fileattrs;
        s.q->lastwrite = reply_time(time_t(s.p.xs.st.st_mtime_));
        s.q->datasize = size32(uint64_t(s.p.xs.st.st_size));
        s.q->filetype = 0;
    }
    // open_file returns straight after a print job and does not reach its info label, so extra has
    // to be set here: 0x8001 & 3 gives 1.
    s.q->extra = s.q->action & 3;
    return 0;
}

// Steps 11-12: an existing file or directory. supersede: truncate in place, never remove.
int open_existing_steps(OpenState &s, bool supersede) {
    OpenRequest *b = s.b;
    SmbRequest *req = s.req;
    bool truncate = supersede || (b->openfunc & 3) == 2;
    // The attribute rules of the older opens do not apply to NT creates. open_checkexisting can
    // refuse without setting an error, and then the general one is given here.
    if (!b->ntcreate && !open_checkexisting(&s.p, s.fcb, b)) {
        if (!error_set(req))
            seterror(0xC000000F, 1, 5);
        return -1;
    }
    if (truncate && !is_dir(s.p)) {
        uint16_t attr = 0;
        if (getdosattr(&s.p, &attr) != 0)
            return -1;
        // Overwriting a hidden or system file requires the request to name the same attributes.
        // With attr 0x22 and fileattrs 0x20 the hidden bit 0x02 is left over and the open is
        // refused; with fileattrs 0x22 nothing is left and it goes on.
        if ((attr & DOSATTR_RDONLY) || (attr & ~b->fileattrs & (DOSATTR_HIDDEN | DOSATTR_SYSTEM))) {
            seterror(0xC0000098, 1, 5);
            return -1;
        }
        uint8_t audit[2] = {0, 0};
        // Truncation writes to the file even if the client asked for read access, so write
        // permission is checked on its own, before anything is registered or changed.
        if (!audit_fileaccess(&s.p, s.subj, UNIX_WRITE, audit)) {
            replace_error(0xC0000022, 1, 5);
            return -1;
        }
    }
    // A read-only mode could not truncate, so access 0 is raised to 2, read and write, while the
    // sharing bits stay: 0x40 becomes 0x42.
    int mode = b->openmode & 0xFF;
    if (truncate && !is_dir(s.p) && (mode & 0x0F) == 0)
        mode = (mode & 0xF0) | 2;
    // Goes in as the wanted level and is read back after open_existing as the granted one, which
    // note_oplock then reports.
    s.oplock = wanted_oplock(b);
    s.fid = open_existing(&s.p, mode, &s.of, &s.tableid, &s.oplock, int(b->levelii));
    // fail() compares fid with -1, so any other negative result is reset before returning;
    // otherwise it would release a registration that does not exist.
    if (s.fid < 0) {
        s.fid = -1;
        return -1;
    }
    // Bit 0x4000 of the open mode asks for write-through, so buffering is switched off for this
    // file object.
    if (b->openmode & 0x4000)
        fo_setbuffered(s.of, 0);
    if (truncate && !is_dir(s.p)) {
        if (setdosattr(&s.p, uint16_t(b->fileattrs & 0x27)) != 0)
            return -1;
        if (b->allocsize) {
            if (fo_truncate(s.of, b->allocsize) != 0) {
                replace_error(0xC0000057, 2, 4);
                return -1;
            }
        } else if (supersede) {
            if (truncate_in_place(s.of, &s.p, b->fileattrs) != 0)
                return -1;
        } else
            s.zerotrunc = true;
        // Action 3 tells the client the file was truncated. For a plain overwrite without an
        // allocation size this is said before the data is gone, since zerotrunc postpones that.
        s.q->action = 3;
    } else
        s.q->action = 1;
    note_oplock(s);
    return 0;
}

// Step 10 for a file: the exclusive create. 1 when someone else made the name meanwhile.
int create_file(OpenState &s, PSECURITY_DESCRIPTOR sd) {
    OpenRequest *b = s.b;
    s.oplock = wanted_oplock(b);
    int fid = open_new(&s.p, b->fileattrs, b->openmode & 0xFF, b->ctime[0], b->ctime[1], &s.of,
                       &s.tableid, &s.oplock, int(b->levelii), OPEN_MUSTNOTEXIST);
    // Tested before s.fid and s.created are set, so a file made by someone else is not taken for
    // ours and cannot be purged by fail().
    if (fid == OPEN_EXISTS)
        return 1;
    if (fid < 0)
        return -1;
    // Both are recorded before the steps below, each of which can fail. From here on fail()
    // releases the registration and removes the new file.
    s.fid = fid;
    s.created = true;
    if (b->openmode & 0x4000)
        fo_setbuffered(s.of, 0);
    s.q->action = 2;
    note_oplock(s);
    if (b->allocsize) {
        if (fo_truncate(s.of, b->allocsize) != 0) {
            replace_error(0xC0000057, 2, 4);
            return -1;
        }
    }
    // The server parameter forces a descriptor onto the file even when the request brought none;
    // AclAssignSD is then called with a null sd.
    if (sd || srv_param(SC_FORCEFILEACL, 0)) {
        NTSTATUS st =
            AclAssignSD(s.p.fullpath, &s.p, s.of->fh, s.subj, sd, FALSE, &SepFileMapping, FALSE);
        if (st != 0) {
            replace_error(uint32_t(st), 1, 5);
            return -1;
        }
    }
    // No ACL check is made on the file just created. The maker is taken to hold what it asked for,
    // with generic rights mapped to file rights for the audit record.
    s.granted = GenericMaskToSpecificMask(b->ntaccess, &SepFileMapping);
    return 0;
}

} // namespace

// Rounds up to the next even second: 1001 becomes 1002, and 1002 stays.
uint32_t open_eventime(uint32_t t) {
    return t & 1 ? t + 1 : t;
}

int open_resolve(SmbRequest *req, char *buf, const char *root, const char *client,
                 FSI_pathid *out) {
    if (buildpath(req, client, buf, root) != 0)
        return -1;
    // The prefix is matched without regard to case, then the whole path is lowered in ASCII, so
    // later lookups and ACL names see one spelling. Zeroing xs leaves xs.valid at 0, which makes
    // open_file skip the extended attributes for a pipe.
    if (strncasecmp(buf, OPEN_PIPEPREFIX, strlen(OPEN_PIPEPREFIX)) == 0) {
        for (char *c = buf; *c; c++)
            if (*c >= 'A' && *c <= 'Z')
                *c = char(*c - 'A' + 'a');
        memset(&out->xs, 0, sizeof out->xs);
        snprintf(out->fullpath, sizeof out->fullpath, "%s", buf);
        return OPEN_PIPE;
    }
    // Marks where the client's part of the path begins, just after the share root, for
    // FSI_getpathid to use with the name mode. If the root is longer than the built path, the
    // whole path is handed over.
    size_t r = root ? strlen(root) : 0;
    const char *mapstart = buf + (r <= strlen(buf) ? r : 0);
    // Three outcomes are told apart: negative when the path cannot be reached, 0 when the object
    // exists, positive when just the name is missing and may be created.
    int rc = FSI_getpathid(buf, mapstart, name_mode(req), out);
    if (rc < 0)
        return OPEN_NODIR;
    return rc == 0 ? OPEN_FOUND : OPEN_NOTFOUND;
}

// Without b it applies the core rules, with b those of OPEN_ANDX and its kin. A 0 means refused,
// and an error need not be set, so callers check with error_set.
int open_checkexisting(FSI_pathid *path, int fcb, const OpenRequest *b) {
    uint16_t attr = 0;
    if (getdosattr(path, &attr) != 0)
        return 0;
    // A file with no attribute but read-only is treated as a normal file by giving it the archive
    // bit: 0x01 becomes 0x21. Without this the last test would refuse it.
    if ((attr & ~DOSATTR_RDONLY) == 0)
        attr |= DOSATTR_ARCHIVE;
    bool dir = (attr & DOSATTR_DIR) || is_dir(*path);
    if (!b) {
        if (fcb && (attr & DOSATTR_HIDDEN)) {
            seterror(0xC0000098, 1, 2);
            return 0;
        }
        if (dir) {
            seterror(0xC00000BA, 1, 5);
            return 0;
        }
        return 1;
    }
    if (dir && !b->ntcreate) {
        seterror(0xC00000BA, 1, 5);
        return 0;
    }
    if (b->directory && !dir) {
        seterror(0xC0000103, 1, 2);
        return 0;
    }
    if (dir)
        return 1;
    constexpr uint16_t hsd = DOSATTR_HIDDEN | DOSATTR_SYSTEM | DOSATTR_DIR;
    // Both conditions must hold. Attributes 0x22 with searchattrs 0 fail on visible. Attributes
    // 0x02 with searchattrs 0x02 pass, since the hidden bits match. Attributes 0x02 with
    // searchattrs 0x01 fail on archived.
    bool visible = b->searchattrs != 0 || (attr & hsd) == 0;
    bool archived =
        (attr & DOSATTR_ARCHIVE) || (attr & b->searchattrs & (DOSATTR_HIDDEN | DOSATTR_SYSTEM));
    return visible && archived ? 1 : 0;
}

int open_file(SmbRequest *req, OpenRequest *b, OpenResult *q, FSI_eareq *eas,
              PSECURITY_DESCRIPTOR sd, int infolevel) {
    // The result starts with an invalid FID, so an early return does not leave a usable one
    // behind.
    memset(q, 0, sizeof *q);
    q->fid = 0xFFFF;
    // Older requests carry a DOS open mode and no NT mask. The mask is derived once here, so that
    // the checks below can work with b->ntaccess for both kinds.
    if (!b->ntcreate && !b->ntaccess)
        b->ntaccess = openmode_access(b->openmode);
    OpenState s{req, b, q, subject_of(req), {}, {}, false};
    if (!s.subj) {
        seterror(0xC0000022, 1, 5);
        return -1;
    }
    int type = tree_sharetype(req->tree);
    // Share type 1 is a print queue and type 3 the IPC share. A print job ignores the path, the
    // attributes and the info level of the request.
    if (type == 1) {
        if (open_printjob(s) != 0)
            return -1;
        return 0;
    }
    // The cast makes bit 15 the sign, so a mode such as 0x8042 is refused here.
    if (int16_t(b->openmode) < 0) {
        seterror(0xC0000010, 2, 4);
        return -1;
    }
    // 0xFF in the low byte is the FCB open, a mode of its own and not a set of bits. It is
    // reported as 2, read and write, because masking it like the others would give 0x7F.
    s.fcb = (b->openmode & 0xFF) == 0xFF;
    q->access = s.fcb ? 2 : b->openmode & 0x7F;

    // The base directory: the share root, an open directory for NT creates, "/pipe/" on IPC.
    const char *root = type == 3 ? "" : tree_root(req->tree);
    char base[SRV_PATHSIZE];
    // An NT create may name its path relative to an open directory. That object's path then
    // replaces the share root as the base, and an unknown root FID ends in an invalid handle
    // error.
    if (b->ntcreate && b->rootfid && type != 3) {
        void *map = tree_filemap(req->tree);
        void *o = map ? open_mapops->getptr(map, b->rootfid) : MAP_NONE;
        const char *name = o != MAP_NONE && o ? fo_name(static_cast<OpenFile *>(o)) : nullptr;
        if (!name) {
            seterror(0xC0000008, 1, 6);
            return -1;
        }
        snprintf(base, sizeof base, "%s", name);
        root = base;
    }
    if (!root) {
        seterror(0xC00000CC, 2, 6);
        return -1;
    }
    const char *in = b->path ? b->path : "";
    // Skips the format byte 0x04 if the path still carries it.
    if (*in == 0x04)
        in++;
    char client[SRV_PATHSIZE];
    // The length must be checked before the strcpy. The copy is needed because
    // FixupInputNtPathname rewrites the path in place.
    if (strlen(in) >= sizeof client) {
        seterror(0xC0000106, 1, 206);
        return -1;
    }
    strcpy(client, in);
    NTSTATUS fix = FixupInputNtPathname(client, b->directory, (b->openfunc & 0x10) != 0);
    if (NT_ERROR(fix)) {
        seterror(uint32_t(fix), 1, int(NtStatusToApiStatus(fix)));
        return -1;
    }
    if (type == 3 && strncasecmp(client, "\\pipe\\", 6) != 0 &&
        strncasecmp(client, "/pipe/", 6) != 0) {
        // Only pipes live on the IPC share.
        seterror(0xC0000034, 1, 2);
        return -1;
    }
    int r = open_resolve(req, s.path, root, client, &s.p);
    if (r == OPEN_NODIR) {
        if (!error_set(req))
            seterror(0xC0000039, 1, 3);
        return -1;
    }
    if (r == OPEN_PIPE) {
        if (type != 3) {
            seterror(0xC0000034, 1, 2);
            return -1;
        }
        if (open_pipe(s) != 0)
            return -1;
        goto info;
    }
    if (type == 3) {
        seterror(0xC0000034, 1, 2);
        return -1;
    }
    // Bit 0x10 of openfunc allows a missing file to be created; without it a missing name is an
    // error.
    if (r == OPEN_NOTFOUND && !(b->openfunc & 0x10)) {
        seterror(0xC0000034, 1, 2);
        return -1;
    }
    {
        bool supersede = false;
        if (r == OPEN_FOUND) {
            // Existing object, and the request says fail if it exists. Superseding is exempt,
            // since it is meant for existing objects.
            if ((b->openfunc & 3) == 0 && !b->supersede) {
                seterror(0xC0000035, 1, 80);
                return -1;
            }
            if (is_dir(s.p))
                q->isdir = 1;
            if (b->supersede) {
                // Superseding needs DELETE, checked before anything changes; the object is then
                // truncated in place under the share modes, never removed.
                ACCESS_MASK granted = 0;
                NTSTATUS st = 0;
                uint8_t audit[2] = {0, 0};
                if (!treeaccess(req, kDelete)) {
                    seterror(0xC0000022, 1, 5);
                    return -1;
                }
                if (!accesscheckaudit(s.p.fullpath, &s.p, s.subj, kDelete, is_dir(s.p),
                                      &SepFileMapping, nullptr, &granted, &st, audit)) {
                    seterror(st ? uint32_t(st) : 0xC0000022, 1, 5);
                    return -1;
                }
                if (is_dir(s.p) && !dir_empty(s.p.shortpath ? s.p.shortpath : s.p.fullpath)) {
                    seterror(0xC0000101, 1, 145);
                    return -1;
                }
                q->extra = 0;
                supersede = true;
            } else if (b->ntcreate && q->isdir && (b->createopts & 0x40)) {
                seterror(0xC00000BA, 1, 2);
                return -1;
            } else if (b->ntcreate && b->directory && !q->isdir) {
                seterror(0xC0000103, 1, 2);
                return -1;
            }
        }
        if (r == OPEN_FOUND) {
            // Nothing is registered yet, so a refusal returns directly. From open_existing_steps
            // on, every failure has to go through s.fail().
            if (!check_existing(s))
                return -1;
            if (open_existing_steps(s, supersede) != 0)
                return s.fail();
        } else {
            if (!check_parent(s, b->directory != 0))
                return -1;
            if (b->directory) {
                // make_dir receives the extended attributes and the descriptor itself, which is
                // why the attribute step after the info label leaves out NT directory creates.
                if (make_dir(req, client, root, &s.p, eas, sd, 1, b->createopts, b->privword) != 0)
                    return -1;
                setdosattr(&s.p, uint16_t(b->fileattrs | DOSATTR_DIR));
                q->action = 2;
                q->isdir = 1;
                int mode = b->openmode & 0xFF;
                // Directories are opened without an oplock.
                s.oplock = 0;
                s.fid = open_existing(&s.p, mode, &s.of, &s.tableid, &s.oplock, int(b->levelii));
                if (s.fid < 0) {
                    s.fid = -1;
                    return -1;
                }
                goto registered;
            }
            int c = create_file(s, sd);
            if (c < 0)
                return s.fail();
            if (c == 1) {
                // The name appeared since it was resolved: open what is there, once.
                seterror(0, 0, 0);
                if (FSI_getpathid(s.path, FSI_nullstr, 0, &s.p) != 0 || !s.p.xs.valid) {
                    seterror(0xC0000034, 1, 2);
                    return -1;
                }
                // The object exists now, so the fail-if-exists rule has to be applied again, as
                // have the access checks. The checks made on the parent say nothing about this
                // object.
                if ((b->openfunc & 3) == 0) {
                    seterror(0xC0000035, 1, 80);
                    return -1;
                }
                if (!check_existing(s))
                    return -1;
                if (open_existing_steps(s, false) != 0)
                    return s.fail();
            }
        }
    // Existing objects, new files and new directories meet here with s.fid and s.of set.
    registered:
        q->fid = uint16_t(s.fid);
        q->oplock = uint32_t(s.oplock);
        // Marks the open object; nothing is removed at this point.
        if (b->deleteonclose && s.of)
            s.of->state |= FO_DELETE;
        if (!(b->directory && q->action == 2))
            auditopen(s.subj, s.of, s.audit, b->ntaccess, s.granted, s.p.fullpath);
        if (b->flags & OPENF_INFO) {
            uint16_t attr = 0;
            if (q->action == 2 && !q->isdir)
                attr = b->fileattrs;
            else if (getdosattr(&s.p, &attr) != 0)
                return s.fail();
            q->attrs = attr;
            q->lastwrite = reply_time(time_t(s.p.xs.st.st_mtime_));
            // With zerotrunc the old data is still in the file and fo_size would report the old
            // length. The size after truncation is given instead, which is b->allocsize, and that
            // is 0 whenever zerotrunc is set.
            uint64_t size = s.zerotrunc || q->action == 2 ? b->allocsize : 0;
            if (!s.zerotrunc && q->action != 2 && !q->isdir) {
                int64_t n = fo_size(s.of);
                size = n > 0 ? uint64_t(n) : 0;
            }
            q->datasize = size32(size);
            uint32_t ft = s.p.xs.st.st_mode & kTypeMask;
            q->filetype = ft == kChrType ? 4 : 0;
            q->devstate = 0;
        }
    }
info:
    // The low two bits are the action without the oplock flag: 0x8002 gives 2. Pipes join here.
    q->extra = q->action & 3;
    if (eas && !(b->ntcreate && b->directory) && s.p.xs.valid) {
        if (FSI_setextattr(&s.p, eas) != 0) {
            ea_error();
            return s.fail();
        }
    }
    if (infolevel) {
        unsigned char *out = req->wp;
        // Room left from the write position to the end of the reply buffer, or 0 when there is
        // none.
        int room = req->reply && out ? int(req->reply + req->replysize - out) : 0;
        put_basicinfo(req, &s.p, &out, room, nullptr, s.of);
    }
    // Kept for last, so that a failure in any step above leaves the old contents in place. On
    // success the file may still hold its data when open_file returns.
    if (s.zerotrunc && s.of && Defer.add(req, fo_truncate_action, s.of, 1) != 0) {
        // The post-reply list is full: truncate now.
        if (fo_truncate(s.of, 0) != 0) {
            replace_error(0xC0000057, 2, 4);
            return s.fail();
        }
    }
    return 0;
}

// ---- Core commands ---------------------------------------------------------------------------

void smb_open(SmbRequest *req) {
    const char *client = core_path(req);
    if (!client)
        return;
    SUBJECT_CONTEXT *subj = subject_of(req);
    const char *root = tree_sharetype(req->tree) == 3 ? "" : tree_root(req->tree);
    if (!subj || !root) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    char path[SRV_PATHSIZE];
    FSI_pathid p;
    int r = open_resolve(req, path, root, client, &p);
    if (r == OPEN_NOTFOUND) {
        seterror(0xC0000034, 1, 2);
        return;
    }
    if (r == OPEN_PIPE) {
        seterror(0xC0000024, 1, 2);
        return;
    }
    if (r == OPEN_NODIR) {
        if (!error_set(req))
            seterror(0xC0000039, 1, 3);
        return;
    }
    // A core open does not pass through open_file: it cannot create or truncate, so resolving, the
    // access check, the attribute rules and the registration are enough.
    int mode = req->words[0];
    bool fcb = (mode & 0xFF) == 0xFF;
    uint32_t access = openmode_access(mode);
    ACCESS_MASK granted = 0;
    uint8_t audit[2] = {0, 0};
    if (!pathaccesscheck(req, p.fullpath, &p, subj, access, is_dir(p), &granted, audit, 1, 5))
        return;
    if (!open_checkexisting(&p, fcb, nullptr))
        return;
    OpenFile *of = nullptr;
    uint32_t tableid = uint32_t(-1);
    int oplock = header_oplock(req);
    // oplock carries the wanted level in and the granted level out; grant_header must therefore
    // follow this call.
    int fid = open_existing(&p, mode & 0xFF, &of, &tableid, &oplock, 0);
    if (fid < 0)
        return;
    grant_header(req, oplock);
    auditopen(subj, of, audit, access, granted, p.fullpath);
    req->fid = uint16_t(fid);
    int64_t size = fo_size(of);
    // Built from the mode alone: a file without the owner's write bit 0200 reports read-only,
    // 0x01.
    uint16_t attr = is_dir(p) ? 0x10 : (p.xs.st.st_mode & 0200) ? 0 : 0x01;
    uint32_t t = reply_time(time_t(p.xs.st.st_mtime_));
    uint32_t ds = size32(size > 0 ? uint64_t(size) : 0);
    req->rwords[0] = uint16_t(fid);
    req->rwords[1] = attr;
    // 32-bit values go out as two words, the low one first: 0x12345678 becomes 0x5678, then
    // 0x1234.
    req->rwords[2] = uint16_t(t);
    req->rwords[3] = uint16_t(t >> 16);
    req->rwords[4] = uint16_t(ds);
    req->rwords[5] = uint16_t(ds >> 16);
    req->rwords[6] = uint16_t(fcb ? 2 : mode & 0x0F);
    smb_putwords();
    // Steps over the two bytes of the byte count, the field smb_mktemp fills in at the same place.
    req->wp += 2;
}

namespace {

// The checks of CREATE and CREATE_NEW for a new file below a parent directory.
bool check_newfile(SmbRequest *req, SUBJECT_CONTEXT *subj, const FSI_pathid &p) {
    char parent[SRV_PATHSIZE];
    const char *root = tree_root(req->tree);
    if (!parent_of(p.fullpath, parent, sizeof parent) || !root || strcmp(parent, root) == 0)
        return true;
    if (!treeaccess(req, 2)) {
        seterror(0xC0000022, 2, 4);
        return false;
    }
    FSI_pathid dp;
    if (FSI_getpathid(parent, FSI_nullstr, 0, &dp) != 0) {
        seterror(0xC0000022, 2, 4);
        return false;
    }
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    if (!accesscheckaudit(parent, &dp, subj, 2, TRUE, &SepFileMapping, nullptr, &granted, &st,
                          audit)) {
        seterror(st ? uint32_t(st) : 0xC0000022, 2, 4);
        return false;
    }
    return true;
}

// A new file of the core create commands: open_new, the forced descriptor, the check of the new
// file. The FID, or -1 (OPEN_EXISTS when the name exists) with everything undone.
int core_newfile(SmbRequest *req, SUBJECT_CONTEXT *subj, FSI_pathid *p, int oplockreq, int *oplock,
                 OpenFile **ofp, uint32_t acl_cls, int acl_code) {
    OpenFile *of = nullptr;
    uint32_t tableid = uint32_t(-1);
    *oplock = oplockreq;
    int fid = open_new(p, req->words[0], -1, req->words[1], req->words[2], &of, &tableid, oplock, 0,
                       OPEN_MUSTNOTEXIST);
    if (fid < 0)
        return fid;
    // The registration is released before the file is purged, in the same order as
    // OpenState::fail. It is reached only after open_new made the file, so nobody else's file is
    // removed.
    auto undo = [&]() {
        open_release(of, tableid, fid, p->xs.st.st_dev, p->xs.st.st_ino);
        FSI_pathid again;
        if (FSI_getpathid(p->fullpath, FSI_nullstr, 0, &again) == 0)
            FSI_purge(&again);
        return -1;
    };
    if (srv_param(SC_FORCEFILEACL, 0)) {
        NTSTATUS st =
            AclAssignSD(p->fullpath, p, of->fh, subj, nullptr, FALSE, &SepFileMapping, FALSE);
        if (st != 0) {
            // With acl_cls 0 the client gets a plain access denied. Otherwise it gets the status
            // of the descriptor step, in error class 2 with the caller's code.
            replace_error(acl_cls ? uint32_t(st) : 0xC0000022, acl_cls ? 2 : 1,
                          acl_cls ? acl_code : 5);
            return undo();
        }
    }
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    // The result does not decide anything, as the file is already made and open. The call fills
    // granted and audit for the record written next.
    accesscheck(p->fullpath, p, subj, kGenericRead | kGenericWrite, FALSE, &SepFileMapping, nullptr,
                &granted, &st, audit);
    auditopen(subj, of, audit, kGenericRead | kGenericWrite, granted, p->fullpath);
    *ofp = of;
    return fid;
}

// Looks at the last component alone, with either slash as separator: "dir\*.txt" is a wildcard,
// "a*\b.txt" is not.
bool has_wildcard(const char *client) {
    const char *last = client;
    for (const char *c = client; *c; c++)
        if (*c == '\\' || *c == '/')
            last = c + 1;
    return strpbrk(last, "*?") != nullptr;
}

// The CREATE of an existing file: truncated in place under a registration that honours the
// share modes; the owner and the permission bits stay.
void create_existing(SmbRequest *req, SUBJECT_CONTEXT *subj, FSI_pathid *p) {
    uint32_t access = kGenericRead | kGenericWrite;
    ACCESS_MASK granted = 0;
    uint8_t audit[2] = {0, 0};
    if (!pathaccesscheck(req, p->fullpath, p, subj, access, FALSE, &granted, audit, 2, 4))
        return;
    uint8_t ua[2] = {0, 0};
    // Every refusal stands before open_existing, because truncate_in_place cannot be undone.
    if (!audit_fileaccess(p, subj, UNIX_WRITE, ua)) {
        replace_error(0xC0000022, 1, 5);
        return;
    }
    uint16_t attr = 0;
    FSI_attrblk blk{};
    if (FSI_getattr(p, FSI_AM_DOSBITS, &blk) != 0 || getdosattr(p, &attr) != 0) {
        replace_error(0xC0000001, 2, 4);
        return;
    }
    // The same rule as in open_existing_steps, with the attributes taken from the request's first
    // word.
    if ((attr & DOSATTR_RDONLY) || (attr & ~req->words[0] & (DOSATTR_HIDDEN | DOSATTR_SYSTEM))) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    if ((p->xs.st.st_mode & kTypeMask) == kFifoType) {
        seterror(0x40000000, 2, 4);
        return;
    }
    OpenFile *of = nullptr;
    uint32_t tableid = uint32_t(-1);
    int oplock = 0;
    // Mode 2 is read and write. No oplock is asked for, so oplock starts at 0.
    int fid = open_existing(p, 2, &of, &tableid, &oplock, 0);
    if (fid < 0)
        return;
    if (truncate_in_place(of, p, req->words[0]) != 0) {
        open_release(of, tableid, fid, p->xs.st.st_dev, p->xs.st.st_ino);
        replace_error(0xC0000001, 2, 1);
        return;
    }
    set_closetime(of, req->words[1], req->words[2]);
    auditopen(subj, of, audit, access, granted, p->fullpath);
    req->fid = uint16_t(fid);
    req->rwords[0] = uint16_t(fid);
    smb_putwords();
    req->wp += 2;
}

} // namespace

void smb_create(SmbRequest *req) {
    const char *client = core_path(req);
    if (!client)
        return;
    SUBJECT_CONTEXT *subj;
    const char *root;
    if (!subject_and_root(req, &subj, &root))
        return;
    if (has_wildcard(client)) {
        seterror(0xC000003B, 1, 5);
        return;
    }
    char path[SRV_PATHSIZE];
    FSI_pathid p;
    // The second round is for a name that appears between the lookup and the exclusive create. It
    // normally finds the file and truncates it. If the create loses again, the loop ends and the
    // collision error is set below.
    for (int round = 0; round < 2; round++) {
        int r = open_resolve(req, path, root, client, &p);
        if (r == OPEN_NODIR || r == OPEN_PIPE) {
            if (!error_set(req))
                seterror(0xC0000039, 1, 3);
            return;
        }
        if (r == OPEN_FOUND) {
            if (is_dir(p)) {
                seterror(0xC00000BA, 1, 5);
                return;
            }
            create_existing(req, subj, &p);
            return;
        }
        if (!check_newfile(req, subj, p))
            return;
        int oplock = 0;
        OpenFile *of = nullptr;
        int fid = core_newfile(req, subj, &p, 0, &oplock, &of, 0, 5);
        if (fid == OPEN_EXISTS) {
            // Made meanwhile by someone else: take the existing-file road once.
            seterror(0, 0, 0);
            continue;
        }
        if (fid < 0)
            return;
        req->fid = uint16_t(fid);
        req->rwords[0] = uint16_t(fid);
        smb_putwords();
        req->wp += 2;
        return;
    }
    if (!error_set(req))
        seterror(0xC0000035, 1, 80);
}

void smb_mknew(SmbRequest *req) {
    const char *client = core_path(req);
    if (!client)
        return;
    SUBJECT_CONTEXT *subj;
    const char *root;
    if (!subject_and_root(req, &subj, &root))
        return;
    char path[SRV_PATHSIZE];
    FSI_pathid p;
    int r = open_resolve(req, path, root, client, &p);
    if (r == OPEN_NODIR || r == OPEN_PIPE) {
        if (!error_set(req))
            seterror(0x40000000, 1, 3);
        return;
    }
    // Unlike CREATE, an existing name is an error here, and so is one that appears before
    // core_newfile makes it.
    if (r == OPEN_FOUND) {
        if (is_dir(p))
            seterror(0xC0000039, 1, 5);
        else
            seterror(0x40000000, 1, 80);
        return;
    }
    if (!check_newfile(req, subj, p))
        return;
    int oplock = 0;
    OpenFile *of = nullptr;
    // Just the exclusive oplock can be asked for here; the batch bit in the header is not looked
    // at.
    int fid = core_newfile(req, subj, &p, req->flags & 0x20 ? 1 : 0, &oplock, &of, 2, 4);
    if (fid == OPEN_EXISTS) {
        replace_error(0x40000000, 1, 80);
        return;
    }
    if (fid < 0)
        return;
    if (oplock && (req->flags & 0x20))
        req->reply[9] |= 0x20;
    req->fid = uint16_t(fid);
    req->rwords[0] = uint16_t(fid);
    smb_putwords();
    req->wp += 2;
}

void smb_mktemp(SmbRequest *req) {
    const char *client = core_path(req);
    if (!client)
        return;
    SUBJECT_CONTEXT *subj;
    const char *root;
    if (!subject_and_root(req, &subj, &root))
        return;
    char dirpath[SRV_PATHSIZE];
    FSI_pathid dp;
    int r = open_resolve(req, dirpath, root, client, &dp);
    if (r != OPEN_FOUND) {
        if (!error_set(req))
            seterror(0xC000003A, 1, 5);
        return;
    }
    // The client names the directory, and the server picks the file name inside it.
    if (!is_dir(dp)) {
        seterror(0xC0000103, 1, 5);
        return;
    }
    ACCESS_MASK granted = 0;
    uint8_t audit[2] = {0, 0};
    // The right asked for is 2, adding a file to the directory. It is checked once, before the
    // loop, and holds for every name tried.
    if (!pathaccesscheck(req, dp.fullpath, &dp, subj, 2, TRUE, &granted, audit, 2, 4))
        return;
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    char name[16];
    FSI_pathid p;
    int fid = -1;
    OpenFile *of = nullptr;
    // Sixteen names are tried, and the exclusive create decides whether one is free. Any result
    // other than OPEN_EXISTS ends the loop, be it a FID or a real failure.
    for (int tries = 0; tries < 16; tries++) {
        unsigned char rnd[6];
        if (getrandom(rnd, sizeof rnd, 0) != ssize_t(sizeof rnd)) {
            seterror(0xC0000001, 2, 1);
            return;
        }
        memcpy(name, "kztmp.", 6);
        // sizeof counts the terminating null, so 1 is subtracted to get 36 letters and digits. A
        // random byte of 37 gives index 1, the letter b.
        for (int i = 0; i < 6; i++)
            name[6 + i] = alphabet[rnd[i] % (sizeof alphabet - 1)];
        name[12] = 0;
        char full[SRV_PATHSIZE];
        if (snprintf(full, sizeof full, "%s/%s", dirpath, name) >= int(sizeof full)) {
            seterror(0xC0000106, 1, 206);
            return;
        }
        // A positive result is the normal case, a name not yet in use. A 0 is let through as well,
        // since core_newfile then answers OPEN_EXISTS.
        if (FSI_getpathid(full, FSI_nullstr, 0, &p) < 0) {
            seterror(0xC0000001, 2, 4);
            return;
        }
        int oplock = 0;
        fid = core_newfile(req, subj, &p, 0, &oplock, &of, 2, 4);
        if (fid != OPEN_EXISTS)
            break;
        seterror(0, 0, 0);
    }
    if (fid < 0) {
        if (!error_set(req))
            seterror(0xC0000035, 1, 80);
        return;
    }
    req->fid = uint16_t(fid);
    req->rwords[0] = uint16_t(fid);
    smb_putwords();
    // The byte count and the string length are not known until the name is written, so their
    // places are kept in bc and lenp and filled at the end.
    unsigned char *bc = req->wp;
    req->wp += 2;
    unsigned char *start = req->wp;
    unsigned char *limit = req->reply + req->replysize;
    *req->wp++ = 0x04;
    unsigned char *lenp = req->wp;
    req->wp += 2;
    int n = 0;
    if (req->flags2 & SMB_FLAGS2_UNICODE) {
        // A Unicode string must start at an even offset from the reply header. The pad byte is
        // counted in both lengths.
        if ((req->wp - req->reply) & 1)
            *req->wp++ = 0;
        n = stocstring(req, req->wp, name, int(limit - req->wp));
        if (n > 0)
            smb_put16(req->reply + SMBH_FLAGS2,
                      uint16_t(smb_get16(req->reply + SMBH_FLAGS2) | SMB_FLAGS2_UNICODE));
    }
    // Used for clients without Unicode and when the conversion yields nothing. The position goes
    // back to just after the length field, which also drops a pad byte.
    if (n <= 0) {
        req->wp = lenp + 2;
        n = int(strlen(name)) + 1;
        memcpy(req->wp, name, size_t(n));
    }
    req->wp += n;
    // For the plain name the length is 13, twelve characters and the null. The byte count is 16,
    // adding the format byte and the two length bytes.
    smb_put16(lenp, uint16_t(req->wp - (lenp + 2)));
    smb_put16(bc, uint16_t(req->wp - start));
}

void smb_openx(SmbRequest *req) {
    uint16_t count = 0;
    unsigned char *bytes = smb_bytes(req, &count);
    unsigned char *end = bytes + count;
    unsigned char *pos = bytes;
    bool unicode = req->flags2 & SMB_FLAGS2_UNICODE;
    // An odd byte count carries the pad byte; an ASCII name is never cut at its first character.
    if ((count & 1) && (unicode || bytes[0] == 0))
        pos++;
    char path[SRV_PATHSIZE];
    if (pos > end) {
        seterror(0xC000000D, 2, 1);
        return;
    }
    if (unicode) {
        // Unicode names are aligned to the start of the request, not to the start of the byte
        // area.
        if ((pos - req->request) & 1 && pos < end)
            pos++;
        unsigned char *q = pos;
        while (q + 1 < end && (q[0] || q[1]))
            q += 2;
        size_t units = size_t(q - pos) / 2;
        // Refuses a name without a 16-bit terminator inside the byte area, and one that leaves no
        // room for that terminator in wide. The copy below takes units + 1 characters, terminator
        // included.
        if (q + 1 >= end || units >= SRV_PATHSIZE / 2) {
            seterror(0xC000000D, 2, 1);
            return;
        }
        uint16_t wide[SRV_PATHSIZE / 2];
        for (size_t i = 0; i <= units; i++)
            wide[i] = smb_get16(pos + 2 * i);
        uint32_t used = 0;
        // The conversion works within wide, so the same memory is read as a byte string
        // afterwards.
        if (InplaceUnicodeToMbsChar(wide, &used) != 0) {
            seterror(0xC000000D, 2, 1);
            return;
        }
        snprintf(path, sizeof path, "%s", reinterpret_cast<char *>(wide));
    } else {
        // The search is bounded by the byte count, so a name without a null is refused and not
        // read past the end. An empty byte area ends here too.
        unsigned char *z = static_cast<unsigned char *>(memchr(pos, 0, size_t(end - pos)));
        if (!z || size_t(z - pos) >= sizeof path) {
            seterror(0xC000000D, 2, 1);
            return;
        }
        memcpy(path, pos, size_t(z - pos) + 1);
        if (ClientToServerCodeSetConv(path, req->name2) != 0) {
            seterror(0xC000000D, 2, 1);
            return;
        }
    }
    // Fields not set below stay zero. ntcreate is therefore 0, and open_file derives the access
    // from openmode and leaves out the NT steps.
    OpenRequest b{};
    b.flags = req->words[2];
    b.openmode = req->words[3];
    b.searchattrs = req->words[4];
    b.fileattrs = req->words[5];
    b.ctime[0] = req->words[6];
    b.ctime[1] = req->words[7];
    b.openfunc = req->words[8];
    // The high word comes second: words[9] = 0 and words[10] = 1 make 65536.
    b.allocsize = uint32_t(req->words[10]) << 16 | req->words[9];
    b.path = path;
    OpenResult q;
    if (open_file(req, &b, &q, nullptr, nullptr, 0) != 0)
        return;
    req->fid = q.fid;
    uint16_t *w = req->rwords;
    // Clearing all 15 words first means that a client which did not ask for the file information
    // gets zeros in those fields.
    memset(w, 0, 15 * sizeof *w);
    w[2] = q.fid;
    if (b.flags & OPENF_INFO) {
        w[3] = q.attrs;
        w[4] = uint16_t(q.lastwrite);
        w[5] = uint16_t(q.lastwrite >> 16);
        w[6] = uint16_t(q.datasize);
        w[7] = uint16_t(q.datasize >> 16);
        w[8] = q.access;
        w[9] = q.filetype;
        w[10] = q.devstate;
    }
    w[11] = q.action;
    w[12] = w[13] = w[14] = 0;
    smb_putwords();
    req->wp += 2;
}
