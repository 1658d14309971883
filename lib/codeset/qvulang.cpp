// Entry points shared by both builds: argument handling, terminators and the allocating record
// forms around the build's conversion cores.
#include <stdlib.h>
#include <string.h>

#include "codeset/qvulang.h"
#include "qvupriv.h"

namespace {

// Counts units up to the terminator, which is not included; a null text counts as empty.
uint32_t units_of(const uint16_t *text) {
    uint32_t n = 0;
    if (text)
        while (qvu_load_unit(text + n))
            n++;
    return n;
}

uint32_t bytes_of(const char *text) {
    return text ? (uint32_t)strlen(text) : 0;
}

void set_count(uint32_t *outbytes, uint32_t n) {
    if (outbytes)
        *outbytes = n;
}

// Lengths of the counted records are 16-bit; buffers past that are described as 0xFFFE bytes.
uint16_t clamp16(size_t n) {
    // 0xFFFE rather than 0xFFFF keeps a clamped size even, a whole number of UTF-16 units.
    return n > 0xFFFE ? 0xFFFE : (uint16_t)n;
}

// The UTF-16 record for a counted server-code-set text: 2 bytes per byte plus a terminator.
NTSTATUS unicode_from(UNICODE_STRING *out, const char *in, uint32_t inbytes) {
    // One unit per input byte is the worst case, since a two-byte character also becomes a single
    // unit. Three bytes of input get 3 * 2 + 2 = 8 bytes.
    size_t size = 2 * (size_t)inbytes + 2;
    uint16_t *buf = (uint16_t *)malloc(size);
    if (!buf) {
        out->Length = out->MaximumLength = 0;
        out->Buffer = nullptr;
        return QVU_STATUS_NO_MEMORY;
    }
    uint32_t n = 0;
    // The capacity passed leaves out the terminator's 2 bytes, so the store below stays inside the
    // buffer, and the clamp makes n fit the 16-bit Length. A text that needs more than 0xFFFE
    // bytes therefore fails with the overflow status.
    NTSTATUS st = NtFixedMbsBufferToUnicodeBuffer(in, inbytes, buf, clamp16(size - 2), &n, 0);
    qvu_store_unit(buf + n / 2, 0);
    // The buffer is handed over even when the conversion failed; n is then 0, so the record holds
    // an empty terminated text that still has to be freed.
    out->Buffer = buf;
    out->Length = (uint16_t)n;
    out->MaximumLength = clamp16(size);
    return st;
}

} // namespace

// Null pointers, fewer than 2 input bytes or a zero outsize convert nothing and still report
// success with a count of 0. No terminator is written, and after a failure out may hold the
// characters converted before it.
extern "C" NTSTATUS NtFixedUnicodeBufferToMbsBuffer(const uint16_t *in, uint32_t inbytes, char *out,
                                                    uint32_t outsize, uint32_t *outbytes, int) {
    uint32_t n = 0;
    NTSTATUS st = QVU_STATUS_SUCCESS;
    if (in && inbytes >= 2 && outsize > 0 && out)
        st = qvu_to_mbs(in, inbytes / 2, out, outsize, &n);
    set_count(outbytes, st == QVU_STATUS_SUCCESS ? n : 0);
    return st;
}

extern "C" NTSTATUS NtUnicodeBufferToMbsBuffer(const uint16_t *in, char *out, uint32_t outsize,
                                               uint32_t *outbytes, int flag) {
    uint32_t n = 0;
    NTSTATUS st = NtFixedUnicodeBufferToMbsBuffer(in, 2 * units_of(in), out, outsize, &n, flag);
    // The terminator is added only if a byte is left: three ASCII letters into outsize 3 succeed
    // without one, into outsize 4 they are terminated. A null input gives an empty text.
    if (st == QVU_STATUS_SUCCESS && out && n < outsize)
        out[n] = 0;
    set_count(outbytes, n);
    return st;
}

// The terminator is not counted, so a caller sizing a buffer adds one byte.
extern "C" uint32_t NtUnicodeBufferToMbsBufferLength(const uint16_t *in) {
    return in ? qvu_mbs_length(in, units_of(in)) : 0;
}

extern "C" uint32_t NtFixedUnicodeBufferToMbsBufferLength(const uint16_t *in, uint32_t inbytes) {
    return in ? qvu_mbs_length(in, inbytes / 2) : 0;
}

extern "C" NTSTATUS InplaceUnicodeToMbsChar(uint16_t *text, uint32_t *size) {
    set_count(size, 0);
    if (!text)
        return QVU_STATUS_SUCCESS;
    uint32_t units = units_of(text), n = 0;
    // The size is worked out before the conversion overwrites the UTF-16 text. "AB" occupies 2 * 2
    // + 2 = 6 bytes, and 6 is reported although the result takes 3 with its terminator.
    uint32_t occupied = 2 * units + 2;
    // A unit becomes at most two bytes, so the output never overtakes the input and leaves room
    // for the terminator. On failure the characters before the offending unit have already been
    // overwritten.
    NTSTATUS st = qvu_to_mbs(text, units, (char *)text, occupied, &n);
    if (st != QVU_STATUS_SUCCESS)
        return st;
    ((char *)text)[n] = 0;
    set_count(size, occupied);
    return st;
}

// Afterwards Buffer holds server-code-set bytes despite its type, Length counts them, and
// MaximumLength is unchanged. Records that are empty, inconsistent or without a buffer are left as
// they are.
extern "C" NTSTATUS NtImportUnicodeToMbsInPlace(UNICODE_STRING *s) {
    if (!s || !s->Buffer || s->Length < 2 || s->MaximumLength < s->Length)
        return QVU_STATUS_SUCCESS;
    uint32_t n = 0;
    NTSTATUS st = qvu_to_mbs(s->Buffer, s->Length / 2, (char *)s->Buffer, s->MaximumLength, &n);
    // A failed conversion empties the record, because its buffer may be partly overwritten and is
    // neither text any more.
    if (st != QVU_STATUS_SUCCESS)
        n = 0;
    s->Length = (uint16_t)n;
    if (n < s->MaximumLength)
        ((char *)s->Buffer)[n] = 0;
    return st;
}

extern "C" NTSTATUS ndr__u16tombs(char *out, const uint16_t *in, uint32_t inbytes,
                                  uint32_t outsize) {
    uint32_t n;
    return NtFixedUnicodeBufferToMbsBuffer(in, inbytes, out, outsize, &n, 0);
}

// A null record or buffer gives an allocated empty text. The previous Buffer of out is not freed,
// and the new one is handed over even if the conversion fails, so it must be freed in that case
// too.
extern "C" NTSTATUS MbsCharString_From_UnicodeString(MBSCHAR_STRING *out,
                                                     const UNICODE_STRING *in) {
    if (!out)
        return QVU_STATUS_SUCCESS;
    uint32_t len = in && in->Buffer ? in->Length : 0;
    size_t size = (size_t)len + 1;
    char *buf = (char *)malloc(size);
    if (!buf) {
        out->Length = out->MaximumLength = 0;
        out->Buffer = nullptr;
        return QVU_STATUS_NO_MEMORY;
    }
    uint32_t n = 0;
    NTSTATUS st = NtFixedUnicodeBufferToMbsBuffer(len ? in->Buffer : nullptr, len, buf,
                                                  (uint32_t)size, &n, 0);
    buf[n] = 0; // output never exceeds the input's byte count
    out->Buffer = buf;
    out->Length = (uint16_t)n;
    out->MaximumLength = clamp16(size);
    return st;
}

extern "C" void MbsCharString_Free(MBSCHAR_STRING *s) {
    if (!s)
        return;
    if (s->Buffer)
        free(s->Buffer);
    // Clearing the fields means a second call on the same record frees nothing.
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

extern "C" void UnicodeString_Free(UNICODE_STRING *s) {
    if (!s)
        return;
    if (s->Buffer)
        free(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

// The counterpart of NtFixedUnicodeBufferToMbsBuffer, with the same treatment of null and empty
// arguments; an outsize below 2 cannot hold a unit and also converts nothing.
extern "C" NTSTATUS NtFixedMbsBufferToUnicodeBuffer(const char *in, uint32_t inbytes, uint16_t *out,
                                                    uint32_t outsize, uint32_t *outbytes, int) {
    uint32_t n = 0;
    NTSTATUS st = QVU_STATUS_SUCCESS;
    if (in && inbytes > 0 && outsize >= 2 && out)
        st = qvu_to_unicode((const unsigned char *)in, inbytes, out, outsize, &n);
    set_count(outbytes, st == QVU_STATUS_SUCCESS ? n : 0);
    return st;
}

extern "C" NTSTATUS NtMbsBufferToUnicodeBuffer(const char *in, uint16_t *out, uint32_t outsize,
                                               uint32_t *outbytes, int flag) {
    uint32_t n = 0;
    NTSTATUS st = NtFixedMbsBufferToUnicodeBuffer(in, bytes_of(in), out, outsize, &n, flag);
    // n counts bytes, hence n / 2 for the unit index. A result that leaves fewer than 2 bytes free
    // stays unterminated and still succeeds.
    if (st == QVU_STATUS_SUCCESS && out && n + 2 <= outsize)
        qvu_store_unit(out + n / 2, 0);
    set_count(outbytes, n);
    return st;
}

extern "C" NTSTATUS MbsCharToUnicodeString(const char *in, uint16_t *out, uint32_t outsize,
                                           uint32_t *outbytes) {
    return NtMbsBufferToUnicodeBuffer(in, out, outsize, outbytes, 0);
}

extern "C" NTSTATUS MbsCharToUnicodeStringLocal(const char *in, uint16_t *out, uint32_t outsize,
                                                uint32_t *outbytes) {
    // The flag of 1 is ignored further down, so the result equals that of MbsCharToUnicodeString.
    return NtMbsBufferToUnicodeBuffer(in, out, outsize, outbytes, 1);
}

extern "C" NTSTATUS MbsCharStringToUnicodeString(const MBSCHAR_STRING *in, uint16_t *out,
                                                 uint32_t outsize, uint32_t *outbytes) {
    uint32_t n = 0;
    // Length decides how much is converted, so null bytes inside the record are converted like
    // other characters. A null record gives an empty text.
    NTSTATUS st = in ? NtFixedMbsBufferToUnicodeBuffer(in->Buffer, in->Length, out, outsize, &n, 0)
                     : QVU_STATUS_SUCCESS;
    if (st == QVU_STATUS_SUCCESS && out && n + 2 <= outsize)
        qvu_store_unit(out + n / 2, 0);
    set_count(outbytes, n);
    return st;
}

extern "C" uint32_t NtMbsBufferToUnicodeBufferLength(const char *in) {
    return in ? qvu_unicode_length((const unsigned char *)in, bytes_of(in)) : 0;
}

extern "C" uint32_t UnicodeStrlenOfMbsString(const char *in) {
    return NtMbsBufferToUnicodeBufferLength(in);
}

extern "C" uint32_t NtFixedMbsBufferToUnicodeBufferLength(const char *in, uint32_t inbytes) {
    return in ? qvu_unicode_length((const unsigned char *)in, inbytes) : 0;
}

extern "C" NTSTATUS UnicodeString_From_charp(UNICODE_STRING *out, const char *in) {
    return out ? unicode_from(out, in, bytes_of(in)) : QVU_STATUS_SUCCESS;
}

extern "C" NTSTATUS UnicodeString_From_MbsCharString(UNICODE_STRING *out,
                                                     const MBSCHAR_STRING *in) {
    if (!out)
        return QVU_STATUS_SUCCESS;
    if (!in || !in->Buffer)
        return unicode_from(out, nullptr, 0);
    return unicode_from(out, in->Buffer, in->Length);
}

// The record's buffer must come from malloc, since it is freed here. If no memory is left for the
// new one, the record stays unchanged.
extern "C" NTSTATUS NtExportMbsToUnicodeInPlace(MBSCHAR_STRING *s) {
    if (!s)
        return QVU_STATUS_SUCCESS;
    // An empty or inconsistent record ends up with no buffer at all, not with an empty text.
    if (s->Length == 0 || s->MaximumLength < s->Length || !s->Buffer) {
        if (s->Buffer)
            free(s->Buffer);
        s->Buffer = nullptr;
        s->Length = s->MaximumLength = 0;
        return QVU_STATUS_SUCCESS;
    }
    // Sizing by MaximumLength keeps the record's spare room, and calloc's zeros there act as the
    // terminator. Length 3 and MaximumLength 4 give 8 bytes, of which ASCII text fills 6; with
    // Length equal to MaximumLength it may fill them all.
    size_t size = 2 * (size_t)s->MaximumLength;
    uint16_t *buf = (uint16_t *)calloc(size, 1);
    if (!buf)
        return QVU_STATUS_NO_MEMORY;
    uint32_t n = 0;
    NTSTATUS st = NtFixedMbsBufferToUnicodeBuffer(s->Buffer, s->Length, buf, clamp16(size), &n, 0);
    // The old buffer is the conversion's input, so it can be freed only now. This also happens
    // after a failure, which leaves Length 0.
    free(s->Buffer);
    s->Buffer = (char *)buf;
    s->Length = (uint16_t)n;
    s->MaximumLength = clamp16(size);
    return st;
}

extern "C" NTSTATUS ndr__mbstou16(uint16_t *out, const char *in, uint32_t inbytes,
                                  uint32_t outsize) {
    uint32_t n;
    return NtFixedMbsBufferToUnicodeBuffer(in, inbytes, out, outsize, &n, 0);
}

extern "C" uint32_t UnicodeStringLength(const uint16_t *text) {
    // Null gives 0, but an empty text gives 2 for its terminator.
    return text ? 2 * units_of(text) + 2 : 0;
}

extern "C" uint32_t MIDL_wchar_strlen(const char *text) {
    return bytes_of(text);
}

extern "C" NTSTATUS NtImpExpUnicodeInPlace(void) {
    return QVU_STATUS_SUCCESS;
}
