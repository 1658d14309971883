// Registry value readers shared by the configuration unit's sources.
#pragma once

#include <stdint.h>

struct REGISTRY_HANDLE;

namespace cnfreg {

// A REG_DWORD value; one of another type or size counts as missing.
bool read_dword(REGISTRY_HANDLE *key, const char *name, uint32_t *out);
// A REG_SZ or REG_EXPAND_SZ value of at most size - 1 bytes, NUL-terminated in out.
bool read_string(REGISTRY_HANDLE *key, const char *name, char *out, uint32_t size, uint32_t *type);
uint32_t write_dword(REGISTRY_HANDLE *key, const char *name, uint32_t v);

} // namespace cnfreg
