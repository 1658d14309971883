// Closing every descriptor of a new child: one call whatever RLIMIT_NOFILE allows.
#include "svc/closefds.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>
#include <linux/close_range.h>
#include <sys/syscall.h>

extern "C" void closefds(int first) {
    if (first < 0)
        first = 0;
    if (syscall(SYS_close_range, (unsigned)first, ~0U, 0) == 0)
        return;
    // Kernels without close_range: the open descriptors listed in /proc.
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return;
    int self = dirfd(d);
    int fds[1024];
    int n = 0;
    for (struct dirent *e; (e = readdir(d)) != nullptr && n < 1024;) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fd >= first && fd != self)
            fds[n++] = fd;
    }
    closedir(d);
    for (int i = 0; i < n; i++)
        close(fds[i]);
}
