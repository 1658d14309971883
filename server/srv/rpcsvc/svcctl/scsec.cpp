// Service security and configuration: the access check with audit on service-database and
// service objects, and the automatic-start list that stands for the services' start types.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "core/alloc.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntacl.h"
#include "core/ntstring.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/security.h"
#include "srvsmb/svcrec.h"
#include "svcctl.h"

namespace scsec {

namespace {

constexpr const char *kSubsystem = "SC Manager Audit";
constexpr uint32_t kAllInformation = 0xF;
constexpr NTSTATUS kStatusAccessDenied = 0xC0000022;
constexpr const char *kDefaultList = "alerter,netlogon,browser";

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The list's entries, split at "," and blanks.
template <class F> void each_entry(const std::string &list, F fn) {
    size_t i = 0;
    while (i < list.size()) {
        size_t end = list.find_first_of(", \t", i);
        if (end == std::string::npos)
            end = list.size();
        if (end > i)
            fn(list.substr(i, end - i));
        i = end + 1;
    }
}

bool listed(const std::string &list, const std::string &name) {
    bool found = false;
    each_entry(list, [&](const std::string &e) {
        found = found || strcasecmp(e.c_str(), name.c_str()) == 0;
    });
    return found;
}

std::string current_list() {
    const char *v = Ini_str_value(INI_SRVSERVICES);
    return v ? v : kDefaultList;
}

} // namespace

uint32_t ScAccessCheck(ScHandle *handle, uint32_t desired) {
    if (!handle)
        return 31;
    const char *type;
    const GENERIC_MAPPING *mapping;
    if (handle->magic == kScDatabaseMagic) {
        type = "SC_MANAGER OBJECT";
        mapping = &ScManagerObjectMapping;
    } else if (handle->magic == kScServiceMagic) {
        type = "SERVICE OBJECT";
        mapping = &ScServiceObjectMapping;
    } else {
        return 31;
    }
    char *path = static_cast<char *>(lmmalloc(1024));
    if (!path)
        return 8;
    ACCESS_MASK mapped = desired;
    RtlMapGenericMask(&mapped, mapping);
    int n = snprintf(path, 1024, "/%s/%s/%s", kSubsystem, type, handle->name);
    if (n < 0 || n >= 1024) {
        lmfree(path);
        return 31;
    }
    SUBJECT_CONTEXT *subject = AdtCurrentSubject();
    if (!subject)
        subject = &SeSystemSubject;
    // Reading the system ACL needs the security privilege: lent to the caller for the read only.
    uint16_t *security = subject->Token ? &subject->Token->Privileges[SE_LM_SECURITY] : nullptr;
    uint16_t saved = security ? *security : 0;
    if (security)
        *security = uint16_t(saved | 0x80);
    PSECURITY_DESCRIPTOR sd = nullptr;
    NTSTATUS st = AclQuerySD(path, nullptr, nullptr, subject, kAllInformation, &sd, 0, mapping);
    if (security)
        *security = saved;
    if (st != 0 || !sd) {
        lmfree(sd);
        lmfree(path);
        return st == kStatusAccessDenied ? 5 : 31;
    }
    MBSCHAR_STRING subsystem, object_type, object_name;
    RtlInitMbsCharString(&subsystem, kSubsystem);
    RtlInitMbsCharString(&object_type, type);
    RtlInitMbsCharString(&object_name, handle->name);
    ACCESS_MASK granted = 0;
    NTSTATUS access = 0;
    BOOLEAN on_close = 0;
    st =
        NtAccessCheckAndAuditAlarm(subject, nullptr, &subsystem, handle, &object_type, &object_name,
                                   sd, mapped, mapping, &granted, &access, &on_close);
    lmfree(sd);
    lmfree(path);
    if (st != 0 || access != 0)
        return 5;
    handle->granted = granted;
    return 0;
}

std::string start_list_add(const std::string &list, const std::string &name) {
    if (listed(list, name))
        return list;
    std::string l = lower(list);
    return l.empty() ? lower(name) : l + "," + lower(name);
}

std::string start_list_remove(const std::string &list, const std::string &name) {
    if (!listed(list, name))
        return list;
    std::string out;
    each_entry(lower(list), [&](const std::string &e) {
        if (strcasecmp(e.c_str(), name.c_str()) != 0)
            out += (out.empty() ? "" : ",") + e;
    });
    return out;
}

std::string start_list_delete(const std::string &list, const std::string &name) {
    std::string out;
    bool first = true;
    size_t i = 0;
    while (i <= list.size()) {
        size_t end = list.find(',', i);
        if (end == std::string::npos)
            end = list.size();
        size_t b = i;
        while (b < end && (list[b] == ' ' || list[b] == '\t'))
            b++;
        std::string e = list.substr(b, end - b);
        if (strcasecmp(e.c_str(), name.c_str()) != 0) {
            out += (first ? "" : ",") + e;
            first = false;
        }
        i = end + 1;
    }
    return out;
}

uint32_t ScSetStartType(ServiceRecord *record, uint32_t requested) {
    if (!record || !record->name || strcasecmp(record->name, "EVENTLOG") == 0 ||
        strcasecmp(record->name, "SERVER") == 0)
        return 0;
    std::string list = current_list(), changed = list;
    if (record->start_type == 3 && requested == 2) {
        changed = start_list_add(list, record->name);
        record->start_type = 2;
    } else if (record->start_type == 2 && requested == 3) {
        changed = start_list_remove(list, record->name);
        record->start_type = 3;
    }
    if (changed != list) {
        Ini_kadd(INI_SRVSERVICES, changed.c_str());
        Ini_kupd(INI_SRVSERVICES, changed.c_str());
    }
    return 0;
}

uint32_t ScDeleteFromStartList(const char *name) {
    if (!name)
        return 87;
    try {
        std::string list = current_list();
        std::string changed = start_list_delete(list, name);
        if (changed != list)
            Ini_kadd(INI_SRVSERVICES, changed.c_str());
    } catch (const std::bad_alloc &) {
        return 8;
    }
    return 0;
}

} // namespace scsec

extern "C" int ScAccessCheckByName(const char *name, uint32_t access, int service) {
    if (!name)
        return 87;
    if (strlen(name) > 71)
        return 123;
    ScHandle h = {};
    h.magic = service ? kScServiceMagic : kScDatabaseMagic;
    strcpy(h.name, name);
    return (int)scsec::ScAccessCheck(&h, access);
}
