// The endpoint store: one circular doubly linked list in insertion order behind a sentinel; each
// entry one block holding its key, the registered entry and the copy of its tower.
#include "epstore.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "core/alloc.h"

namespace {

constexpr uint8_t kFloorUuid = 0x0D;

struct Entry {
    Entry *next;
    Entry *prev;
    EpParsedTower key;
    ept_entry_t registered; // its tower points at the copy below
    twr_t tower;            // tower_length octets follow
};

Entry Head = {&Head, &Head, {}, {}, {}};
uint32_t Count;

size_t block_size(uint32_t octets) {
    return offsetof(Entry, tower) + offsetof(twr_t, tower_octet_string) + (octets ? octets : 1);
}

uint16_t le16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

void unlink_entry(Entry *e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    Count--;
}

void append(Entry *e) {
    e->prev = Head.prev;
    e->next = &Head;
    Head.prev->next = e;
    Head.prev = e;
    Count++;
}

void uuid_wire(const UUID &u, unsigned char *out) {
    for (int i = 0; i < 4; i++)
        out[i] = (unsigned char)(u.time_low >> (8 * i));
    out[4] = (unsigned char)u.time_mid;
    out[5] = (unsigned char)(u.time_mid >> 8);
    out[6] = (unsigned char)u.time_hi_and_version;
    out[7] = (unsigned char)(u.time_hi_and_version >> 8);
    out[8] = u.clock_seq_hi_and_reserved;
    out[9] = u.clock_seq_low;
    memcpy(out + 10, u.node, 6);
}

bool is_nil(const UUID *u) {
    return !u || memcmp(u, &uuid_g_nil_uuid, sizeof(UUID)) == 0;
}

bool same_uuid(const UUID &a, const UUID &b) {
    return memcmp(&a, &b, sizeof(UUID)) == 0;
}

// A syntax floor {0x0D, UUID, major} with its minor on the right: into key at 20-byte slot out.
void syntax_floor(const unsigned char *lhs, uint16_t nl, const unsigned char *rhs, uint16_t nr,
                  unsigned char *out) {
    if (nl == 19 && lhs[0] == kFloorUuid)
        memcpy(out, lhs + 1, 18);
    if (nr == 2)
        memcpy(out + 18, rhs, 2);
}

bool version_passes(uint16_t major, uint16_t minor, const RpcSyntaxId &want, uint32_t option) {
    switch (option) {
    case 1:
        return true;
    case 2:
        return major == want.major && minor >= want.minor;
    case 3:
        return major == want.major && minor == want.minor;
    case 4:
        return major == want.major;
    case 5:
        return major > want.major || (major == want.major && minor >= want.minor);
    default:
        return false;
    }
}

bool selected(const Entry &e, uint32_t inquiry, const UUID *object, const RpcSyntaxId *ifid,
              uint32_t vers_option) {
    if ((inquiry == 2 || inquiry == 3) && !is_nil(object) &&
        !same_uuid(e.registered.object, *object))
        return false;
    if (inquiry == 1 || inquiry == 3) {
        RpcSyntaxId nil = {};
        const RpcSyntaxId &want = ifid ? *ifid : nil;
        unsigned char uuid[16];
        uuid_wire(want.uuid, uuid);
        if (memcmp(e.key.bytes, uuid, 16) != 0)
            return false;
        return version_passes(le16(e.key.bytes + 16), le16(e.key.bytes + 18), want, vers_option);
    }
    return true;
}

twr_t *tower_copy(const twr_t &t) {
    auto *r = static_cast<twr_t *>(
        lmmalloc(offsetof(twr_t, tower_octet_string) + (t.tower_length ? t.tower_length : 1)));
    if (!r)
        return nullptr;
    r->tower_length = t.tower_length;
    memcpy(r->tower_octet_string, t.tower_octet_string, t.tower_length);
    return r;
}

void set_contents(Entry *e, const ept_entry_t &in) {
    e->registered.object = in.object;
    size_t n = strnlen(in.annotation, EPT_ANNOTATION_MAX - 1);
    memcpy(e->registered.annotation, in.annotation, n);
    memset(e->registered.annotation + n, 0, EPT_ANNOTATION_MAX - n);
    e->tower.tower_length = in.tower->tower_length;
    memcpy(e->tower.tower_octet_string, in.tower->tower_octet_string, in.tower->tower_length);
    e->registered.tower = &e->tower;
}

Entry *find(const EpParsedTower &key, const UUID &object) {
    for (Entry *e = Head.next; e != &Head; e = e->next)
        if (memcmp(e->key.bytes, key.bytes, sizeof key.bytes) == 0 &&
            same_uuid(e->registered.object, object))
            return e;
    return nullptr;
}

// The start of a lookup or map from the handle; false when the previous call reached the end.
bool start_at(intptr_t *handle, intptr_t *start) {
    if (*handle == EP_HANDLE_END) {
        *handle = 0;
        return false;
    }
    *start = *handle <= 1 ? 1 : *handle;
    *handle = EP_HANDLE_END;
    return true;
}

// A reply that ended below its maximum has given everything: the nil handle tells the client
// not to ask again. Only a full reply that reached the end keeps -1.
void finish(intptr_t *handle, uint32_t num, uint32_t max) {
    if (*handle == EP_HANDLE_END && num < max)
        *handle = 0;
}

} // namespace

void ep_parse_tower(const unsigned char *t, uint32_t n, EpParsedTower *out) {
    memset(out, 0, sizeof *out);
    if (!t || n < 2)
        return;
    uint32_t floors = le16(t), at = 2;
    for (uint32_t i = 0; i < floors && i < 4; i++) {
        if (n - at < 2)
            return;
        uint16_t nl = le16(t + at);
        if (n - at - 2 < (uint32_t)nl + 2)
            return;
        const unsigned char *lhs = t + at + 2;
        uint16_t nr = le16(lhs + nl);
        if (n - at - 4 - nl < nr)
            return;
        const unsigned char *rhs = lhs + nl + 2;
        if (i < 2)
            syntax_floor(lhs, nl, rhs, nr, out->bytes + 20 * i);
        else
            out->bytes[40 + (i - 2)] = nl == 1 ? lhs[0] : 0xFF;
        at += 4u + nl + nr;
    }
}

void ep_store_clear(void) {
    while (Head.next != &Head) {
        Entry *e = Head.next;
        unlink_entry(e);
        free(e);
    }
}

uint32_t ep_store_count(void) {
    return Count;
}

uint32_t ep_store_insert(uint32_t count, const ept_entry_t *entries, uint32_t replace) {
    uint32_t status = EP_S_CANT_INSERT;
    for (uint32_t i = 0; entries && i < count; i++) {
        const ept_entry_t &in = entries[i];
        if (!in.tower)
            continue; // nothing to map to
        EpParsedTower key;
        ep_parse_tower(in.tower->tower_octet_string, in.tower->tower_length, &key);
        Entry *e = find(key, in.object);
        if (e) {
            if (!replace)
                continue;
            if (e->tower.tower_length < in.tower->tower_length) {
                unlink_entry(e);
                auto *grown = static_cast<Entry *>(realloc(e, block_size(in.tower->tower_length)));
                if (!grown) {
                    append(e); // the old registration stays
                    e->registered.tower = &e->tower;
                    return EP_S_CANT_INSERT;
                }
                e = grown;
                append(e);
            }
            set_contents(e, in);
            status = 0;
            continue;
        }
        e = static_cast<Entry *>(calloc(1, block_size(in.tower->tower_length)));
        if (!e)
            return EP_S_CANT_INSERT;
        e->key = key;
        set_contents(e, in);
        append(e);
        status = 0;
    }
    return status;
}

uint32_t ep_store_delete(uint32_t count, const ept_entry_t *entries) {
    uint32_t status = EP_S_NOT_REGISTERED;
    for (uint32_t i = 0; entries && i < count; i++) {
        const ept_entry_t &in = entries[i];
        if (!in.tower)
            continue;
        EpParsedTower key;
        ep_parse_tower(in.tower->tower_octet_string, in.tower->tower_length, &key);
        if (Entry *e = find(key, in.object)) {
            unlink_entry(e);
            free(e);
            status = 0;
        }
    }
    return status;
}

uint32_t ep_store_lookup(uint32_t inquiry, const UUID *object, const RpcSyntaxId *ifid,
                         uint32_t vers_option, intptr_t *handle, uint32_t max, uint32_t *num,
                         ept_entry_t *out) {
    *num = 0;
    intptr_t start = 0, pos = 0;
    if (!start_at(handle, &start))
        return EP_S_NOT_REGISTERED;
    for (Entry *e = Head.next; e != &Head; e = e->next) {
        if (++pos < start || !selected(*e, inquiry, object, ifid, vers_option))
            continue;
        if (*num >= max) {
            *handle = pos;
            break;
        }
        ept_entry_t &o = out[*num];
        o.object = e->registered.object;
        memcpy(o.annotation, e->registered.annotation, EPT_ANNOTATION_MAX);
        o.tower = tower_copy(e->tower);
        if (!o.tower) { // resume here next time
            *handle = pos;
            break;
        }
        (*num)++;
    }
    finish(handle, *num, max);
    return *num ? 0 : EP_S_NOT_REGISTERED;
}

uint32_t ep_store_map(const UUID *object, const twr_t *map_tower, intptr_t *handle, uint32_t max,
                      uint32_t *num, twr_t **towers) {
    *num = 0;
    intptr_t start = 0, pos = 0;
    if (!start_at(handle, &start))
        return EP_S_NOT_REGISTERED;
    EpParsedTower want;
    if (map_tower)
        ep_parse_tower(map_tower->tower_octet_string, map_tower->tower_length, &want);
    for (Entry *e = Head.next; map_tower && e != &Head; e = e->next) {
        if (++pos < start || memcmp(e->key.bytes, want.bytes, sizeof want.bytes) != 0 ||
            (!is_nil(object) && !same_uuid(e->registered.object, *object)))
            continue;
        if (*num >= max) {
            *handle = pos;
            break;
        }
        if (!(towers[*num] = tower_copy(e->tower))) {
            *handle = pos;
            break;
        }
        (*num)++;
    }
    finish(handle, *num, max);
    return *num ? 0 : EP_S_NOT_REGISTERED;
}
