// Allocation wrappers: a failure returns a null pointer and writes one trace line; nothing aborts.
// The allocators have no checking modes.
#include "core/alloc.h"

#include "core/debug.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

void *lmmalloc(size_t size) {
    void *p = malloc(size);
    if (!p)
        OZK_TRACE("malloc( %lu ) failed\n", (unsigned long)size);
    return p;
}

void *lmcalloc(size_t count, size_t size) {
    void *p = calloc(count, size);
    if (!p)
        OZK_TRACE("calloc( %lu, %lu ) failed\n", (unsigned long)count, (unsigned long)size);
    return p;
}

void *lmrealloc(void *ptr, size_t size) {
    void *p = realloc(ptr, size);
    if (!p)
        OZK_TRACE("realloc( 0x%p, %lu ) failed\n", ptr, (unsigned long)size);
    return p;
}

char *lmstrdup(const char *text) {
    char *p = text ? strdup(text) : nullptr;
    if (!p)
        OZK_TRACE("strdup( %s ) failed\n", text ? text : "(null)");
    return p;
}

void lmfree(void *ptr) {
    free(ptr);
}

void *dlmmalloc(const char *file, int line, size_t size) {
    void *p = malloc(size);
    if (p) {
        memset(p, 0xB1, size);
    } else {
        int e = errno;
        OZK_TRACE("malloc of %d bytes failed errno=%d from %s line %d\n", int(size), e,
                  file ? file : "", line);
    }
    return p;
}

void *dlmcalloc(const char *file, int line, size_t count, size_t size) {
    void *p = calloc(count, size);
    if (!p) {
        int e = errno;
        OZK_TRACE("calloc of %d bytes failed errno=%d from %s line %d\n", int(count * size), e,
                  file ? file : "", line);
    }
    return p;
}

void *dlmrealloc(const char *file, int line, void *ptr, size_t size) {
    void *p = realloc(ptr, size);
    if (!p && size != 0) {
        int e = errno;
        OZK_TRACE("realloc of %d bytes failed errno=%d from %s line %d\n", int(size), e,
                  file ? file : "", line);
    }
    return p;
}

char *dlmstrdup(const char *file, int line, const char *text) {
    char *p = lmstrdup(text);
    if (!p) {
        int e = errno;
        OZK_TRACE("strdup failed errno=%d from %s line %d\n", e, file ? file : "", line);
    }
    return p;
}

void dlmfree(const char *, int, void *pptr) {
    if (!pptr)
        return;
    void **var = static_cast<void **>(pptr);
    free(*var);
    *var = reinterpret_cast<void *>(uintptr_t(0xFFFDFFFDu));
}

void lmshowmalloc(void) {}

} // extern "C"
