// The extended command 0xFF of the UNIX-client dialects. Replies are built in the request's own
// reply; errors go through seterror.
#include "srvtrans/xsmb.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string_view>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/util.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/namespace.h"
#include "srvsmb/paths.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/trees.h"
#include "srvsmb/unixperm.h"
#include "srvsmb/wildcard.h"

namespace {

constexpr uint32_t kNoMem = 0xC0000205;
constexpr uint32_t kInvalid = 0xC000000D;
constexpr uint32_t kDenied = 0xC0000022;
constexpr uint32_t kNoPath = 0xC000003A;
constexpr uint32_t kNoFile = 0xC0000034;
constexpr uint16_t kSearchEnded = 0xFFFF;
constexpr uint16_t kFilled = 0x7FFF;

void put16(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool text_elem(const SmbRequest *req, int i) {
    return req->nelems > i && req->elems[i].format == 4 && req->elems[i].data;
}

// Words and an empty byte area.
void reply_words(SmbRequest *req, int n) {
    req->rwordcount = uint8_t(n);
    smb_putwords();
}

// The dates and times of the records, in the server's local time.
void dostime(unsigned char *p, int64_t t) {
    uint16_t date = 0, tm = 0;
    u_time_d(time_t(t), &date, &tm);
    put16(p, tm);
    put16(p + 2, date);
}

// Blank padded, not terminated.
void blankfill(unsigned char *p, size_t n, const char *s) {
    memset(p, ' ', n);
    size_t l = s ? strnlen(s, n) : 0;
    memcpy(p, s, l);
}

// The owner and group names of the listing in progress, by id. Directories come back in hash
// order, so a listing meets its few owners again and again, and a look-up through NSS costs far
// more than a record. Emptied when a listing starts, so a renamed account shows its new name from
// the next listing on.
struct NameCache {
    static constexpr int kSlots = 16;
    struct Slot {
        uint32_t id;
        char name[9];
    };
    Slot users[kSlots], groups[kSlots];
    int nusers = 0, ngroups = 0, nextuser = 0, nextgroup = 0;

    void clear() { nusers = ngroups = nextuser = nextgroup = 0; }
    // The slot of id, or a slot to fill (the oldest once all are used) with *fill set.
    static Slot *find(Slot *slots, int *n, int *next, uint32_t id, bool *fill) {
        for (int i = 0; i < *n; i++)
            if (slots[i].id == id) {
                *fill = false;
                return &slots[i];
            }
        *fill = true;
        if (*n < kSlots)
            return &slots[(*n)++];
        Slot *s = &slots[*next];
        *next = (*next + 1) % kSlots;
        return s;
    }
    const char *owner(uint32_t id) {
        bool fill;
        Slot *s = find(users, &nusers, &nextuser, id, &fill);
        if (fill) {
            struct passwd pw, *res = nullptr;
            char buf[2048];
            s->id = id;
            s->name[0] = 0;
            if (getpwuid_r(uid_t(id), &pw, buf, sizeof buf, &res) == 0 && res)
                snprintf(s->name, sizeof s->name, "%.8s", res->pw_name);
        }
        return s->name;
    }
    const char *groupname(uint32_t id) {
        bool fill;
        Slot *s = find(groups, &ngroups, &nextgroup, id, &fill);
        if (fill) {
            struct group gr, *res = nullptr;
            char buf[4096];
            s->id = id;
            s->name[0] = 0;
            if (getgrgid_r(gid_t(id), &gr, buf, sizeof buf, &res) == 0 && res)
                snprintf(s->name, sizeof s->name, "%.8s", res->gr_name);
        }
        return s->name;
    }
};
NameCache names;

// The search of the last listing whose reply was full, kept open for the request that goes on
// from the resume index it handed out: a fresh search would read the directory again from its
// start up to that entry. One for the process; a listing of another session or directory
// replaces it and closes it when it is of the same session.
struct KeptListing {
    SearchTable *table = nullptr;
    DirSearch *ds = nullptr;
    uint32_t serial = 0;
    uint16_t next = 0; // the resume index of the reply
    uint16_t uid = 0;
    int recsize = 0;
    char dir[FSI_PATHSIZE] = "";
    char pattern[512] = "";
};
KeptListing kept;

// The kept search when the request goes on from it, taken out of kept; else nullptr, and a kept
// search of this session is closed (the listing it served was left).
DirSearch *take_kept(SmbRequest *req, SearchTable *t, uint16_t resume, int recsize, const char *dir,
                     const char *pattern) {
    if (!kept.ds || kept.table != t || !dirsearch_live(t, kept.ds, kept.serial))
        return nullptr;
    DirSearch *ds = kept.ds;
    kept.ds = nullptr;
    if (resume != 0 && resume == kept.next && kept.uid == req->uid && kept.recsize == recsize &&
        strcmp(kept.dir, dir) == 0 && strcmp(kept.pattern, pattern) == 0)
        return ds;
    dirsearch_close(ds);
    return nullptr;
}

void keep(SmbRequest *req, SearchTable *t, DirSearch *ds, uint16_t next, int recsize,
          const char *dir, const char *pattern) {
    kept.table = t;
    kept.ds = ds;
    kept.serial = ds->serial;
    kept.next = next;
    kept.uid = req->uid;
    kept.recsize = recsize;
    snprintf(kept.dir, sizeof kept.dir, "%s", dir);
    snprintf(kept.pattern, sizeof kept.pattern, "%s", pattern);
}

// The 8.3 form of a name, in SMB form; empty when the name is no valid 8.3 name.
void dos_form(SmbRequest *req, const char *name, char out[13]) {
    out[0] = 0;
    char pat[FCB_PATSIZE];
    if (strpbrk(name, "*?") || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strlen(name) > 12 || fcbpattern(name, pat) != 0)
        return;
    snprintf(out, 13, "%s", name);
    todospath(req, out);
}

void close_search(void *arg) {
    dirsearch_close(static_cast<DirSearch *>(arg));
}

// The path of the request's first text under the tree's root into out: false with the error set.
bool share_path(SmbRequest *req, const char *client, char *out) {
    const char *root = req->tree && req->tree != reinterpret_cast<TreeConnect *>(-1)
                           ? tree_root(req->tree)
                           : nullptr;
    if (!root) {
        seterror(kDenied, 2, 4);
        return false;
    }
    return buildpath(req, client, out, root) == 0;
}

// A path share_path built, resolved as typed and kept below the share root.
int share_pathid(SmbRequest *req, const char *path, FSI_pathid *p) {
    return FSI_getpathid(path, sharerelpath(req, path), 0, p);
}

} // namespace

void xsmb_record(unsigned char *out, int size, const struct svr5_stat *st, const char *owner,
                 const char *group, const char *name, const char *dosname) {
    memset(out, 0, size_t(size));
    put16(out + 0, uint32_t(st->st_dev));
    put16(out + 2, uint32_t(st->st_ino));
    put16(out + 4, st->st_mode);
    put16(out + 6, st->st_nlink);
    put16(out + 8, st->st_uid);
    put16(out + 10, st->st_gid);
    put16(out + 12, uint32_t(st->st_rdev));
    put32(out + 14, st->st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st->st_size));
    dostime(out + 18, st->st_atime_);
    dostime(out + 22, st->st_mtime_);
    dostime(out + 26, st->st_ctime_);
    blankfill(out + 30, 8, owner);
    blankfill(out + 38, 8, group);
    blankfill(out + 46, 12, dosname);
    blankfill(out + 58, size_t(size - 58), name);
}

uint16_t xsmb_rights(uint32_t tree, uint32_t acl) {
    // Write outranks append, which outranks read.
    uint32_t both = tree & acl;
    if (both & 0x2)
        return 4;
    if (both & 0x4)
        return 2;
    if (both & 0x1)
        return 1;
    return 0;
}

int xsmb_match(const char *name, const char *pat) {
    while (*pat) {
        if (*pat == '*') {
            while (*pat == '*')
                pat++;
            if (!*pat)
                return 1;
            for (const char *n = name; *n; n++)
                if (xsmb_match(n, pat))
                    return 1;
            return xsmb_match("", pat);
        }
        if (*pat == '?') {
            if (*name)
                name++;
            pat++;
            continue;
        }
        if (*pat != *name)
            return 0;
        pat++;
        name++;
    }
    return *name == 0;
}

extern "C" {

void xsmb_dispatch(SmbRequest *req) {
    uint8_t sub = req->request[6];
    switch (sub) {
    case 0x80:
        xsmb_move(req);
        break;
    case 0x81:
        xsmb_chmod(req);
        break;
    case 0x82:
    case 0x85:
        xsmb_list(req);
        break;
    case 0x83:
    case 0x84:
        smb_notdone(req);
        break;
    case 0x0D:
        xsmb_shareinfo(req);
        break;
    default:
        seterror(0xC0982001, 2, 1);
        break;
    }
}

void xsmb_move(SmbRequest *req) {
    if (!text_elem(req, 0) || !text_elem(req, 1)) {
        seterror(kInvalid, 2, 1);
        return;
    }
    char src[SRV_PATHSIZE], dst[SRV_PATHSIZE];
    if (!share_path(req, req->elems[0].data, src) || !share_path(req, req->elems[1].data, dst)) {
        seterror(0, 0, 0);
        seterror(kDenied, 2, 4);
        return;
    }
    char *ss = strrchr(src, '/'), *ds = strrchr(dst, '/');
    if (!ss || !ds) {
        seterror(0xC0000039, 2, 4);
        return;
    }
    FSI_pathid *p = static_cast<FSI_pathid *>(lmcalloc(2, sizeof(FSI_pathid)));
    if (!p) {
        seterror(kNoMem, 2, 4);
        return;
    }
    // The directories: the part before the last '/', "/" for a path directly below the root.
    std::string_view sdir(src, size_t(ss - src)), ddir(dst, size_t(ds - dst));
    bool different = sdir != ddir;
    char dir[SRV_PATHSIZE];
    auto resolve_dir = [&](std::string_view d, FSI_pathid *out) {
        snprintf(dir, sizeof dir, "%.*s", int(d.size()), d.data());
        if (!dir[0])
            strcpy(dir, "/");
        return share_pathid(req, dir, out) == 0 && out->xs.valid;
    };
    uint32_t status = 0;
    int cls = 1, code = 5;
    if (different && !resolve_dir(ddir, &p[1]))
        status = kNoPath;
    else if (different && unixaccess(&p[1], UNIX_READWRITE) != 0)
        status = kDenied;
    else if (!resolve_dir(sdir, &p[0]))
        status = kNoPath;
    else if ((different && unixaccess(&p[0], UNIX_READ) != 0) ||
             unixaccess(&p[0], UNIX_READWRITE) != 0)
        status = kDenied;
    if (status == 0) {
        // The source must resolve; the target is named as given.
        if (share_pathid(req, src, &p[0]) < 0)
            p[0].xs.valid = 0;
        memset(&p[1], 0, sizeof p[1]);
        snprintf(p[1].fullpath, sizeof p[1].fullpath, "%s", dst);
        uint32_t r = rename_file(req, &p[0], &p[1], different ? 1 : 0, 0, 0x104);
        if (r != 0) {
            seterror(0, 0, 0);
            status = r;
        }
    }
    lmfree(p);
    if (status != 0) {
        seterror(status, cls, code);
        return;
    }
    reply_words(req, 0);
    req->wp[0] = req->wp[1] = 0;
    req->wp += 2;
}

void xsmb_chmod(SmbRequest *req) {
    if (!text_elem(req, 0)) {
        seterror(kInvalid, 2, 1);
        return;
    }
    char path[SRV_PATHSIZE];
    if (!share_path(req, req->elems[0].data, path))
        return;
    FSI_pathid *p = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!p) {
        seterror(kNoMem, 2, 4);
        return;
    }
    int rc = share_pathid(req, path, p);
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (rc < 0) {
        seterror(kNoPath, 1, 3);
    } else if (!p->xs.valid) {
        seterror(kNoFile, 1, 2);
    } else if (!subj || !subj->Token || p->xs.st.st_uid != subj->Token->Uid) {
        seterror(kDenied, 1, 5);
    } else if (req->nwords < 1) {
        seterror(kInvalid, 2, 1);
    } else if (FSI_chmod(p, mode_t(req->words[0] & 0x0FFF)) != 0) {
        int e = errno;
        if (e == EPERM || e == EACCES || e == EROFS)
            seterror(kDenied, 1, 5);
        else if (e == ENOENT || e == ENOTDIR)
            seterror(kNoFile, 1, 2);
        else
            seterror(0xC0000001, 2, 1);
    }
    lmfree(p);
    reply_words(req, 0);
}

void xsmb_list(SmbRequest *req) {
    const int recsize = req->request[6] == 0x85 ? XSMB_LONGREC : XSMB_SHORTREC;
    const char *root = req->tree && req->tree != reinterpret_cast<TreeConnect *>(-1)
                           ? tree_root(req->tree)
                           : nullptr;
    if (req->nwords == 1) {
        if (!root) {
            seterror(kDenied, 2, 4);
            return;
        }
        size_t n = strlen(root);
        size_t room = req->replysize - size_t(req->wp - req->reply);
        if (n + 8 > room) {
            seterror(0xC0000001, 2, 1);
            return;
        }
        reply_words(req, 0);
        put16(req->wp, uint32_t(n + 5));
        req->wp[2] = 4;
        memcpy(req->wp + 3, root, n);
        req->wp[3 + n] = req->wp[4 + n] = 0;
        req->wp += 5 + n;
        return;
    }
    if (req->nwords != 2) {
        seterror(kInvalid, 2, 1);
        return;
    }
    SmbSession *ses = req->session;
    int max = ses ? (int(ses->maxbuf) - 42) / recsize : 0;
    // The records go into the reply buffer: never more than it holds.
    // After the two words: byte count, format byte, block length, then the records.
    constexpr int kHead = 2 * 2 + 2 + 1 + 2;
    int left = int(req->replysize) - int(req->wp - req->reply) - kHead;
    if (left < 0) {
        seterror(0xC0000001, 2, 1);
        return;
    }
    int room = left / recsize;
    if (room < max)
        max = room;
    if (req->words[0] < max)
        max = req->words[0];
    if (max < 0)
        max = 0;
    uint16_t resume = req->words[1];
    if (resume == kSearchEnded) {
        seterror(0x80000006, 1, 18);
        return;
    }
    int entries = 0;
    uint16_t next = kSearchEnded;
    unsigned char *out = req->wp + kHead;
    if (resume != kFilled) {
        if (!text_elem(req, 0)) {
            seterror(kInvalid, 2, 1);
            return;
        }
        char client[SRV_PATHSIZE];
        snprintf(client, sizeof client, "%s", req->elems[0].data);
        if (strcmp(client, "/") == 0)
            strcpy(client, "/.");
        char path[SRV_PATHSIZE];
        if (!share_path(req, client, path))
            return;
        char *slash = strrchr(path, '/');
        if (!slash) {
            seterror(kDenied, 2, 4);
            return;
        }
        char pattern[512];
        snprintf(pattern, sizeof pattern, "%s", slash + 1);
        if (slash == path)
            slash[1] = 0;
        else
            *slash = 0;
        FSI_pathid *dir = static_cast<FSI_pathid *>(lmcalloc(2, sizeof(FSI_pathid)));
        char *name = static_cast<char *>(lmmalloc(DIRSEARCH_NAMESIZE));
        if (!dir || !name) {
            lmfree(dir);
            lmfree(name);
            seterror(kNoMem, 2, 4);
            return;
        }
        SearchTable *t = ses ? static_cast<SearchTable *>(ses->searchtab) : nullptr;
        DirSearch *ds = nullptr;
        bool ok = share_pathid(req, path, dir) == 0 && dir->xs.valid &&
                  (dir->xs.st.st_mode & 0xF000) == 0x4000;
        // The search checks of the other listing commands: the tree must grant listing and the
        // directory's ACL must allow it.
        NTSTATUS st = 0;
        ACCESS_MASK granted = 0;
        uint8_t audit[2] = {0, 0};
        SUBJECT_CONTEXT *subj = subject_of(req);
        if (ok && (!treeaccess(req, 0x1) || !subj ||
                   !accesscheck(dir->fullpath, dir, subj, 0x1, TRUE, &SepFileMapping, nullptr,
                                &granted, &st, audit))) {
            lmfree(dir);
            lmfree(name);
            seterror(kDenied, 1, 5);
            return;
        }
        if (ok) {
            ds = take_kept(req, t, resume, recsize, dir->fullpath, pattern);
            if (ds)
                resume = 0; // it stands at the entry after the last one handed out
            else
                ds = t ? dirsearch_open(t, dir, 2) : nullptr;
            ok = ds && FSI_chdir(dir) == 0;
        }
        if (!ok) {
            if (ds)
                dirsearch_close(ds);
            lmfree(dir);
            lmfree(name);
            seterror(kNoFile, 1, 5);
            return;
        }
        // Without a resume table the index is the entry's ordinal, which a fresh search of the
        // next call can seek to.
        if (resume)
            dirsearch_seek(ds, resume);
        if (req->words[1] == 0)
            names.clear();
        int last = 0;
        bool ended = false;
        while (entries < max) {
            int index = dirsearch_next(ds, name, &dir[1], xsmb_match, pattern, nullptr);
            if (!name[0]) {
                ended = true;
                break;
            }
            const struct svr5_stat &sb = dir[1].xs.st;
            char dosname[13];
            dos_form(req, name, dosname);
            xsmb_record(out + entries * recsize, recsize, &sb, names.owner(sb.st_uid),
                        names.groupname(sb.st_gid), name, dosname);
            entries++;
            last = index;
            if (index == 0) {
                ended = true;
                break;
            }
        }
        if (ended || last == 0)
            next = entries >= max ? kFilled : kSearchEnded;
        else
            next = entries < max ? kSearchEnded : uint16_t(last);
        if (next != kSearchEnded && next != kFilled)
            keep(req, t, ds, next, recsize, dir->fullpath, pattern);
        else
            Defer.add(req, close_search, ds, 1);
        lmfree(dir);
        lmfree(name);
    }
    req->rwords[0] = next;
    req->rwords[1] = uint16_t(entries);
    reply_words(req, 2);
    uint32_t len = uint32_t(entries * recsize);
    put16(req->wp, 3 + len);
    req->wp[2] = 5;
    put16(req->wp + 3, len);
    req->wp += 5 + len;
}

void xsmb_shareinfo(SmbRequest *req) {
    if (!text_elem(req, 0)) {
        seterror(kInvalid, 4, 33);
        return;
    }
    TreeConnect *tp =
        req->tree && req->tree != reinterpret_cast<TreeConnect *>(-1) ? req->tree : nullptr;
    const char *root = tp ? tree_root(tp) : nullptr;
    if (!root) {
        seterror(0xC0000001, 2, 64);
        return;
    }
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {0, 0};
    SUBJECT_CONTEXT *subj = subject_of(req);
    FSI_pathid *p = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!p) {
        seterror(kNoMem, 2, 4);
        return;
    }
    uint32_t acl = 0;
    if (subj && FSI_getpathid(root, FSI_nullstr, 0, p) == 0) {
        for (uint32_t bit : {0x1u, 0x2u, 0x4u})
            if (accesscheck(root, p, subj, bit, TRUE, &SepFileMapping, nullptr, &granted, &st,
                            audit))
                acl |= bit;
    }
    lmfree(p);
    uint32_t treebits = 0;
    for (uint32_t bit : {0x1u, 0x2u, 0x4u})
        if (treeaccess(req, bit))
            treebits |= bit;
    size_t room = req->replysize - size_t(req->wp - req->reply);
    if (room < 4 + 2 + 149) {
        seterror(0xC0000001, 2, 1);
        return;
    }
    req->rwords[0] = 0;
    req->rwords[1] = 0;
    reply_words(req, 2);
    put16(req->wp, 149);
    req->wp[2] = 1;
    put16(req->wp + 3, 146);
    unsigned char *block = req->wp + 5;
    memset(block, 0, 146);
    memcpy(block + 18, root, strnlen(root, 65));
    put16(block + 142, xsmb_rights(treebits, acl));
    req->wp += 5 + 146;
}

} // extern "C"
