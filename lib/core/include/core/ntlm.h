// Challenge responses by LMCompatibilityLevel (LM/NTLM, NTLMv2/LMv2), the target-information (AV)
// list of NTLMv2, SMB message signing (SystemFunction034-036) and the MSV1_0 authentication-package
// handlers.
#pragma once

#include <stdint.h>

#include "core/crypto.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Challenge responses -----------------------------------------------------------------------

// The [ozkserver] LMCompatibilityLevel, read on every call (0..5).
int CompatibilityLevel(void);

// Levels 0-2: 24-byte LM and NT responses (level 2: the NT response in both). Levels 3-5: a 24-byte
// LMv2 response and an NTLMv2 response of 48 bytes plus the AV list built from targetnames (the
// domain, a zero unit, the computer name; 1 to 64 bytes). The response buffers come from lmmalloc
// and belong to the caller. password: NUL-terminated, in the server code set.
NTSTATUS Lm20GetChallengeResponse(const unsigned char challenge[8], STRING *ntresponse,
                                  STRING *lmresponse, const UNICODE_STRING *username,
                                  const UNICODE_STRING *domainname,
                                  const UNICODE_STRING *targetnames, const char *password,
                                  unsigned char usersessionkey[16]);

// HMAC-MD5 under the NT one-way form of the upper-cased user name and the domain name as given.
// 0xC000000D for a user name over 257 units.
NTSTATUS MsvpCalculateNtlm3Owf(const unsigned char ntowf[16], const UNICODE_STRING *username,
                               const UNICODE_STRING *domainname, unsigned char out[16]);
// Fills the proof and keys of a prepared NTLMv2 response of 48 + avlength bytes.
NTSTATUS MsvpNtlm3Response(const unsigned char ntowf[16], const UNICODE_STRING *username,
                           const UNICODE_STRING *domainname, uint32_t avlength,
                           const unsigned char challenge[8], const unsigned char *response,
                           unsigned char proof[16], unsigned char usersessionkey[16],
                           unsigned char lmsessionkey[8]);
// The LMv2 HMAC over the server challenge and the client challenge at lmv2[16..23].
NTSTATUS MsvpLm3Response(const unsigned char ntowf[16], const UNICODE_STRING *username,
                         const UNICODE_STRING *domainname, const unsigned char challenge[8],
                         const unsigned char lmv2[24], unsigned char out[16]);
// Builds the whole NTLMv2 response (response holds 48 + avlength bytes: current time, a fresh
// client challenge, the AV list) and the matching 24-byte LMv2 response.
NTSTATUS
MsvpLm20GetNtlm3ChallengeResponse(const unsigned char ntowf[16], const UNICODE_STRING *username,
                                  const UNICODE_STRING *domainname, const unsigned char *avlist,
                                  uint32_t avlength, const unsigned char challenge[8],
                                  unsigned char *response, unsigned char lmv2[24],
                                  unsigned char usersessionkey[16], unsigned char lmsessionkey[8]);

// ---- AV list: pairs of {u16 id, u16 length, value}, little-endian, ended by {0, 0} ----------

#define MSV_AV_EOL 0
#define MSV_AV_NB_COMPUTER_NAME 1
#define MSV_AV_NB_DOMAIN_NAME 2

void MsvpAvlInit(void *list);
// The pair with that id, or null (end pair first, or a pair that does not fit the size left).
unsigned char *MsvpAvlGet(void *list, uint16_t id, int32_t size);
// Bytes in use: offset of the end pair + 4; 0 when no end pair lies within size.
uint32_t MsvpAvlLen(const void *list, int32_t size);
// Writes the pair where the end pair was and a new end pair behind it; null (nothing written) when
// the list has no end pair or no room within size.
unsigned char *MsvpAvlAdd(void *list, uint16_t id, const UNICODE_STRING *value, int32_t size);
uint32_t MsvpAvlSize(uint32_t count, uint32_t valuebytes);

uint16_t Msv10AvPair_Id(const void *pair);
uint16_t Msv10AvPair_Len(const void *pair);
unsigned char *Msv10AvPair_Value(void *pair);
void Msv10AvPair_SetId(void *pair, uint16_t id);
void Msv10AvPair_SetLen(void *pair, uint16_t length);
// The 8 time-stamp bytes at offset 24 of an NTLMv2 response, low byte first.
void Msv10Ntlm3Response_SetTimeStamp(void *response, int64_t time);
int64_t Msv10Ntlm3Response_GetTimeStamp(const void *response);

// ---- SMB signing
// ---------------------------------------------------------------------------------

// Kept per SMB session by the caller; the caller frees SigningContext with lmfree.
typedef struct SmbSigningState {
    MD5_CTX *SigningContext; // MD5 primed with the MAC key
    uint32_t SequenceNumber;
    BOOLEAN SigningActive;
} SmbSigningState;

// Offset and size of the signature field of an SMB header.
#define SMB_SIGNATURE_OFFSET 14
#define SMB_SIGNATURE_SIZE 8

// Starts signing: (allocates and) primes the context with the session key and the response bytes,
// sequence number 0, active 1. 0xC000009A when the context cannot be allocated.
NTSTATUS SystemFunction034(const unsigned char sessionkey[16], const unsigned char *response,
                           unsigned int responselength, uint32_t *sequence, BOOLEAN *active,
                           MD5_CTX **context);
// Signs a message in place with sequence number n; 0xC000000D for a message shorter than 22
// bytes or no context.
NTSTATUS SystemFunction035(uint32_t sequence, const MD5_CTX *context, unsigned char *message,
                           unsigned int length);
// 1 when the received message carries the signature for sequence number n; the message is left
// as it was.
BOOLEAN SystemFunction036(uint32_t sequence, const MD5_CTX *context, unsigned char *message,
                          unsigned int length);

// ---- MSV1_0 authentication-package handlers -----------------------------------------------------

// No LSA dispatch table or logon list backs these: return buffers come from lmmalloc (caller
// lmfree); there are no active logons. A request shorter than 4 bytes (12 for GetUserInfo) gives
// 0xC000000D.
NTSTATUS MspLm20Challenge(void *clientrequest, const void *submitbuffer, void *clientbufferbase,
                          uint32_t submitlength, void **returnbuffer, uint32_t *returnlength,
                          NTSTATUS *protocolstatus);
NTSTATUS MspLm20EnumUsers(void *clientrequest, const void *submitbuffer, void *clientbufferbase,
                          uint32_t submitlength, void **returnbuffer, uint32_t *returnlength,
                          NTSTATUS *protocolstatus);
NTSTATUS MspLm20GetUserInfo(void *clientrequest, const void *submitbuffer, void *clientbufferbase,
                            uint32_t submitlength, void **returnbuffer, uint32_t *returnlength,
                            NTSTATUS *protocolstatus);
NTSTATUS MspLm20ReLogonUsers(void *clientrequest, const void *submitbuffer, void *clientbufferbase,
                             uint32_t submitlength, void **returnbuffer, uint32_t *returnlength,
                             NTSTATUS *protocolstatus);

#ifdef __cplusplus
}
#endif
