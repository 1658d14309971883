// Counted strings of the NT-style run time: 8-bit strings in the server code set
// (MBSCHAR_STRING, also STRING and ANSI_STRING), counted UTF-16 strings (UNICODE_STRING, defined
// with the code-set calls), the table-driven Unicode case and OEM/ANSI layer, and the in-place
// import/export converters the RPC layers call on received and sent records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codeset/qvulang.h"
#include "core/ntstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MBSCHAR_STRING STRING, *PSTRING;
typedef MBSCHAR_STRING ANSI_STRING, *PANSI_STRING;
typedef MBSCHAR_STRING OEM_STRING, *POEM_STRING;

// ---- Counted 8-bit strings ----------------------------------------------------------------

// Buffer = text, Length = strlen cut to 16 bits, MaximumLength = Length + 1; null gives 0 and 0.
void RtlInitMbsCharString(MBSCHAR_STRING *s, const char *text);
STRING *RtlInitString(STRING *s, const char *text);
uint16_t RtlInitAnsiString(ANSI_STRING *s, const char *text);

// Copies min(source Length, destination MaximumLength) bytes; RtlCopyMbsCharString adds a NUL
// when room remains, RtlCopyString never does. A null source empties the destination.
void RtlCopyMbsCharString(MBSCHAR_STRING *dst, const MBSCHAR_STRING *src);
void RtlCopyString(STRING *dst, const STRING *src);

// 0, or 0xC0000023 with the destination unchanged when the text does not fit.
NTSTATUS RtlAppendMbsCharToString(MBSCHAR_STRING *dst, const char *text);
NTSTATUS RtlAppendMbsCharStringToString(MBSCHAR_STRING *dst, const MBSCHAR_STRING *src);

BOOLEAN RtlEqualMbsCharString(const MBSCHAR_STRING *a, const MBSCHAR_STRING *b,
                              BOOLEAN case_insensitive);
BOOLEAN RtlPrefixMbsCharString(const MBSCHAR_STRING *prefix, const MBSCHAR_STRING *s,
                               BOOLEAN case_insensitive);
// a's byte minus b's at the first difference, else a's Length minus b's.
int RtlCompareMbsCharString(const MBSCHAR_STRING *a, const MBSCHAR_STRING *b,
                            BOOLEAN case_insensitive);
NTSTATUS RtlUpcaseMbsCharString(MBSCHAR_STRING *dst, const MBSCHAR_STRING *src, BOOLEAN allocate);
void RtlFreeMbsCharString(MBSCHAR_STRING *s);
uint32_t RtlMbsCharStringToAnsiSize(const MBSCHAR_STRING *s);
NTSTATUS RtlMbsCharStringToAnsiString(ANSI_STRING *dst, const MBSCHAR_STRING *src,
                                      BOOLEAN allocate);

// ---- Counted UTF-16 strings ---------------------------------------------------------------

void RtlInitUnicodeString(UNICODE_STRING *s, const uint16_t *text);
void RtlCopyUnicodeString(UNICODE_STRING *dst, const UNICODE_STRING *src);
NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING *dst, const uint16_t *text);
NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING *dst, const UNICODE_STRING *src);
NTSTATUS RtlUpcaseUnicodeString(UNICODE_STRING *dst, const UNICODE_STRING *src, BOOLEAN allocate);
BOOLEAN RtlPrefixUnicodeString(const UNICODE_STRING *prefix, const UNICODE_STRING *s,
                               BOOLEAN case_insensitive);

uint16_t NLS_UPCASE(uint16_t c);
uint16_t NLS_DOWNCASE(uint16_t c);
uint16_t UshortFromUnicode(uint16_t c);
uint16_t UnicodeFromUshort(uint16_t n);

NTSTATUS RtlUpcaseUnicodeStringToOemString(OEM_STRING *dst, const UNICODE_STRING *src,
                                           BOOLEAN allocate);
uint32_t RtlxUnicodeStringToOemSize(const UNICODE_STRING *s);
uint32_t RtlxAnsiStringToUnicodeSize(const ANSI_STRING *s);
// Sizes and counts in bytes on both sides.
NTSTATUS RtlMultiByteToUnicodeN(uint16_t *out, uint32_t outsize, uint32_t *written,
                                const char *text, uint32_t length);
NTSTATUS RtlMultiByteToUnicodeSize(uint32_t *size, const char *text, uint32_t length);
NTSTATUS RtlUnicodeToMultiByteSize(uint32_t *size, const uint16_t *text, uint32_t length);
NTSTATUS RtlUpcaseUnicodeToOemN(char *out, uint32_t outsize, uint32_t *written,
                                const uint16_t *text, uint32_t length);

// ---- NLS tables (read-only to the operations above) ---------------------------------------

extern uint8_t NlsMbCodePageTag;
extern uint8_t NlsMbOemCodePageTag;
extern uint16_t NlsAnsiCodePage;
extern uint16_t NlsOemCodePage;
extern uint16_t NlsLeadByteInfoTable[256];
extern uint16_t NlsOemLeadByteInfoTable[256];
extern uint16_t *NlsLeadByteInfo;
extern uint16_t *NlsOemLeadByteInfo;
extern uint16_t *NlsAnsiToUnicodeData;
extern uint16_t *NlsOemToUnicodeData;
extern uint8_t *NlsUnicodeToAnsiData;
extern uint8_t *NlsUnicodeToOemData;
extern uint16_t *NlsUnicodeToMbAnsiData;
extern uint16_t *NlsUnicodeToMbOemData;
extern uint16_t *NlsMbAnsiCodePageTables;
extern uint16_t *NlsMbOemCodePageTables;
extern uint16_t *Nls844UnicodeUpcaseTable;
extern uint16_t *Nls844UnicodeLowercaseTable;

// ---- Other operations ---------------------------------------------------------------------

// Leading bytes, up to count, in which the blocks agree.
size_t RtlCompareMemory(const void *a, const void *b, size_t count);
// "/$Vorlith-API/<first>/<second>" and "/$SHARE/file/<name>" into the caller's buffer.
char *RtlCreateApiPathBuffer(char *buffer, const char *first, const char *second);
char *RtlCreateShareAclPath(char *buffer, const char *name);

// ---- In-place import and export -----------------------------------------------------------

NTSTATUS NtImpExpPrivateDataInPlace(void *data);
// 0 for a valid self-relative descriptor, else 0xC0000079.
NTSTATUS NtImportSecurityDescriptorInPlace(void *sd);
NTSTATUS NtExportSecurityDescriptorInPlace(void *sd);
// The first 4 bytes of the 8-byte NT time become its UNIX seconds; returns them.
int32_t NtImportVorLargeIntegerToTime_tInPlace(void *time);
int32_t NtImportVorOldLargeIntegerToTime_tInPlace(void *time);
// The 4-byte UNIX time there becomes the 8-byte NT time.
NTSTATUS NtExportTime_tToVorLargeIntegerInPlace(void *time);
NTSTATUS NtExportTime_tToVorOldLargeIntegerInPlace(void *time);

#ifdef __cplusplus
}
#endif
