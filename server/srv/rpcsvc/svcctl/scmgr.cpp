// The service control managers: database and service handles over the server's service table,
// the table's LAN Manager status words as svcctl status records, enumeration, start and control
// through the service-table operations of remote administration, and the configuration.
#include <string.h>
#include <strings.h>

#include <string>

#include "core/alloc.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/smbsrv.h"
#include "srvsmb/srvmain.h"
#include "svc/svcrec.h"
#include "srvtrans/svcapi.h"
#include "svcctl.h"
#include "tasks/task.h"

namespace scmgr {

namespace {

int Live = 0;

// The lock RLockServiceDatabase hands out: no memory of its own.
void *const kDatabaseLock = reinterpret_cast<void *>(uintptr_t(1));

ScHandle *handle_of(void *h, uint32_t magic) {
    ScHandle *r = static_cast<ScHandle *>(h);
    return r && r->magic == magic ? r : nullptr;
}

ScHandle *make_handle(uint32_t magic, const char *name) {
    ScHandle *h = static_cast<ScHandle *>(lmmalloc(sizeof(ScHandle)));
    if (!h)
        return nullptr;
    h->magic = magic;
    h->granted = 0;
    strncpy(h->name, name, sizeof h->name - 1);
    h->name[sizeof h->name - 1] = '\0';
    Live++;
    return h;
}

void free_handle(ScHandle *h) {
    h->magic = 0;
    lmfree(h);
    Live--;
}

// The session's request for the service-table operations. Their questions to ozk.ctrl go through
// mcpsend, which gives an RPC call worker its task record on its first question.
SmbRequest *table_request() {
    return srv_curreq();
}

const ServiceRecord *find(const char *name) {
    return svc_find(table_request(), name);
}

const char *text(const char *s) {
    return s ? s : "";
}

// The UTF-16 length in bytes of a multibyte text.
uint32_t wide_bytes(const char *s) {
    uint32_t n = 0;
    if (RtlMultiByteToUnicodeSize(&n, s, (uint32_t)strlen(s)) != 0)
        return 2 * (uint32_t)strlen(s);
    return n;
}

uint32_t even(uint32_t n) {
    return (n + 1) & ~1u;
}

void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// The Replicator's account value, the start name as given, for REPLICATOR alone.
uint32_t write_object_name(const char *service, const char *name) {
    if (strcasecmp(service, "REPLICATOR") != 0)
        return 0;
    return scsec::ScLocalAccountOps.write_account(service, name);
}

} // namespace

int live_handles() {
    return Live;
}

uint32_t ScCurrentState(uint32_t w) {
    switch (w & 0x3) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        switch (w & 0xC) {
        case 0:
            return 4;
        case 4:
            return 5;
        case 8:
            return 6;
        default:
            return 7;
        }
    }
}

uint32_t ScControlsAccepted(uint32_t w) {
    return (w & 0x20 ? 2u : 0u) | (w & 0x10 ? 5u : 0u);
}

void ScFillServiceStatus(const ServiceRecord *r, SERVICE_STATUS *s) {
    *s = {};
    s->dwServiceType = r->type;
    s->dwCurrentState = ScCurrentState(r->status);
    s->dwControlsAccepted = ScControlsAccepted(r->status);
    s->dwWaitHint = 30000;
}

uint32_t RCloseServiceHandle(void **handle) {
    if (!handle)
        return 6;
    ScHandle *h = static_cast<ScHandle *>(*handle);
    if (!handle_of(h, kScDatabaseMagic) && !handle_of(h, kScServiceMagic))
        return 6;
    free_handle(h);
    *handle = nullptr;
    return 0;
}

void ScHandleRundown(void *user) {
    ScHandle *h = static_cast<ScHandle *>(user);
    if (handle_of(h, kScDatabaseMagic) || handle_of(h, kScServiceMagic))
        free_handle(h);
}

void ScLockRundown(void *) {
    // The lock token guards nothing: clearing the context value is all.
}

uint32_t RControlService(ScHandle *h, uint32_t control, SERVICE_STATUS *status) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    static const int ops[] = {0, 3, 1, 2, 0, 3}; // svcctl 1..5 to the table's operations
    if (control < 1 || control > 5)
        return 87;
    ServiceRecord out = {};
    unsigned char *owned = nullptr;
    int rc = svc_control(table_request(), h->name, ops[control], 0, &out, &owned);
    if (rc == 0 && status)
        ScFillServiceStatus(&out, status);
    lmfree(owned);
    return (uint32_t)rc;
}

uint32_t RDeleteService(ScHandle *h) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (!(h->granted & 0x10000))
        return 5;
    return scsec::ScDeleteFromStartList(h->name);
}

uint32_t RLockServiceDatabase(ScHandle *h, void **lock) {
    if (!handle_of(h, kScDatabaseMagic))
        return 6;
    *lock = nullptr;
    if (!(h->granted & 0x8))
        return 5;
    *lock = kDatabaseLock;
    return 0;
}

uint32_t RQueryServiceObjectSecurity(ScHandle *h, uint32_t info, unsigned char *buffer,
                                     uint32_t size, uint32_t *needed) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (info == 0 || (info & ~0xFu))
        return 87;
    uint32_t need = (info & 0x7 ? 0x20000u : 0u) | (info & 0x8 ? 0x01000000u : 0u);
    if ((h->granted & need) != need)
        return 5;
    std::string path = std::string("/SC Manager Audit/SERVICE OBJECT/") + h->name;
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st = AclQuerySD(path.c_str(), nullptr, nullptr, &SeSystemSubject, info, &sd, 0,
                             &ScServiceObjectMapping);
    if (st != 0 || !sd) {
        lmfree(sd);
        return st == 0xC0000022 ? 5 : 31;
    }
    uint32_t length = RtlLengthSecurityDescriptor(sd);
    *needed = length;
    uint32_t rc = 0;
    if (size < length) {
        if (buffer)
            memset(buffer, 0, size);
        rc = 122;
    } else {
        memcpy(buffer, sd, length);
    }
    lmfree(sd);
    return rc;
}

uint32_t RSetServiceObjectSecurity(ScHandle *h, uint32_t info, unsigned char *sd, uint32_t size) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (info == 0 || (info & ~0xFu))
        return 87;
    if (!sd || !RtlValidSelfRelativeSDLength(sd, size))
        return 87;
    // Owner at 4, group at 8 of the self-relative form.
    auto at = [&](int o) {
        return uint32_t(sd[o] | sd[o + 1] << 8 | sd[o + 2] << 16) | uint32_t(sd[o + 3]) << 24;
    };
    if ((info & 0x1) && at(4) == 0)
        return 87;
    if ((info & 0x2) && at(8) == 0)
        return 87;
    std::string path = std::string("/SC Manager Audit/SERVICE OBJECT/") + h->name;
    ACCESS_MASK need = (info & 0x3 ? 0x80000u : 0u) | (info & 0x4 ? 0x40000u : 0u) |
                       (info & 0x8 ? 0x01000000u : 0u);
    SUBJECT_CONTEXT *subject = AdtCurrentSubject();
    ACCESS_MASK granted = 0;
    NTSTATUS status = 0;
    uint8_t audit[2] = {};
    if (!AclAccessCheck(path.c_str(), nullptr, subject, need, 0, &ScServiceObjectMapping,
                        h->granted, &granted, &status, audit) ||
        status != 0)
        return status == 0xC0000022 || status == 0 ? 5 : 31;
    status =
        AclSetSD(path.c_str(), nullptr, nullptr, subject, info, sd, 0, &ScServiceObjectMapping);
    return status == 0 ? 0 : status == 0xC0000022 ? 5 : 31;
}

uint32_t RQueryServiceStatus(ScHandle *h, SERVICE_STATUS *status) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (!status)
        return 87;
    if (!(h->granted & 0x4))
        return 5;
    const ServiceRecord *r = find(h->name);
    if (!r)
        return 1060;
    ScFillServiceStatus(r, status);
    return 0;
}

// No operation issues a status handle, so none is live.
uint32_t RSetServiceStatus(uint32_t, SERVICE_STATUS *) {
    return 6;
}

uint32_t RUnlockServiceDatabase(void **lock) {
    // Only the lock RLockServiceDatabase gave: another handle of the association stays open.
    if (!lock || *lock != kDatabaseLock)
        return 1071;
    *lock = nullptr;
    return 0;
}

uint32_t RNotifyBootConfigStatus(char *, uint32_t) {
    return 0;
}

uint32_t RI_ScSetServiceBitsW(uint32_t, uint32_t, uint32_t, uint32_t, char *) {
    return 31;
}

uint32_t RI_ScSetServiceBitsA(uint32_t, uint32_t, uint32_t, uint32_t, char *) {
    return 31;
}

uint32_t RChangeServiceConfig(ScHandle *h, uint32_t, uint32_t start, uint32_t, char *, char *group,
                              uint32_t *tag, unsigned char *, uint32_t, char *start_name,
                              unsigned char *password, uint32_t password_size, char *) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (!(h->granted & 0x2))
        return 5;
    if ((tag && (!group || !*group)) || password_size > 256 || (password_size && !password))
        return 87;
    const ServiceRecord *found = find(h->name);
    if (!found)
        return svc_refresh(table_request()) != 0 ? 31 : 6;
    ServiceRecord rec = *found;
    scsec::ScSetStartType(&rec, start);
    char *clear = nullptr;
    if (password_size) {
        if (uint32_t rc = scsec::ScDecryptPassword(password, password_size, &clear))
            return rc;
    }
    // The account of an own-process service: a new start name, or a new password for the
    // current one.
    std::string account;
    if (rec.type == 16 && ((start_name && *start_name) || clear)) {
        account = start_name && *start_name ? start_name : text(rec.account);
        uint32_t rc = scsec::ScSetServiceAccount(h->name, account.c_str(), clear);
        if (rc == 0 && start_name && *start_name)
            rc = write_object_name(h->name, start_name);
        if (rc != 0) {
            scsec::ScFreePassword(clear);
            return rc;
        }
        if (start_name && *start_name)
            rec.account = start_name;
    }
    scsec::ScFreePassword(clear);
    // The blob is kept as received, still encrypted.
    rec.datalen = password ? password_size : 0;
    rec.data = password_size ? password : nullptr;
    if (svc_update(table_request(), &rec) != 0)
        return 31;
    if (tag) {
        const ServiceRecord *again = find(h->name);
        if (!again)
            return 31;
        *tag = again->tag;
    }
    return 0;
}

uint32_t RCreateService(ScHandle *, char *, char *, uint32_t, uint32_t, uint32_t, uint32_t, char *,
                        char *, uint32_t *, unsigned char *, uint32_t, char *, unsigned char *,
                        uint32_t, void **) {
    return 5;
}

uint32_t REnumDependentServices(ScHandle *h, uint32_t state, unsigned char *buffer, uint32_t size,
                                uint32_t *needed, uint32_t *returned) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (state < 1 || state > 3)
        return 87;
    if (!(h->granted & 0x8))
        return 5;
    if (buffer)
        memset(buffer, 0, size);
    *needed = 0;
    *returned = 0;
    return 0;
}

uint32_t ScEnumServicesStatus(ScHandle *h, uint32_t type, uint32_t state, unsigned char *buffer,
                              uint32_t size, uint32_t *needed, uint32_t *returned, uint32_t *resume,
                              int unicode) {
    *returned = 0;
    if (!handle_of(h, kScDatabaseMagic))
        return 6;
    // The type bits 0x3F, and 0x100 (interactive process), which no service here has.
    if ((size && !buffer) || state < 1 || state > 3 || type == 0 || (type & ~0x13Fu))
        return 87;
    if (!(h->granted & 0x4))
        return 5;
    uint32_t start = 0;
    if (resume) {
        start = *resume;
        *resume = 0;
    }
    if (buffer)
        memset(buffer, 0, size);
    SmbRequest *req = table_request();
    if (svc_refresh(req) != 0)
        return 31;
    const ServiceRecord *recs = svc_list(req);
    int total = svc_total(req);
    uint32_t count = 0, need = 0;
    int64_t entry = 0, end = (int64_t)(size & ~3u);
    bool full = false;
    for (int pos = 0; recs && pos < total; pos++) {
        const ServiceRecord &r = recs[pos];
        uint32_t group = (r.status & 0x3) ? 1 : 2;
        if ((uint32_t)pos < start || !(r.type & type) || !(group & state))
            continue;
        const char *key = text(r.name), *disp = text(r.display);
        uint32_t n = even(unicode ? wide_bytes(key) + 2 : (uint32_t)strlen(key) + 1);
        uint32_t d = even(unicode ? wide_bytes(disp) + 2 : (uint32_t)strlen(disp) + 1);
        if (!full) {
            int64_t at = end - d - n;
            if (at - (entry + 36) < 0) {
                full = true;
                if (resume && *resume == 0)
                    *resume = (uint32_t)pos;
            } else {
                end = at;
                unsigned char *e = buffer + entry;
                uint32_t key_at = (uint32_t)end, disp_at = (uint32_t)end + n;
                if (unicode) {
                    uint32_t w = 0;
                    RtlMultiByteToUnicodeN(reinterpret_cast<uint16_t *>(buffer + key_at), n, &w,
                                           key, (uint32_t)strlen(key));
                    RtlMultiByteToUnicodeN(reinterpret_cast<uint16_t *>(buffer + disp_at), d, &w,
                                           disp, (uint32_t)strlen(disp));
                } else {
                    memcpy(buffer + key_at, key, strlen(key));
                    memcpy(buffer + disp_at, disp, strlen(disp));
                }
                SERVICE_STATUS s;
                ScFillServiceStatus(&r, &s);
                put32(e, key_at);
                put32(e + 4, disp_at);
                const uint32_t words[7] = {s.dwServiceType,
                                           s.dwCurrentState,
                                           s.dwControlsAccepted,
                                           s.dwWin32ExitCode,
                                           s.dwServiceSpecificExitCode,
                                           s.dwCheckPoint,
                                           s.dwWaitHint};
                for (int i = 0; i < 7; i++)
                    put32(e + 8 + 4 * i, words[i]);
                entry += 36;
                count++;
                continue;
            }
        }
        need += n + d + 36;
    }
    *needed = need;
    *returned = count;
    return full ? 234 : 0;
}

uint32_t ROpenSCManager(char *, char *database, uint32_t access, void **handle) {
    if (database && strcmp(database, "ServicesActive") != 0)
        return strcmp(database, "ServicesFailed") == 0 ? 1065 : 123;
    ScHandle *h = make_handle(kScDatabaseMagic, "ServicesActive");
    if (!h)
        return 8;
    uint32_t rc = scsec::ScAccessCheck(h, access | 0x1);
    if (rc != 0) {
        free_handle(h);
        return rc;
    }
    *handle = h;
    return 0;
}

uint32_t ROpenService(ScHandle *db, char *name, uint32_t access, void **service) {
    if (!handle_of(db, kScDatabaseMagic))
        return 6;
    if (!name)
        return 87;
    if (strlen(name) > 80)
        return 123;
    if (!find(name))
        return 1060;
    ScHandle *h = make_handle(kScServiceMagic, name);
    if (!h)
        return 8;
    uint32_t rc = scsec::ScAccessCheck(h, access);
    if (rc != 0) {
        free_handle(h);
        return rc;
    }
    *service = h;
    return 0;
}

uint32_t ScQueryServiceConfig(ScHandle *h, QUERY_SERVICE_CONFIG *config, uint32_t size,
                              uint32_t *needed) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (!config || !needed)
        return 87;
    if (!(h->granted & 0x1))
        return 5;
    const ServiceRecord *r = find(h->name);
    if (!r)
        return 31;
    const char *strings[5] = {text(r->string52), text(r->string36), text(r->string60),
                              text(r->account), text(r->display)};
    uint32_t sizes[5], total = kConfigWireSize;
    for (int i = 0; i < 5; i++)
        total += sizes[i] = even((uint32_t)strlen(strings[i]) + 1);
    if (total > size) {
        *needed = total;
        return 122;
    }
    // The stub's block holds the native record and the strings behind it.
    unsigned char *block = reinterpret_cast<unsigned char *>(config);
    uint32_t block_size = size + (uint32_t)(sizeof(QUERY_SERVICE_CONFIG) - kConfigWireSize);
    memset(block, 0, block_size);
    config->dwServiceType = r->type;
    config->dwStartType = r->start_type;
    config->dwErrorControl = 0;
    config->dwTagId = r->tag;
    char *at = reinterpret_cast<char *>(block + sizeof(QUERY_SERVICE_CONFIG));
    char **fields[5] = {&config->lpBinaryPathName, &config->lpLoadOrderGroup,
                        &config->lpDependencies, &config->lpServiceStartName,
                        &config->lpDisplayName};
    for (int i = 0; i < 5; i++) {
        memcpy(at, strings[i], strlen(strings[i]));
        *fields[i] = at;
        at += sizes[i];
    }
    return 0;
}

uint32_t ScQueryServiceLockStatus(ScHandle *h, QUERY_SERVICE_LOCK_STATUS *status, uint32_t size,
                                  uint32_t *needed, int unicode) {
    if (!handle_of(h, kScDatabaseMagic))
        return 6;
    if (!status || !needed)
        return 87;
    if (!(h->granted & 0x10))
        return 5;
    uint32_t need = unicode ? 14 : 13;
    if (size < need) {
        *needed = need;
        return 122;
    }
    status->fIsLocked = 0;
    status->dwLockDuration = 0;
    // An empty owner right behind the record (the block was zeroed by the stub).
    status->lpLockOwner = reinterpret_cast<char *>(status + 1);
    *status->lpLockOwner = '\0';
    return 0;
}

uint32_t RStartService(ScHandle *h, uint32_t, char **) {
    if (!handle_of(h, kScServiceMagic))
        return 6;
    if (!(h->granted & 0x10))
        return 5;
    return (uint32_t)svc_install(table_request(), h->name);
}

namespace {

uint32_t give(const char *answer, char *out, uint32_t *length, int unicode, bool display) {
    uint32_t len = (uint32_t)strlen(answer);
    uint32_t u = unicode ? wide_bytes(answer) : 0;
    bool small = unicode ? *length < u + (display ? 2u : 1u) : *length < len + 1;
    *length = unicode ? u : len + 1;
    if (small)
        return 122;
    memcpy(out, answer, len + 1);
    return 0;
}

} // namespace

uint32_t ScGetServiceDisplayName(ScHandle *h, char *name, char *out, uint32_t *length,
                                 int unicode) {
    if (!handle_of(h, kScDatabaseMagic))
        return 6;
    const ServiceRecord *r = find(name);
    if (!r || !length)
        return 1060;
    const char *answer = r->display && *r->display ? r->display : r->name;
    return give(answer, out, length, unicode, true);
}

uint32_t ScGetServiceKeyName(ScHandle *h, char *display, char *out, uint32_t *length, int unicode) {
    if (!handle_of(h, kScDatabaseMagic))
        return 6;
    SmbRequest *req = table_request();
    if (!display || !length || svc_refresh(req) != 0)
        return 1060;
    const ServiceRecord *recs = svc_list(req);
    int total = svc_total(req);
    for (int i = 0; recs && i < total; i++)
        if (recs[i].display && *recs[i].display && strcasecmp(recs[i].display, display) == 0)
            return give(recs[i].name, out, length, unicode, false);
    return 1060;
}

} // namespace scmgr
