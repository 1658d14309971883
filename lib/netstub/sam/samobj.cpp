// The SAM client's remaining object calls: domain settings, group and alias information and
// membership, the alias membership of SIDs, the display index, the shutdown and the security
// descriptors of SAM objects.
#include <string.h>

#include "core/ntsd.h"
#include "core/ntstring.h"
#include "netstub/samcvt.h"
#include "samcall.h"

using namespace samcall;

namespace {

void free_group(uint32_t info_class, SAMPR_GROUP_INFO_BUFFER *b) {
    if (!b)
        return;
    if (info_class == 1) {
        lmfree(b->General.Name.Buffer);
        lmfree(b->General.AdminComment.Buffer);
    } else if (info_class == 2 || info_class == 4) {
        lmfree(b->Name.Buffer);
    }
    lmfree(b);
}

void free_alias(uint32_t info_class, SAMPR_ALIAS_INFO_BUFFER *b) {
    if (!b)
        return;
    if (info_class == 1) {
        lmfree(b->General.Name.Buffer);
        lmfree(b->General.AdminComment.Buffer);
    } else if (info_class == 2 || info_class == 3) {
        lmfree(b->Name.Buffer);
    }
    lmfree(b);
}

} // namespace

extern "C" {

NTSTATUS C_SamShutdownSamServer(SAMPR_HANDLE server) {
    NTSTATUS st = guarded([&] { return CSamrShutdownSamServer(server); });
    // The server going down may fail the call it answers: that counts as done.
    return st == 0xC002001B ? 0 : C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamSetInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                   VOR_SAMPR_DOMAIN_INFO_BUFFER *buffer) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *dup = buffer;
    if (!buffer || Duplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(info_class, &dup))
        return kNoMemory;
    NTSTATUS st = Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(info_class, dup, 0) ? kNoMemory : 0;
    if (st == 0)
        st = guarded([&] { return CSamrSetInformationDomain(domain, info_class, dup); });
    FreeDuplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(info_class, dup);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamQueryInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                    SAMPR_GROUP_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    NTSTATUS st = guarded([&] { return CSamrQueryInformationGroup(group, info_class, buffer); });
    if (failed(st)) {
        free_group(info_class, *buffer);
        *buffer = nullptr;
    } else if (*buffer) {
        if (info_class == 1) {
            to_local(&(*buffer)->General.Name);
            to_local(&(*buffer)->General.AdminComment);
        } else if (info_class == 2 || info_class == 4) {
            to_local(&(*buffer)->Name);
        }
    }
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamSetInformationGroup(SAMPR_HANDLE group, uint32_t info_class,
                                  const SAMPR_GROUP_INFO_BUFFER *buffer) {
    if (info_class < 1 || info_class > 4)
        return kInvalidInfoClass;
    SAMPR_GROUP_INFO_BUFFER record{};
    if (info_class == 3) {
        record.Attributes = buffer->Attributes;
        return C_SampMapCompletionStatus(
            guarded([&] { return CSamrSetInformationGroup(group, info_class, &record); }));
    }
    const MBSCHAR_STRING *first = info_class == 1 ? &buffer->General.Name : &buffer->Name;
    Wide a(first), b(info_class == 1 ? &buffer->General.AdminComment : nullptr);
    if (a.status || b.status)
        return kNoMemory;
    if (info_class == 1) {
        record.General.Name = _UnicodeAsWireString(a.s);
        record.General.AdminComment = _UnicodeAsWireString(b.s);
        record.General.Attributes = buffer->General.Attributes;
        record.General.MemberCount = buffer->General.MemberCount;
    } else {
        record.Name = _UnicodeAsWireString(a.s);
    }
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrSetInformationGroup(group, info_class, &record); }));
}

NTSTATUS C_SamQueryInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                    SAMPR_ALIAS_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    NTSTATUS st = guarded([&] { return CSamrQueryInformationAlias(alias, info_class, buffer); });
    if (failed(st)) {
        free_alias(info_class, *buffer);
        *buffer = nullptr;
    } else if (*buffer) {
        if (info_class == 1) {
            to_local(&(*buffer)->General.Name);
            to_local(&(*buffer)->General.AdminComment);
        } else if (info_class == 2 || info_class == 3) {
            to_local(&(*buffer)->Name);
        }
    }
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamSetInformationAlias(SAMPR_HANDLE alias, uint32_t info_class,
                                  const SAMPR_ALIAS_INFO_BUFFER *buffer) {
    if (info_class < 1 || info_class > 3)
        return kInvalidInfoClass;
    SAMPR_ALIAS_INFO_BUFFER record{};
    const MBSCHAR_STRING *first = info_class == 1 ? &buffer->General.Name : &buffer->Name;
    Wide a(first), b(info_class == 1 ? &buffer->General.AdminComment : nullptr);
    if (a.status || b.status)
        return kNoMemory;
    if (info_class == 1) {
        record.General.Name = _UnicodeAsWireString(a.s);
        record.General.AdminComment = _UnicodeAsWireString(b.s);
        record.General.MemberCount = buffer->General.MemberCount;
    } else {
        record.Name = _UnicodeAsWireString(a.s);
    }
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrSetInformationAlias(alias, info_class, &record); }));
}

NTSTATUS C_SamSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrSetMemberAttributesOfGroup(group, rid, attributes); }));
}

NTSTATUS C_SamRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member) {
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrRemoveMemberFromForeignDomain(domain, member); }));
}

NTSTATUS C_SamGetAliasMembership(SAMPR_HANDLE domain, uint32_t count, PSID *sids,
                                 uint32_t *membership_count, uint32_t **aliases) {
    if (!sids || !membership_count || !aliases)
        return kInvalidParameter;
    *membership_count = 0;
    *aliases = nullptr;
    auto *info = static_cast<SAMPR_SID_INFORMATION *>(
        lmcalloc(count ? count : 1, sizeof(SAMPR_SID_INFORMATION)));
    if (!info)
        return kNoMemory;
    for (uint32_t i = 0; i < count; i++)
        info[i].SidPointer = sids[i];
    SAMPR_PSID_ARRAY in{count, info};
    SAMPR_ULONG_ARRAY out{0, nullptr};
    NTSTATUS st = guarded([&] { return CSamrGetAliasMembership(domain, &in, &out); });
    lmfree(info);
    if (failed(st) || (out.Count && !out.Element)) {
        lmfree(out.Element);
        return C_SampMapCompletionStatus(failed(st) ? st : 0xC0000001);
    }
    *membership_count = out.Count;
    *aliases = out.Element;
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                         const MBSCHAR_STRING *prefix, uint32_t *index) {
    if (!prefix || !index)
        return kInvalidParameter;
    MBSCHAR_STRING copy = *prefix;
    NTSTATUS st = 0;
    Export_MBSCHAR_STRING(&copy, &st, 0);
    if (st)
        return kNoMemory;
    auto *wide = reinterpret_cast<UNICODE_STRING *>(&copy);
    st = guarded([&] {
        return info_class > 2 ? CSamrGetDisplayEnumerationIndex2(domain, info_class, wide, index)
                              : CSamrGetDisplayEnumerationIndex(domain, info_class, wide, index);
    });
    if (copy.Buffer != prefix->Buffer)
        lmfree(copy.Buffer);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamQuerySecurityObject(SAMPR_HANDLE handle, uint32_t security_information,
                                  PSECURITY_DESCRIPTOR *descriptor) {
    *descriptor = nullptr;
    SAMPR_SR_SECURITY_DESCRIPTOR *sd = nullptr;
    NTSTATUS st =
        guarded([&] { return CSamrQuerySecurityObject(handle, security_information, &sd); });
    if (failed(st) || !sd) {
        if (sd)
            lmfree(sd->SecurityDescriptor);
        lmfree(sd);
        return C_SampMapCompletionStatus(st);
    }
    NTSTATUS valid = sd->SecurityDescriptor && sd->Length >= 20
                         ? NtImportSecurityDescriptorInPlace(sd->SecurityDescriptor)
                         : 0xC0000079;
    if (valid) {
        lmfree(sd->SecurityDescriptor);
        lmfree(sd);
        return valid;
    }
    *descriptor = sd->SecurityDescriptor;
    lmfree(sd);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamSetSecurityObject(SAMPR_HANDLE handle, uint32_t security_information,
                                PSECURITY_DESCRIPTOR descriptor) {
    uint32_t length = 0;
    if (RtlMakeSelfRelativeSD(descriptor, nullptr, &length) != 0xC0000023 || length == 0)
        return kInvalidParameter;
    auto *copy = static_cast<uint8_t *>(lmcalloc(1, length));
    if (!copy)
        return kNoMemory;
    NTSTATUS st = RtlMakeSelfRelativeSD(descriptor, copy, &length);
    if (st == 0)
        st = NtExportSecurityDescriptorInPlace(copy);
    SAMPR_SR_SECURITY_DESCRIPTOR sd{length, copy};
    if (st == 0)
        st = guarded([&] { return CSamrSetSecurityObject(handle, security_information, &sd); });
    lmfree(copy);
    return C_SampMapCompletionStatus(st);
}

} // extern "C"
