// Generated short (8.3) and long names for UNIX names that clients cannot use as they are, the
// legality tests for client-supplied names, and the base-36 suffix that ties a generated name to
// the caller's number (the inode number for the file-system interface).
#pragma once

#include "core/ntstatus.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Characters illegal in DOS and in NT names.
extern const char RtlIllegalDOSChars[];
extern const char RtlIllegalNTChars[];

// Writes the 8.3 name of name into out (13 bytes, zero-filled by the caller): at most 7 - width
// base characters, '~', width base-36 digits of number, and up to three extension characters.
// allowhigh admits bytes 127-255. 0, or -1 (nothing written) for a width above 7.
int RtlGenerate8dot3Name(const char *name, uint64_t number, int allowhigh, int width, char *out);
// Writes a legal NT name (at most 255 characters) into out (256 bytes, zero-filled): base,
// separator, width digits, extension. 0, or -1 for a width above 7 or a null separator.
int RtlGenerateNtName(const char *name, uint64_t number, int allowhigh, const char *separator,
                      int width, char *out);

BOOLEAN RtlIsNameLegalDOS8Dot3(const char *name, BOOLEAN *hasblanks);
BOOLEAN RtlIsNameLegalNtName(const char *name);
BOOLEAN RtlIsValidMappingSeparator(const char *text);
// Reads the first count characters of text as a base-36 number (digits 0-9, A-Z, any case).
BOOLEAN RtlCanTranslateSuffixToNum(const char *text, int count, uint64_t *number);

#ifdef __cplusplus
}
#endif
