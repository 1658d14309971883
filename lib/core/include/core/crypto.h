// Digests, ciphers and password one-way functions of the core library: MD4, MD5, HMAC-MD5, two DES
// implementations, the traditional UNIX crypt of share passwords, RC4, and the NT compositions
// SystemFunction001 to SystemFunction033 built on them.
#pragma once

#include <stdint.h>

#include "core/ntstatus.h"
#include "core/ntstring.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Digests --------------------------------------------------------------------------------

// One layout for MD4 and MD5: bit count (low word first), state, input block, and the digest the
// final step writes. Plain data: a copy continues independently of the original.
typedef struct MD5_CTX {
    uint32_t i[2];
    uint32_t buf[4];
    unsigned char in[64];
    unsigned char digest[16];
} MD5_CTX;
typedef MD5_CTX MD4_CTX;

// Between Init and Final the outer context's input block holds the key XOR 0x5C.
typedef struct HMACMD5_CTX {
    MD5_CTX ctx;
    MD5_CTX outer;
} HMACMD5_CTX;

void MD4Init(MD4_CTX *ctx);
void MD4Update(MD4_CTX *ctx, const unsigned char *data, unsigned int length);
void MD4Final(MD4_CTX *ctx);

void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const unsigned char *data, unsigned int length);
void MD5Final(MD5_CTX *ctx);

void HMACMD5Init(HMACMD5_CTX *ctx, const unsigned char *key, unsigned int keylength);
void HMACMD5Update(HMACMD5_CTX *ctx, const unsigned char *data, unsigned int length);
void HMACMD5Final(HMACMD5_CTX *ctx, unsigned char out[16]);

// ---- DES, first implementation ---------------------------------------------------------------

// Mode words of the block functions.
#define DES_ENCRYPT 1
#define DES_DECRYPT 0

// Key schedule (16 subkeys as eight 6-bit groups each), a working block and the CBC chaining value.
typedef struct MSDES_CTX {
    unsigned char keysched[16][8];
    unsigned char work[8];
    unsigned char iv[8];
} MSDES_CTX;

// key: the 8-byte form (the low bit of each byte ignored); msdesLMInitialize takes the 7-byte
// form. iv null means a zero chaining value.
void msdesInitialize(const unsigned char key[8], const unsigned char *iv, MSDES_CTX *ctx);
void msdesLMInitialize(const unsigned char key[7], const unsigned char *iv, MSDES_CTX *ctx);
// CBC. Encrypt: length not a multiple of 8 returns 1 and writes nothing; the context's chaining
// value is left alone. Decrypt: whole blocks only; the last cipher block becomes the chaining
// value.
int msdesEncrypt(MSDES_CTX *ctx, const unsigned char *in, unsigned char *out, unsigned int length);
int msdesDecrypt(MSDES_CTX *ctx, const unsigned char *in, unsigned char *out, unsigned int length);

int DES_ECB(int mode, const unsigned char key[8], const unsigned char in[8], unsigned char out[8]);
int DES_ECB_LM(int mode, const unsigned char key[7], const unsigned char in[8],
               unsigned char out[8]);
int DES_CBC(int mode, const unsigned char key[8], const unsigned char iv[8],
            const unsigned char *in, unsigned char *out, unsigned short length);
int DES_CBC_LM(int mode, const unsigned char key[7], const unsigned char iv[8],
               const unsigned char *in, unsigned char *out, unsigned short length);

// ---- DES, second implementation (static key schedule: one caller per thread at a time) -------

// type 0 decrypts, 1 and 3 encrypt, 2 encrypts the LM constant (data ignored), 4 encrypts with a
// key taken from a computer name (2351 when the name is longer than 15 characters after an
// optional leading "\\"). Null data stands for 8 zero bytes. 0 on success.
int libozkFunction220(int type, const unsigned char *key, const unsigned char *data,
                      unsigned char *out);
int libozkFunction221(int type, const unsigned char *keys, const unsigned char *data,
                      unsigned char *out);
int libozkFunction222(int type, unsigned short index, const unsigned char *data,
                      unsigned char *out);
int libozkFunction002(const char *computername, const unsigned char *data, unsigned char *out);
int libozkFunction535(const unsigned char key[16], unsigned char out[24],
                      const unsigned char challenge[8]);
int libozkFunction232(const char *password, unsigned char out[16]);

// Traditional DES crypt of a share password. With stored (its first two characters the salt) the
// result equals stored exactly for the right password; with null a salt is derived from the
// password. Returns a per-thread static text.
char *libozkFunction001(const char *password, const char *stored);

// The traditional DES crypt on the library's own DES: any salt bytes are accepted (mapped as the V7
// crypt maps them); a missing second salt byte repeats the first. out holds 14 bytes.
char *lmcrypt_r(const char *key, const char *salt, char out[14]);
char *lmcrypt(const char *key, const char *salt);

// 11-bit hash of a text.
int hashname(const char *text);

// ---- NT one-way functions and encryptions ------------------------------------------------------

// Data descriptors of SystemFunction004/005.
typedef struct CRYPT_BUFFER {
    uint32_t Length;
    uint32_t MaximumLength;
    void *Buffer;
} CRYPT_BUFFER, CLEAR_DATA, DATA_KEY, CYPHER_DATA;

// RC4 key state of SystemFunction033/032.
typedef struct RC4_KEYSTRUCT {
    unsigned char S[256];
    unsigned char i;
    unsigned char j;
} RC4_KEYSTRUCT;

NTSTATUS SystemFunction001(const unsigned char clear[8], const unsigned char key[7],
                           unsigned char cipher[8]);
NTSTATUS SystemFunction002(const unsigned char cipher[8], const unsigned char key[7],
                           unsigned char clear[8]);
NTSTATUS SystemFunction003(const unsigned char key[7], unsigned char out[8]);
NTSTATUS SystemFunction004(const CLEAR_DATA *clear, const DATA_KEY *key, CYPHER_DATA *cipher);
NTSTATUS SystemFunction005(const CYPHER_DATA *cipher, const DATA_KEY *key, CLEAR_DATA *clear);
NTSTATUS SystemFunction006(const char *password, unsigned char lmowf[16]);
NTSTATUS SystemFunction007(const UNICODE_STRING *password, unsigned char ntowf[16]);
NTSTATUS SystemFunction008(const unsigned char challenge[8], const unsigned char owf[16],
                           unsigned char response[24]);
NTSTATUS SystemFunction009(const unsigned char challenge[8], const unsigned char owf[16],
                           unsigned char response[24]);
NTSTATUS SystemFunction010(const unsigned char ntowf[16], unsigned char sessionkey[16]);
NTSTATUS SystemFunction011(const unsigned char ntowf[16], unsigned char sessionkey[16]);
NTSTATUS SystemFunction012(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]);
NTSTATUS SystemFunction013(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]);
NTSTATUS SystemFunction014(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]);
NTSTATUS SystemFunction015(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]);
NTSTATUS SystemFunction016(const unsigned char owf[16], const unsigned char key[7],
                           unsigned char out[16]);
NTSTATUS SystemFunction017(const unsigned char in[16], const unsigned char key[7],
                           unsigned char owf[16]);
NTSTATUS SystemFunction018(const unsigned char owf[16], const unsigned char key[7],
                           unsigned char out[16]);
NTSTATUS SystemFunction019(const unsigned char in[16], const unsigned char key[7],
                           unsigned char owf[16]);
NTSTATUS SystemFunction020(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]);
NTSTATUS SystemFunction021(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]);
NTSTATUS SystemFunction022(const unsigned char owf[16], const unsigned char key[16],
                           unsigned char out[16]);
NTSTATUS SystemFunction023(const unsigned char in[16], const unsigned char key[16],
                           unsigned char owf[16]);
NTSTATUS SystemFunction024(const unsigned char owf[16], const uint32_t *index,
                           unsigned char out[16]);
NTSTATUS SystemFunction025(const unsigned char in[16], const uint32_t *index,
                           unsigned char owf[16]);
NTSTATUS SystemFunction026(const unsigned char owf[16], const uint32_t *index,
                           unsigned char out[16]);
NTSTATUS SystemFunction027(const unsigned char in[16], const uint32_t *index,
                           unsigned char owf[16]);
// 1 when the two 16-byte values are equal, else 0.
BOOLEAN SystemFunction030(const void *a, const void *b);
BOOLEAN SystemFunction031(const void *a, const void *b);
// RC4: key set-up into the state, then the stream cipher over data in place.
NTSTATUS SystemFunction033(RC4_KEYSTRUCT *state, unsigned int keylength, const unsigned char *key);
NTSTATUS SystemFunction032(RC4_KEYSTRUCT *state, unsigned int length, unsigned char *data);

// ---- Password operations ---------------------------------------------------------------------

// A new 15-byte buffer (lmcalloc, caller lmfree) with the password upper-cased; 0x4000000D and an
// all-zero buffer for a password of 15 bytes or more.
NTSTATUS CalculateLmPassword(const MBSCHAR_STRING *password, char **lmpassword);
NTSTATUS ComputeOwfPasswords(const MBSCHAR_STRING *password, BOOLEAN *ntpresent,
                             unsigned char ntowf[16], BOOLEAN *lmpresent, unsigned char lmowf[16]);

// Random bytes from the kernel (challenges, client challenges).
void SspGenerateRandomBits(void *buffer, unsigned long length);
NTSTATUS SspInitializeRNG(void);
NTSTATUS SspCleanupRNG(void);

// Critical sections of code written for NT: the library needs none of them.
NTSTATUS RtlInitializeCriticalSection(void *lock);
NTSTATUS RtlEnterCriticalSection(void *lock);
NTSTATUS RtlLeaveCriticalSection(void *lock);
NTSTATUS RtlDeleteCriticalSection(void *lock);
NTSTATUS LsaIOpenPolicyTrusted(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(MD5_CTX) == 104, "MD4/MD5 context is 104 bytes");
static_assert(sizeof(HMACMD5_CTX) == 208, "HMAC-MD5 context is 208 bytes");
#endif
