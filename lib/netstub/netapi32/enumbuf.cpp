// The result buffers of the Net API: one zero-filled allocation, fixed records packed upward from
// its start and variable data downward from its end, grown in equal steps up to the caller's
// preferred maximum.
#include <string.h>

#include "core/alloc.h"
#include "netstub/netapi32.h"

namespace {

constexpr uint32_t kFirstMaximum = 0x4000;
constexpr uint32_t kMoreData = 234, kNoMemory = 8, kBufferTooSmall = 2123;

uint64_t RoundUp8(uint64_t n) {
    return (n + 7) & ~uint64_t{7};
}

uint64_t FreeRoom(const BUFFER_DESCRIPTOR *d) {
    return d->EndOfVariableData > d->FixedDataEnd
               ? static_cast<uint64_t>(d->EndOfVariableData - d->FixedDataEnd)
               : 0;
}

void Release(BUFFER_DESCRIPTOR *d) {
    lmfree(d->Buffer);
    d->Buffer = d->EndOfVariableData = d->FixedDataEnd = nullptr;
    d->AllocSize = 0;
}

// Moves the contents to a new allocation of size bytes; false without memory (the old buffer
// then freed).
bool Grow(BUFFER_DESCRIPTOR *d, uint32_t size, NETP_RELOCATE_ROUTINE relocate, uint32_t parameter) {
    uint8_t *fresh = static_cast<uint8_t *>(lmcalloc(1, size));
    if (!fresh) {
        Release(d);
        return false;
    }
    size_t fixed = static_cast<size_t>(d->FixedDataEnd - d->Buffer);
    size_t variable = d->AllocSize - static_cast<size_t>(d->EndOfVariableData - d->Buffer);
    memcpy(fresh, d->Buffer, fixed);
    uint8_t *top = fresh + size - variable;
    memcpy(top, d->EndOfVariableData, variable);
    ptrdiff_t offset = top - d->EndOfVariableData;
    lmfree(d->Buffer);
    d->Buffer = fresh;
    d->AllocSize = size;
    d->FixedDataEnd = fresh + fixed;
    d->EndOfVariableData = top;
    if (relocate)
        relocate(parameter, d, offset);
    return true;
}

} // namespace

extern "C" {

uint32_t NetpAllocateEnumBuffer(BUFFER_DESCRIPTOR *d, int is_get, uint32_t pref_max,
                                uint32_t bytes_needed, NETP_RELOCATE_ROUTINE relocate,
                                uint32_t parameter) {
    if (!d->Buffer) {
        uint64_t size = bytes_needed;
        if (!is_get) {
            if (pref_max < bytes_needed)
                return kBufferTooSmall;
            size = pref_max < kFirstMaximum ? pref_max : kFirstMaximum;
            if (size < bytes_needed)
                size = bytes_needed;
        }
        size = RoundUp8(size);
        if (size == 0)
            size = 8;
        if (size > 0xFFFFFFF8u)
            return kNoMemory;
        d->Buffer = static_cast<uint8_t *>(lmcalloc(1, size));
        if (!d->Buffer)
            return kNoMemory;
        d->AllocSize = d->AllocIncrement = static_cast<uint32_t>(size);
        d->FixedDataEnd = d->Buffer;
        d->EndOfVariableData = d->Buffer + size;
        return 0;
    }
    // An entry larger than one increment grows the buffer again until it fits, so that nothing is
    // ever packed past the allocation; the sizes stay multiples of 8 so that aligned variable data
    // keeps its alignment when it moves.
    while (FreeRoom(d) < bytes_needed) {
        if (d->AllocSize >= pref_max)
            return kMoreData;
        uint64_t size = uint64_t{d->AllocSize} + d->AllocIncrement;
        if (size > pref_max)
            size = pref_max & ~uint32_t{7};
        if (size <= d->AllocSize)
            return kMoreData;
        if (!Grow(d, static_cast<uint32_t>(size), relocate, parameter))
            return kNoMemory;
    }
    return 0;
}

int NetpCopyStringToBuffer(const char *source, uint32_t length, const uint8_t *lower, uint8_t **end,
                           char **out) {
    *out = nullptr;
    uintptr_t top = reinterpret_cast<uintptr_t>(*end);
    uint64_t need = uint64_t{length} + 1;
    if (top < need || top - need < reinterpret_cast<uintptr_t>(lower))
        return 0;
    char *place = reinterpret_cast<char *>(*end) - need;
    size_t copied = source ? strnlen(source, length) : 0;
    if (copied)
        memcpy(place, source, copied);
    memset(place + copied, 0, need - copied);
    *end = reinterpret_cast<uint8_t *>(place);
    *out = place;
    return 1;
}

int NetpCopyDataToBuffer(const void *source, uint32_t length, const uint8_t *lower, uint8_t **end,
                         uint8_t **out, uint32_t alignment) {
    *out = nullptr;
    if (!source)
        return 1;
    uintptr_t top = reinterpret_cast<uintptr_t>(*end);
    if (top < length)
        return 0;
    uintptr_t place = top - length;
    if (alignment > 1)
        place -= place % alignment;
    if (place < reinterpret_cast<uintptr_t>(lower))
        return 0;
    memcpy(reinterpret_cast<void *>(place), source, length);
    *end = reinterpret_cast<uint8_t *>(place);
    *out = *end;
    return 1;
}

} // extern "C"
