// Share-use table.
#include "shareuse.h"

#include "core/alloc.h"
#include "core/debug.h"
#include "slist.h"

#include <string.h>

namespace {

ShareUse head; // sentinel of the circular list
bool ready = false;

void su_delete(ShareUse *e);

void su_init() {
    if (ready)
        while (head.forw != &head)
            su_delete(head.forw);
    head.forw = head.back = &head;
    ready = true;
}

void ensure() {
    if (!ready)
        su_init();
}

SharePair *new_pairs(int n) {
    SharePair *p = (SharePair *)lmmalloc(sizeof(SharePair) * (size_t)(n + 1));
    if (p == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++)
        p[i] = SharePair{0, 0};
    p[n] = SharePair{-1, 0};
    return p;
}

ShareUse *su_create(const char *name, int32_t pid) {
    ensure();
    if (name == nullptr || pid <= 0 || strlen(name) > SHAREUSE_NAMELEN)
        return nullptr;
    ShareUse *e = (ShareUse *)lmcalloc(1, sizeof(ShareUse));
    if (e == nullptr)
        return nullptr;
    e->pairs = new_pairs(SHAREUSE_GROW);
    if (e->pairs == nullptr) {
        lmfree(e);
        return nullptr;
    }
    strcpy(e->name, name);
    e->total = 1;
    e->pairs[0] = SharePair{pid, 1};
    e->forw = head.forw;
    e->back = &head;
    head.forw->back = e;
    head.forw = e;
    return e;
}

void su_delete(ShareUse *e) {
    if (e == nullptr || e == &head)
        return;
    e->back->forw = e->forw;
    e->forw->back = e->back;
    lmfree(e->pairs);
    lmfree(e);
}

ShareUse *su_find(const char *name) {
    ensure();
    if (name == nullptr)
        return nullptr;
    for (ShareUse *e = head.forw; e != &head; e = e->forw)
        if (strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

ShareUse *su_next(ShareUse *cursor) {
    ensure();
    ShareUse *e = cursor == nullptr ? head.forw : cursor->forw;
    return e == &head ? nullptr : e;
}

SharePair *pair_of(ShareUse *e, int32_t pid) {
    for (SharePair *p = e->pairs; p->pid != -1; p++)
        if (p->pid == pid)
            return p;
    return nullptr;
}

int su_unref(ShareUse *e, int32_t pid) {
    if (pid > 0) {
        SharePair *p = pair_of(e, pid);
        if (p != nullptr && --p->uses <= 0)
            *p = SharePair{0, 0};
    }
    // A stray disconnect never drives the total negative: that would let extra uses in.
    if (e->total > 0)
        e->total--;
    return e->total <= 0 ? -1 : 0;
}

int su_addref(ShareUse *e, int32_t pid) {
    if (pid <= 0)
        return -1;
    SharePair *p = pair_of(e, pid);
    if (p == nullptr)
        p = pair_of(e, 0);
    if (p == nullptr) {
        int n = 0;
        while (e->pairs[n].pid != -1)
            n++;
        SharePair *grown = new_pairs(n + SHAREUSE_GROW);
        if (grown == nullptr) {
            OZK_TRACE("shareuse: no memory to grow %s\n", e->name);
            return -1;
        }
        memcpy(grown, e->pairs, sizeof(SharePair) * (size_t)n);
        lmfree(e->pairs);
        e->pairs = grown;
        p = &grown[n];
    }
    p->pid = pid;
    p->uses++;
    e->total++;
    return 0;
}

int32_t su_uses(const char *name) {
    ShareUse *e = su_find(name);
    return e == nullptr ? 0 : e->total;
}

int su_count() {
    ensure();
    int n = 0;
    for (ShareUse *e = head.forw; e != &head; e = e->forw)
        n++;
    return n;
}

void su_drop_process(int32_t pid) {
    ensure();
    if (pid <= 0)
        return;
    for (ShareUse *e = head.forw; e != &head; e = e->forw) {
        SharePair *p = pair_of(e, pid);
        if (p == nullptr)
            continue;
        e->total = p->uses >= e->total ? 0 : e->total - p->uses;
        *p = SharePair{0, 0};
    }
}

void su_nop() {}

} // namespace

const ShareUseOps Shareuse = {su_init,   su_create, su_delete, su_find,         su_next, su_unref,
                              su_addref, su_uses,   su_count,  su_drop_process, su_nop};

void shareuse_attach(void) {
    slist_shareuse_drop = su_drop_process;
}
