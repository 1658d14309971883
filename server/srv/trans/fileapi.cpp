// The open-file calls of remote administration that name one open: its information and its
// close, answered by this process or by the process that holds the open; and the two device
// enumerations, which this server answers empty.
#include "srvtrans/fileapi.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "rpcifs/srvsvc.h"
#include "srvshare/ssenum.h"
#include "secstore/acl.h"
#include "secstore/share.h"
#include "secstore/security.h"
#include "srvsmb/ctlmsgs.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/paths.h"
#include "srvsmb/trees.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/rapmerge.h"
#include "srvtrans/raprecord.h"
#include "srvtrans/transreq.h"
#include "tasks/queue.h"

namespace {

constexpr uint8_t kTreeFilesMarked = 0x02; // tree flag: opens marked for closing
constexpr uint8_t kOpenMarked = 0x01;      // open state: close it

uint32_t base(const SmbRequest *req) {
    return 1u + rap_arg(req, 0);
}

bool file_access(ACCESS_MASK desired) {
    return ApiAccessCheckAndAudit("Server", "SrvsvcFile", desired, &SsFileMapping);
}

void uncount(uint32_t off, uint32_t n) {
    if (!Scnts || !n)
        return;
    uint32_t *w = reinterpret_cast<uint32_t *>(Scnts + off);
    uint32_t cur = __atomic_load_n(w, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(w, &cur, cur > n ? cur - n : 0, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
}

std::string user_of(const SmbSession *s) {
    const SECURITY_TOKEN *t = s && s->curuser ? s->curuser->ctx.Token : nullptr;
    if (!t || !t->AccountName.Buffer)
        return "";
    return std::string(t->AccountName.Buffer,
                       strnlen(t->AccountName.Buffer, t->AccountName.Length));
}

// The open of a handle in this process's tree, or null.
OpenFile *open_of(TreeConnect *tp, uint16_t fid) {
    if (!tp || !tp->filemap)
        return nullptr;
    void *o = PtrMap.getptr(tp->filemap, fid);
    return o && o != MAP_NONE ? static_cast<OpenFile *>(o) : nullptr;
}

uint16_t permissions(uint32_t mode) {
    switch (mode & 0xF) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return uint16_t(mode & 0xF);
    }
}

// The answer of the process that holds the open, merged into this reply: 0 or a status.
int relayed_reply(SmbRequest *req, uint16_t buflen, int missing) {
    const McpReply *answer = nullptr;
    int rc = rap_relay(req, _mcp_TRANSONE, &answer);
    if (rc != 0)
        return rc < 0 ? -1 : rap_replystatus(req, rc);
    RapMerged res{};
    int blocks = 0, status = 0;
    if (rap_merge(req, answer, &res, &blocks, &status) != 0) {
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    if (status != 0 || res.entries == 0 || res.paramcells < 1) {
        rap_mergefree(&res);
        return rap_replystatus(req, status != 0 && status != RAP_MERGE_NONE ? status : missing);
    }
    uint32_t n = buflen ? res.fill - res.paramcells : 0;
    if (rap_replyalloc(req, 1 + req->rap_paramcells + n) != 0) {
        rap_mergefree(&res);
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    rap_putcell(req, 1, res.cells[0]);
    for (uint32_t i = 0; i < n; i++)
        rap_putcell(req, 1 + req->rap_paramcells + i, res.cells[res.paramcells + i]);
    req->rap_entries = buflen ? 1 : 0;
    int st = rap_packreply(req);
    rap_mergefree(&res);
    return st < 0 ? -1 : st;
}

} // namespace

uint32_t file_tableid(uint32_t fileid) {
    return fileid >> 2 | fileid << 30;
}

uint32_t file_adminid(uint32_t tableid) {
    return tableid << 2 | tableid >> 30;
}

int file_adminclose(TreeConnect *tp, uint16_t fid) {
    OpenFile *of = open_of(tp, fid);
    if (!of)
        return 2140;
    // The worker of the owning session closes it once this answer is on its way.
    of->state |= kOpenMarked;
    if (uint8_t *tf = tree_flagsp(tp))
        *tf |= kTreeFilesMarked;
    if (SmbSession *s = tp->session) {
        s->flags |= SES_FILESMARKED;
        if (srv_smbq)
            queue_put(srv_smbq, reinterpret_cast<intptr_t>(s), 0);
    }
    return 0;
}

int file_getinfo(SmbRequest *req, uint32_t tableid, int level, uint8_t flags, uint16_t buflen) {
    uint32_t pid = 0, treekey = 0;
    uint16_t hndl = 0;
    if (Filedata_infoenumid(tableid, &pid, &treekey, &hndl) != 0)
        return rap_replystatus(req, 2314);
    uint32_t fileid = file_adminid(tableid);
    RapRecord r;
    if (level == 0 || level == 2) {
        if (level == 0)
            r.w(uint16_t(fileid));
        else
            r.d(fileid);
        return rap_replyrecord(req, {uint16_t(level == 0 ? 2 : 4)}, buflen ? &r : nullptr);
    }
    if (pid != OZKpid) {
        if (flags & TR_RELAYED)
            return rap_replystatus(req, 2314);
        return relayed_reply(req, buflen, 2314);
    }
    TreeConnect *tp = tree_byserial(treekey);
    OpenFile *of = open_of(tp, hndl);
    if (!of)
        return rap_replystatus(req, 2140);
    uint32_t enumid = 0;
    uint16_t mode = 0, locks = 0;
    if (Filedata_infodevino(of->dev, of->ino, 0, treekey, hndl, &enumid, &mode, &locks) != 0)
        locks = 0;
    const char *name = fo_name(of);
    std::string path = name ? name : "";
    std::vector<char> dos(path.begin(), path.end());
    dos.push_back(0);
    todospath(req, dos.data());
    path = std::string("C:") + dos.data();
    std::string user = user_of(tp->session);
    if (level == 1)
        r.w(uint16_t(fileid));
    else
        r.d(fileid);
    r.w(permissions(of->mode));
    r.w(locks > 255 ? 255 : locks);
    r.z(path);
    r.z(user);
    uint32_t need = (level == 1 ? 14 : 16) + uint32_t(path.size()) + 1 + uint32_t(user.size()) + 1;
    return rap_replyrecord(req, {uint16_t(need)}, buflen ? &r : nullptr);
}

int file_close(SmbRequest *, uint32_t tableid, uint8_t flags) {
    if (!file_access(0x10))
        return 5;
    uint32_t pid = 0, treekey = 0;
    uint16_t hndl = 0;
    if (Filedata_find(tableid) != 1 || Filedata_infoenumid(tableid, &pid, &treekey, &hndl) != 0)
        return 2314;
    if (pid != OZKpid && (flags & TR_RELAYED))
        return 2314;
    int locks = 0;
    if (Filedata_adminclose(tableid, &locks) != 1)
        return 2314;
    uncount(SC_OPENFILES, 1);
    uncount(SC_LOCKS, locks > 0 ? uint32_t(locks) : 0);
    if (pid == OZKpid) {
        TreeConnect *tp = tree_byserial(treekey);
        return tp ? file_adminclose(tp, hndl) : 2140;
    }
    // The owner closes it: the tree is named by its serial, never by an address.
    unsigned char msg[ADMCLOSE_SIZE] = {};
    auto st32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            msg[at + i] = uint8_t(v >> (8 * i));
    };
    st32(0, pid);
    st32(4, tableid);
    st32(ADMCLOSE_TREE, treekey);
    msg[ADMCLOSE_FID] = uint8_t(hndl);
    msg[ADMCLOSE_FID + 1] = uint8_t(hndl >> 8);
    McpPiece pieces[] = {{ADMCLOSE_SIZE, msg}, {0, nullptr}};
    if (mcpsend(_mcp_ADMCLOSE, pieces, nullptr) != 0)
        return 2140;
    const McpReply *r = mcpreply();
    if (!r || r->length < 2 || !r->payload)
        return 2140;
    return r->payload[0] | r->payload[1] << 8;
}

// The 16-bit forms name a file id that fits 16 bits; its low two bits are never 0.
int file_getinfo16(SmbRequest *req) {
    uint32_t b = base(req);
    uint16_t id = rap_arg(req, b);
    int level = rap_arg(req, b + 1);
    uint16_t buflen = rap_arg(req, b + 2);
    uint32_t tableid = file_tableid(id);
    if (Filedata_find(tableid) != 1 || (id & 3) == 0)
        return rap_replystatus(req, 2314);
    if (level > 3)
        return rap_replystatus(req, 124);
    if (!file_access(0x1))
        return rap_replystatus(req, 5);
    return file_getinfo(req, tableid, level, req->tr_req ? req->tr_req->flags : 0, buflen);
}

int file_getinfo32(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t id = rap_arg32(req, b);
    int level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    uint32_t tableid = file_tableid(id);
    // Table ids have a top byte of 64 or more.
    if ((tableid >> 24) < 64 || Filedata_find(tableid) != 1)
        return rap_replystatus(req, 2314);
    if (level > 3)
        return rap_replystatus(req, 124);
    if (!file_access(0x1))
        return rap_replystatus(req, 5);
    return file_getinfo(req, tableid, level, req->tr_req ? req->tr_req->flags : 0, buflen);
}

int file_close16(SmbRequest *req) {
    uint16_t id = rap_arg(req, base(req));
    if ((id & 3) == 0)
        return rap_replystatus(req, 2314);
    return rap_replystatus(req,
                           file_close(req, file_tableid(id), req->tr_req ? req->tr_req->flags : 0));
}

int file_close32(SmbRequest *req) {
    uint32_t id = rap_arg32(req, base(req));
    if ((id & 3) == 0)
        return rap_replystatus(req, 2314);
    return rap_replystatus(req,
                           file_close(req, file_tableid(id), req->tr_req ? req->tr_req->flags : 0));
}

int conn_enum(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *q = ref ? rap_resolvetext(req, ref) : nullptr;
    uint32_t level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    if (!ApiAccessCheckAndAudit("Server", "SrvsvcConnection", 0x1, &SsConnectionMapping))
        return rap_replystatus(req, 5);
    if (level > 1)
        return rap_replystatus(req, 124);
    if (!q || !*q)
        return rap_replystatus(req, 87);
    void *result = nullptr;
    uint32_t entries = 0, total = 0, needed = 0, resume = 0, st;
    if (strlen(q) > 1 && q[0] == '\\' && q[1] == '\\') {
        if (strlen(q + 2) > 15)
            return rap_replystatus(req, 87);
        st = SsClientConnectionEnumCached(level, buflen, 0, q, &result, &entries, &total, &needed,
                                          &resume);
    } else {
        if (strlen(q) > 12)
            return rap_replystatus(req, 87);
        SHAREENTRY *e = Share_se_alloc();
        if (!e) {
            seterror(0xC0000205, 1, 8);
            return -1;
        }
        int found = Share_read_sharename(q, e);
        Share_se_free(e);
        if (found != 1)
            return rap_replystatus(req, 2310);
        st = SsShareConnectionEnumCached(level, buflen, 0, q, &result, &entries, &total, &needed,
                                         &resume);
    }
    if (st == 8) {
        lmfree(result);
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    if (st != 0 && st != 234) {
        lmfree(result);
        return rap_replystatus(req, int(st));
    }
    // The builder's records are the server service's; 16-bit items from their low halves.
    std::vector<RapRecord> recs;
    const auto *c0 = static_cast<const srvsvc::CONNECTION_INFO_0 *>(result);
    const auto *c1 = static_cast<const srvsvc::CONNECTION_INFO_1 *>(result);
    uint32_t n = result ? entries : 0;
    for (uint32_t i = 0; buflen && i < n; i++) {
        RapRecord r;
        if (level == 0) {
            r.w(uint16_t(c0[i].coni0_id));
        } else {
            r.w(uint16_t(c1[i].coni1_id));
            r.w(uint16_t(c1[i].coni1_type));
            r.w(uint16_t(c1[i].coni1_num_opens));
            r.w(uint16_t(c1[i].coni1_num_users));
            r.d(c1[i].coni1_time);
            r.z(c1[i].coni1_username ? c1[i].coni1_username : "");
            r.z(c1[i].coni1_netname ? c1[i].coni1_netname : "");
        }
        recs.push_back(std::move(r));
    }
    lmfree(result);
    // The total available is the number of records the builder returned.
    return rap_replyrecords(req, {uint16_t(n)}, recs);
}

int file_enum(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t ref = rap_arg32(req, b);
    const char *path = ref ? rap_resolvetext(req, ref) : nullptr;
    uint32_t level = rap_arg(req, b + 2);
    uint16_t buflen = rap_arg(req, b + 3);
    std::string basepath = path ? path : "";
    if (basepath.size() >= 2 && basepath[1] == ':')
        basepath.erase(0, 2);
    if (level > 1)
        return rap_replystatus(req, 124);
    if (!file_access(0x1))
        return rap_replystatus(req, 5);
    // Every process's opens through the server-wide builder (never the session's cache slot),
    // read at level 1 so that pipes, which have no "C:" path, are told apart.
    void *result = nullptr;
    uint32_t st = 234, entries = 0, total = 0, needed = 0, length = SSENUM_UNLIMITED;
    for (int attempt = 0; attempt < 2 && st == 234; attempt++) {
        lmfree(result);
        result = nullptr;
        uint32_t resume = 0;
        st = SsFileEnumBuild(1, length, SSENUM_FRESH, basepath.c_str(), "", &result, &entries,
                             &total, &needed, &resume);
        length = uint32_t(std::min<uint64_t>(uint64_t(needed) + 4096, 0xFFFFFFFFu));
    }
    if (st == 8 || st == 234) {
        lmfree(result);
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    if (st != 0) {
        lmfree(result);
        return rap_replystatus(req, int(st));
    }
    const auto *f = static_cast<const srvsvc::FILE_INFO_3 *>(result);
    std::vector<RapRecord> recs;
    uint32_t count = 0;
    for (uint32_t i = 0; result && i < entries; i++) {
        const char *p = f[i].fi3_pathname ? f[i].fi3_pathname : "";
        // Files only, and the 16-bit form names only ids that fit 16 bits.
        if (strncmp(p, "C:", 2) != 0 || f[i].fi3_id > 0xFFFF)
            continue;
        count++;
        if (!buflen)
            continue;
        RapRecord r;
        r.w(uint16_t(f[i].fi3_id));
        if (level == 1) {
            r.w(uint16_t(f[i].fi3_permissions));
            r.w(uint16_t(f[i].fi3_num_locks));
            r.z(p);
            r.z(f[i].fi3_username ? f[i].fi3_username : "");
        }
        recs.push_back(std::move(r));
    }
    lmfree(result);
    int rc = rap_replyrecords(req, {uint16_t(count > 0xFFFF ? 0xFFFF : count)}, recs);
    return rc == 2123 ? 234 : rc;
}

int file_enum2(SmbRequest *req) {
    uint32_t b = base(req);
    uint32_t bref = rap_arg32(req, b), uref = rap_arg32(req, b + 2);
    const char *path = bref ? rap_resolvetext(req, bref) : nullptr;
    const char *user = uref ? rap_resolvetext(req, uref) : nullptr;
    uint32_t level = rap_arg(req, b + 4);
    uint16_t buflen = rap_arg(req, b + 5);
    uint32_t kref = rap_arg32(req, b + 6);
    const unsigned char *key = kref ? rap_resolve(req, kref, 8) : nullptr;
    std::string basepath = path ? path : "";
    if (basepath.size() >= 2 && basepath[1] == ':')
        basepath.erase(0, 2);
    if (level > 3)
        return rap_replystatus(req, 124);
    if (!file_access(0x1))
        return rap_replystatus(req, 5);
    // The key: two words returned unchanged and the 32-bit resume handle.
    unsigned char k[8] = {};
    if (key)
        memcpy(k, key, 8);
    uint32_t resume = uint32_t(k[4] | k[5] << 8 | k[6] << 16 | uint32_t(k[7]) << 24);
    if (resume == 0xFFFFFFFF)
        return rap_replystatus(req, 5);
    void *result = nullptr;
    uint32_t entries = 0, total = 0, needed = 0;
    uint32_t st = SsFileEnumCached(level, buflen, 0, basepath.c_str(), user ? user : "", &result,
                                   &entries, &total, &needed, &resume);
    if (st == 8) {
        lmfree(result);
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    if (st != 0 && st != 234 && st != 2123) {
        lmfree(result);
        return rap_replystatus(req, int(st));
    }
    std::vector<RapRecord> recs;
    uint32_t n = result && buflen ? std::min<uint32_t>(entries, 0xFFFF) : 0;
    const auto *f2 = static_cast<const srvsvc::FILE_INFO_2 *>(result);
    const auto *f3 = static_cast<const srvsvc::FILE_INFO_3 *>(result);
    for (uint32_t i = 0; i < n; i++) {
        RapRecord r;
        uint32_t id = level == 0 || level == 2 ? f2[i].fi2_id : f3[i].fi3_id;
        if (level < 2)
            r.w(uint16_t(id));
        else
            r.d(id);
        if (level == 1 || level == 3) {
            r.w(uint16_t(f3[i].fi3_permissions));
            r.w(uint16_t(f3[i].fi3_num_locks));
            r.z(f3[i].fi3_pathname ? f3[i].fi3_pathname : "");
            r.z(f3[i].fi3_username ? f3[i].fi3_username : "");
        }
        recs.push_back(std::move(r));
    }
    lmfree(result);
    auto *out = static_cast<unsigned char *>(lmmalloc(8));
    if (!out) {
        seterror(0xC0000205, 1, 8);
        return -1;
    }
    memcpy(out, k, 4);
    for (int i = 0; i < 4; i++)
        out[4 + i] = uint8_t(resume >> (8 * i));
    uint32_t ref = rap_regblock(req, out, 8);
    uint16_t left = uint16_t(total > resume ? std::min<uint32_t>(total - resume, 0xFFFF) : 0);
    int rc = ref ? rap_replyrecords(req, {left, uint16_t(ref), uint16_t(ref >> 16)}, recs)
                 : rap_replystatus(req, 2140);
    lmfree(out);
    if (rc < 0)
        return rc;
    return left != 0 || st == 2123 ? 234 : rc;
}

// The server has no character devices and no NetBIOS device list: no entries.
static int empty_enum(SmbRequest *req) {
    if (rap_arg(req, base(req)) > 1)
        return rap_replystatus(req, 124);
    return rap_replyrecords(req, {0}, {});
}

int chardev_enum(SmbRequest *req) {
    return empty_enum(req);
}

int netbios_enum(SmbRequest *req) {
    return empty_enum(req);
}
