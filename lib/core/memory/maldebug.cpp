// Placeholder: replaced by the allocation wrappers.
#include "core/alloc.h"
#include <stdlib.h>
#include <string.h>
extern "C" {
void *lmmalloc(size_t n) { return malloc(n); }
void *lmcalloc(size_t c, size_t n) { return calloc(c, n); }
void *lmrealloc(void *p, size_t n) { return realloc(p, n); }
char *lmstrdup(const char *t) { return strdup(t); }
void lmfree(void *p) { free(p); }
}
