// winreg managers: names between UTF-16 and the server code set, the key access check with its
// object-access audit, the remote-access gate of the "SecurePipeServers\winreg" key and its
// allowed paths, and every key, value and security operation passed to the registry's server
// entry points. Opens, creates and deletes hold the registry lock from their check to the end
// of the registry call, so the descriptor checked is the one in force; a refused check ends the
// transaction without commit.
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/ntsd.h"
#include "core/ntstring.h"
#include "ledger/ledger.h"
#include "netstub/regsd.h"
#include "secstore/audit.h"
#include "secstore/registry.h"
#include "srvsmb/smbsrv.h"
#include "winregsvc.h"

namespace regmgr {

namespace {

constexpr uint32_t kAccessDenied = 5, kInvalidHandle = 6, kNoMemory = 8, kOutOfMemory = 14,
                   kNotSupported = 50, kBadParameter = 87, kBadName = 123, kNoDynData = 120,
                   kBadKey = 1010, kKeyDeleted = 1018, kNotFound = 1332, kBadVersionPointer = 998;
constexpr uint32_t kQueryValue = 0x1, kSetValue = 0x2, kCreateSubKey = 0x4, kEnumerate = 0x8,
                   kDelete = 0x10000, kReadControl = 0x20000, kSystemSecurity = 0x01000000,
                   kMaximumAllowed = 0x02000000, kGenericAll = 0x10000000;
constexpr uint32_t kSecurityPrivilege = 3;
constexpr const char *kWinregKey = "SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg";
constexpr const char *kAllowedPaths =
    "SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg\\AllowedPaths";
// Seconds from 1601 to 1970.
constexpr uint64_t kEpochSeconds = 11644473600ull;

SUBJECT_CONTEXT *session_subject() {
    SmbRequest *req = srv_curreq();
    SmbSession *s = req ? req->session : nullptr;
    return s && s->curuser ? &s->curuser->ctx : AdtCurrentSubject();
}

// 5 unless an account of the caller's SIDs holds the remote shutdown privilege, else 50.
int32_t remote_shutdown_answer() {
    SECURITY_TOKEN *t = session_subject()->Token;
    int row = -1;
    for (int i = 0; i < SE_PRIVILEGE_COUNT && row < 0; i++)
        if (strcmp(SePrivileges[i].Name, "SeRemoteShutdownPrivilege") == 0)
            row = i;
    if (!t || row < 0)
        return kAccessDenied;
    // The user and the enabled groups.
    std::vector<SID_AND_ATTRIBUTES> sids;
    for (uint32_t i = 0; i < t->SidCount; i++)
        if (i == 0 || (t->Sids[i].Attributes & SE_GROUP_ENABLED))
            sids.push_back(t->Sids[i]);
    BOOLEAN held = 0;
    if (SamISidsHoldPrivilege((uint32_t)sids.size(), sids.data(), SePrivileges[row].Luid, &held) !=
            0 ||
        !held)
        return kAccessDenied;
    return kNotSupported;
}

REGISTRY_HANDLE *handle(void *key) {
    return static_cast<REGISTRY_HANDLE *>(key);
}

MBSCHAR_STRING counted(const char *text) {
    MBSCHAR_STRING s;
    RtlInitMbsCharString(&s, text);
    return s;
}

uint32_t fetch_status(NTSTATUS s) {
    if (s == STATUS_KEY_DELETED)
        return kKeyDeleted;
    if (s == STATUS_NONE_MAPPED)
        return kNotFound;
    return kNoMemory;
}

uint32_t lock_registry() {
    return RegpLockRegistry() == STATUS_SUCCESS ? 0 : kAccessDenied;
}

// Ends the transaction the manager began, without commit, and gives the status.
uint32_t abandon(uint32_t status) {
    RegpUnlockRegistry(0);
    return status;
}

// The registry's seconds since 1970 as a 64-bit NT time.
void nt_time(uint32_t seconds, FILETIME *t) {
    if (!t)
        return;
    uint64_t v = (uint64_t(seconds) + kEpochSeconds) * 10000000ull;
    t->dwLowDateTime = uint32_t(v);
    t->dwHighDateTime = uint32_t(v >> 32);
}

// A key's full name as "\", the root's name ("Machine" or "USER") and the path below it: the
// registry's own name starts at its root key "Registry", which is left out.
const char *full_name(REG_KEY_ID id, char *buffer, uint32_t size) {
    const char *n = RegpBuildFullKeyName(id, buffer, size);
    if (n && strncasecmp(n, "\\Registry\\", 10) == 0)
        n += 9;
    return n;
}

// A sub-key name the import left NUL-terminated, or none.
const char *text(const MBSCHAR_STRING *s) {
    return s && s->Buffer && s->Length ? s->Buffer : nullptr;
}

// The full name of the deepest existing key on (h, sub-key).
uint32_t nearest_name(REGISTRY_HANDLE *h, const char *subkey, std::string *name) {
    REGISTRY_KEY *k = nullptr;
    NTSTATUS s =
        RegpFetchRegistryKey(h->key_id, subkey, nullptr, nullptr, REGISTRY_KEY::FETCH_NEAREST, &k);
    if (s != STATUS_SUCCESS)
        return fetch_status(s);
    char buffer[1024];
    const char *n = full_name(k->key_id, buffer, sizeof buffer);
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    if (!n)
        return kNoMemory;
    *name = n;
    return 0;
}

// Rule 2 of the gate: an entry of the allowed paths admits the target. 0 admitted, 1332 no
// entry or no value, 1018 or 8 when the key cannot be read.
uint32_t allowed_by_paths(const std::string &target) {
    REGISTRY_KEY *k = nullptr;
    NTSTATUS s = RegpFetchRegistryKey(RegpLocalMachineHandle->key_id, kAllowedPaths, nullptr,
                                      nullptr, REGISTRY_KEY::FETCH_NEAREST, &k);
    if (s != STATUS_SUCCESS)
        return s == STATUS_KEY_DELETED ? kKeyDeleted : kNoMemory;
    uint32_t result = kNotFound;
    VALUE_DESCRIPTOR *v = nullptr;
    if (k->values.FindElement("Machine", &v) == STATUS_SUCCESS && v && v->data_length >= 2) {
        // UTF-16 entries, each terminated, into the server code set.
        std::string entries(size_t(v->data_length) * 2 + 2, '\0');
        uint32_t written = 0;
        if (NtFixedUnicodeBufferToMbsBuffer(reinterpret_cast<const uint16_t *>(v->data),
                                            v->data_length & ~1u, entries.data(),
                                            uint32_t(entries.size() - 2), &written, 0) == 0) {
            entries.resize(written);
            entries.push_back('\0');
            for (size_t at = 0; at < written && entries[at];) {
                const char *e = entries.c_str() + at;
                if (allowed_path(target.c_str(), e)) {
                    result = 0;
                    break;
                }
                at += strlen(e) + 1;
            }
        } else {
            result = kNoMemory;
        }
    }
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    return result;
}

// An open of a predefined key: its access check for the desired access, then the registry's
// open with the granted access.
uint32_t open_root(REGISTRY_HANDLE *root, uint32_t (*open)(uint32_t, uint32_t, REGISTRY_HANDLE **),
                   uint32_t access, void **key) {
    if (!key)
        return kBadParameter;
    *key = nullptr;
    if (lock_registry())
        return kAccessDenied;
    uint32_t granted = 0;
    bool audit_close = false;
    if (!root || key_access_check(root, nullptr, access, &granted, &audit_close) != 0)
        return abandon(kAccessDenied);
    REGISTRY_HANDLE *h = nullptr;
    uint32_t status = open(REG_UNLOCK, granted, &h);
    if (status == 0 && h && audit_close)
        h->flags |= 1;
    *key = h;
    return status;
}

// Whether the handle was opened with every right of mask.
bool holds(REGISTRY_HANDLE *h, uint32_t mask) {
    return (h->access & mask) == mask;
}

} // namespace

SUBJECT_CONTEXT *(*subject)() = session_subject;

// ---- Names ----------------------------------------------------------------------------------

uint32_t import_name(MBSCHAR_STRING *name) {
    if (!name)
        return 0;
    if (name->MaximumLength < name->Length)
        return kBadParameter;
    if (!name->Buffer) {
        name->Length = name->MaximumLength = 0;
        return 0;
    }
    if (name->Length == 0 || (name->Length & 1))
        return kBadName;
    // The client counts the terminator; the buffer holds MaximumLength / 2 characters.
    uint32_t units = (name->Length - 2u) / 2u;
    uint32_t room = (name->MaximumLength / 2u) * 2u;
    std::string out(size_t(units) * 3 + 1, '\0');
    uint32_t written = 0;
    if (units && NtFixedUnicodeBufferToMbsBuffer(reinterpret_cast<const uint16_t *>(name->Buffer),
                                                 units * 2u, out.data(), uint32_t(out.size() - 1),
                                                 &written, 0) != 0)
        return kBadParameter;
    if (written + 1 > room)
        return kBadParameter;
    memcpy(name->Buffer, out.data(), written);
    name->Buffer[written] = 0;
    name->Length = uint16_t(written);
    return 0;
}

uint32_t export_name(MBSCHAR_STRING *name) {
    if (!name || !name->Buffer)
        return 0;
    std::string saved(name->Buffer, name->Length);
    uint32_t written = 0;
    uint32_t room = name->MaximumLength & ~1u;
    NTSTATUS s = room < 2
                     ? 1
                     : NtFixedMbsBufferToUnicodeBuffer(saved.data(), uint32_t(saved.size()),
                                                       reinterpret_cast<uint16_t *>(name->Buffer),
                                                       room - 2u, &written, 0);
    if (s != 0 || written + 2 > room) {
        memcpy(name->Buffer, saved.data(), saved.size());
        name->Buffer[saved.size()] = 0;
        return kNoMemory;
    }
    reinterpret_cast<uint16_t *>(name->Buffer)[written / 2] = 0;
    name->Length = uint16_t(written + 2);
    return 0;
}

// ---- Access check and gate ------------------------------------------------------------------

bool allowed_path(const char *full_name, const char *entry) {
    if (!full_name || full_name[0] != '\\' || strncasecmp(full_name + 1, "Machine", 7) != 0)
        return false;
    const char *rest = full_name + 8;
    if (*rest != '\\')
        return false;
    rest++;
    size_t n = strlen(entry);
    if (n && entry[n - 1] == '\\')
        n--;
    return n && strlen(rest) >= n && strncasecmp(rest, entry, n) == 0;
}

uint32_t key_access_check(REGISTRY_HANDLE *h, const char *subkey, uint32_t desired,
                          uint32_t *granted, bool *audit_close) {
    *granted = 0;
    *audit_close = false;
    REGISTRY_KEY *k = nullptr;
    NTSTATUS s =
        RegpFetchRegistryKey(h->key_id, subkey, nullptr, nullptr, REGISTRY_KEY::FETCH_NEAREST, &k);
    if (s != STATUS_SUCCESS)
        return fetch_status(s);
    SUBJECT_CONTEXT *subj = subject();
    ACCESS_MASK mapped = GenericMaskToSpecificMask(desired, &RegistryGenericMapping);
    ACCESS_MASK got = 0;
    NTSTATUS why = 0;
    BOOLEAN ok =
        SeAccessCheck(nullptr, k->security, subj, mapped, 0, &RegistryGenericMapping, &got, &why);
    got = GenericMaskToSpecificMask(got, &RegistryGenericMapping);
    char buffer[1024];
    const char *full = full_name(k->key_id, buffer, sizeof buffer);
    MBSCHAR_STRING subsystem = counted("Security"), type = counted("Key"),
                   object = counted(full ? full : "");
    BOOLEAN on_close = 0;
    NtOpenObjectAuditAlarm(subj, &subsystem, h, &type, &object, k->security, desired, got, nullptr,
                           ok, &on_close);
    RegpReleaseRegistryKey(REGISTRY_KEY::RELEASE_UNCHANGED, &k);
    if (!ok)
        return kAccessDenied;
    *granted = got;
    *audit_close = on_close != 0;
    return 0;
}

uint32_t remote_access_gate(REGISTRY_HANDLE *h, const char *subkey) {
    std::string target;
    if (uint32_t s = nearest_name(h, subkey, &target))
        return s;
    if (target.size() >= 14 && strncasecmp(target.c_str() + 1, "USER\\.DEFAULT", 13) == 0)
        return 0;
    uint32_t s = allowed_by_paths(target);
    if (s != kNotFound)
        return s;
    uint32_t granted = 0;
    bool audit_close = false;
    return key_access_check(RegpLocalMachineHandle, kWinregKey, kReadControl, &granted,
                            &audit_close);
}

// ---- Opening and closing --------------------------------------------------------------------

uint32_t OpenClassesRoot(uint16_t *, uint32_t access, void **key) {
    return open_root(RegpClassesRootHandle, InternalOpenClassesRoot, access, key);
}
uint32_t OpenCurrentUser(uint16_t *, uint32_t access, void **key) {
    return open_root(RegpCurrentUserHandle, InternalOpenCurrentUser, access, key);
}
uint32_t OpenLocalMachine(uint16_t *, uint32_t access, void **key) {
    return open_root(RegpLocalMachineHandle, InternalOpenLocalMachine, access, key);
}
uint32_t OpenUsers(uint16_t *, uint32_t access, void **key) {
    return open_root(RegpUsersHandle, InternalOpenUsers, access, key);
}
uint32_t OpenCurrentConfig(uint16_t *, uint32_t access, void **key) {
    return open_root(RegpCurrentConfigHandle, InternalOpenCurrentConfig, access, key);
}
uint32_t OpenDynData(uint16_t *, uint32_t, void **) {
    return kNoDynData;
}

uint32_t BaseRegCloseKey(void **key) {
    if (!key || !*key)
        return kBadParameter;
    if (perfdata::pseudo(*key)) {
        *key = nullptr;
        return 0;
    }
    MBSCHAR_STRING subsystem = counted("Security");
    NtCloseObjectAuditAlarm(subject(), &subsystem, *key, (handle(*key)->flags & 1) != 0);
    return InternalRegCloseKey(reinterpret_cast<REGISTRY_HANDLE **>(key));
}

uint32_t BaseRegOpenKey(void *key, MBSCHAR_STRING *subkey, uint32_t, uint32_t desired,
                        void **new_key) {
    if (!key || !subkey || !new_key)
        return kBadParameter;
    *new_key = nullptr;
    if (perfdata::pseudo(key))
        return kInvalidHandle;
    if (uint32_t s = import_name(subkey))
        return s;
    if (uint32_t s = CheckCanonicalKeyName(subkey))
        return s;
    if (lock_registry())
        return kAccessDenied;
    REGISTRY_HANDLE *h = handle(key);
    uint32_t gate = remote_access_gate(h, text(subkey));
    if (gate == kAccessDenied || gate == kNoMemory)
        return abandon(gate);
    uint32_t granted = 0;
    bool audit_close = false;
    if (uint32_t s = key_access_check(h, text(subkey), desired, &granted, &audit_close))
        return abandon(s);
    REGISTRY_HANDLE *nh = nullptr;
    uint32_t status = InternalRegOpenKey(REG_UNLOCK, h, subkey, granted, &nh);
    if (status == 0 && nh && audit_close)
        nh->flags |= 1;
    *new_key = nh;
    return status;
}

// ---- Keys -----------------------------------------------------------------------------------

uint32_t BaseRegCreateKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *class_name,
                          uint32_t options, uint32_t desired, RPC_SECURITY_ATTRIBUTES *sa,
                          void **new_key, uint32_t *disposition) {
    if (!key || !subkey || !class_name || !new_key)
        return kBadParameter;
    *new_key = nullptr;
    if (perfdata::pseudo(key))
        return kInvalidHandle;
    if (uint32_t s = import_name(subkey))
        return s;
    if (uint32_t s = import_name(class_name))
        return s;
    if (uint32_t s = CheckCanonicalKeyName(subkey))
        return s;
    if (sa && sa->RpcSecurityDescriptor.lpSecurityDescriptor) {
        RPC_SECURITY_DESCRIPTOR &d = sa->RpcSecurityDescriptor;
        if (!RtlValidSelfRelativeSDLength(d.lpSecurityDescriptor, d.cbOutSecurityDescriptor) ||
            NtImportSecurityDescriptorInPlace(d.lpSecurityDescriptor) != 0)
            return kBadParameter;
    }
    if (lock_registry())
        return kAccessDenied;
    REGISTRY_HANDLE *h = handle(key);
    uint32_t granted = 0;
    bool audit_close = false;
    if (uint32_t s = key_access_check(h, nullptr, kCreateSubKey, &granted, &audit_close))
        return abandon(s);
    if (desired & kMaximumAllowed)
        desired = (desired & ~kMaximumAllowed) | kGenericAll;
    desired = GenericMaskToSpecificMask(desired, &RegistryGenericMapping);
    SUBJECT_CONTEXT *subj = subject();
    if ((desired & kSystemSecurity) &&
        !(subj->Token && SepSinglePrivilegeCheck(subj->Token, kSecurityPrivilege)))
        return abandon(kAccessDenied);
    REGISTRY_HANDLE *nh = nullptr;
    uint32_t status = InternalRegCreateKey(REG_UNLOCK, subj, h, subkey, class_name, options,
                                           desired, sa, &nh, disposition);
    *new_key = nh;
    return status;
}

uint32_t BaseRegDeleteKey(void *key, MBSCHAR_STRING *subkey) {
    if (!key || !subkey)
        return kBadParameter;
    if (perfdata::pseudo(key))
        return kInvalidHandle;
    if (uint32_t s = import_name(subkey))
        return s;
    if (uint32_t s = CheckCanonicalKeyName(subkey))
        return s;
    if (lock_registry())
        return kAccessDenied;
    uint32_t granted = 0;
    bool audit_close = false;
    if (uint32_t s = key_access_check(handle(key), text(subkey), kDelete, &granted, &audit_close))
        return abandon(s);
    return InternalRegDeleteKey(REG_UNLOCK, handle(key), subkey);
}

uint32_t BaseRegEnumKey(void *key, uint32_t index, MBSCHAR_STRING *name, MBSCHAR_STRING *class_name,
                        FILETIME *last_write) {
    if (!key || !name)
        return kBadParameter;
    if (name->MaximumLength < name->Length ||
        (class_name && class_name->MaximumLength < class_name->Length))
        return kBadParameter;
    if (perfdata::pseudo(key))
        return perfdata::enum_key(name, class_name, last_write);
    if (!holds(handle(key), kEnumerate))
        return kAccessDenied;
    uint32_t written = 0;
    uint32_t status =
        InternalRegEnumKey(REG_LOCK | REG_UNLOCK, handle(key), index, name, class_name, &written);
    if (status != 0)
        return status;
    if (export_name(name) != 0 || (class_name && export_name(class_name) != 0)) {
        name->Length = 0;
        if (class_name)
            class_name->Length = 0;
        return kNoMemory;
    }
    nt_time(written, last_write);
    return 0;
}

uint32_t BaseRegQueryInfoKey(void *key, MBSCHAR_STRING *class_name, uint32_t *subkeys,
                             uint32_t *max_subkey, uint32_t *max_class, uint32_t *values,
                             uint32_t *max_value_name, uint32_t *max_value_data, uint32_t *sd_size,
                             FILETIME *last_write) {
    if (!key || !class_name || !subkeys || !max_subkey || !max_class || !values ||
        !max_value_name || !max_value_data || !sd_size || !last_write)
        return kBadParameter;
    if (class_name->MaximumLength < class_name->Length)
        return kBadParameter;
    if (perfdata::pseudo(key))
        return perfdata::query_info(key, class_name, subkeys, max_subkey, max_class, values,
                                    max_value_name, max_value_data, sd_size, last_write);
    REGISTRY_HANDLE *h = handle(key);
    if (!holds(h, kQueryValue))
        return kAccessDenied;
    uint32_t with_sacl = 0, without_sacl = 0, written = 0;
    uint32_t status = InternalRegQueryInfoKey(REG_LOCK | REG_UNLOCK, h, class_name, subkeys,
                                              max_subkey, max_class, values, max_value_name,
                                              max_value_data, &with_sacl, &without_sacl, &written);
    if (status != 0)
        return status;
    if (holds(h, kReadControl | kSystemSecurity))
        *sd_size = with_sacl;
    else if (holds(h, kReadControl))
        *sd_size = without_sacl;
    else
        *sd_size = 0;
    if (export_name(class_name) != 0) {
        class_name->Length = 0;
        *subkeys = *max_subkey = *max_class = *values = *max_value_name = *max_value_data =
            *sd_size = 0;
        return kNoMemory;
    }
    nt_time(written, last_write);
    return 0;
}

uint32_t BaseRegFlushKey(void *) {
    return 0;
}

// ---- Values ---------------------------------------------------------------------------------

uint32_t BaseRegDeleteValue(void *key, MBSCHAR_STRING *name) {
    if (!key || !name)
        return kBadParameter;
    if (perfdata::pseudo(key))
        return kInvalidHandle;
    if (uint32_t s = import_name(name))
        return s;
    if (!holds(handle(key), kSetValue))
        return kAccessDenied;
    return InternalRegDeleteValue(REG_LOCK | REG_UNLOCK, handle(key), name);
}

uint32_t BaseRegEnumValue(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type,
                          uint8_t *data, uint32_t *size, uint32_t *length) {
    if (!key || !name)
        return kBadParameter;
    if (name->MaximumLength < name->Length)
        return kBadParameter;
    if (perfdata::pseudo(key))
        return perfdata::enum_value(key, index, name, type, data, size, length);
    if (!holds(handle(key), kQueryValue))
        return kAccessDenied;
    uint32_t status = InternalRegEnumValue(REG_LOCK | REG_UNLOCK, handle(key), index, name, type,
                                           data, size, length);
    if (status == 0 && export_name(name) != 0) {
        name->Length = 0;
        return kNoMemory;
    }
    return status;
}

uint32_t BaseRegQueryValue(void *key, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                           uint32_t *size, uint32_t *length) {
    if (!key || !name)
        return kBadParameter;
    if (perfdata::pseudo(key))
        return perfdata::query(key, name, type, data, size, length);
    if (uint32_t s = import_name(name))
        return s;
    if (!holds(handle(key), kQueryValue))
        return kAccessDenied;
    return InternalRegQueryValue(REG_LOCK | REG_UNLOCK, handle(key), name, type, data, size,
                                 length);
}

uint32_t BaseRegQueryMultipleValues(void *key, REG_VALUE_ENTRY *entries, uint32_t count,
                                    uint8_t *buffer, uint32_t *total) {
    if (!key || (!entries && count) || !total)
        return kBadParameter;
    if (perfdata::pseudo(key))
        return kNoDynData;
    for (uint32_t i = 0; i < count; i++) {
        if (!entries[i].name)
            return kBadParameter;
        if (uint32_t s = import_name(entries[i].name))
            return s;
    }
    if (!holds(handle(key), kQueryValue))
        return kAccessDenied;
    uint32_t status = InternalRegQueryMultipleValues(REG_LOCK | REG_UNLOCK, handle(key), entries,
                                                     count, buffer, total);
    for (uint32_t i = 0; i < count; i++)
        if (export_name(entries[i].name) != 0) {
            entries[i].name->Length = 0;
            status = kNoMemory;
        }
    return status;
}

uint32_t BaseRegSetValue(void *key, MBSCHAR_STRING *name, uint32_t type, uint8_t *data,
                         uint32_t size) {
    if (!key || !name || (!data && size))
        return kBadParameter;
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    if (v == perfdata::kData)
        return kBadKey;
    if (perfdata::pseudo(key))
        return 0;
    if (uint32_t s = import_name(name))
        return s;
    if (!holds(handle(key), kSetValue))
        return kAccessDenied;
    return InternalRegSetValue(REG_LOCK | REG_UNLOCK, handle(key), name, type, data, size);
}

// ---- Key security ---------------------------------------------------------------------------

uint32_t BaseRegGetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd) {
    if (!key || !sd || (info & ~0xFu))
        return kBadParameter;
    uint32_t in_size = sd->cbInSecurityDescriptor;
    void *work = lmmalloc(in_size ? in_size : 1);
    if (!work)
        return kOutOfMemory;
    ACCESS_MASK needed = 0;
    SeQuerySecurityAccessMask(info, &needed);
    REGISTRY_HANDLE *h = handle(key);
    uint32_t status = 0;
    if (perfdata::pseudo(key)) {
        uint32_t granted = 0;
        bool audit_close = false;
        if (lock_registry() != 0) {
            status = kAccessDenied;
        } else {
            status =
                RegpPerformanceDataHandle && key_access_check(RegpPerformanceDataHandle, nullptr,
                                                              needed, &granted, &audit_close) == 0
                    ? 0
                    : kAccessDenied;
            RegpUnlockRegistry(0);
        }
        h = RegpPerformanceDataHandle;
    } else if (!holds(h, needed)) {
        status = kAccessDenied;
    }
    uint32_t reported = in_size;
    if (status == 0)
        status = InternalRegGetKeySecurity(REG_LOCK | REG_UNLOCK, h, info, work, &reported);
    if (status == 0)
        status = MapSDToRpcSD(work, sd);
    lmfree(work);
    if (status != 0) {
        sd->cbInSecurityDescriptor = reported;
        sd->cbOutSecurityDescriptor = 0;
    }
    return status;
}

uint32_t BaseRegSetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd) {
    if (!key || !sd || !sd->lpSecurityDescriptor || (info & ~0xFu))
        return kBadParameter;
    if (!RtlValidSelfRelativeSDLength(sd->lpSecurityDescriptor, sd->cbOutSecurityDescriptor) ||
        NtImportSecurityDescriptorInPlace(sd->lpSecurityDescriptor) != 0)
        return kBadParameter;
    if (perfdata::pseudo(key))
        return kInvalidHandle;
    ACCESS_MASK needed = 0;
    SeSetSecurityAccessMask(info, &needed);
    if (!holds(handle(key), needed))
        return kAccessDenied;
    return InternalRegSetKeySecurity(REG_LOCK | REG_UNLOCK, subject(), handle(key), info,
                                     sd->lpSecurityDescriptor);
}

// ---- Fixed answers --------------------------------------------------------------------------

uint32_t BaseRegGetVersion(void *, uint32_t *version) {
    if (!version)
        return kBadVersionPointer;
    *version = 5;
    return 0;
}
uint32_t BaseRegLoadKey(void *, MBSCHAR_STRING *, MBSCHAR_STRING *) {
    return kNotSupported;
}
uint32_t BaseRegReplaceKey(void *, MBSCHAR_STRING *, MBSCHAR_STRING *, MBSCHAR_STRING *) {
    return kNotSupported;
}
uint32_t BaseRegRestoreKey(void *, MBSCHAR_STRING *, uint32_t) {
    return kNotSupported;
}
uint32_t BaseRegSaveKey(void *, MBSCHAR_STRING *, RPC_SECURITY_ATTRIBUTES *) {
    return kNotSupported;
}
uint32_t BaseRegUnLoadKey(void *, MBSCHAR_STRING *) {
    return kNotSupported;
}
uint32_t BaseRegNotifyChangeKeyValue(void *, uint8_t, uint32_t, uint32_t, MBSCHAR_STRING *,
                                     MBSCHAR_STRING *, RPC_SECURITY_ATTRIBUTES *) {
    return kBadParameter;
}
// The server is never shut down from outside: a caller without the remote shutdown privilege is
// refused, one who holds it learns that the request is not supported.
int32_t BaseInitiateSystemShutdown(uint16_t *, MBSCHAR_STRING *, uint32_t, uint8_t, uint8_t) {
    return remote_shutdown_answer();
}
int32_t BaseAbortSystemShutdown(uint16_t *) {
    return remote_shutdown_answer();
}

} // namespace regmgr
