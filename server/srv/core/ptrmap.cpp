// PtrMap: 16-bit handles drawn from a counter, so a closed id is not handed out again soon.
#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"
#include "srvsmb/smbsrv.h"

namespace {

constexpr uint32_t kTag = 0x5074724D;
constexpr int kGrow = 5;

struct Entry {
    void *obj;
    int16_t id;
};
struct Map {
    int16_t maximum;
    uint16_t nalloc;
    uint16_t inuse;
    Entry *ent;
    uint32_t tag;
    int16_t maxid;     // no entry carries a larger id
    uint16_t freehint; // no free entry lies below this index
};

uint16_t process_counter;

int next_id() {
    SmbRequest *req = srv_curreq();
    uint16_t *ctr = req && req->session ? &req->session->hidcounter : &process_counter;
    int16_t id = int16_t(*ctr + 1);
    if (id <= 0)
        id = 1;
    *ctr = uint16_t(id);
    return id;
}

Map *as_map(void *m) {
    return static_cast<Map *>(m);
}

void *pm_new(int maximum) {
    if (maximum <= 0 || maximum > 0x7FFF)
        maximum = 0x7FFF;
    Map *m = static_cast<Map *>(lmcalloc(1, sizeof(Map)));
    int first = maximum < kGrow ? maximum : kGrow;
    Entry *e = m ? static_cast<Entry *>(lmcalloc(first, sizeof(Entry))) : nullptr;
    if (!m || !e) {
        lmfree(m);
        Put_error(0xC0000205, 1, 8);
        return nullptr;
    }
    for (int i = 0; i < first; i++)
        e[i].id = -1;
    m->maximum = int16_t(maximum);
    m->nalloc = uint16_t(first);
    m->ent = e;
    m->tag = kTag;
    return m;
}

int pm_cangrow(void *mp) {
    Map *m = as_map(mp);
    return m && m->nalloc < m->maximum;
}

int pm_put(void *mp, void *obj) {
    Map *m = as_map(mp);
    if (!m) {
        OZK_TRACE("NULL pointer in map of putptr()\n");
        return -1;
    }
    if (m->inuse >= m->nalloc) {
        if (m->nalloc >= m->maximum)
            return -1;
        int grow = m->maximum - m->nalloc < kGrow ? m->maximum - m->nalloc : kGrow;
        Entry *e = static_cast<Entry *>(lmrealloc(m->ent, (m->nalloc + grow) * sizeof(Entry)));
        if (!e) {
            Put_error(0xC0000205, 1, 8);
            return -1;
        }
        for (int i = m->nalloc; i < m->nalloc + grow; i++) {
            e[i].obj = nullptr;
            e[i].id = -1;
        }
        m->ent = e;
        m->nalloc = uint16_t(m->nalloc + grow);
    }
    int slot = m->freehint;
    while (m->ent[slot].id != -1)
        slot++;
    int id;
    for (;;) {
        id = next_id();
        if (id > m->maxid)
            break; // above every id in the map: unique without a scan
        int i = 0;
        while (i < m->nalloc && m->ent[i].id != id)
            i++;
        if (i == m->nalloc)
            break;
    }
    m->ent[slot].obj = obj;
    m->ent[slot].id = int16_t(id);
    if (id > m->maxid)
        m->maxid = int16_t(id);
    m->freehint = uint16_t(slot + 1);
    m->inuse++;
    return id;
}

Entry *find(Map *m, int id) {
    if (!m || id < 0)
        return nullptr;
    for (int i = 0; i < m->nalloc; i++)
        if (m->ent[i].id == id)
            return &m->ent[i];
    return nullptr;
}

int pm_upd(void *mp, int id, void *obj) {
    Entry *e = find(as_map(mp), id);
    if (!e)
        return -1;
    e->obj = obj;
    return 0;
}

void *pm_get(void *mp, int id) {
    Entry *e = find(as_map(mp), id);
    return e ? e->obj : MAP_NONE;
}

void *pm_next(void *mp, int *cursor, int *next) {
    Map *m = as_map(mp);
    *next = 0;
    if (!m || (*cursor & 0x8000))
        return MAP_NONE;
    int i = 0;
    for (; i < m->nalloc; i++) {
        if (m->ent[i].id == -1)
            continue;
        if (*cursor != 0 && m->ent[i].id != *cursor)
            continue;
        break;
    }
    if (i == m->nalloc)
        return MAP_NONE;
    *cursor = m->ent[i].id;
    void *obj = m->ent[i].obj;
    for (int j = i + 1; j < m->nalloc; j++)
        if (m->ent[j].id != -1) {
            *next = m->ent[j].id;
            break;
        }
    return obj;
}

int pm_del(void *mp, int id) {
    Map *m = as_map(mp);
    Entry *e = find(m, id);
    if (!e)
        return -1;
    e->obj = nullptr;
    e->id = -1;
    if (uint16_t(e - m->ent) < m->freehint)
        m->freehint = uint16_t(e - m->ent);
    m->inuse--;
    return 0;
}

int pm_count(void *mp) {
    return mp ? as_map(mp)->inuse : 0;
}

void pm_free(void *mp) {
    Map *m = as_map(mp);
    if (!m)
        return;
    lmfree(m->ent);
    lmfree(m);
}

} // namespace

const MapOps PtrMap = {pm_new,  pm_cangrow, pm_put,   pm_upd, pm_get,
                       pm_next, pm_del,     pm_count, pm_free};
