// LowMap: small indices from 1 upward; freed indices are reused, last freed first.
#include "core/alloc.h"
#include "core/debug.h"
#include "core/util.h"
#include "srvsmb/smbsrv.h"

namespace {

constexpr uint32_t kTag = 0x4C6F774D;
constexpr int kGrow = 5;

struct Entry {
    void *obj;
    int16_t link;
};
struct Map {
    uint16_t maximum;
    uint16_t nalloc;
    uint16_t high;
    uint16_t inuse;
    Entry *ent; // nalloc + 1 entries; entry 0 heads the free list
    uint32_t tag;
};

Map *as_map(void *m) {
    return static_cast<Map *>(m);
}

bool grow(Map *m) {
    int n = m->maximum - m->nalloc < kGrow ? m->maximum - m->nalloc : kGrow;
    Entry *e = static_cast<Entry *>(lmrealloc(m->ent, (m->nalloc + n + 1) * sizeof(Entry)));
    if (!e) {
        Put_error(0xC0000205, 1, 8);
        return false;
    }
    // New indices go on the free list in ascending order, ahead of whatever is there.
    int16_t old = e[0].link;
    for (int i = m->nalloc + 1; i <= m->nalloc + n; i++) {
        e[i].obj = nullptr;
        e[i].link = int16_t(i == m->nalloc + n ? old : i + 1);
    }
    e[0].link = int16_t(m->nalloc + 1);
    m->ent = e;
    m->nalloc = uint16_t(m->nalloc + n);
    return true;
}

void *lm_new(int maximum) {
    if (maximum <= 0 || maximum > 0x7FFF)
        maximum = 0x7FFF;
    Map *m = static_cast<Map *>(lmcalloc(1, sizeof(Map)));
    Entry *e = m ? static_cast<Entry *>(lmcalloc(1, sizeof(Entry))) : nullptr;
    if (!m || !e) {
        lmfree(m);
        Put_error(0xC0000205, 1, 8);
        return nullptr;
    }
    m->maximum = uint16_t(maximum);
    m->ent = e;
    m->tag = kTag;
    if (!grow(m)) {
        lmfree(e);
        lmfree(m);
        return nullptr;
    }
    return m;
}

int lm_cangrow(void *mp) {
    Map *m = as_map(mp);
    return m && (m->nalloc < m->maximum || m->ent[0].link != 0);
}

int lm_put(void *mp, void *obj) {
    Map *m = as_map(mp);
    if (!m) {
        OZK_TRACE("NULL pointer in map of putptr()\n");
        return -1;
    }
    if (m->ent[0].link == 0) {
        if (m->nalloc >= m->maximum || !grow(m))
            return -1;
    }
    int idx = m->ent[0].link;
    m->ent[0].link = m->ent[idx].link;
    if (idx > m->high)
        m->high = uint16_t(idx);
    m->ent[idx].obj = obj;
    m->ent[idx].link = -1;
    m->inuse++;
    return idx;
}

bool in_use(Map *m, int idx) {
    return m && idx >= 1 && idx <= m->high && m->ent[idx].link == -1;
}

int lm_upd(void *mp, int idx, void *obj) {
    Map *m = as_map(mp);
    if (!in_use(m, idx))
        return -1;
    m->ent[idx].obj = obj;
    return 0;
}

void *lm_get(void *mp, int idx) {
    Map *m = as_map(mp);
    if (!m) {
        OZK_TRACE("NULL pointer in map of getptr()\n");
        return MAP_NONE;
    }
    if (idx < 1 || idx > m->high)
        return MAP_NONE;
    return m->ent[idx].obj;
}

void *lm_next(void *mp, int *cursor, int *next) {
    Map *m = as_map(mp);
    *next = 0;
    if (!m || *cursor < 0 || *cursor > m->high)
        return MAP_NONE;
    int idx = *cursor;
    if (idx == 0) {
        for (idx = 1; idx <= m->high && m->ent[idx].link != -1; idx++) {
        }
        if (idx > m->high)
            return MAP_NONE;
        *cursor = idx;
    }
    void *obj = m->ent[idx].obj;
    for (int j = idx + 1; j <= m->high; j++)
        if (m->ent[j].link == -1) {
            *next = j;
            break;
        }
    return obj;
}

int lm_del(void *mp, int idx) {
    Map *m = as_map(mp);
    if (!in_use(m, idx))
        return -1;
    m->ent[idx].obj = nullptr;
    m->ent[idx].link = m->ent[0].link;
    m->ent[0].link = int16_t(idx);
    m->inuse--;
    if (idx == m->high) {
        int h = idx - 1;
        while (h > 0 && m->ent[h].link != -1)
            h--;
        m->high = uint16_t(h);
    }
    return 0;
}

int lm_count(void *mp) {
    return mp ? as_map(mp)->inuse : 0;
}

void lm_free(void *mp) {
    Map *m = as_map(mp);
    if (!m)
        return;
    lmfree(m->ent);
    lmfree(m);
}

} // namespace

const MapOps LowMap = {lm_new,  lm_cangrow, lm_put,   lm_upd, lm_get,
                       lm_next, lm_del,     lm_count, lm_free};
