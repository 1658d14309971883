// DES, second implementation: one bit per byte, with the key schedule and the expansion table in
// per-thread static storage rebuilt on every call, and the exported block wrappers built on it.
#include "core/crypto.h"

#include <string.h>

#include "des2.h"
#include "des_tables.h"

namespace {

using namespace ozk_des;

thread_local unsigned char KS[16][48];
thread_local unsigned char Etab[48];

void bytes_to_bits(const unsigned char *in, unsigned char bits[64]) {
    for (int k = 0; k < 64; k++)
        bits[k] = (in[k / 8] >> (7 - k % 8)) & 1;
}

void bits_to_bytes(const unsigned char bits[64], unsigned char *out) {
    for (int b = 0; b < 8; b++) {
        unsigned char v = 0;
        for (int k = 0; k < 8; k++)
            v = (unsigned char)((v << 1) | bits[8 * b + k]);
        out[b] = v;
    }
}

void burn(void *p, size_t n) {
    volatile unsigned char *v = (volatile unsigned char *)p;
    while (n--)
        *v++ = 0;
}

} // namespace

namespace ozk_crypto {

void des2_setkey(const unsigned char key[64]) {
    unsigned char c[28], d[28];
    for (int k = 0; k < 28; k++) {
        c[k] = key[PC1[k] - 1];
        d[k] = key[PC1[k + 28] - 1];
    }
    for (int r = 0; r < 16; r++) {
        for (int s = 0; s < SHIFTS[r]; s++) {
            unsigned char c0 = c[0], d0 = d[0];
            memmove(c, c + 1, 27);
            memmove(d, d + 1, 27);
            c[27] = c0;
            d[27] = d0;
        }
        for (int k = 0; k < 48; k++)
            KS[r][k] = PC2[k] <= 28 ? c[PC2[k] - 1] : d[PC2[k] - 29];
    }
    for (int k = 0; k < 48; k++)
        Etab[k] = (unsigned char)(E[k] - 1);
    burn(c, sizeof c);
    burn(d, sizeof d);
}

void des2_encrypt(unsigned char block[64], int decrypt) {
    unsigned char lr[64];
    for (int k = 0; k < 64; k++)
        lr[k] = block[IP[k] - 1];
    unsigned char *l = lr, *r = lr + 32;
    for (int round = 0; round < 16; round++) {
        const unsigned char *ks = KS[decrypt ? 15 - round : round];
        unsigned char pre[48], f[32], oldr[32];
        memcpy(oldr, r, 32);
        for (int k = 0; k < 48; k++)
            pre[k] = r[Etab[k]] ^ ks[k];
        for (int box = 0; box < 8; box++) {
            const unsigned char *g = pre + 6 * box;
            int row = (g[0] << 1) | g[5];
            int col = (g[1] << 3) | (g[2] << 2) | (g[3] << 1) | g[4];
            int v = S[box][row][col];
            for (int k = 0; k < 4; k++)
                f[4 * box + k] = (v >> (3 - k)) & 1;
        }
        for (int k = 0; k < 32; k++)
            r[k] = l[k] ^ f[P[k] - 1];
        memcpy(l, oldr, 32);
    }
    // Pre-output is R16 L16, then the inverse initial permutation.
    unsigned char pre[64];
    memcpy(pre, r, 32);
    memcpy(pre + 32, l, 32);
    for (int k = 0; k < 64; k++)
        block[IP[k] - 1] = pre[k];
    burn(lr, sizeof lr);
    burn(pre, sizeof pre);
}

void des2_key7_to_key8(const unsigned char k[7], unsigned char key8[8]) {
    des_key7_to_key8(k, key8);
    for (int b = 0; b < 8; b++)
        key8[b] |= 1;
}

} // namespace ozk_crypto

namespace {

// One block with a 7-byte key.
void des2_block7(const unsigned char key7[7], int decrypt, const unsigned char in[8],
                 unsigned char out[8]) {
    unsigned char key8[8], bits[64];
    ozk_crypto::des2_key7_to_key8(key7, key8);
    bytes_to_bits(key8, bits);
    ozk_crypto::des2_setkey(bits);
    bytes_to_bits(in, bits);
    ozk_crypto::des2_encrypt(bits, decrypt);
    bits_to_bytes(bits, out);
    burn(key8, sizeof key8);
    burn(bits, sizeof bits);
}

const unsigned char ZERO_BLOCK[8] = {};

} // namespace

extern "C" {

int libozkFunction220(int type, const unsigned char *key, const unsigned char *data,
                      unsigned char *out) {
    const unsigned char *in = data ? data : ZERO_BLOCK;
    switch (type) {
    case 0:
        des2_block7(key, 1, in, out);
        return 0;
    case 1:
    case 3:
        des2_block7(key, 0, in, out);
        return 0;
    case 2:
        des2_block7(key, 0, LM_MAGIC, out);
        return 0;
    case 4: {
        const char *name = (const char *)key;
        if (name[0] == '\\' && name[1] == '\\')
            name += 2;
        size_t len = strnlen(name, 16);
        if (len > 15)
            return 2351; // NERR_InvalidComputer
        unsigned char key7[7] = {};
        memcpy(key7, name, len < 7 ? len : 7);
        des2_block7(key7, 0, in, out);
        burn(key7, sizeof key7);
        return 0;
    }
    default:
        return 1;
    }
}

int libozkFunction221(int type, const unsigned char *keys, const unsigned char *data,
                      unsigned char *out) {
    for (int half = 0; half < 2; half++) {
        // A computer name is one key for both blocks; it need not be 14 bytes long.
        const unsigned char *key = type == 4 ? keys : keys + 7 * half;
        int rc = libozkFunction220(type, key, data ? data + 8 * half : nullptr, out + 8 * half);
        if (rc)
            return rc;
    }
    return 0;
}

int libozkFunction222(int type, unsigned short index, const unsigned char *data,
                      unsigned char *out) {
    unsigned char key[8];
    for (int k = 0; k < 4; k++) {
        key[2 * k] = (unsigned char)(index & 0xFF);
        key[2 * k + 1] = (unsigned char)(index >> 8);
    }
    for (int half = 0; half < 2; half++) {
        int rc = libozkFunction220(type, key, data ? data + 8 * half : nullptr, out + 8 * half);
        if (rc)
            return rc;
    }
    return 0;
}

int libozkFunction002(const char *computername, const unsigned char *data, unsigned char *out) {
    for (int half = 0; half < 2; half++) {
        int rc = libozkFunction220(4, (const unsigned char *)computername,
                                   data ? data + 8 * half : nullptr, out + 8 * half);
        if (rc)
            return rc;
    }
    return 0;
}

int libozkFunction535(const unsigned char key[16], unsigned char out[24],
                      const unsigned char challenge[8]) {
    unsigned char k21[21] = {};
    memcpy(k21, key, 16);
    int rc = 0;
    for (int part = 0; part < 3 && rc == 0; part++)
        rc = libozkFunction220(1, k21 + 7 * part, challenge, out + 8 * part);
    burn(k21, sizeof k21);
    return rc;
}

int libozkFunction232(const char *password, unsigned char out[16]) {
    unsigned char k14[14] = {};
    size_t len = strnlen(password, 14);
    memcpy(k14, password, len);
    int rc = libozkFunction221(2, k14, nullptr, out);
    burn(k14, sizeof k14);
    return rc;
}

} // extern "C"
