// VAX F/G and IBM short/long floating point to IEEE 754, on 32-bit words: the host's own float
// format plays no part. The special-value tables of each format are exported beside them.
#include <string.h>

#include "ndrpriv.h"

namespace {

// Rounding modes of the VAX routines' options.
constexpr uint32_t kNearest = 0x01, kTruncate = 0x02, kUp = 0x04, kDown = 0x08, kVax = 0x10;
constexpr uint32_t kBigEndian = 0x20, kUnderflow = 0x40;

uint32_t rounding(uint32_t options) {
    options &= 0xFF;
    uint32_t mode = options & 0x1F;
    if ((options & ~(0x1Fu | kBigEndian | kUnderflow)) || (mode & (mode - 1)))
        ndr::raise(3);
    return mode ? mode : kNearest;
}

// Shifts a significand right by shift bits rounding by mode; negative tells the sign.
uint64_t shift_round(uint64_t sig, unsigned shift, uint32_t mode, bool negative) {
    uint64_t kept = sig >> shift;
    uint64_t lost = sig & ((1ull << shift) - 1);
    uint64_t half = 1ull << (shift - 1);
    bool up = false;
    switch (mode) {
    case kNearest:
        up = lost > half || (lost == half && (kept & 1));
        break;
    case kTruncate:
        break;
    case kUp:
        up = lost && !negative;
        break;
    case kDown:
        up = lost && negative;
        break;
    case kVax:
        up = lost >= half;
        break;
    }
    return kept + up;
}

void store32(void *dst, uint32_t v, uint32_t options) {
    if (options & kBigEndian)
        v = __builtin_bswap32(v);
    memcpy(dst, &v, 4);
}

void store64(void *dst, uint64_t v, uint32_t options) {
    if (options & kBigEndian)
        v = __builtin_bswap64(v);
    memcpy(dst, &v, 8);
}

} // namespace

extern "C" {

// Quiet NaN, +0, -0, +max, -max, +infinity, -infinity; each little-endian, then big-endian.
const unsigned char ieee_s[7][2][4] = {
    {{0x00, 0x00, 0xC0, 0x7F}, {0x7F, 0xC0, 0x00, 0x00}},
    {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0x7F, 0x7F}, {0x7F, 0x7F, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0x7F, 0xFF}, {0xFF, 0x7F, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x80, 0x7F}, {0x7F, 0x80, 0x00, 0x00}},
    {{0x00, 0x00, 0x80, 0xFF}, {0xFF, 0x80, 0x00, 0x00}},
};
const unsigned char ieee_t[7][2][8] = {
    {{0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, {0x7F, 0xF8, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0, 0x80}, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F},
     {0x7F, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF},
     {0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0xF0, 0xFF}, {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}},
};
// The same seven slots for VAX F, IBM short and long, Cray and 32-bit integers; a format without
// NaN or infinity holds its reserved or largest value there.
const unsigned char vax_c[7][2][4] = {
    {{0x00, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x80, 0x00}},
    {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {{0xFF, 0x7F, 0xFF, 0xFF}, {0xFF, 0xFF, 0x7F, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0x7F, 0xFF, 0xFF}, {0xFF, 0xFF, 0x7F, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
};
const unsigned char ibm_s[7][2][4] = {
    {{0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
};
const unsigned char ibm_l[7][2][8] = {
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
     {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0, 0x80}, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
     {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
     {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};
const unsigned char cray[7][2][8] = {
    {{0, 0, 0, 0, 0, 0, 0, 0x60}, {0x60, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0, 0x80}, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5F},
     {0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDF},
     {0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {{0, 0, 0, 0, 0, 0, 0, 0x60}, {0x60, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0, 0xE0}, {0xE0, 0, 0, 0, 0, 0, 0, 0}},
};
const unsigned char int_c[7][2][4] = {
    {{0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}},
    {{0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF}},
    {{0x00, 0x00, 0x00, 0x80}, {0x80, 0x00, 0x00, 0x00}},
};
const uint32_t floatMin = 0x00800000;
const uint32_t floatMax = 0x7F7FFFFF;

void cvt_vax_f_to_ieee_single(const void *source, uint32_t options, void *destination) {
    uint32_t mode = rounding(options);
    uint32_t w;
    memcpy(&w, source, 4);
    uint32_t sign = (w & 0x8000) << 16;
    uint32_t exp = (w >> 7) & 0xFF;
    uint32_t frac = (w & 0x7F) << 16 | w >> 16;
    if (exp == 0) {
        if (!sign) {
            store32(destination, 0, options);
            return;
        }
        memcpy(destination, ieee_s[0][(options & kBigEndian) ? 1 : 0], 4);
        ndr::raise(6);
    }
    if (exp >= 3) {
        store32(destination, sign | (exp - 2) << 23 | frac, options);
        return;
    }
    // Exponents 1 and 2 fall below the normal range: shift the full significand into a
    // denormal. A carry into bit 23 gives the smallest normal, which the sum spells.
    uint64_t sig = shift_round(frac | 0x800000u, 3 - exp, mode, sign != 0);
    store32(destination, sign | (uint32_t)sig, options);
}

void cvt_vax_g_to_ieee_double(const void *source, uint32_t options, void *destination) {
    uint32_t mode = rounding(options);
    uint32_t w[2];
    memcpy(w, source, 8);
    uint64_t sign = (uint64_t)(w[0] & 0x8000) << 48;
    uint32_t exp = (w[0] >> 4) & 0x7FF;
    uint64_t frac = (uint64_t)(w[0] & 0xF) << 48 | (uint64_t)(w[0] >> 16) << 32 |
                    (uint64_t)(w[1] & 0xFFFF) << 16 | w[1] >> 16;
    if (exp == 0) {
        if (!sign) {
            store64(destination, 0, options);
            return;
        }
        memcpy(destination, ieee_t[0][(options & kBigEndian) ? 1 : 0], 8);
        ndr::raise(6);
    }
    if (exp >= 3) {
        store64(destination, sign | (uint64_t)(exp - 2) << 52 | frac, options);
        return;
    }
    uint64_t sig = shift_round(frac | 1ull << 52, 3 - exp, mode, sign != 0);
    store64(destination, sign | sig, options);
}

void cvt_ibm_f_to_ieee_single(void *word) {
    uint32_t w;
    memcpy(&w, word, 4);
    if (!(w & 0x7FFFFFFF))
        return;
    uint32_t sign = w & 0x80000000;
    uint32_t frac = w & 0xFFFFFF;
    if (!frac) {
        // An exponent over a zero fraction is still zero.
        memcpy(word, &sign, 4);
        return;
    }
    int n = 4 * ((int)((w >> 24) & 0x7F) - 64) - 1;
    while (!(frac & 0x800000)) {
        frac <<= 1;
        n--;
    }
    int biased = n + 127;
    uint32_t out;
    if (biased > 254)
        out = sign | floatMax;
    else if (biased <= 0)
        out = sign | floatMin;
    else
        out = sign | (uint32_t)biased << 23 | (frac & 0x7FFFFF);
    memcpy(word, &out, 4);
}

void cvt_ibm_d_to_ieee_double(void *words) {
    uint32_t w[2];
    memcpy(w, words, 8);
    uint32_t hi = w[1];
    if (!(hi & 0x7FFFFFFF))
        return;
    uint32_t sign = hi & 0x80000000;
    uint64_t frac = (uint64_t)(hi & 0xFFFFFF) << 32 | w[0];
    if (!frac) {
        w[0] = 0;
        w[1] = sign;
        memcpy(words, w, 8);
        return;
    }
    int n = 4 * ((int)((hi >> 24) & 0x7F) - 64);
    while (!(frac & 1ull << 56)) {
        frac <<= 1;
        n--;
    }
    int biased = n + 1023;
    if (biased > 2046)
        ndr::raise(1771);
    if (biased <= 0)
        ndr::raise(1770);
    w[1] = sign | (uint32_t)biased << 20 | ((uint32_t)(frac >> 36) & 0xFFFFF);
    w[0] = (uint32_t)(frac >> 4);
    memcpy(words, w, 8);
}

} // extern "C"
