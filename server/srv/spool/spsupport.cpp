// Spooler support: the server-name and datatype tests, string packing into answer buffers, the
// per-session result cache that serves a retry of a too-small call, and the enumerations of the
// fixed print processor and datatype.
#include "srvspool/spool.h"
#include "srvprint/print.h"

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/messages.h"
#include "core/util.h"
#include "core/ntacl.h"
#include "secstore/security.h"
#include "srvsmb/sessions.h"
#include "srvsmb/smbsrv.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

void le16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// One lmmalloc block behind the session's enumeration cache slot (whose kind is the spooler's
// and whose result block is null, so the session's end frees it as any slot): the header, then
// the answer.
struct CacheEntry {
    EnumCacheSlot slot;
    uint32_t level, first, count;
    char object[264];
    uint32_t entries, size, capacity;
    unsigned char data[1];
};

SmbSession *current_session(SmbSession *s) {
    if (s)
        return s;
    SmbRequest *req = srv_curreq();
    return req ? req->session : nullptr;
}

bool same_key(const CacheEntry *e, uint32_t kind, const SpoolerCacheKey *key) {
    const char *obj = key->object ? key->object : "";
    // The slot's kind first: a server-service slot is no larger than the slot itself.
    return e->slot.kind == kind && e->level == key->level && e->first == key->first &&
           e->count == key->count && strcmp(e->object, obj) == 0;
}

int server_enum_access() {
    char user[300];
    return SpoolerAccessCheck(0, 0x2, SpoolerCallerName(user, sizeof user), "/print", nullptr,
                              nullptr, nullptr);
}

const SECURITY_TOKEN *caller_token() {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? s->curuser->ctx.Token : nullptr;
}

// The one-entry answer of a fixed name: a 4-byte entry holding the offset of the name.
int enum_one_name(const char *name, unsigned char *buffer, uint32_t size, uint32_t *needed,
                  uint32_t *returned) {
    uint64_t need = 4 + SpoolerStringSize(name);
    *needed = uint32_t(need);
    if (!buffer || size < need) {
        SetLastError(122);
        return 0;
    }
    const char *strings[1] = {name};
    static const int offsets[] = {0, -1};
    if (!SpoolerPackStrings(strings, buffer, offsets, buffer + size, buffer + 4))
        return 0;
    *returned = 1;
    return 1;
}

} // namespace

int (*SpoolerAccessCheck)(int, uint32_t, const char *, const char *, void *, void *,
                          uint32_t *) = PrintAccessCheckGranted;
int (*SpoolerServerEnumAccess)(void) = server_enum_access;

const char *SpoolerCallerName(char *out, size_t size) {
    const SECURITY_TOKEN *t = caller_token();
    out[0] = 0;
    if (t && t->AccountName.Buffer && size > 1) {
        size_t l = t->AccountName.Length < size - 1 ? t->AccountName.Length : size - 1;
        memcpy(out, t->AccountName.Buffer, l);
        out[l] = 0;
        strupper(out);
    }
    if (!out[0])
        snprintf(out, size, "NULL");
    return out;
}

bool SpoolerCallerIsInteractive(void) {
    // S-1-5-4, made once and kept for the process's life.
    static PSID interactive = [] {
        static const SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, 5}};
        PSID sid = nullptr;
        if (RtlAllocateAndInitializeSid(&nt, 1, 4, 0, 0, 0, 0, 0, 0, 0, &sid) != 0)
            sid = nullptr;
        return sid;
    }();
    auto *t = const_cast<SECURITY_TOKEN *>(caller_token());
    return t && interactive && SepSidInToken(t, interactive);
}

bool SpoolerIsRawDatatype(const char *datatype) {
    return datatype && strncmp(datatype, "RAW", 3) == 0;
}

int SpoolerIsLocalServer(const char *name, const SpoolerGlobals *g) {
    if (!name || !*name)
        return 1;
    if (g && name[0] == '\\' && name[1] == '\\') {
        const char *rest = name + 2;
        if (strcmpi(name, g->server_name.c_str()) == 0)
            return 1;
        for (const std::string &h : g->host_names)
            if (strcmpi(rest, h.c_str()) == 0)
                return 1;
        if (!g->host_names.empty() && !strchr(rest, '\\')) {
            const char *dot = strchr(rest, '.');
            const std::string &host = g->host_names[0];
            if (dot && size_t(dot - rest) == host.size() &&
                strncasecmp(rest, host.c_str(), host.size()) == 0)
                return 1;
        }
    }
    SetLastError(123);
    return 0;
}

uint64_t SpoolerStringSize(const char *s) {
    if (!s)
        return 2;
    uint32_t bytes = 0;
    size_t n = strlen(s);
    std::vector<uint16_t> tmp(n + 1);
    if (MbsCharToUnicodeString(s, tmp.data(), uint32_t(2 * (n + 1)), &bytes) != 0)
        return 2 * uint64_t(n) + 2;
    return uint64_t(bytes) + 2;
}

unsigned char *SpoolerPackStrings(const char *const *strings, unsigned char *entry,
                                  const int *offsets, unsigned char *end,
                                  const unsigned char *floor) {
    end -= reinterpret_cast<uintptr_t>(end) & 1;
    for (int i = 0; offsets[i] != -1; i++) {
        unsigned char *field = entry + offsets[i];
        const char *s = strings[i];
        if (!s) {
            memset(field, 0, 4);
            continue;
        }
        size_t n = strlen(s);
        std::vector<uint16_t> wide(n + 1);
        uint32_t bytes = 0;
        if (MbsCharToUnicodeString(s, wide.data(), uint32_t(2 * (n + 1)), &bytes) != 0) {
            SetLastError(14);
            return nullptr;
        }
        if (end < floor || uint64_t(end - floor) < uint64_t(bytes) + 2) {
            SetLastError(122);
            return nullptr;
        }
        end -= bytes + 2;
        for (uint32_t k = 0; k < bytes / 2; k++)
            le16(end + 2 * k, wide[k]);
        le16(end + bytes, 0);
        le32(field, uint32_t(end - entry));
    }
    return end;
}

int SpoolerCacheStore(SmbSession *session, uint32_t kind, const SpoolerCacheKey *key, uint32_t size,
                      unsigned char **buffer) {
    SmbSession *s = current_session(session);
    *buffer = nullptr;
    if (!s) {
        SetLastError(14);
        return 0;
    }
    auto *e = static_cast<CacheEntry *>(s->spoolcache);
    if (e && e->slot.kind != SPOOLER_CACHE_JOBS && e->slot.kind != SPOOLER_CACHE_DRIVERS &&
        e->slot.kind != SPOOLER_CACHE_PRINTER) {
        enumcache_free(s); // a server-service result gives way
        e = nullptr;
    }
    if (!e || e->capacity < size) {
        auto *n = static_cast<CacheEntry *>(lmmalloc(offsetof(CacheEntry, data) + size + 1));
        if (!n) {
            SetLastError(14);
            return 0;
        }
        lmfree(e);
        e = n;
        memset(&e->slot, 0, sizeof e->slot);
        e->capacity = size;
        s->spoolcache = e;
    }
    e->slot.kind = kind;
    e->level = key->level;
    e->first = key->first;
    e->count = key->count;
    snprintf(e->object, sizeof e->object, "%s", key->object ? key->object : "");
    e->entries = 0;
    e->size = size;
    s->spoolexpiry = srvnow + SPOOLER_CACHE_TTL;
    *buffer = e->data;
    return 1;
}

int SpoolerCacheSetCount(SmbSession *session, uint32_t kind, const SpoolerCacheKey *key,
                         uint32_t count) {
    SmbSession *s = current_session(session);
    auto *e = s ? static_cast<CacheEntry *>(s->spoolcache) : nullptr;
    if (!e || !same_key(e, kind, key))
        return 0;
    e->entries = count;
    return 1;
}

int SpoolerCacheFetch(SmbSession *session, uint32_t kind, const SpoolerCacheKey *key, uint32_t size,
                      unsigned char *buffer, uint32_t *needed, uint32_t *count) {
    SmbSession *s = current_session(session);
    auto *e = s ? static_cast<CacheEntry *>(s->spoolcache) : nullptr;
    if (!e || !same_key(e, kind, key) || s->spoolexpiry < srvnow)
        return 0;
    *needed = e->size;
    if (e->size > size || !buffer) {
        SetLastError(122);
        return 0;
    }
    memcpy(buffer, e->data, e->size);
    *count = e->entries;
    enumcache_free(s);
    return 1;
}

int SpoolerEnumPrintProcessors(const char *server, const char *environment, uint32_t,
                               unsigned char *buffer, uint32_t size, uint32_t *needed,
                               uint32_t *returned) {
    if (!SpoolerIsLocalServer(server, SpoolerGetGlobals()))
        return 0;
    if (environment && *environment && strcmp(environment, SPOOLER_DEFAULT_ENVIRONMENT) != 0) {
        SetLastError(87);
        return 0;
    }
    if (!SpoolerServerEnumAccess()) {
        SetLastError(5);
        return 0;
    }
    return enum_one_name("winprint", buffer, size, needed, returned);
}

int SpoolerEnumDatatypes(const char *server, const char *processor, uint32_t, unsigned char *buffer,
                         uint32_t size, uint32_t *needed, uint32_t *returned) {
    if (!SpoolerIsLocalServer(server, SpoolerGetGlobals()))
        return 0;
    if (!processor || strcmp(processor, "winprint") != 0) {
        SetLastError(87);
        return 0;
    }
    if (!SpoolerServerEnumAccess()) {
        SetLastError(5);
        return 0;
    }
    return enum_one_name("RAW", buffer, size, needed, returned);
}

int SpoolerEnumPorts(const char *server, uint32_t level, unsigned char *buffer, uint32_t size,
                     uint32_t *needed, uint32_t *returned) {
    if (!SpoolerIsLocalServer(server, SpoolerGetGlobals()))
        return 0;
    uint32_t entry = level == 1 ? 4 : 20;
    if (!SpoolerServerEnumAccess()) {
        SetLastError(5);
        return 0;
    }
    std::vector<std::string> ports;
    if (!SpoolerListPortNames(&ports))
        return 0;
    static const char kMonitor[] = "Local Monitor", kDescription[] = "Local Port";
    uint64_t need = 0;
    for (const std::string &p : ports) {
        need += entry + SpoolerStringSize(p.c_str());
        if (level == 2)
            need += SpoolerStringSize(kMonitor) + SpoolerStringSize(kDescription);
    }
    if (need > 0xFFFFFFFFu) {
        SetLastError(14);
        return 0;
    }
    *needed = uint32_t(need);
    if (!buffer || size < need) {
        SetLastError(122);
        return 0;
    }
    static const int offsets1[] = {0, -1};
    static const int offsets2[] = {0, 4, 8, -1};
    unsigned char *end = buffer + size;
    const unsigned char *floor = buffer + uint64_t(entry) * ports.size();
    for (size_t i = 0; i < ports.size(); i++) {
        unsigned char *e = buffer + i * entry;
        const char *strings[3] = {ports[i].c_str(), kMonitor, kDescription};
        end = SpoolerPackStrings(strings, e, level == 1 ? offsets1 : offsets2, end, floor);
        if (!end)
            return 0;
        if (level == 2) {
            le32(e + 12, 1); // port type: write
            le32(e + 16, 0);
        }
    }
    *returned = uint32_t(ports.size());
    return 1;
}
