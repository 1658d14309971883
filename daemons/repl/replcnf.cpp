// Replicator configuration: parameters, account password, path and list values, the role message
// and the role switch.
#include "replcnf.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "core/alloc.h"
#include "core/util.h"
#include "ledger/lsa.h"
#include "secstore/registry.h"
#include "secstore/reghelper.h"

namespace {

// Read-only mask passed by open_key, since nothing in this file writes to the registry.
const uint32_t KEY_READ_ACCESS = 0x20019;

// Works byte by byte. The cast matters because toupper is undefined for a negative char, which a
// byte above 127 is where char is signed.
std::string upper(std::string s) {
    for (char &c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

// Null stands for both a missing root handle and a key that would not open. Callers hand that null
// on to the query helpers and skip the close.
REGISTRY_HANDLE *open_key(REGISTRY_HANDLE *hklm, const char *path) {
    REGISTRY_HANDLE *key = nullptr;
    if (hklm == nullptr || T_RegOpenKeyEx(hklm, path, 0, KEY_READ_ACCESS, &key) != 0)
        return nullptr;
    return key;
}

std::string query_string(REGISTRY_HANDLE *key, const char *key_name, const char *value,
                         const char *def, size_t size) {
    // One spare zeroed byte beyond size, together with the strnlen bound below, keeps the result
    // within size bytes even if the text fills the buffer.
    std::vector<char> buf(size + 1, 0);
    QvuRegQueryString(key, key_name, value, def, buf.data(), uint32_t(size + 1));
    return std::string(buf.data(), strnlen(buf.data(), size));
}

// A list value as raw bytes (missing: no list).
std::vector<std::string> query_list(REGISTRY_HANDLE *key, const char *value) {
    if (key == nullptr)
        return {};
    uint32_t type = 0, len = 0;
    // The first call asks only for the length. A non-zero status that still reports a length is
    // not given up here; the second call, with a real buffer, decides.
    if (T_RegQueryValueEx(key, value, nullptr, &type, nullptr, &len) != 0 && len == 0)
        return {};
    // An empty value still gets one byte, so data() has storage behind it.
    std::vector<unsigned char> raw(len ? len : 1);
    if (T_RegQueryValueEx(key, value, nullptr, &type, raw.data(), &len) != 0)
        return {};
    return replcnf_split_list(raw.data(), len);
}

} // namespace

// The product is taken in 64 bits so that doubling cannot wrap. Guard 120 with interval 300 passes
// (240 <= 300); guard 180 fails (360 > 300).
int replcnf_guard_ok(uint32_t guard, uint32_t interval) {
    return uint64_t(guard) * 2 <= interval;
}

// Only the ".\" prefix is dropped, so a name qualified in any other way counts as an account.
// name[1] is read only after name[0] matched, which keeps an empty string within bounds.
int replcnf_no_account(const char *name) {
    if (name[0] == '.' && name[1] == '\\')
        name += 2;
    return strcasecmp(name, "LocalSystem") == 0;
}

std::string replcnf_secret_name(void) {
    std::string s = "_SC_REPLICATOR";
    for (char &c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// Opens the policy, then the secret, and closes them in reverse. *password is written only on
// success, so a caller that cleared it first still has it empty after a failure.
uint32_t replcnf_query_password(std::string *password) {
    LSAPR_HANDLE policy = nullptr, secret = nullptr;
    NTSTATUS rc = VorSamrOpenPolicy(nullptr, POLICY_GET_PRIVATE_INFORMATION, &policy);
    if (rc != 0)
        return rc;
    std::string name = replcnf_secret_name();
    // The first length leaves out the terminator and the second includes it: 14 and 15 for this
    // name. The structure points into name, which must therefore outlive the open call.
    MBSCHAR_STRING n = {uint16_t(name.size()), uint16_t(name.size() + 1), name.data()};
    rc = VorSamrOpenSecret(policy, &n, 3, &secret);
    if (rc == 0) {
        LSAPR_CR_CIPHER_VALUE *current = nullptr;
        rc = LocalLsaQuerySecret(secret, &current, nullptr, nullptr, nullptr);
        // A query can succeed without handing back a value; turning that into a failing status
        // keeps the block below from dereferencing null.
        if (rc == 0 && current == nullptr)
            rc = 0xC0000034; // no current value
        if (rc == 0) {
            password->assign((const char *)current->Buffer, current->Length);
            // The clear text is wiped after the copy and before the free, so it does not linger in
            // released memory.
            memset(current->Buffer, 0, current->MaximumLength);
            LsaIFree_LSAPR_CR_CIPHER_VALUE(current);
        }
        VorSamrCloseHandle(&secret);
    }
    VorSamrCloseHandle(&policy);
    return rc;
}

// Ten digits give at most 9999999999, which fits the 64-bit accumulator, so only the final range
// check is needed: 4294967295 passes and 4294967296 fails. Signs, blanks and an eleventh digit,
// even a leading zero, are refused.
bool replcnf_decimal(const std::string &s, uint32_t *out) {
    if (s.empty() || s.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    *out = uint32_t(v);
    return true;
}

std::vector<std::string> replcnf_split_list(const unsigned char *raw, size_t len) {
    std::vector<std::string> items;
    if (len == 0 || raw[0] == 0)
        return items;
    std::string item;
    // The loop runs one step past the last byte so that an item without a closing separator is
    // stored too. Empty items are dropped and a NUL does not end the list: "a;;b", NUL, "c" gives
    // A, B and C.
    for (size_t i = 0; i <= len; i++) {
        if (i == len || raw[i] == ';' || raw[i] == 0) {
            if (!item.empty())
                items.push_back(upper(item));
            item.clear();
        } else {
            item += char(raw[i]);
        }
    }
    return items;
}

// "D:\Repl\In" becomes "/repl/in" for file access and "D:\REPL\IN" as the DOS form; without a
// colon the drive is C. *out is written only on success.
ReplFatal replcnf_path(const char *value, ReplPath *out) {
    const char *colon = strchr(value, ':');
    std::string drive = colon ? std::string(value, size_t(colon - value)) : "C";
    std::string ux = colon ? colon + 1 : value;
    for (char &c : ux)
        c = c == '\\' ? '/' : char(tolower((unsigned char)c));
    ReplFatal f;
    // The existence test uses the lower-cased path, so on a case-sensitive file system the name on
    // disk must be lower case. A prefix longer than one letter, as in "ab:/x", is refused as well.
    if (ux.empty() || ux.size() > 1024 || drive.size() != 1 || !isalpha((unsigned char)drive[0]) ||
        access(ux.c_str(), F_OK) != 0) {
        f.event = 6106;
        f.insert = ux;
        return f;
    }
    // Trailing slashes go; the DOS form is the drive and the path with backslashes, upper-cased.
    while (ux.size() > 1 && ux.back() == '/')
        ux.pop_back();
    std::string dos = upper(drive) + ":" + ux;
    for (char &c : dos)
        c = c == '/' ? '\\' : char(toupper((unsigned char)c));
    out->dos = dos;
    out->unix_path = ux;
    return f;
}

ReplFatal replcnf_read(REGISTRY_HANDLE *hklm, const char *computer, const char *domain,
                       ReplConfig *cfg) {
    ReplFatal f;
    cfg->computer = upper(computer ? computer : "");
    cfg->domain = upper(domain ? domain : "");
    REGISTRY_HANDLE *params = open_key(hklm, REPL_PARAMS);
    uint32_t guard = 2, interval = 5;
    // The numbers in each query are the minimum, the maximum and the default. Guard and interval
    // are held in minutes here and turned into seconds below, while raw_interval keeps the
    // minutes.
    QvuRegQueryDword(params, REPL_PARAMS, "GuardTime", 0, 30, 2, &guard);
    QvuRegQueryDword(params, REPL_PARAMS, "Interval", 1, 60, 5, &interval);
    cfg->guard = guard * 60;
    cfg->interval = interval * 60;
    cfg->raw_interval = interval;
    // Checked before the remaining parameters are read, so after 3216 role, pulse, random and the
    // account fields still hold what the caller passed in. A guard of 0 passes with any interval.
    if (!replcnf_guard_ok(cfg->guard, cfg->interval)) {
        if (params)
            T_RegCloseKey(params);
        f.event = 3216;
        f.insert = "13";
        return f;
    }
    QvuRegQueryDword(params, REPL_PARAMS, "Replicate", 1, 3, 2, &cfg->role);
    QvuRegQueryDword(params, REPL_PARAMS, "TryUser", 0, 1, 1, &cfg->try_user);
    QvuRegQueryDword(params, REPL_PARAMS, "Random", 1, 120, 60, &cfg->random);
    QvuRegQueryDword(params, REPL_PARAMS, "Pulse", 1, 3600, 3, &cfg->pulse);
    if (params)
        T_RegCloseKey(params);

    REGISTRY_HANDLE *service = open_key(hklm, REPL_KEY);
    std::string object = query_string(service, REPL_KEY, "ObjectName", "LocalSystem", 36);
    if (service)
        T_RegCloseKey(service);
    // Cleared first so that a second read into the same structure does not keep an old account
    // once the service has none.
    cfg->account.clear();
    cfg->password.clear();
    if (!replcnf_no_account(object.c_str())) {
        cfg->account = upper(object);
        // The account name survives only together with its password; on failure it is emptied
        // again, which reads as "no account", and 6096 goes out without an insertion.
        if (replcnf_query_password(&cfg->password) != 0) {
            cfg->account.clear();
            f.event = 6096;
        }
    }
    return f;
}

// The list is stored before the path is checked, so a 6106 result leaves a new list beside the
// previous path.
ReplFatal replcnf_read_export(REGISTRY_HANDLE *hklm, ReplExportConfig *cfg) {
    REGISTRY_HANDLE *params = open_key(hklm, REPL_PARAMS);
    std::string path = query_string(params, REPL_PARAMS, "ExportPath", REPL_DEFAULT_EXPORT, 1024);
    cfg->list = query_list(params, "ExportList");
    if (params)
        T_RegCloseKey(params);
    return replcnf_path(path.c_str(), &cfg->path);
}

// Reads the key once for owners, path and list and closes it before the path check. As in the
// export half, a fatal path leaves the other fields already updated.
ReplFatal replcnf_read_import(REGISTRY_HANDLE *hklm, ReplImportConfig *cfg) {
    REGISTRY_HANDLE *params = open_key(hklm, REPL_PARAMS);
    cfg->dir_owner = query_string(params, REPL_PARAMS, "UnixDirectoryOwner", "ozkadmin", 33);
    cfg->dir_group = query_string(params, REPL_PARAMS, "UnixDirectoryGroup", "DOS----", 33);
    cfg->file_owner = query_string(params, REPL_PARAMS, "UnixFileOwner", "ozkadmin", 33);
    cfg->file_group = query_string(params, REPL_PARAMS, "UnixFileGroup", "DOS----", 33);
    std::string path = query_string(params, REPL_PARAMS, "ImportPath", REPL_DEFAULT_IMPORT, 1024);
    cfg->list = query_list(params, "ImportList");
    if (params)
        T_RegCloseKey(params);
    return replcnf_path(path.c_str(), &cfg->path);
}

int replcnf_reg_message(const unsigned char *msg, size_t len, uint32_t *role) {
    if (len == 0)
        return 0;
    if (len != 4)
        return -1;
    // Built byte by byte, so neither the alignment of msg nor the host's byte order matters: 02 00
    // 00 00 gives 2.
    uint32_t v =
        uint32_t(msg[0]) | uint32_t(msg[1]) << 8 | uint32_t(msg[2]) << 16 | uint32_t(msg[3]) << 24;
    if (v < 1 || v > 3)
        return -1;
    *role = v;
    return 1;
}

// Bit 0 of a role is export and bit 1 import, so 3 is both, and each half is compared separately.
// From 2 to 1 the result is 0x36 (stop REPL_CLI, start REPL_MAS, read the export configuration,
// set the timer); from 3 to 2 it is 0x48.
unsigned replcnf_role_switch(uint32_t from, uint32_t to) {
    if (from == to)
        return 0;
    bool exp_before = from & 1, imp_before = from & 2;
    bool exp_after = to & 1, imp_after = to & 2;
    unsigned a = 0;
    if (imp_after && !imp_before)
        a |= REPL_SW_POLL_CLI;
    if (!imp_after && imp_before)
        a |= REPL_SW_UNPOLL_CLI;
    if (exp_after && !exp_before)
        a |= REPL_SW_POLL_MAS | REPL_SW_READ_EXPORT | REPL_SW_SCAN_TIMER;
    if (!exp_after && exp_before)
        a |= REPL_SW_UNPOLL_MAS | REPL_SW_CANCEL_SCAN;
    return a;
}
