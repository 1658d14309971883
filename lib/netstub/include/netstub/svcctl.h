// The service control client: open a server's service control manager and its services, read
// and change a service's configuration, lock and unlock the service database. Strings are
// server-code-set text; results are Win32 error numbers (the server's, or a raised RPC status
// mapped by ScMapRpcError). A service password travels only encrypted under the connection's
// user session key.
#pragma once

#include <stdint.h>

#include "rpcifs/svcctl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *SC_HANDLE;
typedef void *SC_LOCK;

uint32_t C_OpenSCManagerA(const char *machine, const char *database, uint32_t access,
                          SC_HANDLE *manager);
uint32_t C_OpenServiceA(SC_HANDLE manager, const char *service, uint32_t access, SC_HANDLE *handle);
// Works on a copy of the handle: the caller's variable stays as it is.
uint32_t C_CloseServiceHandle(SC_HANDLE handle);
uint32_t C_LockServiceDatabase(SC_HANDLE manager, SC_LOCK *lock);
uint32_t C_UnlockServiceDatabase(SC_LOCK lock);
// The configuration record into the caller's buffer, its texts as separate lmcalloc blocks (the
// caller frees them) and the dependencies as a string array. A buffer smaller than the record
// is not written: the server is asked with a private record and the bytes it needs come back
// with its status.
uint32_t C_QueryServiceConfigA(SC_HANDLE service, svcctl::QUERY_SERVICE_CONFIG *config,
                               uint32_t size, uint32_t *needed);
// dependencies: an 8-bit string array (strings each with its NUL, then one more NUL) or null.
uint32_t C_ChangeServiceConfigA(SC_HANDLE service, uint32_t type, uint32_t start, uint32_t error,
                                const char *binary, const char *group, uint32_t *tag,
                                const char *dependencies, const char *start_name,
                                const char *password, const char *display);

// 6, 1702, 1775, 1777 and 1778 give the default; 1780 gives 87; others pass unchanged.
uint32_t ScMapRpcError(uint32_t status, uint32_t default_status);
// The UTF-16 password with its NUL encrypted under handle's session key: 0 with a new lmcalloc
// block the caller frees, 31 without a key or when the encryption fails, 8 without memory.
uint32_t ScEncryptPassword(SC_HANDLE handle, const uint16_t *password, unsigned char **block,
                           uint32_t *length);
// Bytes of a string array with its final NUL (0 for null); the wide form in bytes of 16-bit
// units.
uint32_t ScAStrArraySize(const char *array);
uint32_t ScWStrArraySize(const uint16_t *array);
// Appends text (with its NUL) over the array's final terminator and terminates it anew.
void ScAddWStrToWStrArray(uint16_t *array, const uint16_t *text);
// An entry of the 8-bit status enumeration with its two names as pointers.
typedef struct ENUM_SERVICE_STATUSA {
    char *lpServiceName;
    char *lpDisplayName;
    svcctl::SERVICE_STATUS ServiceStatus;
} ENUM_SERVICE_STATUSA;
// The count wire entries (two 32-bit name offsets and the 28-byte status each) of a size-byte
// enumeration buffer as native entries whose names point into the buffer; an offset that does
// not name a NUL-terminated text inside the buffer gives a null name.
void ScConvertOffsetsA(unsigned char *buffer, uint32_t size, uint32_t count,
                       ENUM_SERVICE_STATUSA *entries);

#ifdef __cplusplus
}
#endif
