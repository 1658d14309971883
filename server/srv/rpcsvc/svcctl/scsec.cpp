// Service security and configuration: the access check with audit on service-database and
// service objects, and the automatic-start list that stands for the services' start types.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntacl.h"
#include "core/ntstring.h"
#include "ledger/lsa.h"
#include "ledger/sam.h"
#include "secstore/acl.h"
#include "secstore/audit.h"
#include "secstore/registry.h"
#include "secstore/security.h"
#include "svc/svcrec.h"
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

namespace {

constexpr const char *kLocalSystem = "LocalSystem";
constexpr const char *kReplicatorKey = "SYSTEM\\CurrentControlSet\\Services\\Replicator";
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006; // set value, create subkey
constexpr uint32_t kAccountFailure = 1057;
constexpr NTSTATUS kNameCollision = 0xC0000035;
constexpr NTSTATUS kNameNotFound = 0xC0000034;

void wipe(void *p, size_t n) {
    if (p)
        explicit_bzero(p, n);
}

// UTF-16 units to the server code set, as the name conversions do.
size_t to_multibyte(const uint16_t *in, uint32_t units, char *out) {
    size_t n = 0;
    for (uint32_t i = 0; i < units; i++) {
        if (!NlsMbCodePageTag) {
            out[n++] = (char)NlsUnicodeToAnsiData[in[i]];
            continue;
        }
        uint16_t m = NlsUnicodeToMbAnsiData[in[i]];
        if (m >> 8)
            out[n++] = (char)(m >> 8);
        out[n++] = (char)(m & 0xFF);
    }
    out[n] = '\0';
    return n;
}

bool is_local_system(const std::string &user) {
    return strcasecmp(user.c_str(), kLocalSystem) == 0;
}

std::string user_of(const std::string &account) {
    size_t slash = account.find('\\');
    return slash == std::string::npos ? account : account.substr(slash + 1);
}

uint32_t reg_open(uint32_t access, REGISTRY_HANDLE **key) {
    REGISTRY_HANDLE *hklm = nullptr;
    uint32_t rc = T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm);
    if (rc != 0)
        return rc;
    rc = T_RegOpenKeyEx(hklm, kReplicatorKey, 0, access, key);
    T_RegCloseKey(hklm);
    return rc;
}

uint32_t local_read_account(const char *, char *out, uint32_t size) {
    REGISTRY_HANDLE *key = nullptr;
    uint32_t rc = reg_open(kKeyRead, &key);
    if (rc == REG_ERROR_FILE_NOT_FOUND) {
        // No key, no value: the server's own identity.
        snprintf(out, size, "%s", kLocalSystem);
        return 0;
    }
    if (rc != 0)
        return rc;
    uint32_t type = 0, n = size - 1;
    rc = T_RegQueryValueEx(key, "ObjectName", nullptr, &type, out, &n);
    T_RegCloseKey(key);
    if (rc == REG_ERROR_FILE_NOT_FOUND || (rc == 0 && (type != REG_SZ || n == 0))) {
        snprintf(out, size, "%s", kLocalSystem);
        return 0;
    }
    if (rc == 0)
        out[n < size ? n : size - 1] = '\0';
    return rc;
}

uint32_t local_write_account(const char *service, const char *account) {
    if (strcasecmp(service, "REPLICATOR") != 0)
        return 0;
    // The key is made when the registry has none yet.
    REGISTRY_HANDLE *hklm = nullptr;
    uint32_t rc = T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm);
    if (rc != 0)
        return rc;
    REGISTRY_HANDLE *key = nullptr;
    uint32_t disposition = 0;
    rc = T_RegCreateKeyEx(hklm, kReplicatorKey, 0, nullptr, 0, kKeyWrite, nullptr, &key,
                          &disposition);
    T_RegCloseKey(hklm);
    if (rc != 0)
        return rc;
    rc = T_RegSetValueEx(key, "ObjectName", 0, REG_SZ, account, (uint32_t)strlen(account) + 1);
    T_RegCloseKey(key);
    return rc;
}

uint32_t local_account_exists(const char *full) {
    LSAPR_HANDLE policy = nullptr;
    if (VorSamrOpenPolicy2(nullptr, POLICY_LOOKUP_NAMES, &policy) != 0)
        return kAccountFailure;
    MBSCHAR_STRING name;
    RtlInitMbsCharString(&name, full);
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSAPR_TRANSLATED_SIDS sids = {};
    uint32_t mapped = 0;
    NTSTATUS st = VorSamrLookupNames(policy, 1, &name, &domains, &sids, 1, &mapped);
    bool found = st == 0 && domains;
    if (domains) {
        for (uint32_t i = 0; i < domains->Entries; i++) {
            lmfree(domains->Domains[i].Name.Buffer);
            lmfree(domains->Domains[i].Sid);
        }
        lmfree(domains->Domains);
        lmfree(domains);
    }
    lmfree(sids.Sids);
    VorSamrCloseHandle(&policy);
    return found ? 0 : kAccountFailure;
}

LSAPR_CR_CIPHER_VALUE value_of(const char *password) {
    uint32_t n = (uint32_t)strlen(password);
    return {n, n, reinterpret_cast<uint8_t *>(const_cast<char *>(password))};
}

uint32_t local_create_secret(const char *secret, const char *password) {
    LSAPR_HANDLE policy = nullptr, handle = nullptr;
    if (VorSamrOpenPolicy2(nullptr, POLICY_VIEW_LOCAL_INFORMATION | POLICY_CREATE_SECRET,
                           &policy) != 0)
        return kAccountFailure;
    MBSCHAR_STRING name;
    RtlInitMbsCharString(&name, secret);
    NTSTATUS st = VorSamrCreateSecret(SePolicyHandle, &name, 0x10003, &handle);
    if (st == 0)
        VorSamrCloseHandle(&handle);
    uint32_t rc = kAccountFailure;
    if ((st == 0 || st == kNameCollision) &&
        VorSamrOpenSecret(policy, &name, 0x10001, &handle) == 0) {
        LSAPR_CR_CIPHER_VALUE v = value_of(password);
        if (LocalLsaSetSecret(handle, &v, nullptr) == 0)
            rc = 0;
        else
            VorSamrDeleteObject(&handle);
        if (handle)
            VorSamrCloseHandle(&handle);
    }
    VorSamrCloseHandle(&policy);
    return rc;
}

uint32_t local_update_secret(const char *secret, const char *password) {
    LSAPR_HANDLE policy = nullptr, handle = nullptr;
    if (VorSamrOpenPolicy2(nullptr, POLICY_VIEW_LOCAL_INFORMATION | POLICY_CREATE_SECRET,
                           &policy) != 0)
        return kAccountFailure;
    MBSCHAR_STRING name;
    RtlInitMbsCharString(&name, secret);
    NTSTATUS st = VorSamrOpenSecret(policy, &name, 0x10003, &handle);
    if (st == kNameNotFound) {
        LSAPR_HANDLE created = nullptr;
        if (VorSamrCreateSecret(SePolicyHandle, &name, 0x10003, &created) == 0) {
            VorSamrCloseHandle(&created);
            st = VorSamrOpenSecret(policy, &name, 0x10003, &handle);
        }
    }
    uint32_t rc = kAccountFailure;
    if (st == 0) {
        LSAPR_CR_CIPHER_VALUE *current = nullptr;
        if (LocalLsaQuerySecret(handle, &current, nullptr, nullptr, nullptr) == 0) {
            LSAPR_CR_CIPHER_VALUE v = value_of(password);
            if (LocalLsaSetSecret(handle, &v, current) == 0)
                rc = 0;
        }
        if (current)
            LsaIFree_LSAPR_CR_CIPHER_VALUE(current);
        VorSamrCloseHandle(&handle);
    }
    VorSamrCloseHandle(&policy);
    return rc;
}

uint32_t local_delete_secret(const char *secret) {
    LSAPR_HANDLE policy = nullptr, handle = nullptr;
    if (VorSamrOpenPolicy2(nullptr, POLICY_VIEW_LOCAL_INFORMATION | POLICY_CREATE_SECRET,
                           &policy) != 0)
        return kAccountFailure;
    MBSCHAR_STRING name;
    RtlInitMbsCharString(&name, secret);
    uint32_t rc = kAccountFailure;
    if (VorSamrOpenSecret(policy, &name, 0x10000, &handle) == 0) {
        if (VorSamrDeleteObject(&handle) == 0)
            rc = 0;
        if (handle)
            VorSamrCloseHandle(&handle);
    }
    VorSamrCloseHandle(&policy);
    return rc;
}

const char *local_domain() {
    return Ini_str_value(INI_DOMAIN);
}

} // namespace

const ScAccountOps ScLocalAccountOps = {
    local_read_account,  local_write_account, local_account_exists, local_create_secret,
    local_update_secret, local_delete_secret, local_domain,
};

uint32_t ScDecryptPassword(const unsigned char *password, uint32_t size, char **clear) {
    *clear = nullptr;
    uint8_t key[16];
    if (SystemFunction029(key) != 0)
        return 31;
    CYPHER_DATA cipher = {size, size, const_cast<unsigned char *>(password)};
    DATA_KEY data_key = {16, 16, key};
    CLEAR_DATA out = {0, 0, nullptr};
    NTSTATUS st = SystemFunction005(&cipher, &data_key, &out);
    uint32_t rc = 0;
    if (st == STATUS_BUFFER_TOO_SMALL) {
        uint32_t length = out.Length;
        out.Buffer = lmmalloc(length + 2);
        out.MaximumLength = length;
        if (!out.Buffer)
            rc = 8;
        else if (SystemFunction005(&cipher, &data_key, &out) != 0)
            rc = 31;
        else {
            uint32_t units = out.Length / 2;
            // At most two bytes of the code set for each unit, and the terminator.
            char *text = static_cast<char *>(lmmalloc(2 * units + 1));
            if (!text)
                rc = 8;
            else {
                to_multibyte(static_cast<const uint16_t *>(out.Buffer), units, text);
                if (text[0] == '\0')
                    lmfree(text); // an empty text is no password
                else
                    *clear = text;
            }
        }
        wipe(out.Buffer, length + 2);
        lmfree(out.Buffer);
    } else if (st != 0 || out.Length != 0) {
        rc = 31;
    }
    wipe(key, sizeof key);
    return rc;
}

void ScFreePassword(char *clear) {
    if (clear) {
        wipe(clear, strlen(clear));
        lmfree(clear);
    }
}

std::string ScSecretName(const char *service) {
    return lower(std::string("_SC_") + service);
}

uint32_t ScSetServiceAccount(const char *service, const char *account, const char *password,
                             const ScAccountOps &ops) {
    if (!service || !account)
        return 87;
    char previous[256];
    if (uint32_t rc = ops.read_account(service, previous, sizeof previous))
        return rc;
    std::string current_user = user_of(previous);
    // "DOMAIN\user"; a name without a domain part is taken as a local one.
    std::string given = account, domain = ".", user = given;
    size_t slash = given.find('\\');
    if (slash != std::string::npos) {
        domain = given.substr(0, slash);
        user = given.substr(slash + 1);
    }
    if (user.empty())
        return kAccountFailure;
    if (domain == ".") {
        const char *d = ops.domain();
        domain = d ? d : "";
    }
    std::string full = is_local_system(user) ? std::string(kLocalSystem) : domain + "\\" + user;
    std::string secret = ScSecretName(service);
    if (strcasecmp(user.c_str(), current_user.c_str()) == 0) {
        if (!password || is_local_system(user))
            return 0;
        return ops.update_secret(secret.c_str(), password) ? kAccountFailure : 0;
    }
    if (!password && !is_local_system(user))
        return kAccountFailure;
    if (is_local_system(user)) {
        if (uint32_t rc = ops.write_account(service, kLocalSystem))
            return rc;
        if (ops.delete_secret(secret.c_str()) != 0) {
            ops.write_account(service, previous);
            return kAccountFailure;
        }
        return 0;
    }
    if (ops.account_exists(full.c_str()) != 0)
        return kAccountFailure;
    if (uint32_t rc = ops.write_account(service, full.c_str()))
        return rc;
    bool was_system = is_local_system(current_user);
    uint32_t rc = was_system ? ops.create_secret(secret.c_str(), password)
                             : ops.update_secret(secret.c_str(), password);
    if (rc != 0) {
        ops.write_account(service, was_system ? kLocalSystem : previous);
        return kAccountFailure;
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
