// Secure-channel arithmetic: the session key of a channel, the credentials derived from the
// challenges and the step of the stored credential that every authenticated call makes.
#include <string.h>

#include "core/crypto.h"
#include "nlp.h"

namespace ledger {

namespace {

uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Adds v to the first 32-bit word of a credential.
void add_first(const uint8_t in[8], uint32_t v, uint8_t out[8]) {
    memcpy(out, in, 8);
    put32(out, get32(in) + v);
}

bool same8(const uint8_t *a, const uint8_t *b) {
    volatile uint8_t d = 0;
    for (int i = 0; i < 8; i++)
        d = d | (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

} // namespace

void nl_session_key(uint32_t flags, const uint8_t ntowf[16], const uint8_t client_challenge[8],
                    const uint8_t server_challenge[8], uint8_t key[16]) {
    memset(key, 0, 16);
    if (flags & NETLOGON_NEG_STRONG_KEY) {
        MD5_CTX m;
        const uint8_t zero[4] = {0, 0, 0, 0};
        MD5Init(&m);
        MD5Update(&m, zero, 4);
        MD5Update(&m, client_challenge, 8);
        MD5Update(&m, server_challenge, 8);
        MD5Final(&m);
        HMACMD5_CTX h;
        HMACMD5Init(&h, ntowf, 16);
        HMACMD5Update(&h, m.digest, 16);
        HMACMD5Final(&h, key);
        explicit_bzero(&m, sizeof m);
        explicit_bzero(&h, sizeof h);
        return;
    }
    uint8_t sum[8], mid[8];
    put32(sum, get32(client_challenge) + get32(server_challenge));
    put32(sum + 4, get32(client_challenge + 4) + get32(server_challenge + 4));
    SystemFunction001(sum, ntowf, mid);
    SystemFunction001(mid, ntowf + 9, key);
    explicit_bzero(sum, sizeof sum);
    explicit_bzero(mid, sizeof mid);
}

void nl_credential(const uint8_t in[8], const uint8_t key[16], uint8_t out[8]) {
    uint8_t mid[8];
    SystemFunction001(in, key, mid);
    SystemFunction001(mid, key + 7, out);
    explicit_bzero(mid, sizeof mid);
}

// The client adds the timestamp to its stored credential and sends its encipherment; the
// server answers with the encipherment of that sum + 1, and both keep the sum + 1 as the next
// stored credential (what every client of the protocol does), so a replay no longer follows.
bool nl_step(SERVER_SESSION *s, const NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *ret) {
    if (!s || !auth || s->State != NL_SESSION_AUTHENTICATED)
        return false;
    uint8_t sum[8], expect[8], next[8];
    add_first(s->Credential, auth->Timestamp, sum);
    nl_credential(sum, s->SessionKey, expect);
    bool ok = same8(expect, auth->Credential.data);
    if (ok) {
        add_first(sum, 1, next);
        if (ret) {
            nl_credential(next, s->SessionKey, ret->Credential.data);
            ret->Timestamp = 0;
        }
        memcpy(s->Credential, next, 8);
    }
    explicit_bzero(sum, sizeof sum);
    explicit_bzero(expect, sizeof expect);
    explicit_bzero(next, sizeof next);
    return ok;
}

void nl_encrypt16(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]) {
    SystemFunction001(in, key, out);
    SystemFunction001(in + 8, key + 7, out + 8);
}

void nl_decrypt16(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]) {
    SystemFunction002(in, key, out);
    SystemFunction002(in + 8, key + 7, out + 8);
}

void nl_rc4(uint8_t *data, uint32_t length, const uint8_t key[16]) {
    RC4_KEYSTRUCT st;
    SystemFunction033(&st, 16, key);
    SystemFunction032(&st, length, data);
    explicit_bzero(&st, sizeof st);
}

} // namespace ledger
