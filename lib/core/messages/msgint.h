// Shared by the message readers: library paths and little-endian field access.
#pragma once

#include <stddef.h>
#include <stdint.h>

// dll_dir + "/" + name in a new lmmalloc'd buffer; null when memory is short.
char *msg_dll_path(const char *name);

inline uint32_t msg_get16(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
inline uint32_t msg_get32(const unsigned char *p) {
    return msg_get16(p) | msg_get16(p + 2) << 16;
}

// Reads exactly n bytes at off; false on a short read or an error.
bool msg_pread(int fd, void *buf, size_t n, uint64_t off);
