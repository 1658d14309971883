// Access checks of the SAM objects: the generic mapping of each kind of handle, the check of a
// desired access against an object's stored descriptor for the caller of the current request,
// the descriptors of new users, groups and aliases, and the session key of the caller.
#include <string.h>

#include "core/debug.h"
#include "lsap.h"
#include "secstore/audit.h"

namespace ledger {

namespace {

const GENERIC_MAPPING kServer = {0x20010, 0x2000E, 0x20021, 0xF003F};
const GENERIC_MAPPING kDomain = {0x20084, 0x2047A, 0x20301, 0xF07FF};
const GENERIC_MAPPING kGroup = {0x20010, 0x2000E, 0x20001, 0xF001F};
const GENERIC_MAPPING kAlias = {0x20004, 0x20013, 0x20008, 0xF001F};
const GENERIC_MAPPING kUser = {0x2031A, 0x20044, 0x20041, 0xF07FF};
const GENERIC_MAPPING kPolicy = {0x20006, 0x207F8, 0x20801, 0xF0FFF};
const GENERIC_MAPPING kAccount = {0x20001, 0x2000E, 0x20000, 0xF000F};
const GENERIC_MAPPING kTrust = {0x20001, 0x20014, 0x2000A, 0xF001F};
const GENERIC_MAPPING kSecret = {0x20002, 0x20001, 0x20000, 0xF0003};

SUBJECT_CONTEXT *caller() {
    return AdtCurrentSubject();
}

} // namespace

const GENERIC_MAPPING *mapping_of(uint32_t kind) {
    switch (kind) {
    case HANDLE_SERVER:
        return &kServer;
    case HANDLE_DOMAIN:
        return &kDomain;
    case HANDLE_GROUP:
        return &kGroup;
    case HANDLE_ALIAS:
        return &kAlias;
    case HANDLE_USER:
        return &kUser;
    case HANDLE_POLICY:
        return &kPolicy;
    case HANDLE_ACCOUNT:
        return &kAccount;
    case HANDLE_TRUST:
        return &kTrust;
    case HANDLE_SECRET:
        return &kSecret;
    }
    return &kServer;
}

bool caller_is_system() {
    SUBJECT_CONTEXT *s = caller();
    return s == &SeSystemSubject || (s && s->Token && s->Token == SeSystemToken);
}

bool caller_is_anonymous() {
    SUBJECT_CONTEXT *s = caller();
    if (!s || !s->Token || !s->Token->Sids)
        return true;
    return SeAnonymousSid && RtlEqualSid(s->Token->Sids[0].Sid, SeAnonymousSid);
}

NTSTATUS access_check(uint32_t kind, const Bytes &sd, uint32_t desired, uint32_t *granted) {
    const GENERIC_MAPPING *map = mapping_of(kind);
    uint32_t want = desired;
    RtlMapGenericMask(&want, map);
    if (caller_is_system()) {
        if (want & SAM_MAXIMUM_ALLOWED)
            want = (want & ~SAM_MAXIMUM_ALLOWED) | map->GenericAll;
        *granted = want;
        return 0;
    }
    if (sd.empty() || !RtlValidSecurityDescriptor((PSECURITY_DESCRIPTOR)sd.data()))
        return kAccessDenied;
    // The check works on a copy: the stored descriptor is only read.
    Bytes copy = sd;
    ACCESS_MASK g = 0;
    NTSTATUS st = 0;
    if (!SeAccessCheck(nullptr, (PSECURITY_DESCRIPTOR)copy.data(), caller(), want, 0, map, &g,
                       &st)) {
        *granted = 0;
        return st == kPrivilegeNotHeld ? st : kAccessDenied;
    }
    *granted = g;
    return 0;
}

NTSTATUS new_object_sd(uint32_t type, uint32_t domain, uint32_t rid, Bytes &out) {
    Bytes world = sid_bytes(SeWorldSid), admins = sid_bytes(SeAliasAdminsSid);
    Bytes operators = sid_bytes(is_controller() ? SeAliasAccountOpsSid : SeAliasPowerUsersSid);
    switch (type) {
    case SampUserObjectType:
        return build_sd({{world, 0x2035B},
                         {admins, 0xF07FF},
                         {operators, 0xF07FF},
                         {sid_with_rid(domain_sid(domain), rid), 0x20044}},
                        kUser, true, out);
    case SampGroupObjectType:
        return build_sd({{world, 0x20011}, {admins, 0xF001F}, {operators, 0xF001F}}, kGroup, true,
                        out);
    case SampAliasObjectType:
        return build_sd({{world, 0x2000C},
                         {admins, 0xF001F},
                         {sid_bytes(SeAliasAccountOpsSid), 0xF001F},
                         {sid_bytes(SeAliasPowerUsersSid), 0xF001F}},
                        kAlias, true, out);
    }
    return kInvalidParameter;
}

} // namespace ledger

using namespace ledger;

extern "C" NTSTATUS SystemFunction029(uint8_t key[16]) {
    SUBJECT_CONTEXT *s = AdtCurrentSubject();
    if (!key || !s || s == &SeSystemSubject || !s->Token)
        return kUnsuccessful;
    static const uint8_t zero[16] = {};
    if (memcmp(s->Token->UserSessionKey, zero, 16) == 0)
        return kUnsuccessful;
    memcpy(key, s->Token->UserSessionKey, 16);
    return 0;
}
