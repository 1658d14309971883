// The MSV1_0 authentication-package handlers. No LSA dispatch table or active-logon list exists in
// this system, so replies are built in lmmalloc memory and no logon is ever found.
#include "core/ntlm.h"

#include <string.h>

#include "core/alloc.h"

namespace {

void put32(unsigned char *p, uint32_t v) {
    for (int k = 0; k < 4; k++)
        p[k] = (unsigned char)(v >> (8 * k));
}

void clear_reply(void **returnbuffer, uint32_t *returnlength) {
    *returnbuffer = nullptr;
    *returnlength = 0;
}

} // namespace

extern "C" {

NTSTATUS MspLm20Challenge(void *, const void *, void *, uint32_t submitlength, void **returnbuffer,
                          uint32_t *returnlength, NTSTATUS *protocolstatus) {
    clear_reply(returnbuffer, returnlength);
    if (submitlength < 4)
        return STATUS_INVALID_PARAMETER;
    unsigned char *reply = (unsigned char *)lmmalloc(12);
    if (!reply)
        return STATUS_INSUFFICIENT_RESOURCES;
    put32(reply, 0);
    SspGenerateRandomBits(reply + 4, 8);
    *returnbuffer = reply;
    *returnlength = 12;
    *protocolstatus = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS MspLm20EnumUsers(void *, const void *, void *, uint32_t submitlength, void **returnbuffer,
                          uint32_t *returnlength, NTSTATUS *protocolstatus) {
    clear_reply(returnbuffer, returnlength);
    if (submitlength < 4)
        return STATUS_INVALID_PARAMETER;
    // {type 2, count, offset of the LUIDs, offset of the handles}: with no logons both arrays are
    // empty and start right behind the header.
    unsigned char *reply = (unsigned char *)lmmalloc(16);
    if (!reply)
        return STATUS_INSUFFICIENT_RESOURCES;
    put32(reply, 2);
    put32(reply + 4, 0);
    put32(reply + 8, 16);
    put32(reply + 12, 16);
    *returnbuffer = reply;
    *returnlength = 16;
    *protocolstatus = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS MspLm20GetUserInfo(void *, const void *, void *, uint32_t submitlength,
                            void **returnbuffer, uint32_t *returnlength, NTSTATUS *) {
    clear_reply(returnbuffer, returnlength);
    if (submitlength < 12)
        return STATUS_INVALID_PARAMETER;
    return STATUS_NO_SUCH_LOGON_SESSION;
}

NTSTATUS MspLm20ReLogonUsers(void *, const void *, void *, uint32_t submitlength,
                             void **returnbuffer, uint32_t *returnlength,
                             NTSTATUS *protocolstatus) {
    clear_reply(returnbuffer, returnlength);
    if (submitlength < 4)
        return STATUS_INVALID_PARAMETER;
    *protocolstatus = STATUS_NOT_IMPLEMENTED;
    return STATUS_SUCCESS;
}

} // extern "C"
