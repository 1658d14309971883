// Full-pointer translation tables: pointers to referent ids on the sending side, ids to
// pointers on the receiving side, with the operations already done per pointer and per id. Both
// sides are hash chains; the id side is keyed by the id itself, so any 32-bit id a peer sends
// is accepted without indexing past a table. Buckets are allocated at the first query.
#include <stdlib.h>

#include "ndrpriv.h"

using ndr::raise;

namespace {

struct PtrNode {
    PtrNode *next;
    void *pointer;
    uint32_t ref_id; // 0 while none was given
    uint8_t ops;
};

struct IdNode {
    IdNode *next;
    uint32_t ref_id;
    uint8_t ops;
    void *pointer;
};

} // namespace

struct NdrFullPtrXlat {
    PtrNode **ptr_buckets;
    IdNode **id_buckets;
    uint32_t buckets; // a power of two
    uint32_t mask;
    uint64_t next_id;
    int side; // 1 server, 2 client
};

namespace {

uint32_t ptr_hash(const NdrFullPtrXlat *t, const void *p) {
    return (uint32_t)((uintptr_t)p >> 3) & t->mask;
}

uint32_t id_hash(const NdrFullPtrXlat *t, uint32_t id) {
    return (id * 0x9E3779B1u >> 7) & t->mask;
}

void *must(void *p) {
    if (!p)
        raise(RPC_S_OUT_OF_MEMORY);
    return p;
}

void ensure_buckets(NdrFullPtrXlat *t) {
    if (t->ptr_buckets)
        return;
    t->ptr_buckets = (PtrNode **)must(calloc(t->buckets, sizeof(PtrNode *)));
    t->id_buckets = (IdNode **)calloc(t->buckets, sizeof(IdNode *));
    if (!t->id_buckets) {
        free(t->ptr_buckets);
        t->ptr_buckets = nullptr;
        raise(RPC_S_OUT_OF_MEMORY);
    }
}

PtrNode *find_ptr(NdrFullPtrXlat *t, void *p) {
    for (PtrNode *n = t->ptr_buckets[ptr_hash(t, p)]; n; n = n->next)
        if (n->pointer == p)
            return n;
    return nullptr;
}

PtrNode *push_ptr(NdrFullPtrXlat *t, void *p, uint32_t id, uint8_t ops) {
    PtrNode *n = (PtrNode *)must(malloc(sizeof(PtrNode)));
    PtrNode **head = &t->ptr_buckets[ptr_hash(t, p)];
    *n = {*head, p, id, ops};
    *head = n;
    return n;
}

// The id's node, made when missing.
IdNode *id_node(NdrFullPtrXlat *t, uint32_t id) {
    IdNode **head = &t->id_buckets[id_hash(t, id)];
    for (IdNode *n = *head; n; n = n->next)
        if (n->ref_id == id)
            return n;
    IdNode *n = (IdNode *)must(malloc(sizeof(IdNode)));
    *n = {*head, id, 0, nullptr};
    *head = n;
    return n;
}

uint32_t give_id(NdrFullPtrXlat *t) {
    if (t->next_id > 0xFFFFFFFFu)
        raise(RPC_X_INVALID_BOUND);
    return (uint32_t)t->next_id++;
}

} // namespace

extern "C" {

NdrFullPtrXlat *NdrFullPointerXlatInit(uint32_t expected, int side) {
    NdrFullPtrXlat *t = (NdrFullPtrXlat *)must(calloc(1, sizeof(NdrFullPtrXlat)));
    uint32_t buckets = 512;
    if (expected) {
        buckets = 1;
        while (buckets <= expected && buckets < 0x80000000u)
            buckets <<= 1;
        // n = 1 -> 2, n = 4 -> 8: the power of two just above the highest set bit.
    }
    t->buckets = buckets;
    t->mask = buckets - 1;
    t->next_id = 1;
    t->side = side;
    return t;
}

void NdrFullPointerXlatFree(NdrFullPtrXlat *t) {
    if (!t)
        return;
    for (uint32_t i = 0; t->ptr_buckets && i < t->buckets; i++)
        for (PtrNode *n = t->ptr_buckets[i], *next; n; n = next) {
            next = n->next;
            free(n);
        }
    for (uint32_t i = 0; t->id_buckets && i < t->buckets; i++)
        for (IdNode *n = t->id_buckets[i], *next; n; n = next) {
            next = n->next;
            free(n);
        }
    free(t->ptr_buckets);
    free(t->id_buckets);
    free(t);
}

int NdrFullPointerQueryPointer(NdrFullPtrXlat *t, void *pointer, unsigned char op,
                               uint32_t *ref_id) {
    if (!pointer) {
        if (ref_id)
            *ref_id = 0;
        return 1;
    }
    ensure_buckets(t);
    PtrNode *n = find_ptr(t, pointer);
    if (n) {
        if (n->ops & op) {
            if (ref_id)
                *ref_id = n->ref_id;
            return 1;
        }
        if (ref_id && !n->ref_id)
            n->ref_id = give_id(t);
        n->ops |= op;
    } else {
        n = push_ptr(t, pointer, ref_id ? give_id(t) : 0, op);
    }
    if (!ref_id)
        return 0;
    *ref_id = n->ref_id;
    if (t->side == 2)
        id_node(t, n->ref_id)->pointer = pointer;
    return 0;
}

int NdrFullPointerQueryRefId(NdrFullPtrXlat *t, uint32_t ref_id, unsigned char op, void **pointer) {
    if (!ref_id)
        return 1;
    ensure_buckets(t);
    if (t->next_id <= ref_id)
        t->next_id = (uint64_t)ref_id + 1;
    IdNode *n = id_node(t, ref_id);
    if (pointer)
        *pointer = n->pointer;
    if (n->ops & op)
        return 1;
    n->ops |= op;
    return 0;
}

void NdrFullPointerInsertRefId(NdrFullPtrXlat *t, uint32_t ref_id, void *pointer) {
    ensure_buckets(t);
    id_node(t, ref_id)->pointer = pointer;
    if (t->side == 1 && pointer)
        push_ptr(t, pointer, ref_id, 0);
}

int NdrFullPointerFree(NdrFullPtrXlat *t, void *pointer) {
    if (!pointer)
        return 0;
    ensure_buckets(t);
    PtrNode *n = find_ptr(t, pointer);
    if (n) {
        if (n->ops & FULL_POINTER_FREED)
            return 0;
        n->ops |= FULL_POINTER_FREED;
        return 1;
    }
    push_ptr(t, pointer, 0, FULL_POINTER_FREED);
    return 1;
}

} // extern "C"
