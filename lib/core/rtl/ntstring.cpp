// Counted 8-bit and UTF-16 strings, comparison and the two path builders.
#include "core/ntstring.h"

#include <ctype.h>
#include <string.h>

#include "core/alloc.h"

namespace {

int fold(char c, BOOLEAN ci) {
    signed char s = (signed char)c;
    return ci ? (signed char)toupper((unsigned char)s) : s;
}

size_t wide_units(const uint16_t *text) {
    size_t n = 0;
    while (text[n])
        n++;
    return n;
}

// Appends n bytes to a counted string of byte width; the terminator is of `term` bytes.
NTSTATUS append_bytes(uint16_t *length, uint16_t maximum, void *buffer, const void *src, size_t n,
                      size_t term) {
    if ((size_t)*length + n > maximum)
        return STATUS_BUFFER_TOO_SMALL;
    char *at = (char *)buffer + *length;
    if (n)
        memmove(at, src, n);
    *length = (uint16_t)(*length + n);
    if ((size_t)*length + term <= maximum)
        memset((char *)buffer + *length, 0, term);
    return STATUS_SUCCESS;
}

} // namespace

extern "C" {

void RtlInitMbsCharString(MBSCHAR_STRING *s, const char *text) {
    s->Buffer = (char *)text;
    if (!text) {
        s->Length = s->MaximumLength = 0;
        return;
    }
    s->Length = (uint16_t)strlen(text);
    s->MaximumLength = (uint16_t)(s->Length + 1);
}

STRING *RtlInitString(STRING *s, const char *text) {
    RtlInitMbsCharString(s, text);
    return s;
}

uint16_t RtlInitAnsiString(ANSI_STRING *s, const char *text) {
    RtlInitMbsCharString(s, text);
    return s->Length;
}

void RtlCopyString(STRING *dst, const STRING *src) {
    if (!src) {
        dst->Length = 0;
        return;
    }
    uint16_t n = src->Length < dst->MaximumLength ? src->Length : dst->MaximumLength;
    if (n)
        memmove(dst->Buffer, src->Buffer, n);
    dst->Length = n;
}

void RtlCopyMbsCharString(MBSCHAR_STRING *dst, const MBSCHAR_STRING *src) {
    RtlCopyString(dst, src);
    if (src && dst->Length < dst->MaximumLength)
        dst->Buffer[dst->Length] = 0;
}

NTSTATUS RtlAppendMbsCharToString(MBSCHAR_STRING *dst, const char *text) {
    if (!text)
        return STATUS_SUCCESS;
    return append_bytes(&dst->Length, dst->MaximumLength, dst->Buffer, text, strlen(text), 1);
}

NTSTATUS RtlAppendMbsCharStringToString(MBSCHAR_STRING *dst, const MBSCHAR_STRING *src) {
    if (src->Length == 0)
        return STATUS_SUCCESS;
    return append_bytes(&dst->Length, dst->MaximumLength, dst->Buffer, src->Buffer, src->Length, 1);
}

BOOLEAN RtlEqualMbsCharString(const MBSCHAR_STRING *a, const MBSCHAR_STRING *b,
                              BOOLEAN case_insensitive) {
    if (a->Length != b->Length)
        return 0;
    for (uint16_t i = 0; i < a->Length; i++)
        if (fold(a->Buffer[i], case_insensitive) != fold(b->Buffer[i], case_insensitive))
            return 0;
    return 1;
}

BOOLEAN RtlPrefixMbsCharString(const MBSCHAR_STRING *prefix, const MBSCHAR_STRING *s,
                               BOOLEAN case_insensitive) {
    if (prefix->Length > s->Length)
        return 0;
    for (uint16_t i = 0; i < prefix->Length; i++)
        if (fold(prefix->Buffer[i], case_insensitive) != fold(s->Buffer[i], case_insensitive))
            return 0;
    return 1;
}

int RtlCompareMbsCharString(const MBSCHAR_STRING *a, const MBSCHAR_STRING *b,
                            BOOLEAN case_insensitive) {
    uint16_t n = a->Length < b->Length ? a->Length : b->Length;
    for (uint16_t i = 0; i < n; i++) {
        int ca = fold(a->Buffer[i], case_insensitive);
        int cb = fold(b->Buffer[i], case_insensitive);
        if (ca != cb)
            return ca - cb;
    }
    return (int)a->Length - (int)b->Length;
}

NTSTATUS RtlUpcaseMbsCharString(MBSCHAR_STRING *dst, const MBSCHAR_STRING *src, BOOLEAN allocate) {
    if (allocate) {
        size_t size = (size_t)src->Length + 1;
        char *buf = (char *)lmmalloc(size);
        if (!buf)
            return STATUS_NO_MEMORY;
        dst->Buffer = buf;
        dst->MaximumLength = (uint16_t)size;
        buf[src->Length] = 0;
    } else if (dst->MaximumLength < src->Length) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (uint16_t i = 0; i < src->Length; i++)
        dst->Buffer[i] = (char)toupper((unsigned char)src->Buffer[i]);
    dst->Length = src->Length;
    return STATUS_SUCCESS;
}

void RtlFreeMbsCharString(MBSCHAR_STRING *s) {
    if (s->Buffer)
        lmfree(s->Buffer);
}

uint32_t RtlMbsCharStringToAnsiSize(const MBSCHAR_STRING *s) {
    return (uint32_t)s->Length + 1;
}

NTSTATUS RtlMbsCharStringToAnsiString(ANSI_STRING *dst, const MBSCHAR_STRING *src,
                                      BOOLEAN allocate) {
    uint32_t size = RtlMbsCharStringToAnsiSize(src);
    if (size > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    if (allocate) {
        char *buf = (char *)lmmalloc(size);
        if (!buf)
            return STATUS_NO_MEMORY;
        dst->Buffer = buf;
        dst->MaximumLength = (uint16_t)size;
    } else if (size - 1 >= dst->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    dst->Length = (uint16_t)(size - 1);
    if (dst->Length)
        memmove(dst->Buffer, src->Buffer, dst->Length);
    dst->Buffer[dst->Length] = 0;
    return STATUS_SUCCESS;
}

void RtlInitUnicodeString(UNICODE_STRING *s, const uint16_t *text) {
    s->Buffer = (uint16_t *)text;
    if (!text) {
        s->Length = s->MaximumLength = 0;
        return;
    }
    s->Length = (uint16_t)(2 * wide_units(text));
    s->MaximumLength = (uint16_t)(s->Length + 2);
}

void RtlCopyUnicodeString(UNICODE_STRING *dst, const UNICODE_STRING *src) {
    if (!src) {
        dst->Length = 0;
        return;
    }
    uint16_t n = src->Length < dst->MaximumLength ? src->Length : dst->MaximumLength;
    if (n)
        memmove(dst->Buffer, src->Buffer, n);
    dst->Length = n;
    // The terminator needs a whole unit behind the copied bytes.
    if ((size_t)n + 2 <= dst->MaximumLength)
        memset((char *)dst->Buffer + n, 0, 2);
}

NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING *dst, const uint16_t *text) {
    if (!text)
        return STATUS_SUCCESS;
    return append_bytes(&dst->Length, dst->MaximumLength, dst->Buffer, text, 2 * wide_units(text),
                        2);
}

NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING *dst, const UNICODE_STRING *src) {
    if (src->Length == 0)
        return STATUS_SUCCESS;
    return append_bytes(&dst->Length, dst->MaximumLength, dst->Buffer, src->Buffer, src->Length, 2);
}

NTSTATUS RtlUpcaseUnicodeString(UNICODE_STRING *dst, const UNICODE_STRING *src, BOOLEAN allocate) {
    if (allocate) {
        uint16_t *buf = (uint16_t *)lmmalloc(src->Length ? src->Length : 1);
        if (!buf)
            return STATUS_NO_MEMORY;
        dst->Buffer = buf;
        dst->MaximumLength = src->Length;
    } else if (dst->MaximumLength < src->Length) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (uint16_t i = 0; i < src->Length / 2; i++)
        dst->Buffer[i] = NLS_UPCASE(src->Buffer[i]);
    dst->Length = src->Length;
    return STATUS_SUCCESS;
}

BOOLEAN RtlPrefixUnicodeString(const UNICODE_STRING *prefix, const UNICODE_STRING *s,
                               BOOLEAN case_insensitive) {
    if (prefix->Length > s->Length)
        return 0;
    for (uint16_t i = 0; i < prefix->Length / 2; i++) {
        uint16_t a = prefix->Buffer[i], b = s->Buffer[i];
        if (a != b && !(case_insensitive && NLS_UPCASE(a) == NLS_UPCASE(b)))
            return 0;
    }
    return 1;
}

size_t RtlCompareMemory(const void *a, const void *b, size_t count) {
    const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
    size_t i = 0;
    while (i < count && pa[i] == pb[i])
        i++;
    return i;
}

char *RtlCreateApiPathBuffer(char *buffer, const char *first, const char *second) {
    strcpy(buffer, "/$Vorlith-API/");
    strcat(buffer, first);
    strcat(buffer, "/");
    strcat(buffer, second);
    return buffer;
}

char *RtlCreateShareAclPath(char *buffer, const char *name) {
    strcpy(buffer, "/$SHARE/file/");
    strcat(buffer, name);
    return buffer;
}

} // extern "C"
