// Text forms for the administration tools: access masks and ACE flags as letters, SIDs as
// "S-" strings or by their well-known names, and SID dumps for diagnostics.
#include <string.h>

#include "secpriv.h"
#include "secstore/security.h"

using namespace sec;

extern "C" {

const MASK_CHAR AccessData[] = {
    {0x1, 'r', "file read"},
    {0x2, 'w', "file write"},
    {0x4, 'a', "file append"},
    {0x20, 'x', "file execute"},
    {0x40, 'd', "delete children"},
    {0x8, 'g', "get file extended attribute"},
    {0x10, 's', "set file extended attribute"},
    {0x80, 'G', "get file attributes"},
    {0x100, 'S', "set file attributes"},
    {0x10000, 'D', "delete"},
    {0x20000, 'c', "read control"},
    {0x40000, 'p', "write DAC"},
    {0x80000, 'o', "write owner"},
    {0x100000, 'Y', "synchronize"},
    {0, 0, nullptr},
};

const MASK_CHAR AceFlagData[] = {
    {0x1, 'o', "object inherit"},
    {0x2, 'c', "container inherit"},
    {0x4, 'n', "no propagate inherit"},
    {0x8, 'i', "inherit only"},
    {0, 0, nullptr},
};

} // extern "C"

namespace {

struct KnownSid {
    const char *name;
    PSID *sid;
};
const KnownSid kKnown[] = {
    {"NULL SID", &SeNullSid},
    {"WORLD", &SeWorldSid},
    {"AUTHENTICATED-USERS", &SeAuthUsersSid},
    {"LOCAL", &SeLocalSid},
    {"CREATOR-OWNER", &SeCreatorOwnerSid},
    {"CREATOR-GROUP", &SeCreatorGroupSid},
    {"NT-AUTHORITY", &SeNtAuthoritySid},
    {"DIALUP", &SeDialupSid},
    {"NETWORK", &SeNetworkSid},
    {"BATCH", &SeBatchSid},
    {"INTERACTIVE", &SeInteractiveSid},
    {"SERVICE", &SeServiceSid},
    {"LOCAL-SYSTEM", &SeLocalSystemSid},
    {"ANONYMOUS", &SeAnonymousSid},
    {"ADMINISTRATORS", &SeAliasAdminsSid},
    {"USERS", &SeAliasUsersSid},
    {"GUEST", &SeAliasGuestsSid},
    {"POWER-USER", &SeAliasPowerUsersSid},
    {"ACCOUNT-OPERATOR", &SeAliasAccountOpsSid},
    {"SYSTEM-OPERATOR", &SeAliasSystemOpsSid},
    {"PRINT-OPERATOR", &SeAliasPrintOpsSid},
    {"BACKUP-OPERATOR", &SeAliasBackupOpsSid},
    {"LOGON", &SeLogonSid},
};

void print_sid(FILE *stream, PSID sid, bool raw) {
    const uint8_t *s = bytes(sid);
    fprintf(stream, "S-%u-", (unsigned)s[0]);
    const uint8_t *a = s + 2;
    if (a[0] == 0 && a[1] == 0)
        fprintf(stream, "%u",
                (unsigned)a[2] << 24 | (unsigned)a[3] << 16 | (unsigned)a[4] << 8 | a[5]);
    else
        fprintf(stream, "0x%02hx%02hx%02hx%02hx%02hx%02hx", (unsigned short)a[0],
                (unsigned short)a[1], (unsigned short)a[2], (unsigned short)a[3],
                (unsigned short)a[4], (unsigned short)a[5]);
    for (uint32_t i = 0; i < s[1]; i++) {
        fprintf(stream, "-%u", ld32(s + 8 + 4 * i));
        if (raw && (i + 1) % 6 == 0)
            fprintf(stream, "\n     ");
    }
}

} // namespace

extern "C" {

void DisplayCharsFromMask(FILE *stream, ACCESS_MASK mask, const MASK_CHAR *table) {
    for (const MASK_CHAR *row = table; row->Mask; row++)
        fputc((mask & row->Mask) ? row->Letter : '-', stream);
}

void DisplayAccessMask(FILE *stream, ACCESS_MASK mask) {
    DisplayCharsFromMask(stream, mask, AccessData);
}

void DisplayAceFlags(FILE *stream, uint32_t flags) {
    DisplayCharsFromMask(stream, flags, AceFlagData);
}

void DisplayMaskHelp(FILE *stream, const MASK_CHAR *table, const char *title) {
    if (title)
        fprintf(stream, "%s: valid characters:\n", title);
    for (const MASK_CHAR *row = table; row->Mask; row++)
        fprintf(stream, "\t%c\t%s\n", row->Letter, row->Description);
}

NTSTATUS ParseMask(const char *text, const MASK_CHAR *table, ACCESS_MASK *mask) {
    *mask = 0;
    for (const char *c = text ? text : ""; *c; c++) {
        const MASK_CHAR *row = table;
        while (row->Mask && row->Letter != *c)
            row++;
        if (!row->Mask) {
            DisplayMaskHelp(stderr, table, "Invalid Access Mask string.");
            return STATUS_INVALID_PARAMETER;
        }
        *mask |= row->Mask;
    }
    return STATUS_SUCCESS;
}

void DisplaySid(FILE *stream, PSID sid) {
    if (!sid)
        return;
    print_sid(stream, sid, false);
}

void DisplayNameFromSid(FILE *stream, PSID sid, BOOLEAN newline) {
    DisplaySid(stream, sid);
    if (newline)
        fputc('\n', stream);
}

void SepRawDumpSidToFile(FILE *stream, PSID sid) {
    if (!stream)
        return;
    if (!sid) {
        fprintf(stream, "Sid is NULL\n");
        return;
    }
    print_sid(stream, sid, true);
}

const char *SepSidTranslation(PSID sid) {
    for (const KnownSid &k : kKnown)
        if (*k.sid && RtlEqualSid(*k.sid, sid))
            return k.name;
    return "";
}

void SepDumpSidToFile(FILE *stream, PSID sid) {
    if (!stream)
        return;
    if (!sid) {
        fprintf(stream, "Sid is NULL\n");
        return;
    }
    fprintf(stream, "%s   ", SepSidTranslation(sid));
    SepRawDumpSidToFile(stream, sid);
    fputc('\n', stream);
}

NTSTATUS ParseStringToSid(const char *name, PSID *sid) {
    SepLoadSidNames();
    const struct {
        const char *const *text;
        PSID *sid;
    } names[] = {
        {&pSidNameNull, &SeNullSid},
        {&pSidNameWorld, &SeWorldSid},
        {&pSidNameAuthUsers, &SeAuthUsersSid},
        {&pSidNameLocal, &SeLocalSid},
        {&pSidNameCreatorOwner, &SeCreatorOwnerSid},
        {&pSidNameCreatorGroup, &SeCreatorGroupSid},
        {&pSidNameNtAuthority, &SeNtAuthoritySid},
        {&pSidNameDialup, &SeDialupSid},
        {&pSidNameNetwork, &SeNetworkSid},
        {&pSidNameBatch, &SeBatchSid},
        {&pSidNameInteractive, &SeInteractiveSid},
        {&pSidNameService, &SeServiceSid},
        {&pSidNameSystem, &SeLocalSystemSid},
        {&pSidNameAnonymous, &SeAnonymousSid},
    };
    static const char *const aliases[] = {"AliasAdmins",     "AliasGuests",    "AliasPowerUsers",
                                          "AliasAccountOps", "AliasSystemOps", "AliasPrintOps",
                                          "AliasBackupOps"};
    PSID *alias_sids[] = {&SeAliasAdminsSid,     &SeAliasGuestsSid,    &SeAliasPowerUsersSid,
                          &SeAliasAccountOpsSid, &SeAliasSystemOpsSid, &SeAliasPrintOpsSid,
                          &SeAliasBackupOpsSid};
    if (name) {
        for (const auto &n : names)
            if (*n.text && strcmp(name, *n.text) == 0) {
                *sid = *n.sid;
                return STATUS_SUCCESS;
            }
        for (size_t i = 0; i < sizeof aliases / sizeof aliases[0]; i++)
            if (strcmp(name, aliases[i]) == 0) {
                *sid = *alias_sids[i];
                return STATUS_SUCCESS;
            }
    }
    *sid = SeNullSid;
    return STATUS_NONE_MAPPED;
}

void SepDumpAccessMask(ACCESS_MASK) {}
void SepDumpGenericMapping(const GENERIC_MAPPING *) {}
void SepDumpSecurityInformation(uint32_t) {}
void SepDumpSecurityDescriptor(PSECURITY_DESCRIPTOR, const char *) {}
void SepPrintAcl(PACL) {}
void SepPrintSid(PSID) {}
void SepDumpToken(SECURITY_TOKEN *) {}

} // extern "C"
