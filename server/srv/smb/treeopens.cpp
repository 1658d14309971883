// The opens of a tree: the count of a session's disk opens, the close of the files an
// administrator marked, and the end of a tree with every open through it. Kept apart from the
// connect code so that a test of the session and worker layers can put doubles in their place.
#include <string.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/oplock.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/trees.h"

namespace {

// The share name with its NUL, as ozk.ctrl's share-use table keys it.
void send_unlinked(const SHAREENTRY *se) {
    size_t n = strnlen(se->sharename, sizeof se->sharename - 1);
    char name[sizeof se->sharename] = {};
    memcpy(name, se->sharename, n);
    McpPiece pieces[] = {{uint32_t(n + 1), name}, {0, nullptr}};
    mcpsend(_mcp_UNLINKED, pieces, nullptr);
}

// Gives back the oplock of an open the table knows; a release someone waited for wakes them.
void release_oplock(TreeConnect *tp, SmbSession *ses, int fid, OpenFile *of) {
    uint64_t dev = 0, ino = 0;
    uint32_t tableid = uint32_t(-1);
    fo_fileid(of, &dev, &ino, &tableid);
    if (tableid == uint32_t(-1))
        return;
    uint32_t enumid = 0;
    uint16_t mode = 0, locks = 0;
    if (Filedata_infodevino(dev, ino, 0, tp->serial, uint16_t(fid), &enumid, &mode, &locks) != 0)
        return;
    if (ses && ses->oplockbreaks > 0)
        ses->oplockbreaks--;
    if (Filedata_oplock(1, enumid, dev, ino) == 1)
        oplock_released(enumid, dev, ino);
}

// The end of one open through a tree that goes away, or that an administrator closed.
void close_open(TreeConnect *tp, SmbSession *ses, int fid, OpenFile *of) {
    release_oplock(tp, ses, fid, of);
    fo_setflags(of, uint16_t(fo_getflags(of) | 0x0002));
    FileHandle *h = fo_handle(of, tp);
    if (h)
        fo_close(h);
    else
        OZK_TRACE("tree_free: no memory to close fid %d\n", fid);
}

// Every open of the tree, or those an administrator marked (state 0x01).
void close_opens(TreeConnect *tp, SmbSession *ses, bool marked_only) {
    if (!tp->filemap)
        return;
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(tp->filemap, &cur, &next);
        if (o == MAP_NONE)
            break;
        OpenFile *of = static_cast<OpenFile *>(o);
        if (of && (!marked_only || (of->state & 0x01))) {
            close_open(tp, ses, cur, of);
            // The close callback normally frees the FID; an object without one leaves it.
            if (PtrMap.getptr(tp->filemap, cur) == o)
                PtrMap.delptr(tp->filemap, cur);
        }
        if (next == 0)
            break;
        cur = next;
    }
}

} // namespace

// ---- Opens of a tree ---------------------------------------------------------------------------
extern "C" {

void tree_closemarked_files(SmbRequest *, TreeConnect *tp) {
    if (tp && tp != MAP_NONE)
        close_opens(tp, tp->session, true);
}

int ses_diskopens(SmbSession *s) {
    if (!s || !s->treemap)
        return 0;
    int n = 0;
    int cur = 0, next = 0;
    for (;;) {
        void *o = PtrMap.nextptr(s->treemap, &cur, &next);
        if (o == MAP_NONE)
            break;
        TreeConnect *tp = static_cast<TreeConnect *>(o);
        if (tp && tp->filemap) {
            int fc = 0, fn = 0;
            for (;;) {
                void *f = PtrMap.nextptr(tp->filemap, &fc, &fn);
                if (f == MAP_NONE)
                    break;
                if (f && fo_gettype(static_cast<OpenFile *>(f)) == FO_DISK)
                    n++;
                if (fn == 0)
                    break;
                fc = fn;
            }
        }
        if (next == 0)
            break;
        cur = next;
    }
    return n;
}

void tree_free(TreeConnect *tp, SmbSession *ses) {
    if (!tp || tp == MAP_NONE)
        return;
    close_opens(tp, ses, false);
    if (tp->filemap)
        PtrMap.freeptrmap(tp->filemap);
    tp->filemap = nullptr;
    if (tp->share) {
        send_unlinked(tp->share);
        tree_countconn(tp->share->type, -1);
        Share_se_free(tp->share);
    }
    SmbRequest *req = srv_curreq();
    if (req && req->tree == tp)
        req->tree = nullptr;
    lmfree(tp);
}

} // extern "C"
