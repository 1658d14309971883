// Preloaded into modal by its tests: OZKTEST_FAIL_HEADER_WRITE makes every write of the whole
// 188-byte header at offset 0 fail with EIO; other writes go through.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    if (getenv("OZKTEST_FAIL_HEADER_WRITE") && count == 188 && offset == 0) {
        errno = EIO;
        return -1;
    }
    auto next = reinterpret_cast<decltype(&pwrite)>(dlsym(RTLD_NEXT, "pwrite"));
    return next ? next(fd, buf, count, offset) : -1;
}
