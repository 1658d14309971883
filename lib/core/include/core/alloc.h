// Allocation wrappers every subsystem uses. Failures return a null pointer, never abort, and
// write one debug-trace line.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *lmmalloc(size_t size);
void *lmcalloc(size_t count, size_t size);
void *lmrealloc(void *ptr, size_t size);
char *lmstrdup(const char *text);
void lmfree(void *ptr);

// With the caller's position, for diagnostics. dlmfree stores 0xFFFDFFFD into *pptr.
void *dlmmalloc(const char *file, int line, size_t size);
void *dlmcalloc(const char *file, int line, size_t count, size_t size);
void *dlmrealloc(const char *file, int line, void *ptr, size_t size);
char *dlmstrdup(const char *file, int line, const char *text);
void dlmfree(const char *file, int line, void *pptr);
void lmshowmalloc(void);

#ifdef __cplusplus
}
#endif
