// Handles of the accounts library: a slot of a process-wide table and the slot's generation,
// packed into the handle value. A slot keeps the kind of object, its domain and RID and the
// access granted at the open. A closed slot's generation moves on, so a stale or forged value
// never names an open slot.
#include <stdint.h>

#include <mutex>

#include "samp.h"

namespace ledger {

namespace {

// Gives out and checks handles against a fixed table guarded by one mutex. An open takes the first
// free slot after the last one given out; later calls turn the handle back into a slot, which must
// be open and of the same generation. Callers get a copy of the slot's fields, not a pointer into
// the table, so a handle may be closed by another thread right after a check.
constexpr uint32_t kSlots = 4096;

struct Slot {
    uint16_t generation;
    uint8_t kind; // 0 free
    uint8_t domain;
    uint32_t rid;
    uint32_t granted;
};

// Not recursive: code that holds mu must use find and free_slot, which expect it held, and not
// handle_peek or handle_release.
std::mutex mu;
Slot slots[kSlots];
uint32_t next_hint;

// index + 1 keeps slot 0 from packing to a low half of 0, which find refuses; slot 5 with
// generation 2 gives 0x20006.
uintptr_t pack(uint32_t index, uint16_t generation) {
    return ((uintptr_t)generation << 16) | (uintptr_t)(index + 1);
}

long find(SAMPR_HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    uint32_t index = (uint32_t)(v & 0xFFFF);
    uint16_t gen = (uint16_t)(v >> 16);
    if (index == 0 || index > kSlots || (v >> 32) != 0)
        return -1;
    const Slot &s = slots[index - 1];
    if (!s.kind || s.generation != gen)
        return -1;
    return (long)(index - 1);
}

void free_slot(long i) {
    slots[i].kind = 0;
    // After 65535 the generation restarts at 1; 0 is left to slots not yet used.
    if (++slots[i].generation == 0)
        slots[i].generation = 1;
}

} // namespace

NTSTATUS handle_open_object(uint32_t kind, uint32_t domain, uint32_t rid, uint32_t granted,
                            SAMPR_HANDLE *out) {
    if (!out)
        return kInvalidParameter;
    std::lock_guard<std::mutex> g(mu);
    for (uint32_t n = 0; n < kSlots; n++) {
        uint32_t i = (next_hint + n) % kSlots;
        if (slots[i].kind)
            continue;
        // The low byte of kind must not be 0, or the slot would still read as free.
        slots[i].kind = (uint8_t)kind;
        slots[i].domain = (uint8_t)domain;
        slots[i].rid = rid;
        slots[i].granted = granted;
        if (slots[i].generation == 0)
            slots[i].generation = 1;
        next_hint = (i + 1) % kSlots;
        *out = reinterpret_cast<SAMPR_HANDLE>(pack(i, slots[i].generation));
        return 0;
    }
    return kNoMemory;
}

NTSTATUS handle_open(HandleKind kind, uint32_t domain, SAMPR_HANDLE *out) {
    return handle_open_object(kind, domain, 0, kAllAccess, out);
}

NTSTATUS handle_peek(SAMPR_HANDLE h, HandleInfo *out) {
    std::lock_guard<std::mutex> g(mu);
    long i = find(h);
    if (i < 0)
        return kInvalidHandle;
    out->kind = slots[i].kind;
    out->domain = slots[i].domain;
    out->rid = slots[i].rid;
    out->granted = slots[i].granted;
    out->trusted = slots[i].granted == kAllAccess;
    return 0;
}

NTSTATUS handle_get(SAMPR_HANDLE h, uint32_t kind, uint32_t need, HandleInfo *out) {
    HandleInfo hi;
    NTSTATUS s = handle_peek(h, &hi);
    if (s)
        return s;
    if (hi.kind != kind)
        return kInvalidHandle;
    // Every bit of need must be granted: 0x3 against a need of 0x5 leaves 0x1 and is denied. A
    // need of 0 passes.
    if ((hi.granted & need) != need)
        return kAccessDenied;
    if (out)
        *out = hi;
    return 0;
}

NTSTATUS handle_check(SAMPR_HANDLE h, HandleKind kind, uint32_t *domain) {
    HandleInfo hi;
    NTSTATUS s = handle_get(h, kind, 0, &hi);
    if (s == 0 && domain)
        *domain = hi.domain;
    return s;
}

NTSTATUS handle_release(SAMPR_HANDLE h) {
    std::lock_guard<std::mutex> g(mu);
    long i = find(h);
    if (i < 0)
        return kInvalidHandle;
    free_slot(i);
    return 0;
}

NTSTATUS handle_close(SAMPR_HANDLE *h) {
    if (!h)
        return kInvalidHandle;
    NTSTATUS s = handle_release(*h);
    if (s == 0)
        *h = nullptr;
    return s;
}

// Closes every handle open on the object, so their holders get kInvalidHandle from the next call.
void handle_close_object(uint32_t kind, uint32_t domain, uint32_t rid) {
    std::lock_guard<std::mutex> g(mu);
    for (uint32_t i = 0; i < kSlots; i++)
        if (slots[i].kind == kind && slots[i].domain == domain && slots[i].rid == rid)
            free_slot(i);
}

} // namespace ledger

extern "C" void VorSamLsaPR_HANDLE_rundown(SAMPR_HANDLE h) {
    ledger::handle_release(h);
}
