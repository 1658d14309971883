// The strings audit records give access rights and privileges: each right a parameter-message
// reference "%%<number>" by subsystem and object type, each privilege its name.
#include <stdio.h>
#include <string.h>

#include "core/alloc.h"
#include "secstore/audit.h"

namespace {

// Turns access masks and privilege sets into the text that audit records carry. Six of the upper
// mask bits map through a fixed list, while the low 16 need a base number found by subsystem and
// then object type, with a default base when the search fails. Privileges are looked up by LUID.
// Both string builders hand back either a constant dash that must not be freed or a heap text that
// the caller frees, as their flag says.
struct ObjectType {
    const char *name;
    uint32_t base;
};
struct Subsystem {
    const char *name;
    const ObjectType *types;
    int count;
};

const ObjectType kLsa[] = {{"PolicyObject", 5632},
                           {"SecretObject", 5648},
                           {"TrustedDomainObject", 5664},
                           {"UserAccountObject", 5680}};
const ObjectType kSpooler[] = {{"Document", 6944}, {"Printer", 6928}, {"Server", 6912}};
const ObjectType kSecurity[] = {{"Device", 4352},       {"Directory", 4368}, {"Event", 4384},
                                {"EventPair", 4400},    {"File", 4416},      {"Key", 4432},
                                {"Mutant", 4448},       {"Port", 4464},      {"Process", 4480},
                                {"Profile", 4496},      {"Section", 4512},   {"Semaphore", 4528},
                                {"SymbolicLink", 4544}, {"Thread", 4560},    {"Timer", 4576},
                                {"Token", 4592},        {"Type", 4608}};
const ObjectType kSam[] = {{"SAM_SERVER", 5376},
                           {"SAM_DOMAIN", 5392},
                           {"SAM_GROUP", 5408},
                           {"SAM_ALIAS", 5424},
                           {"SAM_USER", 5440}};
const ObjectType kScm[] = {{"SC_MANAGER", 7168}, {"SERVICE Object", 7184}};
const ObjectType kNetDde[] = {{"DDE Share", 7424}};
const ObjectType kUser32[] = {{"WindowStation", 6656}, {"Desktop", 6672}};

#define ROW(n, t)                                                                                  \
    { n, t, int(sizeof t / sizeof t[0]) }
// Order matters because the first row that agrees is taken: Security must stay ahead of Security
// Account Manager, and likewise Event ahead of EventPair in the table above.
const Subsystem kSecurityObjs[] = {ROW("LSA", kLsa),
                                   ROW("Spooler", kSpooler),
                                   ROW("Security", kSecurity),
                                   ROW("Security Account Manager", kSam),
                                   ROW("SC Manager Audit", kScm),
                                   ROW("NetDDE Audit", kNetDde),
                                   ROW("USER32", kUser32)};
#undef ROW

// The position gives the message number: entry i is 1537 + i, so 0x20000 is 1538 and 0x1000000 is
// 1542.
const uint32_t kStandardBits[6] = {0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x1000000};
constexpr uint32_t kDefaultBase = 1552;

// Texts of 1537-1542 and of the default object rights 1552-1567, built once.
char standard_text[6][12];
char default_text[16][12];

// The given name agrees with the table text over the name's length.
bool prefix_match(const char *table, const MBSCHAR_STRING *name) {
    // A shortened name matches too, and an empty one matches the first row it meets; a name longer
    // than the table's does not.
    if (!name || !name->Buffer)
        return name && name->Length == 0;
    size_t n = strnlen(name->Buffer, name->Length);
    return strncmp(table, name->Buffer, n) == 0;
}

// The name of the privilege table's row with this LUID, "?" when no row has it.
const char *privilege_name(LUID luid) {
    int i = LuidPrivilegeToIndex(luid);
    return i < 0 || !SePrivileges[i].Name[0] ? "?" : SePrivileges[i].Name;
}

void append(char *out, size_t *pos, size_t cap, const char *text) {
    size_t n = strlen(text);
    // Cuts the text to fit so that the NUL has a place; *pos must be below cap on entry.
    if (*pos + n >= cap)
        n = cap - 1 - *pos;
    memcpy(out + *pos, text, n);
    *pos += n;
    out[*pos] = 0;
}

} // namespace

extern "C" {

NTSTATUS LsapAdtObjsInitialize(void) {
    // Keeps going after a failure and returns the first error.
    NTSTATUS first = 0;
    for (int i = 0; i < 6; i++) {
        MBSCHAR_STRING s = {0, sizeof standard_text[i], standard_text[i]};
        NTSTATUS st = RtlIntegerToMbsCharString(1537 + i, 10, &s);
        if (st && !first)
            first = st;
    }
    for (int i = 0; i < 16; i++) {
        MBSCHAR_STRING s = {0, sizeof default_text[i], default_text[i]};
        NTSTATUS st = RtlIntegerToMbsCharString(kDefaultBase + i, 10, &s);
        if (st && !first)
            first = st;
    }
    return first;
}

NTSTATUS LsapAdtBuildAccessesString(const MBSCHAR_STRING *subsystem,
                                    const MBSCHAR_STRING *object_type, ACCESS_MASK mask,
                                    MBSCHAR_STRING *out, BOOLEAN *free_it) {
    if (mask == 0) {
        RtlInitMbsCharString(out, "-");
        *free_it = 0;
        return 0;
    }
    // Each set bit gets 21 bytes, more than the 10 that a four-digit reference takes with its
    // separators. Bits without a text, such as 0x10000000, count here too; alone they give an
    // empty text that is still on the heap.
    uint32_t bits = uint32_t(__builtin_popcount(mask));
    size_t cap = size_t(bits) * 21 + 1;
    char *text = (char *)lmmalloc(cap);
    if (!text)
        return 0xC0000017u;
    text[0] = 0;
    size_t pos = 0;
    char num[16];
    for (int i = 0; i < 6; i++)
        if (mask & kStandardBits[i]) {
            snprintf(num, sizeof num, "%%%%%u\r\n\t\t", 1537u + unsigned(i));
            append(text, &pos, cap, num);
        }
    if (mask & 0xFFFF) {
        uint32_t base = kDefaultBase;
        // An unknown subsystem, or a known one without the type, keeps the default base: bit 2
        // then gives 1554, whereas bit 3 of a Spooler Printer gives 6928 + 3 = 6931.
        for (const Subsystem &s : kSecurityObjs) {
            if (!prefix_match(s.name, subsystem))
                continue;
            for (int t = 0; t < s.count; t++)
                if (prefix_match(s.types[t].name, object_type)) {
                    base = s.types[t].base;
                    break;
                }
            break;
        }
        for (uint32_t bit = 0; bit < 16; bit++)
            if (mask & (1u << bit)) {
                snprintf(num, sizeof num, "%%%%%u\r\n\t\t", base + bit);
                append(text, &pos, cap, num);
            }
    }
    out->Buffer = text;
    out->Length = uint16_t(pos);
    out->MaximumLength = uint16_t(cap > 0xFFFF ? 0xFFFF : cap);
    *free_it = 1;
    return 0;
}

NTSTATUS LsapBuildPrivilegeAuditString(const PRIVILEGE_SET *privileges, MBSCHAR_STRING *out,
                                       BOOLEAN *free_it) {
    if (!privileges || privileges->PrivilegeCount == 0) {
        RtlInitMbsCharString(out, "-");
        *free_it = 0;
        return 0;
    }
    static const char kSeparator[] = "\r\n\t\t\t";
    uint32_t count = privileges->PrivilegeCount;
    const LUID_AND_ATTRIBUTES *p = privileges->Privilege;
    // Measured with the same names that the second loop appends, so nothing gets cut.
    // SeBackupPrivilege and an unknown privilege need 17 + 5 + 1 characters and the NUL, 24 bytes.
    size_t size = 1;
    for (uint32_t i = 0; i < count; i++) {
        const char *name = privilege_name(p[i].Luid);
        size += strlen(name) + (i ? sizeof kSeparator - 1 : 0);
    }
    // Length and MaximumLength are 16-bit, so a longer text is refused rather than truncated.
    if (size > 0xFFFF)
        return 0xC000000Du;
    char *text = (char *)lmmalloc(size);
    if (!text)
        return 0xC0000017u;
    size_t pos = 0;
    text[0] = 0;
    for (uint32_t i = 0; i < count; i++) {
        // The separator goes between names and not after the last, unlike the access text, where
        // each entry ends with one.
        if (i)
            append(text, &pos, size, kSeparator);
        append(text, &pos, size, privilege_name(p[i].Luid));
    }
    out->Buffer = text;
    out->Length = uint16_t(pos);
    out->MaximumLength = uint16_t(size);
    *free_it = 1;
    return 0;
}

} // extern "C"
