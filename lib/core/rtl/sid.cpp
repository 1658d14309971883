// Security identifiers: validation, comparison, copies and the text form.
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "core/ntacl.h"
#include "rtlpriv.h"

using namespace rtl;

extern "C" {

BOOLEAN RtlValidSid(PSID sid) {
    if (!sid)
        return 0;
    const uint8_t *s = bytes(sid);
    return (s[0] & 0x0F) == SID_REVISION && s[1] <= SID_MAX_SUB_AUTHORITIES;
}

BOOLEAN RtlEqualSid(PSID a, PSID b) {
    if (!a || !b)
        return 0;
    const uint8_t *sa = bytes(a), *sb = bytes(b);
    if (sa[0] != sb[0] || sa[1] != sb[1])
        return 0;
    return memcmp(sa, sb, sid_length(sa)) == 0;
}

BOOLEAN RtlEqualPrefixSid(PSID a, PSID b) {
    if (!a || !b)
        return 0;
    const uint8_t *sa = bytes(a), *sb = bytes(b);
    if (sa[0] != sb[0] || sa[1] != sb[1] || memcmp(sa + 2, sb + 2, 6) != 0)
        return 0;
    if (sa[1] <= 1)
        return 1;
    return memcmp(sa + 8, sb + 8, 4 * (size_t)(sa[1] - 1)) == 0;
}

uint32_t RtlLengthRequiredSid(uint32_t count) {
    return 8 + 4 * count;
}

NTSTATUS RtlAllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY *authority, uint8_t count,
                                     uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3,
                                     uint32_t s4, uint32_t s5, uint32_t s6, uint32_t s7,
                                     PSID *sid) {
    if (count > 8)
        return STATUS_INVALID_SID;
    uint8_t *s = (uint8_t *)lmmalloc(RtlLengthRequiredSid(count));
    if (!s)
        return STATUS_NO_MEMORY;
    const uint32_t values[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    s[0] = SID_REVISION;
    s[1] = count;
    memcpy(s + 2, authority->Value, 6);
    for (unsigned i = 0; i < count; i++)
        st32(s + 8 + 4 * i, values[i]);
    *sid = s;
    return STATUS_SUCCESS;
}

NTSTATUS RtlInitializeSid(PSID sid, const SID_IDENTIFIER_AUTHORITY *authority, uint8_t count) {
    if (count > SID_MAX_SUB_AUTHORITIES)
        return STATUS_INVALID_PARAMETER;
    uint8_t *s = (uint8_t *)sid;
    s[0] = SID_REVISION;
    s[1] = count;
    memcpy(s + 2, authority->Value, 6);
    return STATUS_SUCCESS;
}

void *RtlFreeSid(PSID sid) {
    lmfree(sid);
    return nullptr;
}

SID_IDENTIFIER_AUTHORITY *RtlIdentifierAuthoritySid(PSID sid) {
    return (SID_IDENTIFIER_AUTHORITY *)((uint8_t *)sid + 2);
}

uint32_t *RtlSubAuthoritySid(PSID sid, uint32_t index) {
    return (uint32_t *)((uint8_t *)sid + 8 + 4 * (size_t)index);
}

uint8_t *RtlSubAuthorityCountSid(PSID sid) {
    return (uint8_t *)sid + 1;
}

NTSTATUS RtlCopySid(uint32_t length, PSID dst, PSID src) {
    uint32_t n = sid_length(src);
    if (length < n)
        return STATUS_BUFFER_TOO_SMALL;
    memmove(dst, src, n);
    return STATUS_SUCCESS;
}

NTSTATUS RtlCopySidAndAttributesArray(uint32_t count, const SID_AND_ATTRIBUTES *src,
                                      uint32_t area_length, SID_AND_ATTRIBUTES *dst, PSID area,
                                      PSID *next_free, uint32_t *remaining) {
    uint8_t *at = (uint8_t *)area;
    uint32_t left = area_length;
    NTSTATUS st = STATUS_SUCCESS;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = sid_length(src[i].Sid);
        if (n > left) {
            st = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        memmove(at, src[i].Sid, n);
        dst[i].Sid = at;
        dst[i].Attributes = src[i].Attributes;
        at += n;
        left -= n;
    }
    if (next_free)
        *next_free = at;
    if (remaining)
        *remaining = left;
    return st;
}

NTSTATUS RtlConvertSidToMbsCharString(PSID sid, MBSCHAR_STRING *text) {
    const uint8_t *s = bytes(sid);
    // "S-255-0x" + 12 digits + 15 x "-4294967295" fits.
    char buf[256];
    int n = snprintf(buf, sizeof buf, "S-%u-", (unsigned)s[0]);
    const uint8_t *a = s + 2;
    if (a[0] || a[1])
        n += snprintf(buf + n, sizeof buf - n, "0x%02hx%02hx%02hx%02hx%02hx%02hx",
                      (unsigned short)a[0], (unsigned short)a[1], (unsigned short)a[2],
                      (unsigned short)a[3], (unsigned short)a[4], (unsigned short)a[5]);
    else
        n += snprintf(buf + n, sizeof buf - n, "%u",
                      (unsigned)a[2] << 24 | (unsigned)a[3] << 16 | (unsigned)a[4] << 8 | a[5]);
    for (unsigned i = 0; i < s[1] && (size_t)n < sizeof buf; i++)
        n += snprintf(buf + n, sizeof buf - n, "-%u", ld32(s + 8 + 4 * i));
    char *out = (char *)lmmalloc((size_t)n + 1);
    if (!out) {
        text->Length = text->MaximumLength = 0;
        text->Buffer = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memcpy(out, buf, (size_t)n + 1);
    text->Buffer = out;
    text->Length = (uint16_t)n;
    text->MaximumLength = (uint16_t)(n + 1);
    return STATUS_SUCCESS;
}

NTSTATUS RtlBuildExtendedSid(PSID *out, PSID sid, uint32_t relative_id) {
    *out = nullptr;
    // One more sub-authority than a valid SID may hold cannot be built.
    if (!RtlValidSid(sid) || bytes(sid)[1] >= SID_MAX_SUB_AUTHORITIES)
        return STATUS_UNSUCCESSFUL;
    uint8_t count = bytes(sid)[1];
    uint32_t length = RtlLengthRequiredSid(count + 1u);
    uint8_t *s = (uint8_t *)lmmalloc(length);
    if (!s)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (RtlCopySid(length, s, sid) != STATUS_SUCCESS) {
        lmfree(s);
        return STATUS_UNSUCCESSFUL;
    }
    s[1] = (uint8_t)(count + 1);
    st32(s + 8 + 4 * (size_t)count, relative_id);
    *out = s;
    return STATUS_SUCCESS;
}

} // extern "C"
