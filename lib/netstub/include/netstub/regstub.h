// The winreg client stubs: one per operation, with the parameter list of the operation. A stub
// returns the server's status and raises every binding, transport and marshalling failure as an
// RPC status. The open-root operations (0-4, 27, 28) and the shutdown operations (24, 25) bind by
// their UTF-16 server name through PREGISTRY_SERVER_NAME_bind (only its first character travels);
// the others through their key handle. Names and value data are counted UTF-16 and raw bytes,
// as they travel.
#pragma once

#include <stdint.h>

#include "rpc/rpc.h"
#include "rpcifs/winreg.h"

#ifdef __cplusplus
extern "C" {
#endif

// The client interface record of winreg.
extern const RpcInterfaceRecord *const Cwinreg_ClientIfHandle;

// The binding for a UTF-16 server name ("\\\\server", or null for this machine) on \pipe\winreg;
// null when none can be made.
RPC_BINDING_HANDLE PREGISTRY_SERVER_NAME_bind(const uint16_t *server);
void PREGISTRY_SERVER_NAME_unbind(const uint16_t *server, RPC_BINDING_HANDLE binding);

uint32_t COpenClassesRoot(uint16_t *server, uint32_t access, void **key);
uint32_t COpenCurrentUser(uint16_t *server, uint32_t access, void **key);
uint32_t COpenLocalMachine(uint16_t *server, uint32_t access, void **key);
uint32_t COpenPerformanceData(uint16_t *server, uint32_t access, void **key);
uint32_t COpenUsers(uint16_t *server, uint32_t access, void **key);
uint32_t CBaseRegCloseKey(void **key);
uint32_t CBaseRegCreateKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *class_name,
                           uint32_t options, uint32_t desired, RPC_SECURITY_ATTRIBUTES *sa,
                           void **new_key, uint32_t *disposition);
uint32_t CBaseRegDeleteKey(void *key, MBSCHAR_STRING *subkey);
uint32_t CBaseRegDeleteValue(void *key, MBSCHAR_STRING *name);
uint32_t CBaseRegEnumKey(void *key, uint32_t index, MBSCHAR_STRING *name,
                         MBSCHAR_STRING *class_name, winreg::FILETIME *last_write);
uint32_t CBaseRegEnumValue(void *key, uint32_t index, MBSCHAR_STRING *name, uint32_t *type,
                           uint8_t *data, uint32_t *size, uint32_t *length);
uint32_t CBaseRegFlushKey(void *key);
uint32_t CBaseRegGetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd);
uint32_t CBaseRegLoadKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *file);
uint32_t CBaseRegNotifyChangeKeyValue(void *key, uint8_t subtree, uint32_t filter, uint32_t event,
                                      MBSCHAR_STRING *name, MBSCHAR_STRING *class_name,
                                      RPC_SECURITY_ATTRIBUTES *sa);
uint32_t CBaseRegOpenKey(void *key, MBSCHAR_STRING *subkey, uint32_t options, uint32_t desired,
                         void **new_key);
uint32_t CBaseRegQueryInfoKey(void *key, MBSCHAR_STRING *class_name, uint32_t *subkeys,
                              uint32_t *max_subkey, uint32_t *max_class, uint32_t *values,
                              uint32_t *max_value_name, uint32_t *max_value_data, uint32_t *sd_size,
                              winreg::FILETIME *last_write);
uint32_t CBaseRegQueryValue(void *key, MBSCHAR_STRING *name, uint32_t *type, uint8_t *data,
                            uint32_t *size, uint32_t *length);
uint32_t CBaseRegReplaceKey(void *key, MBSCHAR_STRING *subkey, MBSCHAR_STRING *new_file,
                            MBSCHAR_STRING *old_file);
uint32_t CBaseRegRestoreKey(void *key, MBSCHAR_STRING *file, uint32_t flags);
uint32_t CBaseRegSaveKey(void *key, MBSCHAR_STRING *file, RPC_SECURITY_ATTRIBUTES *sa);
uint32_t CBaseRegSetKeySecurity(void *key, uint32_t info, RPC_SECURITY_DESCRIPTOR *sd);
uint32_t CBaseRegSetValue(void *key, MBSCHAR_STRING *name, uint32_t type, uint8_t *data,
                          uint32_t size);
uint32_t CBaseRegUnLoadKey(void *key, MBSCHAR_STRING *subkey);
int32_t CBaseInitiateSystemShutdown(uint16_t *server, MBSCHAR_STRING *message, uint32_t timeout,
                                    uint8_t force, uint8_t reboot);
int32_t CBaseAbortSystemShutdown(uint16_t *server);
uint32_t CBaseRegGetVersion(void *key, uint32_t *version);
uint32_t COpenCurrentConfig(uint16_t *server, uint32_t access, void **key);
uint32_t COpenDynData(uint16_t *server, uint32_t access, void **key);
uint32_t CBaseRegQueryMultipleValues(void *key, REG_VALUE_ENTRY *entries, uint32_t count,
                                     uint8_t *buffer, uint32_t *total);

#ifdef __cplusplus
}
#endif
