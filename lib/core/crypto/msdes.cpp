// DES, first implementation: caller-held context, table-driven rounds, ECB and CBC modes.
#include "core/crypto.h"

#include <string.h>

#include "des_tables.h"

namespace {

using namespace ozk_des;

// Byte-indexed lookup tables for a fixed bit permutation: out = OR of tab[pos][byte at pos].
template <int InBytes> struct PermTable { uint64_t tab[InBytes][256]; };

// table[k] names the 1-based input bit (from the most significant of in_bits) of output bit k+1.
template <int InBytes>
constexpr PermTable<InBytes> make_perm(const unsigned char *table, int out_bits) {
    PermTable<InBytes> p{};
    const int in_bits = InBytes * 8;
    for (int pos = 0; pos < InBytes; pos++) {
        for (int v = 0; v < 256; v++) {
            uint64_t out = 0;
            for (int k = 0; k < out_bits; k++) {
                int src = table[k] - 1; // 0-based from the most significant input bit
                if (src / 8 != pos)
                    continue;
                if ((v >> (7 - src % 8)) & 1)
                    out |= uint64_t(1) << (out_bits - 1 - k);
            }
            p.tab[pos][v] = out;
        }
    }
    (void)in_bits;
    return p;
}

constexpr auto make_fp_table() {
    unsigned char fp[64] = {};
    for (int k = 0; k < 64; k++)
        fp[IP[k] - 1] = (unsigned char)(k + 1);
    return make_perm<8>(fp, 64);
}

// PC2 acts on the 56-bit C||D value, read as 7 bytes.
constexpr auto IP_T = make_perm<8>(IP, 64);
constexpr auto FP_T = make_fp_table();
constexpr auto PC1_T = make_perm<8>(PC1, 56);
constexpr auto PC2_T = make_perm<7>(PC2, 48);

// S-box i followed by P, for each 6-bit input.
struct SpTable {
    uint32_t sp[8][64];
};

constexpr SpTable make_sp() {
    SpTable t{};
    for (int box = 0; box < 8; box++) {
        for (int v = 0; v < 64; v++) {
            int row = ((v >> 4) & 2) | (v & 1);
            int col = (v >> 1) & 15;
            uint32_t s = uint32_t(S[box][row][col]) << (28 - 4 * box);
            uint32_t out = 0;
            for (int k = 0; k < 32; k++)
                if ((s >> (32 - P[k])) & 1)
                    out |= uint32_t(1) << (31 - k);
            t.sp[box][v] = out;
        }
    }
    return t;
}

constexpr SpTable SP = make_sp();

template <int N> inline uint64_t permute(const PermTable<N> &t, uint64_t in) {
    uint64_t out = 0;
    for (int pos = 0; pos < N; pos++)
        out |= t.tab[pos][(in >> (8 * (N - 1 - pos))) & 0xFF];
    return out;
}

inline uint32_t rotl32(uint32_t v, int n) {
    return n ? (v << n) | (v >> (32 - n)) : v;
}

inline uint64_t load_be64(const unsigned char *b) {
    uint64_t v = 0;
    for (int k = 0; k < 8; k++)
        v = (v << 8) | b[k];
    return v;
}

inline void store_be64(unsigned char *b, uint64_t v) {
    for (int k = 7; k >= 0; k--) {
        b[k] = (unsigned char)v;
        v >>= 8;
    }
}

void key_schedule(const unsigned char key[8], unsigned char ks[16][8]) {
    uint64_t cd = permute(PC1_T, load_be64(key));
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; r++) {
        for (int s = 0; s < SHIFTS[r]; s++) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t k = permute(PC2_T, (uint64_t(c) << 28) | d);
        for (int g = 0; g < 8; g++)
            ks[r][g] = (unsigned char)((k >> (42 - 6 * g)) & 0x3F);
    }
}

inline uint32_t feistel(uint32_t r, const unsigned char k[8]) {
    uint32_t f = 0;
    // Group g of the expansion is bits 4g .. 4g+5 of R (1-based, circular).
    for (int g = 0; g < 8; g++)
        f |= SP.sp[g][(rotl32(r, (4 * g + 5) & 31) & 0x3F) ^ k[g]];
    return f;
}

void des_block(const unsigned char ks[16][8], int encrypt, const unsigned char in[8],
               unsigned char out[8]) {
    uint64_t v = permute(IP_T, load_be64(in));
    uint32_t l = uint32_t(v >> 32), r = uint32_t(v);
    for (int round = 0; round < 16; round++) {
        const unsigned char *k = ks[encrypt ? round : 15 - round];
        uint32_t t = l ^ feistel(r, k);
        l = r;
        r = t;
    }
    store_be64(out, permute(FP_T, (uint64_t(r) << 32) | l));
}

// The traditional crypt's round: the salt exchanges bits of expansion groups 0/4 and 1/5.
inline uint32_t feistel_salted(uint32_t r, const unsigned char k[8], uint32_t m0, uint32_t m1) {
    uint32_t g[8];
    for (int n = 0; n < 8; n++)
        g[n] = rotl32(r, (4 * n + 5) & 31) & 0x3F;
    uint32_t t = (g[0] ^ g[4]) & m0;
    g[0] ^= t;
    g[4] ^= t;
    t = (g[1] ^ g[5]) & m1;
    g[1] ^= t;
    g[5] ^= t;
    uint32_t f = 0;
    for (int n = 0; n < 8; n++)
        f |= SP.sp[n][g[n] ^ k[n]];
    return f;
}

} // namespace

namespace ozk_crypto {

void des_crypt25(const unsigned char key[8], const int salt[2], unsigned char out[8]) {
    unsigned char ks[16][8];
    key_schedule(key, ks);
    // Salt bit b exchanges expansion bits 6k+b and 6k+b+24; bit b of a group is its (5-b)th.
    uint32_t m[2] = {0, 0};
    for (int k = 0; k < 2; k++)
        for (int b = 0; b < 6; b++)
            if ((salt[k] >> b) & 1)
                m[k] |= 1u << (5 - b);
    uint64_t v = 0;
    for (int n = 0; n < 25; n++) {
        v = permute(IP_T, v);
        uint32_t l = uint32_t(v >> 32), r = uint32_t(v);
        for (int round = 0; round < 16; round++) {
            uint32_t t = l ^ feistel_salted(r, ks[round], m[0], m[1]);
            l = r;
            r = t;
        }
        v = permute(FP_T, (uint64_t(r) << 32) | l);
    }
    store_be64(out, v);
    explicit_bzero(ks, sizeof ks);
}

void des_key7_to_key8(const unsigned char k[7], unsigned char key8[8]) {
    key8[0] = k[0] & 0xFE;
    key8[1] = (unsigned char)((k[0] << 7) | (k[1] >> 1)) & 0xFE;
    key8[2] = (unsigned char)((k[1] << 6) | (k[2] >> 2)) & 0xFE;
    key8[3] = (unsigned char)((k[2] << 5) | (k[3] >> 3)) & 0xFE;
    key8[4] = (unsigned char)((k[3] << 4) | (k[4] >> 4)) & 0xFE;
    key8[5] = (unsigned char)((k[4] << 3) | (k[5] >> 5)) & 0xFE;
    key8[6] = (unsigned char)((k[5] << 2) | (k[6] >> 6)) & 0xFE;
    key8[7] = (unsigned char)(k[6] << 1) & 0xFE;
}

} // namespace ozk_crypto

extern "C" {

void msdesInitialize(const unsigned char key[8], const unsigned char *iv, MSDES_CTX *ctx) {
    key_schedule(key, ctx->keysched);
    memset(ctx->work, 0, sizeof ctx->work);
    if (iv)
        memcpy(ctx->iv, iv, 8);
    else
        memset(ctx->iv, 0, 8);
}

void msdesLMInitialize(const unsigned char key[7], const unsigned char *iv, MSDES_CTX *ctx) {
    unsigned char key8[8];
    ozk_crypto::des_key7_to_key8(key, key8);
    msdesInitialize(key8, iv, ctx);
    memset(key8, 0, sizeof key8);
}

int msdesEncrypt(MSDES_CTX *ctx, const unsigned char *in, unsigned char *out, unsigned int length) {
    if (length % 8)
        return 1;
    unsigned char chain[8];
    memcpy(chain, ctx->iv, 8);
    for (unsigned int off = 0; off < length; off += 8) {
        for (int k = 0; k < 8; k++)
            ctx->work[k] = in[off + k] ^ chain[k];
        des_block(ctx->keysched, 1, ctx->work, out + off);
        memcpy(chain, out + off, 8);
    }
    memset(ctx->work, 0, sizeof ctx->work);
    return 0;
}

int msdesDecrypt(MSDES_CTX *ctx, const unsigned char *in, unsigned char *out, unsigned int length) {
    unsigned int blocks = length / 8;
    for (unsigned int b = 0; b < blocks; b++) {
        unsigned char cipher[8];
        memcpy(cipher, in + 8 * b, 8); // in and out may be the same buffer
        des_block(ctx->keysched, 0, cipher, ctx->work);
        for (int k = 0; k < 8; k++)
            out[8 * b + k] = ctx->work[k] ^ ctx->iv[k];
        memcpy(ctx->iv, cipher, 8);
    }
    memset(ctx->work, 0, sizeof ctx->work);
    return 0;
}

int DES_ECB(int mode, const unsigned char key[8], const unsigned char in[8], unsigned char out[8]) {
    MSDES_CTX ctx;
    msdesInitialize(key, nullptr, &ctx);
    int rc = mode == DES_ENCRYPT ? msdesEncrypt(&ctx, in, out, 8) : msdesDecrypt(&ctx, in, out, 8);
    memset(&ctx, 0, sizeof ctx);
    return rc;
}

int DES_ECB_LM(int mode, const unsigned char key[7], const unsigned char in[8],
               unsigned char out[8]) {
    MSDES_CTX ctx;
    msdesLMInitialize(key, nullptr, &ctx);
    int rc = mode == DES_ENCRYPT ? msdesEncrypt(&ctx, in, out, 8) : msdesDecrypt(&ctx, in, out, 8);
    memset(&ctx, 0, sizeof ctx);
    return rc;
}

int DES_CBC(int mode, const unsigned char key[8], const unsigned char iv[8],
            const unsigned char *in, unsigned char *out, unsigned short length) {
    MSDES_CTX ctx;
    msdesInitialize(key, iv, &ctx);
    int rc = mode == DES_ENCRYPT ? msdesEncrypt(&ctx, in, out, length)
                                 : msdesDecrypt(&ctx, in, out, length);
    memset(&ctx, 0, sizeof ctx);
    return rc;
}

int DES_CBC_LM(int mode, const unsigned char key[7], const unsigned char iv[8],
               const unsigned char *in, unsigned char *out, unsigned short length) {
    MSDES_CTX ctx;
    msdesLMInitialize(key, iv, &ctx);
    int rc = mode == DES_ENCRYPT ? msdesEncrypt(&ctx, in, out, length)
                                 : msdesDecrypt(&ctx, in, out, length);
    memset(&ctx, 0, sizeof ctx);
    return rc;
}

} // extern "C"
