// srvsvc managers: the device operations (no devices are shared), sticky shares (none), the
// disk list, statistics, transports, the time of day and the canonicalisation routines.
#include <stddef.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/alloc.h"
#include "core/filedata.h"
#include "core/fsi.h"
#include "core/names.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "core/util.h"
#include "srvshare/ssenum.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/access.h"
#include "srvsmb/paths.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvparam.h"
#include "svc/srvreg.h"
#include "srvtrans/fileapi.h"
#include "srvtrans/sesapi.h"
#include "srvshare/srvshare.h"
#include "srvsvc.h"

time_t (*srvsvc_clock)(time_t *) = time;

namespace {

constexpr uint32_t kAccessDenied = 5, kNoMemory = 8, kNotSupported = 50, kBadDevice = 55,
                   kBadParameter = 87, kBadLevel = 124, kInvalidFunction = 1,
                   kDeviceNotInUse = 2332, kNetNameNotFound = 2310, kInternalError = 2140,
                   kNetAccessDenied = 65, kFileNotFound = 2314, kMoreData = 234;

// Even-rounded room for a string and its terminator.
size_t even(size_t n) {
    return (n + 1) & ~size_t(1);
}

// The calling session's subject; without one, the anonymous logon or the server's own.
SUBJECT_CONTEXT *caller_subject() {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? &s->curuser->ctx : AdtCurrentSubject();
}

// A received descriptor with its length: checked against the length, then made usable in place.
bool import_sd(unsigned char *sd, uint32_t length) {
    return RtlValidSelfRelativeSDLength(sd, length) && NtImportSecurityDescriptorInPlace(sd) == 0;
}

bool admin_share(const SHAREENTRY *e) {
    const char *n = e->sharename;
    return e->type == 3 || strcmpi(n, "ADMIN$") == 0 ||
           (strlen(n) == 2 && n[1] == '$' && n[0] >= 'A' && n[0] <= 'Z');
}

bool allowed(const char *object, ACCESS_MASK desired, const GENERIC_MAPPING &mapping) {
    return ApiAccessCheckAndAudit("Server", object, desired, &mapping);
}

// A text word of Scnts, empty without a segment.
std::string scnts_text(uint32_t off, uint32_t size) {
    if (!Scnts)
        return "";
    const char *p = reinterpret_cast<const char *>(Scnts + off);
    return std::string(p, strnlen(p, size));
}

// A reply record and its strings in one zeroed block (allocate-all-nodes): the strings follow
// the record in the order they are placed.
class Block {
public:
    Block(size_t fixed, std::initializer_list<const std::string *> strings) {
        size_t n = fixed;
        for (const std::string *t : strings)
            n += t->size() + 1;
        p_ = static_cast<char *>(lmcalloc(1, n));
        at_ = p_ ? p_ + fixed : nullptr;
    }
    template <class T> T *record() { return reinterpret_cast<T *>(p_); }
    char *put(const std::string &t) {
        char *s = at_;
        memcpy(s, t.c_str(), t.size() + 1);
        at_ += t.size() + 1;
        return s;
    }

private:
    char *p_ = nullptr, *at_ = nullptr;
};

// Values above 65535 are passed on as 65535.
uint16_t cap16(uint32_t n) {
    return n > 0xFFFF ? 0xFFFF : (uint16_t)n;
}

// The builders lay their records out as these structures are (8-byte string pointers).
static_assert(sizeof(srvsvc::SESSION_INFO_1) == 32 && sizeof(srvsvc::SESSION_INFO_2) == 40 &&
              sizeof(srvsvc::SESSION_INFO_10) == 24 && sizeof(srvsvc::FILE_INFO_3) == 32 &&
              sizeof(srvsvc::CONNECTION_INFO_1) == 40 && sizeof(srvsvc::SHARE_INFO_1) == 24 &&
              sizeof(srvsvc::SHARE_INFO_2) == 56 && sizeof(srvsvc::SHARE_INFO_502) == 72 &&
              offsetof(srvsvc::SHARE_INFO_502, shi502_security_descriptor) == 64 &&
              offsetof(srvsvc::FILE_INFO_3, fi3_pathname) == 16 &&
              offsetof(srvsvc::CONNECTION_INFO_1, coni1_username) == 24);

// The container an enumeration structure's arm points to; a null arm gets an empty container
// of its own, so nothing is written through null.
template <class C> C *container(C *&arm) {
    if (!arm)
        arm = static_cast<C *>(lmcalloc(1, sizeof(C)));
    return arm;
}

// Hands a builder's block to the container: entries read and the array.
template <class C> uint32_t deliver(C *&arm, uint32_t st, void *result, uint32_t entries) {
    C *c = container(arm);
    if (!c) {
        lmfree(result);
        return kNoMemory;
    }
    lmfree(c->Buffer);
    c->Buffer = static_cast<decltype(c->Buffer)>(result);
    c->EntriesRead = result ? entries : 0;
    return st;
}

// Whether the caller's token holds the Authenticated Users SID.
bool authenticated_caller() {
    SUBJECT_CONTEXT *sc = caller_subject();
    return sc == &SeSystemSubject || (sc->Token && SepSidInToken(sc->Token, SeAuthUsersSid));
}

// A file named below a share (or, without a share, below an empty root): its full path and
// resolved name, and the share's name for its ACL. 0 or a status.
uint32_t share_file(const char *share, const char *file, char *path, FSI_pathid *pid,
                    std::string *sharename) {
    SmbRequest *req = srv_curreq();
    std::string root;
    sharename->clear();
    if (share) {
        char canon[1025];
        if (I_NetNameCanonicalize(nullptr, share, canon, sizeof canon, NAMETYPE_SHARE, 0) != 0)
            return kNetNameNotFound;
        SHAREENTRY *e = Share_se_alloc();
        if (!e)
            return kNoMemory;
        int found = Share_read_sharename(canon, e);
        root = e->physname;
        *sharename = e->sharename;
        Share_se_free(e);
        if (found != 1)
            return kNetNameNotFound;
    }
    if (uint32_t ns = buildpath(req, file ? file : "", path, root.c_str()))
        return NtStatusToDosError(ns);
    size_t r = root.size();
    const char *mapstart = path + (r <= strlen(path) ? r : 0);
    if (FSI_getpathid(path, mapstart, name_mode(req), pid) != 0)
        return 2; // file not found
    return 0;
}

// The share's grant and then the file's own check (with failure audit) of the access that
// reading or changing the descriptor needs. The share grants only the ordinary rights; the
// auditing list's right stays in the file's check, which grants it to a caller holding the
// security privilege and refuses it (5) to any other.
uint32_t file_security_access(const std::string &sharename, const char *path, FSI_pathid *pid,
                              ACCESS_MASK needed, bool isdir, ACCESS_MASK *granted,
                              uint8_t audit[2]) {
    SUBJECT_CONTEXT *subj = caller_subject();
    needed &= ~MAXIMUM_ALLOWED;
    const ACCESS_MASK plain = needed & ~ACCESS_SYSTEM_SECURITY;
    NTSTATUS st = 0;
    if (!sharename.empty()) {
        char aclpath[64];
        RtlCreateShareAclPath(aclpath, sharename.c_str());
        ACCESS_MASK most = 0;
        uint8_t shareaudit[2] = {};
        if (!accesscheck(aclpath, nullptr, subj, MAXIMUM_ALLOWED, FALSE,
                         &SrvShareFileGenericMapping, nullptr, &most, &st, shareaudit) ||
            (most & plain) != plain)
            return NtStatusToDosError(0xC0000022);
    }
    st = 0;
    if (!accesscheckaudit(path, pid, subj, needed, isdir, &SepFileMapping, nullptr, granted, &st,
                          audit))
        return st == 0 || st == STATUS_PRIVILEGE_NOT_HELD ? kAccessDenied : NtStatusToDosError(st);
    return 0;
}

// Work buffers of the file-security managers, freed on every path.
struct FileWork {
    char *path = static_cast<char *>(lmcalloc(1, SRV_PATHSIZE));
    FSI_pathid *pid = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    ~FileWork() {
        lmfree(path);
        lmfree(pid);
    }
    bool ok() const { return path && pid; }
};

} // namespace

namespace srvsmgr {

uint32_t NetrCharDevEnum(char *, CHARDEV_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                         uint32_t *resume) {
    if (info->Level > 1)
        return kBadLevel;
    *total = 0;
    if (resume)
        *resume = 0;
    if (info->CharDevInfo.Level0)
        info->CharDevInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrCharDevGetInfo(char *, char *, uint32_t, CHARDEV_INFO *) {
    return kBadDevice;
}

uint32_t NetrCharDevControl(char *, char *, uint32_t) {
    return kDeviceNotInUse;
}

uint32_t NetrCharDevQEnum(char *, char *, CHARDEVQ_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                          uint32_t *resume) {
    if (info->Level > 1)
        return kBadLevel;
    *total = 0;
    if (resume)
        *resume = 0;
    if (info->CharDevQInfo.Level0)
        info->CharDevQInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrCharDevQGetInfo(char *, char *, char *, uint32_t, CHARDEVQ_INFO *) {
    return kBadDevice;
}

uint32_t NetrCharDevQSetInfo(char *, char *, uint32_t, CHARDEVQ_INFO *, uint32_t *parmerr) {
    if (parmerr)
        *parmerr = 0;
    return kInvalidFunction;
}

uint32_t NetrCharDevQPurge(char *, char *) {
    return kInvalidFunction;
}

uint32_t NetrCharDevQPurgeSelf(char *, char *, char *) {
    return kInvalidFunction;
}

uint32_t NetrConnectionEnum(char *, char *qualifier, CONNECT_ENUM_STRUCT *info, uint32_t prefmax,
                            uint32_t *total, uint32_t *resume) {
    *total = 0;
    uint32_t level = info->Level;
    if (level != 0 && level != 1)
        return kBadLevel;
    if (!qualifier || !*qualifier)
        return kBadParameter;
    if (!allowed("SrvsvcConnection", 1, SsConnectionMapping))
        return kAccessDenied;
    uint32_t here = 0, entries = 0, needed = 0;
    uint32_t *rp = resume ? resume : &here;
    void *result = nullptr;
    uint32_t st;
    if (qualifier[0] == '\\' && qualifier[1] == '\\') {
        st = SsClientConnectionEnumCached(level, prefmax, SSENUM_WIDE, qualifier + 2, &result,
                                          &entries, total, &needed, rp);
    } else {
        SHAREENTRY *e = Share_se_alloc();
        if (!e)
            return kNoMemory;
        int found = Share_read_sharename(qualifier, e);
        Share_se_free(e);
        if (found != 1) // no such share: nothing is connected to it
            return deliver(info->ConnectInfo.Level0, 0, nullptr, 0);
        st = SsShareConnectionEnumCached(level, prefmax, SSENUM_WIDE, qualifier, &result, &entries,
                                         total, &needed, rp);
    }
    return deliver(info->ConnectInfo.Level0, st, result, entries);
}

uint32_t NetrFileEnum(char *, char *base, char *user, FILE_ENUM_STRUCT *info, uint32_t prefmax,
                      uint32_t *total, uint32_t *resume) {
    uint32_t level = info->Level;
    if (level != 2 && level != 3)
        return kBadLevel;
    if (!allowed("SrvsvcFile", 1, SsFileMapping))
        return kAccessDenied;
    uint32_t here = 0, entries = 0, needed = 0;
    void *result = nullptr;
    uint32_t st = SsFileEnumCached(level, prefmax, SSENUM_WIDE, base ? base : "", user ? user : "",
                                   &result, &entries, total, &needed, resume ? resume : &here);
    return deliver(info->FileInfo.Level2, st, result, entries);
}

// A wire file id names the open-file table id rotated left by 2; its two low bits are then the
// table id's two top bits, which are never both 0.
bool file_id_form(uint32_t id) {
    return (id & 3) != 0;
}

uint32_t NetrFileGetInfo(char *, uint32_t id, uint32_t level, FILE_INFO *info) {
    if (!allowed("SrvsvcFile", 1, SsFileMapping))
        return kAccessDenied;
    if (level != 2 && level != 3)
        return kBadLevel;
    if (!file_id_form(id) || Filedata_find(id >> 2 | id << 30) != 1)
        return kFileNotFound;
    if (level == 2) {
        auto *r = static_cast<FILE_INFO_2 *>(lmcalloc(1, sizeof(FILE_INFO_2)));
        if (!r)
            return kNoMemory;
        r->fi2_id = id;
        info->FileInfo2 = r;
        return 0;
    }
    // The open's record as the server-wide enumeration gives it: opens of other processes are
    // answered by their process, and the session's cache slot is neither used nor changed.
    void *result = nullptr;
    uint32_t st = kMoreData, entries = 0, total = 0, needed = 0, length = SSENUM_UNLIMITED;
    for (int attempt = 0; attempt < 2 && st == kMoreData; attempt++) {
        lmfree(result);
        result = nullptr;
        uint32_t resume = 0;
        st = SsFileEnumBuild(3, length, SSENUM_WIDE | SSENUM_FRESH, "", "", &result, &entries,
                             &total, &needed, &resume);
        length = uint32_t(std::min<uint64_t>(uint64_t(needed) + 4096, 0xFFFFFFFFu));
    }
    if (st != 0) {
        lmfree(result);
        return st == kMoreData ? kNoMemory : st;
    }
    const auto *rec = static_cast<const FILE_INFO_3 *>(result);
    const FILE_INFO_3 *hit = nullptr;
    for (uint32_t i = 0; rec && i < entries && !hit; i++)
        if (rec[i].fi3_id == id)
            hit = &rec[i];
    if (!hit) {
        lmfree(result);
        return kFileNotFound;
    }
    std::string path = hit->fi3_pathname ? hit->fi3_pathname : "",
                user = hit->fi3_username ? hit->fi3_username : "";
    size_t n = sizeof(FILE_INFO_3) + even(path.size() + 1) + even(user.size() + 1);
    auto *b = static_cast<char *>(lmcalloc(1, n));
    if (!b) {
        lmfree(result);
        return kNoMemory;
    }
    auto *r = reinterpret_cast<FILE_INFO_3 *>(b);
    *r = FILE_INFO_3{hit->fi3_id, hit->fi3_permissions, hit->fi3_num_locks, nullptr, nullptr};
    lmfree(result);
    char *at = b + sizeof(FILE_INFO_3);
    r->fi3_pathname = at;
    memcpy(at, path.c_str(), path.size() + 1);
    at += even(path.size() + 1);
    r->fi3_username = at;
    memcpy(at, user.c_str(), user.size() + 1);
    info->FileInfo3 = r;
    return 0;
}

uint32_t NetrFileClose(char *, uint32_t id) {
    if (!file_id_form(id))
        return kFileNotFound;
    // No flags: an open of another server process is closed by that process.
    return (uint32_t)file_close(srv_curreq(), id >> 2 | id << 30, 0);
}

uint32_t NetrSessionDel(char *, char *client, char *user) {
    // The deletion routine takes the user name in its reserved place and ends every session of
    // the client, whoever is logged on there.
    return (uint32_t)ses_delete(client, user != nullptr);
}

uint32_t NetrSessionEnum(char *, char *client, char *user, SESSION_ENUM_STRUCT *info,
                         uint32_t prefmax, uint32_t *total, uint32_t *resume) {
    uint32_t level = info->Level;
    if (level != 0 && level != 1 && level != 2 && level != 10)
        return kBadLevel;
    if (!allowed("SrvsvcSessionInfo", 1, SsSessionMapping))
        return kAccessDenied;
    uint32_t here = 0, entries = 0, needed = 0;
    void *result = nullptr;
    uint32_t st = SsSessionEnumCached(level, prefmax, SSENUM_WIDE, client, user, &result, &entries,
                                      total, &needed, resume ? resume : &here);
    return deliver(info->SessionInfo.Level0, st, result, entries);
}

uint32_t NetrShareEnum(char *, SHARE_ENUM_STRUCT *info, uint32_t prefmax, uint32_t *total,
                       uint32_t *resume) {
    uint32_t level = info->Level;
    if (level == 2 || level == 502) {
        if (!allowed("SrvsvcSharePrintInfo", 2, SsShareMapping))
            return kAccessDenied;
    } else if (level != 0 && level != 1) {
        return kBadLevel;
    }
    if (srv_param(SC_RESTRICTANONYMOUS, 0) != 0 && !authenticated_caller())
        return kAccessDenied;
    uint32_t here = 0;
    uint32_t *rp = resume ? resume : &here;
    const bool unlimited = prefmax == 0xFFFFFFFF;
    uint32_t length = unlimited ? SSENUM_UNLIMITED : prefmax, start = *rp;
    uint32_t st = 0, entries = 0, needed = 0;
    void *result = nullptr;
    for (int attempt = 0; attempt < 2; attempt++) {
        lmfree(result);
        result = nullptr;
        *rp = start;
        st = SsShareEnumBuild(level, length, SSENUM_WIDE, &result, &entries, total, &needed, rp);
        if (!unlimited || st != 234)
            break;
        length = uint32_t(std::min<uint64_t>(uint64_t(needed) + 4096, 0xFFFFFFFFu));
    }
    return deliver(info->ShareInfo.Level0, st, result, entries);
}

uint32_t NetrShareAdd(char *, uint32_t level, SHARE_INFO *info, uint32_t *parmerr) {
    if (!info || !info->ShareInfo2)
        return kBadParameter;
    // The core reads the record as level 2 or 502: a smaller record of another level is
    // refused here rather than read past its end.
    if (level != 2 && level != 502)
        return kBadLevel;
    SHARE_INFO_502 *r = info->ShareInfo502;
    if (level == 502 && r->shi502_reserved && r->shi502_security_descriptor &&
        !import_sd(r->shi502_security_descriptor, r->shi502_reserved)) {
        if (parmerr)
            *parmerr = 501;
        return kBadParameter;
    }
    // Levels 2 and 502 share the layout of the core's server-service record.
    static_assert(sizeof(SHARE_INFO_502) == sizeof(SsShareInfo) &&
                  offsetof(SHARE_INFO_502, shi502_security_descriptor) ==
                      offsetof(SsShareInfo, sd));
    return (uint32_t)srvshare_add(srv_curreq(), info->ShareInfo2, (int)level, parmerr, 1);
}

uint32_t NetrShareGetInfo(char *, char *name, uint32_t level, SHARE_INFO *info) {
    if (level != 0 && level != 1 && level != 2 && level != 502 && level != 1005)
        return kBadLevel;
    SHAREENTRY *e = nullptr;
    uint32_t st = (uint32_t)srvshare_getentry(name, level == 1005 ? 502 : (int)level, &e);
    if (st)
        return st;
    SmbRequest *req = srv_curreq();
    std::string netname = e->sharename, remark = e->remark, path;
    if (level >= 2) {
        if (e->type == 0) {
            char dos[sizeof e->physname];
            memcpy(dos, e->physname, sizeof dos);
            todospath(req, dos);
            path = std::string("C:") + dos;
        } else {
            path = e->physname;
        }
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    uint32_t sdlen = 0;
    if (level == 502 || level == 1005) {
        NTSTATUS ns =
            srvshare_querysd(caller_subject(), e->sharename, DACL_SECURITY_INFORMATION, &sd);
        if (ns == 0) {
            auto *c = reinterpret_cast<SECURITY_DESCRIPTOR_RELATIVE *>(sd);
            c->Control &= 0x800C;
            sdlen = RtlLengthSecurityDescriptor(sd);
            ns = NtExportSecurityDescriptorInPlace(sd);
        }
        if (ns != 0) {
            lmfree(sd);
            Share_se_free(e);
            return NtStatusToDosError(ns);
        }
    }
    uint16_t type = e->type, maxusers = e->maxusers;
    uint16_t links = level >= 2 ? mcp_getlinks(req, e->sharename) : 0;
    Share_se_free(e);
    if (level == 1005) { // no arm: the checks alone
        lmfree(sd);
        return 0;
    }
    static const size_t fixed[] = {sizeof(SHARE_INFO_0), sizeof(SHARE_INFO_1), sizeof(SHARE_INFO_2),
                                   sizeof(SHARE_INFO_502)};
    size_t at = fixed[level == 502 ? 3 : level];
    size_t n = at + even(netname.size() + 1);
    if (level >= 1)
        n += even(remark.size() + 1);
    if (level >= 2)
        n += even(path.size() + 3);
    n = (n + 3) & ~size_t(3);
    size_t sdat = n;
    n += (sdlen + 3) & ~size_t(3);
    auto *b = static_cast<char *>(lmcalloc(1, n));
    if (!b) {
        lmfree(sd);
        return kNoMemory;
    }
    auto put = [&](const std::string &t, size_t room) {
        char *p = b + at;
        memcpy(p, t.c_str(), t.size() + 1);
        at += room;
        return p;
    };
    // Every arm starts with the record of the level below it.
    auto *r = reinterpret_cast<SHARE_INFO_502 *>(b);
    r->shi502_netname = put(netname, even(netname.size() + 1));
    if (level >= 1) {
        r->shi502_type = type;
        r->shi502_remark = put(remark, even(remark.size() + 1));
    }
    if (level >= 2) {
        r->shi502_permissions = 0;
        r->shi502_max_uses = maxusers == 0xFFFF ? 0xFFFFFFFF : maxusers;
        r->shi502_current_uses = links;
        r->shi502_passwd = nullptr;
        r->shi502_path = put(path, even(path.size() + 3));
    }
    if (level == 502 && sdlen) {
        r->shi502_reserved = sdlen;
        r->shi502_security_descriptor = reinterpret_cast<unsigned char *>(b + sdat);
        memcpy(b + sdat, sd, sdlen);
    }
    lmfree(sd);
    info->ShareInfo502 = r;
    return 0;
}

uint32_t NetrShareSetInfo(char *, char *name, uint32_t level, SHARE_INFO *info, uint32_t *parmerr) {
    auto index = [&](uint32_t v) {
        if (parmerr)
            *parmerr = v;
    };
    if (!name || !*name)
        return kBadParameter;
    if (!info || !info->ShareInfo1) {
        index(0xFFFFFFFF);
        return kBadParameter;
    }
    const char *remark = nullptr;
    uint32_t maxuses = 0, sdlen = 0;
    unsigned char *sd = nullptr;
    switch (level) {
    case 1:
        remark = info->ShareInfo1->shi1_remark;
        break;
    case 2:
        remark = info->ShareInfo2->shi2_remark;
        maxuses = info->ShareInfo2->shi2_max_uses;
        break;
    case 502:
        remark = info->ShareInfo502->shi502_remark;
        maxuses = info->ShareInfo502->shi502_max_uses;
        sdlen = info->ShareInfo502->shi502_reserved;
        sd = info->ShareInfo502->shi502_security_descriptor;
        break;
    case 1004:
        remark = info->ShareInfo1004->shi1004_remark;
        break;
    case 1006:
        maxuses = info->ShareInfo1006->shi1006_max_uses;
        break;
    case 1501:
        sdlen = info->ShareInfo1501->shi1501_reserved;
        sd = info->ShareInfo1501->shi1501_security_descriptor;
        break;
    default:
        index(0);
        return kBadLevel;
    }
    if (!sdlen)
        sd = nullptr;
    if (sd && !import_sd(sd, sdlen)) {
        index(501);
        return kBadParameter;
    }
    if (remark && strlen(remark) > 256) {
        index(4);
        return kBadParameter;
    }
    SHAREENTRY *e = nullptr;
    uint32_t st = (uint32_t)srvshare_getentry(name, 0, &e);
    if (st)
        return st;
    if (sd && admin_share(e)) {
        Share_se_free(e);
        index(501);
        return kBadParameter;
    }
    if (srvshare_access(e->sharename, e->type) != 0) {
        Share_se_free(e);
        return kNetAccessDenied;
    }
    bool changed = false;
    if (remark) {
        snprintf(e->remark, sizeof e->remark, "%s", remark);
        changed = true;
    }
    if (maxuses) {
        e->maxusers = maxuses >= 0xFFFF ? 0xFFFF : (uint16_t)maxuses;
        changed = true;
    }
    st = 0;
    if (changed && Share_write_entry(e, 0) != 1)
        st = kInternalError;
    if (!st && sd && srvshare_setsd(caller_subject(), e->sharename, sd) != 0)
        st = kInternalError;
    Share_se_free(e);
    return st;
}

uint32_t NetrShareDel(char *, char *name, uint32_t reserved) {
    return (uint32_t)srvshare_remove(name, (int)reserved);
}

uint32_t NetrShareCheck(char *, char *device, uint32_t *type) {
    uint16_t t = 0;
    uint32_t st = (uint32_t)srvshare_checkdevice(srv_curreq(), device, &t);
    if (st == 0)
        *type = t;
    return st;
}

uint32_t NetrShareDelStart(char *, char *name, uint32_t reserved, void **handle) {
    char *copy = nullptr;
    uint32_t st = (uint32_t)srvshare_delcheck(name, (int)reserved, &copy);
    *handle = st == 0 ? copy : nullptr;
    return st;
}

uint32_t NetrShareDelCommit(void **handle) {
    char *copy = static_cast<char *>(*handle);
    uint32_t st = (uint32_t)srvshare_delete(&copy);
    *handle = copy; // null: the context ends
    return st;
}

void ShareDelRundown(void *user) {
    char *copy = static_cast<char *>(user);
    srvshare_delete(&copy);
}

uint32_t NetrShareDelSticky(char *, char *, uint32_t) {
    return kNetNameNotFound;
}

uint32_t NetrShareEnumSticky(char *, SHARE_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                             uint32_t *resume) {
    *total = 0;
    if (resume)
        *resume = 0;
    // Every arm's container starts with its entries read; a level without an arm has none.
    if (info->Level == 0 || info->Level == 1 || info->Level == 2 || info->Level == 502)
        if (info->ShareInfo.Level0)
            info->ShareInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrServerGetInfo(char *, uint32_t level, SERVER_INFO *info) {
    switch (level) {
    case 100:
    case 101:
        break;
    case 102:
    case 502:
        if (!allowed("SrvsvcConfigInfo", 2, SsConfigInfoMapping))
            return kAccessDenied;
        break;
    case 503:
        if (!allowed("SrvsvcConfigInfo", 4, SsConfigInfoMapping))
            return kAccessDenied;
        break;
    case 1005: // no record is kept for it
        return 0;
    default:
        return kBadLevel;
    }
    constexpr uint32_t kPlatformNt = 500;
    std::string name = scnts_text(SC_COMPUTERNAME, SC_COMPUTERNAME_SIZE);
    std::string comment = scnts_text(SC_SRVCOMMENT, SC_SRVCOMMENT_SIZE);
    uint32_t major = srv_param(SC_MAJORVERSION, 4), minor = srv_param(SC_MINORVERSION, 0);
    uint32_t type = srv_param(SC_SERVERTYPE, 0);
    // Level 502's settings, which 503 repeats; the sixteenth is the time-source bit.
    const uint32_t settings[18] = {0xFFFFFFFF, 1,          15,         1024,
                                   0,          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                   0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0,
                                   0,          0,          1,          (type & 0x20) ? 1u : 0u,
                                   1,          1};
    if (level == 100) {
        Block b(sizeof(SERVER_INFO_100), {&name});
        auto *r = b.record<SERVER_INFO_100>();
        if (!r)
            return kNoMemory;
        r->sv100_platform_id = kPlatformNt;
        r->sv100_name = b.put(name);
        info->ServerInfo100 = r;
    } else if (level == 101) {
        Block b(sizeof(SERVER_INFO_101), {&name, &comment});
        auto *r = b.record<SERVER_INFO_101>();
        if (!r)
            return kNoMemory;
        *r = {kPlatformNt, b.put(name), major, minor, type, b.put(comment)};
        info->ServerInfo101 = r;
    } else if (level == 102) {
        char upath[SRV_PATHSIZE];
        snprintf(upath, sizeof upath, "%s", srvreg_userpath());
        todospath(srv_curreq(), upath);
        std::string userpath = upath;
        Block b(sizeof(SERVER_INFO_102), {&name, &comment, &userpath});
        auto *r = b.record<SERVER_INFO_102>();
        if (!r)
            return kNoMemory;
        r->sv102_platform_id = kPlatformNt;
        r->sv102_name = b.put(name);
        r->sv102_version_major = major;
        r->sv102_version_minor = minor;
        r->sv102_type = type;
        r->sv102_comment = b.put(comment);
        r->sv102_users = srv_param(SC_MAXCLIENTS, 0);
        r->sv102_disc = (int32_t)srv_param(SC_AUTODISCONNECT, 0);
        r->sv102_hidden = srv_param(SC_HIDDEN, 0);
        r->sv102_announce = srv_param(SC_SRVANNOUNCE, 180);
        r->sv102_anndelta = 0;
        r->sv102_licenses = 1000;
        r->sv102_userpath = b.put(userpath);
        info->ServerInfo102 = r;
    } else if (level == 502) {
        auto *r = static_cast<SERVER_INFO_502 *>(lmcalloc(1, sizeof(SERVER_INFO_502)));
        if (!r)
            return kNoMemory;
        memcpy(r->sv502_values, settings, sizeof settings);
        info->ServerInfo502 = r;
    } else {
        std::string domain =
            SeAccountDomainName.Buffer
                ? std::string(SeAccountDomainName.Buffer,
                              strnlen(SeAccountDomainName.Buffer, SeAccountDomainName.Length))
                : std::string();
        static const uint32_t more[23] = {
            0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0,         0xFFFFFFFF,
            0,          0xFFFF,     0, 0,          0, 0,          1, 1, 1, 0, 0xFFFFFFFF};
        Block b(sizeof(SERVER_INFO_503), {&domain});
        auto *r = b.record<SERVER_INFO_503>();
        if (!r)
            return kNoMemory;
        memcpy(r->sv503_values, settings, sizeof settings);
        r->sv503_domain = b.put(domain);
        memcpy(r->sv503_more, more, sizeof more);
        info->ServerInfo503 = r;
    }
    return 0;
}

uint32_t NetrServerSetInfo(char *, uint32_t level, SERVER_INFO *info, uint32_t *parmerr) {
    auto index = [&](uint32_t v) {
        if (parmerr)
            *parmerr = v;
    };
    if (!info || !info->ServerInfoValue) {
        index(0xFFFFFFFF);
        return kBadParameter;
    }
    index(level - 1000);
    if (!allowed("SrvsvcConfigInfo", 16, SsConfigInfoMapping))
        return kAccessDenied;
    if (level >= 1000) {
        switch (level) {
        case 1005: {
            // A null comment would be read as text by the setter: refused as a bad value.
            const char *c = info->ServerInfo1005->sv1005_comment;
            return c ? (uint32_t)srvreg_setcomment(c) : kBadParameter;
        }
        case 1010:
            return (uint32_t)srvreg_setautodisconnect(info->ServerInfoValue->value);
        case 1016:
            return (uint32_t)srvreg_sethidden(info->ServerInfoValue->value);
        case 1017:
            return (uint32_t)srvreg_setannounce(info->ServerInfoValue->value);
        default:
            return kNotSupported;
        }
    }
    uint32_t st = 0;
    auto set = [&](int status) {
        if (st == 0)
            st = (uint32_t)status;
    };
    switch (level) {
    case 101:
        if (info->ServerInfo101->sv101_comment)
            set(srvreg_setcomment(info->ServerInfo101->sv101_comment));
        break;
    case 102: {
        const SERVER_INFO_102 *r = info->ServerInfo102;
        set(srvreg_setautodisconnect((uint32_t)r->sv102_disc));
        if (!st)
            set(srvreg_sethidden(r->sv102_hidden));
        if (!st)
            set(srvreg_setannounce(r->sv102_announce));
        if (!st && r->sv102_comment)
            set(srvreg_setcomment(r->sv102_comment));
        break;
    }
    case 402:
    case 403: {
        // Level 403 begins with level 402's fields.
        static_assert(offsetof(SERVER_INFO_403, sv403_maxauditsz) ==
                      offsetof(SERVER_INFO_402, sv402_maxauditsz));
        const SERVER_INFO_402 *r = info->ServerInfo402;
        if (r->sv402_alerts)
            set(srvreg_setalertnames(r->sv402_alerts));
        if (!st)
            set(srvreg_seterroralert(r->sv402_erroralert));
        if (!st)
            set(srvreg_setlogonalert(r->sv402_logonalert));
        if (!st)
            set(srvreg_setaccessalert(r->sv402_accessalert));
        if (!st)
            set(srvreg_setauditsize(r->sv402_maxauditsz));
        break;
    }
    case 502:
    case 503:
    case 599:
        break;
    default:
        st = kBadLevel;
    }
    if (st)
        index(5);
    return st;
}

uint32_t NetrServerDiskEnum(char *, uint32_t level, DISK_ENUM_CONTAINER *disks, uint32_t,
                            uint32_t *total, uint32_t *resume) {
    if (level != 0)
        return kBadLevel;
    if (!allowed("SrvsvcServerDiskEnum", 1, SsDiskMapping))
        return kAccessDenied;
    if (resume)
        *resume = 0;
    *total = 1;
    // "C:" and the empty entry that ends the list, in one zeroed block.
    auto *d = static_cast<DISK_INFO *>(lmcalloc(2, sizeof(DISK_INFO)));
    if (!d)
        return kNoMemory;
    memcpy(d[0].Disk, "C:", 3);
    lmfree(disks->Buffer);
    disks->Buffer = d;
    disks->EntriesRead = 2;
    return 0;
}

uint32_t NetrServerStatisticsGet(char *, char *, uint32_t level, uint32_t options,
                                 STAT_SERVER_0 **stats) {
    if (level != 0)
        return kBadLevel;
    if (options != 0)
        return kBadParameter;
    if (!allowed("SrvsvcStatisticsInfo", 1, SsStatisticsMapping))
        return kAccessDenied;
    auto *s = static_cast<STAT_SERVER_0 *>(lmcalloc(1, sizeof(STAT_SERVER_0)));
    if (!s)
        return kNoMemory;
    static_assert(SC_BYTESSENT == SC_FILEOPENS + 36 && SC_BYTESRECV == SC_BYTESSENT + 4,
                  "the ten statistics counters lie back to back, bytes received after them");
    s->sts0_start = srv_param(SC_STATSTIME, 0);
    uint32_t *ten[] = {&s->sts0_fopens,       &s->sts0_devopens,   &s->sts0_jobsqueued,
                       &s->sts0_sopens,       &s->sts0_stimedout,  &s->sts0_serrorout,
                       &s->sts0_pwerrors,     &s->sts0_permerrors, &s->sts0_syserrors,
                       &s->sts0_bytessent_low};
    for (uint32_t i = 0; i < 10; i++)
        *ten[i] = srv_param(SC_FILEOPENS + 4 * i, 0);
    s->sts0_bytesrcvd_low = srv_param(SC_BYTESRECV, 0);
    *stats = s;
    return 0;
}

uint32_t NetrServerTransportAdd(char *, uint32_t level, SERVER_TRANSPORT_INFO_0 *) {
    return level == 0 ? kAccessDenied : kBadLevel;
}

uint32_t NetrServerTransportEnum(char *, SERVER_XPORT_ENUM_STRUCT *info, uint32_t, uint32_t *total,
                                 uint32_t *resume) {
    if (info->Level != 0)
        return kBadLevel;
    *total = 0;
    if (resume)
        *resume = 0;
    if (info->XportInfo.Level0)
        info->XportInfo.Level0->EntriesRead = 0;
    return 0;
}

uint32_t NetrServerTransportDel(char *, uint32_t level, SERVER_TRANSPORT_INFO_0 *) {
    return level == 0 ? kAccessDenied : kBadLevel;
}

uint32_t NetrRemoteTOD(char *, TIME_OF_DAY_INFO **tod) {
    if (!tod)
        return kBadParameter;
    auto *t = static_cast<TIME_OF_DAY_INFO *>(lmcalloc(1, sizeof(TIME_OF_DAY_INFO)));
    if (!t)
        return kNoMemory;
    time_t now = srvsvc_clock(nullptr);
    struct tm utc, local;
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    t->tod_elapsedt = (uint32_t)now;
    t->tod_hours = (uint32_t)utc.tm_hour;
    t->tod_mins = (uint32_t)utc.tm_min;
    t->tod_secs = (uint32_t)utc.tm_sec;
    t->tod_timezone = (int32_t)(lmtime(&local) / 60); // minutes, positive west of Greenwich
    t->tod_tinterval = 310;
    t->tod_day = (uint32_t)utc.tm_mday;
    t->tod_month = (uint32_t)utc.tm_mon + 1;
    t->tod_year = (uint32_t)utc.tm_year + 1900;
    t->tod_weekday = (uint32_t)utc.tm_wday;
    *tod = t;
    return 0;
}

uint32_t I_NetrServerSetServiceBits(char *, char *, uint32_t, uint32_t) {
    return kNotSupported;
}

uint32_t NetrpGetFileSecurity(char *, char *share, char *file, uint32_t info,
                              ADT_SECURITY_DESCRIPTOR **out) {
    *out = nullptr;
    FileWork w;
    auto *rec =
        static_cast<ADT_SECURITY_DESCRIPTOR *>(lmcalloc(1, sizeof(ADT_SECURITY_DESCRIPTOR)));
    if (!w.ok() || !rec) {
        lmfree(rec);
        return kNoMemory;
    }
    std::string sharename;
    uint32_t st = share_file(share, file, w.path, w.pid, &sharename);
    bool isdir = S_ISDIR(w.pid->xs.st.st_mode);
    ACCESS_MASK needed = 0, granted = 0;
    uint8_t audit[2] = {};
    SeQuerySecurityAccessMask(info, &needed);
    if (st == 0)
        st = file_security_access(sharename, w.path, w.pid, needed, isdir, &granted, audit);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (st == 0) {
        NTSTATUS ns =
            AclQuerySD(w.path, w.pid, nullptr, caller_subject(), info, &sd, isdir, &SepFileMapping);
        uint32_t len = ns == 0 ? RtlLengthSecurityDescriptor(sd) : 0;
        if (ns == 0)
            ns = NtExportSecurityDescriptorInPlace(sd);
        if (ns != 0) {
            lmfree(sd);
            st = NtStatusToDosError(ns);
        } else {
            rec->Length = len;
            rec->Buffer = static_cast<unsigned char *>(sd);
        }
    }
    if (st != 0) {
        lmfree(rec);
        return st;
    }
    *out = rec;
    return 0;
}

uint32_t NetrpSetFileSecurity(char *, char *share, char *file, uint32_t info,
                              ADT_SECURITY_DESCRIPTOR *sd) {
    if (!sd || !sd->Buffer || sd->Length < 4)
        return kBadParameter;
    // A descriptor in absolute form is not a descriptor this call takes; a self-relative one
    // must lie inside its received length.
    if (!((sd->Buffer[2] | sd->Buffer[3] << 8) & 0x8000))
        return NtStatusToDosError(0xC0000079);
    if (!RtlValidSelfRelativeSDLength(sd->Buffer, sd->Length))
        return kBadParameter;
    if (NTSTATUS ns = NtImportSecurityDescriptorInPlace(sd->Buffer))
        return NtStatusToDosError(ns);
    FileWork w;
    if (!w.ok())
        return kNoMemory;
    std::string sharename;
    uint32_t st = share_file(share, file, w.path, w.pid, &sharename);
    if (st)
        return st;
    bool isdir = S_ISDIR(w.pid->xs.st.st_mode);
    ACCESS_MASK needed = 0, granted = 0;
    uint8_t audit[2] = {};
    SeSetSecurityAccessMask(info, &needed);
    if ((st = file_security_access(sharename, w.path, w.pid, needed, isdir, &granted, audit)))
        return st;
    SUBJECT_CONTEXT *subj = caller_subject();
    NTSTATUS ns = AclSetSD(w.path, w.pid, nullptr, subj, info, sd->Buffer, isdir, &SepFileMapping);
    if (ns != 0)
        return NtStatusToDosError(ns);
    auditopen(subj, nullptr, audit, needed, granted, w.path);
    return 0;
}

} // namespace srvsmgr

extern "C" {

uint32_t NetprPathType(char *, char *path, uint32_t *type, uint32_t flags) {
    return (uint32_t)WI_NetPathType(nullptr, path, type, flags);
}

uint32_t NetprPathCanonicalize(char *, char *path, unsigned char *out, uint32_t outlen,
                               char *prefix, uint32_t *type, uint32_t flags) {
    return (uint32_t)I_NetPathCanonicalize(nullptr, path, reinterpret_cast<char *>(out),
                                           cap16(outlen), prefix, type, flags);
}

uint32_t NetprPathCompare(char *, char *path1, char *path2, uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetPathCompare(nullptr, path1, path2, type, flags);
}

uint32_t NetprNameValidate(char *, char *name, uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetNameValidate(nullptr, name, (uint16_t)type, flags);
}

// The out buffer is a wide-character array that travels unconverted: the canonical name goes
// into it as multibyte bytes, and the rest stays zero as the stub allocated it.
uint32_t NetprNameCanonicalize(char *, char *name, unsigned char *out, uint32_t outlen,
                               uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetNameCanonicalize(nullptr, name, reinterpret_cast<char *>(out),
                                            cap16(outlen), (uint16_t)type, flags);
}

uint32_t NetprNameCompare(char *, char *name1, char *name2, uint32_t type, uint32_t flags) {
    return (uint32_t)WI_NetNameCompare(nullptr, name1, name2, (uint16_t)type, flags);
}

} // extern "C"
