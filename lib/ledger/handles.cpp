// Handles of the accounts library: a slot of a process-wide table and the slot's generation,
// packed into the handle value. A closed slot's generation moves on, so a stale or forged value
// never names an open slot.
#include <stdint.h>

#include <mutex>

#include "ledgerpriv.h"

namespace ledger {

namespace {

constexpr uint32_t kSlots = 4096;

struct Slot {
    uint16_t generation;
    uint8_t kind; // 0 free
    uint8_t domain;
};

std::mutex mu;
Slot slots[kSlots];
uint32_t next_hint;

uintptr_t pack(uint32_t index, uint16_t generation) {
    return ((uintptr_t)generation << 16) | (uintptr_t)(index + 1);
}

} // namespace

NTSTATUS handle_open(HandleKind kind, uint32_t domain, SAMPR_HANDLE *out) {
    if (!out)
        return kInvalidParameter;
    std::lock_guard<std::mutex> g(mu);
    for (uint32_t n = 0; n < kSlots; n++) {
        uint32_t i = (next_hint + n) % kSlots;
        if (slots[i].kind)
            continue;
        slots[i].kind = (uint8_t)kind;
        slots[i].domain = (uint8_t)domain;
        if (slots[i].generation == 0)
            slots[i].generation = 1;
        next_hint = (i + 1) % kSlots;
        *out = reinterpret_cast<SAMPR_HANDLE>(pack(i, slots[i].generation));
        return 0;
    }
    return 0xC0000017;
}

static long find(SAMPR_HANDLE h) {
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

NTSTATUS handle_check(SAMPR_HANDLE h, HandleKind kind, uint32_t *domain) {
    std::lock_guard<std::mutex> g(mu);
    long i = find(h);
    if (i < 0 || slots[i].kind != (uint8_t)kind)
        return kInvalidHandle;
    if (domain)
        *domain = slots[i].domain;
    return 0;
}

NTSTATUS handle_close(SAMPR_HANDLE *h) {
    if (!h)
        return kInvalidHandle;
    std::lock_guard<std::mutex> g(mu);
    long i = find(*h);
    if (i < 0)
        return kInvalidHandle;
    slots[i].kind = 0;
    if (++slots[i].generation == 0)
        slots[i].generation = 1;
    *h = nullptr;
    return 0;
}

} // namespace ledger
