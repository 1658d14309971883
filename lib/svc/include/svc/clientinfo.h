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

// The five 32-byte connection entries of an activity record, from CI_ENTRIES: share name (12
// characters and a NUL at 0), file name (the last path component, 12 characters and a NUL at
// 13), open mode (16 bits at 26) and flags (28): bits 1-2 the kind, 0x08 the file holds
// byte-range locks, 0x10 the print queue is paused or in error.
#define CI_ENTRIES 40
#define CI_ENTRYSIZE 32
#define CI_NENTRIES 5
#define CI_KIND_PRINT 0x02
#define CI_KIND_DISK 0x04
#define CI_KIND_FILE 0x06
#define CI_LOCKED 0x08
#define CI_PAUSED 0x10

// One thing a session has in use: a share (kind CI_KIND_DISK or CI_KIND_PRINT, file null) or an
// open file of a disk share (CI_KIND_FILE).
struct CiUse {
    int kind;
    const char *share;
    const char *file; // the path; its last component is shown
    uint16_t mode;
    int locked; // the open holds byte-range locks
    int paused; // the print share's queue is paused or in error
};

#ifdef __cplusplus
extern "C" {
#endif

// Clears the entries and fills them, five at most, in the order the monitor shows them: open
// files holding locks, the other open files, disk shares that have no file listed (each share
// once), print shares. The number of entries used.
int Clientinfo_fillentries(unsigned char *record, const struct CiUse *uses, int n);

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
