// The traditional UNIX DES crypt on the library's own DES (the C library's refuses salts the share
// password code makes), the share-password hash built on it, and hashname.
#include "core/crypto.h"

#include <string.h>

#include "des_tables.h"

namespace {

// Salt character to its 6-bit value, as the V7 crypt maps it (any byte is accepted).
int salt_value(char ch) {
    int c = (signed char)ch;
    if (c > 'Z')
        c -= 6;
    if (c > '9')
        c -= 7;
    c -= '.';
    return c & 0x3F;
}

char out_char(int v) {
    int c = v + '.';
    if (c > '9')
        c += 7;
    if (c > 'Z')
        c += 6;
    return (char)c;
}

thread_local char crypt_result[14];
thread_local char share_result[14];

} // namespace

extern "C" {

char *lmcrypt_r(const char *key, const char *salt, char out[14]) {
    unsigned char key8[8] = {};
    for (int k = 0; k < 8 && key[k]; k++)
        key8[k] = (unsigned char)(key[k] << 1);

    char s[2];
    s[0] = salt[0] ? salt[0] : '.';
    s[1] = salt[0] && salt[1] ? salt[1] : s[0];
    int values[2] = {salt_value(s[0]), salt_value(s[1])};
    out[0] = s[0];
    out[1] = s[1];

    unsigned char block[8];
    ozk_crypto::des_crypt25(key8, values, block);
    explicit_bzero(key8, sizeof key8);
    // 64 bits and two zero bits make 11 characters of 6 bits.
    uint64_t bits = 0;
    for (int k = 0; k < 8; k++)
        bits = (bits << 8) | block[k];
    for (int k = 0; k < 11; k++) {
        int shift = 58 - 6 * k;
        int v = shift >= 0 ? int((bits >> shift) & 0x3F) : int((bits << 2) & 0x3F);
        out[k + 2] = out_char(v);
    }
    out[13] = 0;
    return out;
}

char *lmcrypt(const char *key, const char *salt) {
    return lmcrypt_r(key, salt, crypt_result);
}

char *libozkFunction001(const char *password, const char *stored) {
    char salt[3];
    if (stored) {
        salt[0] = stored[0];
        salt[1] = stored[0] && stored[1] ? stored[1] : stored[0];
    } else {
        // The same password always yields the same salt: two characters of a first hash of its
        // last eight characters, salted with its own first two.
        size_t len = strlen(password);
        const char *tail = len > 8 ? password + len - 8 : password;
        char h[14];
        lmcrypt_r(tail, password, h);
        salt[0] = h[2];
        salt[1] = h[3];
        memset(h, 0, sizeof h);
    }
    salt[2] = 0;
    return lmcrypt_r(password, salt, share_result);
}

int hashname(const char *text) {
    int32_t h = 0;
    for (const char *p = text; *p; p++) {
        h ^= (int32_t)(signed char)*p;
        h = (int32_t)((uint32_t)h << 3) | ((h >> 8) & 7);
    }
    return h & 0x7FF;
}

} // extern "C"
