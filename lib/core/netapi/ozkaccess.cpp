// The access calls: permission records of a server's resources, addressed by resource name.
#include "core/lmaccess.h"

#include "core/names.h"

#include "netapipriv.h"

#include <stddef.h>
#include <string.h>

#include <vector>

using namespace netapi;

namespace {

constexpr unsigned kBadAccessName = 2222;
constexpr unsigned kAccessDenied = 5;
constexpr unsigned kEntryWire = 236; // what the server counts for each access_list entry
constexpr unsigned kBadParameter = 87;

inline bool slash(char c) {
    return c == '\\' || c == '/';
}

// The server of a call: a non-empty server name must be "\\" and a computer name.
bool bad_server(const char *server) {
    if (!server || !*server)
        return false;
    char canon[18];
    return !slash(server[0]) || !slash(server[1]) ||
           I_NetNameCanonicalize(nullptr, server + 2, canon, sizeof canon, NAMETYPE_COMPUTER, 0) !=
               0;
}

// A resource "\\SRV\path" names its own server; "\\SRV" alone is refused. rc 0 or a status.
struct Target {
    char server[40];
    const char *srv;
    unsigned rc;
};
Target target(const char *server, const char *resource) {
    Target t{{0}, server, 0};
    if (bad_server(server)) {
        t.rc = kBadComputer;
        return t;
    }
    if (resource && resource[0] == '\\' && resource[1] == '\\') {
        const char *end = strchr(resource + 2, '\\');
        if (!end) {
            t.rc = kBadAccessName;
            return t;
        }
        size_t n = (size_t)(end - resource);
        if (n >= sizeof t.server) {
            t.rc = kBadComputer;
            return t;
        }
        memcpy(t.server, resource, n);
        t.srv = t.server;
    }
    return t;
}

const char kDesc0[] = "z", kDesc1[] = "zWN";

// Entries travel as "B21BW": a name of at most 20 characters, a pad byte and the rights, 24 bytes.
// The caller's access_list holds names of 256; the calls narrow and widen between the two.
const char kEntry[] = "B21BW";
struct wire_entry {
    char name[21];
    char pad;
    uint16_t access;
};
static_assert(sizeof(wire_entry) == 24 && offsetof(wire_entry, access) == 22);
static_assert(sizeof(access_list) == 260 && offsetof(access_list, acl_access) == 258);
constexpr size_t kWireName = sizeof(wire_entry::name) - 1;

// A level-1 record with its entries in wire form for sending; 2123 or 87 for a record the
// buffer does not hold or a name the wire cannot carry.
unsigned narrow(const char *buf, unsigned buflen, std::vector<char> &out) {
    if (!buf || buflen < sizeof(access_info_1))
        return kBufTooSmall;
    access_info_1 head;
    memcpy(&head, buf, sizeof head);
    if (buflen < sizeof head + (size_t)head.acc1_count * sizeof(access_list))
        return kBufTooSmall;
    out.assign(sizeof head + (size_t)head.acc1_count * sizeof(wire_entry), 0);
    memcpy(out.data(), &head, sizeof head);
    for (unsigned i = 0; i < head.acc1_count; i++) {
        access_list e;
        memcpy(&e, buf + sizeof head + i * sizeof e, sizeof e);
        size_t len = strnlen(e.acl_ugname, sizeof e.acl_ugname);
        if (len > kWireName)
            return kBadParameter;
        wire_entry w{};
        memcpy(w.name, e.acl_ugname, len);
        w.access = e.acl_access;
        memcpy(out.data() + sizeof head + i * sizeof w, &w, sizeof w);
    }
    return 0;
}

// Moves level-1 records whose entries the reply conversion left in wire form (from) into the
// caller's buffer with native entries, each record at a multiple of 8, the resource names behind
// the records. Returns how many
// records arrived whole; *cut is set when anything did not fit. A record that does not fit
// still leaves its header and the entries that do, so the caller's size checks see its count.
unsigned widen(const std::vector<char> &from, unsigned records, char *to, size_t tolen, bool *cut) {
    struct Placed {
        size_t at;
        const char *name;
    };
    std::vector<Placed> placed;
    size_t r = 0, w = 0;
    *cut = false;
    for (unsigned i = 0; i < records; i++) {
        // Each record starts aligned for its pointer; 260-byte entries would leave it unaligned.
        w = (w + alignof(access_info_1) - 1) / alignof(access_info_1) * alignof(access_info_1);
        if (r + sizeof(access_info_1) > from.size() || w + sizeof(access_info_1) > tolen) {
            *cut = true;
            break;
        }
        access_info_1 head;
        memcpy(&head, from.data() + r, sizeof head);
        const char *name = head.acc1_resource_name;
        head.acc1_resource_name = nullptr;
        memcpy(to + w, &head, sizeof head);
        size_t at = w;
        r += sizeof head;
        w += sizeof head;
        unsigned k = 0;
        for (; k < head.acc1_count; k++) {
            if (r + sizeof(wire_entry) > from.size() || w + sizeof(access_list) > tolen)
                break;
            wire_entry we;
            memcpy(&we, from.data() + r, sizeof we);
            access_list e{};
            memcpy(e.acl_ugname, we.name, strnlen(we.name, sizeof we.name));
            e.acl_access = we.access;
            memcpy(to + w, &e, sizeof e);
            r += sizeof we;
            w += sizeof e;
        }
        if (k < head.acc1_count) {
            *cut = true;
            break;
        }
        placed.push_back({at, name});
    }
    // The names lie in from behind the records; one outside it or unterminated is left out.
    const char *lo = from.data(), *hi = from.data() + from.size();
    for (const Placed &p : placed) {
        if (!p.name || p.name < lo || p.name >= hi)
            continue;
        const void *nul = memchr(p.name, 0, (size_t)(hi - p.name));
        if (!nul)
            continue;
        size_t len = (size_t)((const char *)nul - p.name) + 1;
        if (w + len > tolen) {
            *cut = true;
            continue;
        }
        memcpy(to + w, p.name, len);
        char *name = to + w;
        memcpy(to + p.at + offsetof(access_info_1, acc1_resource_name), &name, sizeof name);
        w += len;
    }
    return (unsigned)placed.size();
}

} // namespace

extern "C" {

unsigned NetAccessEnum(const char *server, const char *base, unsigned recursive, unsigned level,
                       char *buf, unsigned buflen, uint16_t *read, uint16_t *total) {
    if (read)
        *read = 0;
    if (total)
        *total = 0;
    if (bad_server(server))
        return kBadComputer;
    if (base && slash(base[0]) && slash(base[1])) {
        if (!base[2])
            return 0;
        server = base;
    }
    if (level == 0)
        return NetRemoteApi(42, "zWWrLeh", kDesc0, nullptr, sizeof(access_info_0), 0, server, base,
                            recursive, level, buf, buflen, read, total);
    if (level != 1)
        return kBadLevel;
    std::vector<char> wire(buf ? buflen : 0, 0);
    uint16_t got = 0;
    unsigned rc = NetRemoteApi(42, "zWWrLeh", kDesc1, kEntry, sizeof(access_info_1),
                               sizeof(wire_entry), server, base, recursive, level,
                               buf ? wire.data() : nullptr, buflen, &got, total);
    if (buf && (rc == 0 || rc == kMoreData)) {
        bool cut = false;
        got = (uint16_t)widen(wire, got, buf, buflen, &cut);
        if (cut)
            rc = kMoreData;
    }
    if (read)
        *read = got;
    return rc;
}

unsigned NetAccessGetInfo(const char *server, const char *resource, unsigned level, char *buf,
                          unsigned buflen, uint16_t *needed) {
    if (needed)
        *needed = 0;
    Target t = target(server, resource);
    if (t.rc)
        return t.rc;
    if (level != 0 && level != 1)
        return kBadLevel;
    uint16_t need = 0;
    unsigned rc;
    if (level == 0)
        rc = NetRemoteApi(43, "zWrLh", kDesc0, nullptr, sizeof(access_info_0), 0, t.srv, resource,
                          level, buf, buflen, &need);
    else {
        std::vector<char> wire(buf ? buflen : 0, 0);
        rc = NetRemoteApi(43, "zWrLh", kDesc1, kEntry, sizeof(access_info_1), sizeof(wire_entry),
                          t.srv, resource, level, buf ? wire.data() : nullptr, buflen, &need);
        if (buf && buflen < sizeof(access_info_1))
            memcpy(buf, wire.data(), buflen);
        else if (buf && (rc == 0 || rc == kMoreData)) {
            bool cut = false;
            widen(wire, 1, buf, buflen, &cut);
            if (cut && rc == 0)
                rc = kMoreData;
        }
    }
    if (rc == 0 || rc == kMoreData) {
        size_t want = sizeof(access_info_0);
        if (level == 1) {
            want = sizeof(access_info_1);
            if (buflen >= sizeof(access_info_1)) {
                unsigned n = ((const access_info_1 *)buf)->acc1_count;
                need = (uint16_t)(need + kEntryWire * n);
                want += sizeof(access_list) * n;
            }
        }
        if (buflen != 0 && buflen < want)
            rc = kBufTooSmall;
        else if (rc == 0 && buflen < need)
            rc = kMoreData;
    }
    if (needed)
        *needed = need;
    return rc;
}

unsigned NetAccessSetInfo(const char *server, const char *resource, unsigned level, const char *buf,
                          unsigned buflen, int parmnum) {
    Target t = target(server, resource);
    if (t.rc)
        return t.rc;
    if (level != 1)
        return kBadLevel;
    // A parameter number sends one field's value as it is; the whole record goes narrowed.
    if (parmnum != 0)
        return NetRemoteApi(44, "zWsTP", kDesc1, kEntry, sizeof(access_info_1), sizeof(wire_entry),
                            t.srv, resource, level, buf, buflen, (unsigned)parmnum);
    std::vector<char> wire;
    if (unsigned rc = narrow(buf, buflen, wire))
        return rc;
    return NetRemoteApi(44, "zWsTP", kDesc1, kEntry, sizeof(access_info_1), sizeof(wire_entry),
                        t.srv, resource, level, wire.data(), (unsigned)wire.size(), 0u);
}

unsigned NetAccessAdd(const char *server, unsigned level, const char *buf, unsigned buflen) {
    if (level != 1)
        return kBadLevel;
    if (!buf || buflen < sizeof(access_info_1))
        return kBufTooSmall;
    Target t = target(server, ((const access_info_1 *)buf)->acc1_resource_name);
    if (t.rc)
        return t.rc;
    std::vector<char> wire;
    if (unsigned rc = narrow(buf, buflen, wire))
        return rc;
    return NetRemoteApi(45, "WsT", kDesc1, kEntry, sizeof(access_info_1), sizeof(wire_entry), t.srv,
                        level, wire.data(), (unsigned)wire.size());
}

unsigned NetAccessDel(const char *server, const char *resource) {
    Target t = target(server, resource);
    if (t.rc)
        return t.rc;
    return NetRemoteApi(46, "z", nullptr, nullptr, 0, 0, t.srv, resource);
}

unsigned NetAccessGetUserPerms(const char *server, const char *user, const char *resource,
                               uint16_t *perms) {
    if (bad_server(server))
        return kBadComputer;
    return NetRemoteApi(105, "zzh", nullptr, nullptr, 0, 0, server, user, resource, perms);
}

unsigned NetAccessCheck(const char *, const char *user, const char *resource, unsigned operation,
                        uint16_t *result) {
    uint16_t perms = 0;
    unsigned rc = NetAccessGetUserPerms("", user, resource, &perms);
    if (rc == 0 && result)
        *result = (operation & perms) == operation ? 0 : kAccessDenied;
    return rc;
}

} // extern "C"
