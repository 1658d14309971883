// Code-set conversion between UTF-16, the server code set and the client's DOS code page. Two
// builds share these entry points: the Japanese one (server EUC-JP, client Shift_JIS) and the
// Western one (server ISO 8859-1 with the euro sign at 0xA4, client code page 437). Results are NT
// status values: 0, 0x80000005 (output too small), 0xC0000162 (no mapping), 0xC000009A (no
// memory); output counts are 0 after a failure. No state is kept between calls.
//
// Sizes of the "Fixed" routines are byte counts on both sides (UTF-16 counts are even; an odd
// count converts count / 2 units); the other routines take null-terminated input.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t NTSTATUS;

#ifndef QVU_STRING_TYPES_DEFINED
#define QVU_STRING_TYPES_DEFINED
// Counted strings: lengths in bytes, the terminator not counted.
typedef struct _UNICODE_STRING {
    uint16_t Length;
    uint16_t MaximumLength;
    uint16_t *Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _MBSCHAR_STRING {
    uint16_t Length;
    uint16_t MaximumLength;
    char *Buffer;
} MBSCHAR_STRING, *PMBSCHAR_STRING;
#endif

// UTF-16 to the server code set. The flag arguments have no effect.
NTSTATUS NtFixedUnicodeBufferToMbsBuffer(const uint16_t *in, uint32_t inbytes, char *out,
                                         uint32_t outsize, uint32_t *outbytes, int flag);
NTSTATUS NtUnicodeBufferToMbsBuffer(const uint16_t *in, char *out, uint32_t outsize,
                                    uint32_t *outbytes, int flag);
uint32_t NtUnicodeBufferToMbsBufferLength(const uint16_t *in);
uint32_t NtFixedUnicodeBufferToMbsBufferLength(const uint16_t *in, uint32_t inbytes);
// Converts in the text's own buffer; *size receives the bytes the UTF-16 text occupied with its
// terminator (0 on failure).
NTSTATUS InplaceUnicodeToMbsChar(uint16_t *text, uint32_t *size);
NTSTATUS NtImportUnicodeToMbsInPlace(UNICODE_STRING *s);
NTSTATUS ndr__u16tombs(char *out, const uint16_t *in, uint32_t inbytes, uint32_t outsize);
// Allocates Length + 1 bytes with malloc; free with MbsCharString_Free.
NTSTATUS MbsCharString_From_UnicodeString(MBSCHAR_STRING *out, const UNICODE_STRING *in);
void MbsCharString_Free(MBSCHAR_STRING *s);
void UnicodeString_Free(UNICODE_STRING *s);

// The server code set to UTF-16 (output sizes in bytes).
NTSTATUS NtFixedMbsBufferToUnicodeBuffer(const char *in, uint32_t inbytes, uint16_t *out,
                                         uint32_t outsize, uint32_t *outbytes, int flag);
NTSTATUS NtMbsBufferToUnicodeBuffer(const char *in, uint16_t *out, uint32_t outsize,
                                    uint32_t *outbytes, int flag);
NTSTATUS MbsCharToUnicodeString(const char *in, uint16_t *out, uint32_t outsize,
                                uint32_t *outbytes);
NTSTATUS MbsCharToUnicodeStringLocal(const char *in, uint16_t *out, uint32_t outsize,
                                     uint32_t *outbytes);
NTSTATUS MbsCharStringToUnicodeString(const MBSCHAR_STRING *in, uint16_t *out, uint32_t outsize,
                                      uint32_t *outbytes);
uint32_t NtMbsBufferToUnicodeBufferLength(const char *in);
uint32_t UnicodeStrlenOfMbsString(const char *in);
uint32_t NtFixedMbsBufferToUnicodeBufferLength(const char *in, uint32_t inbytes);
// Allocate with malloc; free with UnicodeString_Free.
NTSTATUS UnicodeString_From_charp(UNICODE_STRING *out, const char *in);
NTSTATUS UnicodeString_From_MbsCharString(UNICODE_STRING *out, const MBSCHAR_STRING *in);
// The record becomes a UNICODE_STRING holding a new UTF-16 copy; the old buffer is freed.
NTSTATUS NtExportMbsToUnicodeInPlace(MBSCHAR_STRING *s);
NTSTATUS ndr__mbstou16(uint16_t *out, const char *in, uint32_t inbytes, uint32_t outsize);

// Bytes of a null-terminated UTF-16 text, terminator included.
uint32_t UnicodeStringLength(const uint16_t *text);
// Bytes of a null-terminated server-code-set text, terminator not included.
uint32_t MIDL_wchar_strlen(const char *text);
NTSTATUS NtImpExpUnicodeInPlace(void);

// The client code page and the server code set, in place. The text buffer must hold
// 2 * strlen(text) + 1 bytes: the Japanese build's half-width katakana grow from one byte to two.
// The work buffer is not used. The Japanese build returns 1 (text emptied) when the text held
// invalid characters, else 0; the Western build always returns 0.
int ClientToServerCodeSetConv(char *text, char *work);
int ServerToClientCodeSetConv(char *text, char *work);
// Western build: only the first count bytes (count 0: the whole text). Japanese build: nothing.
void ClientToServerNString(char *text, int count);
void ServerToClientNString(char *text, int count);
// Texts from and for down-level (DOS code page) servers. Import works in place like
// ClientToServerCodeSetConv; export writes to output in the Japanese build (output may be text)
// and converts text in place in the Western build.
int UnixRedirImportDownLevelString(char *work, char *text);
int UnixRedirExportDownLevelString(char *text, char *output);
// Japanese build: 1 for a byte that begins a two-byte character; Western build: 1 for a letter or
// digit.
int CheckCodeSetChar(int c);

#ifdef __cplusplus
}
#endif
