// The Western build: server code set ISO 8859-1 with the euro sign at 0xA4, client code page 437.
#include <ctype.h>
#include <string.h>

#include "codeset/codepage.h"
#include "codeset/qvulang.h"
#include "qvupriv.h"

// Byte i is written only after units 0 to i have been read, so out may share in's buffer. A
// failure leaves the bytes already written in out and does not touch *outbytes.
uint32_t qvu_to_mbs(const uint16_t *in, uint32_t units, char *out, uint32_t outsize,
                    uint32_t *outbytes) {
    for (uint32_t i = 0; i < units; i++) {
        if (i >= outsize)
            return QVU_STATUS_BUFFER_OVERFLOW;
        unsigned u = qvu_load_unit(in + i);
        if (u >= (unsigned)unitab8859x_max)
            return QVU_STATUS_UNMAPPABLE_CHARACTER;
        out[i] = (char)(unitab8859x[u] & 0xFF);
    }
    *outbytes = units;
    return QVU_STATUS_SUCCESS;
}

uint32_t qvu_mbs_length(const uint16_t *, uint32_t units) {
    return units;
}

uint32_t qvu_to_unicode(const unsigned char *in, uint32_t inbytes, uint16_t *out, uint32_t outsize,
                        uint32_t *outbytes) {
    for (uint32_t i = 0; i < inbytes; i++) {
        // The sum is taken in 64 bits because in 32 bits it would wrap to 0 at i = 0x7FFFFFFF and
        // pass the test. With outsize 5, i = 1 needs 4 bytes and fits, while i = 2 needs 6 and
        // overflows.
        if (2 * (uint64_t)i + 2 > outsize)
            return QVU_STATUS_BUFFER_OVERFLOW;
        qvu_store_unit(out + i, servertab8859x[in[i]][0]);
    }
    *outbytes = 2 * inbytes;
    return QVU_STATUS_SUCCESS;
}

uint32_t qvu_unicode_length(const unsigned char *, uint32_t inbytes) {
    return 2 * inbytes;
}

extern "C" int ClientToServerCodeSetConv(char *text, char *) {
    from437to88591(text);
    return 0;
}

extern "C" int ServerToClientCodeSetConv(char *text, char *) {
    from88591to437(text);
    return 0;
}

namespace {

// Converts the first count bytes of text (all of it for count 0, or when it is shorter).
void convert_prefix(char *text, int count, void (*conv)(char *)) {
    if (!text)
        return;
    // strnlen looks at no more than count bytes, so the prefix itself needs no terminator. A
    // negative count acts like 0.
    if (count <= 0 || strnlen(text, (size_t)count) < (size_t)count) {
        conv(text);
        return;
    }
    char saved = text[count];
    // The converters stop only at a null byte, so one stands in after the prefix: for "abcd" and
    // count 2, "ab" is converted and "c" is put back. text[count] must be writable.
    text[count] = 0;
    conv(text);
    text[count] = saved;
}

} // namespace

extern "C" void ClientToServerNString(char *text, int count) {
    convert_prefix(text, count, from437to88591);
}

extern "C" void ServerToClientNString(char *text, int count) {
    convert_prefix(text, count, from88591to437);
}

extern "C" int UnixRedirImportDownLevelString(char *, char *text) {
    from437to88591(text);
    return 0;
}

extern "C" int UnixRedirExportDownLevelString(char *text, char *) {
    from88591to437(text);
    return 0;
}

extern "C" int CheckCodeSetChar(int c) {
    // The cast keeps negative char values within the range isalnum accepts; the answer follows the
    // current C locale.
    return isalnum((unsigned char)c) ? 1 : 0;
}
