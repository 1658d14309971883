// Share administration: the share database's records, the share's descriptors in the ACL store
// (its file descriptor under "/$SHARE/file/NAME", its connect descriptor under
// "/$SHARE/connect/NAME") and the print queues that printer shares stand for.
#include "srvshare/srvshare.h"

#include <ctype.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/fsi.h"
#include "core/mailslot.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/ntstring.h"
#include "core/util.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "srvprint/print.h"
#include "svc/ctrlmsg.h"
#include "srvsmb/entry.h"
#include "srvsmb/opens.h"
#include "srvsmb/paths.h"
#include "srvsmb/sessions.h"
#include "srvsmb/srvmain.h"
#include "srvsmb/srvparam.h"
#include "srvsmb/trees.h"
#include "tasks/queue.h"

namespace {

constexpr uint16_t kStateDeleted = 0x0100; // high byte 0x01 of the permissions word
constexpr uint16_t kStatePendDel = 0x4000; // high byte 0x40
constexpr int kAclPathSize = 500;
constexpr uint32_t kTypeMask = ~SHARE_TYPE_SPECIAL;

char home_override[SRV_PATHSIZE];

void upcase(char *s) {
    for (; *s; s++)
        *s = char(toupper(static_cast<unsigned char>(*s)));
}

bool is_adminshare(const char *name) {
    if (strcmpi(name, "ADMIN$") == 0)
        return true;
    return strlen(name) == 2 && name[1] == '$' && name[0] >= 'A' && name[0] <= 'Z';
}

// The home directory of the account the server runs as, read once.
const char *server_home() {
    if (home_override[0])
        return home_override;
    static char home[SRV_PATHSIZE];
    if (!home[0]) {
        struct passwd pw, *res = nullptr;
        char buf[2048];
        if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
            snprintf(home, sizeof home, "%s", res->pw_dir);
        else
            strcpy(home, "/");
    }
    return home;
}

void connect_path(char *buf, const char *name) {
    snprintf(buf, kAclPathSize, "/$SHARE/connect/%s", name);
}

// A new connect descriptor: administrators and operators get everything, everyone else (left
// out for an administrative share) may connect. A failure leaves the share without one.
void set_connectsd(const char *name, bool admin) {
    static const ACE_TEMPLATE aces[] = {
        {0, 0, 0, 0x10000000, &SeAliasAdminsSid},     {0, 0, 0, 0x10000000, &SeAliasSystemOpsSid},
        {0, 0, 0, 0x10000000, &SeAliasPowerUsersSid}, {0, 0, 0, 0x10000000, &SeAliasBackupOpsSid},
        {0, 0, 0, 0x00000001, &SeWorldSid},
    };
    char path[kAclPathSize];
    connect_path(path, name);
    AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (NetpCreateSecurityDescriptor(aces, admin ? 4 : 5, SeLocalSystemSid, SeLocalSystemSid,
                                     &sd) != STATUS_SUCCESS)
        return;
    AclAssignSD(path, nullptr, nullptr, &SeSystemSubject, sd, FALSE, &SepShareConnectMapping,
                FALSE);
    lmfree(sd);
}

// The browser and the LAN Manager announcer learn that this server now serves print queues.
void announce_printing() {
    const char *me = getozkname();
    char name[64];
    snprintf(name, sizeof name, "\\\\%s\\MAILSLOT\\LANMAN", me ? me : "");
    const char two[2] = {102, 0};
    DosWriteMailslot(name, two, 2, 0, 2, 1000);
    const char one[1] = {102};
    DosWriteMailslot("\\MAILSLOT\\BROWSE", one, 1, 0, 2, 1000);
}

// Printer defaults of a share whose queue has no share settings yet.
void printer_defaults(SHAREENTRY *e) {
    e->cmdstring[0] = 0;
    e->priority = 20;
    e->stoptime = 1439;
    e->separator[0] = 0;
    snprintf(e->parameters, sizeof e->parameters, "%s", "COPIES=1 EJECT=AUTO BANNER=YES");
    e->queue_remark[0] = 0;
}

// Writes the entry under its (new) name first, then removes the old name: a failed write leaves
// the share as it was.
int write_renamed(SHAREENTRY *e, const char *oldname, int hash) {
    if (Share_write_entry(e, hash) != 1)
        return 2140;
    if (oldname[0] && strcmpi(oldname, e->sharename) != 0)
        Share_delete_sharename(oldname);
    return 0;
}

struct AddState {
    ShareAddRequest local;
    ShareAddRequest *rq;
    SsShareInfo *ss;
};

int bad(uint32_t *parmerr, uint32_t index) {
    if (parmerr)
        *parmerr = index;
    return 87;
}

// Step 9 for a disk share: the UNIX directory the share stands for into dir (SRV_PATHSIZE).
int disk_path(SmbRequest *req, ShareAddRequest *rq, const char *path, char *dir, uint32_t *pe) {
    if (strcmp(rq->name, "IPC$") == 0)
        return bad(pe, 3);
    if (strcmp(rq->name, "ADMIN$") == 0) {
        if (path[0])
            return bad(pe, 8);
        snprintf(dir, SRV_PATHSIZE, "%s", server_home());
        rq->perm |= SHARE_PERM_ADMIN;
        return 0;
    }
    if (!path[0] || path[1] != ':')
        return 2116;
    char root[SRV_PATHSIZE] = "/";
    if (toupper(static_cast<unsigned char>(path[0])) != 'C') {
        char drive[3] = {char(toupper(static_cast<unsigned char>(path[0]))), '$', 0};
        SHAREENTRY *d = Share_se_alloc();
        if (!d)
            return 8;
        int found = Share_read_sharename(drive, d);
        if (found == 1)
            snprintf(root, sizeof root, "%s", d->physname);
        Share_se_free(d);
        if (found != 1)
            return 2116;
    }
    const char *rest = path + 2;
    char built[SRV_PATHSIZE];
    if (buildpath(req, rest, built, root) != 0) {
        seterror(0, 0, 0);
        return bad(pe, 8);
    }
    tounixpath(req, built);
    FSI_pathid *pid = static_cast<FSI_pathid *>(lmcalloc(1, sizeof(FSI_pathid)));
    if (!pid)
        return 8;
    int rc = 0;
    if (FSI_getpathid(built, FSI_nullstr, name_mode(req), pid) < 0 || !pid->xs.valid) {
        if (!srv_param(SC_MAKEUNIXDIRECTORIESONSHARE, 1)) {
            rc = 2116;
        } else if (make_dir(req, rest, root, pid, nullptr, nullptr, 1, 0, 0) != 0) {
            seterror(0, 0, 0);
            rc = 2116;
        } else {
            // Made for everyone the share serves: lmworld's, open to its group.
            struct passwd *w = lmgetpwnam("lmworld");
            char made[FSI_PATHSIZE];
            memcpy(made, pid->fullpath, sizeof made);
            if (FSI_chmod(pid, 0770) != 0 || !w || FSI_chown(pid, w->pw_uid, w->pw_gid) != 0 ||
                FSI_getpathid(made, FSI_nullstr, 0, pid) != 0)
                rc = 2116;
        }
    }
    if (rc == 0 && (pid->xs.st.st_mode & 0xF000) != 0x4000)
        rc = 2116;
    // The stored path holds 128 characters: a longer one would name another directory.
    if (rc == 0 && strlen(pid->fullpath) > 128)
        rc = bad(pe, 8);
    if (rc == 0)
        memcpy(dir, pid->fullpath, strlen(pid->fullpath) + 1);
    lmfree(pid);
    return rc;
}

// Step 7 for a printer share: the queue, reuse of the entry a deleted share of the queue left
// hidden under the queue's name, and the refusals. A queue takes one live share: besides the
// queue's own settings, the share database is searched for a live share of the queue.
int printer_checks(SHAREENTRY *e, bool &reuse, const char *path, PrintQueue **qout) {
    e->resume_key = 0;
    SHAREENTRY *other = Share_se_alloc();
    if (!other)
        return 8;
    int rc = 0;
    int found = Share_read_sharename(path, other);
    if (found == 1 && !(other->perm & kStateDeleted)) {
        rc = 2318;
    } else if (found == 1 && other->type == 1) {
        memcpy(e, other, sizeof *e);
        reuse = true;
    }
    PrintQueue *q = rc ? nullptr : PrintQueueFind(path, 0);
    if (rc == 0 && !q)
        rc = PrintSpoolerCheck(0) == -1 ? 2161 : 2150;
    if (rc == 0 && q->settings && !(q->status & (0x001 | 0x002 | PRQ_UNSHARED)))
        rc = 2117;
    if (rc == 0) {
        other->resume_key = 0;
        while (Share_read_physname(path, other) == 1)
            if (other->type == 1 && !(other->perm & (kStateDeleted | kStatePendDel)) &&
                strcmpi(other->sharename, e->sharename) != 0) {
                rc = 2117;
                break;
            }
    }
    Share_se_free(other);
    *qout = q;
    return rc;
}

} // namespace

extern "C" {

void srvshare_sethome(const char *home) {
    snprintf(home_override, sizeof home_override, "%s", home ? home : "");
}

int srvshare_access(const char *name, uint32_t type) {
    uint32_t t = type & kTypeMask;
    const char *object = "SrvsvcFile";
    const GENERIC_MAPPING *map = &SsFileMapping;
    if ((name && is_adminshare(name)) || t == 3) {
        object = "SrvsvcShareAdminInfo";
        map = &SsShareMapping;
    } else if (t == 1) {
        object = "SrvsvcSharePrintInfo";
        map = &SsShareMapping;
    }
    return ApiAccessCheckAndAudit("Server", object, 0x10, map) ? 0 : 65;
}

int srvshare_add(SmbRequest *req, void *record, int level, uint32_t *parmerr, int convert) {
    if (!record)
        return 87;
    AddState st = {};
    if (convert) {
        st.ss = static_cast<SsShareInfo *>(record);
        ShareAddRequest &r = st.local;
        // Thirteen characters are kept, so that a longer name fails the length check instead of
        // creating a share of another name.
        if (st.ss->name)
            memcpy(r.name, st.ss->name, strnlen(st.ss->name, sizeof r.name));
        r.type = uint16_t(st.ss->type);
        r.remark = st.ss->remark;
        r.perm = uint16_t(st.ss->perm);
        r.maxuses = uint16_t(st.ss->maxuses);
        r.curuses = uint16_t(st.ss->curuses);
        r.path = st.ss->path;
        st.rq = &r;
    } else {
        st.rq = static_cast<ShareAddRequest *>(record);
    }
    ShareAddRequest *rq = st.rq;
    rq->passwd[0] = 0;
    // The name field need not hold a NUL: checks read a terminated copy.
    char nm[sizeof rq->name + 1];
    memcpy(nm, rq->name, sizeof rq->name);
    nm[sizeof rq->name] = 0;

    if (srvshare_access(nm, rq->type) != 0)
        return 65;
    const char *path = rq->path;
    if (!path) {
        if (!(rq->type == 3 || (rq->type == 0 && strcmpi(nm, "ADMIN$") == 0)))
            return bad(parmerr, 8);
        path = "";
    } else if (strlen(path) > 128) {
        return bad(parmerr, 8);
    }
    if (rq->remark && strlen(rq->remark) > 48)
        return bad(parmerr, 4);
    if (strlen(nm) > SHARE_MAXNAME || strcmp(nm, ".") == 0 || strcmp(nm, "..") == 0 ||
        strchr(nm, '\\') || strchr(nm, ':') ||
        WI_NetNameValidate(nullptr, nm, NAMETYPE_SHARE, 0) != 0)
        return bad(parmerr, 1);
    upcase(nm);
    memcpy(rq->name, nm, sizeof rq->name);

    SHAREENTRY *e = Share_se_alloc();
    if (!e)
        return 8;
    int rc = 0;
    bool reuse = false;
    PrintQueue *q = nullptr;
    char dir[SRV_PATHSIZE] = "";
    if (Share_read_sharename(rq->name, e) == 1) {
        if (e->type != 1 || !(e->perm & (kStateDeleted | kStatePendDel)))
            rc = 2118;
        else if (rq->type != 1)
            rc = bad(parmerr, 3);
        else
            reuse = true;
    } else {
        memset(e, 0, sizeof *e);
    }
    if (rc == 0 && rq->type == 1) {
        rc = printer_checks(e, reuse, path, &q);
    } else if (rc == 0) {
        // A disk or IPC share may not take the name of a print queue of a running spooler:
        // unless the print system answers that it has no such queue, the name is taken (2318).
        if (PrintQueueCheckOpen(rq->name) != -2 && PrintSpoolerCheck(0) == 0)
            rc = 2318;
    }
    if (rc == 0) {
        switch (rq->type) {
        case 1:
            if (PrintQueueActivate(q) != 0)
                rc = PrintSpoolerCheck(0) == 0 ? 2140 : 2161;
            break;
        case 0:
            rc = disk_path(req, rq, path, dir, parmerr);
            break;
        case 2:
            rc = 2119;
            break;
        case 3:
            if (strcmp(rq->name, "IPC$") != 0)
                rc = bad(parmerr, 1);
            else if (path[0])
                rc = bad(parmerr, 8);
            break;
        default:
            rc = 87;
            break;
        }
    }
    if (rc == 0 && rq->type == 1) {
        if (!q->settings && !reuse) {
            printer_defaults(e);
            e->type = 1;
            snprintf(e->physname, sizeof e->physname, "%s", q->name);
        }
        char oldname[sizeof e->sharename];
        memcpy(oldname, e->sharename, sizeof oldname);
        snprintf(e->sharename, sizeof e->sharename, "%s", rq->name);
        e->type = 1;
        e->perm = uint16_t((e->perm | rq->perm | 0x0006) & 0xBEFF);
        e->maxusers = rq->maxuses;
        memset(e->passwd, 0, sizeof e->passwd);
        e->passwd_encrypted = 0;
        snprintf(e->remark, sizeof e->remark, "%s", rq->remark ? rq->remark : "");
        if (reuse)
            rc = write_renamed(e, oldname, 1);
        else
            rc = Share_write_new(e, 1) == 1 ? 0 : 2140;
        if (rc == 0 && Scnts && !(shm_get32(Scnts + SC_SERVERTYPE) & 0x200)) {
            shm_put32(Scnts + SC_SERVERTYPE, shm_get32(Scnts + SC_SERVERTYPE) | 0x200);
            announce_printing();
        }
    } else if (rc == 0) {
        memset(e, 0, sizeof *e);
        snprintf(e->sharename, sizeof e->sharename, "%.12s", rq->name);
        e->type = rq->type;
        e->perm = rq->perm;
        if (rq->remark)
            snprintf(e->remark, sizeof e->remark, "%.48s", rq->remark);
        snprintf(e->physname, sizeof e->physname, "%.128s", rq->type == 0 ? dir : path);
        e->maxusers = rq->maxuses;
        rc = Share_write_new(e, 1) == 1 ? 0 : 2140;
    }
    if (rc == 0 && level == 502 && st.ss && st.ss->reserved && st.ss->sd) {
        SUBJECT_CONTEXT *subject = req && req->session && req->session->curuser
                                       ? &req->session->curuser->ctx
                                       : AdtCurrentSubject();
        srvshare_setsd(subject, rq->name, st.ss->sd);
    }
    if (rc == 0)
        set_connectsd(rq->name, is_adminshare(rq->name));
    Share_se_free(e);
    return rc;
}

int srvshare_delcheck(const char *name, int, char **copy) {
    if (copy)
        *copy = nullptr;
    if (!name || !*name || !copy)
        return 87;
    if (srv_param(SC_KEEPADMINISTRATIVESHARES, 1) &&
        (strcmpi(name, "ADMIN$") == 0 || strcmpi(name, "IPC$") == 0))
        return 50;
    char canon[13];
    if (I_NetNameCanonicalize(nullptr, name, canon, sizeof canon, NAMETYPE_SHARE, 0) != 0)
        return 2310;
    if (WI_NetNameValidate(nullptr, name, NAMETYPE_SHARE, 0) != 0)
        return 87;
    char *up = lmstrdup(name);
    SHAREENTRY *e = Share_se_alloc();
    if (!up || !e) {
        lmfree(up);
        Share_se_free(e);
        return 8;
    }
    upcase(up);
    int rc = 0;
    if (Share_read_sharename(up, e) != 1)
        rc = 2310;
    else if (srvshare_access(up, e->type) != 0)
        rc = 65;
    Share_se_free(e);
    if (rc != 0) {
        lmfree(up);
        return rc;
    }
    *copy = up;
    return 0;
}

int srvshare_delete(char **copy) {
    if (!copy || !*copy)
        return 87;
    char *name = *copy;
    *copy = nullptr;
    SHAREENTRY *e = Share_se_alloc();
    if (!e) {
        lmfree(name);
        return 8;
    }
    int rc = 0;
    if (Share_read_sharename(name, e) != 1) {
        rc = 2310;
    } else if (e->type == 1) {
        if (e->perm & kStateDeleted) {
            rc = 2310;
        } else {
            // Hidden under its queue's name with the deleted flag, so that a new share of the
            // queue finds its printer settings again.
            char oldname[sizeof e->sharename];
            memcpy(oldname, e->sharename, sizeof oldname);
            e->perm |= kStateDeleted;
            snprintf(e->sharename, sizeof e->sharename, "%.12s", e->physname);
            memset(e->passwd, 0, sizeof e->passwd);
            e->passwd_encrypted = 0;
            rc = write_renamed(e, oldname, 0);
        }
    } else if (Share_delete_sharename(name) != 1) {
        rc = 2140;
    }
    Share_se_free(e);
    if (rc == 0) {
        McpPiece pieces[2] = {{uint32_t(strlen(name) + 1), name}, {0, nullptr}};
        mcpsend(_mcp_DELSHARE, pieces, nullptr);
        tree_markshare(name);
        if (char *path = static_cast<char *>(lmmalloc(kAclPathSize))) {
            RtlCreateShareAclPath(path, name);
            AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
            connect_path(path, name);
            AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
            lmfree(path);
        }
    }
    lmfree(name);
    return rc;
}

int srvshare_remove(const char *name, int reserved) {
    char *copy = nullptr;
    int rc = srvshare_delcheck(name, reserved, &copy);
    if (rc != 0)
        return rc;
    return srvshare_delete(&copy);
}

int srvshare_getentry(const char *name, int level, SHAREENTRY **out) {
    if (out)
        *out = nullptr;
    if (!name || !out)
        return 87;
    if (level != 0 && level != 1 && level != 2 && level != 502 && level != 1005)
        return 124;
    if (WI_NetNameValidate(nullptr, name, NAMETYPE_SHARE, 0) != 0)
        return 87;
    if (level >= 2 && !ApiAccessCheckAndAudit("Server", "SrvsvcSharePrintInfo", 2, &SsShareMapping))
        return 65;
    char up[13];
    snprintf(up, sizeof up, "%s", name);
    upcase(up);
    SHAREENTRY *e = Share_se_alloc();
    if (!e)
        return 8;
    int rc = 0;
    if (Share_read_sharename(up, e) != 1 || (e->perm & kStateDeleted)) {
        rc = 2310;
    } else if (e->type == 1 && (e->perm & kStatePendDel)) {
        PrintQueue *q = PrintQueueFind(e->physname, 0);
        if (!q) {
            rc = 2150;
        } else if (PrintJobCount(q, 1, nullptr) == 0) {
            PrintQueueControl(q, 0);
            if (Share_read_sharename(up, e) != 1 || (e->perm & kStateDeleted))
                rc = 2310;
        }
    }
    if (rc != 0) {
        Share_se_free(e);
        return rc;
    }
    *out = e;
    return 0;
}

int srvshare_checkdevice(SmbRequest *req, const char *device, uint16_t *type) {
    if (!device || !type)
        return 87;
    char path[SRV_PATHSIZE];
    bool drive = device[0] && (device[1] == ':' || device[1] == '$');
    if (drive) {
        if (toupper(static_cast<unsigned char>(device[0])) == 'C') {
            snprintf(path, sizeof path, "%s", device + 2);
        } else {
            char share[3] = {char(toupper(static_cast<unsigned char>(device[0]))), '$', 0};
            SHAREENTRY *d = Share_se_alloc();
            if (!d)
                return 8;
            int found = Share_read_sharename(share, d);
            char root[sizeof d->physname];
            memcpy(root, d->physname, sizeof root);
            Share_se_free(d);
            if (found != 1)
                return 2311;
            if (buildpath(req, device + 2, path, root) != 0) {
                seterror(0, 0, 0);
                return 87;
            }
        }
    } else {
        snprintf(path, sizeof path, "%s", device);
    }
    tounixpath(req, path);
    if (strcmpi(path, "NUL") == 0)
        strcpy(path, "ozknul");
    if (strcmp(path, "ozknone") == 0)
        return 2311;
    if (drive) {
        SHAREENTRY *e = Share_se_alloc();
        if (!e)
            return 8;
        e->resume_key = 0;
        int found = Share_read_physname(path, e);
        if (found == 1)
            *type = e->type;
        Share_se_free(e);
        return found == 1 ? 0 : 2311;
    }
    if (!PrintDestFind(path, 0))
        return PrintSpoolerCheck(0) == -1 ? 2161 : 2311;
    *type = 1;
    return 0;
}

NTSTATUS srvshare_querysd(SUBJECT_CONTEXT *subject, const char *name, uint32_t info,
                          PSECURITY_DESCRIPTOR *out) {
    if (!name)
        return STATUS_INVALID_PARAMETER;
    char *path = static_cast<char *>(lmmalloc(kAclPathSize));
    if (!path)
        return 8;
    if (strlen(name) > 12) {
        lmfree(path);
        return STATUS_INVALID_PARAMETER;
    }
    RtlCreateShareAclPath(path, name);
    NTSTATUS st =
        AclQuerySD(path, nullptr, nullptr, subject, info, out, FALSE, &SrvShareFileGenericMapping);
    lmfree(path);
    return st;
}

NTSTATUS srvshare_setsd(SUBJECT_CONTEXT *subject, const char *name, PSECURITY_DESCRIPTOR sd) {
    if (!name || !sd || strlen(name) > 12)
        return STATUS_INVALID_PARAMETER;
    char *path = static_cast<char *>(lmmalloc(kAclPathSize));
    if (!path)
        return 8;
    RtlCreateShareAclPath(path, name);
    AclDeleteSD(path, nullptr, nullptr, &SeSystemSubject);
    // Self-relative form: revision, pad, control word, then the four offsets.
    unsigned char *b = static_cast<unsigned char *>(sd);
    uint16_t control = uint16_t(b[2] | b[3] << 8);
    control &= 0x8000 | 0x0004 | 0x0008;
    b[2] = uint8_t(control);
    b[3] = uint8_t(control >> 8);
    memset(b + 4, 0, 8);
    NTSTATUS st =
        AclAssignSD(path, nullptr, nullptr, subject, sd, FALSE, &SrvShareFileGenericMapping, FALSE);
    lmfree(path);
    return st;
}

int srvshare_info(SmbRequest *req, int level, ShareInfoRecord *out, const SHAREENTRY *share) {
    if (!out || !share)
        return -1;
    memset(out, 0, sizeof *out);
    if (!(out->name = lmstrdup(share->sharename)))
        return -1;
    if (level >= 1) {
        out->type = share->type;
        if (!(out->remark = lmstrdup(share->remark))) {
            srvshare_infofree(out);
            return -1;
        }
    }
    if (level >= 2) {
        out->perm = share->perm & 0xFF;
        if (out->perm & SHARE_PERM_READ)
            out->perm |= SHARE_PERM_EXEC;
        out->maxuses = share->maxusers;
        char path[sizeof share->physname + 3];
        if (share->type == 0) {
            char dos[sizeof share->physname];
            memcpy(dos, share->physname, sizeof dos);
            todospath(req, dos);
            snprintf(path, sizeof path, "C:%s", dos);
        } else {
            snprintf(path, sizeof path, "%s", share->physname);
        }
        if (!(out->path = lmstrdup(path))) {
            srvshare_infofree(out);
            return -1;
        }
        uint16_t n = mcp_getlinks(req, share->sharename);
        out->curuses = n == 0xFFFF ? 0 : n;
    }
    return 0;
}

void srvshare_infofree(ShareInfoRecord *rec) {
    if (!rec)
        return;
    lmfree(rec->name);
    lmfree(rec->remark);
    lmfree(rec->path);
    memset(rec, 0, sizeof *rec);
}

uint16_t mcp_getlinks(SmbRequest *, const char *name) {
    McpPiece pieces[2] = {{0, nullptr}, {0, nullptr}};
    if (name)
        pieces[0] = {uint32_t(strlen(name) + 1), name};
    if (mcpsend(_mcp_GETLINKS, pieces, nullptr) != 0)
        return 0xFFFF;
    const McpReply *r = mcpreply();
    if (!r)
        return 0xFFFF;
    // No record: no share of that name is in use anywhere.
    if (r->length < 15 || !r->payload)
        return 0;
    return uint16_t(r->payload[13] | r->payload[14] << 8);
}

} // extern "C"
