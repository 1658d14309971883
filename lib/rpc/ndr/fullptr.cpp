// Full-pointer translation tables: pointers to referent ids on the sending side, ids to
// pointers on the receiving side, with the operations already done per pointer and per id and
// the pointee each received id stands for. Both
// sides are hash chains; the id side is keyed by the id itself, so any 32-bit id a peer sends
// is accepted without indexing past a table. Buckets are allocated at the first query, few at
// first, and doubled as the chains grow.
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
    uintptr_t pointee; // what the id's pointee is (ndr::pointee_key), 0 until first received
};

} // namespace

struct NdrFullPtrXlat {
    PtrNode **ptr_buckets;
    IdNode **id_buckets;
    uint32_t buckets; // a power of two
    uint32_t mask;
    uint32_t ptr_nodes, id_nodes;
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

constexpr uint32_t kFirstBuckets = 16;

void ensure_buckets(NdrFullPtrXlat *t) {
    if (t->ptr_buckets)
        return;
    PtrNode **p = (PtrNode **)must(calloc(t->buckets, sizeof(PtrNode *)));
    IdNode **i = (IdNode **)calloc(t->buckets, sizeof(IdNode *));
    if (!i) {
        free(p);
        raise(RPC_S_OUT_OF_MEMORY);
    }
    t->ptr_buckets = p;
    t->id_buckets = i;
}

// Doubles the buckets of both sides once a side holds more than two nodes per bucket.
void maybe_grow(NdrFullPtrXlat *t) {
    if (t->ptr_nodes <= 2 * t->buckets && t->id_nodes <= 2 * t->buckets)
        return;
    if (t->buckets >= 0x40000000u)
        return;
    uint32_t n = t->buckets * 2;
    PtrNode **p = (PtrNode **)calloc(n, sizeof(PtrNode *));
    IdNode **ids = (IdNode **)calloc(n, sizeof(IdNode *));
    if (!p || !ids) {
        free(p);
        free(ids);
        raise(RPC_S_OUT_OF_MEMORY);
    }
    PtrNode **old_p = t->ptr_buckets;
    IdNode **old_i = t->id_buckets;
    uint32_t old_n = t->buckets;
    t->buckets = n;
    t->mask = n - 1;
    t->ptr_buckets = p;
    t->id_buckets = ids;
    for (uint32_t b = 0; b < old_n; b++) {
        for (PtrNode *node = old_p[b], *next; node; node = next) {
            next = node->next;
            PtrNode **head = &p[ptr_hash(t, node->pointer)];
            node->next = *head;
            *head = node;
        }
        for (IdNode *node = old_i[b], *next; node; node = next) {
            next = node->next;
            IdNode **head = &ids[id_hash(t, node->ref_id)];
            node->next = *head;
            *head = node;
        }
    }
    free(old_p);
    free(old_i);
}

PtrNode *find_ptr(NdrFullPtrXlat *t, void *p) {
    for (PtrNode *n = t->ptr_buckets[ptr_hash(t, p)]; n; n = n->next)
        if (n->pointer == p)
            return n;
    return nullptr;
}

PtrNode *push_ptr(NdrFullPtrXlat *t, void *p, uint32_t id, uint8_t ops) {
    maybe_grow(t);
    PtrNode *n = (PtrNode *)must(malloc(sizeof(PtrNode)));
    t->ptr_nodes++;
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
    maybe_grow(t);
    head = &t->id_buckets[id_hash(t, id)];
    IdNode *n = (IdNode *)must(malloc(sizeof(IdNode)));
    t->id_nodes++;
    *n = {*head, id, 0, nullptr, 0};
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
    // The expected number only caps the first allocation: the buckets grow with the entries.
    t->buckets = buckets < kFirstBuckets ? buckets : kFirstBuckets;
    t->mask = t->buckets - 1;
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

namespace ndr {

uintptr_t pointee_key(const unsigned char *desc) {
    uintptr_t what = (desc[1] & FC_SIMPLE_POINTER) ? desc[2] : (uintptr_t)fmt_target(desc + 2);
    return what << 1 | ((desc[1] & FC_POINTER_DEREF) ? 1 : 0);
}

void full_pointer_pointee(NdrFullPtrXlat *t, uint32_t ref_id, const unsigned char *desc,
                          bool received) {
    if (!ref_id)
        return;
    ensure_buckets(t);
    IdNode *n = id_node(t, ref_id);
    uintptr_t key = pointee_key(desc);
    if (!n->pointee)
        n->pointee = key;
    else if (n->pointee != key && received)
        raise(RPC_X_INVALID_BOUND);
}

} // namespace ndr
