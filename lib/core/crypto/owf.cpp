// Password one-way functions, challenge responses and the block encryptions of one-way forms under
// keys and relative ids (SystemFunction001-033), the LM and NT forms of a password, RC4, random
// bytes, and the no-op critical sections of NT code.
#include "core/crypto.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "core/alloc.h"
#include "core/debug.h"
#include "des_tables.h"

namespace {

inline NTSTATUS des_status(int rc) {
    return rc ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// Two 8-byte halves, each under its own 7-byte key.
NTSTATUS two_halves(int mode, const unsigned char in[16], const unsigned char *key1,
                    const unsigned char *key2, unsigned char out[16]) {
    if (DES_ECB_LM(mode, key1, in, out) || DES_ECB_LM(mode, key2, in + 8, out + 8))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

void index_key(const uint32_t *index, unsigned char key[14]) {
    unsigned char b[4];
    memcpy(b, index, 4); // memory order
    for (int k = 0; k < 14; k++)
        key[k] = b[k % 4];
}

// The data key of SystemFunction004/005: short keys are repeated to 7 bytes; a longer key is
// walked by a 7-byte window.
struct KeyWindow {
    const unsigned char *key;
    uint32_t length;
    uint32_t offset;
    unsigned char short_key[7];

    const unsigned char *current() const { return length <= 7 ? short_key : key + offset; }
    void advance() {
        if (length <= 7)
            return;
        offset += 7;
        if (offset + 7 > length)
            offset = 7 - (offset + 7 - length);
    }
};

NTSTATUS key_window(const DATA_KEY *key, KeyWindow *w) {
    if (!key || key->Length == 0 || !key->Buffer)
        return STATUS_INVALID_PARAMETER_2;
    w->key = (const unsigned char *)key->Buffer;
    w->length = key->Length;
    w->offset = 0;
    if (w->length <= 7)
        for (int k = 0; k < 7; k++)
            w->short_key[k] = w->key[k % w->length];
    return STATUS_SUCCESS;
}

inline void put_le32(unsigned char *p, uint32_t v) {
    for (int k = 0; k < 4; k++)
        p[k] = (unsigned char)(v >> (8 * k));
}

inline uint32_t get_le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// 8 + the clear length rounded up to a block; 0 when that does not fit 32 bits.
uint64_t cipher_size(uint32_t clear_length) {
    return 8 + ((uint64_t(clear_length) + 7) & ~7ull);
}

} // namespace

extern "C" {

NTSTATUS SystemFunction001(const unsigned char clear[8], const unsigned char key[7],
                           unsigned char cipher[8]) {
    return des_status(DES_ECB_LM(DES_ENCRYPT, key, clear, cipher));
}

NTSTATUS SystemFunction002(const unsigned char cipher[8], const unsigned char key[7],
                           unsigned char clear[8]) {
    return des_status(DES_ECB_LM(DES_DECRYPT, key, cipher, clear));
}

NTSTATUS SystemFunction003(const unsigned char key[7], unsigned char out[8]) {
    return des_status(DES_ECB_LM(DES_ENCRYPT, key, ozk_des::LM_MAGIC, out));
}

NTSTATUS SystemFunction004(const CLEAR_DATA *clear, const DATA_KEY *key, CYPHER_DATA *cipher) {
    KeyWindow w;
    NTSTATUS st = key_window(key, &w);
    if (st)
        return st;
    uint64_t needed = cipher_size(clear->Length);
    if (needed > 0xFFFFFFFFu)
        return STATUS_INVALID_PARAMETER;
    if (cipher->MaximumLength < needed) {
        cipher->Length = (uint32_t)needed;
        return STATUS_BUFFER_TOO_SMALL;
    }
    unsigned char *out = (unsigned char *)cipher->Buffer;
    const unsigned char *in = (const unsigned char *)clear->Buffer;
    unsigned char block[8];
    put_le32(block, clear->Length);
    put_le32(block + 4, 1);
    st = SystemFunction001(block, w.current(), out);
    w.advance();
    uint32_t done = 0;
    for (uint32_t off = 8; st == 0 && done < clear->Length; off += 8) {
        uint32_t n = clear->Length - done < 8 ? clear->Length - done : 8;
        memset(block, 0, 8);
        memcpy(block, in + done, n);
        st = SystemFunction001(block, w.current(), out + off);
        w.advance();
        done += n;
    }
    explicit_bzero(block, sizeof block);
    explicit_bzero(w.short_key, sizeof w.short_key);
    if (st)
        return st;
    cipher->Length = (uint32_t)needed;
    return STATUS_SUCCESS;
}

NTSTATUS SystemFunction005(const CYPHER_DATA *cipher, const DATA_KEY *key, CLEAR_DATA *clear) {
    KeyWindow w;
    NTSTATUS st = key_window(key, &w);
    if (st)
        return st;
    if (cipher->Length < 8 || !cipher->Buffer)
        return STATUS_INVALID_PARAMETER;
    const unsigned char *in = (const unsigned char *)cipher->Buffer;
    unsigned char block[8];
    st = SystemFunction002(in, w.current(), block);
    if (st)
        return st;
    w.advance();
    uint32_t length = get_le32(block), version = get_le32(block + 4);
    if (version != 1) {
        explicit_bzero(block, sizeof block);
        return STATUS_UNKNOWN_REVISION;
    }
    // The cipher text must really hold the blocks its header announces.
    if (cipher_size(length) > cipher->Length) {
        explicit_bzero(block, sizeof block);
        return STATUS_INVALID_PARAMETER;
    }
    if (clear->MaximumLength < length) {
        clear->Length = length;
        explicit_bzero(block, sizeof block);
        return STATUS_BUFFER_TOO_SMALL;
    }
    unsigned char *out = (unsigned char *)clear->Buffer;
    uint32_t done = 0;
    for (uint32_t off = 8; done < length; off += 8) {
        st = SystemFunction002(in + off, w.current(), block);
        if (st)
            break;
        w.advance();
        uint32_t n = length - done < 8 ? length - done : 8;
        memcpy(out + done, block, n);
        done += n;
    }
    explicit_bzero(block, sizeof block);
    explicit_bzero(w.short_key, sizeof w.short_key);
    if (st)
        return st;
    clear->Length = length;
    return STATUS_SUCCESS;
}

NTSTATUS SystemFunction006(const char *password, unsigned char lmowf[16]) {
    unsigned char text[14] = {};
    memcpy(text, password, strnlen(password, 14));
    NTSTATUS st = SystemFunction003(text, lmowf);
    if (st == 0)
        st = SystemFunction003(text + 7, lmowf + 8);
    explicit_bzero(text, sizeof text);
    return st;
}

NTSTATUS SystemFunction007(const UNICODE_STRING *password, unsigned char ntowf[16]) {
    MD4_CTX ctx;
    MD4Init(&ctx);
    MD4Update(&ctx, (const unsigned char *)password->Buffer, password->Length);
    MD4Final(&ctx);
    memcpy(ntowf, ctx.digest, 16);
    explicit_bzero(&ctx, sizeof ctx);
    return STATUS_SUCCESS;
}

NTSTATUS SystemFunction008(const unsigned char challenge[8], const unsigned char owf[16],
                           unsigned char response[24]) {
    unsigned char key[21] = {};
    memcpy(key, owf, 16);
    NTSTATUS st = STATUS_SUCCESS;
    for (int part = 0; part < 3 && st == 0; part++)
        st = SystemFunction001(challenge, key + 7 * part, response + 8 * part);
    explicit_bzero(key, sizeof key);
    return st;
}

NTSTATUS SystemFunction009(const unsigned char challenge[8], const unsigned char owf[16],
                           unsigned char response[24]) {
    return SystemFunction008(challenge, owf, response);
}

NTSTATUS SystemFunction010(const unsigned char ntowf[16], unsigned char sessionkey[16]) {
    MD4_CTX ctx;
    MD4Init(&ctx);
    MD4Update(&ctx, ntowf, 16);
    MD4Final(&ctx);
    static const unsigned char reserved[16] = {};
    if (memcmp(ctx.digest, reserved, 16) == 0)
        ctx.digest[0]++;
    memcpy(sessionkey, ctx.digest, 16);
    explicit_bzero(&ctx, sizeof ctx);
    return STATUS_SUCCESS;
}

NTSTATUS SystemFunction011(const unsigned char ntowf[16], unsigned char sessionkey[16]) {
    return SystemFunction010(ntowf, sessionkey);
}

NTSTATUS SystemFunction012(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]) {
    return two_halves(DES_ENCRYPT, owf, key, key + 7, out);
}

NTSTATUS SystemFunction013(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]) {
    return two_halves(DES_DECRYPT, in, key, key + 7, owf);
}

NTSTATUS SystemFunction014(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]) {
    return SystemFunction012(owf, key, out);
}

NTSTATUS SystemFunction015(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]) {
    return SystemFunction013(in, key, owf);
}

NTSTATUS SystemFunction016(const unsigned char owf[16], const unsigned char key[7],
                           unsigned char out[16]) {
    return two_halves(DES_ENCRYPT, owf, key, key, out);
}

NTSTATUS SystemFunction017(const unsigned char in[16], const unsigned char key[7],
                           unsigned char owf[16]) {
    return two_halves(DES_DECRYPT, in, key, key, owf);
}

NTSTATUS SystemFunction018(const unsigned char owf[16], const unsigned char key[7],
                           unsigned char out[16]) {
    return SystemFunction016(owf, key, out);
}

NTSTATUS SystemFunction019(const unsigned char in[16], const unsigned char key[7],
                           unsigned char owf[16]) {
    return SystemFunction017(in, key, owf);
}

NTSTATUS SystemFunction020(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]) {
    return SystemFunction012(owf, key, out);
}

NTSTATUS SystemFunction021(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]) {
    return SystemFunction013(in, key, owf);
}

NTSTATUS SystemFunction022(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]) {
    return SystemFunction012(owf, key, out);
}

NTSTATUS SystemFunction023(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]) {
    return SystemFunction013(in, key, owf);
}

NTSTATUS SystemFunction024(const unsigned char owf[16], const uint32_t *index,
                           unsigned char out[16]) {
    unsigned char key[14];
    index_key(index, key);
    return SystemFunction012(owf, key, out);
}

NTSTATUS SystemFunction025(const unsigned char in[16], const uint32_t *index,
                           unsigned char owf[16]) {
    unsigned char key[14];
    index_key(index, key);
    return SystemFunction013(in, key, owf);
}

NTSTATUS SystemFunction026(const unsigned char owf[16], const uint32_t *index,
                           unsigned char out[16]) {
    return SystemFunction024(owf, index, out);
}

NTSTATUS SystemFunction027(const unsigned char in[16], const uint32_t *index,
                           unsigned char owf[16]) {
    return SystemFunction025(in, index, owf);
}

BOOLEAN SystemFunction030(const void *a, const void *b) {
    return memcmp(a, b, 16) == 0;
}

BOOLEAN SystemFunction031(const void *a, const void *b) {
    return SystemFunction030(a, b);
}

NTSTATUS SystemFunction033(RC4_KEYSTRUCT *state, unsigned int keylength, const unsigned char *key) {
    if (keylength == 0 || !key)
        return STATUS_INVALID_PARAMETER;
    for (int n = 0; n < 256; n++)
        state->S[n] = (unsigned char)n;
    unsigned char j = 0;
    for (int n = 0; n < 256; n++) {
        j = (unsigned char)(j + state->S[n] + key[n % keylength]);
        unsigned char t = state->S[n];
        state->S[n] = state->S[j];
        state->S[j] = t;
    }
    state->i = state->j = 0;
    return STATUS_SUCCESS;
}

NTSTATUS SystemFunction032(RC4_KEYSTRUCT *state, unsigned int length, unsigned char *data) {
    unsigned char i = state->i, j = state->j;
    for (unsigned int n = 0; n < length; n++) {
        i = (unsigned char)(i + 1);
        j = (unsigned char)(j + state->S[i]);
        unsigned char t = state->S[i];
        state->S[i] = state->S[j];
        state->S[j] = t;
        data[n] ^= state->S[(unsigned char)(state->S[i] + state->S[j])];
    }
    state->i = i;
    state->j = j;
    return STATUS_SUCCESS;
}

NTSTATUS CalculateLmPassword(const MBSCHAR_STRING *password, char **lmpassword) {
    char *text = (char *)lmcalloc(15, 1);
    if (!text)
        return STATUS_INSUFFICIENT_RESOURCES;
    *lmpassword = text;
    if (password->Length >= 15)
        return STATUS_NULL_LM_PASSWORD;
    for (unsigned k = 0; k < password->Length; k++)
        text[k] = (char)toupper((unsigned char)password->Buffer[k]);
    return STATUS_SUCCESS;
}

NTSTATUS ComputeOwfPasswords(const MBSCHAR_STRING *password, BOOLEAN *ntpresent,
                             unsigned char ntowf[16], BOOLEAN *lmpresent, unsigned char lmowf[16]) {
    *ntpresent = 0;
    *lmpresent = 0;
    size_t len = password->Length;
    uint32_t unisize = (uint32_t)(2 * len + 2);
    char *copy = (char *)lmmalloc(len + 1);
    uint16_t *uni = (uint16_t *)lmmalloc(unisize);
    if (!copy || !uni) {
        lmfree(copy);
        lmfree(uni);
        return STATUS_UNSUCCESSFUL;
    }
    if (len)
        memcpy(copy, password->Buffer, len);
    copy[len] = 0;
    uint32_t unibytes = 0;
    NTSTATUS st = MbsCharToUnicodeString(copy, uni, unisize, &unibytes);
    if (st == 0) {
        *ntpresent = 1;
        // The MD4 of the converted bytes (their count may exceed a counted string's 16 bits).
        MD4_CTX ctx;
        MD4Init(&ctx);
        MD4Update(&ctx, (const unsigned char *)uni, unibytes);
        MD4Final(&ctx);
        memcpy(ntowf, ctx.digest, 16);
        explicit_bzero(&ctx, sizeof ctx);
    }
    explicit_bzero(copy, len + 1);
    explicit_bzero(uni, unisize);
    lmfree(copy);
    lmfree(uni);
    if (st)
        return st;

    char *lmtext = nullptr;
    st = CalculateLmPassword(password, &lmtext);
    if (NT_ERROR(st))
        return st;
    *lmpresent = 1;
    st = SystemFunction006(lmtext, lmowf);
    explicit_bzero(lmtext, 15);
    lmfree(lmtext);
    return st;
}

void SspGenerateRandomBits(void *buffer, unsigned long length) {
    unsigned char *p = (unsigned char *)buffer;
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Challenges must never be predictable: without a random source there is no answer.
            OZK_TRACE("SspGenerateRandomBits: getrandom failed, errno %d\n", errno);
            abort();
        }
        p += n;
        length -= (unsigned long)n;
    }
}

static unsigned char rng_seed[16];

NTSTATUS SspInitializeRNG(void) {
    memset(rng_seed, 0, sizeof rng_seed);
    return STATUS_SUCCESS;
}

NTSTATUS SspCleanupRNG(void) {
    memset(rng_seed, 0, sizeof rng_seed);
    return STATUS_SUCCESS;
}

NTSTATUS RtlInitializeCriticalSection(void *) {
    return STATUS_SUCCESS;
}
NTSTATUS RtlEnterCriticalSection(void *) {
    return STATUS_SUCCESS;
}
NTSTATUS RtlLeaveCriticalSection(void *) {
    return STATUS_SUCCESS;
}
NTSTATUS RtlDeleteCriticalSection(void *) {
    return STATUS_SUCCESS;
}
NTSTATUS LsaIOpenPolicyTrusted(void) {
    return STATUS_SUCCESS;
}

} // extern "C"
