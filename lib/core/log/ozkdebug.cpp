// Placeholder: replaced by the debug trace.
#include "core/debug.h"
extern "C" {
FILE *_lg;
int Debug_filter(const char *, int) { return 0; }
int RawDebug_filter(const char *, int, int, int *nolock) { *nolock = 1; return 0; }
void Debug_flush(void) {}
void RawDebug_flush(int) {}
int Debug_chgstate(int) { return 0; }
void Debug_stop(void) {}
int Debug_getstate(void) { return 0; }
int Debug_hexdump(const char *, int, const char *, const void *, int) { return 0; }
void Debug_setprint(void (*)(FILE *)) {}
void DebugSetProgramName(const char *) {}
}
