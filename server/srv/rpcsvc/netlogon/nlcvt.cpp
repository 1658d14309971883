// Netlogon reply conversions: the accounts library's validation records and delta arrays, in the
// server code set with UNIX times, to the wire form of counted UTF-16 strings and NT times.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/ntstring.h"
#include "netlogon.h"
#include "netstub/samcvt.h"

namespace {

constexpr NTSTATUS kNoMemory = 0xC000009A, kNoEntries = 0xC0000017, kUnsuccessful = 0xC0000001;

// A room for a string of len bytes: its UTF-16 form and a NUL.
size_t room(uint32_t len) {
    return 2 * (size_t)len + 2;
}

size_t sid_size(const void *sid) {
    return sid ? 8 + 4 * (size_t) static_cast<const uint8_t *>(sid)[1] : 0;
}

// Converts src's text into its room at *at and points dst at it; 0 or the conversion's status.
NTSTATUS into_room(const MBSCHAR_STRING &src, MBSCHAR_STRING *dst, uint8_t *&at, char *scratch) {
    size_t size = room(src.Length);
    memcpy(scratch, src.Buffer ? src.Buffer : "", src.Length);
    scratch[src.Length] = 0;
    uint32_t n = 0;
    NTSTATUS st =
        MbsCharToUnicodeStringLocal(scratch, reinterpret_cast<uint16_t *>(at), (uint32_t)size, &n);
    dst->Buffer = reinterpret_cast<char *>(at);
    dst->MaximumLength = (uint16_t)size;
    dst->Length = (uint16_t)n;
    at += size;
    return st;
}

// The one-block wire copy of the library's record, its head of head bytes (the record, or the
// level-3 record with its extra fields); null on failure.
void *build(uint16_t logon_level, const NETLOGON_VALIDATION_SAM_INFO *src, size_t head) {
    bool profile = logon_level != NetlogonNetworkInformation;
    MBSCHAR_STRING NETLOGON_VALIDATION_SAM_INFO::*const strings[] = {
        &NETLOGON_VALIDATION_SAM_INFO::EffectiveName,
        &NETLOGON_VALIDATION_SAM_INFO::FullName,
        &NETLOGON_VALIDATION_SAM_INFO::LogonScript,
        &NETLOGON_VALIDATION_SAM_INFO::ProfilePath,
        &NETLOGON_VALIDATION_SAM_INFO::HomeDirectory,
        &NETLOGON_VALIDATION_SAM_INFO::HomeDirectoryDrive};
    size_t size = head + 8 * (size_t)src->GroupCount + sid_size(src->LogonDomainId) +
                  room(src->LogonServer.Length) + room(src->LogonDomainName.Length);
    size_t longest = std::max(src->LogonServer.Length, src->LogonDomainName.Length);
    if (profile)
        for (auto m : strings) {
            size += room((src->*m).Length);
            longest = std::max<size_t>(longest, (src->*m).Length);
        }
    auto *block = static_cast<uint8_t *>(lmcalloc(1, size));
    char *scratch = static_cast<char *>(lmcalloc(1, longest + 1));
    if (!block || !scratch) {
        lmfree(block);
        lmfree(scratch);
        return nullptr;
    }
    auto *v = reinterpret_cast<NETLOGON_VALIDATION_SAM_INFO *>(block);
    *v = *src;
    uint8_t *at = block + head;
    v->GroupIds = nullptr;
    if (src->GroupCount && src->GroupIds) {
        memcpy(at, src->GroupIds, 8 * (size_t)src->GroupCount);
        v->GroupIds = reinterpret_cast<SAMPR_GROUP_MEMBERSHIP *>(at);
        at += 8 * (size_t)src->GroupCount;
    } else {
        v->GroupCount = 0;
    }
    if (src->LogonDomainId) {
        memcpy(at, src->LogonDomainId, sid_size(src->LogonDomainId));
        v->LogonDomainId = at;
        at += sid_size(src->LogonDomainId);
    }
    for (OLD_LARGE_INTEGER *t :
         {&v->LogonTime, &v->LogoffTime, &v->KickOffTime, &v->PasswordLastSet,
          &v->PasswordCanChange, &v->PasswordMustChange})
        NtExportTime_tToVorOldLargeIntegerInPlace(t);
    NTSTATUS st = 0;
    for (auto m : strings) {
        if (profile)
            st = st ? st : into_room(src->*m, &(v->*m), at, scratch);
        else
            v->*m = {0, 0, nullptr};
    }
    if (!st)
        st = into_room(src->LogonServer, &v->LogonServer, at, scratch);
    if (!st)
        st = into_room(src->LogonDomainName, &v->LogonDomainName, at, scratch);
    lmfree(scratch);
    if (st) {
        lmfree(block);
        return nullptr;
    }
    return block;
}

NTSTATUS text(MBSCHAR_STRING *s) {
    return NtExportMbsToUnicodeInPlace(s) ? kNoMemory : 0;
}

template <class R> NTSTATUS spares(R *r) {
    for (MBSCHAR_STRING *s :
         {&r->DummyString1, &r->DummyString2, &r->DummyString3, &r->DummyString4})
        if (NTSTATUS st = text(s))
            return st;
    return 0;
}

NTSTATUS texts(std::initializer_list<MBSCHAR_STRING *> list) {
    for (MBSCHAR_STRING *s : list)
        if (NTSTATUS st = text(s))
            return st;
    return 0;
}

void times(std::initializer_list<OLD_LARGE_INTEGER *> list) {
    for (OLD_LARGE_INTEGER *t : list)
        NtExportTime_tToVorOldLargeIntegerInPlace(t);
}

NTSTATUS convert(NETLOGON_DELTA_ENUM &e) {
    NETLOGON_DELTA_UNION &u = e.DeltaUnion;
    if (!u.Record)
        return 0;
    switch (e.DeltaType) {
    case AddOrChangeDomain: {
        NETLOGON_DELTA_DOMAIN *d = u.DeltaDomain;
        times({&d->ForceLogoff, &d->MaxPasswordAge, &d->MinPasswordAge, &d->DomainCreationTime});
        if (d->DummyString1.Buffer &&
            d->DummyString1.Length >= sizeof(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION))
            Export_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(
                reinterpret_cast<VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *>(d->DummyString1.Buffer));
        return texts({&d->DomainName, &d->OemInformation, &d->DummyString2, &d->DummyString3,
                      &d->DummyString4});
    }
    case AddOrChangeGroup: {
        NETLOGON_DELTA_GROUP *g = u.DeltaGroup;
        NTSTATUS st = texts({&g->Name, &g->AdminComment});
        return st ? st : spares(g);
    }
    case RenameGroup:
    case RenameUser:
    case RenameAlias: {
        NETLOGON_DELTA_RENAME *r = u.DeltaRenameGroup;
        NTSTATUS st = texts({&r->OldName, &r->NewName});
        return st ? st : spares(r);
    }
    case AddOrChangeUser: {
        NETLOGON_DELTA_USER *d = u.DeltaUser;
        times({&d->LastLogon, &d->LastLogoff, &d->PasswordLastSet, &d->AccountExpires});
        // The last bad-password time: its NT time's high word, then its low word.
        if (d->DummyLong1) {
            LARGE_INTEGER t;
            RtlSecondsSince1970ToTime((int32_t)d->DummyLong1, &t);
            d->DummyLong1 = (uint32_t)t.HighPart;
            d->DummyLong2 = t.LowPart;
        } else {
            d->DummyLong2 = 0;
        }
        NTSTATUS st = texts({&d->UserName, &d->FullName, &d->HomeDirectory, &d->HomeDirectoryDrive,
                             &d->ScriptPath, &d->Description, &d->WorkStations, &d->UserComment,
                             &d->Parameters});
        return st ? st : spares(d);
    }
    case AddOrChangeAlias: {
        NETLOGON_DELTA_ALIAS *a = u.DeltaAlias;
        NTSTATUS st = text(&a->Name);
        return st ? st : spares(a);
    }
    case AddOrChangeLsaPolicy: {
        NETLOGON_DELTA_POLICY *p = u.DeltaPolicy;
        times({&p->AuditRetentionPeriod, &p->DatabaseCreationTime});
        NTSTATUS st = text(&p->PrimaryDomainName);
        return st ? st : spares(p);
    }
    case AddOrChangeLsaTDomain: {
        NETLOGON_DELTA_TRUSTED_DOMAINS *t = u.DeltaTDomains;
        NTSTATUS st = text(&t->DomainName);
        if (!st && Export_MBSCHAR_STRING_ARRAY(&t->ControllerNames, t->NumControllerEntries))
            st = kNoMemory;
        return st ? st : spares(t);
    }
    case AddOrChangeLsaAccount: {
        NETLOGON_DELTA_ACCOUNTS *a = u.DeltaAccounts;
        for (uint32_t i = 0; a->PrivilegeNames && i < a->PrivilegeEntries; i++)
            if (NTSTATUS st = text(&a->PrivilegeNames[i]))
                return st;
        return spares(a);
    }
    case AddOrChangeLsaSecret: {
        NETLOGON_DELTA_SECRET *s = u.DeltaSecret;
        times({&s->CurrentValueSetTime, &s->OldValueSetTime});
        return spares(s);
    }
    default:
        return 0;
    }
}

} // namespace

extern "C" {

NTSTATUS Export_NETLOGON_VALIDATION_SAM_INFO(uint16_t logon_level,
                                             NETLOGON_VALIDATION_SAM_INFO **record) {
    if (!record || !*record)
        return 0;
    void *block = build(logon_level, *record, sizeof(NETLOGON_VALIDATION_SAM_INFO));
    lmfree(*record);
    *record = static_cast<NETLOGON_VALIDATION_SAM_INFO *>(block);
    return block ? 0 : kNoMemory;
}

NTSTATUS Export_NETLOGON_VALIDATION_SAM_INFO2(uint16_t logon_level,
                                              NETLOGON_VALIDATION_SAM_INFO2 **record) {
    if (!record || !*record)
        return 0;
    void *block = build(logon_level, &(*record)->Sam, sizeof(NETLOGON_VALIDATION_SAM_INFO2));
    lmfree(*record);
    *record = static_cast<NETLOGON_VALIDATION_SAM_INFO2 *>(block);
    if (!block)
        return kNoMemory;
    // The library gives no extra SIDs: the record says so.
    (*record)->SidCount = 0;
    (*record)->ExtraSids = nullptr;
    return 0;
}

NTSTATUS Export_NETLOGON_DELTA_ENUM_ARRAY(NETLOGON_DELTA_ENUM_ARRAY *deltas) {
    if (!deltas || (deltas->CountReturned && !deltas->Deltas))
        return kNoEntries;
    for (uint32_t i = 0; i < deltas->CountReturned; i++)
        if (NTSTATUS st = convert(deltas->Deltas[i]))
            return st;
    return 0;
}

NTSTATUS Export_MBSCHAR_STRING_ARRAY(MBSCHAR_STRING **array, uint32_t count) {
    if (!array || !*array || count == 0)
        return 0;
    MBSCHAR_STRING *old = *array;
    size_t longest = 0;
    for (uint32_t i = 0; i < count; i++)
        longest = std::max<size_t>(longest, old[i].Length);
    auto *out = static_cast<MBSCHAR_STRING *>(lmcalloc(count, sizeof(MBSCHAR_STRING)));
    char *scratch = static_cast<char *>(lmcalloc(1, longest + 1));
    // Each room is a block of its own: the stub frees the array node by node.
    bool ok = out && scratch;
    for (uint32_t i = 0; ok && i < count; i++) {
        size_t roomsize = 2 * (size_t)old[i].MaximumLength;
        uint16_t len = std::min(old[i].Length, old[i].MaximumLength);
        if (roomsize == 0)
            continue;
        auto *r = static_cast<uint16_t *>(lmcalloc(1, roomsize));
        if (!r) {
            ok = false;
            break;
        }
        memcpy(scratch, old[i].Buffer ? old[i].Buffer : "", len);
        scratch[len] = 0;
        uint32_t n = 0;
        ok = MbsCharToUnicodeStringLocal(scratch, r, (uint32_t)roomsize, &n) == 0;
        out[i] = {(uint16_t)n, (uint16_t)roomsize, reinterpret_cast<char *>(r)};
    }
    lmfree(scratch);
    if (!ok) {
        for (uint32_t i = 0; out && i < count; i++)
            lmfree(out[i].Buffer);
        lmfree(out);
        return kUnsuccessful;
    }
    // The old texts are the library's blocks and go with their array.
    for (uint32_t i = 0; i < count; i++)
        lmfree(old[i].Buffer);
    lmfree(old);
    *array = out;
    return 0;
}

NTSTATUS Import_NETLOGON_LOGON_IDENTITY_INFO(NETLOGON_LOGON_IDENTITY_INFO *identity) {
    // An odd length is no UTF-16 text: it stays as it came, and the library refuses the name.
    for (MBSCHAR_STRING *s :
         {&identity->LogonDomainName, &identity->UserName, &identity->Workstation})
        if (!(s->Length & 1) &&
            NtImportUnicodeToMbsInPlace(reinterpret_cast<UNICODE_STRING *>(s)) != 0)
            return kNoMemory;
    return 0;
}

} // extern "C"
