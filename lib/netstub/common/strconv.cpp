// The counted-string conversions of the client wrappers: the callers' server-code-set text to the
// UTF-16 text of the wire and the replies' UTF-16 text back, in its own buffer. The code-set
// conversions write their output no faster than they read their input, so converting UTF-16 to
// the server code set within one buffer is safe.
#include <string.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "netstub/netstub.h"

namespace {

constexpr NTSTATUS kNoMemory = 0xC000009A;
constexpr NTSTATUS kNoMapping = 0xC0000162;

void clear_lengths(UNICODE_STRING *s) {
    s->Length = 0;
    s->MaximumLength = 0;
}

} // namespace

extern "C" uint16_t *_CharToUnicode(const char *text) {
    if (!text)
        return nullptr;
    size_t size = 2 * (strlen(text) + 1);
    if (size > 0xFFFFFFFFu)
        return nullptr;
    auto *out = static_cast<uint16_t *>(lmmalloc(size));
    if (!out)
        return nullptr;
    uint32_t n = 0;
    if (NtMbsBufferToUnicodeBuffer(text, out, (uint32_t)size, &n, 0) != 0) {
        lmfree(out);
        return nullptr;
    }
    return out;
}

extern "C" NTSTATUS _ConvertUnicodeToMbsInPlace(uint16_t *text) {
    uint32_t occupied = 0;
    return InplaceUnicodeToMbsChar(text, &occupied);
}

extern "C" NTSTATUS _ConvertCountedUnicodeToMbsInPlace(UNICODE_STRING *string) {
    if (!string || string->Length == 0 || !string->Buffer)
        return 0;
    uint32_t n = 0;
    char *out = reinterpret_cast<char *>(string->Buffer);
    NTSTATUS st =
        NtFixedUnicodeBufferToMbsBuffer(string->Buffer, string->Length, out, string->Length, &n, 0);
    string->Length = static_cast<uint16_t>(n);
    if (n < string->MaximumLength)
        out[n] = 0;
    return st;
}

extern "C" NTSTATUS _ConvertCountedMbsToUnicode(UNICODE_STRING *target,
                                                const MBSCHAR_STRING *source) {
    if (!target)
        return 0;
    if (!source || source->Length == 0 || !source->Buffer) {
        target->Length = 0;
        if (!target->Buffer)
            target->MaximumLength = 0;
        return 0;
    }
    uint32_t need = NtFixedMbsBufferToUnicodeBufferLength(source->Buffer, source->Length);
    if (need == 0) {
        clear_lengths(target);
        return kNoMapping;
    }
    bool own = target->Buffer == nullptr;
    if (need > 0xFFFE || (!own && need > target->MaximumLength)) {
        clear_lengths(target);
        return kNoMemory;
    }
    uint16_t max = own ? static_cast<uint16_t>(need) : target->MaximumLength;
    uint16_t *buf = target->Buffer;
    if (own) {
        buf = static_cast<uint16_t *>(lmcalloc(1, need));
        if (!buf) {
            clear_lengths(target);
            return kNoMemory;
        }
    }
    uint32_t n = 0;
    NTSTATUS st = NtFixedMbsBufferToUnicodeBuffer(source->Buffer, source->Length, buf, max, &n, 0);
    if (st != 0) {
        if (own)
            lmfree(buf);
        clear_lengths(target);
        return st;
    }
    target->Buffer = buf;
    target->Length = static_cast<uint16_t>(n);
    target->MaximumLength = max;
    return 0;
}

extern "C" uint32_t _UniStrlen(const uint16_t *text) {
    uint32_t n = 0;
    if (text)
        while (text[n])
            n++;
    return n;
}
