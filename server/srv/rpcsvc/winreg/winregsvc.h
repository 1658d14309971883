// The winreg server: the stub frame over the interface's description with one manager per
// operation number, the key managers (names, the key access check with its audit, the
// remote-access gate) and the performance data provider behind the pseudo-handles.
#pragma once

#include <stdint.h>

#include "rpcifs/winreg.h"
#include "secstore/security.h"

// The server side of winreg (its dispatch table in opnum order), made on first use.
ndrstub::Server &winreg_server();

namespace regmgr {

using winreg::FILETIME;

// The subject the checks run for: the calling session's user, the system's without one. Tests
// set their own.
extern SUBJECT_CONTEXT *(*subject)();

// A name received from the client, in place: absent is accepted; a maximum length below the
// length gives 87; text with an odd or zero length gives 123; the text less its counted
// terminator is converted to the server code set and terminated (87 when that fails); no text
// makes both lengths 0.
uint32_t import_name(MBSCHAR_STRING *name);
// A name the registry wrote in the server code set, in place, back to UTF-16 with its
// terminator counted; 8 (the text left as it was) when it does not fit the maximum length.
uint32_t export_name(MBSCHAR_STRING *name);
// Whether an allowed-paths entry admits a key by its full name ("\Machine\..."): the name's
// path below "Machine" begins with the entry, without regard to case, over the entry's length
// less one trailing "\".
bool allowed_path(const char *full_name, const char *entry);
// The key access check of (h, sub-key) for the desired access on the deepest existing key of
// the path, with its open audit; the caller holds the registry lock. 0 granted, 5 refused,
// 1018 deleted, 1332 not found, 8 otherwise. *audit_close tells that the close must be audited.
uint32_t key_access_check(REGISTRY_HANDLE *h, const char *subkey, uint32_t desired,
                          uint32_t *granted, bool *audit_close);
// The remote-access gate of an open of (h, sub-key), under the registry lock: 0, 1018 or 1332
// let the open go on, 5 or 8 end it.
uint32_t remote_access_gate(REGISTRY_HANDLE *h, const char *subkey);

uint32_t OpenClassesRoot(uint16_t *server, uint32_t access, void **key);
uint32_t OpenCurrentUser(uint16_t *server, uint32_t access, void **key);
uint32_t OpenLocalMachine(uint16_t *server, uint32_t access, void **key);
uint32_t OpenUsers(uint16_t *server, uint32_t access, void **key);
uint32_t OpenCurrentConfig(uint16_t *server, uint32_t access, void **key);
uint32_t OpenDynData(uint16_t *server, uint32_t access, void **key);
uint32_t BaseRegCloseKey(void **key);
uint32_t BaseRegCreateKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *class_name,
                          uint32_t options, uint32_t desired, RPC_SECURITY_ATTRIBUTES *sa,
                          void **new_key, uint32_t *disposition);
uint32_t BaseRegDeleteKey(void *key, MBSCHAR_STRING *subkey);
uint32_t BaseRegDeleteValue(void *key, MBSCHAR_STRING *name);
uint32_t BaseRegEnumKey(void *key, uint32_t index, MBSCHAR_STRING *name, MBSCHAR_STRING *class_name,
                        FILETIME *last_write);
uint32_t BaseRegEnumValue(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type,
                          uint8_t *data, uint32_t *size, uint32_t *length);
uint32_t BaseRegFlushKey(void *key);
uint32_t BaseRegGetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd);
uint32_t BaseRegLoadKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *file);
uint32_t BaseRegNotifyChangeKeyValue(void *key, uint8_t subtree, uint32_t filter, uint32_t event,
                                     MBSCHAR_STRING *name, MBSCHAR_STRING *class_name,
                                     RPC_SECURITY_ATTRIBUTES *sa);
uint32_t BaseRegOpenKey(void *key, MBSCHAR_STRING *subkey, uint32_t options, uint32_t desired,
                        void **new_key);
uint32_t BaseRegQueryInfoKey(void *key, MBSCHAR_STRING *class_name, uint32_t *subkeys,
                             uint32_t *max_subkey, uint32_t *max_class, uint32_t *values,
                             uint32_t *max_value_name, uint32_t *max_value_data, uint32_t *sd_size,
                             FILETIME *last_write);
uint32_t BaseRegQueryValue(void *key, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                           uint32_t *size, uint32_t *length);
uint32_t BaseRegReplaceKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *new_file,
                           MBSCHAR_STRING *old_file);
uint32_t BaseRegRestoreKey(void *key, MBSCHAR_STRING *file, uint32_t flags);
uint32_t BaseRegSaveKey(void *key, MBSCHAR_STRING *file, RPC_SECURITY_ATTRIBUTES *sa);
uint32_t BaseRegSetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd);
uint32_t BaseRegSetValue(void *key, MBSCHAR_STRING *name, uint32_t type, uint8_t *data,
                         uint32_t size);
uint32_t BaseRegUnLoadKey(void *key, MBSCHAR_STRING *subkey);
int32_t BaseInitiateSystemShutdown(uint16_t *server, MBSCHAR_STRING *message, uint32_t timeout,
                                   uint8_t force, uint8_t reboot);
int32_t BaseAbortSystemShutdown(uint16_t *server);
uint32_t BaseRegGetVersion(void *key, uint32_t *version);
uint32_t BaseRegQueryMultipleValues(void *key, REG_VALUE_ENTRY *entries, uint32_t count,
                                    uint8_t *buffer, uint32_t *total);

} // namespace regmgr

namespace perfdata {

using winreg::FILETIME;

constexpr uintptr_t kData = 0x80000004u, kText = 0x80000050u, kNlsText = 0x80000060u;

inline bool pseudo(const void *key) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    return v == kData || v == kText || v == kNlsText;
}

enum class Kind { Global, Foreign, Costly, Counter, Explain, AddCounter, List };
// The query kind of a value name in the server code set (null: Global).
Kind query_kind(const char *name);

uint32_t OpenPerformanceData(uint16_t *server, uint32_t access, void **key);
// The query of the value name received from the client (UTF-16, unconverted).
uint32_t query(void *key, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data, uint32_t *size,
               uint32_t *length);
uint32_t enum_value(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                    uint32_t *size, uint32_t *length);
uint32_t enum_key(MBSCHAR_STRING *name, MBSCHAR_STRING *class_name, FILETIME *last_write);
uint32_t query_info(void *key, MBSCHAR_STRING *class_name, uint32_t *subkeys, uint32_t *max_subkey,
                    uint32_t *max_class, uint32_t *values, uint32_t *max_value_name,
                    uint32_t *max_value_data, uint32_t *sd_size, FILETIME *last_write);

} // namespace perfdata
