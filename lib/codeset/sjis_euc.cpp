// Shift_JIS and EUC-JP, byte by byte. Both map onto JIS X 0208 arithmetically; half-width
// katakana are single bytes in Shift_JIS and follow single shift 2 (0x8E) in EUC-JP. Nothing is
// written for an invalid sequence: the callers discard the text when any was counted.
#include "codeset/codepage.h"

namespace {

bool sjis_lead(unsigned c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
}
bool euc_byte(unsigned c) {
    return c >= 0xA1 && c <= 0xFE;
}

} // namespace

// Each Shift_JIS lead byte covers two JIS rows, and the trail byte tells which. 0x82A0 gives t =
// 0x11 and row 0x23; d drops to 0x9F, which selects row 0x24 and cell 0x22, so the result is
// 0xA4A2. The bytes are not checked here.
extern "C" unsigned short s2u(unsigned short sjis) {
    unsigned hi = sjis >> 8, d = sjis & 0xFF;
    unsigned t = hi <= 0x9F ? hi - 0x71 : hi - 0xB1;
    unsigned j1 = 2 * t + 1;
    // Trail bytes skip 0x7F; closing that gap leaves 94 consecutive values for each row.
    if (d > 0x7F)
        d--;
    if (d > 0x9D) {
        d -= 0x7D;
        j1++;
    } else {
        d -= 0x1F;
    }
    return (unsigned short)(((j1 << 8) | d) | 0x8080);
}

extern "C" unsigned short u2s(unsigned short euc) {
    unsigned j1 = (euc >> 8) & 0x7F, j2 = euc & 0x7F;
    unsigned lo = (j1 & 1) ? j2 + 0x1F : j2 + 0x7D;
    // Reopens the gap at 0x7F. For 0xA4A2, lo is 0x22 + 0x7D = 0x9F and becomes 0xA0.
    if (lo > 0x7E)
        lo++;
    unsigned hi = (j1 - 0x21) / 2 + 0x81;
    // Lead bytes jump from 0x9F to 0xE0, past the half-width katakana.
    if (hi > 0x9F)
        hi += 0x40;
    return (unsigned short)(((hi & 0xFF) << 8) | (lo & 0xFF));
}

extern "C" int sjis_to_euc(const char *in, char *out) {
    const unsigned char *p = (const unsigned char *)in;
    unsigned char *o = (unsigned char *)out;
    int invalid = 0;
    while (unsigned c = *p++) {
        if (c <= 0x7F) {
            *o++ = c;
        } else if (c >= 0xA1 && c <= 0xDF) {
            *o++ = 0x8E;
            *o++ = c;
        } else if (sjis_lead(c)) {
            unsigned d = *p;
            // The terminator is not consumed, so p never runs beyond the text.
            if (d == 0) {
                invalid++;
                break;
            }
            p++;
            // A bad trail byte is skipped together with its lead byte.
            if (d < 0x40 || d > 0xFC || d == 0x7F) {
                invalid++;
                continue;
            }
            unsigned short e = s2u((unsigned short)(c << 8 | d));
            *o++ = e >> 8;
            *o++ = e & 0xFF;
        } else {
            invalid++;
        }
    }
    *o = 0;
    return invalid;
}

// No branch writes more bytes than it has read, which is what allows out to equal in.
extern "C" int euc_to_sjis(const char *in, char *out) {
    const unsigned char *p = (const unsigned char *)in;
    unsigned char *o = (unsigned char *)out;
    int invalid = 0;
    while (unsigned c = *p++) {
        if (c <= 0x7F) {
            *o++ = c;
        } else if (c == 0x8F) {
            // Only the 0x8F itself is skipped; the bytes after it are read as a new sequence.
            invalid++;
        } else {
            unsigned d = *p;
            if (d == 0) {
                invalid++;
                break;
            }
            p++;
            if (c == 0x8E) {
                // The shift byte is dropped, as the katakana byte is the same in both code sets:
                // 0x8E 0xB1 becomes 0xB1.
                if (d >= 0xA1 && d <= 0xDF)
                    *o++ = d;
                else
                    invalid++;
            } else if (euc_byte(c) && euc_byte(d)) {
                unsigned short s = u2s((unsigned short)(c << 8 | d));
                *o++ = s >> 8;
                *o++ = s & 0xFF;
            } else {
                invalid++;
            }
        }
    }
    *o = 0;
    return invalid;
}
