// Typed registry helpers: a reader always delivers a value (the stored one or the caller's
// default) and reports a stored value of the wrong type, size or range in the System log;
// writers create the key path as needed.
#pragma once

#include <stdint.h>

#include "core/ntstatus.h"
#include "secstore/registry.h"

#ifdef __cplusplus
extern "C" {
#endif

NTSTATUS QvuRegQueryString(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                           const char *def, char *buffer, uint32_t size);
NTSTATUS QvuRegQueryUnixPath(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                             const char *def, char *buffer, uint32_t size);
NTSTATUS QvuRegQueryMultiString(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                                const char *def, char separator, char *buffer, uint32_t size);
NTSTATUS QvuRegQueryDword(REGISTRY_HANDLE *key, const char *key_name, const char *value_name,
                          uint32_t minimum, uint32_t maximum, uint32_t def, uint32_t *value);
NTSTATUS QvuRegSetString(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                         const char *text);
NTSTATUS QvuRegSetMultiString(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                              char separator, const char *text);
NTSTATUS QvuRegSetDword(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                        uint32_t number);
NTSTATUS QvuRegSetGeneric(REGISTRY_HANDLE *parent, const char *path, const char *value_name,
                          uint32_t type, const void *data, uint32_t size);

#ifdef __cplusplus
}
#endif
