// Helpers of the NDR engine's tests: a stub message over a plain 8-aligned buffer, sizing and
// marshalling of one value with the status raised caught, and hex of what was written.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "rpc/exception.h"
#include "rpc/ndr.h"

namespace ndrtest {

inline NdrStubDescriptor descriptor() {
    NdrStubDescriptor d = {};
    d.alloc = [](size_t n, size_t s) { return calloc(n, s); };
    d.free = free;
    d.version = NDR_STUB_VERSION;
    d.generator_version = NDR_GENERATOR_VERSION;
    return d;
}

inline std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// One value through sizing and marshalling on a buffer of the sized length (or of room bytes
// when given). status is what either raised.
struct Call {
    NdrStubDescriptor desc = descriptor();
    RpcMessage message = {};
    NdrStubMessage msg = {};
    unsigned char *area = nullptr;
    uint32_t sized = 0;
    uint32_t written = 0;
    RPC_STATUS status = 0;

    Call() {
        msg.message = &message;
        msg.descriptor = &desc;
        msg.alloc = desc.alloc;
        msg.free = desc.free;
    }
    ~Call() { free(area); }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // The value is passed to the table routine as its memory argument (for a pointer format:
    // the pointer value itself).
    RPC_STATUS size(const unsigned char *format, void *memory) {
        msg.buffer_length = 0;
        status = rpc_guarded(
            [&] { pfnSizeRoutines[format[0] & 0x7F](&msg, (unsigned char *)memory, format); });
        sized = msg.buffer_length;
        return status;
    }

    RPC_STATUS marshall(const unsigned char *format, void *memory, long room = -1) {
        uint32_t n = room >= 0 ? (uint32_t)room : sized;
        free(area);
        area = (unsigned char *)aligned_alloc(8, ((size_t)n + 8) & ~(size_t)7);
        memset(area, 0xEE, n);
        message.buffer = area;
        message.buffer_length = n;
        msg.buffer = area;
        status = rpc_guarded(
            [&] { pfnMarshallRoutines[format[0] & 0x7F](&msg, (unsigned char *)memory, format); });
        written = (uint32_t)(msg.buffer - area);
        return status;
    }

    // Sizing, then marshalling on exactly that much room.
    RPC_STATUS both(const unsigned char *format, void *memory) {
        if (size(format, memory))
            return status;
        return marshall(format, memory);
    }

    std::string wire() const { return hex(area, written); }
};

} // namespace ndrtest
