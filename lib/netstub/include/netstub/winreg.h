// The remote registry client: the local registry API's conventions (server-code-set names and
// string data, caller buffers with byte counts) over the winreg stubs. Results are Win32 error
// numbers. The calls push no exception frame: an RPC failure goes to the caller's innermost
// frame, or without one comes back as the call's result (1722 for an unreachable server).
#pragma once

#include <stdint.h>

#include "core/ntsd.h"
#include "netstub/regsd.h"
#include "rpcifs/winreg.h"
#include "secstore/registry.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HKEY;

// The predefined keys a connect call knows and the performance keys the checks refuse.
#define NETSTUB_HKEY(v) ((HKEY)(uintptr_t)(v))
#define HKEY_LOCAL_MACHINE_VALUE 0x80000002u
#define HKEY_USERS_VALUE 0x80000003u
#define HKEY_PERFORMANCE_DATA_VALUE 0x80000004u
#define HKEY_PERFORMANCE_TEXT_VALUE 0x80000050u
#define HKEY_PERFORMANCE_NLSTEXT_VALUE 0x80000060u

// A name as the wire wants it: a new lmmalloc UTF-16 copy with its NUL counted in Length (a null
// name is the empty one, length 2). 8 without memory, 87 for text that does not convert.
uint32_t _ConvertCharToUnicodeWNull(const char *text, MBSCHAR_STRING *out);
// The RPC form of security attributes: the descriptor is mapped into a new buffer in the record
// (the caller frees it); 87 without a valid descriptor.
uint32_t MapSAToRpcSA(const T_SECURITY_ATTRIBUTES *sa, RPC_SECURITY_ATTRIBUTES *rpc);

// HKEY_LOCAL_MACHINE, HKEY_USERS or the performance-data key of the server; 6 for any other.
uint32_t C_RegConnectRegistry(const char *server, HKEY predefined, HKEY *key);
// Works on a copy: the caller's variable keeps its value.
uint32_t C_RegCloseKey(HKEY key);
uint32_t C_RegCreateKeyEx(HKEY key, const char *subkey, uint32_t reserved, const char *class_name,
                          uint32_t options, uint32_t access, const T_SECURITY_ATTRIBUTES *sa,
                          HKEY *out, uint32_t *disposition);
uint32_t C_RegOpenKeyEx(HKEY key, const char *subkey, uint32_t options, uint32_t access, HKEY *out);
uint32_t C_RegFlushKey(HKEY key);
uint32_t C_RegDeleteKey(HKEY key, const char *subkey);
uint32_t C_RegDeleteValue(HKEY key, const char *name);
// Without a data buffer, the size the wire needs (for strings the UTF-16 size, an upper bound).
uint32_t C_RegQueryValueEx(HKEY key, const char *name, uint32_t reserved, uint32_t *type,
                           uint8_t *data, uint32_t *size);
uint32_t C_RegSetValueEx(HKEY key, const char *name, uint32_t reserved, uint32_t type,
                         const uint8_t *data, uint32_t size);
// The longest names come back in characters, the longest data in bytes.
uint32_t C_RegQueryInfoKey(HKEY key, char *class_name, uint32_t *class_size, uint32_t reserved,
                           uint32_t *subkeys, uint32_t *max_subkey, uint32_t *max_class,
                           uint32_t *values, uint32_t *max_value_name, uint32_t *max_value_data,
                           uint32_t *sd_size, winreg::FILETIME *last_write);
uint32_t C_RegEnumKeyEx(HKEY key, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t reserved, char *class_name, uint32_t *class_size,
                        winreg::FILETIME *last_write);
uint32_t C_RegEnumValue(HKEY key, uint32_t index, char *name, uint32_t *name_size,
                        uint32_t reserved, uint32_t *type, uint8_t *data, uint32_t *size);
uint32_t C_RegGetKeySecurity(HKEY key, uint32_t info, void *sd, uint32_t *size);
uint32_t C_RegSetKeySecurity(HKEY key, uint32_t info, void *sd);
uint32_t C_RegLoadKey(HKEY key, const char *subkey, const char *file);
uint32_t C_RegUnLoadKey(HKEY key, const char *subkey);
uint32_t C_RegReplaceKey(HKEY key, const char *subkey, const char *new_file, const char *old_file);
uint32_t C_RegRestoreKey(HKEY key, const char *file, uint32_t flags);
uint32_t C_RegSaveKey(HKEY key, const char *file, const T_SECURITY_ATTRIBUTES *sa);
// Every entry's data is placed in the caller's buffer of *size bytes: 234 with the needed size
// when it does not fit, 13 for a reply whose offsets leave the data it returned.
uint32_t C_RegQueryMultipleValues(HKEY key, T_VALENT *entries, uint32_t count, char *buffer,
                                  uint32_t *size);

#ifdef __cplusplus
}
#endif
