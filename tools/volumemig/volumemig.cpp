// volumemig: copies every share record of the share file into the share database, replacing a
// share of the same name. Passwords are stored as the file holds them, with the file's
// hashed-password flag. Quiet unless -v is given: the exit status tells the outcome.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "secstore/share.h"
#include "svc/sharefile.h"
#include "toolscommon/holdsig.h"

namespace {

int verbose = 0;

__attribute__((format(printf, 1, 2))) void say(const char *fmt, ...) {
    if (!verbose)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
}

// Reads up to n bytes, going on after short reads; the count read, or -1.
ssize_t read_full(int fd, unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return got ? ssize_t(got) : -1;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return ssize_t(got);
}

} // namespace

int main(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "v")) != -1) {
        if (c != 'v') {
            printf("Usage: %s [-v(erbose)]\n", argv[0]);
            return 255;
        }
        verbose++;
    }
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);

    std::string path = sharefile_path();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        say("Open of sharefile failed:  %d", errno);
        return 255;
    }
    unsigned char rec[SHAREFILE_V2_RECORD];
    ssize_t got = read_full(fd, rec, SHAREFILE_V1_RECORD);
    int version = got == ssize_t(SHAREFILE_V1_RECORD) ? sharefile_version(rec, size_t(got)) : 0;
    if (version == 0 || lseek(fd, 0, SEEK_SET) != 0) {
        say("Unknown sharefile version.");
        close(fd);
        return 255;
    }
    size_t size = version == 1 ? SHAREFILE_V1_RECORD : SHAREFILE_V2_RECORD;
    if (RegInit(1) != 0) {
        say("Failed to initialize registry.");
        close(fd);
        return 255;
    }
    if (Share_open(SHARE_OPEN_CREATE_ON_FAIL) != 1) {
        say("Failed to open share key in registry.");
        close(fd);
        return 255;
    }

    // The header record comes first again; its first byte is zero, so it is skipped as a free
    // slot would be.
    int status = 0;
    SHAREENTRY e;
    for (;;) {
        memset(rec, 0, sizeof rec);
        got = read_full(fd, rec, size);
        if (got == 0) {
            say("End of file reached.");
            break;
        }
        if (got != ssize_t(size)) {
            say("Didn't read correct size. Got %d, expected %d.", int(got), int(size));
            say("Failed to get record.");
            status = 255;
            break;
        }
        if (rec[0] == 0)
            continue;
        // The resume key of a stored share belongs to the database, not to the file.
        if (version == 1)
            rec[1398] = rec[1399] = 0;
        else
            rec[1496] = rec[1497] = 0;
        sharefile_unpack(rec, size, &e);
        say("Read share:  %s", e.sharename);
        hold_signals(1);
        int r = Share_write_entry(&e, 0);
        hold_signals(0);
        if (r != 1) {
            say("Failed to write record.");
            status = 255;
        }
    }
    Share_close();
    close(fd);
    return status;
}
