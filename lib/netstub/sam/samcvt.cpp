// The SAM information records between their local and wire forms, in place, field by field as
// each class's record lists them.
#include "netstub/samcvt.h"

#include <string.h>

#include <initializer_list>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "ledger/sam.h"

namespace {

constexpr NTSTATUS kInvalidParameter = 0xC000000D;
constexpr NTSTATUS kNoMemory = 0xC000009A;
constexpr NTSTATUS kInvalidSecurityDescr = 0xC0000079;

// Times: the first pair for the password ages, the domain logoff, the creation times and the
// user expiry, the second for every other time. Both have the same effect.
void export_time(OLD_LARGE_INTEGER *t) {
    NtExportTime_tToVorOldLargeIntegerInPlace(t);
}
void import_time(OLD_LARGE_INTEGER *t) {
    NtImportVorOldLargeIntegerToTime_tInPlace(t);
}
void export_large_time(OLD_LARGE_INTEGER *t) {
    NtExportTime_tToVorLargeIntegerInPlace(t);
}
void import_large_time(OLD_LARGE_INTEGER *t) {
    NtImportVorLargeIntegerToTime_tInPlace(t);
}

// A status variable that keeps the last failure.
struct Result {
    NTSTATUS status = 0;
    void operator()(NTSTATUS s) {
        if (s)
            status = s;
    }
};

void ex(MBSCHAR_STRING &s, Result &r, uint8_t free_flag) {
    Export_MBSCHAR_STRING(&s, &r.status, free_flag);
}
void im(MBSCHAR_STRING &s, Result &r) {
    Import_MBSCHAR_STRING(&s, &r.status);
}

void free_old(void *old, uint16_t max, uint8_t free_flag) {
    if (free_flag && old && max != 0)
        lmfree(old);
}

// The classes of records with strings: export and import share the field lists.
template <class Str, class Time>
void user_fields(uint32_t c, VOR_SAMPR_USER_INFO_BUFFER *b, Str str, Time time) {
    switch (c) {
    case 1:
        str(b->General.UserName);
        str(b->General.FullName);
        str(b->General.AdminComment);
        str(b->General.UserComment);
        break;
    case 2:
        str(b->Preferences.UserComment);
        str(b->Preferences.Reserved1);
        break;
    case 3: {
        SAMPR_USER_LOGON_INFORMATION &l = b->Logon;
        str(l.UserName);
        str(l.FullName);
        str(l.HomeDirectory);
        str(l.HomeDirectoryDrive);
        str(l.ScriptPath);
        str(l.ProfilePath);
        str(l.WorkStations);
        time(&l.LastLogon, false);
        time(&l.LastLogoff, false);
        time(&l.PasswordLastSet, false);
        time(&l.PasswordCanChange, false);
        time(&l.PasswordMustChange, false);
        break;
    }
    case 5: {
        SAMPR_USER_ACCOUNT_INFORMATION &a = b->Account;
        str(a.UserName);
        str(a.FullName);
        str(a.HomeDirectory);
        str(a.HomeDirectoryDrive);
        str(a.ScriptPath);
        str(a.ProfilePath);
        str(a.AdminComment);
        str(a.WorkStations);
        time(&a.LastLogon, false);
        time(&a.LastLogoff, false);
        time(&a.PasswordLastSet, false);
        time(&a.AccountExpires, false);
        break;
    }
    case 6:
        str(b->Name.UserName);
        str(b->Name.FullName);
        break;
    case 7:
        str(b->AccountName);
        break;
    case 8:
        str(b->FullName);
        break;
    case 10:
        str(b->Home.HomeDirectory);
        str(b->Home.HomeDirectoryDrive);
        break;
    case 11:
        str(b->Script);
        break;
    case 12:
        str(b->Profile);
        break;
    case 13:
        str(b->AdminComment);
        break;
    case 14:
        str(b->WorkStations);
        break;
    case 17:
        time(&b->Expires, true);
        break;
    case 19:
        time(&b->Internal2.LastLogon, false);
        time(&b->Internal2.LastLogoff, false);
        break;
    default:
        break;
    }
}

template <class Str> void display_entries(uint32_t c, VOR_SAMPR_DISPLAY_INFO_BUFFER *d, Str str) {
    if (!d || !d->Buffer)
        return;
    for (uint32_t i = 0; i < d->EntriesRead; i++) {
        switch (c) {
        case 1: {
            SAMPR_DOMAIN_DISPLAY_USER &e = static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(d->Buffer)[i];
            str(e.AccountName);
            str(e.AdminComment);
            str(e.FullName);
            break;
        }
        case 2: {
            SAMPR_DOMAIN_DISPLAY_MACHINE &e =
                static_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(d->Buffer)[i];
            str(e.AccountName);
            str(e.AdminComment);
            break;
        }
        case 3: {
            SAMPR_DOMAIN_DISPLAY_GROUP &e = static_cast<SAMPR_DOMAIN_DISPLAY_GROUP *>(d->Buffer)[i];
            str(e.AccountName);
            str(e.AdminComment);
            break;
        }
        default:
            return;
        }
    }
}

// The record size of each class, for the duplicates.
size_t domain_record_size(uint32_t c) {
    switch (c) {
    case 1:
        return sizeof(VOR_SAMPR_DOMAIN_PASSWORD_INFORMATION);
    case 2:
        return sizeof(VOR_SAMPR_DOMAIN_GENERAL_INFORMATION);
    case 3:
        return sizeof(OLD_LARGE_INTEGER);
    case 4:
    case 5:
    case 6:
        return sizeof(MBSCHAR_STRING);
    case 7:
    case 9:
        return sizeof(uint32_t);
    case 8:
        return sizeof(VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION);
    case 11:
        return sizeof(VOR_SAMPR_DOMAIN_GENERAL_INFORMATION2);
    case 12:
        return sizeof(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION);
    case 13:
        return sizeof(VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION2);
    default:
        return 0;
    }
}

size_t user_record_size(uint32_t c) {
    switch (c) {
    case 1:
        return sizeof(SAMPR_USER_GENERAL_INFORMATION);
    case 2:
        return sizeof(SAMPR_USER_PREFERENCES_INFORMATION);
    case 3:
        return sizeof(SAMPR_USER_LOGON_INFORMATION);
    case 4:
        return sizeof(SAMPR_LOGON_HOURS);
    case 5:
        return sizeof(SAMPR_USER_ACCOUNT_INFORMATION);
    case 6:
        return sizeof(SAMPR_USER_NAME_INFORMATION);
    case 7:
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 20:
        return sizeof(MBSCHAR_STRING);
    case 9:
    case 16:
        return sizeof(uint32_t);
    case 10:
        return sizeof(SAMPR_USER_HOME_INFORMATION);
    case 15:
    case 25:
        return sizeof(SAMPR_USER_SET_PASSWORD_INFORMATION);
    case 17:
        return sizeof(OLD_LARGE_INTEGER);
    case 18:
        return sizeof(SAMPR_USER_INTERNAL1_INFORMATION);
    case 19:
        return sizeof(SAMPR_USER_INTERNAL2_INFORMATION);
    case 21:
        return sizeof(VOR_SAMPR_USER_ALL_INFORMATION);
    case 22:
        return sizeof(VOR_SAMPR_USER_INTERNAL3_INFORMATION);
    case 23:
        return sizeof(VOR_SAMPR_USER_INTERNAL4_INFORMATION);
    case 24:
        return sizeof(SAMPR_USER_INTERNAL5_INFORMATION);
    default:
        return 0;
    }
}

// A duplicate block holds the copy and, behind it, the record as the caller gave it: what the
// export left unchanged still belongs to the caller and is cleared before the free.
template <class U> NTSTATUS duplicate(U **record, size_t size) {
    U *copy = static_cast<U *>(lmcalloc(2, sizeof(U)));
    if (!copy)
        return kNoMemory;
    if (size && *record) {
        memcpy(copy, *record, size);
        memcpy(copy + 1, *record, size);
    }
    *record = copy;
    return 0;
}

template <class U> void clear_shared(U *dup, size_t size) {
    auto *d = reinterpret_cast<unsigned char *>(dup);
    const auto *orig = reinterpret_cast<const unsigned char *>(dup + 1);
    for (size_t at = 0; at + sizeof(void *) <= size; at += alignof(void *))
        if (memcmp(d + at, orig + at, sizeof(void *)) == 0)
            memset(d + at, 0, sizeof(void *));
}

} // namespace

extern "C" {

void Export_MBSCHAR_STRING(MBSCHAR_STRING *s, NTSTATUS *status, uint8_t free_flag) {
    if (!s)
        return;
    if (s->MaximumLength < s->Length) {
        *status = kInvalidParameter;
        return;
    }
    if (s->Length != 0 && !s->Buffer) {
        *status = kInvalidParameter;
        return;
    }
    if (s->Length == 0) {
        free_old(s->Buffer, s->MaximumLength, free_flag);
        s->MaximumLength = 0;
        s->Buffer = nullptr;
        return;
    }
    // The doubled maximum still fits the 16-bit field: a text that needs more does not fit.
    uint32_t size = 2u * s->MaximumLength;
    if (size > 0xFFFE)
        size = 0xFFFE;
    auto *out = static_cast<uint16_t *>(lmcalloc(1, size));
    if (!out) {
        *status = kNoMemory;
        return;
    }
    // Exactly Length bytes: a counted string need not end in a NUL within its buffer.
    uint32_t bytes = 0;
    NTSTATUS st = NtFixedMbsBufferToUnicodeBuffer(s->Buffer, s->Length, out, size, &bytes, 0);
    if (st) {
        lmfree(out);
        *status = st;
        return;
    }
    free_old(s->Buffer, s->MaximumLength, free_flag);
    s->Length = (uint16_t)bytes;
    s->MaximumLength = (uint16_t)size;
    s->Buffer = reinterpret_cast<char *>(out);
}

void Import_MBSCHAR_STRING(MBSCHAR_STRING *s, NTSTATUS *status) {
    if (!s)
        return;
    // A length without text (a null Buffer) is refused: the managers read Length bytes of it.
    if (s->Length != 0 && !s->Buffer) {
        *status = kInvalidParameter;
        return;
    }
    if (NtImportUnicodeToMbsInPlace(reinterpret_cast<UNICODE_STRING *>(s)) != 0)
        *status = kNoMemory;
}

void Export_SAMPR_SR_SECURITY_DESCRIPTOR(SAMPR_SR_SECURITY_DESCRIPTOR *sd, NTSTATUS *status,
                                         uint8_t free_flag) {
    if (!sd)
        return;
    if (sd->Length == 0 || !sd->SecurityDescriptor) {
        if (free_flag && sd->SecurityDescriptor)
            lmfree(sd->SecurityDescriptor);
        sd->Length = 0;
        sd->SecurityDescriptor = nullptr;
        return;
    }
    auto *copy = static_cast<uint8_t *>(lmcalloc(1, sd->Length));
    if (!copy) {
        *status = kNoMemory;
        return;
    }
    memcpy(copy, sd->SecurityDescriptor, sd->Length);
    NtExportSecurityDescriptorInPlace(copy);
    if (free_flag)
        lmfree(sd->SecurityDescriptor);
    sd->SecurityDescriptor = copy;
}

NTSTATUS AdjustExportImportParameters(MBSCHAR_STRING *p, uint8_t free_flag) {
    if (!p)
        return 0;
    uint32_t even = (p->Length + 1u) & ~1u;
    if (even > 0xFFFF || (p->Length && !p->Buffer))
        return kInvalidParameter;
    auto *copy = static_cast<char *>(lmcalloc(1, even + 1));
    if (!copy)
        return kNoMemory;
    if (p->Length && p->Buffer)
        memcpy(copy, p->Buffer, p->Length);
    free_old(p->Buffer, 1, free_flag);
    p->Length = (uint16_t)even;
    p->Buffer = copy;
    return 0;
}

NTSTATUS Export_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(VOR_SAMPR_DOMAIN_GENERAL_INFORMATION *g,
                                                     uint8_t free_flag) {
    Result r;
    export_time(&g->ForceLogoff);
    ex(g->OemInformation, r, free_flag);
    ex(g->DomainName, r, free_flag);
    ex(g->ReplicaSource, r, free_flag);
    return r.status;
}

NTSTATUS Import_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(VOR_SAMPR_DOMAIN_GENERAL_INFORMATION *g) {
    Result r;
    import_time(&g->ForceLogoff);
    im(g->OemInformation, r);
    im(g->DomainName, r);
    im(g->ReplicaSource, r);
    return r.status;
}

void Export_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *l) {
    export_time(&l->LockoutDuration);
    export_time(&l->LockoutObservationWindow);
}

void Import_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *l) {
    import_time(&l->LockoutDuration);
    import_time(&l->LockoutObservationWindow);
}

NTSTATUS Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t c, VOR_SAMPR_DOMAIN_INFO_BUFFER *b,
                                             uint8_t free_flag) {
    if (!b)
        return 0;
    Result r;
    switch (c) {
    case 1:
        export_large_time(&b->Password.MaxPasswordAge);
        export_large_time(&b->Password.MinPasswordAge);
        break;
    case 2:
        r(Export_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(&b->General, free_flag));
        break;
    case 3:
        export_large_time(&b->Logoff);
        break;
    case 4:
        ex(b->Oem, r, free_flag);
        break;
    case 5:
        ex(b->Name, r, free_flag);
        break;
    case 6:
        ex(b->Replication, r, free_flag);
        break;
    case 8:
        export_large_time(&b->Modified.CreationTime);
        break;
    case 11:
        r(Export_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(&b->General2.I1, free_flag));
        export_time(&b->General2.LockoutDuration);
        export_time(&b->General2.LockoutObservationWindow);
        break;
    case 12:
        Export_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(&b->Lockout);
        break;
    case 13:
        export_large_time(&b->Modified2.CreationTime);
        break;
    default:
        break;
    }
    return r.status;
}

NTSTATUS Import_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t c, VOR_SAMPR_DOMAIN_INFO_BUFFER *b) {
    if (!b)
        return 0;
    Result r;
    switch (c) {
    case 1:
        import_large_time(&b->Password.MaxPasswordAge);
        import_large_time(&b->Password.MinPasswordAge);
        break;
    case 2:
        r(Import_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(&b->General));
        break;
    case 3:
        import_large_time(&b->Logoff);
        break;
    case 4:
        im(b->Oem, r);
        break;
    case 5:
        im(b->Name, r);
        break;
    case 6:
        im(b->Replication, r);
        break;
    case 8:
        import_large_time(&b->Modified.CreationTime);
        break;
    case 11:
        r(Import_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(&b->General2.I1));
        import_time(&b->General2.LockoutDuration);
        import_time(&b->General2.LockoutObservationWindow);
        break;
    case 12:
        Import_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(&b->Lockout);
        break;
    case 13:
        import_large_time(&b->Modified2.CreationTime);
        break;
    default:
        break;
    }
    return r.status;
}

NTSTATUS Export_VOR_SAMPR_USER_ALL_INFORMATION(VOR_SAMPR_USER_ALL_INFORMATION *a,
                                               uint8_t free_flag) {
    Result r;
    for (OLD_LARGE_INTEGER *t : {&a->LastLogon, &a->LastLogoff, &a->PasswordLastSet,
                                 &a->AccountExpires, &a->PasswordCanChange, &a->PasswordMustChange})
        export_time(t);
    for (MBSCHAR_STRING *s :
         {&a->UserName, &a->FullName, &a->HomeDirectory, &a->HomeDirectoryDrive, &a->ScriptPath,
          &a->ProfilePath, &a->AdminComment, &a->WorkStations, &a->UserComment})
        ex(*s, r, free_flag);
    r(AdjustExportImportParameters(&a->Parameters, free_flag));
    if (!(a->WhichFields & USER_ALL_OWFPASSWORD))
        ex(a->NtOwfPassword, r, free_flag);
    ex(a->PrivateData, r, free_flag);
    Export_SAMPR_SR_SECURITY_DESCRIPTOR(&a->SecurityDescriptor, &r.status, free_flag);
    return r.status;
}

NTSTATUS Import_VOR_SAMPR_USER_ALL_INFORMATION(VOR_SAMPR_USER_ALL_INFORMATION *a) {
    Result r;
    for (OLD_LARGE_INTEGER *t : {&a->LastLogon, &a->LastLogoff, &a->PasswordLastSet,
                                 &a->AccountExpires, &a->PasswordCanChange, &a->PasswordMustChange})
        import_time(t);
    for (MBSCHAR_STRING *s :
         {&a->UserName, &a->FullName, &a->HomeDirectory, &a->HomeDirectoryDrive, &a->ScriptPath,
          &a->ProfilePath, &a->AdminComment, &a->WorkStations, &a->UserComment})
        im(*s, r);
    im(a->PrivateData, r);
    if (a->WhichFields & USER_ALL_SECURITYDESCRIPTOR) {
        // The received length bounds the descriptor before anything reads it.
        SAMPR_SR_SECURITY_DESCRIPTOR &sd = a->SecurityDescriptor;
        if (!sd.SecurityDescriptor ||
            !RtlValidSelfRelativeSDLength(sd.SecurityDescriptor, sd.Length) ||
            NtImportSecurityDescriptorInPlace(sd.SecurityDescriptor) != 0)
            r(kInvalidSecurityDescr);
    }
    return r.status;
}

NTSTATUS Export_VOR_SAMPR_USER_INFO_BUFFER(uint32_t c, VOR_SAMPR_USER_INFO_BUFFER *b,
                                           uint8_t free_flag) {
    if (!b)
        return 0;
    Result r;
    switch (c) {
    case 15:
    case 25:
        ex(b->SetPassword.Password, r, free_flag);
        break;
    case 20:
        r(AdjustExportImportParameters(&b->Parameters, free_flag));
        break;
    case 21:
    case 22:
    case 23:
        r(Export_VOR_SAMPR_USER_ALL_INFORMATION(&b->All, free_flag));
        if (c == 22)
            export_time(&b->Internal3.LastBadPasswordTime);
        break;
    default:
        user_fields(
            c, b, [&](MBSCHAR_STRING &s) { ex(s, r, free_flag); },
            [](OLD_LARGE_INTEGER *t, bool large) {
                large ? export_large_time(t) : export_time(t);
            });
        break;
    }
    return r.status;
}

NTSTATUS Import_VOR_SAMPR_USER_INFO_BUFFER(uint32_t c, VOR_SAMPR_USER_INFO_BUFFER *b) {
    if (!b)
        return 0;
    Result r;
    switch (c) {
    case 15:
    case 20:
    case 25:
        break;
    case 21:
    case 22:
    case 23:
        r(Import_VOR_SAMPR_USER_ALL_INFORMATION(&b->All));
        if (c == 22)
            import_time(&b->Internal3.LastBadPasswordTime);
        break;
    default:
        user_fields(
            c, b, [&](MBSCHAR_STRING &s) { im(s, r); },
            [](OLD_LARGE_INTEGER *t, bool large) {
                large ? import_large_time(t) : import_time(t);
            });
        break;
    }
    return r.status;
}

NTSTATUS Export_VOR_SAMPR_DISPLAY_INFO_BUFFER(uint32_t c, VOR_SAMPR_DISPLAY_INFO_BUFFER *d) {
    Result r;
    display_entries(c, d, [&](MBSCHAR_STRING &s) { ex(s, r, 1); });
    return r.status;
}

NTSTATUS Import_VOR_SAMPR_DISPLAY_INFO_BUFFER(uint32_t c, VOR_SAMPR_DISPLAY_INFO_BUFFER *d) {
    Result r;
    display_entries(c, d, [&](MBSCHAR_STRING &s) { im(s, r); });
    return r.status;
}

NTSTATUS Duplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t c, VOR_SAMPR_DOMAIN_INFO_BUFFER **record) {
    return duplicate(record, domain_record_size(c));
}

NTSTATUS Duplicate_VOR_SAMPR_USER_INFO_BUFFER(uint32_t c, VOR_SAMPR_USER_INFO_BUFFER **record) {
    return duplicate(record, user_record_size(c));
}

void FreeDuplicate_VOR_SAMPR_USER_INFO_BUFFER(uint32_t c, VOR_SAMPR_USER_INFO_BUFFER *dup) {
    if (!dup)
        return;
    // Logon hours, the one-way forms and every field the export did not replace point into
    // the caller's record: they are left to the caller.
    clear_shared(dup, user_record_size(c));
    SamIFree_VOR_SAMPR_USER_INFO_BUFFER(dup, c);
}

void FreeDuplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t c, VOR_SAMPR_DOMAIN_INFO_BUFFER *dup) {
    if (!dup)
        return;
    clear_shared(dup, domain_record_size(c));
    SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(dup, c);
}

} // extern "C"
