// The conversion cores each build supplies (qvusjis.cpp or qvu437.cpp); the shared entry points
// in qvulang.cpp are written on top of them. Private to the library.
#pragma once

#include <stdint.h>
#include <string.h>

#include "cstables.h"

#define QVU_STATUS_SUCCESS 0x00000000u
#define QVU_STATUS_BUFFER_OVERFLOW 0x80000005u
#define QVU_STATUS_UNMAPPABLE_CHARACTER 0xC0000162u
#define QVU_STATUS_NO_MEMORY 0xC000009Au

// units UTF-16 units to the server code set in out (outsize bytes); *outbytes is set on success
// only. Each unit is read before the bytes it becomes are written, so out may be in's own buffer.
QVU_HIDDEN uint32_t qvu_to_mbs(const uint16_t *in, uint32_t units, char *out, uint32_t outsize,
                               uint32_t *outbytes);
QVU_HIDDEN uint32_t qvu_mbs_length(const uint16_t *in, uint32_t units);

// inbytes server-code-set bytes to UTF-16 in out (outsize bytes); *outbytes is set on success only.
QVU_HIDDEN uint32_t qvu_to_unicode(const unsigned char *in, uint32_t inbytes, uint16_t *out,
                                   uint32_t outsize, uint32_t *outbytes);
QVU_HIDDEN uint32_t qvu_unicode_length(const unsigned char *in, uint32_t inbytes);

// UTF-16 units may sit at odd addresses inside packed records.
inline uint16_t qvu_load_unit(const uint16_t *p) {
    uint16_t u;
    memcpy(&u, p, sizeof u);
    return u;
}
inline void qvu_store_unit(uint16_t *p, uint16_t u) {
    memcpy(p, &u, sizeof u);
}
