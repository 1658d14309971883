// Internals shared by the registry's units: little-endian field access, the process state of
// the lock, handle reference counting and the trigger queue of the Internal* calls.
#pragma once

#include "secstore/registry.h"

#include <stddef.h>
#include <stdint.h>
#include "core/ntbytes.h"

namespace reg {

inline uint32_t get32(const unsigned char *p) {
    return ozkbytes::ld32(p);
}
inline void put32(unsigned char *p, uint32_t v) {
    ozkbytes::st32(p, v);
}
inline uint64_t get64(const unsigned char *p) {
    return ozkbytes::ld64(p);
}
inline void put64(unsigned char *p, uint64_t v) {
    ozkbytes::st64(p, v);
}
inline uint64_t align_up(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// The byte string of a counted name, NUL-terminated in a new lmmalloc block (null when the name
// is absent or memory ran out; *bad when the record itself is inconsistent).
char *counted_dup(const MBSCHAR_STRING *s, bool *bad);

// Handle references change outside the registry lock; these take a small process mutex.
void handle_ref(REGISTRY_HANDLE *h);
void handle_unref(REGISTRY_HANDLE *h);
// True for the eight predefined handle values and null.
bool predefined_value(const REGISTRY_HANDLE *h);

// Triggers raised by a call, run after the registry lock is released.
void raise_trigger(REG_KEY_ID id, REGISTRY_HANDLE *h, TRIGGER_ACTION action, const char *name,
                   uint32_t size);

} // namespace reg
