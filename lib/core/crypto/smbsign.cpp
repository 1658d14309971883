// SMB message signing: the MAC of a message is the first 8 bytes of MD5(session key || response ||
// message with its sequence number in the signature field).
#include "core/ntlm.h"

#include <string.h>

#include "core/alloc.h"

namespace {

constexpr unsigned int SIGNED_MIN = SMB_SIGNATURE_OFFSET + SMB_SIGNATURE_SIZE;

void mac(uint32_t sequence, const MD5_CTX *context, unsigned char *message, unsigned int length,
         unsigned char out[16]) {
    unsigned char *sig = message + SMB_SIGNATURE_OFFSET;
    for (int k = 0; k < 4; k++)
        sig[k] = (unsigned char)(sequence >> (8 * k));
    memset(sig + 4, 0, 4);
    MD5_CTX ctx = *context;
    MD5Update(&ctx, message, length);
    MD5Final(&ctx);
    memcpy(out, ctx.digest, 16);
    explicit_bzero(&ctx, sizeof ctx);
}

} // namespace

extern "C" {

NTSTATUS SystemFunction034(const unsigned char sessionkey[16], const unsigned char *response,
                           unsigned int responselength, uint32_t *sequence, BOOLEAN *active,
                           MD5_CTX **context) {
    if (!*context) {
        *context = (MD5_CTX *)lmmalloc(sizeof(MD5_CTX));
        if (!*context)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    MD5_CTX *ctx = *context;
    memset(ctx, 0, sizeof *ctx);
    MD5Init(ctx);
    MD5Update(ctx, sessionkey, 16);
    if (responselength)
        MD5Update(ctx, response, responselength);
    *sequence = 0;
    *active = 1;
    return STATUS_SUCCESS;
}

NTSTATUS SystemFunction035(uint32_t sequence, const MD5_CTX *context, unsigned char *message,
                           unsigned int length) {
    if (!context || length < SIGNED_MIN)
        return STATUS_INVALID_PARAMETER;
    unsigned char digest[16];
    mac(sequence, context, message, length, digest);
    memcpy(message + SMB_SIGNATURE_OFFSET, digest, SMB_SIGNATURE_SIZE);
    return STATUS_SUCCESS;
}

BOOLEAN SystemFunction036(uint32_t sequence, const MD5_CTX *context, unsigned char *message,
                          unsigned int length) {
    if (!context || length < SIGNED_MIN)
        return 0;
    unsigned char received[SMB_SIGNATURE_SIZE], digest[16];
    memcpy(received, message + SMB_SIGNATURE_OFFSET, SMB_SIGNATURE_SIZE);
    mac(sequence, context, message, length, digest);
    memcpy(message + SMB_SIGNATURE_OFFSET, received, SMB_SIGNATURE_SIZE);
    // Constant-time comparison: a peer learns nothing from how far a forged MAC matched.
    unsigned char diff = 0;
    for (int k = 0; k < SMB_SIGNATURE_SIZE; k++)
        diff |= (unsigned char)(received[k] ^ digest[k]);
    return diff == 0;
}

} // extern "C"
