// TRANSACTION2 open and mkdir mapped onto the core's open and directory creation, the three
// printer ioctls that are answered, and the subcommands this server refuses.
#include "srvsmb/smbwork.h"
#include "srvtrans/t2misc.h"

#include <string.h>

#include "core/alloc.h"
#include "core/fsi.h"
#include "srvsmb/closes.h"
#include "srvsmb/opens.h"
#include "srvsmb/paths.h"
#include "srvtrans/t2info.h"
#include "srvtrans/transreq.h"
#include "srvtrans/transsend.h"

namespace {

constexpr uint32_t kBadTrans = 0xC0982001;
constexpr uint32_t kNotSupported = 0xC00000BB;
constexpr uint32_t kNoMemory = 0xC0000205;

// Little-endian fields of the wire records.
constexpr auto get16 = smb_get16;
constexpr auto get32 = smb_get32;
constexpr auto put16 = smb_put16;
constexpr auto put32 = smb_put32;

// The request parameters when they hold at least need bytes; null with 0xC0982001 (2, 1).
const unsigned char *params_of(SmbRequest *req, uint32_t need, uint32_t *len) {
    TransRequest *tr = req->tr_req;
    uint32_t n = tr && tr->params ? tr->paramlen : 0;
    if (n < need) {
        seterror(kBadTrans, 2, 1);
        return nullptr;
    }
    *len = n;
    return tr->params;
}

bool disk_tree(const SmbRequest *req) {
    return req->tree && req->tree != reinterpret_cast<TreeConnect *>(-1) &&
           tree_sharetype(req->tree) == 0;
}

// The FEA list of the request data, if any: 0 (null for none), or -1 with the error set.
int request_eas(SmbRequest *req, FSI_fealist **fea) {
    TransRequest *tr = req->tr_req;
    *fea = nullptr;
    if (!tr || !tr->data || !tr->datalen)
        return 0;
    return fea_parse(req, tr->data, tr->datalen, fea);
}

// The wire size of all EAs of the file just opened; false with the error set.
bool opened_easize(SmbRequest *req, const char *name, uint32_t *size) {
    char buf[SRV_PATHSIZE];
    const char *root = tree_root(req->tree);
    if (buildpath(req, name, buf, root) != 0)
        return false;
    FSI_pathid *p = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!p) {
        seterror(kNoMemory, 2, 89);
        return false;
    }
    size_t r = root ? strlen(root) : 0;
    const char *mapstart = buf + (r <= strlen(buf) ? r : 0);
    int rc = FSI_getpathid(buf, mapstart, name_mode(req), p);
    bool ok = false;
    if (rc == 0 && p->xs.valid) {
        FSI_fealist *l = nullptr;
        if (ea_read(p, nullptr, &l) == 0) {
            *size = ea_wiresize(l);
            ok = true;
        } else
            seterror(0xC0000001, 2, 1);
    } else if (rc >= 0)
        seterror(0xC000003A, 2, 1);
    else
        seterror(0xC0000039, 2, 1);
    lmfree(p);
    return ok;
}

} // namespace

extern "C" void t2_open(SmbRequest *req) {
    req->tr_datalen = 0;
    uint32_t plen = 0;
    const unsigned char *pp = params_of(req, 28, &plen);
    if (!pp)
        return;
    // The reply needs its 30 parameter bytes: refused before anything is opened.
    if (!req->tr_param || req->tr_req->maxparam < T2_OPENREPLY) {
        req->tr_paramlen = 0;
        seterror(kBadTrans, 2, 1);
        return;
    }
    req->tr_paramlen = 0;
    uint16_t flags = get16(pp);
    char name[SMB_NAMEBUF_SIZE];
    uint32_t st = 0;
    if (t2_name(req, pp, plen, 28, name, &st) != 0) {
        seterror(st, 2, 1);
        return;
    }
    FSI_fealist *fea = nullptr;
    if (request_eas(req, &fea) != 0)
        return;
    OpenRequest b;
    memset(&b, 0, sizeof b);
    b.flags = uint16_t(flags & (OPENF_INFO | OPENF_EXCLUSIVE | OPENF_BATCH));
    b.openmode = get16(pp + 2);
    b.searchattrs = get16(pp + 4);
    b.fileattrs = get16(pp + 6);
    b.ctime[0] = get16(pp + 8);
    b.ctime[1] = get16(pp + 10);
    b.openfunc = get16(pp + 12);
    b.allocsize = get32(pp + 14);
    b.path = name;
    OpenResult q;
    memset(&q, 0, sizeof q);
    FSI_eareq eas = {nullptr, fea};
    int rc = open_file(req, &b, &q, fea ? &eas : nullptr, nullptr, 0);
    fea_free(fea);
    if (rc != 0)
        return;
    uint32_t easize = 0;
    if ((flags & 0x08) && !opened_easize(req, name, &easize)) {
        // The client never learns the file id: the open is undone.
        fid_close(req, q.fid);
        return;
    }
    unsigned char *r = req->tr_param;
    memset(r, 0, T2_OPENREPLY);
    put16(r, q.fid);
    if (flags & 0x01) {
        put16(r + 2, q.attrs);
        put32(r + 4, q.lastwrite);
        put32(r + 8, q.datasize);
        put16(r + 12, q.access);
        put16(r + 14, q.filetype);
        put16(r + 16, q.devstate);
    }
    put16(r + 18, q.action);
    put16(r + 24, 0);
    if (flags & 0x08)
        put32(r + 26, easize);
    req->tr_paramlen = T2_OPENREPLY;
}

extern "C" void t2_mkdir(SmbRequest *req) {
    req->tr_paramlen = 0;
    req->tr_datalen = 0;
    if (!disk_tree(req)) {
        seterror(0xC00000CB, 2, 7);
        return;
    }
    uint32_t plen = 0;
    const unsigned char *pp = params_of(req, 4, &plen);
    if (!pp)
        return;
    FSI_pathid *p = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!p) {
        seterror(kNoMemory, 2, 89);
        return;
    }
    char name[SMB_NAMEBUF_SIZE];
    uint32_t st = 0;
    FSI_fealist *fea = nullptr;
    if (get32(pp) != 0)
        seterror(0xC000000D, 1, 87);
    else if (t2_name(req, pp, plen, 4, name, &st) != 0)
        seterror(st, 2, 1);
    else if (request_eas(req, &fea) == 0) {
        FSI_eareq eas = {nullptr, fea};
        if (make_dir(req, name, tree_root(req->tree), p, fea ? &eas : nullptr, nullptr, 0, 0, 0) ==
                0 &&
            req->tr_param && req->tr_req->maxparam >= 2) {
            put16(req->tr_param, 0);
            req->tr_paramlen = 2;
        }
        fea_free(fea);
    }
    lmfree(p);
}

extern "C" void t2_ioctl(SmbRequest *req) {
    req->tr_paramlen = 0;
    req->tr_datalen = 0;
    uint32_t n = req->tr_args ? req->tr_argcount : 0;
    if (n < 4) {
        seterror(kNotSupported, 2, 0xFFFF);
        return;
    }
    // Bytes of the setup words; byte 8 needs a fifth word.
    auto byte = [&](uint32_t i) -> uint32_t {
        uint32_t w = i / 2;
        if (w >= n)
            return 0;
        uint16_t v = req->tr_args[w];
        return i & 1 ? v >> 8 : v & 0xFF;
    };
    uint16_t category = uint16_t(byte(5) | byte(6) << 8);
    uint16_t function = uint16_t(byte(7) | byte(8) << 8);
    if (!((category == 5 && (function == 0x48 || function == 0x4D)) ||
          (category == 0x53 && function == 0x60))) {
        seterror(kNotSupported, 2, 0xFFFF);
        return;
    }
    trans2_ioctlfunc = function;
    lmfree(req->tr_param);
    lmfree(req->tr_data);
    req->tr_param = req->tr_data = nullptr;
    req->rap_paramcells = req->rap_datacells = req->rap_auxcells = 0;
    req->rap_entries = req->rap_auxcount = req->rap_rawsize = 0;
    memset(req->rwords, 0, sizeof req->rwords);
}

extern "C" void t2_setfsinfo(SmbRequest *) {
    seterror(kNotSupported, 2, 0xFFFF);
}

extern "C" void t2_fsctl(SmbRequest *) {
    seterror(kNotSupported, 2, 0xFFFF);
}

extern "C" void t2_findnotifyfirst(SmbRequest *) {
    seterror(kNotSupported, 2, 0xFFFF);
}

extern "C" void t2_findnotifynext(SmbRequest *) {
    seterror(kNotSupported, 2, 0xFFFF);
}

extern "C" void t2_SessionSetup(SmbRequest *) {
    seterror(kBadTrans, 2, 65);
}
