// The in-memory endpoint mapper.
#include "eptmem.h"

#include <string.h>

#include <algorithm>

#include "core/alloc.h"

namespace eptmem {

std::vector<Entry> Entries;
int LookupRundowns;
void (*OnRundown)(void);
const UUID Object = {0x6f7a6b45, 0x7074, 0x4d61, 0x80, 0x01, {0, 0, 0, 0, 0x01, 0x35}};

namespace {

struct Lookup {
    size_t next;
};

uint16_t le16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// The interface identity of floor 0 (UUID and major version), or false.
bool tower_interface(const unsigned char *t, uint32_t n, std::vector<unsigned char> *id) {
    std::vector<unsigned char> lhs, rhs;
    if (!floor_of(t, n, 0, &lhs, &rhs) || lhs.size() != 19 || lhs[0] != 0x0D)
        return false;
    id->assign(lhs.begin() + 1, lhs.end());
    return true;
}

// The protocol id of the floor after the RPC protocol floor (0x07 TCP, 0x0F named pipe ...).
int tower_transport(const unsigned char *t, uint32_t n) {
    std::vector<unsigned char> lhs, rhs;
    if (!floor_of(t, n, 3, &lhs, &rhs) || lhs.empty())
        return -1;
    return lhs[0];
}

bool interface_matches(const Entry &e, const RpcSyntaxId *ifid, uint32_t vers_option) {
    std::vector<unsigned char> id;
    if (!ifid || !tower_interface(e.tower.data(), (uint32_t)e.tower.size(), &id))
        return false;
    unsigned char want[16];
    memcpy(want, &ifid->uuid.time_low, 4);
    memcpy(want + 4, &ifid->uuid.time_mid, 2);
    memcpy(want + 6, &ifid->uuid.time_hi_and_version, 2);
    want[8] = ifid->uuid.clock_seq_hi_and_reserved;
    want[9] = ifid->uuid.clock_seq_low;
    memcpy(want + 10, ifid->uuid.node, 6);
    if (memcmp(id.data(), want, 16))
        return false;
    uint16_t major = le16(id.data() + 16);
    // 1: all versions; 2 (compatible) and 3 (exact) compare the major version.
    return vers_option == 1 || major == ifid->major;
}

bool selected(const Entry &e, uint32_t inquiry, const UUID *object, const RpcSyntaxId *ifid,
              uint32_t vers_option) {
    switch (inquiry) {
    case 0: // all elements
        return true;
    case 1: // by interface
        return interface_matches(e, ifid, vers_option);
    case 2: // by object
        return object && !memcmp(&e.object, object, sizeof(UUID));
    case 3:
        return object && !memcmp(&e.object, object, sizeof(UUID)) &&
               interface_matches(e, ifid, vers_option);
    default:
        return false;
    }
}

twr_t *tower_copy(const std::vector<unsigned char> &t) {
    auto *r = static_cast<twr_t *>(lmcalloc(1, offsetof(twr_t, tower_octet_string) + t.size() + 1));
    r->tower_length = (uint32_t)t.size();
    memcpy(r->tower_octet_string, t.data(), t.size());
    return r;
}

void fill(ept_entry_t *out, const Entry &e) {
    out->object = e.object;
    out->tower = tower_copy(e.tower);
    size_t n = std::min(e.annotation.size(), (size_t)EPT_ANNOTATION_MAX - 1);
    memcpy(out->annotation, e.annotation.data(), n);
    out->annotation[n] = 0;
}

Entry entry_of(const ept_entry_t &in) {
    Entry e;
    e.object = in.object;
    if (in.tower)
        e.tower.assign(in.tower->tower_octet_string,
                       in.tower->tower_octet_string + in.tower->tower_length);
    e.annotation.assign(in.annotation, strnlen(in.annotation, EPT_ANNOTATION_MAX));
    return e;
}

bool same(const Entry &a, const Entry &b) {
    return !memcmp(&a.object, &b.object, sizeof(UUID)) && a.tower == b.tower;
}

// Whether a replacing insert of e takes the place of old: the same object and a tower that
// differs at most in the endpoint (the right-hand side of floor 4): the same interface, protocol,
// transport and host address.
bool replaces(const Entry &e, const Entry &old) {
    if (memcmp(&e.object, &old.object, sizeof(UUID)))
        return false;
    const unsigned char *a = e.tower.data(), *b = old.tower.data();
    uint32_t na = (uint32_t)e.tower.size(), nb = (uint32_t)old.tower.size();
    if (na < 2 || nb < 2 || le16(a) != le16(b))
        return false;
    for (unsigned f = 0; f < le16(a); f++) {
        std::vector<unsigned char> la, ra, lb, rb;
        if (!floor_of(a, na, f, &la, &ra) || !floor_of(b, nb, f, &lb, &rb) || la != lb)
            return false;
        if (f != 3 && ra != rb)
            return false;
    }
    return true;
}

uint32_t m_insert(RPC_BINDING_HANDLE, uint32_t n, ept_entry_t *entries, uint32_t replace,
                  uint32_t *status) {
    for (uint32_t i = 0; i < n; i++) {
        Entry e = entry_of(entries[i]);
        if (e.tower.empty()) {
            *status = EPT_S_INVALID_ENTRY;
            return 0;
        }
        if (replace)
            std::erase_if(Entries, [&](const Entry &old) { return replaces(e, old); });
        Entries.push_back(e);
    }
    *status = 0;
    return 0;
}

uint32_t m_delete(RPC_BINDING_HANDLE, uint32_t n, ept_entry_t *entries, uint32_t *status) {
    *status = 0;
    for (uint32_t i = 0; i < n; i++) {
        Entry e = entry_of(entries[i]);
        if (!std::erase_if(Entries, [&](const Entry &old) { return same(old, e); }))
            *status = EPT_S_NOT_REGISTERED;
    }
    return 0;
}

uint32_t m_lookup(RPC_BINDING_HANDLE, uint32_t inquiry, UUID *object, RpcSyntaxId *ifid,
                  uint32_t vers_option, void **handle, uint32_t max, uint32_t *num,
                  ept_entry_t *entries, uint32_t *status) {
    auto *l = static_cast<Lookup *>(*handle);
    if (!l)
        l = new Lookup{0};
    *num = 0;
    size_t i = l->next;
    for (; i < Entries.size() && *num < max; i++)
        if (selected(Entries[i], inquiry, object, ifid, vers_option))
            fill(&entries[(*num)++], Entries[i]);
    l->next = i;
    // A full reply keeps the handle open; one with fewer entries than asked for ends the lookup
    // with the nil handle, and one with none also says "not registered". Clients that loop
    // until the handle is nil (impacket) and those that loop until the status fails (rpcclient)
    // both stop.
    if (*num == max) {
        *status = 0;
        *handle = l;
    } else if (*num) {
        *status = 0;
        delete l;
        *handle = nullptr;
    } else {
        *status = EPT_S_NOT_REGISTERED;
        delete l;
        *handle = nullptr;
    }
    return 0;
}

// Maps by tower in registration order, resuming where the lookup handle stopped. The handle
// stays open only while more matching entries are left, so a client asking for one tower at a
// time gets each registered endpoint once and the last one with the nil handle.
uint32_t m_map(RPC_BINDING_HANDLE, UUID *, twr_t *map_tower, void **handle, uint32_t max,
               uint32_t *num, twr_t **towers, uint32_t *status) {
    *num = 0;
    auto *l = static_cast<Lookup *>(*handle);
    *handle = nullptr;
    std::vector<unsigned char> want;
    if (!map_tower ||
        !tower_interface(map_tower->tower_octet_string, map_tower->tower_length, &want)) {
        delete l;
        *status = EPT_S_NOT_REGISTERED;
        return 0;
    }
    int transport = tower_transport(map_tower->tower_octet_string, map_tower->tower_length);
    auto matches = [&](const Entry &e) {
        std::vector<unsigned char> id;
        return tower_interface(e.tower.data(), (uint32_t)e.tower.size(), &id) && id == want &&
               tower_transport(e.tower.data(), (uint32_t)e.tower.size()) == transport;
    };
    size_t i = l ? l->next : 0;
    for (; i < Entries.size() && *num < max; i++)
        if (matches(Entries[i]))
            towers[(*num)++] = tower_copy(Entries[i].tower);
    bool more = false;
    for (size_t k = i; k < Entries.size() && !more; k++)
        more = matches(Entries[k]);
    if (more) {
        if (!l)
            l = new Lookup{0};
        l->next = i;
        *handle = l;
    } else {
        delete l;
    }
    *status = *num ? 0 : EPT_S_NOT_REGISTERED;
    return 0;
}

uint32_t m_handle_free(RPC_BINDING_HANDLE, void **handle, uint32_t *status) {
    delete static_cast<Lookup *>(*handle);
    *handle = nullptr;
    *status = 0;
    return 0;
}

uint32_t m_inq_object(RPC_BINDING_HANDLE, UUID *object, uint32_t *status) {
    *object = Object;
    *status = 0;
    return 0;
}

uint32_t m_mgmt_delete(RPC_BINDING_HANDLE, uint32_t object_speced, UUID *object, twr_t *tower,
                       uint32_t *status) {
    std::vector<unsigned char> t;
    if (tower)
        t.assign(tower->tower_octet_string, tower->tower_octet_string + tower->tower_length);
    size_t n = std::erase_if(Entries, [&](const Entry &e) {
        return e.tower == t &&
               (!object_speced || (object && !memcmp(&e.object, object, sizeof(UUID))));
    });
    *status = n ? 0 : EPT_S_NOT_REGISTERED;
    return 0;
}

void rundown(void *context) {
    delete static_cast<Lookup *>(context);
    LookupRundowns++;
    if (OnRundown)
        OnRundown();
}

std::vector<ndrstub::Manager> managers() {
    ept_lookup_handle_rundown = rundown;
    return {ndrstub::manager<m_insert>,      ndrstub::manager<m_delete>,
            ndrstub::manager<m_lookup>,      ndrstub::manager<m_map>,
            ndrstub::manager<m_handle_free>, ndrstub::manager<m_inq_object>,
            ndrstub::manager<m_mgmt_delete>};
}

} // namespace

ndrstub::Server &server() {
    static ndrstub::Server s(ept_stubs(), ept___RpcClientInterface, managers());
    return s;
}

bool floor_of(const unsigned char *t, uint32_t n, unsigned index, std::vector<unsigned char> *lhs,
              std::vector<unsigned char> *rhs) {
    if (n < 2)
        return false;
    uint16_t count = le16(t);
    if (index >= count)
        return false;
    uint32_t at = 2;
    for (unsigned i = 0; i <= index; i++) {
        if (at + 2 > n)
            return false;
        uint16_t l = le16(t + at);
        if (at + 2 + l + 2 > n)
            return false;
        uint16_t r = le16(t + at + 2 + l);
        if (at + 4 + l + r > n)
            return false;
        if (i == index) {
            lhs->assign(t + at + 2, t + at + 2 + l);
            rhs->assign(t + at + 4 + l, t + at + 4 + l + r);
        }
        at += 4 + l + r;
    }
    return true;
}

namespace {

// A tower for an interface: its floor, the NDR floor, the connection-oriented protocol floor and
// the transport's two floors (protocol id and right-hand side each).
std::vector<unsigned char> tower(const RpcSyntaxId &id, unsigned char proto3,
                                 const std::vector<unsigned char> &rhs3, unsigned char proto4,
                                 const std::vector<unsigned char> &rhs4) {
    std::vector<unsigned char> t = {5, 0};
    auto floor = [&](std::vector<unsigned char> lhs, std::vector<unsigned char> rhs) {
        t.push_back((unsigned char)lhs.size());
        t.push_back((unsigned char)(lhs.size() >> 8));
        t.insert(t.end(), lhs.begin(), lhs.end());
        t.push_back((unsigned char)rhs.size());
        t.push_back((unsigned char)(rhs.size() >> 8));
        t.insert(t.end(), rhs.begin(), rhs.end());
    };
    auto syntax = [](const RpcSyntaxId &s) {
        std::vector<unsigned char> v = {0x0D};
        unsigned char u[16];
        memcpy(u, &s.uuid.time_low, 4);
        memcpy(u + 4, &s.uuid.time_mid, 2);
        memcpy(u + 6, &s.uuid.time_hi_and_version, 2);
        u[8] = s.uuid.clock_seq_hi_and_reserved;
        u[9] = s.uuid.clock_seq_low;
        memcpy(u + 10, s.uuid.node, 6);
        v.insert(v.end(), u, u + 16);
        v.push_back((unsigned char)s.major);
        v.push_back((unsigned char)(s.major >> 8));
        return v;
    };
    auto minor = [](uint16_t m) {
        return std::vector<unsigned char>{(unsigned char)m, (unsigned char)(m >> 8)};
    };
    floor(syntax(id), minor(id.minor));
    floor(syntax(ept___RpcClientInterface.transfer_syntax), minor(0));
    floor({0x0B}, minor(0));
    floor({proto3}, rhs3);
    floor({proto4}, rhs4);
    return t;
}

} // namespace

std::vector<unsigned char> tcp_tower(const RpcSyntaxId &id, uint16_t port,
                                     const unsigned char ip[4]) {
    return tower(id, 0x07, {(unsigned char)(port >> 8), (unsigned char)port}, 0x09,
                 {ip[0], ip[1], ip[2], ip[3]});
}

std::vector<unsigned char> np_tower(const RpcSyntaxId &id, const char *pipe) {
    std::vector<unsigned char> name(pipe, pipe + strlen(pipe) + 1);
    return tower(id, 0x0F, name, 0x11, {0, 0});
}

} // namespace eptmem
