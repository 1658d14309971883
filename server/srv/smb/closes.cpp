// Close, flush, seek and process exit. A close gives the oplock back at once, reports a deferred
// write error nobody has seen and closes the object after the reply; FIDs come from the client
// and are always looked up.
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

// Programs without the search unit have no searches to close.
__attribute__((weak)) void dirsearch_closepid(SearchTable *t, uint16_t pid);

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
void close_after(SmbRequest *req, OpenFile *of) {
    FileHandle *h = fo_handle(of, req->tree);
    if (!h) {
        OZK_TRACE("fid_close: no memory for the close of %s\n", fo_name(of) ? fo_name(of) : "?");
        return;
    }
    Defer.add(req, fo_close_action, h, 1);
}

// Calls fn on every open of the session's trees that belongs to pid. fn may close the open.
template <typename Fn> void each_open_of_pid(SmbSession *s, uint16_t pid, Fn fn) {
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
                if (of && of->owner == pid)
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

} // namespace

void close_oplockrelease(SmbSession *ses, TreeConnect *tree, uint16_t fid, OpenFile *of) {
    if (!of || !of->fh)
        return;
    uint64_t dev = 0, ino = 0;
    fo_fileid(of, &dev, &ino, nullptr);
    uint32_t enumid = 0;
    uint16_t mode = 0, locks = 0;
    if (Filedata_infodevino(dev, ino, 0, tree_key(tree), fid, &enumid, &mode, &locks) != 0)
        return;
    if (ses && ses->oplockbreaks > 0)
        ses->oplockbreaks--;
    if (Filedata_oplock(1, enumid, dev, ino) == 1)
        oplock_released(enumid, dev, ino);
}

void fid_close(SmbRequest *req, uint16_t fid) {
    OpenFile *of = lookup(req->tree, fid);
    if (!of)
        return;
    close_oplockrelease(req->session, req->tree, fid, of);
    bool werror = of->state & FO_WERROR;
    if (werror) {
        fo_writealert(req->session, of);
        fo_writeerror(of);
    }
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (!of->fh && of->pipe) {
        auditclose(subj, of);
        void *map = tree_filemap(req->tree);
        if (map)
            open_mapops->delptr(map, fid);
        close_after(req, of);
        return;
    }
    if (of->closetime && of->fh) {
        time_t times[2] = {time_t(of->fh->xs.st.st_atime_), time_t(of->closetime)};
        FSI_futime(of->fh, times);
    }
    if (req->command == 0x04 || req->command == 0x31)
        set_closetime(of, req->words[1], req->words[2]);
    FSI_pathid p;
    bool remove = false;
    if (of->state & FO_DELETE) {
        const char *name = fo_name(of);
        remove = name && FSI_getpathid(name, FSI_nullstr, 0, &p) == 0 && p.xs.valid;
    }
    auditclose(subj, of);
    if (!remove) {
        close_after(req, of);
        return;
    }
    FileHandle *h = fo_handle(of, req->tree);
    if (h)
        fo_close(h);
    bool had = error_set(req);
    delete_file(req, &p, 0x37, 0);
    // The file is closed either way; a failed removal is no error of CLOSE.
    if (!had && error_set(req))
        seterror(0, 0, 0);
}

void flush_pid(SmbRequest *req) {
    each_open_of_pid(req->session, req->pid, [](TreeConnect *, uint16_t, OpenFile *of) {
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
    if (!srv_param(SC_FORCEFILEFLUSH, 0))
        return;
    uint16_t fid = request_fid(req);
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
    if (s && s->searchtab && dirsearch_closepid)
        dirsearch_closepid(static_cast<SearchTable *>(s->searchtab), req->pid);
    SUBJECT_CONTEXT *subj = subject_of(req);
    each_open_of_pid(s, req->pid, [&](TreeConnect *tree, uint16_t fid, OpenFile *of) {
        close_oplockrelease(s, tree, fid, of);
        auditclose(subj, of);
        if (!of->fh && of->pipe) {
            void *map = tree_filemap(tree);
            if (map)
                open_mapops->delptr(map, fid);
        }
        FileHandle *h = fo_handle(of, tree);
        if (h)
            fo_close(h);
    });
    smb_putwords();
    req->wp += 2;
}
