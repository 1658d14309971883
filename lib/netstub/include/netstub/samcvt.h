// Conversions of the SAM information records between their local form (counted strings in the
// server code set, UNIX seconds in the first word of each time slot) and their wire form
// (counted UTF-16 strings, 64-bit NT times), in place: every field keeps its offset and width.
// Export turns a local record into the wire form; with the free flag 1 each replaced buffer is
// freed with lmfree, with 0 (a shallow duplicate sharing the caller's buffers) nothing is. New
// buffers come from lmcalloc, one block per node. Import converts in the received buffers. A
// routine converts every field of its record even after a failure and returns the status of
// the last failure, 0 when there was none.
#pragma once

#include <stdint.h>

#include "ledger/sam_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// One counted string. A failure is stored in *status, which is left alone on success. Export
// converts exactly Length bytes into a new buffer of twice MaximumLength (0xC000000D when
// MaximumLength is below Length, 0xC000009A without memory; the field stays unchanged on
// failure); import converts the UTF-16 text in its own buffer (0xC000009A on failure).
void Export_MBSCHAR_STRING(MBSCHAR_STRING *field, NTSTATUS *status, uint8_t free_flag);
void Import_MBSCHAR_STRING(MBSCHAR_STRING *field, NTSTATUS *status);
// A copy of the descriptor in a block of its own (0xC000009A without memory, field unchanged).
void Export_SAMPR_SR_SECURITY_DESCRIPTOR(SAMPR_SR_SECURITY_DESCRIPTOR *field, NTSTATUS *status,
                                         uint8_t free_flag);
// The user parameters on export: their bytes in a new zero-filled block, Length rounded up to
// even. 0, or 0xC000009A with the field unchanged.
NTSTATUS AdjustExportImportParameters(MBSCHAR_STRING *field, uint8_t free_flag);

NTSTATUS Export_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t info_class,
                                             VOR_SAMPR_DOMAIN_INFO_BUFFER *record,
                                             uint8_t free_flag);
NTSTATUS Import_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t info_class,
                                             VOR_SAMPR_DOMAIN_INFO_BUFFER *record);
NTSTATUS Export_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(VOR_SAMPR_DOMAIN_GENERAL_INFORMATION *record,
                                                     uint8_t free_flag);
NTSTATUS Import_VOR_SAMPR_DOMAIN_GENERAL_INFORMATION(VOR_SAMPR_DOMAIN_GENERAL_INFORMATION *record);
// Times only: they cannot fail.
void Export_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *record);
void Import_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *record);

NTSTATUS Export_VOR_SAMPR_USER_INFO_BUFFER(uint32_t info_class, VOR_SAMPR_USER_INFO_BUFFER *record,
                                           uint8_t free_flag);
NTSTATUS Import_VOR_SAMPR_USER_INFO_BUFFER(uint32_t info_class, VOR_SAMPR_USER_INFO_BUFFER *record);
NTSTATUS Export_VOR_SAMPR_USER_ALL_INFORMATION(VOR_SAMPR_USER_ALL_INFORMATION *record,
                                               uint8_t free_flag);
// With 0x10000000 in WhichFields the descriptor must be self-relative and valid within its
// length (else 0xC0000079).
NTSTATUS Import_VOR_SAMPR_USER_ALL_INFORMATION(VOR_SAMPR_USER_ALL_INFORMATION *record);

// Display entries of classes 1 to 3; export always frees what it replaces.
NTSTATUS Export_VOR_SAMPR_DISPLAY_INFO_BUFFER(uint32_t info_class,
                                              VOR_SAMPR_DISPLAY_INFO_BUFFER *buffer);
NTSTATUS Import_VOR_SAMPR_DISPLAY_INFO_BUFFER(uint32_t info_class,
                                              VOR_SAMPR_DISPLAY_INFO_BUFFER *buffer);

// A shallow copy of the caller's record of the class in a new block, which replaces *record
// (0xC000009A and *record unchanged without memory). Export it with the free flag 0; release a
// user duplicate with FreeDuplicate_VOR_SAMPR_USER_INFO_BUFFER and a domain duplicate with
// FreeDuplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER: only what the export allocated and the
// duplicate itself are freed, never a buffer of the caller's.
NTSTATUS Duplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t info_class,
                                                VOR_SAMPR_DOMAIN_INFO_BUFFER **record);
NTSTATUS Duplicate_VOR_SAMPR_USER_INFO_BUFFER(uint32_t info_class,
                                              VOR_SAMPR_USER_INFO_BUFFER **record);
void FreeDuplicate_VOR_SAMPR_USER_INFO_BUFFER(uint32_t info_class,
                                              VOR_SAMPR_USER_INFO_BUFFER *duplicate);
void FreeDuplicate_VOR_SAMPR_DOMAIN_INFO_BUFFER(uint32_t info_class,
                                                VOR_SAMPR_DOMAIN_INFO_BUFFER *duplicate);

#ifdef __cplusplus
}

static_assert(sizeof(MBSCHAR_STRING) == sizeof(UNICODE_STRING) &&
                  offsetof(MBSCHAR_STRING, Length) == offsetof(UNICODE_STRING, Length) &&
                  offsetof(MBSCHAR_STRING, MaximumLength) ==
                      offsetof(UNICODE_STRING, MaximumLength) &&
                  offsetof(MBSCHAR_STRING, Buffer) == offsetof(UNICODE_STRING, Buffer),
              "a counted string keeps its header in both forms");
static_assert(sizeof(OLD_LARGE_INTEGER) == 8 && alignof(OLD_LARGE_INTEGER) == 4,
              "a time slot is 8 bytes, 4-aligned");
#endif
