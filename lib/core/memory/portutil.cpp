// Portability wrappers.
#include "core/util.h"

#include "svr5/time.h"

#include <stdio.h>
#include <unistd.h>

extern "C" {

int lmtruncate(int fd, off_t length) {
    return ftruncate(fd, length);
}

int lmrename(const char *oldpath, const char *newpath) {
    return rename(oldpath, newpath);
}

long lmtime(const struct tm *tm) {
    tzset();
    return tm->tm_isdst ? altzone : timezone;
}

} // extern "C"
