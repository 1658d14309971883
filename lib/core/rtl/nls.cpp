// Unicode case mapping through 8:4:4 tables and the OEM/ANSI conversion layer. The shipped
// single-byte pages are ISO 8859-1: identity over U+0000-U+00FF, '?' for every other unit.
#include "core/ntstring.h"

#include <string.h>

#include "core/alloc.h"

#include "nls844.inc"

namespace {

struct Latin1Tables {
    uint16_t to_unicode[256];
    uint8_t from_unicode[65536];
    constexpr Latin1Tables() : to_unicode(), from_unicode() {
        for (unsigned i = 0; i < 256; i++)
            to_unicode[i] = (uint16_t)i;
        for (unsigned i = 0; i < 65536; i++)
            from_unicode[i] = i < 256 ? (uint8_t)i : (uint8_t)'?';
    }
};

// Constant-initialised, so conversions work during other libraries' start-up code too.
constinit Latin1Tables latin1;

uint16_t walk844(const uint16_t *t, uint16_t c) {
    uint16_t i1 = t[c >> 8];
    uint16_t i2 = t[i1 + ((c >> 4) & 0xF)];
    return (uint16_t)(c + t[i2 + (c & 0xF)]);
}

// A double-byte code back to Unicode through the OEM lead-byte and trail-byte tables.
uint16_t mb_oem_to_unicode(uint16_t code) {
    uint8_t hi = (uint8_t)(code >> 8);
    if (hi && NlsOemLeadByteInfo[hi])
        return NlsMbOemCodePageTables[NlsOemLeadByteInfo[hi] + (code & 0xFF)];
    return NlsOemToUnicodeData[code & 0xFF];
}

} // namespace

extern "C" {

uint8_t NlsMbCodePageTag = 0;
uint8_t NlsMbOemCodePageTag = 0;
uint16_t NlsAnsiCodePage = 28591;
uint16_t NlsOemCodePage = 28591;
uint16_t NlsLeadByteInfoTable[256];
uint16_t NlsOemLeadByteInfoTable[256];
uint16_t *NlsLeadByteInfo = NlsLeadByteInfoTable;
uint16_t *NlsOemLeadByteInfo = NlsOemLeadByteInfoTable;
uint16_t *NlsAnsiToUnicodeData = latin1.to_unicode;
uint16_t *NlsOemToUnicodeData = latin1.to_unicode;
uint8_t *NlsUnicodeToAnsiData = latin1.from_unicode;
uint8_t *NlsUnicodeToOemData = latin1.from_unicode;
uint16_t *NlsUnicodeToMbAnsiData = nullptr;
uint16_t *NlsUnicodeToMbOemData = nullptr;
uint16_t *NlsMbAnsiCodePageTables = nullptr;
uint16_t *NlsMbOemCodePageTables = nullptr;
uint16_t *Nls844UnicodeUpcaseTable = nls844_upcase;
uint16_t *Nls844UnicodeLowercaseTable = nls844_lowercase;

uint16_t NLS_UPCASE(uint16_t c) {
    if (c <= 0x60)
        return c;
    if (c <= 0x7A)
        return (uint16_t)(c - 0x20);
    return Nls844UnicodeUpcaseTable ? walk844(Nls844UnicodeUpcaseTable, c) : c;
}

uint16_t NLS_DOWNCASE(uint16_t c) {
    if (c <= 0x40)
        return c;
    if (c <= 0x5A)
        return (uint16_t)(c + 0x20);
    return Nls844UnicodeLowercaseTable ? walk844(Nls844UnicodeLowercaseTable, c) : c;
}

uint16_t UshortFromUnicode(uint16_t c) {
    return c;
}
uint16_t UnicodeFromUshort(uint16_t n) {
    return n;
}

NTSTATUS RtlMultiByteToUnicodeN(uint16_t *out, uint32_t outsize, uint32_t *written,
                                const char *text, uint32_t length) {
    const unsigned char *in = (const unsigned char *)text;
    uint32_t units = outsize / 2;
    uint32_t n = 0;
    if (!NlsMbCodePageTag) {
        n = units < length ? units : length;
        for (uint32_t i = 0; i < n; i++)
            out[i] = NlsAnsiToUnicodeData[in[i]];
    } else {
        uint32_t i = 0;
        while (n < units && i < length) {
            uint8_t b = in[i++];
            uint16_t lead = NlsLeadByteInfo[b];
            if (lead) {
                if (i >= length) {
                    out[n++] = 0;
                    break;
                }
                out[n++] = NlsMbAnsiCodePageTables[lead + in[i++]];
            } else {
                out[n++] = NlsAnsiToUnicodeData[b];
            }
        }
    }
    if (written)
        *written = 2 * n;
    return STATUS_SUCCESS;
}

NTSTATUS RtlMultiByteToUnicodeSize(uint32_t *size, const char *text, uint32_t length) {
    const unsigned char *in = (const unsigned char *)text;
    if (!NlsMbCodePageTag) {
        *size = 2 * length;
        return STATUS_SUCCESS;
    }
    uint32_t chars = 0;
    for (uint32_t i = 0; i < length; chars++)
        i += NlsLeadByteInfo[in[i]] ? 2 : 1;
    *size = 2 * chars;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeToMultiByteSize(uint32_t *size, const uint16_t *text, uint32_t length) {
    uint32_t units = length / 2;
    if (!NlsMbCodePageTag) {
        *size = units;
        return STATUS_SUCCESS;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < units; i++)
        n += (NlsUnicodeToMbAnsiData[text[i]] >> 8) ? 2 : 1;
    *size = n;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUpcaseUnicodeToOemN(char *out, uint32_t outsize, uint32_t *written,
                                const uint16_t *text, uint32_t length) {
    uint32_t units = length / 2;
    uint32_t done = 0, n = 0;
    if (!NlsMbOemCodePageTag) {
        uint32_t count = units < outsize ? units : outsize;
        for (; done < count; done++) {
            uint8_t b = NlsUnicodeToOemData[text[done]];
            uint16_t u = NLS_UPCASE(NlsOemToUnicodeData[b]);
            out[n++] = (char)NlsUnicodeToOemData[u];
        }
    } else {
        for (; done < units; done++) {
            uint16_t u = NLS_UPCASE(mb_oem_to_unicode(NlsUnicodeToMbOemData[text[done]]));
            uint16_t m = NlsUnicodeToMbOemData[u];
            if (m >> 8) {
                if (n + 2 > outsize)
                    break;
                out[n++] = (char)(m >> 8);
                out[n++] = (char)(m & 0xFF);
            } else {
                if (n + 1 > outsize)
                    break;
                out[n++] = (char)m;
            }
        }
    }
    if (written)
        *written = n;
    return done < units ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

uint32_t RtlxUnicodeStringToOemSize(const UNICODE_STRING *s) {
    uint32_t size = 0;
    RtlUnicodeToMultiByteSize(&size, s->Buffer, s->Length);
    return size + 1;
}

uint32_t RtlxAnsiStringToUnicodeSize(const ANSI_STRING *s) {
    uint32_t size = 0;
    RtlMultiByteToUnicodeSize(&size, s->Buffer, s->Length);
    return size + 2;
}

NTSTATUS RtlUpcaseUnicodeStringToOemString(OEM_STRING *dst, const UNICODE_STRING *src,
                                           BOOLEAN allocate) {
    uint32_t size = RtlxUnicodeStringToOemSize(src);
    if (size > 0xFFFF)
        return STATUS_INVALID_PARAMETER_2;
    char *allocated = nullptr;
    if (allocate) {
        allocated = (char *)lmmalloc(size);
        if (!allocated)
            return STATUS_NO_MEMORY;
        dst->Buffer = allocated;
        dst->MaximumLength = (uint16_t)size;
    } else if (size - 1 >= dst->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    dst->Length = (uint16_t)(size - 1);
    uint32_t written = 0;
    NTSTATUS st =
        RtlUpcaseUnicodeToOemN(dst->Buffer, dst->Length, &written, src->Buffer, src->Length);
    if (st != STATUS_SUCCESS) {
        if (allocated) {
            lmfree(allocated);
            dst->Buffer = nullptr;
            dst->MaximumLength = 0;
        }
        dst->Length = 0;
        return st;
    }
    dst->Buffer[written] = 0;
    return STATUS_SUCCESS;
}

} // extern "C"
