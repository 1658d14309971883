// Tree connections. A tree accounts for one use of its share in ozk.ctrl from tree_new until
// tree_free; every failure after tree_new ends that use again, so the share's use count stays
// right across the server processes.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/debug.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "core/messages.h"
#include "core/ntstring.h"
#include "secstore/security.h"
#include "srvsmb/reqctx.h"
#include "srvsmb/access.h"
#include "srvsmb/closes.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/fwdreq.h"
#include "srvsmb/namedpipe.h"
#include "srvsmb/oplock.h"
#include "srvsmb/sessions.h"
#include "srvsmb/sesssetup.h"
#include "srvsmb/smbwork.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "srvsmb/trees.h"
#include "svr5/fs.h"
#include "core/scnts.h"

// The print-queue unit's calls.
extern "C" {
// The first two return 0 for success; PrintSpoolerCheck returns nonzero when the spooler runs.
// tree_attach depends on this difference.
int PrintQueueCheckOpen(const char *share);
int PrintQueueSetRawMode(const char *share);
int PrintSpoolerCheck(int alert);
}

namespace {

constexpr uint32_t kNoMemory = 0xC0000205;
constexpr uint32_t kBadNetName = 0xC00000CC;
constexpr uint32_t kBadDevice = 0xC00000CB;
constexpr uint32_t kPaused = 0xC00000CF;
constexpr uint32_t kTooMany = 0xC00000D0;
constexpr uint32_t kDenied = 0xC0000022;
constexpr uint32_t kInvalid = 0xC000000D;
constexpr uint32_t kUnsuccessful = 0xC0000001;
constexpr uint32_t kBadParse = 0xC0982001;
constexpr uint32_t kMaxAllowed = 0x02000000;
constexpr uint32_t kAdminMessage = 8192;

uint32_t next_serial = 1;
char fsname[32];
bool fsname_known;

const char *const kDevices[] = {"A:", "LPT1:", "COMM", "IPC"};

// Serial 0 is what tree_key gives when there is no tree, so it is skipped when the counter wraps:
// after 0xFFFFFFFF the next value would be 0, and the caller gets 1 instead.
uint32_t new_serial() {
    uint32_t s = next_serial++;
    if (s == 0)
        s = next_serial++;
    return s;
}

} // namespace

void tree_countconn(int type, int delta) {
    // Just disk and print shares have a counter. Offset 0 stands for the other types and makes the
    // call do nothing.
    uint32_t off = type == 1 ? SC_PRINTCONNS : type == 0 ? SC_DISKCONNS : 0;
    if (!off || !Scnts)
        return;
    uint32_t v = shm_get32(Scnts + off);
    // A decrease at 0 stays at 0; going on would turn the counter into 4294967295.
    if (delta > 0)
        v++;
    else if (v > 0)
        v--;
    shm_put32(Scnts + off, v);
}

namespace {

// Frees a tree that never became a use of its share.
void drop_unlinked(SmbRequest *req, TreeConnect *tp) {
    // Unlike tree_free, this sends no end-of-use message and leaves the connection counters alone,
    // because neither the use nor the count has begun. Calling tree_free here would take away a
    // use that belongs to another tree.
    if (tp->filemap)
        PtrMap.freeptrmap(tp->filemap);
    Share_se_free(tp->share);
    lmfree(tp);
    if (req->tree == tp)
        req->tree = nullptr;
}

bool device_fits(int type, const char *dev) {
    // A disk share accepts any drive letter with a colon and nothing after it, so "X:" fits and
    // "X:\" does not. The other types need their exact name in either case, and types above 3 fit
    // no device.
    switch (type) {
    case 0:
        return isalpha(static_cast<unsigned char>(dev[0])) && dev[1] == ':' && dev[2] == 0;
    case 1:
        return strcasecmp(dev, "LPT1:") == 0;
    case 2:
        return strcasecmp(dev, "COMM") == 0;
    case 3:
        return strcasecmp(dev, "IPC") == 0;
    default:
        return false;
    }
}

bool null_session(const SesUser *u) {
    return u && (u->flags & SES_USER_ANON);
}

// A comma-separated list names the share (case ignored).
bool listed(const char *list, const char *share) {
    // An entry has to match as a whole once the spaces around it are cut: in "PUB, TOOLS" the name
    // "tools" is found and "TOOL" is not. A null or empty list names nothing.
    size_t n = strlen(share);
    for (const char *p = list; p && *p;) {
        const char *e = strchr(p, ',');
        size_t len = e ? size_t(e - p) : strlen(p);
        while (len && *p == ' ')
            p++, len--;
        while (len && p[len - 1] == ' ')
            len--;
        if (len == n && strncasecmp(p, share, n) == 0)
            return true;
        p = e ? e + 1 : nullptr;
    }
    return false;
}

const char *admin_name() {
    static char name[64];
    // The name is built once and kept. When the message cannot be read it stays empty, and the
    // next call tries again. The copy stops at 63 bytes, so the last byte of the zeroed array
    // still ends the string.
    if (!name[0]) {
        char *m = GetSamMessageString(kAdminMessage);
        if (m) {
            strncpy(name, m, sizeof name - 1);
            lmfree(m);
        }
        for (char *p = name; *p; p++)
            *p = char(toupper(static_cast<unsigned char>(*p)));
    }
    return name;
}

// The implicit logon of a session whose user has neither a token nor a null session.
bool implicit_logon(SmbRequest *req, const char *password, uint32_t pwlen) {
    SmbSession *s = req->session;
    SesUser *u = s->curuser;
    if (u && (u->ctx.Token || null_session(u)))
        return true;
    // An entry left by a logoff or a refused logon has UID 0: the logon takes a UID of its own,
    // which the reply tells the client.
    if (!u || u->ctx.OwnerWord == 0) {
        // The new UID has to become the current entry before logon_user runs. It is also put in
        // the reply header at byte 28, the UID field, where the client learns it.
        int uid = ses_newuid(s);
        if (uid == 0 || ses_setuid(s, uid) != 1) {
            seterror(kNoMemory, 1, 8);
            return false;
        }
        smb_put16(req->reply + 28, uint16_t(uid));
    }
    const char *account = (s->flags & SES_NOPASSWORD) ? admin_name() : s->clientname;
    int signing = srv_param(SC_REQUIRESECURITYSIGNATURE, 0) != 0;
    if (logon_user(req, account, reinterpret_cast<const unsigned char *>(password), pwlen, nullptr,
                   0, "", s->flags & SES_NOPASSWORD, signing) >= 0)
        return true;
    // A refused logon gives its entry up and takes the UID out of the reply again, so the client
    // does not go on to use it.
    forget_entry(s);
    smb_put16(req->reply + 28, 0);
    return false;
}

// The subject of the request's user for access checks.

bool may_connect_paused(SmbRequest *req) {
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {};
    SUBJECT_CONTEXT *subj = subject_of(req);
    // Without a subject the answer is no: while the server is paused, a user who cannot be
    // identified is not let in.
    return subj && accesscheck("/$SHARE/connect", nullptr, subj, 2, 0, &SepShareConnectMapping,
                               nullptr, &granted, &st, audit);
}

void tree_freeid(SmbRequest *req, int tid) {
    SmbSession *s = req->session;
    TreeConnect *tp = static_cast<TreeConnect *>(PtrMap.getptr(s->treemap, tid));
    if (tp == MAP_NONE)
        return;
    // The tree goes before its slot in the map, since closing its files still needs the tree and
    // the session. Afterwards tp serves just for the pointer comparison.
    tree_free(tp, s);
    PtrMap.delptr(s->treemap, tid);
    if (req->tree == tp)
        req->tree = nullptr;
}

// The pipe behind a FID of the request's tree for the named-pipe layer.
int fid_pipe(SmbRequest *req, uint16_t fid, NamedPipe **pipe) {
    // Returns 0 with the pipe set, 1 when the request has no usable tree or the FID is unknown,
    // and 2 when the FID is open but is not a pipe. The last case also covers np_ofpipe not being
    // set.
    TreeConnect *tp = req ? req->tree : nullptr;
    if (!tp || tp == MAP_NONE || !tp->filemap)
        return 1;
    void *o = PtrMap.getptr(tp->filemap, fid);
    if (o == MAP_NONE || !o)
        return 1;
    NamedPipe *p = np_ofpipe ? np_ofpipe(o) : nullptr;
    if (!p)
        return 2;
    *pipe = p;
    return 0;
}

// The initialiser puts fid_pipe into the named-pipe layer's hook while the program starts. The
// constant exists just for this side effect, so removing it as unused would leave the hook unset.
[[maybe_unused]] const bool fidpipe_installed = (np_fidpipe = fid_pipe, true);

// The end of a string starting at p that must end before end; null when it does not.
const char *ascii_end(const unsigned char *p, const unsigned char *end) {
    // A start at or past the end has to be caught first: the difference below is unsigned, and a
    // negative one would become a huge search length.
    if (p >= end)
        return nullptr;
    return static_cast<const char *>(memchr(p, 0, size_t(end - p)));
}

} // namespace

// ---- Connect ------------------------------------------------------------------------------------

TreeConnect *tree_new(SmbRequest *req, SHAREENTRY *se) {
    // Takes over se in every case: a failure frees it here or in drop_unlinked, and on success the
    // tree owns it. The caller must not free it after this call.
    TreeConnect *tp = static_cast<TreeConnect *>(lmcalloc(1, sizeof(TreeConnect)));
    void *map = tp ? PtrMap.newptrmap(0) : nullptr;
    if (!tp || !map) {
        lmfree(tp);
        Share_se_free(se);
        seterror(kNoMemory, 1, 8);
        return nullptr;
    }
    tp->share = se;
    tp->filemap = map;
    tp->session = req->session;
    tp->serial = new_serial();
    req->tree = tp;
    size_t n = strnlen(se->sharename, sizeof se->sharename - 1);
    // 0xFFFF means no limit on users, so the use is merely announced and no answer is read. With a
    // real limit ozk.ctrl has to decide, because the count spans all server processes.
    if (se->maxusers == 0xFFFF) {
        char name[sizeof se->sharename] = {};
        memcpy(name, se->sharename, n);
        McpPiece pieces[] = {{uint32_t(n + 1), name}, {0, nullptr}};
        mcpsend(_mcp_LINKED, pieces, nullptr);
    } else {
        unsigned char ask[16] = {};
        memcpy(ask, se->sharename, n);
        smb_put16(ask + 14, se->maxusers);
        McpPiece pieces[] = {{sizeof ask, ask}, {0, nullptr}};
        const McpReply *r = mcpsend(_mcp_CANILINK, pieces, nullptr) == 0 ? mcpreply() : nullptr;
        uint32_t status = 0;
        int cls = 0, code = 0;
        // No answer at all and an empty answer are both failures, with different errors. Any first
        // byte other than the two refusals counts as permission, and the use has then begun.
        if (!r) {
            status = kUnsuccessful, cls = 2, code = 1;
        } else if (r->length == 0 || !r->payload || r->payload[0] == TREE_LINK_NOMEM) {
            status = kNoMemory, cls = 1, code = 8;
        } else if (r->payload[0] == TREE_LINK_TOOMANY) {
            status = kTooMany, cls = 1, code = 71;
        }
        if (status) {
            seterror(status, cls, code);
            drop_unlinked(req, tp);
            return nullptr;
        }
    }
    tp->ctime = srvnow;
    return tp;
}

int tree_attach(SmbRequest *req, char *device, SHAREENTRY *se) {
    if (!device_fits(se->type, device)) {
        Share_se_free(se);
        seterror(kBadDevice, 2, 7);
        return -1;
    }
    TreeConnect *tp = tree_new(req, se);
    if (!tp)
        return -1;
    // Counted from here, so that the tree_free of every later failure balances it.
    tree_countconn(se->type, 1);
    SmbSession *s = req->session;
    int tid = PtrMap.putptr(s->treemap, tp);
    // Tree ids start at 1. No error is set here when the map gives none; tree_connect fills in a
    // general one if nothing else has been recorded.
    if (tid <= 0) {
        tree_free(tp, s);
        return -1;
    }
    req->tree = tp;
    if (se->type == 1) {
        uint32_t status = 0;
        int cls = 0, code = 0;
        // "/print/" takes 7 characters, and the share name's array already counts its NUL, so the
        // longest path fits with a byte to spare.
        char path[8 + sizeof se->sharename];
        snprintf(path, sizeof path, "/print/%s", se->sharename);
        if (PrintQueueCheckOpen(se->sharename) != 0) {
            status = kBadNetName, cls = 2, code = 6;
        } else if (!printshare_check(path, 4)) {
            status = kDenied, cls = 2, code = 4;
        } else if (PrintQueueSetRawMode(se->sharename) != 0) {
            // When raw mode cannot be set, the state of the spooler picks the error: code 1 if it
            // runs, code 89 if it does not.
            bool running = PrintSpoolerCheck(0) != 0;
            status = running ? kUnsuccessful : kNoMemory;
            cls = 2, code = running ? 1 : 89;
        }
        if (status) {
            // Clears what the print checks may have recorded, so that the status chosen above is
            // the one the client gets.
            seterror(0, 0, 0);
            seterror(status, cls, code);
            tree_free(tp, s);
            PtrMap.delptr(s->treemap, tid);
            return -1;
        }
    }
    return tid;
}

int tree_connect(SmbRequest *req, char *path, const char *password, uint32_t pwlen, char *device,
                 int converted) {
    SmbSession *s = req->session;
    // The logon comes first, because the null-session test, the paused check and the share's
    // access check below all look at the session's user.
    if (!implicit_logon(req, password, pwlen))
        return -1;
    char name[SMB_NAMEBUF_SIZE];
    size_t plen = strnlen(path, sizeof name - 1);
    memcpy(name, path, plen);
    name[plen] = 0;
    if (!converted && ClientToServerCodeSetConv(name, req->name2) != 0) {
        seterror(kBadParse, 2, 1);
        return -1;
    }
    const char *share = name;
    // For "\\SRV\PUB" the share is what follows the next backslash, "PUB". With "\\SRV" alone it
    // is the empty string, which is refused below. A name without the two backslashes is taken as
    // the share itself.
    if (name[0] == '\\' && name[1] == '\\') {
        const char *sep = strchr(name + 2, '\\');
        share = sep ? sep + 1 : name + strlen(name);
    }
    if (!share[0] || strlen(share) > SHARE_MAXNAME) {
        seterror(kBadNetName, 2, 6);
        return -1;
    }
    // Comes before the share is looked up, so a null session gets the same refusal for a share
    // that exists and one that does not.
    if (null_session(s->curuser) && strcasecmp(share, "IPC$") != 0 &&
        !listed(srvreg_nullsessionshares(), share)) {
        seterror(kDenied, 1, 5);
        return -1;
    }
    SHAREENTRY *se = Share_se_alloc();
    // Both tables are made at the session's first connect and stay with the session, even if this
    // connect then fails.
    if (!s->treemap)
        s->treemap = PtrMap.newptrmap(0);
    if (!s->searchtab)
        s->searchtab = dirsearch_newtable();
    if (!se || !s->treemap || !s->searchtab) {
        if (se)
            Share_se_free(se);
        seterror(kNoMemory, 1, 8);
        return -1;
    }
    if (Share_read_sharename(share, se) != 1) {
        Share_se_free(se);
        seterror(kBadNetName, 2, 6);
        return -1;
    }
    if (Scnts && (Scnts[SC_FLAGS] & 0x01) && !may_connect_paused(req)) {
        Share_se_free(se);
        seterror(kPaused, 1, 70);
        return -1;
    }
    if (strcmp(device, "?????") == 0 && se->type < 4)
        strcpy(device, kDevices[se->type]);
    int tid = tree_attach(req, device, se);
    if (tid < 0) {
        if (!error_set(req))
            seterror(kUnsuccessful, 2, 1);
        return -1;
    }
    TreeConnect *tp = req->tree;
    // A refused access check does not fail the connect. The tree is made with no rights, and
    // tree_granted then reports 0 to the file layer.
    tp->granted = 0;
    tp->audit[0] = tp->audit[1] = 0;
    char aclpath[64];
    RtlCreateShareAclPath(aclpath, tp->share->sharename);
    ACCESS_MASK granted = 0;
    NTSTATUS st = 0;
    uint8_t audit[2] = {};
    SUBJECT_CONTEXT *subj = subject_of(req);
    if (subj && accesscheck(aclpath, nullptr, subj, kMaxAllowed, 1, &SrvShareFileGenericMapping,
                            nullptr, &granted, &st, audit)) {
        tp->granted = granted;
        tp->audit[0] = audit[0];
        tp->audit[1] = audit[1];
    }
    return tid;
}

void tree_disconnect(SmbRequest *req) {
    SmbSession *s = req->session;
    if (s && req->tree)
        tree_freeid(req, req->tid);
    req->tree = nullptr;
    FSI_chdir(FSI_rootid());
}

// ---- Native file-system name ------------------------------------------------------------------

const char *tree_fsname(void) {
    if (fsname_known)
        return fsname;
    // Set before the name is known, so a failed lookup is kept as "unknown" and not repeated at
    // every connect.
    fsname_known = true;
    if (srv_param(SC_REPORTNTFS, 1)) {
        strcpy(fsname, "NTFS");
        return fsname;
    }
    struct svr5_statvfs v;
    memset(&v, 0, sizeof v);
    FSI_pathid *root = FSI_rootid();
    if (root && FSI_statvfs(root, &v) == 0 && v.f_basetype[0]) {
        // The type field may fill its array without a NUL, so its length is bounded before it is
        // copied.
        size_t n = strnlen(v.f_basetype, sizeof v.f_basetype);
        if (n >= sizeof fsname)
            n = sizeof fsname - 1;
        memcpy(fsname, v.f_basetype, n);
        fsname[n] = 0;
    } else
        strcpy(fsname, "unknown");
    return fsname;
}

void tree_resetfsname(void) {
    fsname_known = false;
    fsname[0] = 0;
}

// ---- Handlers ---------------------------------------------------------------------------------

void smb_treeconnect(SmbRequest *req) {
    if (req->nelems < 3 || req->elems[0].format != 4 || req->elems[1].format != 4 ||
        req->elems[2].format != 4) {
        seterror(kInvalid, 2, 1);
        return;
    }
    char device[8];
    const SmbElement &d = req->elems[2];
    if (d.length >= sizeof device) {
        seterror(kBadDevice, 2, 7);
        return;
    }
    memcpy(device, d.data, d.length);
    device[d.length] = 0;
    int tid =
        tree_connect(req, req->elems[0].data, req->elems[1].data, req->elems[1].length, device, 0);
    if (tid < 0)
        return;
    req->tid = uint16_t(tid);
    req->rwords[0] = uint16_t(req->session->maxbuf);
    req->rwords[1] = uint16_t(tid);
    smb_putwords();
    smb_put16(req->wp, 0);
    req->wp += 2;
}

void smb_treeconnectx(SmbRequest *req) {
    SmbSession *s = req->session;
    uint16_t flags = req->nwords > 2 ? req->words[2] : 0;
    uint16_t pwlen = req->nwords > 3 ? req->words[3] : 0;
    // Flag 1 asks to drop the tree named in the header first. This happens before the rest of the
    // request is checked, so the old tree is gone even if the new connect fails.
    if (flags & 0x0001) {
        if (s->treemap && PtrMap.getptr(s->treemap, req->tid) != MAP_NONE)
            tree_freeid(req, req->tid);
    }
    uint16_t count = 0;
    unsigned char *bytes = smb_bytes(req, &count);
    unsigned char *end = bytes + count;
    if (pwlen > count) {
        seterror(kInvalid, 2, 1);
        return;
    }
    char password[258];
    // Just the copy is cut, to 257 bytes; the path is still found with the full length. For a
    // password of 300 bytes, 257 are used and the path starts at byte 300.
    uint32_t plen = pwlen < sizeof password - 1 ? pwlen : uint32_t(sizeof password - 1);
    memcpy(password, bytes, plen);
    password[plen] = 0;
    unsigned char *p = bytes + pwlen;
    char *path = nullptr;
    unsigned char *after = nullptr;
    bool converted = false;
    if (req->flags2 & SMB_FLAGS2_UNICODE) {
        unsigned char *q = p;
        // Unicode strings start at an even distance from the start of the message, so an odd
        // position means one pad byte. The step may go past the end; the test of z + 1 below
        // catches that.
        if ((q - req->request) & 1)
            q++;
        unsigned char *z = q;
        while (z + 1 < end && (z[0] || z[1]))
            z += 2;
        if (z + 1 >= end) {
            seterror(kInvalid, 2, 1);
            return;
        }
        after = z + 2;
        uint32_t status = 0;
        path = ctosstring(req, reinterpret_cast<char *>(q), &status);
        if (!path) {
            seterror(kBadParse, 2, 1);
            return;
        }
        converted = true;
    } else {
        const char *z = ascii_end(p, end);
        if (!z) {
            seterror(kInvalid, 2, 1);
            return;
        }
        path = reinterpret_cast<char *>(p);
        after = reinterpret_cast<unsigned char *>(const_cast<char *>(z)) + 1;
    }
    // The device name is plain ASCII even when the path is Unicode, so it is searched for byte by
    // byte.
    const char *dz = ascii_end(after, end);
    if (!dz) {
        seterror(kInvalid, 2, 1);
        return;
    }
    char device[8];
    size_t dlen = size_t(dz - reinterpret_cast<const char *>(after));
    if (dlen >= sizeof device) {
        seterror(kBadDevice, 2, 7);
        return;
    }
    memcpy(device, after, dlen);
    device[dlen] = 0;
    int tid = tree_connect(req, path, password, plen, device, converted);
    if (tid < 0)
        return;
    req->tid = uint16_t(tid);
    int level = s->dialect ? int(s->dialect->level) : 0;
    req->rwordcount = level < 4 ? 2 : 3;
    req->rwords[2] = 0;
    smb_putwords();
    // The place of the byte count is kept and filled in last, once the lengths of the device and
    // file-system names are known.
    unsigned char *bcp = req->wp;
    req->wp += 2;
    unsigned char *start = req->wp;
    unsigned char *limit = req->reply + req->replysize;
    size_t n = strlen(device) + 1;
    if (size_t(limit - req->wp) >= n) {
        memcpy(req->wp, device, n);
        req->wp += n;
    }
    if (level >= 4)
        req->wp += stocstring(req, req->wp, tree_fsname(), int(limit - req->wp));
    smb_put16(bcp, uint16_t(req->wp - start));
}

void smb_treedisconnect(SmbRequest *req) {
    tree_disconnect(req);
    smb_putwords();
    smb_put16(req->wp, 0);
    req->wp += 2;
}

void smb_closetreedisc(SmbRequest *req) {
    // A request without words gets FID 0xFFFF in place of a word that was not sent.
    fid_close(req, req->nwords > 0 ? req->words[0] : 0xFFFF);
    // The close the core left for after the reply runs now: the disconnect frees the object.
    Defer.run(req);
    // A write error the close reports stays the reply's; the tree goes all the same.
    tree_disconnect(req);
    smb_putwords();
    smb_put16(req->wp, 0);
    req->wp += 2;
}
