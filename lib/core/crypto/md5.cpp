// MD4 (RFC 1320), MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) over the shared 104-byte context.
#include "core/crypto.h"

#include <string.h>

namespace {

inline uint32_t rotl(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

inline uint32_t load_le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

void md4_transform(uint32_t st[4], const unsigned char *block) {
    uint32_t x[16];
    for (int k = 0; k < 16; k++)
        x[k] = load_le32(block + 4 * k);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
#define F4(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G4(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define H4(x, y, z) ((x) ^ (y) ^ (z))
#define R1(a, b, c, d, k, s) a = rotl(a + F4(b, c, d) + x[k], s)
#define R2(a, b, c, d, k, s) a = rotl(a + G4(b, c, d) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = rotl(a + H4(b, c, d) + x[k] + 0x6ED9EBA1u, s)
    for (int k = 0; k < 16; k += 4) {
        R1(a, b, c, d, k, 3);
        R1(d, a, b, c, k + 1, 7);
        R1(c, d, a, b, k + 2, 11);
        R1(b, c, d, a, k + 3, 19);
    }
    for (int k = 0; k < 4; k++) {
        R2(a, b, c, d, k, 3);
        R2(d, a, b, c, k + 4, 5);
        R2(c, d, a, b, k + 8, 9);
        R2(b, c, d, a, k + 12, 13);
    }
    static const int order3[4] = {0, 2, 1, 3};
    for (int n = 0; n < 4; n++) {
        int k = order3[n];
        R3(a, b, c, d, k, 3);
        R3(d, a, b, c, k + 8, 9);
        R3(c, d, a, b, k + 4, 11);
        R3(b, c, d, a, k + 12, 15);
    }
#undef F4
#undef G4
#undef H4
#undef R1
#undef R2
#undef R3
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

void md5_transform(uint32_t st[4], const unsigned char *block) {
    uint32_t x[16];
    for (int k = 0; k < 16; k++)
        x[k] = load_le32(block + 4 * k);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
#define STEP(f, a, b, c, d, k, t, s) a = b + rotl(a + f(b, c, d) + x[k] + (t), s)
    STEP(F, a, b, c, d, 0, 0xd76aa478u, 7);
    STEP(F, d, a, b, c, 1, 0xe8c7b756u, 12);
    STEP(F, c, d, a, b, 2, 0x242070dbu, 17);
    STEP(F, b, c, d, a, 3, 0xc1bdceeeu, 22);
    STEP(F, a, b, c, d, 4, 0xf57c0fafu, 7);
    STEP(F, d, a, b, c, 5, 0x4787c62au, 12);
    STEP(F, c, d, a, b, 6, 0xa8304613u, 17);
    STEP(F, b, c, d, a, 7, 0xfd469501u, 22);
    STEP(F, a, b, c, d, 8, 0x698098d8u, 7);
    STEP(F, d, a, b, c, 9, 0x8b44f7afu, 12);
    STEP(F, c, d, a, b, 10, 0xffff5bb1u, 17);
    STEP(F, b, c, d, a, 11, 0x895cd7beu, 22);
    STEP(F, a, b, c, d, 12, 0x6b901122u, 7);
    STEP(F, d, a, b, c, 13, 0xfd987193u, 12);
    STEP(F, c, d, a, b, 14, 0xa679438eu, 17);
    STEP(F, b, c, d, a, 15, 0x49b40821u, 22);

    STEP(G, a, b, c, d, 1, 0xf61e2562u, 5);
    STEP(G, d, a, b, c, 6, 0xc040b340u, 9);
    STEP(G, c, d, a, b, 11, 0x265e5a51u, 14);
    STEP(G, b, c, d, a, 0, 0xe9b6c7aau, 20);
    STEP(G, a, b, c, d, 5, 0xd62f105du, 5);
    STEP(G, d, a, b, c, 10, 0x02441453u, 9);
    STEP(G, c, d, a, b, 15, 0xd8a1e681u, 14);
    STEP(G, b, c, d, a, 4, 0xe7d3fbc8u, 20);
    STEP(G, a, b, c, d, 9, 0x21e1cde6u, 5);
    STEP(G, d, a, b, c, 14, 0xc33707d6u, 9);
    STEP(G, c, d, a, b, 3, 0xf4d50d87u, 14);
    STEP(G, b, c, d, a, 8, 0x455a14edu, 20);
    STEP(G, a, b, c, d, 13, 0xa9e3e905u, 5);
    STEP(G, d, a, b, c, 2, 0xfcefa3f8u, 9);
    STEP(G, c, d, a, b, 7, 0x676f02d9u, 14);
    STEP(G, b, c, d, a, 12, 0x8d2a4c8au, 20);

    STEP(H, a, b, c, d, 5, 0xfffa3942u, 4);
    STEP(H, d, a, b, c, 8, 0x8771f681u, 11);
    STEP(H, c, d, a, b, 11, 0x6d9d6122u, 16);
    STEP(H, b, c, d, a, 14, 0xfde5380cu, 23);
    STEP(H, a, b, c, d, 1, 0xa4beea44u, 4);
    STEP(H, d, a, b, c, 4, 0x4bdecfa9u, 11);
    STEP(H, c, d, a, b, 7, 0xf6bb4b60u, 16);
    STEP(H, b, c, d, a, 10, 0xbebfbc70u, 23);
    STEP(H, a, b, c, d, 13, 0x289b7ec6u, 4);
    STEP(H, d, a, b, c, 0, 0xeaa127fau, 11);
    STEP(H, c, d, a, b, 3, 0xd4ef3085u, 16);
    STEP(H, b, c, d, a, 6, 0x04881d05u, 23);
    STEP(H, a, b, c, d, 9, 0xd9d4d039u, 4);
    STEP(H, d, a, b, c, 12, 0xe6db99e5u, 11);
    STEP(H, c, d, a, b, 15, 0x1fa27cf8u, 16);
    STEP(H, b, c, d, a, 2, 0xc4ac5665u, 23);

    STEP(I, a, b, c, d, 0, 0xf4292244u, 6);
    STEP(I, d, a, b, c, 7, 0x432aff97u, 10);
    STEP(I, c, d, a, b, 14, 0xab9423a7u, 15);
    STEP(I, b, c, d, a, 5, 0xfc93a039u, 21);
    STEP(I, a, b, c, d, 12, 0x655b59c3u, 6);
    STEP(I, d, a, b, c, 3, 0x8f0ccc92u, 10);
    STEP(I, c, d, a, b, 10, 0xffeff47du, 15);
    STEP(I, b, c, d, a, 1, 0x85845dd1u, 21);
    STEP(I, a, b, c, d, 8, 0x6fa87e4fu, 6);
    STEP(I, d, a, b, c, 15, 0xfe2ce6e0u, 10);
    STEP(I, c, d, a, b, 6, 0xa3014314u, 15);
    STEP(I, b, c, d, a, 13, 0x4e0811a1u, 21);
    STEP(I, a, b, c, d, 4, 0xf7537e82u, 6);
    STEP(I, d, a, b, c, 11, 0xbd3af235u, 10);
    STEP(I, c, d, a, b, 2, 0x2ad7d2bbu, 15);
    STEP(I, b, c, d, a, 9, 0xeb86d391u, 21);
#undef F
#undef G
#undef H
#undef I
#undef STEP
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

typedef void (*Transform)(uint32_t st[4], const unsigned char *block);

void md_init(MD5_CTX *ctx) {
    ctx->i[0] = ctx->i[1] = 0;
    ctx->buf[0] = 0x67452301u;
    ctx->buf[1] = 0xEFCDAB89u;
    ctx->buf[2] = 0x98BADCFEu;
    ctx->buf[3] = 0x10325476u;
}

void md_update(MD5_CTX *ctx, const unsigned char *data, unsigned int length, Transform fn) {
    unsigned int used = (ctx->i[0] >> 3) & 0x3F;
    uint32_t lo = ctx->i[0] + (uint32_t(length) << 3);
    if (lo < ctx->i[0])
        ctx->i[1]++;
    ctx->i[0] = lo;
    ctx->i[1] += uint32_t(length) >> 29;

    if (used) {
        unsigned int room = 64 - used;
        if (length < room) {
            memmove(ctx->in + used, data, length);
            return;
        }
        memmove(ctx->in + used, data, room);
        fn(ctx->buf, ctx->in);
        data += room;
        length -= room;
    }
    while (length >= 64) {
        fn(ctx->buf, data);
        data += 64;
        length -= 64;
    }
    memmove(ctx->in, data, length);
}

void md_final(MD5_CTX *ctx, Transform fn) {
    unsigned char bits[8];
    store_le32(bits, ctx->i[0]);
    store_le32(bits + 4, ctx->i[1]);
    unsigned int used = (ctx->i[0] >> 3) & 0x3F;
    static const unsigned char pad[64] = {0x80};
    unsigned int padlen = used < 56 ? 56 - used : 120 - used;
    md_update(ctx, pad, padlen, fn);
    md_update(ctx, bits, 8, fn);
    for (int k = 0; k < 4; k++)
        store_le32(ctx->digest + 4 * k, ctx->buf[k]);
}

} // namespace

extern "C" {

void MD4Init(MD4_CTX *ctx) {
    md_init(ctx);
}
void MD4Update(MD4_CTX *ctx, const unsigned char *data, unsigned int length) {
    md_update(ctx, data, length, md4_transform);
}
void MD4Final(MD4_CTX *ctx) {
    md_final(ctx, md4_transform);
}

void MD5Init(MD5_CTX *ctx) {
    md_init(ctx);
}
void MD5Update(MD5_CTX *ctx, const unsigned char *data, unsigned int length) {
    md_update(ctx, data, length, md5_transform);
}
void MD5Final(MD5_CTX *ctx) {
    md_final(ctx, md5_transform);
}

void HMACMD5Init(HMACMD5_CTX *ctx, const unsigned char *key, unsigned int keylength) {
    unsigned char k[64] = {};
    if (keylength > 64) {
        MD5_CTX t;
        MD5Init(&t);
        MD5Update(&t, key, keylength);
        MD5Final(&t);
        memcpy(k, t.digest, 16);
        memset(&t, 0, sizeof t);
    } else {
        memcpy(k, key, keylength);
    }
    unsigned char ipad[64];
    for (int n = 0; n < 64; n++) {
        ipad[n] = k[n] ^ 0x36;
        ctx->outer.in[n] = k[n] ^ 0x5C;
    }
    MD5Init(&ctx->ctx);
    MD5Update(&ctx->ctx, ipad, 64);
    memset(k, 0, sizeof k);
    memset(ipad, 0, sizeof ipad);
}

void HMACMD5Update(HMACMD5_CTX *ctx, const unsigned char *data, unsigned int length) {
    MD5Update(&ctx->ctx, data, length);
}

void HMACMD5Final(HMACMD5_CTX *ctx, unsigned char out[16]) {
    unsigned char opad[64];
    MD5Final(&ctx->ctx);
    memcpy(opad, ctx->outer.in, 64);
    MD5Init(&ctx->outer);
    MD5Update(&ctx->outer, opad, 64);
    MD5Update(&ctx->outer, ctx->ctx.digest, 16);
    MD5Final(&ctx->outer);
    memcpy(out, ctx->outer.digest, 16);
    memset(ctx->ctx.digest, 0, 16);
    memset(ctx->outer.digest, 0, 16);
    memset(opad, 0, sizeof opad);
}

} // extern "C"
