// Challenge responses by LMCompatibilityLevel, the NTLMv2 and LMv2 computations and the AV list.
#include "core/ntlm.h"

#include <string.h>
#include <time.h>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/nttime.h"

// Names and AV values go into the HMACs as UTF-16LE, which is the in-memory form on this host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 units are hashed as stored");

namespace {

// Working buffer of the upper-cased user name: 257 units.
constexpr uint16_t UPCASE_ROOM = 514;
// The AV list of a response: domain and computer pairs and the end pair of names of <= 64 bytes.
constexpr int32_t AVLIST_ROOM = 76;
constexpr uint16_t TARGET_MAX = 64;

inline uint16_t get16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline void put16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

void hmac(const unsigned char key[16], const unsigned char *a, unsigned int alen,
          const unsigned char *b, unsigned int blen, unsigned char out[16]) {
    HMACMD5_CTX ctx;
    HMACMD5Init(&ctx, key, 16);
    HMACMD5Update(&ctx, a, alen);
    if (blen)
        HMACMD5Update(&ctx, b, blen);
    HMACMD5Final(&ctx, out);
    explicit_bzero(&ctx, sizeof ctx);
}

// The proof and keys of a prepared NTLMv2 response, under the NTLMv2 one-way form.
void ntlm3_response(const unsigned char owf3[16], uint32_t avlength,
                    const unsigned char challenge[8], const unsigned char *response,
                    unsigned char proof[16], unsigned char usersessionkey[16],
                    unsigned char lmsessionkey[8]) {
    unsigned char mac[16], usk[16];
    hmac(owf3, challenge, 8, response + 16, avlength + 32, mac);
    hmac(owf3, mac, 16, nullptr, 0, usk);
    memcpy(proof, mac, 16);
    memcpy(usersessionkey, usk, 16);
    memcpy(lmsessionkey, usk, 8);
    explicit_bzero(usk, sizeof usk);
}

void set_response(STRING *s, unsigned char *buffer, uint16_t length) {
    s->Buffer = (char *)buffer;
    s->Length = length;
    s->MaximumLength = length;
}

} // namespace

extern "C" {

int CompatibilityLevel(void) {
    return Ini_int_value(INI_LMCOMPATIBILITYLEVEL);
}

NTSTATUS MsvpCalculateNtlm3Owf(const unsigned char ntowf[16], const UNICODE_STRING *username,
                               const UNICODE_STRING *domainname, unsigned char out[16]) {
    if (username->Length > UPCASE_ROOM)
        return STATUS_INVALID_PARAMETER;
    uint16_t *upper = (uint16_t *)lmmalloc(UPCASE_ROOM);
    if (!upper)
        return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING up = {0, UPCASE_ROOM, upper};
    NTSTATUS st = RtlUpcaseUnicodeString(&up, username, 0);
    if (st == 0)
        hmac(ntowf, (const unsigned char *)up.Buffer, up.Length,
             (const unsigned char *)domainname->Buffer, domainname->Length, out);
    lmfree(upper);
    return st;
}

NTSTATUS MsvpNtlm3Response(const unsigned char ntowf[16], const UNICODE_STRING *username,
                           const UNICODE_STRING *domainname, uint32_t avlength,
                           const unsigned char challenge[8], const unsigned char *response,
                           unsigned char proof[16], unsigned char usersessionkey[16],
                           unsigned char lmsessionkey[8]) {
    unsigned char owf3[16];
    NTSTATUS st = MsvpCalculateNtlm3Owf(ntowf, username, domainname, owf3);
    if (st)
        return st;
    ntlm3_response(owf3, avlength, challenge, response, proof, usersessionkey, lmsessionkey);
    explicit_bzero(owf3, sizeof owf3);
    return STATUS_SUCCESS;
}

NTSTATUS MsvpLm3Response(const unsigned char ntowf[16], const UNICODE_STRING *username,
                         const UNICODE_STRING *domainname, const unsigned char challenge[8],
                         const unsigned char lmv2[24], unsigned char out[16]) {
    unsigned char owf3[16], mac[16];
    NTSTATUS st = MsvpCalculateNtlm3Owf(ntowf, username, domainname, owf3);
    if (st)
        return st;
    hmac(owf3, challenge, 8, lmv2 + 16, 8, mac);
    memcpy(out, mac, 16);
    explicit_bzero(owf3, sizeof owf3);
    return STATUS_SUCCESS;
}

NTSTATUS
MsvpLm20GetNtlm3ChallengeResponse(const unsigned char ntowf[16], const UNICODE_STRING *username,
                                  const UNICODE_STRING *domainname, const unsigned char *avlist,
                                  uint32_t avlength, const unsigned char challenge[8],
                                  unsigned char *response, unsigned char lmv2[24],
                                  unsigned char usersessionkey[16], unsigned char lmsessionkey[8]) {
    memset(response, 0, 48 + avlength);
    response[16] = 1; // response version
    response[17] = 1; // highest response version
    LARGE_INTEGER now;
    RtlSecondsSince1970ToTime((int32_t)time(nullptr), &now);
    Msv10Ntlm3Response_SetTimeStamp(response, now.QuadPart);
    SspGenerateRandomBits(response + 32, 8);
    memcpy(response + 44, avlist, avlength);

    unsigned char owf3[16];
    NTSTATUS st = MsvpCalculateNtlm3Owf(ntowf, username, domainname, owf3);
    if (st)
        return st;
    ntlm3_response(owf3, avlength, challenge, response, response, usersessionkey, lmsessionkey);
    memcpy(lmv2 + 16, response + 32, 8);
    hmac(owf3, challenge, 8, lmv2 + 16, 8, lmv2);
    explicit_bzero(owf3, sizeof owf3);
    return STATUS_SUCCESS;
}

NTSTATUS Lm20GetChallengeResponse(const unsigned char challenge[8], STRING *ntresponse,
                                  STRING *lmresponse, const UNICODE_STRING *username,
                                  const UNICODE_STRING *domainname,
                                  const UNICODE_STRING *targetnames, const char *password,
                                  unsigned char usersessionkey[16]) {
    int level = CompatibilityLevel();
    size_t pwlen = strlen(password);
    if (pwlen > 0xFFFE)
        return STATUS_INVALID_PARAMETER;
    MBSCHAR_STRING pw = {(uint16_t)pwlen, (uint16_t)(pwlen + 1), (char *)password};

    unsigned char avlist[AVLIST_ROOM];
    uint32_t avlength = 0;
    if (level >= 3) {
        if (!targetnames || targetnames->Length < 1 || targetnames->Length > TARGET_MAX)
            return STATUS_INVALID_PARAMETER;
        // The domain name, a zero unit, the computer name (up to its own zero unit).
        const uint16_t *units = targetnames->Buffer;
        uint16_t count = targetnames->Length / 2, split = 0;
        while (split < count && units[split])
            split++;
        UNICODE_STRING dom = {(uint16_t)(2 * split), (uint16_t)(2 * split), (uint16_t *)units};
        UNICODE_STRING comp = {0, 0, nullptr};
        if (split < count) {
            uint16_t start = split + 1, end = start;
            while (end < count && units[end])
                end++;
            comp.Buffer = (uint16_t *)units + start;
            comp.Length = comp.MaximumLength = (uint16_t)(2 * (end - start));
        }
        MsvpAvlInit(avlist);
        MsvpAvlAdd(avlist, MSV_AV_NB_DOMAIN_NAME, &dom, AVLIST_ROOM);
        if (comp.Length)
            MsvpAvlAdd(avlist, MSV_AV_NB_COMPUTER_NAME, &comp, AVLIST_ROOM);
        if (level >= 5 && !MsvpAvlGet(avlist, MSV_AV_NB_COMPUTER_NAME, AVLIST_ROOM))
            return STATUS_INVALID_PARAMETER;
        avlength = MsvpAvlLen(avlist, AVLIST_ROOM);
    }

    BOOLEAN ntpresent, lmpresent;
    unsigned char ntowf[16], lmowf[16];
    // A password that cannot be converted has no one-way form to answer with.
    NTSTATUS st = ComputeOwfPasswords(&pw, &ntpresent, ntowf, &lmpresent, lmowf);
    if (st)
        return st;

    if (level < 3) {
        unsigned char *nt = (unsigned char *)lmmalloc(24);
        unsigned char *lm = (unsigned char *)lmmalloc(24);
        if (!nt || !lm) {
            lmfree(nt);
            lmfree(lm);
            st = STATUS_QUOTA_EXCEEDED;
        } else {
            SystemFunction009(challenge, ntowf, nt);
            if (level == 2)
                memcpy(lm, nt, 24);
            else
                SystemFunction008(challenge, lmowf, lm);
            SystemFunction011(ntowf, usersessionkey);
            set_response(ntresponse, nt, 24);
            set_response(lmresponse, lm, 24);
        }
    } else {
        uint32_t ntlength = 48 + avlength;
        unsigned char *nt = (unsigned char *)lmmalloc(ntlength);
        unsigned char *lm = (unsigned char *)lmmalloc(24);
        unsigned char lmsessionkey[8];
        if (!nt || !lm) {
            st = STATUS_QUOTA_EXCEEDED;
        } else {
            st = MsvpLm20GetNtlm3ChallengeResponse(ntowf, username, domainname, avlist, avlength,
                                                   challenge, nt, lm, usersessionkey, lmsessionkey);
            explicit_bzero(lmsessionkey, sizeof lmsessionkey);
        }
        if (st) {
            lmfree(nt);
            lmfree(lm);
        } else {
            set_response(ntresponse, nt, (uint16_t)ntlength);
            set_response(lmresponse, lm, 24);
        }
    }
    explicit_bzero(ntowf, sizeof ntowf);
    explicit_bzero(lmowf, sizeof lmowf);
    return st;
}

void MsvpAvlInit(void *list) {
    unsigned char *p = (unsigned char *)list;
    put16(p, MSV_AV_EOL);
    put16(p + 2, 0);
}

unsigned char *MsvpAvlGet(void *list, uint16_t id, int32_t size) {
    unsigned char *p = (unsigned char *)list;
    int32_t left = size;
    while (left >= 4) {
        uint16_t pid = get16(p), plen = get16(p + 2);
        if (pid == MSV_AV_EOL || left < int32_t(plen) + 5)
            return nullptr;
        if (pid == id)
            return p;
        p += 4 + plen;
        left -= 4 + plen;
    }
    return nullptr;
}

uint32_t MsvpAvlLen(const void *list, int32_t size) {
    const unsigned char *p = (const unsigned char *)list;
    int32_t off = 0;
    while (off + 4 <= size) {
        if (get16(p + off) == MSV_AV_EOL)
            return uint32_t(off + 4);
        off += 4 + get16(p + off + 2);
    }
    return 0;
}

unsigned char *MsvpAvlAdd(void *list, uint16_t id, const UNICODE_STRING *value, int32_t size) {
    uint32_t used = MsvpAvlLen(list, size);
    if (used == 0 || int64_t(used) + 4 + value->Length > size)
        return nullptr;
    unsigned char *pair = (unsigned char *)list + used - 4;
    put16(pair, id);
    put16(pair + 2, value->Length);
    if (value->Length)
        memcpy(pair + 4, value->Buffer, value->Length);
    MsvpAvlInit(pair + 4 + value->Length);
    return pair;
}

uint32_t MsvpAvlSize(uint32_t count, uint32_t valuebytes) {
    return valuebytes + 4 * count + 4;
}

uint16_t Msv10AvPair_Id(const void *pair) {
    return get16((const unsigned char *)pair);
}

uint16_t Msv10AvPair_Len(const void *pair) {
    return get16((const unsigned char *)pair + 2);
}

unsigned char *Msv10AvPair_Value(void *pair) {
    return (unsigned char *)pair + 4;
}

void Msv10AvPair_SetId(void *pair, uint16_t id) {
    put16((unsigned char *)pair, id);
}

void Msv10AvPair_SetLen(void *pair, uint16_t length) {
    put16((unsigned char *)pair + 2, length);
}

void Msv10Ntlm3Response_SetTimeStamp(void *response, int64_t time) {
    unsigned char *p = (unsigned char *)response + 24;
    uint64_t v = (uint64_t)time;
    for (int k = 0; k < 8; k++)
        p[k] = (unsigned char)(v >> (8 * k));
}

int64_t Msv10Ntlm3Response_GetTimeStamp(const void *response) {
    const unsigned char *p = (const unsigned char *)response + 24;
    uint64_t v = 0;
    for (int k = 7; k >= 0; k--)
        v = (v << 8) | p[k];
    return (int64_t)v;
}

} // extern "C"
