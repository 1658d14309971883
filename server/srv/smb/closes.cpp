// Close, flush, seek and process exit. A close gives the oplock back and unregisters the open at
// once, reports a deferred write error nobody has seen and closes the descriptor after the reply;
// FIDs come from the client and are always looked up.
#include <string.h>
#include <unistd.h>

#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/closes.h"
#include "srvsmb/dirsearch.h"
#include "srvsmb/oplock.h"
#include "srvsmb/openreg.h"
#include "srvsmb/opens.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvparam.h"
#include "core/scnts.h"

namespace {

constexpr uint32_t kTypeMask = 0170000, kRegType = 0100000;

uint16_t request_fid(const SmbRequest *req) {
    return req->fid != 0xFFFF ? req->fid : req->words[0];
}

OpenFile *lookup(TreeConnect *tree, uint16_t fid) {
    void *map = tree ? tree_filemap(tree) : nullptr;
    if (!map)
        return nullptr;
    void *o = open_mapops->getptr(map, fid);
    return o == MAP_NONE ? nullptr : static_cast<OpenFile *>(o);
}

// Queues the close of the object after the reply.
void close_after(SmbRequest *req, TreeConnect *tree, OpenFile *of) {
    FileHandle *h = fo_handle(of, tree);
    if (!h) {
        OZK_TRACE("fid_close: no memory for the close of %s\n", fo_name(of) ? fo_name(of) : "?");
        return;
    }
    Defer.add(req, fo_close_action, h, 1);
}

// Calls fn on every open of the session's trees for which pick holds. fn may close the open.
template <typename Pick, typename Fn> void each_open(SmbSession *s, Pick pick, Fn fn) {
    if (!s || !s->treemap)
        return;
    int tcur = 0, tnext = 0;
    for (;;) {
        void *t = PtrMap.nextptr(s->treemap, &tcur, &tnext);
        if (t == MAP_NONE)
            break;
        TreeConnect *tree = static_cast<TreeConnect *>(t);
        void *map = tree ? tree_filemap(tree) : nullptr;
        if (map) {
            int cur = 0, next = 0;
            for (;;) {
                void *o = open_mapops->nextptr(map, &cur, &next);
                if (o == MAP_NONE)
                    break;
                OpenFile *of = static_cast<OpenFile *>(o);
                if (of && pick(of))
                    fn(tree, uint16_t(cur), of);
                if (next == 0)
                    break;
                cur = next;
            }
        }
        if (tnext == 0)
            break;
        tcur = tnext;
    }
}

// An oplock given back whose waiters are still to be woken, with the process of the opener that
// broke it (read while the open is still in the table).
struct OplockWake {
    bool due = false;
    uint32_t enumid = 0;
    int breaker = 0;
};

OplockWake give_back_oplock(SmbSession *ses, TreeConnect *tree, uint16_t fid, OpenFile *of) {
    OplockWake w;
    if (!of || !of->fh)
        return w;
    uint64_t dev = 0, ino = 0;
    fo_fileid(of, &dev, &ino, nullptr);
    uint16_t mode = 0, locks = 0;
    if (Filedata_infodevino(dev, ino, 0, tree_key(tree), fid, &w.enumid, &mode, &locks) != 0)
        return w;
    if (ses && ses->oplockbreaks > 0)
        ses->oplockbreaks--;
    w.due = Filedata_oplock(1, w.enumid, dev, ino) == 1;
    if (w.due)
        w.breaker = oplock_breaker(w.enumid, dev, ino);
    return w;
}

void wake(const OplockWake &w) {
    if (w.due)
        oplock_wakeall(w.enumid, w.breaker);
}

// Takes the open out of the lock list, the open-file table and the FID map at once, so an open
// that follows the reply never meets it; the descriptor itself may be closed after the reply.
void unregister_now(OpenFile *of, TreeConnect *tree) {
    if (!of->closecb)
        return;
    FoCloseFn cb = of->closecb;
    of->closecb = nullptr;
    cb(of->cbword, tree);
}

// The close of one open of tree: the oplock given back, a held-back write error reported as the
// reply's error (report) or left for the alert of the descriptor's close, pending times,
// delete-on-close and the audit. The open is unregistered at once; its descriptor is closed after
// the reply, so work an earlier command of the chain left for then still finds the object.
void close_one(SmbRequest *req, TreeConnect *tree, uint16_t fid, OpenFile *of, bool report) {
    // A held-back write of this request's chain lands now: its failure is this close's error.
    if (of->fh)
        fo_flushwrite(of);
    // Waiters are woken once the open is gone from the table, so their retry finds it gone.
    OplockWake w = give_back_oplock(req->session, tree, fid, of);
    if (report && (of->state & FO_WERROR)) {
        fo_writealert(req->session, of);
        fo_writeerror(of);
    }
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (!of->fh && of->pipe) {
        auditclose(subj, of);
        void *map = tree_filemap(tree);
        if (map)
            open_mapops->delptr(map, fid);
        close_after(req, tree, of);
        return;
    }
    if (of->closetime && of->fh) {
        time_t times[2] = {time_t(of->fh->xs.st.st_atime_), time_t(of->closetime)};
        FSI_futime(of->fh, times);
    }
    if (report && (req->command == 0x04 || req->command == 0x31))
        set_closetime(of, req->words[1], req->words[2]);
    FSI_pathid p;
    bool remove = false;
    if (of->state & FO_DELETE) {
        const char *name = fo_name(of);
        remove = name && FSI_getpathid(name, FSI_nullstr, 0, &p) == 0 && p.xs.valid;
    }
    auditclose(subj, of);
    if (!remove) {
        unregister_now(of, tree);
        close_after(req, tree, of);
        wake(w);
        return;
    }
    FileHandle *h = fo_handle(of, tree);
    if (h)
        fo_close(h);
    else
        unregister_now(of, tree);
    bool had = error_set(req);
    delete_file(req, &p, 0x37, 0);
    // The file is closed either way; a failed removal is no error of the close.
    if (!had && error_set(req))
        seterror(0, 0, 0);
    wake(w);
}

} // namespace

void close_oplockrelease(SmbSession *ses, TreeConnect *tree, uint16_t fid, OpenFile *of) {
    wake(give_back_oplock(ses, tree, fid, of));
}

void fid_close(SmbRequest *req, uint16_t fid) {
    OpenFile *of = lookup(req->tree, fid);
    if (of)
        close_one(req, req->tree, fid, of, true);
}

void close_uid(SmbRequest *req, uint16_t uid) {
    SmbSession *s = req->session;
    if (!s)
        return;
    if (s->searchtab)
        dirsearch_closeuid(static_cast<SearchTable *>(s->searchtab), uid);
    TreeConnect *own = req->tree;
    each_open(
        s, [uid](const OpenFile *of) { return of->uid == uid; },
        [&](TreeConnect *tree, uint16_t fid, OpenFile *of) {
            // Removals and audits of the open take its tree as the request's.
            req->tree = tree;
            close_one(req, tree, fid, of, false);
        });
    req->tree = own;
}

void flush_pid(SmbRequest *req) {
    uint16_t pid = req->pid;
    each_open(
        req->session, [pid](const OpenFile *of) { return of->owner == pid; },
        [](TreeConnect *, uint16_t, OpenFile *of) {
            if (of->fh) {
                fo_flushwrite(of);
                FSI_fsync(of->fh);
            }
        });
}

void smb_close(SmbRequest *req) {
    fid_close(req, request_fid(req));
    smb_putwords();
    req->wp += 2;
}

void smb_flush(SmbRequest *req) {
    smb_putwords();
    req->wp += 2;
    uint16_t fid = request_fid(req);
    // The client asked for its data on disk: the file's close will wait for the file system.
    OpenFile *asked = fid != 0xFFFF ? lookup(req->tree, fid) : nullptr;
    if (asked)
        asked->state |= FO_SYNCCLOSE;
    if (!srv_param(SC_FORCEFILEFLUSH, 0))
        return;
    if (fid == 0xFFFF) {
        flush_pid(req);
        return;
    }
    OpenFile *of = lookup(req->tree, fid);
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return;
    }
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return;
    }
    if (!of->fh)
        return;
    fo_flushwrite(of);
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return;
    }
    if (FSI_fsync(of->fh) != 0)
        seterror(0xC0000022, 1, 5);
}

void smb_seek(SmbRequest *req) {
    OpenFile *of = lookup(req->tree, request_fid(req));
    if (!of) {
        seterror(0xC0000008, 1, 6);
        return;
    }
    if (of->state & FO_WERROR) {
        fo_writeerror(of);
        return;
    }
    uint16_t mode = req->words[1];
    uint32_t type = fo_mode(of) & kTypeMask;
    if (mode > 2 || !of->fh || (type != 0 && type != kRegType)) {
        seterror(0xC000000D, 2, 1);
        return;
    }
    int64_t offset = int32_t(uint32_t(req->words[3]) << 16 | req->words[2]);
    // Taking the size moves the descriptor's offset: a refused seek puts it back.
    off_t cur = FSI_lseek(of->fh, 0, SEEK_CUR);
    if (cur < 0) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    int64_t base = mode == 1 ? int64_t(cur) : 0;
    if (mode == 2) {
        base = fo_size(of);
        if (base < 0) {
            FSI_lseek(of->fh, cur, SEEK_SET);
            seterror(0xC0000022, 1, 5);
            return;
        }
    }
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(0xFFFFFFFF)) {
        FSI_lseek(of->fh, cur, SEEK_SET);
        if (target < 0)
            seterror(0xC0000022, 1, 5);
        else
            seterror(0xC000000D, 2, 1);
        return;
    }
    if (FSI_lseek(of->fh, off_t(target), SEEK_SET) < 0) {
        seterror(0xC0000022, 1, 5);
        return;
    }
    req->rwords[0] = uint16_t(target);
    req->rwords[1] = uint16_t(uint64_t(target) >> 16);
    smb_putwords();
    req->wp += 2;
}

void smb_processexit(SmbRequest *req) {
    SmbSession *s = req->session;
    if (s && s->searchtab)
        dirsearch_closepid(static_cast<SearchTable *>(s->searchtab), req->pid);
    uint16_t pid = req->pid;
    TreeConnect *own = req->tree;
    // Each open is closed as CLOSE closes it: delete-on-close is honoured.
    each_open(
        s, [pid](const OpenFile *of) { return of->owner == pid; },
        [&](TreeConnect *tree, uint16_t fid, OpenFile *of) {
            req->tree = tree;
            close_one(req, tree, fid, of, false);
        });
    req->tree = own;
    smb_putwords();
    req->wp += 2;
}
