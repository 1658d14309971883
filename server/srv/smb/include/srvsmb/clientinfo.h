// The per-client entries of the shared Clientinfo area (200 bytes each, NumCIStructs of them, the
// count in SC_NUMCISTRUCTS), all under the Clientinfo lock of Scnts; and the in-place conversion
// between DOS and UNIX path separators.
#pragma once

#include <stdint.h>

// Entry layout.
#define CI_NAME 0      // client name, NUL-terminated
#define CI_NAMEMAX 16  // characters of a name that are kept
#define CI_NAMEROOM 19 // bytes before the use count
#define CI_USECOUNT 19 // 8 bit
#define CI_PID 20      // owning process, 0 when the entry is free (32 bit)
#define CI_ACTIVITY 24 // the client's activity record, written by the SMB workers

#ifdef __cplusplus
extern "C" {
#endif

// The entry of name for this process (its use count raised), a free entry taken for it (use
// count 1), or null when another process holds the name, no entry is free or no segment is
// attached.
unsigned char *Clientinfo_get(const char *name);
// Frees the entry when its use count is 0 (the caller lowers the count first).
void Clientinfo_release(unsigned char *entry);
// Frees every entry of the process.
void Clientinfo_clearpid(uint32_t pid);

// In place: "\" to "/" (slashtounix) or "/" to "\" (slashtodos); without keep_case the letters
// are lowered (slashtounix) or raised (slashtodos) by the locale's table. Null text: nothing.
void slashtounix(char *text, int keep_case);
void slashtodos(char *text, int keep_case);

#ifdef __cplusplus
}
#endif
